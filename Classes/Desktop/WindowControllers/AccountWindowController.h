#pragma once
// A window that belongs to an account connection (a login window, a profile,
// the chat window, ...). The application keeps these in its window table
// (AccountWindows.h), at most one of a kind per connection, and opens each
// kind through one operation; the kinds are registered by name with a factory
// as their windows are built. The setters the opening operations call do nothing by default, so
// a kind implements only what it shows.
//
// Lifetime: a controller owns its window (through its base) and lives until
// that window closes; it then removes itself from the table and is deleted
// when the current event ends. Nobody else deletes it; hold it by QPointer.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "Classes/Desktop/Views/OwnedWindow.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AccountConnection;
class QWidget;

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}

class AccountWindowController : public QObject, public Desktop::OwnedWindow<QWidget> {
    Q_OBJECT
public:
    // The kind's name: the table finds controllers by it.
    explicit AccountWindowController(QString className);
    ~AccountWindowController() override;

    const QString& className() const { return _className; }
    // Whether the loaded window asks to be shown when it is registered.
    virtual bool showsWindowOnLoad() const { return true; }
    // Closes the window; the controller goes with it.
    void close();
    bool isClosing() const { return _closing; }

    AccountConnection* accountConnection() const { return _accountConnection; }
    virtual void setAccountConnection(AccountConnection* account) { _accountConnection = account; }
    virtual void setAccountConnections(const QList<AccountConnection*>&) {}
    virtual void setShowAllAccounts(bool) {}
    virtual void setContact(const Zorq::AgentContact&) {}
    virtual void setContactInfo(const Zorq::AgentContactInfo&) {}
    // Chats and archives: finds or adds the contact's tab; null when it cannot be shown.
    virtual QWidget* addUserChat(const Zorq::AgentContact&, Desktop::ShowCause /*cause*/, bool /*isAuthRequest*/)
    {
        return nullptr;
    }
    // Shown attached to a window, pointing at a view in it (the micro-post editor).
    virtual void showForWindow(QWidget* /*window*/, QWidget* /*baloonView*/) {}
    // The preferences window: the page in front, by its class name.
    virtual QString currentPage() const { return {}; }
    virtual void selectPage(const QString&) {}
    // The page after (or before) the one in front, wrapping around.
    virtual void selectNextOrPrevPage(bool /*next*/) {}
    // The login window: the sign-in failed with the message; shown as a sheet.
    virtual void processInvalidLogin(const QString& /*message*/, bool /*isInetAvailable*/) {}

    // Asked before the window closes (a close the user starts included); false
    // keeps it open, as a window asking about unsaved changes does.
    virtual bool windowShouldClose() { return true; }

    // Accounts going (removed, or their login about to change), by connection id.
    using AccountsGoing = std::function<bool(const QString& connectionId)>;
    // The window lets go of what it shows of those accounts; false when it
    // must close instead, as a window showing several accounts does.
    // The window of a going account's own closes without being asked.
    virtual bool letGoOfAccounts(const AccountsGoing& /*going*/) { return true; }

    // The delegate's hook, called once as the window is about to close.
    void setWindowWillClose(std::function<void(AccountWindowController*)> hook) { _willClose = std::move(hook); }

protected:
    // Makes the window; called once.
    virtual std::unique_ptr<QWidget> loadWindow() = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad() final;
    void windowWillClose();

    QString _className;
    AccountConnection* _accountConnection = nullptr;
    std::function<void(AccountWindowController*)> _willClose;
    bool _closing = false;
};
