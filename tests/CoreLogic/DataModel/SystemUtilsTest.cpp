/*
 * Pins down a set of free helper functions by their exact results: escaping, digests, file names,
 * map links, UUIDs, copies, timers and the data folder. Tables of input and output cover the text
 * functions. The timer test runs event loops of its own, and the last test changes an environment
 * variable and puts it back.
 */
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(SystemUtilsTest, PercentEscapingKeepsOnlyTheAToLowerZRange)
{
    // The kept range is the ASCII order from A to z, so it takes in the six signs between Z and a.
    // Digits lie outside it: 0 becomes %30.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a b.0"), QStringLiteral("a%20b%2E%30")},
        {QStringLiteral("Zz_[\\]^`"), QStringLiteral("Zz_[\\]^`")},
        {QStringLiteral("{~@"), QStringLiteral("%7B%7E%40")},
        {QStringLiteral("\u00e9"), QStringLiteral("")},  // no ASCII form
        {QString(), QString()},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(PercentEscapedString(in), out) << in.toStdString();
    // The byte variant escapes each byte, so the two UTF-8 bytes of one Cyrillic letter give two
    // escapes.
    EXPECT_EQ(PercentEscapeCString(QByteArray("\xd0\xbf")), QStringLiteral("%D0%BF"));
}

TEST(SystemUtilsTest, Md5Hex)
{
    EXPECT_EQ(Md5HexOfString(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // A null string hashes like empty input.
    EXPECT_EQ(Md5HexOfString(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    // Text is hashed as UTF-8, so it matches the digest of the same two bytes.
    EXPECT_EQ(Md5HexOfString(QStringLiteral("\u043f")), Md5HexOfBytes("\xd0\xbf", 2));
}

TEST(SystemUtilsTest, SanitizedFileNameRemovesAndRefuses)
{
    // Characters are removed, not replaced, and the refusal is decided on what remains: /../ loses
    // its slashes, becomes .. and ends as an empty string. Callers have to handle that empty
    // result.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a/b\\c?d%e*f|g\"h<i>j.txt"), QStringLiteral("abcdefghij.txt")},
        {QStringLiteral("line\nbreak\t\u0001\u007f\u0085.txt"), QStringLiteral("linebreak.txt")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("....etcpasswd")},
        {QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral("."), QStringLiteral("")},
        {QStringLiteral(".."), QStringLiteral("")},
        {QStringLiteral("/../"), QStringLiteral("")},
        {QStringLiteral("\n"), QStringLiteral("")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SanitizedFileName(in), out) << in.toStdString();
}

TEST(SystemUtilsTest, StringByRemovingCharacters)
{
    // The second argument is a set of single characters, not a substring.
    EXPECT_EQ(StringByRemovingCharacters(QStringLiteral("+7 (912) 345-67"), QStringLiteral(" ()-")),
              QStringLiteral("+791234567"));
    EXPECT_EQ(StringByRemovingCharacters(QStringLiteral("abc"), QString()), QStringLiteral("abc"));
}

TEST(SystemUtilsTest, MapUrl)
{
    // The link holds the two numbers in reverse order of the arguments, with six decimals:
    // 37.6166667 is written first, as 37.616667.
    const QString url = MapUrlForCoordinates(QStringLiteral("My place"), 55.75, 37.6166667);
    EXPECT_TRUE(url.endsWith(QStringLiteral("?ll=37.616667,55.750000&m=37.616667,55.750000,My%20place,o"
                                             "&referer=zevadove")))
        << url.toStdString();
    // Without a title, the ,o after it goes too.
    EXPECT_TRUE(MapUrlForCoordinates(QString(), -1, 2).endsWith(
        QStringLiteral("?ll=2.000000,-1.000000&m=2.000000,-1.000000&referer=zevadove")));
}

TEST(SystemUtilsTest, UuidAndBuildNumber)
{
    static const QRegularExpression kUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = CreateUuidString();
    EXPECT_TRUE(kUuid.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, CreateUuidString());
    EXPECT_EQ(BuildNumber(), -1);
}

TEST(SystemUtilsTest, DeepCopyIsIndependent)
{
    const QVariantMap inner{{QStringLiteral("k"), QByteArray("v")}};
    const QVariant original = QVariantMap{{QStringLiteral("list"), QVariantList{inner, 1}}};
    QVariant copy = DeepCopyObject(original);
    EXPECT_EQ(copy, original);
    QVariantMap m = copy.toMap();
    m[QStringLiteral("list")] = QVariantList{};
    EXPECT_EQ(original.toMap().value(QStringLiteral("list")).toList().size(), 2);
}

// A modal dialog or a tracked menu runs a nested event loop; timers made here
// must keep firing inside it.
TEST(SystemUtilsTest, TimerFiresInsideANestedLoopAndOneShotsGoAway)
{
    QObject owner;
    int repeats = 0;
    // The interval is in seconds: 0.005 is 5 ms, so the 100 ms loop has room for about 20 firings,
    // and asking for 3 tolerates a slow machine.
    QPointer<QTimer> repeating = ScheduleTimer(
        &owner,
        [&](QTimer* t) {
            EXPECT_EQ(TimerUserInfo(t), QVariant(42));
            ++repeats;
        },
        42, true, 0.005);
    // Declared before the timer is made, because the callback compares it with the timer it
    // receives.
    QPointer<QTimer> once;
    bool fired = false;
    once = ScheduleTimer(
        &owner,
        [&](QTimer* t) {
            EXPECT_EQ(t, once.data());
            fired = true;
            // Qt doesn't support exceptions that pass through its event loop, so the timer code
            // has to catch this one and still remove the one-shot.
            throw std::runtime_error("must not cross the event loop");
        },
        {}, false, 0.001);

    QEventLoop modal;
    QTimer::singleShot(100, &modal, &QEventLoop::quit);
    modal.exec();
    EXPECT_TRUE(fired);
    EXPECT_GE(repeats, 3);
    // An object released by deleteLater() goes away only when this event is handled, so the events
    // are delivered before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(once.isNull());

    InvalidateTimer(repeating);
    EXPECT_TRUE(repeating.isNull());
    const int seen = repeats;
    // 30 ms would be enough for about six more firings if the timer were still running.
    QEventLoop after;
    QTimer::singleShot(30, &after, &QEventLoop::quit);
    after.exec();
    EXPECT_EQ(repeats, seen);
}

TEST(SystemUtilsTest, DataRootFollowsTheUserDataFolder)
{
    // Unset and empty are different states, so the flag is kept beside the value.
    const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/zz-data-home");
    EXPECT_EQ(DataRootPath(), QStringLiteral("/tmp/zz-data-home/Tolvane Zurur"));
    had ? qputenv("XDG_DATA_HOME", saved) : qunsetenv("XDG_DATA_HOME");
}

}  // namespace
