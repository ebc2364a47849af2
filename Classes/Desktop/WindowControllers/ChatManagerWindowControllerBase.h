#pragma once
// A window of chat tabs of the classic layout: the tab host as its content,
// its frame kept in the user defaults, the closing question before the window
// closes, and, with standalone dialogs on, one window of its own per dialog.
// The chat window derives from it; so can the archive window.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "AccountWindowController.h"

#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <vector>

class ApplicationManager;
class ChatTabDialog;
class IndependentChatManagerViewController;
class WindowFrameHolder;

class ChatManagerWindowControllerBase : public AccountWindowController {
    Q_OBJECT
public:
    static constexpr int kInitialWidth = 600;
    static constexpr int kInitialHeight = 500;
    // How far a standalone window opens from the one before it.
    static constexpr int kCascadeStep = 30;

    ChatManagerWindowControllerBase(const Desktop::PaneContext& context, QString className);
    ~ChatManagerWindowControllerBase() override;

    ApplicationManager& app() const { return _app; }
    // Null until the window is loaded.
    IndependentChatManagerViewController* chatManagerViewController() const { return _pane.get(); }

    // The view of the contact's dialog; null when it cannot be shown.
    QWidget* addUserChat(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override;
    // With standalone dialogs the tab window stays hidden: each dialog shows its own.
    bool showsWindowOnLoad() const override;
    // Contact ids of the open chats of one account connection, in tab order.
    virtual QStringList openedChatsContactIds(const QString& accountConnectionId) const;
    virtual int numberOfTabs() const;

    // The application became active with this window in front: the chat in
    // front counts as read. Standalone dialog windows are told the same way.
    virtual void windowDidBecomeKey();
    virtual void notifyKeyDialogWindowOnActivation();
    // Brings every standalone dialog window forward.
    virtual void showAndActivateDialodWindows();

    // The dialog's own window (a ChatDialogStandaloneWindowController's); null when none is made.
    virtual QWidget* createWindowWithDialog(ChatTabDialog& dialog, Desktop::ShowCause cause);
    // The screens' visible frame the standalone windows cascade on (tests
    // give their own; else the free area of the window's screen).
    void setAvailableGeometry(std::function<QRect(const QWidget&)> geometry) { _availableGeometry = std::move(geometry); }
    QRect availableGeometry(const QWidget& window) const;

protected:
    std::unique_ptr<QWidget> loadWindow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Desktop::PaneContext _context;
    ApplicationManager& _app;
    std::unique_ptr<IndependentChatManagerViewController> _pane;
    std::unique_ptr<WindowFrameHolder> _frameHolder;
    std::function<QRect(const QWidget&)> _availableGeometry;
    // The standalone windows in the order they opened (gone ones turn null).
    std::vector<QPointer<QWidget>> _standaloneWindows;
};
