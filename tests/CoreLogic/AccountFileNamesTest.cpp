/*
 * Checks how ids become file names: a plain id comes back unchanged, while characters and names a
 * folder cannot take are percent-escaped. The first two tests compare exact names, with the
 * reserved names passed as the second argument. The last two check what must hold for ids in
 * general: a bounded length, and different names for different ids.
 */
#include "CoreLogic/AccountFileNames.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* id;
    const char* expected;
};

TEST(AccountFileNames, PlainIdsKeepTheirNamesAndUnsafeOnesAreEscaped)
{
    // A literal percent sign is escaped too, so the id "%63list" gives "%2563list" and cannot meet
    // the "%63list" that "clist" gives. A reserved name counts as a whole: "clist2" stays plain.
    const NameCase cases[] = {
        {"friend@mail.example", "friend@mail.example"},
        {"+79161234567,+79031234567", "+79161234567,+79031234567"},
        {"123456789", "123456789"},
        {"conf-17@chat.example", "conf-17@chat.example"},
        {"Иван@почта.рф", "Иван@почта.рф"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
        {"..", "%2E."},
        {".", "%2E"},
        {".hidden", "%2Ehidden"},
        {"a/b", "a%2Fb"},
        {"100%", "100%25"},
        {"tab\there", "tab%09here"},
        {"clist", "%63list"},
        {"RECENT", "%52ECENT"},
        {"clist2", "clist2"},
        {"%63list", "%2563list"},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(EscapedFileName(QString::fromUtf8(c.id), ReservedContactFileNames()), QString::fromUtf8(c.expected))
            << c.id;
    EXPECT_EQ(EscapedFileName(QString()), QString());

    // Unpaired surrogates have no UTF-8 form: escaped as the three bytes of
    // their code, kept apart from each other and from "?"; a pair stays.
    const QString high = QString(QChar(0xD800)) + u'A';
    const QString low = QStringLiteral("B") + QChar(0xDC00);
    EXPECT_EQ(EscapedFileName(high), QStringLiteral("%ED%A0%80A"));
    EXPECT_EQ(EscapedFileName(low), QStringLiteral("B%ED%B0%80"));
    EXPECT_EQ(EscapedFileName(QString::fromUtf8("\xF0\x9F\x98\x80")), QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_NE(EscapedFileName(high), EscapedFileName(QStringLiteral("?A")));
}

TEST(AccountFileNames, LoginFoldersStayClearOfTheDataRootsOwnNames)
{
    EXPECT_EQ(EscapedFileName("logs", ReservedDataRootNames()), "%6Cogs");
    EXPECT_EQ(EscapedFileName("Accounts", ReservedDataRootNames()), "%41ccounts");
    EXPECT_EQ(EscapedFileName("ChatTemplates_ru.txt", ReservedDataRootNames()), "%43hatTemplates_ru.txt");
    EXPECT_EQ(EscapedFileName("user@mail.example", ReservedDataRootNames()), "user@mail.example");
}

TEST(AccountFileNames, LongIdsAreCutWithADigestAndStayDistinct)
{
    const QString base(300, u'x');
    const QString a = EscapedFileName(base + "a");
    const QString b = EscapedFileName(base + "b");
    EXPECT_NE(a, b);
    EXPECT_LE(a.toUtf8().size(), kMaxEscapedNameBytes);
    // The mark of a cut cannot come from an escape: "~" is no hex digit, and a percent sign of the
    // id itself becomes "%25".
    EXPECT_TRUE(a.contains("%~"));
    // An escape is never cut in half.
    const QString slashes = EscapedFileName(QString(200, u'/'));
    EXPECT_LE(slashes.toUtf8().size(), kMaxEscapedNameBytes);
    // Before the mark only whole "%2F" pieces may stand; a cut inside one would leave a remainder
    // such as "%2" after the split.
    EXPECT_TRUE(slashes.section("%~", 0, 0).split("%2F", Qt::SkipEmptyParts).isEmpty());
}

TEST(AccountFileNames, DistinctIdsNeverShareAName)
{
    // Ids stand beside the text they escape to: ".a" gives "%2Ea", so the id "%2Ea" must give
    // something else.
    const QStringList ids = {"a",     "A",      ".a",    "%2Ea",  "a/",    "a%2F", "clist", "%63list",
                             "Clist", "recent", "..",    "%2E.",  ".",     "%2E",  "x/y",   "x%2Fy",
                             "a\nb",  "a%0Ab",  "logs",  "%6Cogs"};
    QSet<QString> names;
    for (const QString& id : ids) {
        const QString name = EscapedFileName(id, ReservedContactFileNames());
        EXPECT_FALSE(name.contains(u'/')) << id.toStdString();
        EXPECT_FALSE(name == "." || name == "..") << id.toStdString();
        names.insert(name);
    }
    // A set keeps one of equal names, so 20 names for 20 ids means that none met.
    EXPECT_EQ(names.size(), ids.size());
}

}  // namespace
