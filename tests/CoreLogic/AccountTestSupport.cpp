/*
 * Lets tests run real account objects without a network or real waiting. The fake clock becomes
 * the process-wide source of time and runs timers only while a test advances it; the fake client,
 * the application manager and the listener turn what reaches them into records a test can compare.
 * The fixture ties these together: it registers a factory so that accounts get the fake client,
 * and an online account is made by storing user.plist, constructing the account, then starting its
 * client and reporting it online. The free functions at the end build contacts, lists and messages
 * and read stored data back.
 */
#include "AccountTestSupport.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"

#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "ImClient/AgentRecords.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace accounttest {

// ---- clock ----

struct FakeClock::State {
    // `due` is an absolute time in seconds since the reference date, while `interval` is kept for
    // repeats. The operation is shared so that advance() can hold on to it after the entry is
    // gone.
    struct Timer {
        double due = 0;
        double interval = 0;
        bool repeats = false;
        std::shared_ptr<std::function<void()>> operation;
    };
    Platform::Date now;
    std::map<uint64_t, Timer> timers;  // by scheduling order
    // Ids only grow and are never reused, so the map's order is the scheduling order and a late
    // cancel can't hit a newer timer.
    uint64_t nextId = 1;
};

namespace {

// The handle a caller owns: destroying it cancels the timer. The state is held as weak_ptr<void>
// because FakeClock::State is private and can't be named here.
class FakeTimer final : public CoreTimer {
public:
    FakeTimer(std::weak_ptr<void> state, std::function<void(uint64_t)> cancel, uint64_t id)
        : _state(std::move(state)), _cancel(std::move(cancel)), _id(id)
    {
    }
    ~FakeTimer() override
    {
        // The handle may outlive the clock. `_cancel` holds a raw pointer to the state, so it may
        // run only while the state still exists.
        if (!_state.expired())
            _cancel(_id);
    }

private:
    std::weak_ptr<void> _state;
    std::function<void(uint64_t)> _cancel;
    uint64_t _id;
};

}  // namespace

FakeClock::FakeClock(Platform::Date start) : _state(std::make_shared<State>())
{
    _state->now = start;
    // Captured weakly, so the global time source doesn't keep the state alive; once the state is
    // gone it yields a default Date.
    std::weak_ptr<State> weak = _state;
    Platform::Date::setNowSource([weak] {
        const auto state = weak.lock();
        return state ? state->now : Platform::Date();
    });
    CoreClock::setCurrent(this);
}

FakeClock::~FakeClock()
{
    // Both hooks are global and lead to this object, so they're taken out before the members are
    // destroyed.
    CoreClock::setCurrent(nullptr);
    Platform::Date::setNowSource({});
}

Platform::Date FakeClock::now() const
{
    return _state->now;
}

// Stores the timer and returns the handle that keeps it scheduled; a caller that drops the handle
// cancels at once. Nothing runs here, even with an interval of 0: the operation waits for the next
// advance().
std::unique_ptr<CoreTimer> FakeClock::schedule(double intervalSeconds, bool repeats, std::function<void()> operation)
{
    const uint64_t id = _state->nextId++;
    State::Timer timer;
    timer.due = _state->now.timeIntervalSinceReferenceDate() + intervalSeconds;
    timer.interval = intervalSeconds;
    timer.repeats = repeats;
    timer.operation = std::make_shared<std::function<void()>>(std::move(operation));
    _state->timers.emplace(id, std::move(timer));
    State* raw = _state.get();
    // The raw pointer is covered by FakeTimer's expiry check. For a one-shot timer that has
    // already fired, the erase finds nothing and does no harm.
    return std::make_unique<FakeTimer>(_state, [raw](uint64_t timerId) { raw->timers.erase(timerId); }, id);
}

