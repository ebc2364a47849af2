// The message events on a recording host: what sounds, which chat opens and
// when, by the preferences; chats out of sight open one per turn and never
// after the handler is gone.
#include "Classes/Desktop/WindowControllers/MessageEventsHandler.h"

#include "AccountTestSupport.h"
#include "ApplicationManagerTestSupport.h"
#include "DelegateTestSupport.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using accounttest::incomingMessage;
using accounttest::makeContact;

// came() picks the handler's entry point by this bit and also passes it on in the message it
// builds, so the two agree.
constexpr uint32_t kAuthRequestFlag = 0x8;

class RecordingEventsHost final : public MessageEventsHost {
public:
    // The log and the in-sight flag are held by reference: a test reads what the host wrote, and a
    // change to the flag counts from the next question on.
    RecordingEventsHost(AgentDataHolder& prefs, QStringList& log, const bool& inSight)
        : _prefs(prefs), _log(log), _inSight(inSight)
    {
    }

    AgentDataHolder& preferences() override { return _prefs; }
    void playSound(int type) override { _log << QStringLiteral("sound:%1").arg(type); }
    void openChat(const Zorq::AgentContact& contact, bool isAuthRequest) override
    {
        _log << (isAuthRequest ? QStringLiteral("request:") : QStringLiteral("chat:")) + contact.getId();
    }
    bool chatsInSight() const override { return _inSight; }
    // With no controller to hand out, these tests see sounds and chats only.
    DesktopNotificationsController* notifications() override { return nullptr; }
    int64_t unreadChatMessages(const Zorq::AgentContact&) const override { return 1; }
    int64_t unreadBlogMessages(const Zorq::AgentContact&) const override { return 1; }
    int64_t unreadAuthRequests(const Zorq::AgentContact&) const override { return 1; }

private:
    AgentDataHolder& _prefs;
    QStringList& _log;
    const bool& _inSight;
};

class MessageEventsHandlerTest : public apptest::ManagerFixture {
protected:
    MessageEventsHandlerTest()
    {
        startedManager();
        // This runs in the constructor's body, when log and inSight are already initialised, since
        // the host takes references to both.
        handler = std::make_unique<MessageEventsHandler>(std::make_unique<RecordingEventsHost>(dataHolder(), log, inSight));
    }
    AccountConnection& main() { return *manager().mainAccountConnection(); }
    // A message from the contact reaches the handler.
    void came(const Zorq::AgentContact& from, uint32_t flags = 0)
    {
        // The handler takes a pointer to a contact it may change, so it gets a copy. The copy ends
        // with this call, so a chat opened in a later turn cannot go by that pointer.
        Zorq::AgentContact contact = from;
        const std::unique_ptr<Zorq::AgentChatMessage> message = incomingMessage(main(), from, QStringLiteral("hi"), flags);
        if (flags & kAuthRequestFlag)
            handler->authRequestCame(&main(), &contact, message.get());
        else
            handler->chatMessageCame(&main(), &contact, message.get());
    }
    static void nextTurn() { wintest::nextChatOpenTurn(); }

    QStringList log;
    bool inSight = true;
    // Declared last and so destroyed first: the host inside refers to log and inSight, which must
    // outlive it.
    std::unique_ptr<MessageEventsHandler> handler;
};

TEST_F(MessageEventsHandlerTest, SoundsAndOpensTheChatAsThePreferencesSay)
{
    const QString sound = QStringLiteral("sound:%1").arg(SoundManager::kMessageSound);
    const QString authSound = QStringLiteral("sound:%1").arg(SoundManager::kAuthSound);
    // The expected log is the complete one, so an extra sound or chat fails as well as a missing
    // one. The two rows with notices off still allow opening chats, yet expect nothing: the notice
    // preference governs both the sound and the chat.
    const struct {
        const char* what;
        uint32_t flags;
        bool notify;
        bool open;
        QStringList log;
    } cases[] = {
        {"a message", 0, true, true, {sound, "chat:anna@zorq.test"}},
        {"a message, chats not opened", 0, true, false, {sound}},
        {"a message, no notices", 0, false, true, {}},
        {"a request", kAuthRequestFlag, true, true, {authSound, "request:anna@zorq.test"}},
        {"a request, no notices", kAuthRequestFlag, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One handler serves every row, so the log starts empty for each. Chats are in sight here,
        // and a chat must be logged before came() returns, with no turn in between.
        log.clear();
        dataHolder().setNotifyAboutNewChatMsg(c.notify);
        dataHolder().setOpenChatDialogOnNewMessage(c.open);
        came(makeContact(QStringLiteral("anna@zorq.test")), c.flags);
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(MessageEventsHandlerTest, ChatsOutOfSightOpenOnePerTurnAndNotAfterTheHandlerIsGone)
{
    dataHolder().setNotifyAboutNewChatMsg(true);
    dataHolder().setOpenChatDialogOnNewMessage(true);
    const Zorq::AgentContact anna = makeContact(QStringLiteral("anna@zorq.test"));
    const Zorq::AgentContact petr = makeContact(QStringLiteral("petr@zorq.test"));
    // Leaves out the sounds that share the log, and reads the log afresh at each call.
    const auto chats = [&] { return log.filter(QStringLiteral("chat:")); };
    inSight = false;
    came(anna);
    came(petr);
    // A second message from anna while her chat is queued must not put off petr's: the two turns
    // below give anna, then petr.
    came(anna);
    EXPECT_TRUE(chats().isEmpty());
    nextTurn();
    EXPECT_EQ(chats(), QStringList{"chat:anna@zorq.test"});
    // Back in sight, a new chat still waits behind the queued one.
    inSight = true;
    came(makeContact(QStringLiteral("ivan@zorq.test")));
    EXPECT_EQ(chats().size(), 1);
    nextTurn();
    EXPECT_EQ(chats(), (QStringList{"chat:anna@zorq.test", "chat:petr@zorq.test"}));

    // Ivan's chat is still waiting at this point, so the turn after the reset would log a third
    // chat if the queue outlived the handler.
    handler.reset();
    nextTurn();
    EXPECT_EQ(chats().size(), 2);
}

}  // namespace
