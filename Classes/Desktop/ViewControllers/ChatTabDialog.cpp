/*
 * Makes the dialog behind a chat tab, through the installed factory or, without one, as a plain
 * page with a header above an empty message area. The plain dialog keeps neither contact nor
 * account itself: it passes those calls, and the ones for the tab's icon and text, on to its
 * header. The header is built on the page, so the page has to exist first and go last.
 */
#include "ChatTabDialog.h"

#include "ChatDialogConferenceMembers.h"
#include "ChatDialogHeaderViewController.h"

#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QImage>
#include <QVBoxLayout>
#include <QWidget>

namespace {

ChatManagerDialogFactory& dialogFactory()
{
    // Built on first use, so a factory can be installed even while other files' statics are still
    // being initialised.
    static ChatManagerDialogFactory factory;
    return factory;
}

}  // namespace

void SetChatManagerDialogFactory(ChatManagerDialogFactory factory)
{
    dialogFactory() = std::move(factory);
}

std::unique_ptr<ChatTabDialog> MakeChatTabDialog(const Desktop::PaneContext& context, const Zorq::AgentContact& contact,
                                                 bool isAuthRequest)
{
    // An empty std::function tests false, so installing an empty factory brings the plain dialog
    // back.
    if (const ChatManagerDialogFactory& factory = dialogFactory())
        return factory(context, contact, isAuthRequest);
    return std::make_unique<PlainChatTabDialog>(context, contact);
}

PlainChatTabDialog::PlainChatTabDialog(const Desktop::PaneContext& context, const Zorq::AgentContact& contact)
    : _view(new QWidget)
{
    _view->setObjectName(QStringLiteral("ChatDialogView"));
    auto* layout = new QVBoxLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _header = std::make_unique<ChatDialogHeaderViewController>(context, *_view);
    layout->addWidget(_header->view());
    _messagesView = new QWidget(_view);
    _messagesView->setObjectName(QStringLiteral("ChatMessagesView"));
    // Stretch 1 against the header's 0 gives the messages whatever height the header leaves.
    layout->addWidget(_messagesView, 1);
    _header->setContact(&contact);
    if (contact.isConference()) {
        _conferenceMembers = std::make_unique<ChatDialogConferenceMembers>(context, *_header, *_view);
        _conferenceMembers->createConferenceContactsView(contact);
    }
}

// The header goes first: its view is a child of the page.
PlainChatTabDialog::~PlainChatTabDialog()
{
    // The members were built on the header and the page, so they go before both.
    _conferenceMembers.reset();
    _header.reset();
    _view.reset();
}

QWidget* PlainChatTabDialog::view() const
{
    return _view;
}

const Zorq::AgentContact* PlainChatTabDialog::contact() const
{
    return _header->contact();
}

void PlainChatTabDialog::setContact(const Zorq::AgentContact* contact)
{
    _header->setContact(contact);
}

AccountConnection* PlainChatTabDialog::accountConnection() const
{
    return _header->accountConnection();
}

QImage PlainChatTabDialog::statusImage() const
{
    return _header->statusImage();
}

QString PlainChatTabDialog::statusText() const
{
    return _header->statusText();
}
