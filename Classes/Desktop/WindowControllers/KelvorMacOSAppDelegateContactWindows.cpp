// The contact windows in the window table (profile, add-contact window,
// micro-post editor, people search) and what they ask of the delegate.
#include "KelvorMacOSAppDelegate.h"

#include "MainWindowLayout.h"

#include "AccountWindowController.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/BirthdayWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/BlogEditorWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactAdditionRequestWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactInfoQuestionnaireWindow.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactParamsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/VisibilityListsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/TransparentWindow.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QDialog>
#include <QMessageBox>
#include <QWidget>

namespace {

// The window table owns each window; the controller inside leaves it alone.
class ContactInfoAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    ContactInfoAccountWindow() : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kContactInfoWindow))
    {
        _controller.setWindowOwnedByHost(true);
    }
    void setContact(const Zorq::AgentContact& contact) override { _controller.setContact(&contact); }
    void setContactInfo(const Zorq::AgentContactInfo& info) override { _controller.setContactInfo(&info); }
    bool windowShouldClose() override { return _controller.windowShouldClose(); }
    ContactInfoQuestionnaireWindow& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::unique_ptr<QWidget>(_controller.window()); }

private:
    ContactInfoQuestionnaireWindow _controller;
};

class ContactAdditionAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    ContactAdditionAccountWindow()
        : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kContactAdditionWindow))
    {
        _controller.setCloseHandler([this] { close(); });
    }
    void setContact(const Zorq::AgentContact& contact) override { _controller.setContact(&contact); }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::unique_ptr<QWidget>(_controller.window()); }

private:
    ContactAdditionRequestWindowController _controller;
};

class BlogEditorAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    BlogEditorAccountWindow() : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kBlogEditorWindow))
    {
        _controller.setWindowOwnedByHost(true);
    }
    bool showsWindowOnLoad() const override { return false; }
    void setAccountConnection(AccountConnection* account) override
    {
        AccountWindowController::setAccountConnection(account);
        _controller.setAccount(account);
    }
    // An empty record (no id) is the account's own post.
    void setContact(const Zorq::AgentContact& contact) override
    {
        _controller.setContact(contact.getId().isEmpty() ? nullptr : &contact);
    }
    void showForWindow(QWidget* window, QWidget* baloonView) override
    {
        this->window();
        _controller.showForWindow(window, qobject_cast<BaloonView*>(baloonView));
    }
    BlogEditorWindowController& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::unique_ptr<QWidget>(_controller.window()); }

private:
    BlogEditorWindowController _controller;
};

// The search window belongs to the main account and offers every account.
class SearchContactParamsAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    SearchContactParamsAccountWindow()
        : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kSearchContactParamsWindow))
    {
        _controller.setWindowOwnedByHost(true);
    }
    void setAccountConnections(const QList<AccountConnection*>& accounts) override
    {
        _controller.setAccountConnections(accounts);
    }
    SearchContactParamsWindowController& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::unique_ptr<QWidget>(_controller.window()); }

private:
    SearchContactParamsWindowController _controller;
};

// Congratulating from elsewhere reuses the account's reminder.
class BirthdayAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    BirthdayAccountWindow() : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kBirthdayWindow))
    {
        _controller.setWindowOwnedByHost(true);
    }
    void setAccountConnection(AccountConnection* account) override
    {
        AccountWindowController::setAccountConnection(account);
        _controller.setConnection(account);
    }
    void setContact(const Zorq::AgentContact& contact) override { _controller.setContact(&contact); }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::unique_ptr<QWidget>(_controller.window()); }

private:
    BirthdayWindowController _controller;
};

class VisibilityListsAccountWindow final : public AccountWindowController {
    Q_OBJECT
public:
    VisibilityListsAccountWindow()
        : AccountWindowController(QString::fromLatin1(KelvorMacOSAppDelegate::kVisibilityListsWindow))
    {
        _controller.setWindowOwnedByHost(true);
    }
    VisibilityListsWindowController& controller() { return _controller; }

protected:
    std::unique_ptr<QWidget> loadWindow() override { return std::unique_ptr<QWidget>(_controller.window()); }

private:
    VisibilityListsWindowController _controller;
};

}  // namespace

