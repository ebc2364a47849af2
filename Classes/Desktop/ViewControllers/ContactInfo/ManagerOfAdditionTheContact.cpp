/*
 * Takes one person through being added to an account's contact list. tryAddContact chooses the
 * path: someone already listed is offered a chat, someone ignored is offered a way off the ignore
 * list, and for others the addition request window opens. The alerts do not block, so alertDidEnd
 * looks the person up again before acting, as the lists may have changed meanwhile. The delegate,
 * if there is one, hears of an opened chat or gets a plain yes or no.
 */
#include "ManagerOfAdditionTheContact.h"

#include "ContactWindowsServices.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

using Platform::loc;

}  // namespace

// The profile is copied and the account kept by its id, so the caller need not keep either alive.
ManagerOfAdditionTheContact::ManagerOfAdditionTheContact(Desktop::ContactWindowsServices& services, AccountConnection* account,
                                                         const Zorq::AgentContactInfo& contactInfo,
                                                         QWidget* parentWindow, QObject* parent)
    : QObject(parent), _services(services), _contactInfo(std::make_unique<Zorq::AgentContactInfo>(contactInfo)), _parentWindow(parentWindow)
{
    setAccountConnection(account);
}

ManagerOfAdditionTheContact::~ManagerOfAdditionTheContact()
{
    // The addition window reports back to its delegate, so that tie is cut before this object
    // goes.
    if (_additionWindow)
        _additionWindow->setDelegate(nullptr);
    _alert.reset();
}

AccountConnection* ManagerOfAdditionTheContact::accountConnection() const
{
    ApplicationManager* app = _services.application();
    // The account is looked up on each call and may be null at a later step of the same flow.
    return app && !_accountConnectionId.isEmpty() ? app->findAccountConnectionById(_accountConnectionId) : nullptr;
}

void ManagerOfAdditionTheContact::setAccountConnection(AccountConnection* account)
{
    _accountConnectionId = account ? account->accountConnectionId() : QString();
}

void ManagerOfAdditionTheContact::setContactInfo(const Zorq::AgentContactInfo& contactInfo)
{
    *_contactInfo = contactInfo;
}

const Zorq::AgentContact* ManagerOfAdditionTheContact::findContactInAccountContactList() const
{
    AccountConnection* account = accountConnection();
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    const Zorq::AgentContact* found = list ? list->findContact(_contactInfo->getId()) : nullptr;
    // Someone held only here (a stranger who wrote, or whom the server took
    // out of the list) is not on the list: adding her is what is left to do.
    return found && !found->isTemporary() ? found : nullptr;
}

const Zorq::AgentContact* ManagerOfAdditionTheContact::findContactInAccountIgnoreList() const
{
    AccountConnection* account = accountConnection();
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    return list ? list->findIgnoredContact(_contactInfo->getId()) : nullptr;
}

void ManagerOfAdditionTheContact::tryAddContact()
{
    // Without an account the flow ends here, and the delegate is not told.
    if (!accountConnection())
        return;
    // The contact list is asked before the ignore list, so a person found in both counts as
    // listed.
    if (findContactInAccountContactList()) {
        showAlert("ContactsSearchResultsAddingExisting", "OpenChatWithContactButtonTitle", kAlreadyListed);
        return;
    }
    if (!findContactInAccountIgnoreList()) {
        // Made at first need and then used again, with the profile set anew each time.
        if (!_additionWindow) {
            _additionWindow = std::make_unique<ContactAdditionRequestWindowController>(_services);
            _additionWindow->setDelegate(this);
        }
        _additionWindow->setContactInfo(_contactInfo.get());
        _additionWindow->showForWindow(_parentWindow);
        return;
    }
    // Ignored: whether or not the account's last search holds the person, the
    // alert offers the way back, filled from the profile being added.
    showAlert("ContactsSearchResultsAddingIgnored", "YesButtonTitle", kIgnored);
}

