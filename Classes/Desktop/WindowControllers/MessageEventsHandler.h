#pragma once
// The accounts' message events as the user hears and sees them, a part of
// the application: the sound, the chat opened on a new message (while
// no chat is in sight, later and one per turn of the event loop) and the
// desktop notice once the message is filed. The core's message hooks reach
// it; what the handler needs of the application comes through its host. Main thread only.
#include <cstdint>
#include <memory>
#include <vector>

class AccountConnection;
class AgentDataHolder;
class DesktopNotificationsController;
class QObject;

namespace Zorq {
class AgentChatMessage;
class AgentContact;
}

class MessageEventsHost {
public:
    virtual ~MessageEventsHost() = default;
    virtual AgentDataHolder& preferences() = 0;
    virtual void playSound(int type) = 0;
    // Opens the contact's chat as a new message or request does.
    virtual void openChat(const Zorq::AgentContact& contact, bool isAuthRequest) = 0;
    // Whether a chat opened now is in sight (the main window shown, not minimized).
    virtual bool chatsInSight() const = 0;
    // Null while the event sources are stopped.
    virtual DesktopNotificationsController* notifications() = 0;
    virtual int64_t unreadChatMessages(const Zorq::AgentContact& contact) const = 0;
    virtual int64_t unreadBlogMessages(const Zorq::AgentContact& contact) const = 0;
    virtual int64_t unreadAuthRequests(const Zorq::AgentContact& contact) const = 0;
};

class MessageEventsHandler final {
public:
    // Between two chats opened in the background. A timer, not a queued call:
    // queued calls run in one pass with whatever else was queued (the socket
    // reader's slices), and that pass holds the loop for all of them.
    static constexpr int kChatOpenSpacingMs = 1;

    explicit MessageEventsHandler(std::unique_ptr<MessageEventsHost> host);
    ~MessageEventsHandler();

    void chatMessageCame(AccountConnection* account, Zorq::AgentContact* contact, Zorq::AgentChatMessage* message);
    void chatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                              Zorq::AgentChatMessage* message);
    void authRequestCame(AccountConnection* account, Zorq::AgentContact* contact, Zorq::AgentChatMessage* message);
    void authRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                              Zorq::AgentChatMessage* message);

private:
    bool mayNotifyAboutMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                               const Zorq::AgentChatMessage& message) const;
    void openChatOnIncomingMessage(const Zorq::AgentContact& contact);
    void openNextQueuedChat();

    std::unique_ptr<MessageEventsHost> _host;
    std::vector<Zorq::AgentContact> _queuedChatOpens;
    // The context of the queued turns: they end with the handler.
    std::unique_ptr<QObject> _chatOpenTurns;
};
