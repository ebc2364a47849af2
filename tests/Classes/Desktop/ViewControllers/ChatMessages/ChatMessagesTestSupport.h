/*
 * Turns what a chat list or panel does into plain strings that a test can compare. The fixture
 * registers the recording client, builds an account on it and publishes the application object;
 * `setContacts`, `say` and `followUp` then feed that account, and `context()` hands the shared
 * services to the object under test. Calls gather in one list in the order they were made, and
 * `takeCalls` empties it between checks. Message times and `now()` both derive from
 * `services.clock`, so moving that field moves the list's idea of the present.
 */
#pragma once
// The chat's message list and panel against a recording account: the
// services record what the list and panel ask for, the client records spam
// reports, and time stands still until a test moves it.
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"

#include "AccountTestSupport.h"

#include "CoreLogic/DataModel/AgentContactList.h"

#include <QStringList>
#include <QUrl>

#include <functional>

namespace chattest {

// The wording of the recorded lines is what tests compare against, so a change to a format string
// here must be made in their expected strings too.
class RecordingServices final : public Desktop::ChatMessagesServices {
public:
    void cancelTransfer(AccountConnection*, const QString& contactId, quint64 index, bool upload) override
    {
        record(QStringLiteral("cancel%1 %2 %3").arg(upload ? "Upload" : "Download", contactId).arg(index));
    }
    void downloadFile(AccountConnection*, const QString&, quint64 index, const QString& fileUrl) override
    {
        record(QStringLiteral("download %1 %2").arg(index).arg(fileUrl));
    }
    void resendFile(AccountConnection*, const Zorq::AgentContact&, quint64 index, bool isLastLine) override
    {
        record(QStringLiteral("resend %1 %2").arg(index).arg(isLastLine ? "last" : "earlier"));
    }
    void previewImage(const QString& path) override { record(QStringLiteral("preview ") + path); }
    void openLocationOfFile(const QString& path) override { record(QStringLiteral("reveal ") + path); }
    // A fixed folder makes paths predictable: a link naming "pic 1.png" is recorded as "preview
    // /downloads/pic 1.png".
    QString downloadsFolder() const override { return QStringLiteral("/downloads"); }
    void startCall(const Zorq::AgentContact& contact, bool withVideo) override
    {
        record(QStringLiteral("call %1%2").arg(contact.getId(), withVideo ? " video" : ""));
    }
    bool performZorqCommand(const QUrl& url, const QString&, const QString&) override
    {
        // Another scheme is turned down without a record, so the false result alone tells the
        // caller that the link was not handled here.
        if (url.scheme() != QLatin1String("zorq"))
            return false;
        record(QStringLiteral("command ") + url.toString());
        return true;
    }
    void openUrl(const QUrl& url, int32_t method, const QString&) override
    {
        record(QStringLiteral("open %1 %2").arg(method).arg(url.toString()));
    }
    void addContact(const Zorq::AgentContact& contact) override
    {
        // Both flag words are written in hexadecimal, so "flags 30" means 0x30.
        record(QStringLiteral("add %1 flags %2 group %3 server %4")
                   .arg(contact.getId())
                   .arg(contact.flags(), 0, 16)
                   .arg(contact.groupId())
                   .arg(contact.serverFlags(), 0, 16));
    }
    void deleteContact(const Zorq::AgentContact& contact) override { record(QStringLiteral("delete ") + contact.getId()); }
    void showAuthorizationSheet(QWidget*, const Zorq::AgentContact& contact) override
    {
        record(QStringLiteral("authorize ") + contact.getId());
    }
    void openAntiSpamSettings() override { record(QStringLiteral("antispam")); }
    bool confirm(QWidget*, const QString& message, const QString&, const QString&, bool removes) override
    {
        // The question is recorded before the answer is given, so a refused action still leaves
        // its question in the list.
        record((removes ? QStringLiteral("ask to remove ") : QStringLiteral("ask ")) + message);
        return confirmAnswer;
    }
    void showError(QWidget*, const QString& message, const QString&) override { record(QStringLiteral("error ") + message); }
    double now() const override { return clock; }

    // Copies the calls and then clears them, so each check sees only what happened since the one
    // before.
    QStringList takeCalls()
    {
        QStringList taken = calls;
        calls.clear();
        return taken;
    }