void ManagerOfAdditionTheContact::showAlert(const char* messageKey, const char* defaultButtonKey, int context)
{
    // Drops an alert that is still up, so there is one at most.
    _alert.reset();
    const QString text = Platform::StringWithFormat(loc(messageKey), _contactInfo->getDisplayName(),
                                                    _contactInfo->email());
    auto* alert = new QMessageBox(QMessageBox::NoIcon, QString(), text, QMessageBox::NoButton,
                                  _parentWindow ? _parentWindow->window() : nullptr);
    alert->setObjectName(QStringLiteral("ManagerOfAdditionTheContactAlert"));
    QPushButton* first = alert->addButton(loc(defaultButtonKey), QMessageBox::AcceptRole);
    QPushButton* second = alert->addButton(loc("CancelButtonTitle"), QMessageBox::RejectRole);
    // Taking a person off the ignore list lets their messages in again: Enter keeps them out.
    alert->setDefaultButton(context == kIgnored ? second : first);
    // Escape counts as Cancel and reaches alertDidEnd as 1001.
    alert->setEscapeButton(second);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Without a parent window there is nothing to attach the alert to, so it blocks the whole
    // application's windows instead.
    alert->setWindowModality(_parentWindow ? Qt::WindowModal : Qt::ApplicationModal);
    // The first button becomes 1000 and any other ending 1001. Naming this object as the context
    // ends the connection when it is destroyed.
    connect(alert, &QMessageBox::finished, this, [this, alert, first, context] {
        alertDidEnd(alert->clickedButton() == first ? 1000 : 1001, context);
    });
    _alert.reset(alert);
    // Returns at once; the answer arrives later through the finished signal.
    alert->open();
}

void ManagerOfAdditionTheContact::alertDidEnd(int returnCode, int context)
{
    switch (context) {
    case kAlreadyListed:
        if (returnCode != 1000) {
            notifDelegate(false);
        } else if (const Zorq::AgentContact* listed = findContactInAccountContactList()) {
            // A copy, so that opening the chat does not depend on the list's own entry staying in
            // place.
            const Zorq::AgentContact contact(*listed);
            _services.openChatForContact(contact, Desktop::ShowCause::UserAsked, false);
            // An opened chat has its own delegate call; notifDelegate is not used on this path.
            if (_delegate)
                _delegate->managerOfAdditionTheContactDidOpenChatWindow(this);
        } else {
            // The server took her out of the list while the alert was up.
            tryAgainLater();
        }
        break;
    case kIgnored:
        if (returnCode != 1000)
            notifDelegate(false);
        else if (findContactInAccountIgnoreList())
            restoreFromIgnored();
        else
            tryAgainLater();  // off the ignore list meanwhile
        break;
    default:
        // Hides the addition window only if it has already been loaded.
        if (_additionWindow && _additionWindow->isWindowLoaded())
            _additionWindow->window()->hide();
        break;
    }
}

// The flow again for the person as the list has her now, once the ended
// alert has gone (a new one would take its place while it still signals).
void ManagerOfAdditionTheContact::tryAgainLater()
{
    QMetaObject::invokeMethod(this, &ManagerOfAdditionTheContact::tryAddContact, Qt::QueuedConnection);
}

void ManagerOfAdditionTheContact::restoreFromIgnored()
{
    const Zorq::AgentContact* ignored = findContactInAccountIgnoreList();
    ApplicationManager* app = _services.application();
    // The person may have left the ignore list, or the application may be absent; then nothing is
    // changed or reported.
    if (!ignored || !app)
        return;
    Zorq::AgentContact copy(*ignored);
    // Clears both ignore bits and leaves the others: flags with these two and one more set keep
    // just that one.
    copy.setFlags(copy.flags() & ~uint32_t(Zorq::kContactFlagIgnored | Zorq::kContactFlagIgnoredOnly));
    app->modifyContact(copy);
    // Reported as soon as the change is handed to the application.
    notifDelegate(true);
}

void ManagerOfAdditionTheContact::notifDelegate(bool success)
{
    if (_delegate)
        _delegate->managerOfAdditionTheContact(this, success);
}

void ManagerOfAdditionTheContact::contactAdditionRequestWindowController(ContactAdditionRequestWindowController*,
                                                                         bool userSendRequest)
{
    // A sent request counts as success, and leaving the window without sending as failure.
    notifDelegate(userSendRequest);
}
