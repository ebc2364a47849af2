// The profile window's detail and communication blocks: what each record
// shows, the grey of a missing value, the links they build and the phone
// links that open an SMS chat.
#include "AccountTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactCommunicationInfoViewController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactInfoLinks.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/UserInfoMetricDatasViewController.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "Platform/Localized.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QTimeZone>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using Platform::loc;

Platform::Date day(int year, int month, int dayOfMonth)
{
    // The fixed zone makes this the same moment on every machine. The result is dereferenced
    // unchecked, so the arguments must form a real calendar date.
    return *Platform::Date::fromDateTime(QDateTime(QDate(year, month, dayOfMonth), QTime(0, 0), QTimeZone::utc()));
}

Zorq::AgentContactInfo detailProfile(const QString& id)
{
    // Only the address and the account are filled in. Each test adds the field it is about, and
    // the remaining rows stand for missing values.
    Zorq::AgentContactInfo info;
    info.setEmail(id);
    info.setAccountId(QStringLiteral("1_0"));
    return info;
}

// The darkest pixel of the label as drawn: its text's colour.
QColor textColourOf(QLabel* label)
{
    // Smoothing mixes the edges of the letters with the background, so only pixels inside a stroke
    // carry the full colour. Taking the darkest one works as long as the text is darker than what
    // lies behind it.
    const QImage image = label->grab().toImage();
    QColor darkest = Qt::white;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor c = image.pixelColor(x, y); c.lightness() < darkest.lightness())
                darkest = c;
    return darkest;
}

// The chat a phone link opens: counts the switches to SMS mode.
class FakeChat final : public QWidget, public ChatDialogCommands {
    Q_OBJECT
public:
    bool isSmsMode() const override { return sms; }
    void changeModeAction() override
    {
        // This toggles and does not set, so a caller that skips isSmsMode() would turn SMS mode
        // off again on its second call.
        sms = !sms;
        ++switches;
    }
    void appendTextToEditor(const QString&) override {}
    void requestWakeUp() override {}
    bool sms = false;
    int switches = 0;
};

class FakeHost final : public Desktop::ContactWindowsServices {
public:
    QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override
    {
        opened << QStringLiteral("%1:%2:%3").arg(contact.getId()).arg(cause == Desktop::ShowCause::UserAsked ? 1 : 0).arg(isAuthRequest);
        // The object is both a QWidget and a ChatDialogCommands, so code that receives the widget
        // can get from it to the mode switch. The host keeps ownership.
        return &chat;
    }
    QStringList opened;
    FakeChat chat;
};

