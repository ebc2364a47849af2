/*
 * Runs a table of options, where each row gives the key, kind, fallback, flags and property number
 * that the shared readers and setters work from. The constructor fills the memory fields, hands
 * the cipher key to CryptoHelper, then makes the holder current and registers it as a sender; the
 * destructor undoes the last two. A getter answers from the field or, for on-demand options, from
 * the user defaults. A setter goes through setOption, which stores, notifies and writes in the
 * order the row's flags ask for. The account order, the dates and the pass-through calls bypass
 * the table and send no notices.
 */
#include "CoreLogic/AgentDataHolder.h"

#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/StorageFailures.h"

#include "CoreLogic/DataModel/CryptoHelper.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include "Platform/PlistValue.h"
#include "Platform/UserDefaults.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

namespace {

using Option = AgentDataHolder::Option;

// Picks the user-defaults accessor and also the type a notice points at: Bool gives a one-byte
// bool, Int and UInt both give 32 bits.
enum class Kind : quint8 { Bool, Int, UInt };

// A row with neither kReadAtStart nor kOnDemand starts from its fallback, whatever is stored. A
// row without kWrites changes in memory only.
enum : unsigned {
    kReadAtStart = 1,  // loaded into its field by the constructor
    kOnDemand = 2,     // no field: read from the user defaults on every call
    kWrites = 4,       // the setter writes the key
    kWriteFirst = 8,   // written before the listeners hear of it
    kAlwaysNotify = 16,
};

struct OptionInfo {
    const char* key;
    Kind kind;
    // Used when the key holds nothing.
    int64_t fallback;
    unsigned flags;
    int32_t property;  // -1: not reported
};

// With kStart the listeners run before the key is written, so during the notice a getter already
// gives the new value while the user defaults still hold the old one.
constexpr unsigned kStart = kReadAtStart | kWrites;
constexpr unsigned kStartWF = kReadAtStart | kWrites | kWriteFirst;
// On-demand options have to be written first: their getter reads the user defaults, so a listener
// asking during the notice would otherwise get the old value.
constexpr unsigned kDemand = kOnDemand | kWrites | kWriteFirst;

// In Option order.
constexpr OptionInfo kOptions[] = {
    {"ZorqShouldAutorotateTheInterfacePrefKey", Kind::Bool, 1, kStart, 41},
    {"ZorqDivideByAccountsPrefKey", Kind::Bool, 0, kWrites, 6},
    {"ZorqUseContactGroupsPrefKey", Kind::Bool, 1, kStart, 7},
    {"ZorqShowOnlineContactsPrefKey", Kind::Bool, 0, kStart, 8},
    {"ZorqShowAvatarsPrefKey", Kind::Bool, 1, kStart, 9},
    {"ZorqSyncAvatarsWithContactsPrefKey", Kind::Bool, 0, kStart, 10},
    {"ZorqUseContactListSectionsPrefKey", Kind::Bool, 0, kStartWF | kAlwaysNotify, 11},
    {"ZorqUseLastMsgTimeSortPrefKey", Kind::Bool, 1, kStart, -1},
    {"ZorqSendNowPlayingIPodSongPrefKey", Kind::Bool, 0, kStart, 33},
    {"ZorqSmilesPrefKey", Kind::Bool, 1, kStart, 12},
    {"ZorqChatHistorySizePrefKey", Kind::Int, 100, kStart, 13},
    {"ZorqAutoTranslitSmsPrefKey", Kind::Bool, 1, kStart, 14},
    {"ZorqKeepOnlineWhenInBackground", Kind::Bool, 1, kStart, 35},
    {"ZorqOnlineTimeInBackground", Kind::Int, 28800, kStart, 36},
    {"ZorqAllowTmpContactsPrefKey", Kind::Bool, 1, kStart, 15},
    {"ZorqConfirmTmpContactsPrefKey", Kind::Bool, 1, kStart, 54},
    {"ZorqSendImWritingPrefKey", Kind::Bool, 1, kStart, 16},
    {"ZorqHideAgentPlatformPrefKey", Kind::Bool, 0, kStart, 17},
    {"ZorqReportLocationPrefKey", Kind::Bool, 1, kStart, 18},
    {"ZorqNotifyAboutNewChatMsgPrefKey", Kind::Bool, 1, kStart, 51},
    {"ZorqShowChatMsgTextInNotificationsPrefKey", Kind::Bool, 1, kStart, 58},
    {"ZorqNotifyAboutNewEmailMsgPrefKey", Kind::Bool, 1, kStart, 52},
    {"ZorqNotifyAboutNewContactBlogMsgPrefKey", Kind::Bool, 1, kStart, 53},
    {"ZorqIsShowContactInfoToolTipWindowPrefKey", Kind::Bool, 1, kStart, 40},
    {"ZorqAwayOnSystemIdleTimeIntervalPrefKey", Kind::Int, 10, kStartWF, 42},
    {"ZorqAllowedNotificationsPrefKey", Kind::UInt, 0xFFFFFDF3, kStartWF, 49},
    {"ZorqBirthDayNotificationDaysPrefKey", Kind::Int, 0, kStartWF, 50},
    {"ZorqChatDialogHotKeyPrefKey", Kind::UInt, 1, kStartWF, 56},
    {"ZorqChatDialogHeaderCollapsedKey", Kind::Bool, 0, kStartWF, 57},
    // Desktop notifications are always available here.
    {"ZorqUseNotificationCenterPrefKey", Kind::Bool, 1, kStart, 60},
    {"ZorqClassicLayoutPrefKey", Kind::Bool, 0, kStartWF, 62},
    {"ZorqEnableLoggingPrefKey", Kind::Bool, 0, kReadAtStart, -1},
    {"ZorqNeedRebootPrefKey", Kind::Bool, 0, kStart, -1},
    {"ZorqShouldIgnoreIncomingWakeUpSoundPrefKey", Kind::Bool, 0, kStart, -1},
    {"ZorqAutoDownloadIncomingFiles", Kind::Bool, 0, kStart, -1},
    {"ZorqIsApplicationHiddenPrefKey", Kind::Bool, 0, 0, -1},
    {"ZorqSaveLastSearchParamsPrefKey", Kind::Bool, 0, kDemand, -1},
    {"ZorqIsContactListHeaderCollapsedPrefKey", Kind::Bool, 0, kDemand, -1},
    {"ZorqContactListWindowAlwaysTopPrefKey", Kind::Bool, 0, kDemand, 39},
    {"ZorqAwayOnSystemScreenSaverPrefKey", Kind::Bool, 1, kDemand, 43},
    {"ZorqAwayOnSystemLockPrefKey", Kind::Bool, 1, kDemand, 44},
    {"ZorqUseStandaloneChatDialogsPrefKey", Kind::Bool, 0, kDemand, 45},
    {"ZorqConfirmChatDialogTabsClosingPrefKey", Kind::Bool, 1, kDemand, 46},
    {"ZorqConfirmChatDialogUnsentTextClosingPrefKey", Kind::Bool, 1, kDemand, 55},
    {"ZorqLoadChatHistoryToDialogPrefKey", Kind::Bool, 1, kDemand, 47},
    {"ZorqOpenChatDialogOnNewMessagePrefKey", Kind::Bool, 1, kDemand, 48},
    {"ZorqIgnorePeerTextStylePrefKey", Kind::Bool, 0, kDemand, 59},
};
// Catches a missing or extra row, but not two rows in the wrong order. A new option must take the
// same place in the enum and in the table.
static_assert(std::size(kOptions) == AgentDataHolder::kOptionCount);

// Must agree with the fallback in the ChatHistorySize row: that one serves a missing key, this one
// a stored value out of range.
constexpr int kChatHistorySizeDefault = 100;
constexpr int kChatHistorySizeMax = 200;
constexpr int kBirthDayNotificationDaysMax = 364;

// These values are not options, so their methods read and write them directly.
const char* const kMainAccountIdKey = "ZorqMainAccountIdPrefKey";
const char* const kAccountsOrderKey = "ZorqAccountsOrderPrefKey";
const char* const kLastQebMsgIdKey = "ZorqLastQebMsgIdPrefKey";
const char* const kLastUpdatesCheckDateKey = "ZorqLastUpdatesCheckDatePrefKey";

// The option is used as a plain index without a range check, so Count must not be passed.
const OptionInfo& info(Option option)
{
    return kOptions[int(option)];
}

QString keyOf(Option option)
{
    return QString::fromLatin1(info(option).key);
}

// Does not own its instance, which may belong to other code; g_madeByShared owns only one that
// shared() had to make.
AgentDataHolder* g_current = nullptr;
std::unique_ptr<AgentDataHolder> g_madeByShared;

}  // namespace

