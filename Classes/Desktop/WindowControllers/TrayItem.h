#pragma once
// The application's tray item as the application runs it: shown with the
// core's members and hidden with them, moved to a new main account, with the
// unread count in its tool tip; it answers the item's menu for the
// application. Main thread only.
#include "Classes/Desktop/WindowControllers/Statuses/StatusBarItemController.h"

#include <functional>
#include <memory>

class KelvorMacOSAppDelegate;
class StatusTray;

class TrayItem final : public StatusBarItemHost {
public:
    explicit TrayItem(KelvorMacOSAppDelegate& app);
    ~TrayItem() override;
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Before the item is first shown: the tray to use instead of the desktop's (tests).
    void setTrayFactory(std::function<std::unique_ptr<StatusTray>()> factory);
    // Shown: made and shown with the unread count; hidden: gone.
    void show(bool show);
    // The main account changed: the item follows it, or shows now that there is one.
    void reinit();
    void setUnreadBadge(const QString& badge);
    // The tray item's message; false when there is no item in a tray to show it.
    bool showMessage(const QString& title, const QString& text);
    // Exists while shown.
    StatusBarItemController* controller() const { return _controller.get(); }

    // ---- the item's menu ----
    void beginWork() override;
    void showApplication() override;
    void hideApplication() override;
    void flushDataHolders() override;
    // As a second start of the program: the unread chats, else the main window.
    void openChatsForAllUnreadMessages() override;
    void openCustomStatusWindowForAccount(AccountConnection* account) override;
    void quit() override;

private:
    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<StatusBarItemController> _controller;
    std::function<std::unique_ptr<StatusTray>()> _trayFactory;
};
