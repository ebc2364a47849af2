#pragma once
// The one store of application-wide settings. Options live in the user
// defaults under their "Zorq...PrefKey" keys; most are cached in memory and
// every change is reported to the listeners by property number. Besides the
// options it keeps the main account and the account order, the last own-
// protocol message sequence number, status descriptions and the date of the
// last update check, and passes reads and writes through for keys other
// subsystems own. It also serves the smile and extended-status catalogues of
// the resources and the user's chat templates (AgentDataHolderResources.cpp).
#include "CoreLogic/AgentPropertyHolderDelegate.h"

#include "Platform/Date.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <memory>

class QImage;
class SmileScreenItemInfo;

namespace Platform {
class Bundle;
class UserDefaults;
}  // namespace Platform

namespace Zorq {
class OnlineStatusItem;
class OnlineStatusItemsList;
class SmileItem;
class SmileItemsList;
}  // namespace Zorq

class AgentDataHolder final {
public:
    // Property numbers the store sends (see the setters). The value points at
    // the option's new value: a one-byte bool, or a 32-bit integer for the
    // options that are numbers (carriesNumber); the merged list's notice
    // points at the composite list.
    enum Property : int32_t {
        kPropDivideByAccounts = 6,
        kPropUseContactGroups = 7,
        kPropShowOnlineContactsOnly = 8,
        kPropShowAvatars = 9,
        kPropSyncAvatarsWithContacts = 10,
        kPropUseContactListSections = 11,
        kPropShowSmiles = 12,
        kPropChatHistorySize = 13,
        kPropAutoTranslitSms = 14,
        kPropAllowTmpContactsMessages = 15,
        kPropSendImWritingMessage = 16,
        kPropHideAgentPlatform = 17,
        kPropReportLocation = 18,
        kPropMergedContactList = 20,  // sent by the application manager
        kPropSendNowPlayingIPodSong = 33,
        kPropKeepOnlineWhenInBackground = 35,
        kPropOnlineTimeInBackground = 36,
        kPropSoundsEnabled = 38,  // sent by the sound manager
        kPropContactListWindowIsAlwaysOnTop = 39,
        kPropShowContactInfoToolTipWindow = 40,
        kPropShouldAutorotateTheInterface = 41,
        kPropAwayOnSystemIdleTimeInterval = 42,
        kPropAwayOnSystemScreenSaver = 43,
        kPropAwayOnSystemLock = 44,
        kPropUseStandaloneChatDialogs = 45,
        kPropConfirmChatDialogTabsClosing = 46,
        kPropLoadChatHistoryToDialog = 47,
        kPropOpenChatDialogOnNewMessage = 48,
        kPropAllowedNotifications = 49,
        kPropBirthDayNotificationDays = 50,
        kPropNotifyAboutNewChatMsg = 51,
        kPropNotifyAboutNewEmailMsg = 52,
        kPropNotifyAboutNewContactBlogMsg = 53,
        kPropConfirmTmpContactsMessages = 54,
        kPropConfirmChatDialogUnsentTextClosing = 55,
        kPropChatDialogHotKey = 56,
        kPropChatDialogHeaderCollapsed = 57,
        kPropShowChatMsgTextInNotifications = 58,
        kPropIgnorePeerTextStyle = 59,
        kPropUseNotificationCenter = 60,
        kPropCallSoundsEnabled = 61,  // sent by the sound manager
        kPropClassicLayout = 62,
    };

    // Options in the order they are read at start.
    enum class Option : int {
        ShouldAutorotateTheInterface, DivideByAccounts, UseContactGroups, ShowOnlineContactsOnly, ShowAvatars,
        SyncAvatarsWithContacts, UseContactListSections, UseLastMsgTimeSort, SendNowPlayingIPodSong, ShowSmiles,
        ChatHistorySize, AutoTranslitSms, KeepOnlineWhenInBackground, OnlineTimeInBackground,
        AllowTmpContactsMessages, ConfirmTmpContactsMessages, SendImWritingMessage, HideAgentPlatform,
        ReportLocation, NotifyAboutNewChatMsg, ShowChatMsgTextInNotifications, NotifyAboutNewEmailMsg,
        NotifyAboutNewContactBlogMsg, ShowContactInfoToolTipWindow, AwayOnSystemIdleTimeInterval,
        AllowedNotifications, BirthDayNotificationDays, ChatDialogHotKey, ChatDialogHeaderCollapsed,
        UseNotificationCenter, ClassicLayout, LoggingEnabled, NeedReboot, ShouldIgnoreIncomingWakeUpSound,
        AutoDownload, IsApplicationHidden,
        // Read from the user defaults on every call.
        SaveLastContactSearchParams, IsContactListHeaderCollapsed, ContactListWindowIsAlwaysOnTop,
        AwayOnSystemScreenSaver, AwayOnSystemLock, UseStandaloneChatDialogs, ConfirmChatDialogTabsClosing,
        ConfirmChatDialogUnsentTextClosing, LoadChatHistoryToDialog, OpenChatDialogOnNewMessage,
        IgnorePeerTextStyle,
        Count
    };
    static constexpr int kOptionCount = int(Option::Count);
    // Whether the notice of this property points at a 32-bit integer.
    static bool carriesNumber(int32_t property);