AgentDataHolder::AgentDataHolder() : AgentDataHolder(Platform::UserDefaults::standard()) {}

// Only a reference to the user defaults is kept, so they must outlive the holder.
AgentDataHolder::AgentDataHolder(Platform::UserDefaults& defaults) : _defaults(defaults)
{
    for (int i = 0; i < kOptionCount; ++i) {
        const auto option = Option(i);
        _fields[size_t(i)] = (info(option).flags & kReadAtStart) ? readOption(option) : info(option).fallback;
    }
    // Checked on the full 64-bit value: 4294967346 cut to 32 bits would pass as 50, but here it is
    // out of range and becomes 100. The stored value is not corrected.
    const int64_t storedSize = _fields[size_t(Option::ChatHistorySize)];
    if (storedSize < 1 || storedSize > kChatHistorySizeMax)
        _fields[size_t(Option::ChatHistorySize)] = kChatHistorySizeDefault;
    _mainAccountId = _defaults.stringForKey(QString::fromLatin1(kMainAccountIdKey));

    // A missing key or a value that is not a string is passed on as a null string.
    const Platform::PlistValue cipherKey = _defaults.objectForKey(QString::fromLatin1(kPasswordCipherKeyPrefKey));
    CryptoHelper::setDefaultKey(cipherKey.isString() ? cipherKey.toString() : QString());
    // Has to follow the loading of the fields, because it passes the logging option on to the
    // Logger.
    becomeCurrent();
    PropertyNoticeAdaptor::addSender(this);
}