TEST(DetailBlock, ShowsEachValueOrNoData)
{
    const QString noData = loc("NoData");
    struct Case {
        const char* name;
        std::function<void(Zorq::AgentContactInfo&)> fill;
        // Only the beginning of the label's text, see the comparison below.
        QString sexAndAge;
        bool birthdayShown;
        bool zodiacShown;
    };
    const Case cases[] = {
        // Neither part known: the row reads as every other empty row.
        {"sex 0 without birthday", [](auto&) {}, noData, false, false},
        {"age without sex", [](auto& i) { i.setBirthday(day(1990, 2, 28)); }, QStringLiteral("- / "), true, false},
        {"birthday and sign",
         [](auto& i) {
             i.setBirthday(day(1990, 2, 28));
             i.setZodiac(12);
             i.setSex(2);
         },
         SexCaption(2, false), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zorq::AgentContactInfo info = detailProfile(QStringLiteral("anna@zorq.test"));
        c.fill(info);
        UserInfoMetricDatasViewController block(nullptr);
        block.setContactInfo(&info);
        if (!c.sexAndAge.isEmpty()) {
            // The age that follows depends on the day the test runs, so only the fixed start is
            // compared: "- / " when the sex is unknown, the sex caption when it is known.
            EXPECT_TRUE(block.sexAndAgeLabel()->text().startsWith(c.sexAndAge)) << block.sexAndAgeLabel()->text().toStdString();
        }
        const QString birthday = LongDateString(info.birthday());
        // Three outcomes: "no data" without a birthday, the bare date when no sign follows, and
        // the date with " /" when the sign stands after it.
        EXPECT_EQ(block.bDayLabel()->text(),
                  !c.birthdayShown ? noData : c.zodiacShown ? birthday + QStringLiteral(" /") : birthday);
        // The block is never shown in this test, so isVisible() would be false for everything.
        // isVisibleTo() tells whether the label would appear once the view does.
        EXPECT_EQ(block.zodiacHLabel()->isVisibleTo(block.view()), c.zodiacShown);
        EXPECT_EQ(block.zodiacImageView()->isVisibleTo(block.view()), c.zodiacShown);
        if (c.zodiacShown) {
            EXPECT_EQ(block.zodiacHLabel()->text(), ZodiacSignTitle(12));
            // Dereferencing the birthday is sound because the one case that shows a sign also sets
            // a birthday.
            EXPECT_EQ(block.zodiacHLabel()->hyperLinkUrl(), Desktop::HoroscopeUrl(*info.birthday()));
        }
        // No case sets a location, so this row must stay empty whatever the others hold.
        EXPECT_EQ(block.locationLabel()->text(), noData);
    }
}

TEST(DetailBlock, MissingValuesAreGreyAndAnOscarRecordGetsItsCaption)
{
    Zorq::AgentContactInfo info = detailProfile(QStringLiteral("anna@zorq.test"));
    // With a location but no birthday, one block holds both a real value and a missing one, and
    // their colours can be compared.
    info.setLocation(QStringLiteral("Tver"));
    UserInfoMetricDatasViewController block(nullptr);
    // The colours are read from drawn pixels, so the labels need room to be laid out in.
    block.view()->resize(400, 200);
    block.setContactInfo(&info);
    block.view()->show();
    const QColor grey = textColourOf(block.bDayLabel());
    // Red may lie between 99 and 105. Red equal to blue then rules out a tint between those two
    // channels.
    EXPECT_NEAR(grey.red(), 102, 3);
    EXPECT_EQ(grey.red(), grey.blue());
    EXPECT_LT(textColourOf(block.locationLabel()).lightness(), 60);  // a value keeps its colour
    EXPECT_EQ(block.emailCaptionLabel()->text(), loc("EmailCaption"));
    EXPECT_FALSE(block.contactIdHLabel()->hyperLinkUrl().isEmpty());

    Zorq::AgentContactInfo oscar = detailProfile(QStringLiteral("123456789@uin.pexa"));
    // The same block is filled again, so a caption or link left over from the first record would
    // show up here.
    block.setContactInfo(&oscar);
    EXPECT_EQ(block.emailCaptionLabel()->text(), loc("OscarNumberCaption"));
    // Only the part before the "@" is shown, and unlike the address above it carries no link.
    EXPECT_EQ(block.contactIdHLabel()->text(), QStringLiteral("123456789"));
    EXPECT_TRUE(block.contactIdHLabel()->hyperLinkUrl().isEmpty());
    block.setContactInfo(nullptr);
    // Without a profile the block still answers with a placeholder and not with the previous id.
    EXPECT_EQ(block.getContactId(), QStringLiteral("-"));
}

TEST(DetailBlock, LinksCarryTheirFieldsIntact)
{
    // Each of these signs has a meaning in a query: "&" ends a field, "=" parts name from value,
    // "+" reads as a space and "%" begins an escape. Left unescaped, the address would come back
    // cut at "a".
    const QString id = QStringLiteral("a&b+c=d%e@zorq.test");
    const QUrl mail = Desktop::MailComposeUrl(id);
    const QUrl horoscope = Desktop::HoroscopeUrl(day(1990, 2, 28));
    // Python's parser judges the links independently of Qt, so a mistake shared by Qt's own
    // encoding and decoding cannot hide.
    const zztest::ProcessResult parsed = zztest::runPython(
        QStringLiteral("import json, sys, urllib.parse as u\n"
                       "print(json.dumps([u.parse_qs(u.urlsplit(a).query) for a in sys.argv[1:]]))"),
        {mail.toString(QUrl::FullyEncoded), horoscope.toString(QUrl::FullyEncoded)});
    // Without a clean exit there is no JSON to index, so the test stops here.
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
    const QJsonArray both = QJsonDocument::fromJson(parsed.out).array();
    ASSERT_EQ(both.size(), 2);
    const QJsonObject to = both[0].toObject();
    // parse_qs() gives a list of values for every name, hence the first() on each field.
    EXPECT_EQ(to["To"].toArray().first().toString(), id);
    EXPECT_EQ(to["lang"].toArray().first().toString(), QStringLiteral("ru"));
    const QJsonObject sign = both[1].toObject();
    EXPECT_EQ(sign["day"].toArray().first().toString(), QStringLiteral("28"));
    // The month is written without a leading zero: "2", not "02".
    EXPECT_EQ(sign["month"].toArray().first().toString(), QStringLiteral("2"));
    EXPECT_EQ(sign["year"].toArray().first().toString(), QStringLiteral("1990"));
    EXPECT_EQ(sign["action"].toArray().first().toString(), QStringLiteral("get_sign"));
    // The script returns only the queries, so the paths are checked on the URLs themselves.
    EXPECT_EQ(horoscope.path(), QStringLiteral("/passport.html"));
    EXPECT_EQ(mail.path(), QStringLiteral("/cgi-bin/sentmsg"));
}

TEST(CommunicationBlock, OfflineLocationUnknownClientAndARepeatedContact)
{
    Zorq::AgentContact contact = accounttest::makeContact(QStringLiteral("ivan@zorq.test"), false);
    // The contact has a location but is offline, and that alone must keep the location from being
    // shown.
    contact.setLocationDescription(QStringLiteral("Moscow"));
    contact.setUserAgent(QStringLiteral("client=\"unheard\" version=\"1.0\""));
    Desktop::ContactWindowsServices host;  // the application answers nothing here
    ContactCommunicationInfoViewController block(host);
    block.setContact(&contact);
    EXPECT_EQ(block.placementHLabel()->text(), loc("NoData"));
    EXPECT_TRUE(block.placementHLabel()->hyperLinkUrl().isEmpty());
    EXPECT_EQ(block.contactClientTypeHLabel()->text(), loc("NoData"));
    // The default icon is still set although its view is hidden, so the two are checked
    // separately.
    EXPECT_EQ(block.clientIcon(), Zorq::ImageNamed(ContactCommunicationInfoViewController::defaultClientIconName()));
    // No icon stands beside "no data".
    EXPECT_FALSE(block.clientTypeIcon()->isVisibleTo(block.view()));
    EXPECT_FALSE(block.mapIcon()->isVisibleTo(block.view()));
    // The contact has been given no profile, so no phone link has a number to show.
    for (HyperLinkLabel* phone : block.contactPhoneFromInfoHLabels())
        EXPECT_FALSE(phone->isVisibleTo(block.view()));

    // Online, the location becomes the map link; the same contact again refreshes nothing.
    const int fills = block.fillCount();
    // This is a new object with another online state but the same id. The block takes it for the
    // contact it already shows, so the offline text stays.
    Zorq::AgentContact online = accounttest::makeContact(QStringLiteral("ivan@zorq.test"), true);
    online.setLocationDescription(QStringLiteral("Moscow"));
    block.setContact(&online);
    EXPECT_EQ(block.fillCount(), fills);
    EXPECT_EQ(block.placementHLabel()->text(), loc("NoData"));
    Zorq::AgentContact other = accounttest::makeContact(QStringLiteral("petr@zorq.test"), true);
    other.setLocationDescription(QStringLiteral("Tver"));
    other.setUserAgent(QStringLiteral("client=\"zorqwin\" version=\"9.0\""));
    block.setContact(&other);
    // Another id causes exactly one refill, and with the contact online the location now appears
    // as text and link.
    EXPECT_EQ(block.fillCount(), fills + 1);
    EXPECT_EQ(block.placementHLabel()->text(), QStringLiteral("Tver"));
    EXPECT_FALSE(block.placementHLabel()->hyperLinkUrl().isEmpty());
    EXPECT_TRUE(block.mapIcon()->isVisibleTo(block.view()));
    // A program known: its icon beside its name.
    EXPECT_NE(block.contactClientTypeHLabel()->text(), loc("NoData"));
    EXPECT_TRUE(block.clientTypeIcon()->isVisibleTo(block.view()));
}

TEST(CommunicationBlock, EditablePhonesAndPhoneLinksToAnSmsChat)
{
    FakeHost host;
    Zorq::AgentContact contact = accounttest::makeContact(QStringLiteral("ivan@zorq.test"), true);
    // These numbers differ from the profile's one below, so a field or link filled from the wrong
    // source would be noticed.
    contact.setPhonesString(QStringLiteral("79161234567,12345"));
    Zorq::AgentContactInfo info = detailProfile(QStringLiteral("ivan@zorq.test"));
    info.setPhonesString(QStringLiteral("79031112233"));
    contact.setContactInfo(&info);
    ContactCommunicationInfoViewController block(host);
    block.view()->resize(400, 400);
    block.setContact(&contact);
    block.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(block.view()));
    // The editable fields hold the contact's own numbers, "+" before the long one.
    using Entries = ContactPhonesInputViewController::PhoneEntries;
    // The eleven-digit number gets a "+", the five-digit one stays as it is, and the unused third
    // slot is nullopt.
    EXPECT_EQ(block.newPhonesArray(), (Entries{QStringLiteral("+79161234567"), QStringLiteral("12345"), std::nullopt}));
    // Adding the "+" for display does not count as an edit.
    EXPECT_FALSE(block.isPhonesChanged());

    HyperLinkLabel* link = block.contactPhoneFromInfoHLabels()[0];
    ASSERT_TRUE(link->isVisible());
    EXPECT_EQ(link->text(), FormatPhoneNumber(QStringLiteral("79031112233")));
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    // "1" says that the user asked for the chat, "0" that it is no authorization request.
    EXPECT_EQ(host.opened, QStringList{QStringLiteral("ivan@zorq.test:1:0")});
    EXPECT_TRUE(host.chat.sms);
    // Already in SMS mode: the mode stays.
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    EXPECT_EQ(host.opened.size(), 2);
    // Two clicks open the chat twice but switch the mode once. As the fake toggles, a second
    // switch would have left SMS mode off.
    EXPECT_EQ(host.chat.switches, 1);
    EXPECT_TRUE(host.chat.sms);
}

}  // namespace

#include "DetailViewsTest.moc"
