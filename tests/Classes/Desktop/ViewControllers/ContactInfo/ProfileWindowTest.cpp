// The profile window against the own-protocol test server: profile requests,
// saving phones, the question on close, adding and removing.
#include "AccountTestSupport.h"
#include "ContactWindowsFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/BlogEditorWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactAdditionRequestWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactInfoQuestionnaireWindow.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace contactwindowstest {
namespace {

using Platform::loc;

// The tests here get a window to a known state with showFor() and then act on its buttons and
// phone fields as a user would. As showFor() uses ASSERT, a failed wait ends only that function
// and not the test that called it.
class ProfileWindowTest : public ContactWindowsFixture {
protected:
    // The window shown for the listed contact, its phone fields settled.
    void showFor(ContactInfoQuestionnaireWindow& window, const QString& id)
    {
        // The id must be in the account's list, since the result is dereferenced unchecked.
        const Zorq::AgentContact listed(*contact(id));
        window.setContact(&listed);
        window.showWindow();
        // Text typed before the formatter is there would be neither given a "+" nor cleaned.
        ASSERT_TRUE(zztest::waitFor([&] { return window.communicationInfo()->phonesInput()->hasFormatter(); }, kEventMs));
    }
    QLineEdit* field(ContactInfoQuestionnaireWindow& window, int i) const
    {
        // The index is not checked; the tests use 0 to 2, one for each phone slot.
        return window.communicationInfo()->phonesInput()->fieldsArray()[size_t(i)];
    }
    QStringList historyFiles(const QString& id) const
    {
        // Only the folder of this path is used, so any id will do for the file name.
        const QDir folder = QFileInfo(account->accountStorageFileName(QStringLiteral("x"))).dir();
        return folder.entryList({id + QStringLiteral(".*")}, QDir::Files);
    }
};

TEST_F(ProfileWindowTest, OnlyPeopleGetAProfileRequest)
{
    // A contact that is only a phone number is built by hand, while the conference below comes
    // from the server's list.
    Zorq::AgentContact phone;
    phone.setFlags(Zorq::kContactFlagPhone);
    phone.setPhonesString(QStringLiteral("79160000000"));
    phone.setAccountId(account->accountConnectionId());
    const Zorq::AgentContact conference(*contact(QStringLiteral("1234@chat.zorq.test")));
    // The cast gives both pointers one type, without which the list's element type could not be
    // deduced.
    for (const Zorq::AgentContact* record : {static_cast<const Zorq::AgentContact*>(&phone), &conference}) {
        ContactInfoQuestionnaireWindow window(host);
        window.setContact(record);
        window.showWindow();
        // An indicator running here would mean that a profile had been asked for.
        EXPECT_FALSE(window.isActivityShown());
    }
    ContactInfoQuestionnaireWindow window(host);
    showFor(window, QStringLiteral("ivan@zorq.test"));
    const QJsonObject request = nth(Qeb::VESK_CS_WP_REQUEST, 1);
    EXPECT_EQ(request["pairs"].toObject()["0"].toString(), QStringLiteral("ivan"));
    // The server's log covers the whole test, so a count of one also shows that no request from
    // the two earlier windows had arrived.
    EXPECT_EQ(decoded(Qeb::VESK_CS_WP_REQUEST).size(), 1u);
    // The answer becomes the shown profile and stops the indicator.
    EXPECT_TRUE(zztest::waitFor([&] { return !window.isActivityShown(); }, kEventMs));
    ASSERT_TRUE(window.contactInfo());
    EXPECT_EQ(window.contactInfo()->getId(), QStringLiteral("ivan@zorq.test"));
    // The view's text is markup, and the id must stand in it as the full text of an element, not
    // merely as part of a link.
    EXPECT_EQ(window.contactIdView()->text().contains(QStringLiteral(">ivan@zorq.test<")), true);
    // Every row of the profile has its own caption.
    QStringList captions;
    for (const QLabel* label : window.window()->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window.window()) && label->text().endsWith(u':'))
            captions << label->text();
    }
    // Without a minimum, a window showing no captions would pass the comparison below, as zero
    // equals zero.
    EXPECT_GT(captions.size(), 4);
    // A set drops repeats, so equal sizes mean that no caption appears twice.
    EXPECT_EQ(QSet<QString>(captions.begin(), captions.end()).size(), captions.size()) << captions.join(u'|').toStdString();
}