AgentDataHolder::~AgentDataHolder()
{
    PropertyNoticeAdaptor::removeSender(this);
    // Destroying an older holder leaves a newer one current. When the current one goes, no earlier
    // one takes its place.
    if (g_current == this)
        g_current = nullptr;
}

AgentDataHolder& AgentDataHolder::shared()
{
    // The constructor sets g_current itself. The new holder is complete before the assignment
    // destroys one made here earlier, so that destructor finds another instance current and leaves
    // the pointer alone.
    if (!g_current)
        g_madeByShared = std::make_unique<AgentDataHolder>();
    return *g_current;
}

void AgentDataHolder::becomeCurrent()
{
    g_current = this;
    Logger::sharedInstance().setEnabled(loggingEnabled());
}

// ---- listeners ----

void AgentDataHolder::addDelegate(AgentPropertyHolderDelegate* delegate)
{
    // A listener is held once however often it is added, so one removal is enough. The pointers
    // are not owned: a listener must be removed before it is destroyed.
    if (delegate && !_delegates.contains(delegate))
        _delegates.append(delegate);
}

void AgentDataHolder::removeDelegate(AgentPropertyHolderDelegate* delegate)
{
    _delegates.removeOne(delegate);
}

void AgentDataHolder::notifyDelegatesOnPropertyChange(int32_t propertyIndex, const void* value)
{
    // Walked by index with the size read at every step: a listener that
    // leaves during its call must not make the next one be skipped.
    for (qsizetype i = 0; i < _delegates.size();) {
        // With A, B, C, when A removes itself the size drops from 3 to 2, the index stays 0 and B
        // is next. One that joins is appended and still gets this notice.
        const qsizetype sizeBefore = _delegates.size();
        _delegates.at(i)->onPropertyChanged(this, propertyIndex, value);
        if (_delegates.size() >= sizeBefore)
            ++i;
    }
}