    // The key that holds the key of the stored-password cipher.
    static constexpr const char* kPasswordCipherKeyPrefKey = "ZorqPasswordCipherKeyPrefKey";

    // Reads every option kept in memory and becomes the current instance.
    explicit AgentDataHolder(Platform::UserDefaults& defaults);
    AgentDataHolder();  // on the standard user defaults
    ~AgentDataHolder();
    AgentDataHolder(const AgentDataHolder&) = delete;
    AgentDataHolder& operator=(const AgentDataHolder&) = delete;

    // The instance made last (the application manager's); one on the standard
    // user defaults is made when none exists.
    static AgentDataHolder& shared();

    Platform::UserDefaults& userDefaults() const { return _defaults; }

    // ---- listeners ----
    void addDelegate(AgentPropertyHolderDelegate* delegate);
    void removeDelegate(AgentPropertyHolderDelegate* delegate);
    bool hasDelegate(AgentPropertyHolderDelegate* delegate) const { return _delegates.contains(delegate); }
    const QList<AgentPropertyHolderDelegate*>& delegates() const { return _delegates; }
    // Every listener once, in order; one may leave (or join) during its call.
    void notifyDelegatesOnPropertyChange(int32_t propertyIndex, const void* value);

    // ---- options (property number in brackets; none: not reported) ----
    bool shouldAutorotateTheInterface() const { return flag(Option::ShouldAutorotateTheInterface); }
    void setShouldAutorotateTheInterface(bool v) { setFlag(Option::ShouldAutorotateTheInterface, v); }  // [41]
    // Written, but never read back: off at every start.
    bool divideByAccounts() const { return flag(Option::DivideByAccounts); }
    void setDivideByAccounts(bool v) { setFlag(Option::DivideByAccounts, v); }  // [6]
    bool useContactGroups() const { return flag(Option::UseContactGroups); }
    void setUseContactGroups(bool v) { setFlag(Option::UseContactGroups, v); }  // [7]
    bool showOnlineContactsOnly() const { return flag(Option::ShowOnlineContactsOnly); }
    void setShowOnlineContactsOnly(bool v) { setFlag(Option::ShowOnlineContactsOnly, v); }  // [8]
    bool showAvatars() const { return flag(Option::ShowAvatars); }
    void setShowAvatars(bool v) { setFlag(Option::ShowAvatars, v); }  // [9]
    bool syncAvatarsWithContacts() const { return flag(Option::SyncAvatarsWithContacts); }
    void setSyncAvatarsWithContacts(bool v) { setFlag(Option::SyncAvatarsWithContacts, v); }  // [10]
    // [11] is sent on every call, changed or not.
    bool useContactListSections() const { return flag(Option::UseContactListSections); }
    void setUseContactListSections(bool v) { setFlag(Option::UseContactListSections, v); }
    bool useLastMsgTimeSort() const { return flag(Option::UseLastMsgTimeSort); }
    void setUseLastMsgTimeSort(bool v) { setFlag(Option::UseLastMsgTimeSort, v); }
    bool sendNowPlayingIPodSong() const { return flag(Option::SendNowPlayingIPodSong); }
    void setSendNowPlayingIPodSong(bool v) { setFlag(Option::SendNowPlayingIPodSong, v); }  // [33]
    bool showSmiles() const { return flag(Option::ShowSmiles); }
    void setShowSmiles(bool v) { setFlag(Option::ShowSmiles, v); }  // [12]
    // A stored value outside 1..200 starts as 100; the setter only turns a
    // negative value into 0.
    int32_t chatHistorySize() const { return number(Option::ChatHistorySize); }
    void setChatHistorySize(int32_t v);  // [13]
    bool autoTranslitSms() const { return flag(Option::AutoTranslitSms); }
    void setAutoTranslitSms(bool v) { setFlag(Option::AutoTranslitSms, v); }  // [14]
    bool keepOnlineWhenInBackground() const { return flag(Option::KeepOnlineWhenInBackground); }
    void setKeepOnlineWhenInBackground(bool v) { setFlag(Option::KeepOnlineWhenInBackground, v); }  // [35]
    int32_t onlineTimeInBackground() const { return number(Option::OnlineTimeInBackground); }  // seconds
    void setOnlineTimeInBackground(int32_t v) { setNumber(Option::OnlineTimeInBackground, v); }  // [36]
    bool allowTmpContactsMessages() const { return flag(Option::AllowTmpContactsMessages); }
    void setAllowTmpContactsMessages(bool v) { setFlag(Option::AllowTmpContactsMessages, v); }  // [15]
    bool confirmTmpContactsMessages() const { return flag(Option::ConfirmTmpContactsMessages); }
    void setConfirmTmpContactsMessages(bool v) { setFlag(Option::ConfirmTmpContactsMessages, v); }  // [54]
    bool sendImWritingMessage() const { return flag(Option::SendImWritingMessage); }
    void setSendImWritingMessage(bool v) { setFlag(Option::SendImWritingMessage, v); }  // [16]
    bool hideAgentPlatform() const { return flag(Option::HideAgentPlatform); }
    void setHideAgentPlatform(bool v) { setFlag(Option::HideAgentPlatform, v); }  // [17]
    bool reportLocation() const { return flag(Option::ReportLocation); }
    void setReportLocation(bool v) { setFlag(Option::ReportLocation, v); }  // [18]
    bool notifyAboutNewChatMsg() const { return flag(Option::NotifyAboutNewChatMsg); }
    void setNotifyAboutNewChatMsg(bool v) { setFlag(Option::NotifyAboutNewChatMsg, v); }  // [51]
    bool showChatMsgTextInNotifications() const { return flag(Option::ShowChatMsgTextInNotifications); }
    void setShowChatMsgTextInNotifications(bool v) { setFlag(Option::ShowChatMsgTextInNotifications, v); }  // [58]
    bool notifyAboutNewEmailMsg() const { return flag(Option::NotifyAboutNewEmailMsg); }
    void setNotifyAboutNewEmailMsg(bool v) { setFlag(Option::NotifyAboutNewEmailMsg, v); }  // [52]
    bool notifyAboutNewContactBlogMsg() const { return flag(Option::NotifyAboutNewContactBlogMsg); }
    void setNotifyAboutNewContactBlogMsg(bool v) { setFlag(Option::NotifyAboutNewContactBlogMsg, v); }  // [53]
    bool showContactInfoToolTipWindow() const { return flag(Option::ShowContactInfoToolTipWindow); }
    void setShowContactInfoToolTipWindow(bool v) { setFlag(Option::ShowContactInfoToolTipWindow, v); }  // [40]
    // Minutes; 0 or less switches going away on idle off.
    int32_t awayOnSystemIdleTimeInterval() const { return number(Option::AwayOnSystemIdleTimeInterval); }
    void setAwayOnSystemIdleTimeInterval(int32_t v) { setNumber(Option::AwayOnSystemIdleTimeInterval, v); }  // [42]
    // Bits 0x4 friend online, 0x8 status change, 0x40 conference messages,
    // 0x80 friend actions, 0x200 location, 0x400 birthday.
    uint32_t allowedNotifications() const { return uint32_t(number(Option::AllowedNotifications)); }
    void setAllowedNotifications(uint32_t v) { setNumber(Option::AllowedNotifications, int64_t(v)); }  // [49]
    // The setter clamps to 0..364.
    int32_t birthDayNotificationDays() const { return number(Option::BirthDayNotificationDays); }
    void setBirthDayNotificationDays(int32_t v);  // [50]
    // 1 Enter, 2 Cmd+Enter, 4 double Enter, 8 Cmd+S.
    uint32_t chatDialogHotKey() const { return uint32_t(number(Option::ChatDialogHotKey)); }
    void setChatDialogHotKey(uint32_t v) { setNumber(Option::ChatDialogHotKey, int64_t(v)); }  // [56]
    bool isChatDialogHeaderCollapsed() const { return flag(Option::ChatDialogHeaderCollapsed); }
    void setChatDialogHeaderCollapsed(bool v) { setFlag(Option::ChatDialogHeaderCollapsed, v); }  // [57]
    bool useNotificationCenter() const { return flag(Option::UseNotificationCenter); }
    void setUseNotificationCenter(bool v) { setFlag(Option::UseNotificationCenter, v); }  // [60]
    // A change also sets needReboot, in memory only.
    bool classicLayout() const { return flag(Option::ClassicLayout); }
    void setClassicLayout(bool v);  // [62]
    // Read at start; the setter switches logging for this run only.
    bool loggingEnabled() const { return flag(Option::LoggingEnabled); }
    void setLoggingEnabled(bool v);
    bool needReboot() const { return flag(Option::NeedReboot); }
    void setNeedReboot(bool v) { setFlag(Option::NeedReboot, v); }
    bool shouldIgnoreIncomingWakeUpSound() const { return flag(Option::ShouldIgnoreIncomingWakeUpSound); }
    void setShouldIgnoreIncomingWakeUpSound(bool v) { setFlag(Option::ShouldIgnoreIncomingWakeUpSound, v); }
    bool autoDownload() const { return flag(Option::AutoDownload); }
    void setAutoDownload(bool v) { setFlag(Option::AutoDownload, v); }
    // Off at every start. setIsApplicationHidden changes only the field,
    // setApplicationHidden also writes the key when it changed.
    bool isApplicationHidden() const { return flag(Option::IsApplicationHidden); }
    void setIsApplicationHidden(bool v) { setFlag(Option::IsApplicationHidden, v); }
    void setApplicationHidden(bool v);