TEST_F(ProfileWindowTest, PhonesAreSavedOnceWithoutPlus)
{
    ContactInfoQuestionnaireWindow window(host);
    showFor(window, QStringLiteral("ivan@zorq.test"));
    ASSERT_TRUE(window.isPhonesSectionShown());
    EXPECT_EQ(field(window, 0)->text(), QStringLiteral("+79161234567"));
    // Nothing has been edited yet; the "+" added for display must not enable saving.
    EXPECT_FALSE(window.saveButton()->isEnabled());
    field(window, 0)->clear();
    QTest::keyClicks(field(window, 0), QStringLiteral("+79111234567"));
    // The same number goes into a second field, this time without its "+". Both fields then hold
    // +79111234567, and the request must carry the number once.
    QTest::keyClicks(field(window, 1), QStringLiteral("79111234567"));
    EXPECT_TRUE(window.saveButton()->isEnabled());
    window.saveButton()->click();
    const QJsonObject modify = nth(Qeb::VESK_CS_MODIFY_CONTACT, 1);
    EXPECT_EQ(modify["contact"].toString(), QStringLiteral("ivan@zorq.test"));
    EXPECT_EQ(modify["phone"].toString(), QStringLiteral("79111234567"));
    // An accepted save closes the window by itself, but only after the server has answered.
    EXPECT_TRUE(zztest::waitFor([&] { return !window.window()->isVisible(); }, kEventMs));
    // Counted after the window has closed, so a second request sent on closing would have a chance
    // to show.
    EXPECT_EQ(decoded(Qeb::VESK_CS_MODIFY_CONTACT).size(), 1u);

    // A refused save: the sheet without sound, the window and the edits stay.
    ContactInfoQuestionnaireWindow again(host);
    // The server refuses the change made to this contact, which leads to the other outcome of a
    // save.
    showFor(again, QStringLiteral("nadia@zorq.test"));
    QTest::keyClicks(field(again, 0), QStringLiteral("70000000000"));
    again.saveButton()->click();
    // The log still holds the first window's request, so this one is the second. Waiting for it
    // proves that the save really went out.
    nth(Qeb::VESK_CS_MODIFY_CONTACT, 2);
    // The indicator runs until the save's answer reaches the window; the sheet comes with it.
    ASSERT_TRUE(zztest::waitFor([&] { return !again.isActivityShown(); }, kEventMs));
    ASSERT_FALSE(host.calls.isEmpty());
    // The final ":0" is the recorded playSound, so the sheet came up silently.
    EXPECT_TRUE(host.calls.last().startsWith(QStringLiteral("sheet:")) && host.calls.last().endsWith(QStringLiteral(":0")));
    EXPECT_TRUE(again.window()->isVisible());
    // The field keeps the number as formatted after typing, so the user can correct it and try
    // again.
    EXPECT_EQ(field(again, 0)->text(), QStringLiteral("+70000000000"));
}

// The profile's answer may come while a save is in flight (the window's own
// request on a slow line, a refresh): it reports the contact as well, yet only
// the save's own answer closes the window or shows its refusal.
TEST_F(ProfileWindowTest, AProfileAnswerDuringTheSaveIsNotItsAnswer)
{
    struct Case {
        const char* id;
        const char* phone;
        bool refused;
    };
    for (const Case& c : {Case{"ivan@zorq.test", "79111234567", false}, Case{"nadia@zorq.test", "70000000000", true}}) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        // The checks below read the last call, and a sheet left from an earlier case would be
        // mistaken for this one's.
        host.calls.clear();
        ContactInfoQuestionnaireWindow window(host);
        showFor(window, id);
        // The window's own profile request must be finished first. Otherwise the indicator would
        // already be running and its stop could not be tied to the save.
        ASSERT_TRUE(zztest::waitFor([&] { return !window.isActivityShown(); }, kEventMs)) << "the profile came";
        QTest::keyClicks(field(window, 2), QString::fromLatin1(c.phone));
        // Asked before the save goes out, the profile is answered first.
        account->communicationManager()->requestContactInfo(*contact(id));
        window.saveButton()->click();
        // If the profile's answer were taken for the save's, the indicator would stop too early:
        // ivan's window would still be open, and nadia's sheet would not have come.
        ASSERT_TRUE(zztest::waitFor([&] { return !window.isActivityShown(); }, kEventMs));
        EXPECT_EQ(window.window()->isVisible(), c.refused);
        // isEmpty() is tested first because last() must not be called on an empty list.
        EXPECT_EQ(!host.calls.isEmpty() && host.calls.last().startsWith(QStringLiteral("sheet:")), c.refused)
            << host.calls.join(u'|').toStdString();
        if (c.refused) {
            EXPECT_EQ(field(window, 2)->text(), QStringLiteral("+") + QString::fromLatin1(c.phone));
        }
    }
}

