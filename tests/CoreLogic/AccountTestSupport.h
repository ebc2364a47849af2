#pragma once
// Fixtures for the account and protocol-client suites: a clock the tests
// advance by hand, a protocol client that records what it would send, an
// application manager that records its hooks, and a listener that records
// what an account reports.
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include "ImClient/AgentRecords.h"

#include "Platform/PlistValue.h"
#include "Platform/UserDefaults.h"

#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace accounttest {

// Waits as zztest::waitFor does but without running the event loop: the test
// holds the client where it is (inside one of its callbacks, say) while a
// peer process does its part, which `done` reads from the peer's log.
template <class Done>
bool waitWithoutEvents(Done done, int ms = 5000)
{
    QDeadlineTimer deadline(zztest::limitMs(ms));
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QThread::msleep(1);
    }
    return true;
}

// Time stands still until advance(); timers due on the way fire in order.
class FakeClock final : public CoreClock {
public:
    explicit FakeClock(Platform::Date start = Platform::Date::fromTimeIntervalSince1970(1'700'000'000));
    ~FakeClock() override;

    Platform::Date now() const override;
    std::unique_ptr<CoreTimer> schedule(double intervalSeconds, bool repeats,
                                        std::function<void()> operation) override;
    void advance(double seconds);
    int pendingTimers() const;
    // The intervals the pending timers were scheduled with.
    std::vector<double> pendingIntervals() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

// Gives every packet the next sequence number as its id and keeps a copy.
class FakeCommunicationManager final : public CommunicationManager {
public:
    using CommunicationManager::CommunicationManager;

    ConnectionState connectionState() const override { return state; }
    bool peerSupportsWakingUp(const Zorq::AgentContact&) const override { return supportsWakeUp; }
    std::shared_ptr<AgentContactStatus> currentOnlineStatus() const override { return onlineStatus; }
    void requestContactInfo(const Zorq::AgentContactInfoBase& contact) override;
    void allocateVoipSession() override { calls << QStringLiteral("allocate"); }
    void sendUdpMedia(const Qeb::UdpMedia* media) override;
    void sendUdpMediaAck(const Qeb::UdpMediaAck* ack) override;
    void sendVoiceStats(const Qeb::TalkSuccess* stats) override;
    // Reaches state 4 as a protocol client does: listeners hear it and a
    // watch list left from the last session starts being checked.
    void goOnline();
    void goOffline();
    using CommunicationManager::addOrModifyContact;
    using CommunicationManager::hasWatchedMessages;

    ConnectionState state = ConnectionState::kStateIdle;
    uint32_t nextSequence = 1;
    bool refuseOperations = false;
    bool supportsWakeUp = true;
    std::vector<Zorq::AgentChatMessage> sent;
    QStringList sentConferenceMembers;  // copies do not keep the member
    struct Operation {
        int32_t operationId;
        QString contactId;
        QVariant userData;
    };
    std::vector<Operation> operations;
    std::shared_ptr<AgentContactStatus> onlineStatus;
    QStringList requestedInfos;  // contact ids, in order
    QStringList calls;           // call signalling as short lines
    // Copies of what the call signalling sent, in order.
    std::vector<Qeb::UdpMedia> invitations;
    std::vector<Qeb::UdpMediaAck> answers;
    std::vector<Qeb::TalkSuccess> talks;

protected:
    void performMessageSending(Zorq::AgentChatMessage& message) override;
    QString performContactAdditionOrModification(const Zorq::AgentContact& contact, int32_t operationId,
                                                 const QVariant& userData) override;
};

class TestApplicationManager final : public ApplicationManagerInterface {
public:
    explicit TestApplicationManager(const QString& folder);
    ~TestApplicationManager() override;

    AgentDataHolder& dataHolder() override { return *_dataHolder; }
    QString dataRootPath() const override { return _dataRoot; }
    CommunicationManager* mainCommunicationManager() override { return mainClient; }
    void showActivityIndicator(bool) override { hooks << QStringLiteral("activity"); }
    void hideActivityIndicator() override { hooks << QStringLiteral("activityEnd"); }
    void wakeUp(const Zorq::AgentContact& contact) override { hooks << QStringLiteral("wakeUp:") + contact.getId(); }
    void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) override
    {
        hooks << QStringLiteral("online:") + contact.getId();
    }
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) override
    {
        hooks << QStringLiteral("status:") + contact.getId();
    }
    void notifyOnContactBirthDay(const Zorq::AgentContact& contact) override
    {
        hooks << QStringLiteral("birthday:") + contact.getId();
    }

    void setContactListWasReceived(bool received) override
    {
        hooks << QStringLiteral("contactListReceived:%1").arg(received);
    }
    void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                            int32_t statusIndex, CommunicationManager*) override;
    QList<AccountConnection*> accountConnections() const override { return accounts; }

