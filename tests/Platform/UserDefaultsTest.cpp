/*
 * Checks a store of settings kept in one binary property list. A setter changes the value in
 * memory at once; the file follows at synchronize(), at the next turn of the event loop or when
 * the object is destroyed. Getters prefer a stored value, fall back to a registered default and
 * convert between types. The tests read the file separately through Plist, which tells what was
 * saved apart from what the object merely remembers.
 */
#include "Platform/UserDefaults.h"
#include "Platform/Plist.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Platform;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // The config folder does not exist at first, so the first save has to create it.
    QString path() const { return _dir.filePath(QStringLiteral("config/defaults.plist")); }
    PlistValue onDisk() const { return Plist::readFile(path()).value; }
    QTemporaryDir _dir;
};

}  // namespace

TEST_F(UserDefaultsTest, TypedGettersAcceptAnyNumberObject)
{
    UserDefaults d(path());
    struct Case {
        PlistValue stored;
        bool b;
        qint64 i;
        quint64 u;
        double real;
        const char* text;
    };
    // Each row is one stored value and what every getter makes of it. Reals lose their fraction as
    // integers (99.9 gives 99), -5 wraps round as unsigned, and the largest unsigned value reads
    // as -1 when signed. "YES" is true but counts as 0, and " 42 " is parsed despite its spaces,
    // which the text keeps. Data, dates and arrays give false, zero and no text.
    const Case cases[] = {
        {true, true, 1, 1, 1.0, "1"},
        {false, false, 0, 0, 0.0, "0"},
        {PlistValue(1), true, 1, 1, 1.0, "1"},  // a bool kept as an integer
        {PlistValue(0), false, 0, 0, 0.0, "0"},
        {PlistValue(28800u), true, 28800, 28800, 28800.0, "28800"},
        {PlistValue(-5), true, -5, quint64(-5), -5.0, "-5"},
        {PlistValue(99.9), true, 99, 99, 99.9, "99.9"},
        {PlistValue(std::numeric_limits<quint64>::max()), true, -1, std::numeric_limits<quint64>::max(),
         18446744073709551615.0, "18446744073709551615"},
        {PlistValue("YES"), true, 0, 0, 0.0, "YES"},
        {PlistValue("true"), true, 0, 0, 0.0, "true"},
        {PlistValue(" 42 "), true, 42, 42, 42.0, " 42 "},
        {PlistValue("2.5"), true, 2, 2, 2.5, "2.5"},
        {PlistValue("no"), false, 0, 0, 0.0, "no"},
        {PlistValue(QByteArray("1")), false, 0, 0, 0.0, nullptr},
        {PlistValue::date(5), false, 0, 0, 0.0, nullptr},
        {PlistArray{1}, false, 0, 0, 0.0, nullptr},
    };
    // One key serves every row, so each store also replaces a value that may be of another type.
    const QString key = QStringLiteral("ZorqChatHistorySizePrefKey");
    for (const auto& c : cases) {
        SCOPED_TRACE(Plist::dump(c.stored).toStdString());
        d.setObject(c.stored, key);
        EXPECT_EQ(d.boolForKey(key), c.b);
        EXPECT_EQ(d.integerForKey(key), c.i);
        EXPECT_EQ(d.unsignedIntegerForKey(key), c.u);
        EXPECT_DOUBLE_EQ(d.doubleForKey(key), c.real);
        // A null text in the table means a null string is expected, though QString's comparison
        // treats null and empty as equal.
        EXPECT_EQ(d.stringForKey(key), c.text ? QString::fromUtf8(c.text) : QString());
        EXPECT_EQ(d.objectForKey(key), c.stored);
    }
    // Typed containers give empty ones for other types.
    d.setObject(QByteArray("raw"), key);
    EXPECT_EQ(d.dataForKey(key), QByteArray("raw"));
    EXPECT_TRUE(d.arrayForKey(key).isEmpty());
    EXPECT_TRUE(d.dictionaryForKey(key).isEmpty());
    EXPECT_TRUE(d.objectForKey(QStringLiteral("absent")).isNull());
    EXPECT_FALSE(d.boolForKey(QStringLiteral("absent")));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerUntilAValueIsStored)
{
    UserDefaults d(path());
    d.registerDefaults({{QStringLiteral("ZorqShowAvatarsPrefKey"), true}, {QStringLiteral("limit"), 100}});
    // Registering again replaces the keys it names and keeps the others, so the avatar default is
    // still there below.
    d.registerDefaults({{QStringLiteral("limit"), 200}});
    EXPECT_TRUE(d.boolForKey(QStringLiteral("ZorqShowAvatarsPrefKey")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("limit")), 200);
    // A stored false must win over a registered true: what counts is whether the key is present,
    // not its value.
    d.setBool(false, QStringLiteral("ZorqShowAvatarsPrefKey"));
    EXPECT_FALSE(d.boolForKey(QStringLiteral("ZorqShowAvatarsPrefKey")));
    d.removeObjectForKey(QStringLiteral("ZorqShowAvatarsPrefKey"));
    EXPECT_TRUE(d.boolForKey(QStringLiteral("ZorqShowAvatarsPrefKey")));
    d.setObject(PlistValue(), QStringLiteral("limit"));  // null removes
    EXPECT_EQ(d.integerForKey(QStringLiteral("limit")), 200);
    // Nothing is stored any more at this point, so both entries come from the registered defaults.
    EXPECT_EQ(d.dictionaryRepresentation().size(), 2);
    ASSERT_TRUE(d.synchronize());
    // Registered defaults are never written.
    EXPECT_FALSE(onDisk()["limit"].isInteger());
}

