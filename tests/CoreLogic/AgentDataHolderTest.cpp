/*
 * Checks the options AgentDataHolder keeps: their defaults, stored types, ranges, change reports
 * and what survives a restart. A table wraps the getter and setter of each option in functions
 * over int64_t, so that loops can drive bools, signed numbers and bit masks alike. Recorder
 * listens as a delegate and looks into the store during the call, which shows whether writing or
 * reporting came first. The fixture imitates a restart by flushing and reopening the stored file,
 * and python3 reads or writes that file so that the types are judged by a second implementation.
 */
#include "CoreLogic/AgentDataHolder.h"

#include "CoreLogic/DataModel/CryptoHelper.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using H = AgentDataHolder;

// Table 1 as the rest of the system relies on it: key, stored type, default,
// property number (-1 none), and how the option lives.
enum class Kept { Start, Field, FieldOnly, Demand };
// NotifyFirst means that listeners are called while the store does not yet hold the new value,
// WriteFirst that it already does, and Silent that nobody is called. The rows with property -1 are
// exactly the Silent ones.
enum class Order { NotifyFirst, WriteFirst, Silent };

// int64_t is wide enough for bools, int32_t values and unsigned 32-bit masks without changing
// sign, so one comparison fits the whole table.
struct OptionRow {
    const char* key;
    std::function<int64_t(const H&)> get;
    std::function<void(H&, int64_t)> set;
    bool isBool;
    int64_t fallback;
    int64_t other;  // a value that is not the default
    int32_t property;
    // Start options are stored and read back at the next start. Field is written, but its key is
    // not read at start. For FieldOnly the setter puts no key in the file. Demand options are
    // stored too, and those with a property report even when the same value is set again.
    Kept kept;
    Order order;
};

// The last two arguments are bare enumerator names that the macro qualifies itself. The other
// value is derived from the default: 1 gives 0 and 0 gives 1.
#define BOOL_ROW(name, setter, key, def, prop, kept, order)                                                 \
    OptionRow                                                                                              \
    {                                                                                                      \
        key, [](const H& h) { return int64_t(h.name()); }, [](H& h, int64_t v) { h.setter(v != 0); }, true, \
            def, !(def), prop, Kept::kept, Order::order                                                    \
    }
// The value is cast to the getter's own return type, so the same macro serves signed options and
// unsigned masks. Here the other value has to be given, and it must be one that the setter accepts
// unchanged.
#define INT_ROW(name, setter, key, def, other, prop, kept, order)                                          \
    OptionRow                                                                                              \
    {                                                                                                      \
        key, [](const H& h) { return int64_t(h.name()); }, [](H& h, int64_t v) { h.setter(decltype(h.name())(v)); }, \
            false, def, other, prop, Kept::kept, Order::order                                              \
    }