    Platform::UserDefaults& defaults() { return *_defaults; }

    CommunicationManager* mainClient = nullptr;
    QList<AccountConnection*> accounts;
    QStringList hooks;

private:
    QString _dataRoot;
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<AgentDataHolder> _dataHolder;
};

// Records property numbers (with the contact id where the value is a contact)
// and the chat and typing callbacks as short lines.
class RecordingDelegate final : public AgentAccountConnectionDelegate {
public:
    void onPropertyChanged(void* sender, int32_t propertyIndex, const void* value) override;
    void onPropertyError(void*, int32_t propertyIndex, const QVariant& context, const QString&) override
    {
        events << QStringLiteral("error:%1:%2").arg(propertyIndex).arg(context.toString());
    }
    void onChatMessageCame(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m) override;
    void onChatMessageProcessed(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m) override;
    void onChatMessageRemoved(AccountConnection*, const Zorq::AgentContact& c, const Zorq::AgentChatMessage& m) override;
    void onAuthRequestCame(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m) override;
    void onAuthRequestProcessed(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m) override;
    void onUserDidStartTypingMessage(AccountConnection*, const Zorq::AgentContact& c,
                                     const Zorq::AgentContact* member) override;
    void onUserDidStopTypingMessage(AccountConnection*, const Zorq::AgentContact& c,
                                    const Zorq::AgentContact* member) override;

    QStringList events;
    std::function<void(const QString& event)> onEvent;

private:
    void record(const QString& event);
};

// A temporary data root, the fake clock, the fake client for type 0 and an
// application manager; accounts live in <root>/Accounts/acc/<connection id>.
class AccountFixture : public ::testing::Test {
protected:
    AccountFixture();
    ~AccountFixture() override;

    std::unique_ptr<AccountConnection> makeAccount(const QString& connectionId = QStringLiteral("1_0"),
                                                   bool isMain = true, int32_t type = 0);
    // An account logged in as user@mail.example with its client online.
    std::unique_ptr<AccountConnection> makeOnlineAccount();
    // The same holding these contacts, its own contact loaded.
    std::unique_ptr<AccountConnection> makeOnlineAccountWith(const QList<Zorq::AgentContact>& contacts);
    QString accountsFolder() const { return tmp.path() + QStringLiteral("/Accounts/acc"); }
    QString connectionFolder(const QString& connectionId = QStringLiteral("1_0")) const
    {
        return accountsFolder() + u'/' + connectionId;
    }
    void writeUserPlist(const Platform::PlistDictionary& user, const QString& connectionId = QStringLiteral("1_0"));
    static FakeCommunicationManager& client(AccountConnection& account);

    QTemporaryDir tmp;
    FakeClock clock;
    TestApplicationManager app{tmp.path()};
};

// An own-protocol contact in group "0", online when asked.
Zorq::AgentContact makeContact(const QString& id, bool online = false);
// A list holding one group "0" and the contacts.
Zorq::AgentContactList makeList(const QList<Zorq::AgentContact>& contacts);
// The texts of the contact's full archive in order, follow-ups included (a
// message's followers from the same sender are its children).
QStringList archiveTexts(AccountConnection& account, const QString& contactId);
// An incoming message from the contact to the account's own contact.
std::unique_ptr<Zorq::AgentChatMessage> incomingMessage(AccountConnection& account, const Zorq::AgentContact& from,
                                                        const QString& text, uint32_t flags = 0);
// The keys of a stored property list as Python's plistlib reads them: the
// top-level keys, or with `path` the keys at that place ("history/0").
QStringList plistlibKeys(const QString& file, const QString& path = {});

}  // namespace accounttest