// Fires due timers one at a time, with now() set to each one's due time. With a repeating timer of
// 10 seconds and a one-shot of 25, advance(30) runs them at 10, 20, 25 and 30, as a timer due
// exactly at the target still fires. The map is searched afresh each round because an operation
// may schedule or cancel timers.
void FakeClock::advance(double seconds)
{
    const double target = _state->now.timeIntervalSinceReferenceDate() + seconds;
    for (;;) {
        auto next = _state->timers.end();
        for (auto it = _state->timers.begin(); it != _state->timers.end(); ++it) {
            // The strict comparison leaves a tie with the timer scheduled first.
            if (it->second.due <= target && (next == _state->timers.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == _state->timers.end())
            break;
        const uint64_t id = next->first;
        // A timer due in the past, such as one scheduled with a negative interval, fires at the
        // present time instead of turning the clock back.
        _state->now = Platform::Date::fromTimeIntervalSinceReferenceDate(std::max(
            next->second.due, _state->now.timeIntervalSinceReferenceDate()));
        // Copied before the entry is erased and before the call: the operation may destroy its own
        // handle, which would otherwise delete the function while it runs.
        const auto operation = next->second.operation;
        // The next due time counts from the last one, so repeats don't drift. The minimum step
        // matters for an interval of 0, whose due time would never pass the target, leaving the
        // loop without an end. The entry is updated or erased before the operation runs, as `next`
        // may be invalid afterwards.
        if (next->second.repeats)
            next->second.due += std::max(next->second.interval, 1e-6);
        else
            _state->timers.erase(next);
        (*operation)();
        (void)id;
    }
    // Covers the rest of the way after the last timer, or all of it when none was due.
    _state->now = Platform::Date::fromTimeIntervalSinceReferenceDate(target);
}

int FakeClock::pendingTimers() const
{
    return int(_state->timers.size());
}

// Listed in scheduling order. These aren't remaining times: a timer of 10 seconds still shows 10
// after advance(4).
std::vector<double> FakeClock::pendingIntervals() const
{
    std::vector<double> intervals;
    for (const auto& [id, timer] : _state->timers)
        intervals.push_back(timer.interval);
    return intervals;
}

// ---- client ----

void FakeCommunicationManager::goOnline()
{
    // Set before the notification, so a listener that asks for connectionState() already gets the
    // new state. The watch timer starts last, and only if messages are being watched.
    state = ConnectionState::kStateOnline;
    notifyDelegatesOnConnectionState(state);
    if (hasWatchedMessages())
        startWatchTimer();
}

void FakeCommunicationManager::goOffline()
{
    // The state becomes failed, not idle, so TestApplicationManager::changeOnlineStatus() still
    // adds its mark for this client.
    state = ConnectionState::kStateFailed;
    notifyDelegatesOnConnectionState(state);
}

void FakeCommunicationManager::performMessageSending(Zorq::AgentChatMessage& message)
{
    // The id goes into the caller's message before the copy is taken, so the caller's object and
    // the entry in `sent` carry the same one.
    message.setIdFromNumber(nextSequence++);
    sent.push_back(message);
    // One entry per message, empty without a member, so the indexes match those of `sent`.
    sentConferenceMembers << (message.conferenceMember() ? message.conferenceMember()->getId() : QString());
}

// A null string means refused, and then nothing is recorded. Otherwise the id is the next number
// in hexadecimal, so 26 gives "1a"; messages draw on the same counter, so the ids depend on what
// was sent before.
QString FakeCommunicationManager::performContactAdditionOrModification(const Zorq::AgentContact& contact,
                                                                       int32_t operationId, const QVariant& userData)
{
    if (refuseOperations)
        return QString();
    operations.push_back({operationId, contact.getId(), userData});
    return QString::number(nextSequence++, 16);
}

void FakeCommunicationManager::requestContactInfo(const Zorq::AgentContactInfoBase& contact)
{
    // The base class still does its own work; the fake only adds the id to its record.
    CommunicationManager::requestContactInfo(contact);
    requestedInfos << contact.getId();
}

void FakeCommunicationManager::sendUdpMedia(const Qeb::UdpMedia* media)
{
    // `calls` keeps the order across the different kinds of signalling, while the vectors keep
    // full copies, usable after the caller's record is gone.
    calls << QStringLiteral("invite:%1").arg(media->session_id);
    invitations.push_back(*media);
}

void FakeCommunicationManager::sendUdpMediaAck(const Qeb::UdpMediaAck* ack)
{
    calls << QStringLiteral("answer:%1").arg(ack->status);
    answers.push_back(*ack);
}

void FakeCommunicationManager::sendVoiceStats(const Qeb::TalkSuccess* stats)
{
    calls << QStringLiteral("stats:%1").arg(stats->duration);
    talks.push_back(*stats);
}

// ---- application manager ----

TestApplicationManager::TestApplicationManager(const QString& folder)
    : _dataRoot(folder + QStringLiteral("/data")),
      _defaults(std::make_unique<Platform::UserDefaults>(folder + QStringLiteral("/defaults.plist"))),
      _dataHolder(std::make_unique<AgentDataHolder>(*_defaults))
{
}

// Members go in reverse order of declaration, so the data holder is destroyed before the defaults
// it was built on.
TestApplicationManager::~TestApplicationManager() = default;

// Code 1, an empty URI and index 0 give "changeOnlineStatus:1::0"; a null status shows as -1. The
// ":connected" suffix is added for any client state other than idle.
void TestApplicationManager::changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status,
                                                const QString& statusUri, int32_t statusIndex,
                                                CommunicationManager* client)
{
    // A client still connected at this point is marked.
    hooks << QStringLiteral("changeOnlineStatus:%1:%2:%3%4")
                 .arg(status ? status->zorqcode() : -1)
                 .arg(statusUri)
                 .arg(statusIndex)
                 .arg(client && client->connectionState() != ConnectionState::kStateIdle ? QStringLiteral(":connected") : QString());
}

// ---- listener ----

void RecordingDelegate::record(const QString& event)
{
    // Stored before the callback runs, so `onEvent` finds the event already in the list.
    // onPropertyError() appends to `events` directly and doesn't reach the callback.
    events << event;
    if (onEvent)
        onEvent(event);
}

void RecordingDelegate::onPropertyChanged(void*, int32_t propertyIndex, const void* value)
{
    // `value` has no type of its own; the property decides what it points at. A property whose
    // value is a contact has to be listed here to have its id recorded, and a wrong entry would
    // cast to the wrong type. For the cleared history only null or not null is looked at.
    const auto property = AccountProperty(propertyIndex);
    // The own contact's notices point at it, as the contact notices do at theirs.
    const bool aboutContact = IsContactChange(property) || property == kAccountPropContactLocation ||
                              property == kAccountPropSelfStatus || property == kAccountPropSelfNick ||
                              property == kAccountPropSelfBlog;
    if (property == kAccountPropUserAccount || property == kAccountPropPassword)
        record(QStringLiteral("prop:%1:%2").arg(propertyIndex).arg(*static_cast<const QString*>(value)));
    else if (aboutContact)
        record(QStringLiteral("prop:%1:%2")
                   .arg(propertyIndex)
                   .arg(static_cast<const Zorq::AgentContact*>(value)->getId()));
    else if (property == kAccountPropHistoryCleared)
        record(QStringLiteral("prop:25:%1").arg(value ? QStringLiteral("cached") : QStringLiteral("none")));
    else
        record(QStringLiteral("prop:%1").arg(propertyIndex));
}

void RecordingDelegate::onChatMessageCame(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m)
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside the message text is
    // recorded as it stands.
    record(QStringLiteral("came:%1:%2").arg(c->getId(), m->text()));
}