const std::vector<OptionRow>& optionTable()
{
    // Built once and kept for the whole run, so references from rowFor and the pointer in Recorder
    // stay valid. The order of the rows matters: setting classicLayout raises needReboot, which
    // comes after it, and the persistence test walks backwards for that reason.
    static const std::vector<OptionRow> rows = {
        BOOL_ROW(shouldAutorotateTheInterface, setShouldAutorotateTheInterface, "ZorqShouldAutorotateTheInterfacePrefKey", 1, 41, Start, NotifyFirst),
        BOOL_ROW(divideByAccounts, setDivideByAccounts, "ZorqDivideByAccountsPrefKey", 0, 6, Field, NotifyFirst),
        BOOL_ROW(useContactGroups, setUseContactGroups, "ZorqUseContactGroupsPrefKey", 1, 7, Start, NotifyFirst),
        BOOL_ROW(showOnlineContactsOnly, setShowOnlineContactsOnly, "ZorqShowOnlineContactsPrefKey", 0, 8, Start, NotifyFirst),
        BOOL_ROW(showAvatars, setShowAvatars, "ZorqShowAvatarsPrefKey", 1, 9, Start, NotifyFirst),
        BOOL_ROW(syncAvatarsWithContacts, setSyncAvatarsWithContacts, "ZorqSyncAvatarsWithContactsPrefKey", 0, 10, Start, NotifyFirst),
        BOOL_ROW(useContactListSections, setUseContactListSections, "ZorqUseContactListSectionsPrefKey", 0, 11, Start, WriteFirst),
        BOOL_ROW(useLastMsgTimeSort, setUseLastMsgTimeSort, "ZorqUseLastMsgTimeSortPrefKey", 1, -1, Start, Silent),
        BOOL_ROW(sendNowPlayingIPodSong, setSendNowPlayingIPodSong, "ZorqSendNowPlayingIPodSongPrefKey", 0, 33, Start, NotifyFirst),
        BOOL_ROW(showSmiles, setShowSmiles, "ZorqSmilesPrefKey", 1, 12, Start, NotifyFirst),
        INT_ROW(chatHistorySize, setChatHistorySize, "ZorqChatHistorySizePrefKey", 100, 150, 13, Start, NotifyFirst),
        BOOL_ROW(autoTranslitSms, setAutoTranslitSms, "ZorqAutoTranslitSmsPrefKey", 1, 14, Start, NotifyFirst),
        BOOL_ROW(keepOnlineWhenInBackground, setKeepOnlineWhenInBackground, "ZorqKeepOnlineWhenInBackground", 1, 35, Start, NotifyFirst),
        INT_ROW(onlineTimeInBackground, setOnlineTimeInBackground, "ZorqOnlineTimeInBackground", 28800, 600, 36, Start, NotifyFirst),
        BOOL_ROW(allowTmpContactsMessages, setAllowTmpContactsMessages, "ZorqAllowTmpContactsPrefKey", 1, 15, Start, NotifyFirst),
        BOOL_ROW(confirmTmpContactsMessages, setConfirmTmpContactsMessages, "ZorqConfirmTmpContactsPrefKey", 1, 54, Start, NotifyFirst),
        BOOL_ROW(sendImWritingMessage, setSendImWritingMessage, "ZorqSendImWritingPrefKey", 1, 16, Start, NotifyFirst),
        BOOL_ROW(hideAgentPlatform, setHideAgentPlatform, "ZorqHideAgentPlatformPrefKey", 0, 17, Start, NotifyFirst),
        BOOL_ROW(reportLocation, setReportLocation, "ZorqReportLocationPrefKey", 1, 18, Start, NotifyFirst),
        BOOL_ROW(notifyAboutNewChatMsg, setNotifyAboutNewChatMsg, "ZorqNotifyAboutNewChatMsgPrefKey", 1, 51, Start, NotifyFirst),
        BOOL_ROW(showChatMsgTextInNotifications, setShowChatMsgTextInNotifications, "ZorqShowChatMsgTextInNotificationsPrefKey", 1, 58, Start, NotifyFirst),
        BOOL_ROW(notifyAboutNewEmailMsg, setNotifyAboutNewEmailMsg, "ZorqNotifyAboutNewEmailMsgPrefKey", 1, 52, Start, NotifyFirst),
        BOOL_ROW(notifyAboutNewContactBlogMsg, setNotifyAboutNewContactBlogMsg, "ZorqNotifyAboutNewContactBlogMsgPrefKey", 1, 53, Start, NotifyFirst),
        BOOL_ROW(showContactInfoToolTipWindow, setShowContactInfoToolTipWindow, "ZorqIsShowContactInfoToolTipWindowPrefKey", 1, 40, Start, NotifyFirst),
        INT_ROW(awayOnSystemIdleTimeInterval, setAwayOnSystemIdleTimeInterval, "ZorqAwayOnSystemIdleTimeIntervalPrefKey", 10, -5, 42, Start, WriteFirst),
        INT_ROW(allowedNotifications, setAllowedNotifications, "ZorqAllowedNotificationsPrefKey", 0xFFFFFDF3, 0x80000044, 49, Start, WriteFirst),
        INT_ROW(birthDayNotificationDays, setBirthDayNotificationDays, "ZorqBirthDayNotificationDaysPrefKey", 0, 7, 50, Start, WriteFirst),
        INT_ROW(chatDialogHotKey, setChatDialogHotKey, "ZorqChatDialogHotKeyPrefKey", 1, 8, 56, Start, WriteFirst),
        BOOL_ROW(isChatDialogHeaderCollapsed, setChatDialogHeaderCollapsed, "ZorqChatDialogHeaderCollapsedKey", 0, 57, Start, WriteFirst),
        BOOL_ROW(useNotificationCenter, setUseNotificationCenter, "ZorqUseNotificationCenterPrefKey", 1, 60, Start, NotifyFirst),
        BOOL_ROW(classicLayout, setClassicLayout, "ZorqClassicLayoutPrefKey", 0, 62, Start, WriteFirst),
        BOOL_ROW(loggingEnabled, setLoggingEnabled, "ZorqEnableLoggingPrefKey", 0, -1, FieldOnly, Silent),
        BOOL_ROW(needReboot, setNeedReboot, "ZorqNeedRebootPrefKey", 0, -1, Start, Silent),
        BOOL_ROW(shouldIgnoreIncomingWakeUpSound, setShouldIgnoreIncomingWakeUpSound, "ZorqShouldIgnoreIncomingWakeUpSoundPrefKey", 0, -1, Start, Silent),
        BOOL_ROW(autoDownload, setAutoDownload, "ZorqAutoDownloadIncomingFiles", 0, -1, Start, Silent),
        BOOL_ROW(isApplicationHidden, setIsApplicationHidden, "ZorqIsApplicationHiddenPrefKey", 0, -1, FieldOnly, Silent),
        BOOL_ROW(saveLastContactSearchParams, setSaveLastContactSearchParams, "ZorqSaveLastSearchParamsPrefKey", 0, -1, Demand, Silent),
        BOOL_ROW(isContactListHeaderCollapsed, setIsContactListHeaderCollapsed, "ZorqIsContactListHeaderCollapsedPrefKey", 0, -1, Demand, Silent),
        BOOL_ROW(contactListWindowIsAlwaysOnTop, setContactListWindowIsAlwaysOnTop, "ZorqContactListWindowAlwaysTopPrefKey", 0, 39, Demand, WriteFirst),
        BOOL_ROW(awayOnSystemScreenSaver, setAwayOnSystemScreenSaver, "ZorqAwayOnSystemScreenSaverPrefKey", 1, 43, Demand, WriteFirst),
        BOOL_ROW(awayOnSystemLock, setAwayOnSystemLock, "ZorqAwayOnSystemLockPrefKey", 1, 44, Demand, WriteFirst),
        BOOL_ROW(useStandaloneChatDialogs, setUseStandaloneChatDialogs, "ZorqUseStandaloneChatDialogsPrefKey", 0, 45, Demand, WriteFirst),
        BOOL_ROW(confirmChatDialogTabsClosing, setConfirmChatDialogTabsClosing, "ZorqConfirmChatDialogTabsClosingPrefKey", 1, 46, Demand, WriteFirst),
        BOOL_ROW(confirmChatDialogUnsentTextClosing, setConfirmChatDialogUnsentTextClosing, "ZorqConfirmChatDialogUnsentTextClosingPrefKey", 1, 55, Demand, WriteFirst),
        BOOL_ROW(loadChatHistoryToDialog, setLoadChatHistoryToDialog, "ZorqLoadChatHistoryToDialogPrefKey", 1, 47, Demand, WriteFirst),
        BOOL_ROW(openChatDialogOnNewMessage, setOpenChatDialogOnNewMessage, "ZorqOpenChatDialogOnNewMessagePrefKey", 1, 48, Demand, WriteFirst),
        BOOL_ROW(ignorePeerTextStyle, setIgnorePeerTextStyle, "ZorqIgnorePeerTextStylePrefKey", 0, 59, Demand, WriteFirst),
    };
    return rows;
}