    bool saveLastContactSearchParams() const { return flag(Option::SaveLastContactSearchParams); }
    void setSaveLastContactSearchParams(bool v) { setFlag(Option::SaveLastContactSearchParams, v); }
    bool isContactListHeaderCollapsed() const { return flag(Option::IsContactListHeaderCollapsed); }
    void setIsContactListHeaderCollapsed(bool v) { setFlag(Option::IsContactListHeaderCollapsed, v); }
    bool contactListWindowIsAlwaysOnTop() const { return flag(Option::ContactListWindowIsAlwaysOnTop); }
    void setContactListWindowIsAlwaysOnTop(bool v) { setFlag(Option::ContactListWindowIsAlwaysOnTop, v); }  // [39]
    bool awayOnSystemScreenSaver() const { return flag(Option::AwayOnSystemScreenSaver); }
    void setAwayOnSystemScreenSaver(bool v) { setFlag(Option::AwayOnSystemScreenSaver, v); }  // [43]
    bool awayOnSystemLock() const { return flag(Option::AwayOnSystemLock); }
    void setAwayOnSystemLock(bool v) { setFlag(Option::AwayOnSystemLock, v); }  // [44]
    bool useStandaloneChatDialogs() const { return flag(Option::UseStandaloneChatDialogs); }
    void setUseStandaloneChatDialogs(bool v) { setFlag(Option::UseStandaloneChatDialogs, v); }  // [45]
    bool confirmChatDialogTabsClosing() const { return flag(Option::ConfirmChatDialogTabsClosing); }
    void setConfirmChatDialogTabsClosing(bool v) { setFlag(Option::ConfirmChatDialogTabsClosing, v); }  // [46]
    bool confirmChatDialogUnsentTextClosing() const { return flag(Option::ConfirmChatDialogUnsentTextClosing); }
    void setConfirmChatDialogUnsentTextClosing(bool v)  // [55]
    {
        setFlag(Option::ConfirmChatDialogUnsentTextClosing, v);
    }
    bool loadChatHistoryToDialog() const { return flag(Option::LoadChatHistoryToDialog); }
    void setLoadChatHistoryToDialog(bool v) { setFlag(Option::LoadChatHistoryToDialog, v); }  // [47]
    bool openChatDialogOnNewMessage() const { return flag(Option::OpenChatDialogOnNewMessage); }
    void setOpenChatDialogOnNewMessage(bool v) { setFlag(Option::OpenChatDialogOnNewMessage, v); }  // [48]
    bool ignorePeerTextStyle() const { return flag(Option::IgnorePeerTextStyle); }
    void setIgnorePeerTextStyle(bool v) { setFlag(Option::IgnorePeerTextStyle, v); }  // [59]

