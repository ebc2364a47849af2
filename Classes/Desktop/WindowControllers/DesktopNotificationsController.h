#pragma once
// Turns account events into desktop notifications: each kind is gated by the
// preferences and the contact's own allowed-notifications mask, built into a
// record (DesktopNtfData) and posted to the session's notification server.
// With `useNotificationCenter` a notice carries no picture and clicks act on
// its small user-info dictionary; otherwise it carries the contact's avatar (or
// a fixed picture of its kind) and clicks act on the record's click context.
// A click opens the contact's chat, performs a link of the application's own
// scheme or opens a web link of the account.
//
// Records are kept, by identifier, from their first notice until the server
// reports the notice clicked or closed; a later notice with the same
// identifier reuses the record and replaces the notice. Main thread only.
#include "CoreLogic/AvatarSubsystem/AvatarManagerEventDelegate.h"
#include "Classes/Desktop/Views/UrlDataLoader.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <vector>

class AgentDataHolder;
class AvatarManager;

namespace Platform {
class DesktopNotificationBridge;
}

namespace Zorq {
class AgentChatMessage;
class AgentContact;
class AgentContactList;
}

// What the controller needs of the application.
class DesktopNotificationsHost {
public:
    virtual ~DesktopNotificationsHost() = default;
    virtual AgentDataHolder& preferences() = 0;
    // While set, message notices are held back until fireUnseenNoticesAboutMessages.
    virtual bool waitForAllOfflineMessages() const = 0;
    virtual int64_t numberOfContactUnreadChatMessages(const Zorq::AgentContact& contact) const = 0;
    // The live contact named by "<connection id>|<contact id>"; null when gone.
    virtual const Zorq::AgentContact* findContact(const QString& fullId) const = 0;
    // Brings the contact's chat forward.
    virtual void openChatForContact(const Zorq::AgentContact& contact) = 0;
    // True when the link was a command of the application's own scheme and was done.
    virtual bool performZorqCommand(const QUrl& url, const QString& connectionId, const QString& contactId) = 0;
    // Opens a web link through the account's sign-on.
    virtual void openUrlForAccount(const QUrl& url, const QString& connectionId) = 0;
    virtual void activateApplication() = 0;
    // Null: no avatars (the fixed pictures stand in).
    virtual AvatarManager* avatarManager() = 0;
};

// One notification as built for delivery.
struct DesktopNtfData {
    QString title;
    QString msg;
    QString ntfName;
    QString identifier;
    QString clickContext;
    // What the icon waits for: a contact id or an icon address; empty when nothing.
    QString imageId;
};

struct DesktopNotificationsSettings {
    // The web mail's "/cgi-bin" base; its start page is "<base>/start".
    QString webMailBase = QStringLiteral("https://e.zorq.zu/cgi-bin");
    // A letter's page: the counting redirect, then the message id.
    QString webMailMessagePrefix = QStringLiteral("https://r.zorq.zu/cln8791/e.zorq.zu/cgi-bin/readmsg?id=");
    // Records kept for notices on screen; the oldest goes first beyond it.
    int queueLimit = 64;
};

class DesktopNotificationsController final : public AvatarManagerEventDelegate, public UrlDataLoaderDelegate {
public:
    // Allowed-notification bits.
    enum : uint32_t {
        kInformationBit = 0x1,
        kErrorBit = 0x2,
        kOnlineBit = 0x4,
        kStatusBit = 0x8,
        kMessageBit = 0x20,
        kConferenceBit = 0x40,
        kFriendsActionBit = 0x80,
        kMicropostBit = 0x100,
        kLocationBit = 0x200,
        kBirthdayBit = 0x400,
    };
    static constexpr int kMessageTextLength = 50;
    static constexpr int kMicropostTextLength = 250;

    DesktopNotificationsController(DesktopNotificationsHost& host,
                                   std::unique_ptr<Platform::DesktopNotificationBridge> bridge,
                                   DesktopNotificationsSettings settings = {});
    ~DesktopNotificationsController() override;
    DesktopNotificationsController(const DesktopNotificationsController&) = delete;
    DesktopNotificationsController& operator=(const DesktopNotificationsController&) = delete;

    // The eleven kind keys, in the order the server is told of them.
    static QStringList notificationNameKeys();

