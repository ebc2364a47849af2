#include "ChatDialogTab.h"

#include "ChatTextEditor.h"

#include "Classes/Desktop/ViewControllers/ChatDialogConferenceMembers.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialogUserPhoto.h"

#include <QImage>

namespace Desktop {

ChatDialogTab::ChatDialogTab(ApplicationManager& app, const Zorq::AgentContact& contact)
    : _dialog(new ChatDialogViewController(contact.accountId(), contact))
{
    _header = std::make_unique<ChatDialogHeaderViewController>(app, *_dialog);
    _header->setContact(&contact);
    _dialog->setHeaderView(_header->view());
    _dialog->setDelegate(this);
    // The header's links run the dialog's commands.
    const QPointer<ChatDialogViewController> dialog = _dialog;
    const auto command = [dialog](void (ChatDialogViewController::*action)()) {
        return [dialog, action] {
            if (dialog)
                (dialog->*action)();
        };
    };
    _header->setLinkCommand(_header->photosLink(), command(&ChatDialogViewController::contactDruvoPhotosAction));
    _header->setLinkCommand(_header->druvoLink(), command(&ChatDialogViewController::contactDruvoAction));
    _header->setLinkCommand(_header->infoLink(), command(&ChatDialogViewController::contactInfoAction));
    _header->setLinkCommand(_header->archiveLink(), command(&ChatDialogViewController::chatArchiveAction));
    _userPhoto = std::make_unique<ChatDialogUserPhoto>(app, _dialog->sendColumn());
    _userPhoto->setContact(&contact);
    if (contact.isConference()) {
        _conferenceMembers = std::make_unique<ChatDialogConferenceMembers>(app, *_header, *_dialog);
        _conferenceMembers->createConferenceContactsView(contact);
    }
}

// The header goes first: its view lives in the dialog's slot.
ChatDialogTab::~ChatDialogTab()
{
    _conferenceMembers.reset();
    _userPhoto.reset();
    _header.reset();
    delete _dialog;
}

QWidget* ChatDialogTab::view() const
{
    return _dialog;
}

const Zorq::AgentContact* ChatDialogTab::contact() const
{
    return _dialog ? _dialog->contact() : nullptr;
}

void ChatDialogTab::setContact(const Zorq::AgentContact* contact)
{
    if (_dialog)
        _dialog->setContact(contact);
    _header->setContact(contact);
    _userPhoto->setContact(contact);
}

AccountConnection* ChatDialogTab::accountConnection() const
{
    return _dialog ? _dialog->accountConnection() : nullptr;
}

QImage ChatDialogTab::statusImage() const
{
    return _header->statusImage();
}

QString ChatDialogTab::statusText() const
{
    return _header->statusText();
}

std::optional<bool> ChatDialogTab::hasUnsentText() const
{
    if (!_dialog)
        return std::nullopt;
    return _dialog->hasUnsentText();
}

void ChatDialogTab::willCloseByManagerWindow()
{
    if (_dialog)
        _dialog->willCloseByManagerWindow();
}

void ChatDialogTab::didShowByManagerWindow()
{
    if (_dialog)
        _dialog->didShowByManagerWindow();
}

void ChatDialogTab::didHideByManagerWindow()
{
    if (_dialog)
        _dialog->didHideByManagerWindow();
}

void ChatDialogTab::resetUnreadMessagesCount()
{
    if (_dialog)
        _dialog->resetUnreadMessagesCountWithMessage(nullptr);
}

void ChatDialogTab::updateTypingNotifications()
{
    if (_dialog)
        _dialog->updateTypingNotifications();
}

bool ChatDialogTab::isChatDialogVisible(ChatDialogViewController*)
{
    ::ChatDialogViewControllerDelegate* host = delegate();
    return !host || host->isChatDialogVisible(this);
}

void InstallChatDialogTabs()
{
    SetChatManagerDialogFactory([](ApplicationManager& app, const Zorq::AgentContact& contact, bool) {
        return std::make_unique<ChatDialogTab>(app, contact);
    });
}

}  // namespace Desktop
