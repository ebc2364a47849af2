#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"

#include "Classes/Desktop/Views/RemovalQuestion.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace Desktop {

namespace {

void logMissingCommand(const char* command, const Zorq::AgentContact& contact)
{
    HeadlessApplicationDelegate::log(QStringLiteral("no command yet: %1 (%2)").arg(QLatin1String(command), contact.getId()));
}

}  // namespace

::FileSharingManager& ChatMessagesServices::files() const
{
    static ::FileSharingManager none;
    return _files ? *_files : none;
}

void ChatMessagesServices::uploadFile(const QString& path, AccountConnection* account,
                                      const Zorq::AgentContact& contact)
{
    files().uploadFile(path, account, contact, false);
}

void ChatMessagesServices::cancelTransfer(AccountConnection* account, const QString& contactId, quint64 index,
                                          bool upload)
{
    files().cancelLoad(account, contactId, index, upload);
}

void ChatMessagesServices::downloadFile(AccountConnection* account, const QString& contactId, quint64 index,
                                        const QString& fileUrl)
{
    QVariantMap info;
    info.insert(QStringLiteral("fileURL"), fileUrl);
    info.insert(QStringLiteral("accountConnection"), QVariant::fromValue(static_cast<void*>(account)));
    info.insert(QStringLiteral("contactId"), contactId);
    info.insert(QStringLiteral("chatSize"), qulonglong(index));
    files().downloadFileWithDict(info);
}

// The file and the line come from the line's own upload record, whatever
// line is last.
void ChatMessagesServices::resendFile(AccountConnection* account, const Zorq::AgentContact& contact, quint64 index,
                                      bool)
{
    files().resendFile(account, contact, index);
}

void ChatMessagesServices::previewImage(const QString& path)
{
    files().previewImageForFilename(path);
}

void ChatMessagesServices::openLocationOfFile(const QString& path)
{
    files().openLocationOfFile(path);
}

QString ChatMessagesServices::downloadsFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

void ChatMessagesServices::startCall(const Zorq::AgentContact& contact, bool)
{
    logMissingCommand("call", contact);
}

bool ChatMessagesServices::performZorqCommand(const QUrl& url, const QString& accountConnectionId,
                                              const QString& contactId)
{
    return _application &&
           _application->links().checkUrlAndPerformZorqCommand(url, accountConnectionId, contactId, QString());
}

void ChatMessagesServices::openUrl(const QUrl& url, int32_t method, const QString& accountConnectionId)
{
    if (_application)
        _application->confirmAndOpenUrl(url, method, accountConnectionId);
}

void ChatMessagesServices::setOpenLinksInBackground(bool) {}

void ChatMessagesServices::addContact(const Zorq::AgentContact& contact)
{
    if (_application)
        _application->addContact(contact, QString(), false);
}

void ChatMessagesServices::deleteContact(const Zorq::AgentContact& contact)
{
    if (_application)
        _application->deleteContact(contact);
}

void ChatMessagesServices::openContactInfoWindow(AccountConnection*, const Zorq::AgentContact& contact)
{
    logMissingCommand("openContactInfoWindow", contact);
}

void ChatMessagesServices::showAuthorizationSheet(QWidget*, const Zorq::AgentContact& contact)
{
    logMissingCommand("showAuthorizationSheet", contact);
}

void ChatMessagesServices::openAntiSpamSettings()
{
    HeadlessApplicationDelegate::log(QStringLiteral("no command yet: openAntiSpamSettings"));
}

bool ChatMessagesServices::confirm(QWidget* window, const QString& message, const QString& informative,
                                   const QString& button, bool removes)
{
    if (removes) {
        const RemovalQuestion question = MakeRemovalQuestion(window, message, informative, button,
                                                             Zorq::loc(QStringLiteral("CancelButtonTitle")));
        const std::unique_ptr<QMessageBox> box(question.box);
        box->exec();
        return box->clickedButton() == question.confirm;
    }
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::NoButton, window);
    box.setInformativeText(informative);
    QPushButton* yes = box.addButton(button, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(yes);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return box.clickedButton() == yes;
}

void ChatMessagesServices::showError(QWidget* window, const QString& message, const QString& description)
{
    QMessageBox box(QMessageBox::Critical, message, message, QMessageBox::Ok, window);
    box.setInformativeText(description);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

double ChatMessagesServices::now() const
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace Desktop