    // Open to tests that wait for a call and must look without emptying the list.
    QStringList calls;
    // Questions are accepted unless a test sets this to false first.
    bool confirmAnswer = true;
    // Seconds since 1970.
    double clock = 1'700'000'000;

private:
    void record(const QString& call) { calls << call; }
};

// A client that is online and keeps the spam reports it is asked to send.
class SpamRecordingClient final : public CommunicationManager {
public:
    using CommunicationManager::CommunicationManager;
    ConnectionState connectionState() const override { return state; }
    // Only the text is kept, which is enough to tell which message was reported.
    void reportOnSpamMessage(const Zorq::AgentChatMessage& message) override { reports << message.text(); }

    ConnectionState state = ConnectionState::kStateOnline;
    QStringList reports;
};

class ChatMessagesFixture : public accounttest::AccountFixture {
protected:
    ChatMessagesFixture()
    {
        // Registered before the account is made, so that its communication manager is a
        // `SpamRecordingClient`; the unchecked cast in `client()` depends on this.
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, [](AccountConnection* a) {
            return std::make_unique<SpamRecordingClient>(a);
        });
        account = makeAccount();
        account->setUserName(QStringLiteral("me"));
        account->setUserDomain(QStringLiteral("zorq.test"));
        peer = accounttest::makeContact(QStringLiteral("peer@zorq.test"));
        peer.setNickname(QStringLiteral("Peer"));
        // The application object gets a plain pointer; `account` keeps the ownership.
        app.accounts << account.get();
        SetSharedApplicationManager(&app);
    }
    ~ChatMessagesFixture() override
    {
        // This body runs before the members are destroyed, so the shared pointer and the account
        // list are emptied while the account still exists.
        SetSharedApplicationManager(nullptr);
        app.accounts.clear();
    }

    // The account's list holds these contacts (in group "0" unless `groups` is false).
    void setContacts(const QList<Zorq::AgentContact>& contacts, bool groups = true)
    {
        // `makeList` supplies the group, while the bare list below has none, which lets a test
        // reach the path where no group can be found.
        Zorq::AgentContactList list = groups ? accounttest::makeList(contacts) : Zorq::AgentContactList();
        if (!groups) {
            list.setAccountId(QStringLiteral("1_0"));
            for (const Zorq::AgentContact& c : contacts)
                list.addOrUpdateContact(&c);
        }
        account->setContactList(&list);
    }
    // A message in the peer's history; `fromSelf` makes it the user's own.
    void say(const QString& text, uint32_t flags = 0, bool fromSelf = false, double at = 0)
    {
        // Without `at`, the time is the clock less 1,000,000 s plus 600 s per message: the first
        // lands at 1,699,000,600 and the second at 1,699,001,200, both well before the clock.
        auto message = std::make_unique<Zorq::AgentChatMessage>();
        message->setContact(fromSelf ? account->selfContact() : &peer);
        message->setText(text);
        message->setFlags(flags);
        // Ten minutes apart, so that no message groups with the one before.
        message->setTime(Platform::Date::fromTimeIntervalSince1970(at ? at : services.clock - 1e6 + 600.0 * (++_said)));
        account->addUserChatMessageToHistory(peer.getId(), std::move(message));
    }
    // A follow-up of the newest message in the peer's history; `use` gets it
    // while the history is held, as a list hears of it.
    void followUp(const QString& text, const std::function<void(const Zorq::AgentChatMessage&)>& use)
    {
        // Getting the history holds it until the matching release below, so `use` must not keep
        // the reference it is given.
        Zorq::AgentChatMessagesList* history = account->history().getUserChatHistory(peer.getId());
        ASSERT_TRUE(history && history->count() > 0);
        auto* child = new Zorq::AgentChatMessage;
        child->setContact(&peer);
        child->setText(text);
        // The child is attached before `use` runs, so the callback sees it as part of the newest
        // message.
        history->at(history->count() - 1)->addChildMessage(child);
        use(*child);
        account->history().releaseUserChatHistory(peer.getId());
    }
    SpamRecordingClient& client() { return static_cast<SpamRecordingClient&>(*account->communicationManager()); }

    // What the list and panel under test are given.
    Desktop::ChatMessagesContext context() { return {app, AgentDataHolder::shared(), services}; }

    // Declared before `account`, so it is destroyed after it.
    RecordingServices services;
    std::unique_ptr<AccountConnection> account;
    Zorq::AgentContact peer;

private:
    // Goes up only for messages without an explicit time, and before use, so the first one counts
    // as 1.
    int _said = 0;
};

}  // namespace chattest