    // 1970-01-01 00:00:00 UTC when none is stored.
    Platform::Date lastUpdatesCheckDate() const;
    void setLastUpdatesCheckDate(Platform::Date date);

    // 1 sections, else 3 last-message time, else 2 presence.
    int contactsSortOrder() const;

    // ---- accounts ----
    const QString& mainAccountId() const { return _mainAccountId; }
    // Stores the id and moves it to position 0 of the account order; null
    // or the current id change nothing.
    void setMainAccountId(const QString& accountId);
    // Account id -> position (0 first); empty when none is stored.
    QVariantMap accountsOrder() const;

    // ---- own protocol ----
    uint32_t getLastQebMsgId() const;
    void saveLastQebMsgId(uint32_t id);

    QString descriptionForOnlineStatus(uint32_t status) const;
    void setDescriptionForOnlineStatus(uint32_t status, const QString& description);

    // ---- paths and language ----
    static QString rootRezPath();
    static QString currentLanguage() { return QStringLiteral("ru"); }

    // ---- pass-through for keys other subsystems own ----
    void setObject(const QVariant& value, const QString& key);
    void setBool(bool value, const QString& key);
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    // Writes the user defaults to storage now.
    bool flushData();  // false (and reported) when the settings could not be written

    // ---- resources: smiles, extended statuses, chat templates ----
    // The catalogues are read from the main bundle unless another is set
    // (null: the main bundle again). Records read before are dropped.
    void setResourceBundle(const Platform::Bundle* bundle);