// ---- options ----

bool AgentDataHolder::carriesNumber(int32_t property)
{
    // Property 13 gives true and 12 false. Numbers without a row, such as 20 or 38, also give
    // false, so false alone does not prove that the value is a bool.
    return std::any_of(std::begin(kOptions), std::end(kOptions),
                       [property](const OptionInfo& o) { return o.property == property && o.kind != Kind::Bool; });
}

QString AgentDataHolder::keyForOption(Option option)
{
    return keyOf(option);
}

int64_t AgentDataHolder::readOption(Option option) const
{
    const OptionInfo& s = info(option);
    const QString key = keyOf(option);
    // Tells an absent key from a stored false or 0: showAvatars is on when nothing is stored and
    // off when false is.
    if (_defaults.objectForKey(key).isNull())
        return s.fallback;
    switch (s.kind) {
    case Kind::Bool:
        return _defaults.boolForKey(key) ? 1 : 0;
    case Kind::UInt:
        // Going through uint32_t keeps the value non-negative, for example 0xFFFFFDF3 as
        // 4294966771 and not -525. The unsigned setters pass the same form, so setOption's
        // comparison recognises an unchanged value.
        return int64_t(uint32_t(_defaults.unsignedIntegerForKey(key)));
    case Kind::Int:
        break;
    }
    const qint64 v = _defaults.integerForKey(key);
    // The stored width is 32 bits; the history size is range-checked on the
    // full value so that a huge number cannot wrap into the range.
    return option == Option::ChatHistorySize ? v : int64_t(int32_t(v));
}

void AgentDataHolder::writeOption(Option option, int64_t v)
{
    const QString key = keyOf(option);
    switch (info(option).kind) {
    case Kind::Bool:
        _defaults.setBool(v != 0, key);
        break;
    case Kind::Int:
        _defaults.setInteger(int32_t(v), key);
        break;
    case Kind::UInt:
        // Stored as an unsigned object so that values above 2147483647 do not turn negative.
        _defaults.setObject(Platform::PlistValue(quint64(uint32_t(v))), key);
        break;
    }
}

bool AgentDataHolder::flag(Option option) const
{
    // On-demand options show a value written straight to the user defaults at once; the others
    // keep their field.
    return (info(option).flags & kOnDemand) ? readOption(option) != 0 : _fields[size_t(option)] != 0;
}

int32_t AgentDataHolder::number(Option option) const
{
    // An unsigned option may come out negative here, 4294966771 as -525; its getter casts back to
    // uint32_t and regains the value.
    return int32_t((info(option).flags & kOnDemand) ? readOption(option) : _fields[size_t(option)]);
}

void AgentDataHolder::setFlag(Option option, bool v)
{
    setOption(option, v ? 1 : 0);
}

void AgentDataHolder::setNumber(Option option, int64_t v)
{
    setOption(option, v);
}

