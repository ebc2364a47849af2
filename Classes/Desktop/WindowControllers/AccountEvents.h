#pragma once
// What the user sees and hears of the accounts' events: the desktop
// notifications, the alerts and error sheets with their sound, the activity
// counter and the unread badge; and the sources of the session's events (the
// notification server, the screen saver, lock and sleep), started with the
// core's members and stopped with them. Main thread only.
#include "Classes/Desktop/WindowControllers/DesktopNotificationsController.h"
#include "Classes/Desktop/WindowControllers/SystemEventsHandler.h"

#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/ConnectionState.h"

#include <QString>

#include <functional>
#include <memory>

class CommunicationManager;
class CoreTimer;
class KelvorMacOSAppDelegate;
class QByteArray;
class QWidget;

namespace Platform {
class DesktopNotificationBridge;
class SystemEventsSource;
}

class AccountEvents final : public DesktopNotificationsHost {
public:
    explicit AccountEvents(KelvorMacOSAppDelegate& app);
    ~AccountEvents() override;
    AccountEvents(const AccountEvents&) = delete;
    AccountEvents& operator=(const AccountEvents&) = delete;

    // ---- sources ----
    // Before the sources start: the notification server and the system's
    // events to use instead of the session's (tests).
    void setNotificationBridge(std::unique_ptr<Platform::DesktopNotificationBridge> bridge);
    void setSystemEventsSource(std::unique_ptr<Platform::SystemEventsSource> source);
    // Timings of the account and system events; read at each use.
    void setSettings(const ShellEventSettings& settings) { _settings = settings; }
    const ShellEventSettings& settings() const { return _settings; }
    // Sounds go here instead of the sound manager when set (tests).
    void setSoundHook(std::function<void(int)> hook) { _soundHook = std::move(hook); }
    // With the core's members: the notifications controller and the system's
    // events, which reach the system events handler.
    void start();
    void stop();
    // Sleep may go on.
    void releaseSleepDelay();
    void playSound(int type);
    // Exists from start() to stop().
    DesktopNotificationsController* notificationsController() const { return _notificationsController.get(); }

    // ---- what the core asks of the shell ----
    // While set, contact-online and status-change notifications are suppressed.
    void setIgnoreStatusChangeNotifications(bool ignore) { _ignoreStatusChangeNotifications = ignore; }
    bool ignoreStatusChangeNotifications() const { return _ignoreStatusChangeNotifications; }
    // While set, new-message notifications are only collected.
    void setWaitForAllOfflineMessages(bool wait) { _waitForAllOfflineMessages = wait; }
    bool waitForAllOfflineMessages() const override { return _waitForAllOfflineMessages; }
    void fireUnseenNoticesAboutMessages();

    // ---- alerts ----
    // The error sound while the application is active, then a notification,
    // else (no notification server) a modal alert.
    void showErrorAlert(const QString& text);
    // The same for what the user is only told (how a call ended): an
    // information notice, without the error sound.
    void showInfoAlert(const QString& text);
    // A warning sheet on the window; with the sound, also a notification unless it is the main window.
    void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description,
                                 bool playSound = true);

    // ---- activity and the unread badge ----
    // Nested activity: each show is matched by a hide or reset after a while.
    void showActivityIndicator(bool preferSpinner);
    void hideActivityIndicator();
    int activityCounter() const { return _activityCounter; }
    int activityTag() const { return _activityTag; }
    // Contacts with unread messages or requests over every account, in the
    // main window's title (the tray shows it too); empty when none.
    void updateUnreadChatMessagesIndicator();
    const QString& unreadBadge() const { return _unreadBadge; }

    // ---- the accounts' events ----
    void connectionStateChanged(CommunicationManager* client, ConnectionState state);
    void contactChanged(const Zorq::AgentContact& contact, AccountProperty property);
    void contactListChanged();
    // New mail: a notice of the letter, or of the mailbox at sign-in, once.
    void unreadEmailsCount(int64_t count, const QString& connectionId, const QString& from, const QString& subject,
                           const QString& messageId);
    // The opened chat dialog sounds now and shakes once it is seen.
    void wakeUp(const Zorq::AgentContact& contact);
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact);
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact);
    // The notice and the birthday reminder.
    void notifyOnContactBirthDay(const Zorq::AgentContact& contact);
    void notifyOnAlertXml(const QByteArray& xml, const QString& connectionId);
    void removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact);

    // ---- what the notifications controller asks of the application ----
    AgentDataHolder& preferences() override;
    int64_t numberOfContactUnreadChatMessages(const Zorq::AgentContact& contact) const override;
    const Zorq::AgentContact* findContact(const QString& fullId) const override;
    void openChatForContact(const Zorq::AgentContact& contact) override;
    bool performZorqCommand(const QUrl& url, const QString& connectionId, const QString& contactId) override;
    void openUrlForAccount(const QUrl& url, const QString& connectionId) override;
    void activateApplication() override;
    AvatarManager* avatarManager() override;

private:
    // A notice when the notification server takes one, else a box that leaves the keyboard alone.
    void showAlert(const QString& text, bool error);
    KelvorMacOSAppDelegate& _app;
    ShellEventSettings _settings;
    std::function<void(int)> _soundHook;
    std::unique_ptr<Platform::DesktopNotificationBridge> _notificationBridge;
    std::unique_ptr<DesktopNotificationsController> _notificationsController;
    std::unique_ptr<Platform::SystemEventsSource> _systemEvents;
    bool _ignoreStatusChangeNotifications = false;
    bool _waitForAllOfflineMessages = false;
    int _activityCounter = 0;
    int _activityTag = 0;
    std::unique_ptr<CoreTimer> _activityResetTimer;
    QString _unreadBadge;
};