    // The smile catalogue ("Smiles/skin.plist"), read on first use and kept;
    // null while it cannot be read or holds no set.
    const Zorq::SmileItemsList* getSmileItems();
    // By id ignoring case; null when absent.
    const Zorq::SmileItem* getSmileItem(const QString& smileId);
    // Ids of the smiles of one set (exact set id), in catalogue order.
    QStringList smileItemIdsWithSmileSetId(const QString& smileSetId);
    // The smile's image in its set's folder; empty for no smile or no image
    // name. Asked for the scaled image, the "@2x" file when it can be read
    // (the flag stays set), else the plain one with the flag cleared.
    QString imagePathForSmile(const Zorq::SmileItem* smile) const;
    QString imagePathForSmile(const Zorq::SmileItem* smile, bool& needScaledImage) const;
    // The same path as imagePathForSmile (the preview name is not used); the
    // flag is left as it is.
    QString imagePathForSmilePreview(const Zorq::SmileItem* smile) const;
    QString imagePathForSmilePreview(const Zorq::SmileItem* smile, bool& needScaledImage) const;
    // The picker pages of "Smiles/screen_set.plist" that have a set id, a
    // column count of 0 or more and a tab smile, in file order.
    QList<SmileScreenItemInfo> smilesScreenSet();
    // The featured smile ids of "Smiles/featured.plist" (empty while the file
    // cannot be read), and their images, made once the catalogue is there.
    QStringList getFeaturedSmileItemIds();
    QList<QImage> featuredSmileImages() const;

    // The selectable extended statuses ("OnlineStatuses/statuses.plist"),
    // read on first use and kept; null while it cannot be read.
    const Zorq::OnlineStatusItemsList* onlineStatusItems();
    // By id ignoring case; null for an empty id (without loading) or none.
    const Zorq::OnlineStatusItem* getOnlineStatusItem(const QString& statusId);
    // The status's icon (or large icon) in its folder; empty for no status
    // or an empty name.
    QString imagePathForOnlineStatus(const Zorq::OnlineStatusItem* status, bool bigImage) const;

    // The user's templates ("ChatTemplates_<language>.txt" in the data root),
    // else the default ones of the resources: non-empty lines, in order.
    QStringList getChatTemplates() const;
    // Writes the user's file atomically, one template per line.
    void saveChatTemplates(const QStringList& templates);
    // Each saves and answers the new list; an index out of range changes and
    // saves nothing and answers the current list.
    QStringList addChatToTemplates(const QString& text);
    QStringList removeChatTemplate(qsizetype index);
    QStringList modifyChatTemplate(const QString& text, qsizetype index);

    // Generic access by option (numbers as their signed 64-bit value).
    static QString keyForOption(Option option);
    bool flag(Option option) const;
    int32_t number(Option option) const;

private:
    void setFlag(Option option, bool v);
    void setNumber(Option option, int64_t v);
    void setOption(Option option, int64_t v);
    void writeOption(Option option, int64_t v);
    int64_t readOption(Option option) const;
    void becomeCurrent();

    Platform::UserDefaults& _defaults;
    QList<AgentPropertyHolderDelegate*> _delegates;
    std::array<int64_t, kOptionCount> _fields{};
    QString _mainAccountId;

    // The smile and status lists and the featured smiles, made on first use.
    struct Resources;
    struct ResourcesDeleter {
        void operator()(Resources* resources) const;
    };
    Resources& resources() const;
    const Platform::Bundle& resourceBundle() const;
    mutable std::unique_ptr<Resources, ResourcesDeleter> _resources;
};
