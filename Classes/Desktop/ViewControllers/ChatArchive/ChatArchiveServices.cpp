/*
 * Answers the archive viewer's requests with Qt dialogs and the application's windows. Chats come
 * from the opener given at construction, error sheets go to the shell, and calls on a chat dialog
 * go through the ChatDialogCommands looked up from its widget on each call. The question and the
 * export dialog are modal and run their own event loop, so the caller's state may have changed
 * when they return.
 */
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/RemovalQuestion.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace Desktop {

ChatArchiveServices::ChatArchiveServices(DesktopShell& shell, ChatOpener opener)
    : _shell(shell), _chatOpener(std::move(opener))
{
}

Qt::KeyboardModifiers ChatArchiveServices::keyboardModifiers() const
{
    return QGuiApplication::keyboardModifiers();
}

void ChatArchiveServices::beep()
{
    QApplication::beep();
}

QWidget* ChatArchiveServices::openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause,
                                                 bool isAuthRequest)
{
    return _chatOpener ? _chatOpener(contact, cause, isAuthRequest) : nullptr;
}

void ChatArchiveServices::appendTextToEditor(QWidget* dialog, const QString& text)
{
    // A dialog without the commands interface drops the text with a log line; a null dialog drops
    // it silently.
    if (ChatDialogCommands* commands = ChatDialogCommandsOf(dialog))
        commands->appendTextToEditor(text);
    else if (dialog)
        qInfo("zorq: the chat dialog takes no quoted text");
}

bool ChatArchiveServices::isSmsMode(QWidget* dialog)
{
    const ChatDialogCommands* commands = ChatDialogCommandsOf(dialog);
    return commands && commands->isSmsMode();
}

void ChatArchiveServices::changeModeAction(QWidget* dialog)
{
    if (ChatDialogCommands* commands = ChatDialogCommandsOf(dialog))
        commands->changeModeAction();
}

bool ChatArchiveServices::confirm(QWidget* window, const QString& message, const QString& informative,
                                  const QString& yes, const QString& no)
{
    const RemovalQuestion question = MakeRemovalQuestion(window, message, informative, yes, no);
    // The box must outlive the comparison below, which needs its buttons; it is deleted on return.
    // Any outcome other than a click on the confirming button counts as no.
    const std::unique_ptr<QMessageBox> box(question.box);
    box->exec();
    return box->clickedButton() == question.confirm;
}

void ChatArchiveServices::showErrorSheet(QWidget* window, const QString& message, const QString& description,
                                         bool playSound)
{
    // The call goes through the virtual beep, so a subclass that replaces it also catches this
    // sound.
    if (playSound)
        beep();
    _shell.showErrorSheetForWindow(window, message, description);
}

QString ChatArchiveServices::chooseExportFile(QWidget* window, const QString& proposedName, const QString& title)
{
    QFileDialog dialog(window, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("HTML (*.html)"), QStringLiteral("* (*)")});
    // A name typed without a suffix gets one: "talk" becomes "talk.html".
    dialog.setDefaultSuffix(QStringLiteral("html"));
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

}  // namespace Desktop