void RecordingDelegate::onChatMessageProcessed(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m)
{
    record(QStringLiteral("processed:%1:%2").arg(c->getId(), m->text()));
}

void RecordingDelegate::onChatMessageRemoved(AccountConnection*, const Zorq::AgentContact& c,
                                             const Zorq::AgentChatMessage& m)
{
    record(QStringLiteral("removed:%1:%2").arg(c.getId(), m.text()));
}

void RecordingDelegate::onAuthRequestCame(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m)
{
    record(QStringLiteral("authCame:%1:%2").arg(c->getId(), m->text()));
}

void RecordingDelegate::onAuthRequestProcessed(AccountConnection*, Zorq::AgentContact* c, Zorq::AgentChatMessage* m)
{
    record(QStringLiteral("authProcessed:%1:%2").arg(c->getId(), m->text()));
}

void RecordingDelegate::onUserDidStartTypingMessage(AccountConnection*, const Zorq::AgentContact& c,
                                                    const Zorq::AgentContact* member)
{
    // A "-" in the last place means the notice came without a conference member.
    record(QStringLiteral("typing:%1:%2").arg(c.getId(), member ? member->getId() : QStringLiteral("-")));
}

void RecordingDelegate::onUserDidStopTypingMessage(AccountConnection*, const Zorq::AgentContact& c,
                                                   const Zorq::AgentContact* member)
{
    record(QStringLiteral("stopped:%1:%2").arg(c.getId(), member ? member->getId() : QStringLiteral("-")));
}

// ---- fixture ----

AccountFixture::AccountFixture()
{
    // Registered before any test body runs, so each account of this type constructed there gets
    // the fake client; client() relies on that for its cast.
    CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, [](AccountConnection* a) {
        return std::make_unique<FakeCommunicationManager>(a);
    });
}

AccountFixture::~AccountFixture()
{
    CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
}

std::unique_ptr<AccountConnection> AccountFixture::makeAccount(const QString& connectionId, bool isMain,
                                                               int32_t type)
{
    // The account gets a pointer to the fixture's `app`, so it must be destroyed before the
    // fixture, as a local in the test body is.
    return std::make_unique<AccountConnection>(&app, type, QStringLiteral("acc"), connectionId, accountsFolder(),
                                               isMain);
}