const OptionRow& rowFor(const char* key)
{
    for (const OptionRow& row : optionTable()) {
        if (qstrcmp(row.key, key) == 0)
            return row;
    }
    // A mistyped key throws, which fails the test at once instead of checking some other row.
    throw std::logic_error(key);
}

struct Call {
    void* sender;
    int32_t property;
    int64_t value;
    bool storedAlready;  // the user defaults held the new value during the call
};

// The value arrives as an untyped pointer whose real type depends on the property, so watched has
// to name the right row before a setter is called. Without it the recorder only counts calls and
// leaves value at 0 and storedAlready false. When watched is set, defaults must be set too.
class Recorder final : public AgentPropertyHolderDelegate {
public:
    const OptionRow* watched = nullptr;
    Platform::UserDefaults* defaults = nullptr;
    std::vector<Call> calls;
    std::function<void()> during;

    void onPropertyChanged(void* sender, int32_t property, const void* value) override
    {
        int64_t v = 0;
        bool stored = false;
        if (watched) {
            // Masks are read as signed 32-bit numbers here: 0x80000044 is recorded as -2147483580.
            // Expected values need the same conversion.
            v = watched->isBool ? int64_t(*static_cast<const bool*>(value)) : *static_cast<const int32_t*>(value);
            const auto object = defaults->objectForKey(QString::fromLatin1(watched->key));
            // The stored number is narrowed to 32 bits in the same way before comparing. The mask
            // above is stored as 2147483716 and would otherwise never match.
            stored = !object.isNull()
                     && (watched->isBool ? int64_t(object.toBool()) : int64_t(int32_t(object.toInt64()))) == v;
        }
        // The call is recorded before the hook runs, so it counts even when the hook removes this
        // listener.
        calls.push_back({sender, property, v, stored});
        if (during)
            during();
    }
};