TEST_F(ProfileWindowTest, AnUnsavedCloseAsks)
{
    struct Case {
        // A localization key, turned into the button's title with loc() before the click.
        const char* button;
        bool closes;
    };
    for (const Case& c : {Case{"CancelButtonTitle", false}, Case{"DontSave", true}}) {
        SCOPED_TRACE(c.button);
        ContactInfoQuestionnaireWindow window(host);
        showFor(window, QStringLiteral("ivan@zorq.test"));
        // A number begun in an empty field is already an unsaved edit.
        QTest::keyClicks(field(window, 2), QStringLiteral("+7903"));
        // close() returns false when the window refuses to close. It does so in both cases, as the
        // decision waits for the answer to the question.
        EXPECT_FALSE(window.window()->close());
        ASSERT_TRUE(window.openAlert());
        EXPECT_EQ(window.openAlert()->text(), loc("SaveChangesAlertTitle"));
        click(window.openAlert(), loc(c.button));
        // Cancel leaves the window open with its edit; "DontSave" closes it without a further
        // question.
        EXPECT_EQ(!window.window()->isVisible(), c.closes);
    }
    // A request that is never sent gives no event to wait for, so a stray one is given a short
    // time to arrive.
    QTest::qWait(100);
    EXPECT_TRUE(decoded(Qeb::VESK_CS_MODIFY_CONTACT).empty());
}

TEST_F(ProfileWindowTest, RemovingKeepsOrDeletesTheHistoryAsTicked)
{
    for (const QString& id : {QStringLiteral("ivan@zorq.test"), QStringLiteral("nadia@zorq.test")}) {
        // Both contacts need a stored message, or the absence of a file later would prove nothing.
        account->addUserChatMessageToHistory(id, accounttest::incomingMessage(*account, *contact(id), QStringLiteral("hi")));
        // The files are looked up on disk, so the messages must be written out before the check.
        account->flushData();
        ASSERT_FALSE(historyFiles(id).isEmpty()) << id.toStdString();
    }
    struct Case {
        const char* id;
        bool ticked;
    };
    // Counts across both cases, because the server's log keeps growing: ivan's removal is request
    // 1 and nadia's is request 2.
    size_t modifies = 0;
    for (const Case& c : {Case{"ivan@zorq.test", true}, Case{"nadia@zorq.test", false}}) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        ContactInfoQuestionnaireWindow window(host);
        showFor(window, id);
        ASSERT_TRUE(window.removeContactButton()->isVisibleTo(window.window()));
        window.removeContactButton()->click();
        ASSERT_TRUE(window.openAlert());
        QCheckBox* box = window.openAlert()->checkBox();
        ASSERT_TRUE(box);
        EXPECT_FALSE(box->isChecked());  // the account keeps histories unless told
        // The two cases differ only in this tick, so it alone decides the fate of the history.
        box->setChecked(c.ticked);
        click(window.openAlert(), loc("YesButtonTitle"));
        // A removal travels as a modify request with the lowest bit of its flags set; the mask
        // ignores the other bits.
        EXPECT_EQ(nth(Qeb::VESK_CS_MODIFY_CONTACT, ++modifies)["flags"].toInt() & 0x1, 0x1);
        // Seeing the request does not yet mean that the list has changed, so the contact's
        // disappearance is waited for separately.
        ASSERT_TRUE(zztest::waitFor([&] { return contact(id) == nullptr; }, kEventMs));
        if (c.ticked) {
            // The files may go a little later than the contact, hence another wait.
            EXPECT_TRUE(zztest::waitFor([&] { return historyFiles(id).isEmpty(); }, kEventMs));
        } else {
            QTest::qWait(50);  // and not a moment later either
            EXPECT_FALSE(historyFiles(id).isEmpty());
        }
        // The window stays usable after the removal but must not offer to remove the contact a
        // second time.
        EXPECT_FALSE(window.removeContactButton()->isVisibleTo(window.window()));
    }
}

