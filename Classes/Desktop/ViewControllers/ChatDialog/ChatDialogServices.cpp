#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QApplication>

namespace Desktop {

namespace {
ChatDialogServices* s_shared = nullptr;
}

ChatDialogServices& ChatDialogServices::shared()
{
    static ChatDialogServices application;
    return s_shared ? *s_shared : application;
}

void ChatDialogServices::setShared(ChatDialogServices* services)
{
    s_shared = services;
}

void ChatDialogServices::showError(QWidget* window, const QString& message, const QString& description)
{
    DesktopShell::shared().showErrorSheetForWindow(window, message, description);
}

// Uploads are the file-sharing layer's; until it registers them they are logged.
void ChatDialogServices::uploadFile(const QString& path, AccountConnection*, const Zorq::AgentContact& contact,
                                    bool)
{
    qInfo("zorq: upload %s to %s", qPrintable(path), qPrintable(contact.getId()));
}

void ChatDialogServices::openChatFullArchive(const Zorq::AgentContact& contact)
{
    qInfo("zorq: archive of %s", qPrintable(contact.getId()));
}

void ChatDialogServices::beep()
{
    QApplication::beep();
}

bool ChatDialogServices::isApplicationActive() const
{
    return QApplication::activeWindow() != nullptr;
}

}  // namespace Desktop