    // ---- kinds: true when a notice was delivered ----
    bool notifyOnContactBecameOnline(const Zorq::AgentContact& contact);
    bool notifyOnContactChangedStatus(const Zorq::AgentContact& contact);
    bool notifyOnContactChatMessage(const Zorq::AgentContact& contact, const Zorq::AgentChatMessage& message);
    bool notifyOnContactMicropostMessage(const Zorq::AgentContact& contact, const Zorq::AgentChatMessage& message);
    bool notifyOnInboxState(const Zorq::AgentContact& selfContact, int64_t totalEmails, int64_t unreadEmails);
    bool notifyOnNewEmail(const Zorq::AgentContact& selfContact, const QString& from, const QString& subject,
                          const QString& msgId);
    bool notifyOnContactGeoLocation(const Zorq::AgentContact& contact);
    // `standingIn`: for a reminder window the user cannot see, whatever the
    // preference for birthday notices (the contact's own mask still counts).
    bool notifyOnContactBirthDay(const Zorq::AgentContact& contact, bool standingIn = false);
    bool notifyWithXml(const QByteArray& xml, const Zorq::AgentContactList& contactList);
    bool notifyOnNewAlert(const Zorq::AgentContact& contact, const QString& alertTitle, const QString& alertText,
                          const QUrl& iconUrl, const QString& clickUrl);
    bool notifyWithInfo(const QString& text);
    bool notifyWithError(const QString& text);

    // Shows the message notices held back while offline messages arrived.
    void fireUnseenNoticesAboutMessages();
    // Closes the notices about the contact.
    void deleteNotificationsFromContact(const Zorq::AgentContact& contact);

    void checkInstalledState();
    bool canNotify() const { return _canNotify; }

    // ---- state, for the preferences pane and tests ----
    int queuedRecordCount() const { return int(_ntfAvatarsQueue.size()); }
    int heldBackNoticeCount() const { return int(_unseenNoticesAboutMessages.size()); }

    // ---- callbacks ----
    void amDidFinishRequest(bool success, const QString& email, int avatarType) override;
    void urlDataLoader(UrlDataLoader* loader, const QByteArray& data) override;
    void urlDataLoader(UrlDataLoader* loader, const UrlError& error) override;

    // A 45-point-wide or wider picture as it is; a narrower one scaled up to
    // 45 x 45 / width points square, as PNG.
    static QByteArray convertAvatarImageData(const QByteArray& data);

private:
    struct HeldBack {
        std::shared_ptr<DesktopNtfData> ntf;
        QVariantMap metaInfo;
    };
    // What a click on a shown notice acts on.
    struct ClickTarget {
        std::shared_ptr<DesktopNtfData> record;  // dropped with the notice; may be null
        bool viaUserInfo = false;                // else the record's click context counts
        QVariantMap userInfo;
    };

    bool contactAllows(const Zorq::AgentContact& contact, uint32_t bit, bool checkPreference) const;
    std::shared_ptr<DesktopNtfData> createNtfData(const QString& title, const QString& message, const QString& name,
                                                  const QString& identifier, const QString& clickContext);
    void sendNotificationToNotificationCenter(const QString& title, const QString& text, const QString& name,
                                              const QString& identifier, const QVariantMap& userInfo,
                                              const std::shared_ptr<DesktopNtfData>& record = {});
    void notifyWithContact(const Zorq::AgentContact* contact, const std::shared_ptr<DesktopNtfData>& ntf);
    // Posts the record with the picture; the click acts on the record.
    void post(const std::shared_ptr<DesktopNtfData>& ntf, const QByteArray& icon);
    QByteArray prepareContactNotificationIcon(const Zorq::AgentContact* contact, bool& needsAvatarPhoto) const;
    bool notifyWithText(uint32_t bit, const QString& key, const QString& text, const char* picture);
    void deliverWithPicture(const std::shared_ptr<DesktopNtfData>& ntf, const QVariantMap& userInfo,
                            const char* picture);
    void deliverRecord(const Zorq::AgentContact* contact, const std::shared_ptr<DesktopNtfData>& ntf,
                       const QVariantMap& userInfo);
    void dropRecord(const std::shared_ptr<DesktopNtfData>& ntf);
    void iconLoaded(UrlDataLoader* loader, const QByteArray& data);

    void clicked(const QString& identifier);
    void closed(const QString& identifier);
    // "<full id>\n<url>": the own scheme's command, else a web link of the account.
    void performLink(const QString& context);

    DesktopNotificationsHost& _host;
    std::unique_ptr<Platform::DesktopNotificationBridge> _bridge;
    DesktopNotificationsSettings _settings;
    QMap<QString, HeldBack> _unseenNoticesAboutMessages;
    QList<std::shared_ptr<DesktopNtfData>> _ntfAvatarsQueue;
    std::vector<std::unique_ptr<UrlDataLoader>> _urlDataLoaders;
    // By the identifier of the notice shown: a replacement takes its place.
    QHash<QString, ClickTarget> _clickTargets;
    bool _canNotify = false;
};
