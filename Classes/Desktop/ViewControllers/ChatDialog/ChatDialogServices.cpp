/*
 * Answers a chat dialog's requests mostly by handing them on: errors go to the shell, the profile
 * window to the contact menus, uploads to the file sharing object, the beep and the active-window
 * test to Qt. The shell, the menus and the file sharing object are held without ownership, so they
 * must outlive their use here. Only the shake creates an object of its own, which ends itself.
 */
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"

#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/WindowVibrator.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QApplication>

namespace Desktop {

ChatDialogServices::ChatDialogServices(DesktopShell& shell, ContactMenuServices& contactMenus,
                                       ::FileSharingManager* files)
    : _shell(shell), _contactMenus(contactMenus), _files(files)
{
}

void ChatDialogServices::showError(QWidget* window, const QString& message, const QString& description)
{
    _shell.showErrorSheetForWindow(window, message, description);
}

void ChatDialogServices::uploadFile(const QString& path, AccountConnection* account, const Zorq::AgentContact& contact,
                                    bool flag)
{
    // Without a file sharing object the request is dropped silently; the caller gets no result
    // either way.
    if (_files)
        _files->uploadFile(path, account, contact, flag);
}

// The archive window is the application's; until it installs its services this only logs.
void ChatDialogServices::openChatFullArchive(const Zorq::AgentContact& contact)
{
    HeadlessApplicationDelegate::log(QStringLiteral("no command yet: openChatFullArchive (%1)").arg(contact.getId()));
}

void ChatDialogServices::openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact)
{
    _contactMenus.openContactInfoWindow(account, contact);
}

void ChatDialogServices::beep()
{
    QApplication::beep();
}

// The sounds are the application's; until it installs its services there is none.
void ChatDialogServices::playWakeUpSound() {}

void ChatDialogServices::shakeWindow(QWidget* window)
{
    if (!window)
        return;
    // The vibrator lives on the window until its shake is over.
    auto* vibrator = new WindowVibrator(window, window);
    // Connected before the start, so that an early finish is not missed. A shake that never got
    // going may send no finish, hence the check after the start; a second deleteLater does no
    // harm.
    QObject::connect(vibrator, &WindowVibrator::finished, vibrator, &QObject::deleteLater);
    vibrator->startAnimating();
    if (!vibrator->isAnimating())
        vibrator->deleteLater();
}

bool ChatDialogServices::isApplicationActive() const
{
    return QApplication::activeWindow() != nullptr;
}

}  // namespace Desktop