// The server takes the contact out of the list while its profile is open:
// nothing that needs the list is offered any more, and the note says what
// holds (the phones typed cannot be saved only once some were typed); the
// window closes without asking to save them.
TEST_F(ProfileWindowTest, AContactTheServerRemovesIsOfferedForRemovalNoMore)
{
    const QString id = QStringLiteral("ivan@zorq.test");
    // Both lists are copies made before anything changes. Setting one or the other on the account
    // plays the server's update without needing the server to send it.
    const Zorq::AgentContactList listed(*account->contactList());
    Zorq::AgentContactList without(listed);
    without.removeContact(id);
    struct Case {
        const char* what;
        bool questionOpen;
        bool inPhones;
        bool typed;
        const char* note;
    };
    for (const Case& c :
         {Case{"the question of its removal open", true, false, false, "ProfileContactLeftListUntypedNote"},
          Case{"the keyboard in its phones", false, true, false, "ProfileContactLeftListUntypedNote"},
          Case{"a phone typed", false, true, true, "ProfileContactLeftListNote"}}) {
        SCOPED_TRACE(c.what);
        // The previous case ended with the contact gone. It must be back before showFor() looks it
        // up.
        account->setContactList(&listed);
        ContactInfoQuestionnaireWindow window(host);
        showFor(window, id);
        ASSERT_TRUE(window.removeContactButton()->isVisibleTo(window.window()));
        // focusWidget() reports a field only while its window is active, so the focus check
        // further down depends on this.
        QApplication::setActiveWindow(window.window());
        if (c.inPhones)
            field(window, 2)->setFocus();
        if (c.typed)
            QTest::keyClicks(field(window, 2), QStringLiteral("7903"));
        if (c.questionOpen) {
            window.removeContactButton()->click();
            ASSERT_TRUE(window.openAlert());
        }
        // The contact disappears while the window, and in one case its question, is open.
        account->setContactList(&without);
        // The user may still answer "Yes" to a question that has lost its subject. Nothing may be
        // sent for it, which the count at the end of the test checks.
        if (c.questionOpen)
            click(window.openAlert(), loc("YesButtonTitle"));
        EXPECT_FALSE(window.removeContactButton()->isVisibleTo(window.window()));
        EXPECT_TRUE(window.leftListNote()->isVisibleTo(window.window()));
        const QString format = loc(c.note);
        // The text up to and including "%@" is skipped, hence the 2, so the comparison does not
        // depend on the name put in its place. The two notes are told apart by what follows it.
        EXPECT_TRUE(window.leftListNote()->text().endsWith(format.mid(format.indexOf(QLatin1String("%@")) + 2)))
            << window.leftListNote()->text().toStdString();
        // This also holds when a phone has been typed: an edit alone no longer enables saving once
        // the contact has left the list.
        EXPECT_FALSE(window.saveButton()->isEnabled());
        if (c.inPhones) {
            // Updating the window must not take the keyboard away from someone in the middle of
            // typing.
            EXPECT_EQ(QApplication::focusWidget(), field(window, 2));
        }
        // Put away, it asks nothing: what was typed cannot be saved. A
        // question's default answer would send the phones for nobody.
        EXPECT_TRUE(window.window()->close());
        if (QMessageBox* asked = window.openAlert(); asked && asked->isVisible()) {
            ADD_FAILURE() << "asked: " << asked->text().toStdString();
            // Answering with the save button lets a request caused by the question show up in the
            // final count as well.
            click(asked, loc("SaveButtonTitle"));
        }
        EXPECT_FALSE(window.window()->isVisible());
    }
    account->setContactList(&listed);
    // Whatever went out went before a profile request made now.
    Zorq::AgentContact nobody;
    nobody.setEmail(QStringLiteral("barrier@zorq.test"));
    // Requests travel in order on one connection, so once this one is seen at the server, anything
    // sent earlier has arrived too. That makes the empty count below firm without a fixed pause.
    account->communicationManager()->requestContactInfo(nobody);
    EXPECT_TRUE(zztest::waitFor(
        [&] {
            const std::vector<QJsonObject> asked = decoded(Qeb::VESK_CS_WP_REQUEST);
            return std::any_of(asked.begin(), asked.end(), [](const QJsonObject& request) {
                // Searching the whole JSON text for the login makes the match independent of where
                // the request keeps it.
                return QJsonDocument(request).toJson().contains("barrier");
            });
        },
        kEventMs));
    EXPECT_TRUE(decoded(Qeb::VESK_CS_MODIFY_CONTACT).empty());
}