class AgentDataHolderTest : public ::testing::Test {
protected:
    // path is built from dir, and defaults from path, so these three must stay in this order.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("defaults.plist"));
    std::unique_ptr<Platform::UserDefaults> defaults = std::make_unique<Platform::UserDefaults>(path);

    // Closes and reopens the stored file, as a restart does.
    std::unique_ptr<H> restart(std::unique_ptr<H> holder = nullptr)
    {
        // The flush has to come before the reopening: below, the new store is constructed while
        // the old one still exists, so the old one's destruction would be too late to bring
        // changes to the file.
        if (holder)
            holder->flushData();
        // The holder refers to the store, so it must be gone before the store is replaced. A
        // caller that passes no holder has to make sure of this itself.
        holder.reset();
        defaults = std::make_unique<Platform::UserDefaults>(path);
        return std::make_unique<H>(*defaults);
    }

    // The stored file as python3's plistlib reads it: key -> [type, value].
    QJsonObject storedByPython()
    {
        // The type name is sent along because JSON alone would not tell an integer from a real
        // with the same value. plistlib returns dates without a zone; marking them as UTC keeps
        // timestamp() from applying the local one. Values inside dictionaries get the same [type,
        // value] form.
        const auto r = zztest::runPython(QStringLiteral(
            "import json, plistlib, sys, datetime\n"
            "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
            "def enc(v):\n"
            "    if isinstance(v, datetime.datetime): return ['date', v.replace(tzinfo=datetime.timezone.utc).timestamp()]\n"
            "    if isinstance(v, dict): return ['dict', {k: enc(x) for k, x in v.items()}]\n"
            "    return [type(v).__name__, v]\n"
            "print(json.dumps({k: enc(v) for k, v in d.items()}))\n"),
                                          {path});
        // ASSERT needs a function that returns void, so a failed script is only recorded here, and
        // output that does not parse becomes an empty object.
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }

    // Writes the stored file with python3 (a restart then reads it).
    void storeByPython(const QString& pythonDict)
    {
        // The argument is pasted into the script as Python source, so True, 0.0 and None are
        // possible. The dump replaces the whole file, and keys of an earlier step are gone.
        const auto r = zztest::runPython(
            QStringLiteral("import plistlib, sys\nplistlib.dump(%1, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\n")
                .arg(pythonDict),
            {path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
};

TEST_F(AgentDataHolderTest, EveryOptionStartsWithItsDefault)
{
    H holder(*defaults);
    for (const OptionRow& row : optionTable())
        EXPECT_EQ(row.get(holder), row.fallback) << row.key;
    // Values outside the table have defaults of their own: the date is the start of 1970 and the
    // main account is a null string.
    EXPECT_EQ(holder.lastUpdatesCheckDate().timeIntervalSince1970(), 0);
    EXPECT_TRUE(holder.mainAccountId().isNull());
    EXPECT_TRUE(holder.accountsOrder().isEmpty());
    EXPECT_EQ(holder.getLastQebMsgId(), 0u);
    EXPECT_EQ(holder.contactsSortOrder(), 3);
    EXPECT_EQ(H::currentLanguage(), QStringLiteral("ru"));
    EXPECT_EQ(H::rootRezPath(), DataRootPath());
}

// Every option goes through the stored file (read by python3) with its type,
// first with another value, then back at its default; a restart reads what
// each option keeps.
TEST_F(AgentDataHolderTest, OptionsPersistWithTheirTypesAndDefaults)
{
    auto holder = std::make_unique<H>(*defaults);
    for (const bool toDefault : {false, true}) {
        // Backwards: a layout change raises needReboot in memory, which would
        // make the later needReboot setter a no-op that writes nothing.
        for (auto row = optionTable().rbegin(); row != optionTable().rend(); ++row)
            row->set(*holder, toDefault ? row->fallback : row->other);
        // python3 opens the file itself, so changes still in memory have to be written out first.
        holder->flushData();
        const QJsonObject stored = storedByPython();
        for (const OptionRow& row : optionTable()) {
            const QString key = QString::fromLatin1(row.key);
            if (row.kept == Kept::FieldOnly) {
                EXPECT_FALSE(stored.contains(key)) << row.key;
                continue;
            }
            // The key must exist in the second pass as well: going back to the default stores the
            // default and does not remove the key.
            ASSERT_TRUE(stored.contains(key)) << row.key;
            const QJsonArray typed = stored.value(key).toArray();
            EXPECT_EQ(typed.at(0).toString(), row.isBool ? QStringLiteral("bool") : QStringLiteral("int")) << row.key;
            // The divide-by-accounts switch starts off without reading its key,
            // so turning it "off" again writes nothing and the key keeps its value.
            const int64_t expected = toDefault && row.kept != Kept::Field ? row.fallback : row.other;
            // toInteger keeps 64 bits. The mask 0x80000044 must be stored as the positive
            // 2147483716, which does not fit the int that toInt returns.
            const int64_t value = row.isBool ? int64_t(typed.at(1).toBool()) : typed.at(1).toInteger();
            EXPECT_EQ(value, expected) << row.key;
        }
        holder = restart(std::move(holder));
        for (const OptionRow& row : optionTable()) {
            // The divide-by-accounts key is in the file but comes back as off, and FieldOnly
            // options have no key to come back from.
            const bool lost = row.kept == Kept::Field || row.kept == Kept::FieldOnly;
            EXPECT_EQ(row.get(*holder), lost || toDefault ? row.fallback : row.other) << row.key;
        }
        // The next pass should start from a file with the other values, so that setting a default
        // there is a real change.
        for (auto row = optionTable().rbegin(); row != optionTable().rend(); ++row)
            row->set(*holder, row->other);
        // After this restart the divide-by-accounts switch is off in memory while its key still
        // says true. Without it, turning the switch off in the next pass would be a real change,
        // and the check for an unchanged key would fail.
        holder = restart(std::move(holder));
    }
}

TEST_F(AgentDataHolderTest, SettersReportAndWriteInTheirOrder)
{
    // The store is new, so the options still have their defaults and each other value is a real
    // change.
    H holder(*defaults);
    Recorder rec;
    rec.defaults = defaults.get();
    holder.addDelegate(&rec);
    for (const OptionRow& row : optionTable()) {
        // Set before the setter runs, because the recorder needs the row to read the value during
        // the call.
        rec.watched = &row;
        rec.calls.clear();
        row.set(holder, row.other);
        if (row.order == Order::Silent) {
            EXPECT_TRUE(rec.calls.empty()) << row.key;
            continue;
        }
        // ASSERT rather than EXPECT, since the lines below index into the list. The exact count
        // also shows that classicLayout does not report the needReboot it raises.
        ASSERT_EQ(rec.calls.size(), 1u) << row.key;
        EXPECT_EQ(rec.calls[0].sender, &holder);
        EXPECT_EQ(rec.calls[0].property, row.property) << row.key;
        // Goes through int32_t just as Recorder does, so that masks compare equal.
        EXPECT_EQ(rec.calls[0].value, int64_t(int32_t(row.other))) << row.key;
        EXPECT_EQ(rec.calls[0].storedAlready, row.order == Order::WriteFirst) << row.key;

        // Setting the same value again: only the on-demand options (and the
        // sections switch, which writes nothing) report it once more.
        rec.calls.clear();
        row.set(holder, row.other);
        const bool again = row.kept == Kept::Demand || row.property == H::kPropUseContactListSections;
        EXPECT_EQ(rec.calls.size(), again ? 1u : 0u) << row.key;
    }
    // The recorder is destroyed before the holder, so it is taken off the list while both exist.
    holder.removeDelegate(&rec);
}

TEST_F(AgentDataHolderTest, RangesOfHistorySizeAndBirthdayDays)
{
    // At start a history size from 1 to 200 is accepted and anything else becomes 100. The last
    // entry is 2 to the power of 32 plus 100, so it gives 100 whether it is cut to 32 bits or
    // refused.
    const struct {
        const char* stored;
        int32_t atStart;
    } starts[] = {{"0", 100}, {"201", 100}, {"-3", 100}, {"200", 200}, {"1", 1}, {"4294967396", 100}};
    for (const auto& c : starts) {
        storeByPython(QStringLiteral("{'ZorqChatHistorySizePrefKey': %1}").arg(QLatin1String(c.stored)));
        // The temporary holder is gone at the end of the statement, before the next round replaces
        // the store.
        EXPECT_EQ(restart()->chatHistorySize(), c.atStart) << c.stored;
    }

    auto holder = restart();
    Recorder rec;
    holder->addDelegate(&rec);
    // The history size reports to this recorder too. That works because both options pass an
    // int32_t; the birthday call comes second and is therefore the last one in the list.
    rec.watched = &rowFor("ZorqBirthDayNotificationDaysPrefKey");
    rec.defaults = defaults.get();
    // The setter raises -5 to 0 and stores it, although 0 is not accepted at start. The two limits
    // differ, which the last restart in this test shows.
    holder->setChatHistorySize(-5);
    holder->setBirthDayNotificationDays(400);
    holder->flushData();
    QJsonObject stored = storedByPython();
    EXPECT_EQ(stored.value(QStringLiteral("ZorqChatHistorySizePrefKey")).toArray().at(1).toInt(), 0);
    EXPECT_EQ(stored.value(QStringLiteral("ZorqBirthDayNotificationDaysPrefKey")).toArray().at(1).toInt(), 364);
    ASSERT_FALSE(rec.calls.empty());
    // Listeners get the limited value 364, not the 400 that was passed in.
    EXPECT_EQ(rec.calls.back().value, 364);
    EXPECT_EQ(holder->birthDayNotificationDays(), 364);

    holder->setBirthDayNotificationDays(-1);
    EXPECT_EQ(holder->birthDayNotificationDays(), 0);
    // restart destroys this holder, so the recorder has to leave before that.
    holder->removeDelegate(&rec);
    holder = restart(std::move(holder));
    EXPECT_EQ(holder->chatHistorySize(), 100);  // the stored 0 is out of range
    EXPECT_EQ(holder->birthDayNotificationDays(), 0);
}

TEST_F(AgentDataHolderTest, ReadsAnyNumberObjectAndUnsignedMasks)
{
    // Stored numbers need not have the type the option writes. A bool accepts 0 and 0.0, a number
    // accepts True as 1, 60.9 is cut to 60, and 4294967295 sets all 32 bits of the mask instead of
    // being refused or turning negative.
    storeByPython(QStringLiteral("{'ZorqShowAvatarsPrefKey': 0, 'ZorqUseContactGroupsPrefKey': 0.0,"
                                 " 'ZorqChatDialogHotKeyPrefKey': True, 'ZorqAllowedNotificationsPrefKey': 4294967295,"
                                 " 'ZorqOnlineTimeInBackground': 60.9, 'ZorqAwayOnSystemLockPrefKey': 0}"));
    auto holder = restart();
    EXPECT_FALSE(holder->showAvatars());
    EXPECT_FALSE(holder->useContactGroups());
    EXPECT_EQ(holder->chatDialogHotKey(), 1u);
    EXPECT_EQ(holder->allowedNotifications(), 0xFFFFFFFFu);
    EXPECT_EQ(holder->onlineTimeInBackground(), 60);
    // This option is read on demand rather than at start, and an integer 0 counts as false there
    // too.
    EXPECT_FALSE(holder->awayOnSystemLock());
}

TEST_F(AgentDataHolderTest, ListenerLeavingDuringItsCallSkipsNobody)
{
    H holder(*defaults);
    Recorder a, b, c;
    // a is added twice, yet the list holds three listeners: a repeated one is ignored.
    for (Recorder* r : {&a, &b, &c, &a})
        holder.addDelegate(r);
    EXPECT_EQ(holder.delegates().size(), 3);
    // Removing an entry from the list during the round must not shift b out of its turn, so each
    // of the three is still called once.
    a.during = [&] { holder.removeDelegate(&a); };
    holder.setShowAvatars(false);
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_EQ(c.calls.size(), 1u);
    EXPECT_FALSE(holder.hasDelegate(&a));

    // A listener that reads the option during the call sees the new value.
    bool seen = false;
    // showAvatars reports before the store is written, but its getter already answers with the new
    // value at that point.
    b.during = [&] { seen = holder.showAvatars(); };
    holder.setShowAvatars(false);  // unchanged: nobody hears
    EXPECT_EQ(b.calls.size(), 1u);
    holder.setShowAvatars(true);
    EXPECT_TRUE(seen);
}

TEST_F(AgentDataHolderTest, MainAccountMovesToTheFrontOfTheOrder)
{
    // The chosen account gets 0 and the others are numbered from 1 in their former order: with A,
    // B, C and C chosen, the result is C 0, A 1, B 2. An unknown D is added in front, so three
    // entries become four.
    const struct {
        const char* order;  // python dict, or None
        const char* main;
        QVariantMap expected;
    } cases[] = {
        {"{'A': 0, 'B': 1, 'C': 2}", "C", {{"C", 0}, {"A", 1}, {"B", 2}}},
        {"{'A': 0, 'B': 1, 'C': 2}", "B", {{"B", 0}, {"A", 1}, {"C", 2}}},
        {"{'A': 0, 'B': 1, 'C': 2}", "D", {{"D", 0}, {"A", 1}, {"B", 2}, {"C", 3}}},
        {"None", "D", {{"D", 0}}},
    };
    for (const auto& c : cases) {
        // A property list has no null value, so for None the script leaves the key out, which
        // gives a start without any order.
        storeByPython(QStringLiteral("{k: v for k, v in {'ZorqAccountsOrderPrefKey': %1}.items() if v is not None}")
                          .arg(QLatin1String(c.order)));
        auto holder = restart();
        holder->setMainAccountId(QString::fromLatin1(c.main));
        QVariantMap expected;
        // The literals in the table are ints, while the expected map is built with 64-bit numbers.
        for (auto it = c.expected.cbegin(); it != c.expected.cend(); ++it)
            expected.insert(it.key(), qlonglong(it.value().toInt()));
        EXPECT_EQ(holder->accountsOrder(), expected) << c.main;
        holder->flushData();
        const QJsonObject stored = storedByPython();
        EXPECT_EQ(stored.value(QStringLiteral("ZorqMainAccountIdPrefKey")).toArray().at(1).toString(),
                  QString::fromLatin1(c.main));
        EXPECT_EQ(stored.value(QStringLiteral("ZorqAccountsOrderPrefKey")).toArray().at(1).toObject().size(),
                  expected.size());
    }

    // The last case left D as main account and flushed it, so this start reads it from the file.
    auto holder = restart();
    EXPECT_EQ(holder->mainAccountId(), QStringLiteral("D"));
    const QVariantMap before = holder->accountsOrder();
    holder->setMainAccountId(QStringLiteral("D"));  // the current one: nothing changes
    // A null id is ignored as well and does not clear the main account.
    holder->setMainAccountId(QString());
    EXPECT_EQ(holder->accountsOrder(), before);
    EXPECT_EQ(holder->mainAccountId(), QStringLiteral("D"));
}

TEST_F(AgentDataHolderTest, OtherStoredValues)
{
    auto holder = restart();
    // Above the signed 32-bit range, so any step through int32_t would bring it back negative.
    holder->saveLastQebMsgId(0xFFFFFFF0u);
    // The status number becomes part of the key, here ZorqOnlineStatus2DescPrefKey, so each status
    // has its own text.
    holder->setDescriptionForOnlineStatus(2, QStringLiteral("\u0437\u0430\u043d\u044f\u0442"));
    // The half second is exact in binary, which lets the value be compared with plain equality
    // after the restart.
    holder->setLastUpdatesCheckDate(Platform::Date::fromTimeIntervalSince1970(1700000000.5));
    holder->setObject(QVariantList{QStringLiteral("1_0|a@b")}, QStringLiteral("tolvane.agent.closedDialogsKey"));
    holder->setBool(true, QStringLiteral("tolvane.agent.chat-dialog-hide-photo-key"));
    // The restart also flushes, so python3 below reads the finished file.
    holder = restart(std::move(holder));

    const QJsonObject stored = storedByPython();
    EXPECT_EQ(stored.value(QStringLiteral("ZorqLastQebMsgIdPrefKey")).toArray().at(1).toInteger(), 0xFFFFFFF0ll);
    EXPECT_EQ(stored.value(QStringLiteral("ZorqOnlineStatus2DescPrefKey")).toArray().at(1).toString(),
              QStringLiteral("\u0437\u0430\u043d\u044f\u0442"));
    EXPECT_EQ(stored.value(QStringLiteral("ZorqLastUpdatesCheckDatePrefKey")).toArray().at(0).toString(),
              QStringLiteral("date"));
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("ZorqLastUpdatesCheckDatePrefKey")).toArray().at(1).toDouble(),
                     1700000000.5);

    EXPECT_EQ(holder->getLastQebMsgId(), 0xFFFFFFF0u);
    EXPECT_EQ(holder->descriptionForOnlineStatus(2), QStringLiteral("\u0437\u0430\u043d\u044f\u0442"));
    // Status 3 was never given a text and answers with a null string.
    EXPECT_TRUE(holder->descriptionForOnlineStatus(3).isNull());
    EXPECT_EQ(holder->lastUpdatesCheckDate().timeIntervalSince1970(), 1700000000.5);
    EXPECT_EQ(holder->arrayForKey(QStringLiteral("tolvane.agent.closedDialogsKey")),
              QVariantList{QStringLiteral("1_0|a@b")});
    EXPECT_TRUE(holder->boolForKey(QStringLiteral("tolvane.agent.chat-dialog-hide-photo-key")));
    // Absent keys give false and an empty dictionary.
    EXPECT_FALSE(holder->boolForKey(QStringLiteral("absent")));
    EXPECT_TRUE(holder->dictionaryForKey(QStringLiteral("absent")).isEmpty());
}

TEST_F(AgentDataHolderTest, ClassicLayoutAsksForARestartInMemoryOnly)
{
    auto holder = restart();
    // The classic layout is off by default, so this changes nothing and must not ask for a
    // restart.
    holder->setClassicLayout(false);
    EXPECT_FALSE(holder->needReboot());
    holder->setClassicLayout(true);
    EXPECT_TRUE(holder->needReboot());
    // The layout is stored, but the request for a restart is not, so it ends with the restart
    // itself.
    holder = restart(std::move(holder));
    EXPECT_TRUE(holder->classicLayout());
    EXPECT_FALSE(holder->needReboot());
}

TEST_F(AgentDataHolderTest, StartUpInstallsTheCipherKeyAndTheLoggingSwitch)
{
    // Logging can be switched on through the file although its setter does not write the key.
    storeByPython(QStringLiteral("{'ZorqPasswordCipherKeyPrefKey': 'abcdefghijklmnop', 'ZorqEnableLoggingPrefKey': True}"));
    {
        auto holder = restart();
        // While a holder exists, shared() returns it. The block ends before the next restart, so
        // the first holder is gone when its store is replaced.
        EXPECT_EQ(&H::shared(), holder.get());
        EXPECT_EQ(CryptoHelper::defaultKey(), QStringLiteral("abcdefghijklmnop"));
        EXPECT_TRUE(holder->loggingEnabled());
        EXPECT_TRUE(Logger::sharedInstance().isEnabled());
        // The setter acts on the shared logger at once, without a restart.
        holder->setLoggingEnabled(false);
        EXPECT_FALSE(Logger::sharedInstance().isEnabled());
    }
    storeByPython(QStringLiteral("{}"));
    auto holder = restart();
    // A start without a stored key puts the built-in one back, so a key from an earlier holder
    // does not stay in the global setting.
    EXPECT_EQ(CryptoHelper::defaultKey(), QString::fromLatin1(CryptoHelper::kBuiltInDefaultKey));
    EXPECT_FALSE(Logger::sharedInstance().isEnabled());
}

}  // namespace