// On-demand options have no field to compare with, so each call writes them and, if they have a
// property number, notifies, even when the value is the same.
void AgentDataHolder::setOption(Option option, int64_t v)
{
    const OptionInfo& s = info(option);
    const bool onDemand = s.flags & kOnDemand;
    if (!onDemand) {
        if (_fields[size_t(option)] == v) {
            // An unchanged value is reported again but not written again.
            if (s.flags & kAlwaysNotify) {
                const bool value = v != 0;
                notifyDelegatesOnPropertyChange(s.property, &value);
            }
            return;
        }
        // Set before the listeners are called, so that a getter used inside a notice returns the
        // new value.
        _fields[size_t(option)] = v;
    }
    // The value pointer addresses a one-byte bool or a 32-bit integer.
    const bool boolValue = v != 0;
    const int32_t intValue = int32_t(v);
    // Points at a local variable, so a listener must copy the value if it needs it after the call.
    const void* value = s.kind == Kind::Bool ? static_cast<const void*>(&boolValue) : &intValue;
    const bool notify = s.property >= 0;
    const bool writes = s.flags & kWrites;
    if (writes && (s.flags & kWriteFirst))
        writeOption(option, v);
    if (notify)
        notifyDelegatesOnPropertyChange(s.property, value);
    if (writes && !(s.flags & kWriteFirst))
        writeOption(option, v);
}

void AgentDataHolder::setChatHistorySize(int32_t v)
{
    // -5 becomes 0, and 500 stays 500 for this run. Both 0 and 500 are written as they are and
    // come back as 100 at the next start.
    setNumber(Option::ChatHistorySize, std::max(v, 0));
}

void AgentDataHolder::setBirthDayNotificationDays(int32_t v)
{
    // -3 becomes 0 and 400 becomes 364.
    setNumber(Option::BirthDayNotificationDays, std::clamp(v, 0, kBirthDayNotificationDaysMax));
}

void AgentDataHolder::setClassicLayout(bool v)
{
    // Compared before setFlag, which would make both sides equal. Setting the field first lets
    // listeners of the layout change see needReboot already on; switching the layout back does not
    // clear it.
    if (v != classicLayout())
        _fields[size_t(Option::NeedReboot)] = 1;
    setFlag(Option::ClassicLayout, v);
}

void AgentDataHolder::setLoggingEnabled(bool v)
{
    setFlag(Option::LoggingEnabled, v);
    // A holder that is not current changes only its own field and leaves the shared Logger alone.
    if (g_current == this)
        Logger::sharedInstance().setEnabled(v);
}

void AgentDataHolder::setApplicationHidden(bool v)
{
    if (v == isApplicationHidden())
        return;
    _fields[size_t(Option::IsApplicationHidden)] = v ? 1 : 0;
    // Written directly because the option's row has no flags, so setFlag would change the field
    // alone.
    _defaults.setBool(v, keyOf(Option::IsApplicationHidden));
}

Platform::Date AgentDataHolder::lastUpdatesCheckDate() const
{
    // A stored value of another type counts as none. Reader and writer must keep to the same
    // reference date.
    const Platform::PlistValue stored = _defaults.objectForKey(QString::fromLatin1(kLastUpdatesCheckDateKey));
    return stored.isDate() ? Platform::Date::fromTimeIntervalSinceReferenceDate(stored.toDate())
                           : Platform::Date::fromTimeIntervalSince1970(0);
}

void AgentDataHolder::setLastUpdatesCheckDate(Platform::Date date)
{
    _defaults.setObject(Platform::PlistValue::date(date.timeIntervalSinceReferenceDate()),
                        QString::fromLatin1(kLastUpdatesCheckDateKey));
}

int AgentDataHolder::contactsSortOrder() const
{
    // Sections win even when last-message sorting is on too. With nothing stored the answer is 3.
    if (useContactListSections())
        return 1;
    return useLastMsgTimeSort() ? 3 : 2;
}

// ---- accounts ----