TEST_F(ProfileWindowTest, AddingFlipsTheButtonOnceTheListHasTheContact)
{
    // olga is not in the contact list, so the window is opened from a bare profile and not from a
    // contact.
    Zorq::AgentContactInfo olga;
    olga.setEmail(QStringLiteral("olga@zorq.test"));
    olga.setAccountId(account->accountConnectionId());
    ContactInfoQuestionnaireWindow window(host);
    window.setContactInfo(&olga);
    window.showWindow();
    // The editable phones belong to a listed contact; for a stranger there is only the profile's
    // row, which here has nothing to show.
    EXPECT_FALSE(window.isPhonesSectionShown());
    EXPECT_EQ(window.contactInfoPhonesLabel()->text(), loc("NoData"));
    ASSERT_TRUE(window.addContactButton()->isVisibleTo(window.window()));
    window.addContactButton()->click();
    // Both pointers are tested because the next line goes through them to reach the button.
    ASSERT_TRUE(window.contactAddManager() && window.contactAddManager()->additionWindow());
    window.contactAddManager()->additionWindow()->requestAuthorButton()->click();
    EXPECT_EQ(nth(Qeb::VESK_CS_ADD_CONTACT, 1)["contact"].toString(), QStringLiteral("olga@zorq.test"));
    // Sending the request is not enough: the button changes only after the contact has come into
    // the list, so this waits for the answer's effect.
    ASSERT_TRUE(zztest::waitFor([&] { return window.removeContactButton()->isVisibleTo(window.window()); }, kEventMs));
    EXPECT_FALSE(window.addContactButton()->isVisibleTo(window.window()));
    // Being listed also brings the phone fields, without the window being opened again.
    EXPECT_TRUE(window.isPhonesSectionShown());
}

// The captions ("...:") of the window shown with nothing beside them: no
// label with text or picture, no field to its right in its row.
QStringList emptyRows(QWidget& window)
{
    QStringList empty;
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // Widgets may have different parents, so their positions are brought into the window's
    // coordinates before they are compared.
    const auto frameOf = [&window](const QWidget& w) { return QRect(w.mapTo(&window, QPoint()), w.size()); };
    for (QLabel* caption : window.findChildren<QLabel*>()) {
        if (!caption->isVisibleTo(&window) || !caption->text().trimmed().endsWith(u':'))
            continue;
        const QRect row = frameOf(*caption);
        const bool filled = std::any_of(widgets.begin(), widgets.end(), [&](const QWidget* other) {
            const auto* label = qobject_cast<const QLabel*>(other);
            // A label counts as a value if it has text other than spaces, or a picture. A line
            // edit counts even when empty, since it is there to be filled in.
            const bool value = label ? !label->text().trimmed().isEmpty() || !label->pixmap().isNull()
                                     : qobject_cast<const QLineEdit*>(other) != nullptr;
            const QRect at = frameOf(*other);
            // A value must begin at or beyond the caption's right edge and overlap its height.
            // QRect::right() is the last pixel inside: a caption at x 10 with width 90 ends at 99,
            // so a label starting at 100 counts.
            return other != caption && value && other->isVisibleTo(&window) && at.left() >= row.right() &&
                   at.top() <= row.bottom() && at.bottom() >= row.top();
        });
        if (!filled)
            empty << caption->text();
    }
    return empty;
}

