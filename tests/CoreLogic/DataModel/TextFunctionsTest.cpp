/*
 * Covers the helpers that turn contact data into text and pictures: trimming and shortening,
 * logins and their domains, the place lists, phone numbers, status images, group titles and
 * birthday reminders. Most tests walk a table of inputs and expected results. Some results also
 * depend on shared state, namely the bundle's language, the registered DataModelServices object
 * and the current time, so those tests set it first and put it back when done.
 */
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DataModelServices.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/LoginFunctions.h"
#include "CoreLogic/DataModel/RegionList.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "DataModelTestSupport.h"

#include "Platform/Bundle.h"
#include "Platform/Localized.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

QList<KeyValuePair> pairs(std::initializer_list<std::pair<int, const char*>> entries)
{
    QList<KeyValuePair> out;
    for (const auto& [key, value] : entries)
        out.append(KeyValuePair(key, QString::fromUtf8(value)));
    return out;
}

// The interface language is Russian while the object lives.
class RussianTexts final {
public:
    RussianTexts() { Platform::Bundle::mainBundle().setLanguage(QStringLiteral("ru")); }
    // Sets English and not the language found before, so the tests here that expect English texts
    // need it to be the language at the start.
    ~RussianTexts() { Platform::Bundle::mainBundle().setLanguage(QStringLiteral("en")); }
    // A copy would switch back to English as soon as it died, while the first object was still in
    // use.
    RussianTexts(const RussianTexts&) = delete;
    RussianTexts& operator=(const RussianTexts&) = delete;
};

TEST(TextFunctionsTest, Trimming)
{
    // A text with nothing left after trimming comes back null and not just empty, the same as for
    // null input.
    EXPECT_TRUE(TrimmedOrNil(QStringLiteral(" \t\r\n ")).isNull());
    EXPECT_TRUE(TrimmedOrNil(QString()).isNull());
    // Control characters are trimmed like spaces, but only at the ends: the space between a and b
    // stays.
    EXPECT_EQ(TrimmedOrNil(QStringLiteral("\x01 a b \x20")), QStringLiteral("a b"));
    EXPECT_EQ(TrimmedOrNil(QString(QChar(0)) + u'a'), QString(QChar(0)) + u'a');  // U+0000 is kept
    EXPECT_EQ(TrimmedOrNil(QStringLiteral("\u00a0a")), QStringLiteral("\u00a0a"));  // so is other white space
    // An empty text has no character that fails the test, so it passes. A caller that needs a
    // number has to rule out empty input first.
    EXPECT_TRUE(IsAllDigits(QString()));
    EXPECT_TRUE(IsAllDigits(QStringLiteral("0123")));
    EXPECT_FALSE(IsAllDigits(QStringLiteral("12a")));
}