void AgentDataHolder::setMainAccountId(const QString& accountId)
{
    if (accountId.isNull() || accountId == _mainAccountId)
        return;
    _mainAccountId = accountId;
    _defaults.setObject(accountId, QString::fromLatin1(kMainAccountIdKey));

    // The id moves to the front; the accounts that stood before it move one
    // place back (all of them when it was not in the order).
    const Platform::PlistDictionary stored = _defaults.dictionaryForKey(QString::fromLatin1(kAccountsOrderKey));
    // From A=0, B=1, C=2, choosing B gives B=0, A=1 and leaves C=2; choosing C gives C=0, A=1,
    // B=2. A new D takes 0 and the others become 1, 2 and 3.
    const Platform::PlistValue* old = stored.find(accountId);
    const bool hadPosition = old != nullptr;
    const qint64 oldPosition = hadPosition ? old->toInt64() : 0;
    Platform::PlistDictionary order;
    order.insert(accountId, qint64(0));
    for (const auto& [id, position] : stored) {
        // Skipped so that the old position does not compete with the 0 inserted above.
        if (id == accountId)
            continue;
        const qint64 p = position.toInt64();
        order.insert(id, !hadPosition || p < oldPosition ? p + 1 : p);
    }
    _defaults.setObject(order, QString::fromLatin1(kAccountsOrderKey));
}

QVariantMap AgentDataHolder::accountsOrder() const
{
    // The map is sorted by account id, so a caller that wants the account order must sort by the
    // values.
    QVariantMap order;
    for (const auto& [id, position] : _defaults.dictionaryForKey(QString::fromLatin1(kAccountsOrderKey)))
        order.insert(id, position.toInt64());
    return order;
}

// ---- own protocol ----

uint32_t AgentDataHolder::getLastQebMsgId() const
{
    return uint32_t(_defaults.unsignedIntegerForKey(QString::fromLatin1(kLastQebMsgIdKey)));
}

void AgentDataHolder::saveLastQebMsgId(uint32_t id)
{
    _defaults.setObject(Platform::PlistValue(quint64(id)), QString::fromLatin1(kLastQebMsgIdKey));
}

QString AgentDataHolder::descriptionForOnlineStatus(uint32_t status) const
{
    // The status number is part of the key in decimal: status 3 uses
    // "ZorqOnlineStatus3DescPrefKey". The setter must build the same key.
    return _defaults.stringForKey(QStringLiteral("ZorqOnlineStatus%1DescPrefKey").arg(status));
}

void AgentDataHolder::setDescriptionForOnlineStatus(uint32_t status, const QString& description)
{
    // A null description is passed on as a null value, while an empty one is stored as a string.
    _defaults.setObject(description.isNull() ? Platform::PlistValue() : Platform::PlistValue(description),
                        QStringLiteral("ZorqOnlineStatus%1DescPrefKey").arg(status));
}

QString AgentDataHolder::rootRezPath()
{
    return DataRootPath();
}

// ---- pass-through ----

void AgentDataHolder::setObject(const QVariant& value, const QString& key)
{
    // Does not touch the fields or notify: writing a cached option's key this way leaves its
    // getter unchanged in this holder.
    _defaults.setObject(Platform::PlistValue::fromVariant(value), key);
}

void AgentDataHolder::setBool(bool value, const QString& key)
{
    _defaults.setBool(value, key);
}

QVariantList AgentDataHolder::arrayForKey(const QString& key) const
{
    return Platform::PlistValue(_defaults.arrayForKey(key)).toVariant().toList();
}

QVariantMap AgentDataHolder::dictionaryForKey(const QString& key) const
{
    return Platform::PlistValue(_defaults.dictionaryForKey(key)).toVariant().toMap();
}

bool AgentDataHolder::boolForKey(const QString& key) const
{
    // Knows nothing of the table's fallbacks; for an option, flag() applies them.
    return _defaults.boolForKey(key);
}

bool AgentDataHolder::flushData()
{
    QString error;
    if (_defaults.synchronize(&error))
        return true;
    // Reports only the part after the last ": ", so "write: settings: disk full" gives "disk
    // full"; a text without that separator is reported whole.
    StorageFailures::report(QStringLiteral("settings"), error.section(QStringLiteral(": "), -1));
    return false;
}