std::unique_ptr<AccountConnection> AccountFixture::makeOnlineAccount()
{
    // The file must be in place first, because the account reads it while being constructed.
    writeUserPlist({{"name", "user"}, {"domain", "mail.example"}});
    std::unique_ptr<AccountConnection> account = makeAccount();
    // Set before the client starts, so code that asks the application for its main client during
    // the start finds this one. The pointer doesn't own the client.
    app.mainClient = account->communicationManager();
    client(*account).startCommunication();
    client(*account).goOnline();
    return account;
}

std::unique_ptr<AccountConnection> AccountFixture::makeOnlineAccountWith(const QList<Zorq::AgentContact>& contacts)
{
    std::unique_ptr<AccountConnection> account = makeOnlineAccount();
    const Zorq::AgentContactList list = makeList(contacts);
    account->setContactList(&list);
    // Called for its effect; the own contact is then present before the test's steps begin.
    account->selfContact();
    return account;
}

void AccountFixture::writeUserPlist(const Platform::PlistDictionary& user, const QString& connectionId)
{
    // Being fatal only to this function, a failure is reported here while the calling test carries
    // on.
    ASSERT_TRUE(AccountStorage::savePropertyListObject(user, connectionFolder(connectionId) + "/user.plist"));
}

FakeCommunicationManager& AccountFixture::client(AccountConnection& account)
{
    return static_cast<FakeCommunicationManager&>(*account.communicationManager());
}

// ---- records ----

QStringList archiveTexts(AccountConnection& account, const QString& contactId)
{
    // A group's text comes before its children's: A with children B and C, then D, gives A, B, C,
    // D. Without an archive the list is empty.
    QStringList texts;
    if (const std::unique_ptr<Zorq::AgentChatMessagesList> archive = account.history().getUserChatFullArchive(contactId)) {
        for (const Zorq::AgentChatMessage* group : *archive) {
            texts << group->text();
            for (const Zorq::AgentChatMessage* child : group->childMessages())
                texts << child->text();
        }
    }
    return texts;
}

Zorq::AgentContact makeContact(const QString& id, bool online)
{
    // Shared by the whole process, so contact numbers differ between contacts (101, 102 and so on)
    // but depend on what ran earlier; tests shouldn't expect a fixed one.
    static int number = 100;
    Zorq::AgentContact contact;
    contact.setAccountId(QStringLiteral("1_0"));
    contact.setEmail(id);
    contact.setGroupId(QStringLiteral("0"));
    contact.setContactNumber(QString::number(++number));
    contact.setStatus(AgentContactStatus::standardStatusForZorqCode(online ? 1 : 0, 0));
    return contact;
}

Zorq::AgentContactList makeList(const QList<Zorq::AgentContact>& contacts)
{
    Zorq::AgentContactList list;
    list.setAccountId(QStringLiteral("1_0"));
    Zorq::AgentContactGroup group;
    group.setAccountId(QStringLiteral("1_0"));
    group.setId(QStringLiteral("0"));
    group.setName(QStringLiteral("Friends"));
    // The group goes in before the contacts, which makeContact() assigns to group "0".
    list.addGroup(&group);
    for (const Zorq::AgentContact& contact : contacts)
        list.addOrUpdateContact(&contact);
    return list;
}

std::unique_ptr<Zorq::AgentChatMessage> incomingMessage(AccountConnection& account, const Zorq::AgentContact& from,
                                                        const QString& text, uint32_t flags)
{
    auto message = std::make_unique<Zorq::AgentChatMessage>();
    message->setContact(&from);
    message->contacts().add(new Zorq::AgentContact(*account.selfContact()));
    // The fake clock stands still between advances, so two messages built without one carry the
    // same time.
    message->setTime(CoreClock::current().now());
    message->setText(text);
    message->setFlags(flags);
    return message;
}

// Reads the file with an independent implementation, so a format error shared by our own writer
// and reader would show. For "history/0" the script takes the key "history", then element 0 if
// that is a list; an empty path stays at the top. Keys come back sorted, so expected lists must be
// sorted too.
QStringList plistlibKeys(const QString& file, const QString& path)
{
    const zztest::ProcessResult r = zztest::runPython(
        QStringLiteral("import json, plistlib, sys\n"
                       "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "for part in [p for p in sys.argv[2].split('/') if p]:\n"
                       "    d = d[int(part)] if isinstance(d, list) else d[part]\n"
                       "print(json.dumps(sorted(d.keys())))\n"),
        {file, path});
    // ASSERT can't be used in a function that returns a value. After a failed run the output
    // normally holds no JSON, so the caller gets an empty list along with Python's error text.
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList keys;
    for (const QJsonValue& key : QJsonDocument::fromJson(r.out).array())
        keys << key.toString();
    return keys;
}

}  // namespace accounttest