TEST(TextFunctionsTest, Transliteration)
{
    // A capital that turns into two letters keeps only the first one large, as in Zh. Ш and Щ
    // share Sh, and Ъ and Ь share the apostrophe, so the result can't be turned back into the
    // original.
    EXPECT_EQ(TransliterateCyrillic(QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ")),
              QStringLiteral("ABVGDEYoZhZIIyKLMNOPRSTUFXCChShSh'I'EUIa"));
    EXPECT_EQ(TransliterateCyrillic(QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя")),
              QStringLiteral("abvgdeyozhziiyklmnoprstufxcchshsh'i'euia"));
    EXPECT_EQ(TransliterateCyrillic(QStringLiteral("Ёжик, 42 km! Щи")), QStringLiteral("Yozhik, 42 km! Shi"));
    EXPECT_EQ(TransliterateCyrillic(QStringLiteral("Ѣ і")), QStringLiteral("Ѣ і"));  // not in the alphabet
}

TEST(TextFunctionsTest, ShortenedText)
{
    // The maximum counts UTF-16 units and includes the ellipsis. For 12, the first 11 units of the
    // second text are "hello big w", and the cut moves back to the last break, giving "hello
    // big…". A text without a break is cut straight: 5 leaves four letters. At 0 the ellipsis
    // still appears, so the result can be longer than the maximum.
    const struct {
        const char* text;
        int maximum;
        const char* expected;
    } cases[] = {
        {"short", 5, "short"},
        {"hello big world", 12, "hello big…"},
        {"hello,world", 8, "hello…"},
        {"abcdefgh", 5, "abcd…"},
        {"line one\nline two", 12, "line one…"},
        {"ab\xF0\x9F\x98\x80" "cd", 4, "ab…"},  // the cut would split the emoji
        {"abc", 0, "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenedText(QString::fromUtf8(c.text), c.maximum), QString::fromUtf8(c.expected)) << c.text;
}

TEST(LoginFunctionsTest, SplittingAddresses)
{
    // The address is both input and output: it holds the whole text before the call and only the
    // name after it.
    QString address = QStringLiteral(" user \t@ zorq.zu ");
    QString domain = QStringLiteral("untouched");
    EXPECT_TRUE(SplitEmailAddress(address, &domain));
    EXPECT_EQ(address, QStringLiteral("user"));
    EXPECT_EQ(domain, QStringLiteral("zorq.zu"));

    // Without an @ the call fails and even the trailing space stays in place.
    address = QStringLiteral("nouser ");
    domain = QStringLiteral("untouched");
    EXPECT_FALSE(SplitEmailAddress(address, &domain));
    EXPECT_EQ(address, QStringLiteral("nouser "));
    // Here the call fails as well, but the address has already been reduced to the name, while the
    // domain keeps its old value. A caller that needs the full text after a failure has to keep
    // its own copy.
    address = QStringLiteral("user@ ");
    EXPECT_FALSE(SplitEmailAddress(address, &domain));
    EXPECT_EQ(address, QStringLiteral("user"));
    EXPECT_EQ(domain, QStringLiteral("untouched"));
}

TEST(LoginFunctionsTest, ServiceDomains)
{
    EXPECT_EQ(LoginDomains(), (QStringList{"zorq.zu", "inbox.zu", "list.zu", "post.zu"}));
    // Spaces around both parts are dropped, and the domain is matched ignoring case and returned
    // in small letters. corp.zorq.zu and uin.pexa are accepted although LoginDomains() doesn't
    // offer them. An empty name or a second @ is refused.
    const struct {
        const char* login;
        bool ok;
        const char* name;
        const char* domain;
    } cases[] = {
        {"user@ZORQ.ZU", true, "user", "zorq.zu"},
        {" user @ List.zu", true, "user", "list.zu"},
        {"x@CORP.zorq.zu", true, "x", "corp.zorq.zu"},
        {"123@uin.pexa", true, "123", "uin.pexa"},
        {"@zorq.zu", false, nullptr, nullptr},
        {"a@b@zorq.zu", false, nullptr, nullptr},
        {"user@other.org", false, nullptr, nullptr},
        {"user", false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        QString login = QString::fromLatin1(c.login);
        QString domain;
        EXPECT_EQ(NormalizeLoginDomain(login, &domain), c.ok) << c.login;
        // A refused login stays exactly as typed, unlike the address in SplitEmailAddress().
        EXPECT_EQ(login, c.ok ? QString::fromLatin1(c.name) : QString::fromLatin1(c.login)) << c.login;
        // A null pointer makes a null string here, which equals the domain that a refused login
        // never filled.
        EXPECT_EQ(domain, QString::fromLatin1(c.domain)) << c.login;
    }
}

TEST(LoginFunctionsTest, SearchByAddress)
{
    // Key 0 carries the name and key 1 the domain. A text of digits loses its spaces and dashes
    // and gets the domain uin.pexa, so " 12-34 56 " becomes 123456. Without a domain only key 0 is
    // present. An empty name or one in Cyrillic letters gives nullopt, which means that there is
    // nothing to search for.
    const struct {
        const char* text;
        std::optional<QList<KeyValuePair>> expected;
    } cases[] = {
        {"user@zorq.zu", pairs({{0, "user"}, {1, "zorq.zu"}})},
        {" 12-34 56 ", pairs({{0, "123456"}, {1, "uin.pexa"}})},
        {"user", pairs({{0, "user"}})},
        {"user@", pairs({{0, "user"}})},
        {"юзер@zorq.zu", std::nullopt},
        {"@zorq.zu", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MailSearchParams(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(RegionListTest, SelectsAndSortsPlaces)
{
    // The fields are separated by tabs: the line's own id, its region, its country and a path of
    // names separated by commas. A country line repeats its id as the country and has region 0,
    // while a region line repeats its id as the region. Lines end in either style, and a zero id
    // or country drops the line.
    const QByteArray file = "# comment without fields\r\n"
                            "5\t0\t5\tZeta\r\n"
                            "24\t0\t24\tHome\r\n"
                            "3\t0\t3\tAlpha\r\n"
                            "0\t0\t3\tNo id\r\n"
                            "9\t0\t0\tNowhere\r\n"
                            "101\t100\t24\tHome,North,Early\r\n"  // before its region line: not a city
                            "100\t100\t24\tHome,North\r\n"
                            "102\t100\t24\tHome,North,Bay\r\n"
                            "103\t100\t24\tHome,North,Bay,Pier\r\n"  // two levels below
                            "104\t100\t24\tHome,North,Cape\r\n"
                            "105\t100\t24\tHome,North, \r\n"  // no name
                            "200\t200\t24\tHome,East\r\n"
                            "201\t100\t3\tAlpha,North,Elsewhere\n";
    // Country 24 leads the list and the others follow by name, whatever their order in the file.
    EXPECT_EQ(CountryList(file), pairs({{24, "Home"}, {3, "Alpha"}, {5, "Zeta"}}));
    // The title is the last name of the path, and the sorting goes by it: East with 200 comes
    // before North with 100.
    EXPECT_EQ(RegionList(file, 24), pairs({{200, "East"}, {100, "North"}}));
    EXPECT_EQ(CityList(file, 24, 100), pairs({{102, "Bay"}, {104, "Cape"}}));
    EXPECT_TRUE(CityList(file, 3, 100).isEmpty());

    const QList<KeyValuePair> countries = CountryList();  // the shipped file
    ASSERT_FALSE(countries.isEmpty());
    EXPECT_EQ(countries.first(), KeyValuePair(24, QStringLiteral("Россия")));
    // The key of each list is the argument for the next: a country's key selects its regions, and
    // a region's key selects its cities.
    EXPECT_FALSE(CityList(24, RegionList(24).first().key().toInt()).isEmpty());
}

TEST(ContactFieldsTest, ZodiacAndSex)
{
    const QList<KeyValuePair> signs = ZodiacSignList();
    ASSERT_EQ(signs.size(), 12);
    EXPECT_EQ(signs.first(), KeyValuePair(1u, QStringLiteral("Aries")));
    EXPECT_EQ(ZodiacSignTitle(12), QStringLiteral("Pisces"));
    // Signs are numbered from 1 to 12, so 0 and 13 are the nearest values outside the range.
    EXPECT_TRUE(ZodiacSignTitle(0).isNull());
    EXPECT_TRUE(ZodiacSignTitle(13).isNull());
    EXPECT_FALSE(ZodiacImage(7).isNull());
    EXPECT_TRUE(ZodiacImage(13).isNull());

    // The flag selects the short form. Values other than 1 and 2 give a dash in both forms.
    EXPECT_EQ(SexCaption(1, false), QStringLiteral("Male"));
    EXPECT_EQ(SexCaption(2, true), QStringLiteral("F"));
    EXPECT_EQ(SexCaption(0, false), QStringLiteral("-"));
    EXPECT_EQ(SexCaption(3, true), QStringLiteral("-"));
}

TEST(ContactFieldsTest, Phones)
{
    // The first number has eleven digits and starts with 7, so it gets a plus and is grouped; with
    // the plus already there the result is the same. The ten-digit number and the short one with a
    // plus come back unchanged from both functions.
    const struct {
        const char* phone;
        const char* withPlus;
        const char* formatted;
    } cases[] = {
        {"79161234567", "+79161234567", "+7 916 123-45-67"},
        {"+79161234567", "+79161234567", "+7 916 123-45-67"},
        {"1234567890", "1234567890", "1234567890"},
        {"+123456789", "+123456789", "+123456789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PhoneWithPlus(QString::fromLatin1(c.phone)), QString::fromLatin1(c.withPlus)) << c.phone;
        EXPECT_EQ(FormatPhoneNumber(QString::fromLatin1(c.phone)), QString::fromLatin1(c.formatted)) << c.phone;
    }
}

TEST(ContactFieldsTest, StatusNamesAndImages)
{
    // The uris differ in letter case from type to type, so code that compares them must not assume
    // one style.
    EXPECT_EQ(StatusUriForType(1), QStringLiteral("STATUS_ONLINE"));
    EXPECT_EQ(StatusUriForType(3), QStringLiteral("status_dnd"));
    EXPECT_TRUE(StatusUriForType(0).isNull());
    EXPECT_EQ(StatusTitleForType(6), QStringLiteral("Online"));
    EXPECT_EQ(StatusTitleForType(4), QStringLiteral("Unknown"));

    EXPECT_EQ(StatusImageNameForType(3, false, true), QStringLiteral("StatusDontDisturb2Mac"));
    EXPECT_EQ(StatusImageNameForType(6, false, false), QStringLiteral("StatusOnlineMac.png"));
    EXPECT_EQ(StatusImageNameForType(2, true, true), QStringLiteral("pexa_away-mac.png"));
    // A type outside the known range falls back to the grey picture instead of an empty name.
    EXPECT_EQ(StatusImageNameForType(9, false, false), QStringLiteral("StatusGrayMac.png"));
    // Seven types with two flags make 28 combinations, and each has to lead to a picture that
    // really loads, so a wrong name shows up here.
    for (int type : {0, 1, 2, 3, 4, 5, 6}) {
        for (bool oscar : {false, true}) {
            for (bool second : {false, true})
                EXPECT_FALSE(StatusImageForType(type, oscar, second).isNull()) << type << oscar << second;
        }
    }

    // Knows a single uri. For the others it returns a null path, which sends the lookup on to the
    // built-in pictures.
    struct Services final : Zorq::DataModelServices {
        QString extendedStatusImagePath(const QString& uri, bool large) const override
        {
            return uri == QLatin1String("status_14") ? QStringLiteral("/statuses/14") + (large ? "_big" : "") : QString();
        }
    } services;
    Zorq::setDataModelServices(&services);
    EXPECT_EQ(StatusImageNameForStatus(6, QStringLiteral("status_14"), false, true), QStringLiteral("/statuses/14_big"));
    // The uri is unknown to the services, so the picture follows the type. The small size gives
    // the name with a 2, which the large size wouldn't carry.
    EXPECT_EQ(StatusImageNameForStatus(6, QStringLiteral("status_99"), false, false), QStringLiteral("StatusOnline2Mac.png"));
    // This uri has a built-in picture of its own, which is preferred to the one for type 1.
    EXPECT_EQ(StatusImageNameForStatus(1, QStringLiteral("status_mobile"), true, false), QStringLiteral("status_vesk_mobile"));
    EXPECT_EQ(StatusImageNameForStatus(2, QString(), true, false), QStringLiteral("pexa_away-mac.png"));
    // The services object is local to this test and registered by address, so it has to be
    // unregistered before the function returns.
    Zorq::setDataModelServices(nullptr);
    EXPECT_FALSE(Zorq::ImageNamed(QStringLiteral("status_vesk_mobile")).isNull());
}

TEST(ContactFieldsTest, GroupTitles)
{
    struct Services final : Zorq::DataModelServices {
        // The first number is the total, which titles show after the slash or alone; the second
        // goes before the slash.
        GroupCounts groupContactCounts(const Zorq::AgentContactGroup&) const override { return {10, 3}; }
    } services;
    Zorq::setDataModelServices(&services);
    Zorq::AgentContactGroup friends;
    friends.setId(QStringLiteral("1"));
    friends.setName(QStringLiteral("Friends"));
    EXPECT_EQ(GroupTitle(friends), QStringLiteral("Friends (3/10)"));
    const Color title = Color::calibratedRgb(0, 0, 0);
    const Color counter = Color::calibratedRgb(1, 0, 0);
    const ColoredText coloured = AttributedGroupTitle(friends, title, counter);
    EXPECT_EQ(coloured.text, QStringLiteral("Friends \t3/10"));
    ASSERT_EQ(coloured.runs.size(), 2);
    // The first run covers the whole text and the second lies on top of it, so the order of the
    // runs matters.
    EXPECT_EQ(coloured.runs[0].length, coloured.text.size());
    // Seven letters, a space and the tab put the 3 at index 9. Only this number takes the counter
    // colour; the slash and the total keep the title's.
    EXPECT_EQ(coloured.runs[1].start, 9);
    EXPECT_EQ(coloured.runs[1].length, 1);
    EXPECT_EQ(coloured.runs[1].color, counter);

    Zorq::AgentContactGroup phones;
    phones.setId(QStringLiteral("65537"));
    phones.setName(QStringLiteral("Phones (SMS)"));
    // For this group the title shows the total alone, without the second count.
    EXPECT_EQ(GroupTitle(phones), QStringLiteral("Phones (SMS) (10)"));
    const ColoredText special = AttributedGroupTitle(phones, title, counter);
    EXPECT_EQ(special.text, QStringLiteral("Phones (SMS) \t10"));
    // The name takes 12 characters, the space and the tab two more, so the count starts at 14 and
    // both of its digits are coloured.
    EXPECT_EQ(special.runs[1].start, 14);
    EXPECT_EQ(special.runs[1].length, 2);

    // A group without a name is still titled where groups are offered.
    EXPECT_EQ(GroupDisplayName(friends), QStringLiteral("Friends"));
    Zorq::AgentContactGroup unnamed;
    unnamed.setId(QStringLiteral("3"));
    EXPECT_EQ(GroupDisplayName(unnamed), Zorq::loc(QStringLiteral("UnnamedContactGroupTitle")));
    EXPECT_FALSE(GroupDisplayName(unnamed).isEmpty());
    Zorq::setDataModelServices(nullptr);
}

// Russian plurals: 1, 21, 101 "день"; 2-4, 22-24 "дня"; 5-20, 25-30, 111-114 "дней".
TEST(ContactFieldsTest, DayCaptions)
{
    // With relative set, 0, 1 and 2 have words of their own. From 3 on the plural rule applies in
    // either mode, so 14 gives the same form as 12.
    const struct {
        int days;
        bool relative;
        const char* key;
        const char* russian;
    } cases[] = {
        {0, true, "TodayCaption", "сегодня"},
        {1, true, "TomorrowCaption", "завтра"},
        {2, true, "AfterTomorrowCaption", "послезавтра"},
        {21, false, "OneDayCaption", "день"},
        {101, false, "OneDayCaption", "день"},
        {3, true, "TwoThreeFourDaysCaption", "дня"},
        {22, false, "TwoThreeFourDaysCaption", "дня"},
        {5, false, "MoreDaysCaption", "дней"},
        {11, false, "MoreDaysCaption", "дней"},
        {12, false, "MoreDaysCaption", "дней"},
        {14, true, "MoreDaysCaption", "дней"},
        {112, false, "MoreDaysCaption", "дней"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysCaption(c.days, c.relative), Platform::LocalizedString(QLatin1String(c.key))) << c.days;
    // The table is walked a second time against the words themselves: the first pass checks which
    // key is chosen, this one checks what it says in Russian.
    RussianTexts russian;
    for (const auto& c : cases)
        EXPECT_EQ(DaysCaption(c.days, c.relative), QString::fromUtf8(c.russian)) << c.days;
}

TEST(ContactFieldsTest, BirthdayReminders)
{
    dmtest::LocalZone zone("UTC");
    // Today is pinned to 10 June 2024, 15:00 UTC, because the reminder counts the days from now to
    // the birthday.
    dmtest::FixedNow clock(dmtest::utc(2024, 6, 10, 15));
    auto contact = dmtest::contact(QStringLiteral("ann@zorq.zu"));
    contact->setNickname(QStringLiteral("Ann"));
    EXPECT_TRUE(BirthdayReminderText(*contact).isNull());  // no birthday

    // The birth year doesn't matter, only the next day and month: from 10 June to 1 July is 21
    // days, which takes the singular день in Russian.
    const struct {
        const char* birthday;
        const char* english;
        const char* russian;
    } cases[] = {
        // The name stands where it reads right undeclined ("Катя", never "У Катя").
        {"1990-06-10", "Ann has a birthday today", "Ann: день рождения сегодня"},
        {"1990-06-11", "Ann has a birthday tomorrow", "Ann: день рождения завтра"},
        {"1990-06-15", "Ann has a birthday in 5 days", "Ann: день рождения через 5 дней"},
        {"1990-07-01", nullptr, "Ann: день рождения через 21 день"},  // the plural rules are Russian
    };
    for (const auto& c : cases) {
        contact->contactInfo()->setBirthday(DateFromDayString(QString::fromLatin1(c.birthday)));
        if (c.english) {
            EXPECT_EQ(BirthdayReminderText(*contact), QString::fromUtf8(c.english)) << c.birthday;
        }
        // Created after the English check and destroyed at the end of each pass, so the next case
        // starts in English again.
        RussianTexts russian;
        EXPECT_EQ(BirthdayReminderText(*contact), QString::fromUtf8(c.russian)) << c.birthday;
    }
    // A contact without any info gives the same null as one whose birthday isn't set.
    contact->setContactInfo(nullptr);
    EXPECT_TRUE(BirthdayReminderText(*contact).isNull());
}

}  // namespace