// Whatever the profile lacks, no row shows a caption over nothing: the name
// rows go, the others say that there is no data.
TEST_F(ProfileWindowTest, NoRowIsShownEmpty)
{
    // Builds a new complete profile on each call, so what one case clears is still there for the
    // next.
    const auto full = [this] {
        Zorq::AgentContactInfo profile;
        profile.setEmail(QStringLiteral("olga@zorq.test"));
        profile.setAccountId(account->accountConnectionId());
        profile.setFirstName(QStringLiteral("Olga"));
        profile.setLastName(QStringLiteral("Sokolova"));
        profile.setNickname(QStringLiteral("olga"));
        profile.setSex(2);
        profile.setBirthday(Platform::Date::fromTimeIntervalSince1970(500000000));
        profile.setLocation(QStringLiteral("Tver"));
        profile.setPhones({QStringLiteral("79161234567")});
        return profile;
    };
    // Each case takes one thing away from the full profile, except for the first, which takes
    // nothing, and the last, which takes everything the list covers.
    const struct {
        const char* without;
        std::function<void(Zorq::AgentContactInfo&)> clear;
    } cases[] = {
        {"nothing", [](Zorq::AgentContactInfo&) {}},
        {"first name", [](Zorq::AgentContactInfo& p) { p.setFirstName({}); }},
        {"last name", [](Zorq::AgentContactInfo& p) { p.setLastName({}); }},
        {"last name of spaces", [](Zorq::AgentContactInfo& p) { p.setLastName(QStringLiteral("  ")); }},
        {"nickname", [](Zorq::AgentContactInfo& p) { p.setNickname({}); }},
        {"sex", [](Zorq::AgentContactInfo& p) { p.setSex(0); }},
        {"birthday", [](Zorq::AgentContactInfo& p) { p.setBirthday(std::nullopt); }},
        {"location", [](Zorq::AgentContactInfo& p) { p.setLocation({}); }},
        {"phones", [](Zorq::AgentContactInfo& p) { p.setPhones({}); }},
        {"everything", [](Zorq::AgentContactInfo& p) {
             p.setFirstName({});
             p.setLastName({});
             p.setNickname({});
             p.setSex(0);
             p.setBirthday(std::nullopt);
             p.setLocation({});
             p.setPhones({});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.without);
        Zorq::AgentContactInfo profile = full();
        c.clear(profile);
        ContactInfoQuestionnaireWindow window(host);
        window.setContactInfo(&profile);
        window.showWindow();
        // The check measures positions, so pending layout work must be done before it.
        QApplication::processEvents();
        // Comparing with an empty list, not just testing for emptiness, makes a failure print the
        // captions concerned.
        EXPECT_EQ(emptyRows(*window.window()), QStringList());
        // Wrapped in QByteArray to compare the characters; two plain char pointers would be
        // compared by address.
        if (QByteArray(c.without) == "nothing") {
            // A whole profile keeps every name row.
            QStringList shown;
            // The check above would also pass if the name rows were hidden every time, so here
            // they must be present.
            for (const QLabel* label : window.window()->findChildren<QLabel*>())
                if (label->isVisibleTo(window.window()))
                    shown << label->text();
            for (const char* key : {"NameCaption", "SurnameCaption", "NicknameCaption"})
                EXPECT_TRUE(shown.contains(loc(key))) << key;
        }
    }
}

// The line of an empty micro-post names the contact as the list, the chat's
// tab and the menus do, not by its profile's first name or its login: here
// the profile the server gives has no first name.
TEST_F(ProfileWindowTest, TheEmptyPostLineNamesTheContactAsTheListDoes)
{
    ContactInfoQuestionnaireWindow window(host);
    showFor(window, QStringLiteral("nadia@zorq.test"));
    // Until the profile has come the line could not yet have taken a name from it, and the check
    // would pass too early.
    ASSERT_TRUE(zztest::waitFor([&] { return window.contactInfo() != nullptr; }, kEventMs)) << "no profile came";
    // The expected line is the caption for sex 0 with the name from the contact list put in its
    // place.
    EXPECT_EQ(window.blogTextField()->text(),
              Platform::StringWithFormat(Zorq::locForSex(QStringLiteral("ChatBlogNoTextCaption"), 0), QStringLiteral("Надя")));
}

TEST_F(ProfileWindowTest, ASecondServiceContactShowsItsNumberWithoutPages)
{
    Zorq::AgentContact number = accounttest::makeContact(QStringLiteral("123456789@uin.pexa"));
    // The contact must belong to the signed-in account, so the account id is set explicitly.
    number.setAccountId(account->accountConnectionId());
    ContactInfoQuestionnaireWindow window(host);
    window.setContact(&number);
    window.showWindow();
    // The digits alone are shown as the id, without the "@" and the domain.
    EXPECT_TRUE(window.contactIdView()->text().contains(QStringLiteral(">123456789<")));
    EXPECT_FALSE(window.photoButton()->isVisibleTo(window.window()));
    EXPECT_FALSE(window.druvoButton()->isVisibleTo(window.window()));
    Zorq::AgentContact ivan(*contact(QStringLiteral("ivan@zorq.test")));
    // The same window now gets an ordinary contact, so the buttons hidden for the number must come
    // back and not stay hidden.
    window.setContact(&ivan);
    EXPECT_TRUE(window.photoButton()->isVisibleTo(window.window()));
}

}  // namespace
}  // namespace contactwindowstest