TEST_F(UserDefaultsTest, SynchronizeWritesOneBinaryFileThatANewInstanceReads)
{
    // These keys hold characters that mean something in paths and addresses; they must come back
    // unchanged as plain dictionary keys.
    const QString stat = QStringLiteral("ann@host.ru:stat:kZorqStatLoginCnt");
    const QString slashed = QStringLiteral("a/b/../c");
    {
        UserDefaults d(path());
        d.setInteger(3, stat);
        d.setObject(QStringLiteral("x"), slashed);
        d.setObject(PlistDictionary{{QStringLiteral("acc@host.ru"), 0}}, QStringLiteral("ZorqAccountsOrderPrefKey"));
        d.setDouble(0.5, QStringLiteral("real"));
        QString error;
        ASSERT_TRUE(d.synchronize(&error)) << error.toStdString();
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // "bplist00" is the header of a binary property list, so this rules out the XML form.
    EXPECT_TRUE(f.readAll().startsWith("bplist00"));
    EXPECT_EQ(QDir(_dir.filePath(QStringLiteral("config"))).entryList(QDir::Files),
              QStringList{QStringLiteral("defaults.plist")});  // keys never become paths

    UserDefaults again(path());
    EXPECT_EQ(again.integerForKey(stat), 3);
    EXPECT_EQ(again.stringForKey(slashed), QStringLiteral("x"));
    EXPECT_EQ(again.dictionaryForKey(QStringLiteral("ZorqAccountsOrderPrefKey")).value(QStringLiteral("acc@host.ru")),
              PlistValue(0));
    EXPECT_EQ(again.doubleForKey(QStringLiteral("real")), 0.5);
}

TEST_F(UserDefaultsTest, ChangesAreSavedAtTheNextTurnOfTheEventLoop)
{
    UserDefaults d(path());
    d.setObject(QStringLiteral("1234abcd"), QStringLiteral("UUID"));
    d.setInteger(1, QStringLiteral("login_cnt"));
    // Neither change has reached the disk yet; the next turn of the loop saves both.
    EXPECT_FALSE(QFile::exists(path()));
    QCoreApplication::processEvents();
    EXPECT_EQ(onDisk()["UUID"].toString(), QStringLiteral("1234abcd"));
    EXPECT_EQ(onDisk()["login_cnt"].toInt(), 1);
    // Removing a key schedules a save just as setting one does.
    d.removeObjectForKey(QStringLiteral("UUID"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(onDisk().toDictionary().contains(QStringLiteral("UUID")));
}

TEST_F(UserDefaultsTest, LazyValuesGoOutWithTheNextSaveOrTheEnd)
{
    {
        UserDefaults d(path());
        // A lazy value is readable at once but schedules no save of its own. It waits for an
        // ordinary change, as "other" does below, and goes out with that.
        d.setObjectLazily(quint64(7), QStringLiteral("me:stat:kZorqStatMsgRecvCnt"));
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFile::exists(path())) << "a counter alone never costs a save";
        EXPECT_EQ(d.unsignedIntegerForKey(QStringLiteral("me:stat:kZorqStatMsgRecvCnt")), 7u);
        d.setObject(QStringLiteral("x"), QStringLiteral("other"));
        QCoreApplication::processEvents();
        EXPECT_EQ(onDisk()["me:stat:kZorqStatMsgRecvCnt"].toInt(), 7);
        // No save follows before the scope ends, so the 8 can only be written by the destructor.
        d.setObjectLazily(quint64(8), QStringLiteral("me:stat:kZorqStatMsgRecvCnt"));
    }
    EXPECT_EQ(onDisk()["me:stat:kZorqStatMsgRecvCnt"].toInt(), 8) << "kept at the end";
}

TEST_F(UserDefaultsTest, DamagedOrUnwritableFilesLoseNothingInMemory)
{
    QDir().mkpath(_dir.filePath(QStringLiteral("config")));
    QFile damaged(path());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // The header is right but what follows is too short to be a property list, so recognising the
    // format is not enough to load it.
    damaged.write("bplist00\x01\x02");
    damaged.close();
    UserDefaults d(path());
    EXPECT_TRUE(d.dictionaryRepresentation().isEmpty());
    d.setBool(true, QStringLiteral("flag"));
    // The store began empty, and this save replaces the damaged file with a readable one.
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(onDisk()["flag"].toBool());

    // A folder where the file should be: the write fails, the value stays.
    const QString blocked = _dir.filePath(QStringLiteral("blocked"));
    QDir().mkpath(blocked);
    UserDefaults b(blocked);
    b.setInteger(7, QStringLiteral("n"));
    QString error;
    EXPECT_FALSE(b.synchronize(&error));
    EXPECT_FALSE(error.isEmpty());
    // After the failed write the value is still served from memory.
    EXPECT_EQ(b.integerForKey(QStringLiteral("n")), 7);
}

TEST_F(UserDefaultsTest, SharedInstanceCanBePointedAtATestFile)
{
    UserDefaults& shared = UserDefaults::standard();
    EXPECT_EQ(&shared, &UserDefaults::standard());
    EXPECT_TRUE(UserDefaults::defaultFilePath().endsWith(QLatin1String("/defaults.plist")));
    // The standard instance is shared by the whole process, so its path is remembered here and put
    // back at the end for the tests that follow.
    const QString original = shared.filePath();
    shared.setFilePath(path());
    shared.setInteger(5, QStringLiteral("n"));
    ASSERT_TRUE(shared.synchronize());
    EXPECT_EQ(onDisk()["n"].toInt(), 5);
    shared.setFilePath(_dir.filePath(QStringLiteral("other.plist")));
    // Moving to another file drops the values of the previous one from memory: "n" was saved there
    // and is absent here.
    EXPECT_TRUE(shared.objectForKey(QStringLiteral("n")).isNull());
    shared.setFilePath(original);
}
