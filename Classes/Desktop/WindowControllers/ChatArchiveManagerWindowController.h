#pragma once
// The archive window of the main account: one tab per contact, each an
// archive view; the window's title names the contact in front.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "AccountWindowController.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"

class QTabWidget;

namespace Desktop {
class ChatArchiveViewController;
}

class ChatArchiveManagerWindowController final : public AccountWindowController {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "ChatArchiveManagerWindowController";
    static constexpr int kInitialWidth = 600;
    static constexpr int kInitialHeight = 520;
    static constexpr int kMinimumWidth = 450;
    static constexpr int kMinimumHeight = 320;

    explicit ChatArchiveManagerWindowController(const Desktop::ChatArchiveContext& context);
    ~ChatArchiveManagerWindowController() override;

    // Finds the contact's tab or adds one, and brings it forward.
    QWidget* addUserChat(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override;
    Desktop::ChatArchiveViewController* createDialog(const Zorq::AgentContact& contact, bool isAuthRequest);
    QString dialogTitle(const Desktop::ChatArchiveViewController* dialog) const;
    // Closes the dialog's tab, and the window with its last one.
    void closeTabViewItemForDialog(Desktop::ChatArchiveViewController* dialog, bool closeDialogWindow);
    int numberOfTabs() const;
    // The tabs of the going accounts' contacts close (the window with the last).
    bool letGoOfAccounts(const AccountsGoing& going) override;
    Desktop::ChatArchiveViewController* dialogAt(int index) const;

protected:
    std::unique_ptr<QWidget> loadWindow() override;

private:
    Desktop::ChatArchiveContext _context;
    void windowDidLoad(QWidget& window);
    void updateTitle();

    QTabWidget* _tabs = nullptr;
};
