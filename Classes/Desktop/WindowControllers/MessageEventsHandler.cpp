/*
 * Turns account events into sounds, opened chats and desktop notices. An event reaches it in two
 * steps: the first method of a pair settles the sound and the chat, the second settles the notice
 * from the host's unread counts, so it needs the message to be filed already. Chats that cannot
 * open at once wait in _queuedChatOpens, which a chain of single-shot timers empties from the
 * front. That queue and the timers' context object are the state kept between events.
 */
#include "MessageEventsHandler.h"

#include "DesktopNotificationsController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace {

// A null account gives false, so a message without an account is handled as one from somebody
// else.
bool isOwnMessage(AccountConnection* account, const Zorq::AgentChatMessage& message)
{
    return account && message.isOutgoing(account->selfContact());
}

}  // namespace

MessageEventsHandler::MessageEventsHandler(std::unique_ptr<MessageEventsHost> host) : _host(std::move(host)) {}

MessageEventsHandler::~MessageEventsHandler() = default;

// A message from someone else that the user wants to hear of.
bool MessageEventsHandler::mayNotifyAboutMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                                 const Zorq::AgentChatMessage& message) const
{
    // The checks narrow from the kind of message, to the user's general switches, to the contact's
    // own mask. A conference message needs both the conference bit in the preferences and the
    // message bit in the contact's mask.
    AgentDataHolder& prefs = _host->preferences();
    if (isOwnMessage(account, message) || message.isWakeUp() || message.isInternal() || message.isBlog())
        return false;
    if (!prefs.notifyAboutNewChatMsg())
        return false;
    if (message.isConference() && !(prefs.allowedNotifications() & DesktopNotificationsController::kConferenceBit))
        return false;
    return contact.allowedNotifications() & DesktopNotificationsController::kMessageBit;
}

void MessageEventsHandler::chatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                                           Zorq::AgentChatMessage* message)
{
    // Authorization requests have their own pair of methods and would sound twice if they went on
    // from here.
    if (!contact || !message || message->isAuthRequest())
        return;
    // With blog notices off the method ends here, so the account's own blog message makes no
    // outgoing sound either.
    if (message->isBlog() && !_host->preferences().notifyAboutNewContactBlogMsg())
        return;
    if (mayNotifyAboutMessage(account, *contact, *message)) {
        _host->playSound(contact->isConference() ? SoundManager::kConferenceMessageSound : SoundManager::kMessageSound);
        if (_host->preferences().openChatDialogOnNewMessage())
            openChatOnIncomingMessage(*contact);
        return;
    }
    // Everything the account sends is filed too, also what another client of it sent.
    if (isOwnMessage(account, *message))
        _host->playSound(SoundManager::kOutgoingMessageSound);
}

// A chat nobody can see yet (the main window hidden or minimized) opens on a
// later turn of the event loop, one chat per turn: a burst from many people
// does not hold the loop for all their pages at once.
void MessageEventsHandler::openChatOnIncomingMessage(const Zorq::AgentContact& contact)
{
    // The queue must be empty too: once the window is back in sight, a new chat still goes behind
    // those waiting, which keeps the order of arrival.
    if (_host->chatsInSight() && _queuedChatOpens.empty()) {
        _host->openChat(contact, false);
        return;
    }
    // Both ids are compared, so the same contact id under two accounts takes two places, while ten
    // messages from one contact take one.
    const bool queued = std::any_of(_queuedChatOpens.begin(), _queuedChatOpens.end(), [&](const Zorq::AgentContact& c) {
        return c.accountId() == contact.accountId() && c.getId() == contact.getId();
    });
    if (queued)
        return;
    _queuedChatOpens.push_back(contact);
    // Only the first entry starts a timer. If A, B and C arrive together, A starts it, and each
    // turn that leaves entries behind starts the next one.
    if (_queuedChatOpens.size() == 1)
        openNextQueuedChat();
}

void MessageEventsHandler::openNextQueuedChat()
{
    if (!_chatOpenTurns)
        _chatOpenTurns = std::make_unique<QObject>();
    // Qt drops the call when the context object is destroyed, so the captured this is not used
    // after the handler is gone.
    QTimer::singleShot(kChatOpenSpacingMs, _chatOpenTurns.get(), [this] {
        if (_queuedChatOpens.empty())
            return;
        // The contact is copied and taken out before openChat, so a change to the queue during
        // that call cannot invalidate it.
        const Zorq::AgentContact next = _queuedChatOpens.front();
        _queuedChatOpens.erase(_queuedChatOpens.begin());
        _host->openChat(next, false);
        if (!_queuedChatOpens.empty())
            openNextQueuedChat();
    });
}

void MessageEventsHandler::chatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                                Zorq::AgentChatMessage* message)
{
    DesktopNotificationsController* notifications = _host->notifications();
    if (!contact || !message || !notifications || message->isAuthRequest() || isOwnMessage(account, *message) ||
        message->isWakeUp() || message->isInternal())
        return;
    if (message->isBlog()) {
        // A count of zero means the message has already been read, for instance in an open chat,
        // and no notice is shown.
        if (_host->unreadBlogMessages(*contact) >= 1)
            notifications->notifyOnContactMicropostMessage(*contact, *message);
    } else if (_host->unreadChatMessages(*contact) >= 1) {
        notifications->notifyOnContactChatMessage(*contact, *message);
    }
}

void MessageEventsHandler::authRequestCame(AccountConnection*, Zorq::AgentContact* contact, Zorq::AgentChatMessage*)
{
    // Requests follow the same two preferences as chat messages, but the contact's own mask is not
    // asked.
    if (!contact || !_host->preferences().notifyAboutNewChatMsg())
        return;
    _host->playSound(SoundManager::kAuthSound);
    if (_host->preferences().openChatDialogOnNewMessage())
        _host->openChat(*contact, true);
}

void MessageEventsHandler::authRequestProcessed(AccountConnection*, Zorq::AgentContact* contact,
                                                Zorq::AgentChatMessage* message)
{
    // A request is shown through the chat message notice; only the unread count it depends on
    // differs.
    DesktopNotificationsController* notifications = _host->notifications();
    if (contact && message && notifications && _host->unreadAuthRequests(*contact) >= 1)
        notifications->notifyOnContactChatMessage(*contact, *message);
}