class KelvorMacOSAppDelegate::ContactWindowsBridge final : public Desktop::ContactWindowsServices {
public:
    explicit ContactWindowsBridge(KelvorMacOSAppDelegate& d) : _d(d) { ContactWindowsServices::setShared(this); }
    ~ContactWindowsBridge() override
    {
        if (&ContactWindowsServices::shared() == this)
            ContactWindowsServices::setShared(nullptr);
    }

    QWidget* openChatForContact(const Zorq::AgentContact& contact, int activationType, bool isAuthRequest) override
    {
        return _d.openChatForContact(contact, activationType, isAuthRequest);
    }
    void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContactInfo* contactInfo,
                               const Zorq::AgentContact& contact) override
    {
        _d.openContactInfoWindowForAccountConnection(account, contactInfo, contact);
    }
    void openChatFullArchiveForContact(const Zorq::AgentContact& contact) override
    {
        _d.openChatFullArchiveForContact(contact);
    }
    BlogEditorWindowController* openBlogEditorWindowInWindow(QWidget* window, AccountConnection* account,
                                                             BaloonView* baloonView,
                                                             const Zorq::AgentContact* originator) override
    {
        auto* editor = dynamic_cast<BlogEditorAccountWindow*>(
            _d.openBlogEditorWindowInWindow(window, account, baloonView, originator ? *originator : Zorq::AgentContact()));
        return editor ? &editor->controller() : nullptr;
    }
    void showErrorAlertMessage(const QString& text) override { _d.showErrorAlertMessage(text, false); }
    void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description,
                                 bool playSound) override
    {
        _d.showErrorSheetForWindow(window, message, description, playSound);
    }
    void prepareWindowBackground(QWidget* window) override { _d.mainWindow().prepareWindowBackground(window); }
    void showAndActivateWindow(QWidget* window, bool ignoreAppHiddenStatus) override
    {
        _d.mainWindow().showAndActivateWindow(window, ignoreAppHiddenStatus);
    }

private:
    KelvorMacOSAppDelegate& _d;
};

void KelvorMacOSAppDelegate::installContactWindows()
{
    _contactWindowsBridge = std::make_shared<ContactWindowsBridge>(*this);
    registerWindowControllerClass(QString::fromLatin1(kContactInfoWindow), [] { return new ContactInfoAccountWindow; });
    registerWindowControllerClass(QString::fromLatin1(kContactAdditionWindow),
                                  [] { return new ContactAdditionAccountWindow; });
    registerWindowControllerClass(QString::fromLatin1(kBlogEditorWindow), [] { return new BlogEditorAccountWindow; });
    registerWindowControllerClass(QString::fromLatin1(kSearchContactParamsWindow),
                                  [] { return new SearchContactParamsAccountWindow; });
    registerWindowControllerClass(QString::fromLatin1(kBirthdayWindow), [] { return new BirthdayAccountWindow; });
    registerWindowControllerClass(QString::fromLatin1(kVisibilityListsWindow),
                                  [] { return new VisibilityListsAccountWindow; });
}

void KelvorMacOSAppDelegate::openBirthdayReminderForContact(const Zorq::AgentContact& contact,
                                                            AccountConnection* account)
{
    if (!account)
        return;
    BirthdayWindowController* reminder = BirthdayWindowController::createStandalone();
    reminder->setConnection(account);
    reminder->setContact(&contact);
    reminder->showWindow();
}

bool KelvorMacOSAppDelegate::openBlogEditorFromHeader(AccountConnection* account, const Zorq::AgentContact& originator)
{
    ContactListHeaderViewController* header =
        _mainWindow->contactListViewController() ? _mainWindow->contactListViewController()->headerViewController() : nullptr;
    ContactListHeaderCellViewController* cell = header ? header->mainCellController() : nullptr;
    // The header calls back with its window; a header without one must not come here again.
    static bool opening = false;
    if (opening || !cell || !account || cell->accountConnection() != account)
        return false;
    opening = true;
    cell->openBlogEditorForOriginator(originator.getId().isEmpty() ? nullptr : &originator);
    opening = false;
    return true;
}

#include "KelvorMacOSAppDelegateContactWindows.moc"
