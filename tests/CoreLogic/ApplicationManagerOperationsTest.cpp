// What the windows ask through the manager: contact and group changes sent to
// the record's account, links of the application's own scheme, single sign-on
// into the web services, the SMS contact choice and the version queries.
#include "ApplicationManagerTestSupport.h"
#include "QebTestSupport.h"

#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

using namespace apptest;
using accounttest::makeContact;
using Zorq::AgentContact;
using Zorq::AgentContactGroup;

// Tests act on the manager and then compare two recordings, the calls that reached the account's
// client and the hooks the manager fired. managerWithContacts comes first in a test, because it
// sets the account pointer that the other helpers dereference without a check.
class ApplicationManagerOperationsTest : public ManagerFixture {
protected:
    // The main account online, holding anna, boris (both with one phone) and
    // groups "0" to "4" at the indices 0 to 4.
    RecordingManager& managerWithContacts()
    {
        RecordingManager& m = startedManager();
        account = m.mainAccountConnection();
        mainClient().reach(ConnectionState::kStateOnline);
        Zorq::AgentContactList list = accounttest::makeList({});
        // Each group's id equals its starting index, so an entry such as 3->2 from groupOperations
        // reads directly as a move from place 3 to place 2.
        for (int i = 0; i < 5; ++i) {
            AgentContactGroup group;
            group.setAccountId(QStringLiteral("1_0"));
            group.setId(QString::number(i));
            group.setName(QStringLiteral("G%1").arg(i));
            group.setIndex(uint8_t(i));
            list.addGroup(&group);
        }
        // Both contacts share one phone number, so a lookup by phone finds two candidates and
        // SmsContactIsTheOneLastTextedOnThatPhone can tell which rule picked between them.
        for (const char* id : {"anna@zorq.test", "boris@zorq.test"}) {
            AgentContact c = makeContact(QString::fromLatin1(id));
            c.contactInfo()->setPhones(QStringList{QStringLiteral("70001112233")});
            list.addOrUpdateContact(&c);
        }
        account->setContactList(&list);
        // Signing in and loading the list may leave entries of their own. Both recordings are
        // emptied here because the tests compare them as exact lists.
        mainClient().calls.clear();
        m.hooks.clear();
        return m;
    }
    // The id must be in the account's list, as the result is dereferenced unchecked. The lookup
    // runs at the moment of the call, so a lambda in a case table sees the list as it is when that
    // case runs.
    const AgentContact& contact(const char* id) const
    {
        return *account->contactList()->findContact(QString::fromLatin1(id));
    }
    // Takes the numeric id and not the position, and like contact it needs the group to exist.
    const AgentContactGroup& group(int id) const
    {
        return *account->contactList()->findGroup(QString::number(id));
    }
    // The group operations sent, as "<group id>-><index>" ("x" marks a removal).
    QStringList groupOperations()
    {
        QStringList ops;
        static const QRegularExpression op(QStringLiteral("^op:1:[^:]*:flags=([0-9a-f]+):group=(\\d+)$"));
        for (const QString& call : mainClient().calls) {
            const QRegularExpressionMatch m = op.match(call);
            if (!m.hasMatch())
                continue;
            // The flags are printed in hexadecimal. Bit 0 marks a removal; otherwise the top byte
            // is the new index. For example, flags=2000000 with group=3 has bit 0 clear and
            // 0x2000000 >> 24 is 2, which gives 3->2.
            const uint32_t flags = m.captured(1).toUInt(nullptr, 16);
            ops << m.captured(2) + QStringLiteral("->") + (flags & 1 ? QStringLiteral("x") : QString::number(flags >> 24));
        }
        return ops;
    }
    // Stores a message of the account in the contact's history.
    void addToHistory(const QString& contactId, const QString& id, const QString& text, bool outgoing,
                      const QString& recipient, const QString& smsPhone = {}, double secondsAgo = 0)
    {
        // The contactId picks the history the message is filed under, while recipient says whom an
        // outgoing message went to, and the two may differ. For an incoming message the recipient
        // argument is ignored: the contact is the sender and the account's own contact the
        // receiver.
        auto message = std::make_unique<Zorq::AgentChatMessage>();
        const AgentContact peer = makeContact(outgoing ? recipient : contactId);
        message->setContact(outgoing ? account->selfContact() : &peer);
        message->contacts().add(new AgentContact(outgoing ? peer : *account->selfContact()));
        // Times are counted back from the current CoreClock, so a larger secondsAgo makes an older
        // message whatever the order of the calls.
        message->setTime(CoreClock::current().now().addingTimeInterval(-secondsAgo));
        message->setText(text);
        message->setId(id);
        // An empty phone leaves the message an ordinary one; a phone makes it an SMS.
        if (!smsPhone.isEmpty()) {
            message->setIsSms(true);
            message->setSmsPhone(smsPhone);
        }
        account->addUserChatMessageToHistory(contactId, std::move(message));
    }

    // Borrowed from the manager and null until managerWithContacts has run.
    AccountConnection* account = nullptr;
};

TEST_F(ApplicationManagerOperationsTest, ContactChangesGoToTheRecordsAccount)
{
    RecordingManager& m = managerWithContacts();
    AgentContact temporary = qebtest::temporaryContact(QStringLiteral("tmp@zorq.test"));
    temporary.setAccountId(QStringLiteral("1_0"));
    // A copy with its own flags; the listed boris stays unflagged. The expected flags therefore
    // show that the manager works from the record it is handed.
    AgentContact onInvisibleList = contact("boris@zorq.test");
    onInvisibleList.setFlags(Zorq::kContactFlagInvisibleList);
    AgentContact elsewhere = contact("anna@zorq.test");
    elsewhere.setAccountId(QStringLiteral("7_0"));

    // Read before the table is built, since the expected text for the ignored temporary contact
    // contains this id.
    const QString defaultGroup = account->contactList()->getDefaultGroup()->id();
    // The cases run in order on one list. The ignore case looks anna up again after the delete
    // case, so the test relies on a sent delete leaving her listed.
    const struct {
        const char* name;
        std::function<void()> call;
        QString sent;  // empty: nothing goes to the server
    } cases[] = {
        {"delete", [&] { m.deleteContact(contact("anna@zorq.test")); },
         QStringLiteral("op:1:anna@zorq.test:flags=1:group=0")},
        {"ignore", [&] { m.ignoreContact(contact("anna@zorq.test")); },
         QStringLiteral("op:1:anna@zorq.test:flags=10:group=0")},
        // Ignoring a contact the server does not list adds it, ignored, to the default group.
        {"ignore temporary", [&] { m.ignoreContact(temporary); },
         QStringLiteral("op:0:tmp@zorq.test:flags=30:group=") + defaultGroup},
        // From the invisible list straight to the visible one.
        {"to visible list", [&] { m.changeVisibilityForContact(onInvisibleList, Zorq::kContactFlagVisibleList); },
         QStringLiteral("op:1:boris@zorq.test:flags=8:group=0")},
        {"off visible list", [&] {
             // Asking for the flag the contact already has turns it off: the visible list flag
             // goes in and flags=0 is sent, where the case before sent flags=8.
             AgentContact c = onInvisibleList;
             c.setFlags(Zorq::kContactFlagVisibleList);
             m.changeVisibilityForContact(c, Zorq::kContactFlagVisibleList);
         }, QStringLiteral("op:1:boris@zorq.test:flags=0:group=0")},
        {"unknown account", [&] { m.modifyContact(elsewhere); }, QString()},
    };
    for (const auto& c : cases) {
        mainClient().calls.clear();
        m.hooks.clear();
        c.call();
        EXPECT_EQ(mainClient().calls, c.sent.isEmpty() ? QStringList() : QStringList{c.sent}) << c.name;
        // The activity hook must fire exactly when something was sent. A change dropped for an
        // unknown account must not start it, as no result would follow.
        EXPECT_EQ(m.hooks.contains(QStringLiteral("activity")), !c.sent.isEmpty()) << c.name;
    }

    // A temporary contact the list holds changes only here.
    account->contactList()->addOrUpdateContact(&temporary);
    AgentContact renamed = temporary;
    renamed.setNickname(QStringLiteral("Tim"));
    mainClient().calls.clear();
    m.modifyContact(renamed);
    EXPECT_TRUE(mainClient().calls.isEmpty());
    EXPECT_EQ(account->contactList()->findContact(QStringLiteral("tmp@zorq.test"))->nickname(), QStringLiteral("Tim"));
}

TEST_F(ApplicationManagerOperationsTest, GroupRemovalAndMovesRenumberTheOthers)
{
    RecordingManager& m = managerWithContacts();
    // Each expected list starts from the order 0 1 2 3 4, so a sent change must not renumber the
    // local list between cases. Moving 0 before 3 gives 1 2 0 3 4: group 0 lands at index 2, 1 at
    // 0 and 2 at 1, while 3 and 4 keep their places and are not sent. The moved or deleted group
    // comes first, then the others by old index. Group 0 holds the contacts, so deleting it sends
    // nothing.
    const struct {
        const char* name;
        std::function<void()> call;
        QStringList sent;
    } cases[] = {
        {"delete at 2", [&] { m.deleteContactGroup(group(2)); }, {"2->x", "3->2", "4->3"}},
        {"delete a group with contacts", [&] { m.deleteContactGroup(group(0)); }, {}},
        {"move 0 before 3", [&] { m.moveContactGroup(group(0), &group(3)); }, {"0->2", "1->0", "2->1"}},
        {"move 3 before 1", [&] { m.moveContactGroup(group(3), &group(1)); }, {"3->1", "1->2", "2->3"}},
        {"move 1 to the end", [&] { m.moveContactGroup(group(1), nullptr); }, {"1->4", "2->1", "3->2", "4->3"}},
    };
    for (const auto& c : cases) {
        mainClient().calls.clear();
        c.call();
        EXPECT_EQ(groupOperations(), c.sent) << c.name;
    }
    // Special groups are never changed on the server.
    AgentContactGroup special;
    // The account is a known one, so an unknown account cannot be the reason why nothing is sent.
    special.setAccountId(QStringLiteral("1_0"));
    special.setId(QStringLiteral("65536"));
    mainClient().calls.clear();
    m.modifyContactGroup(special);
    EXPECT_TRUE(mainClient().calls.isEmpty());
}

TEST_F(ApplicationManagerOperationsTest, OwnLinksResendOnlyWhatTheUserSentToThatContact)
{
    RecordingManager& m = managerWithContacts();
    const QString anna = QStringLiteral("anna@zorq.test");
    // All three messages lie in anna's history, so finding an id there is not enough for a resend.
    // Only a1 is both outgoing and addressed to her; b2 fails on the direction and c3 on the
    // recipient.
    addToHistory(anna, QStringLiteral("a1"), QStringLiteral("hello"), true, anna);
    addToHistory(anna, QStringLiteral("b2"), QStringLiteral("from anna"), false, QString());
    addToHistory(anna, QStringLiteral("c3"), QStringLiteral("to boris"), true, QStringLiteral("boris@zorq.test"));

    const struct {
        const char* url;
        const char* connection;
        // True means the link was handled here, even if nothing came of it, as with an unknown id
        // or command. Another scheme or an unknown connection gives false.
        bool consumed;
        QStringList sent;
    } cases[] = {
        {"zorq://resend/a1", "1_0", true, {"send:hello"}},
        {"zorq://resend/b2", "1_0", true, {}},   // the contact's own message
        {"zorq://resend/c3", "1_0", true, {}},   // sent to someone else
        {"zorq://resend/zz", "1_0", true, {}},
        {"zorq://resend/", "1_0", true, {}},
        {"zorq://unknown/a1", "1_0", true, {}},
        {"http://resend/a1", "1_0", false, {}},
        {"zorq://resend/a1", "5_0", false, {}},
    };
    for (const auto& c : cases) {
        mainClient().calls.clear();
        EXPECT_EQ(m.links().checkUrlAndPerformZorqCommand(QUrl(QString::fromLatin1(c.url)),
                                                          QString::fromLatin1(c.connection), anna, QStringLiteral("p")),
                  c.consumed)
            << c.url;
        EXPECT_EQ(mainClient().calls, c.sent) << c.url;
    }

    // Micro-post links: the post opens, or the reply editor does.
    EXPECT_TRUE(m.links().checkUrlAndPerformZorqCommand(QUrl(QStringLiteral("zorq://replydruvo/anna@zorq.test/77")),
                                                        QStringLiteral("1_0"), QString(), QStringLiteral("p")));
    // The last argument of the call, p, is handed on to the editor along with the contact id from
    // the link.
    EXPECT_EQ(m.hooks.last(), QStringLiteral("blogEditor:p:anna@zorq.test"));
    EXPECT_TRUE(m.links().checkUrlAndPerformZorqCommand(QUrl(QStringLiteral("zorq://druvo/anna@zorq.test/77")),
                                                        QStringLiteral("1_0"), QString(), QString()));
    // The calls were last emptied in the loop's final round, which sent nothing. A single entry
    // for both links together means that just one of them asked for a key.
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("authKey")});
}

TEST_F(ApplicationManagerOperationsTest, SingleSignOnOpensWithTheKeyOrWithoutItAfterTheWait)
{
    RecordingManager& m = managerWithContacts();
    // The address has a query of its own. If its ampersand were put into the sign-on link
    // unescaped, the page value would end at a=1 and b=2 would become a separate item.
    const QUrl target(QStringLiteral("https://mail.zorq.zu/inbox?a=1&b=2"));
    m.confirmAndOpenUrl(target, ApplicationManager::kOpenUrlWithAuth, QStringLiteral("1_0"));
    EXPECT_EQ(mainClient().calls, QStringList{QStringLiteral("authKey")});
    EXPECT_EQ(m.links().pendingUrl(QStringLiteral("1_0")), target.toString(QUrl::FullyEncoded));
    EXPECT_TRUE(m.openedUrls.isEmpty());

    // The slash, plus and equals signs check that the key survives being encoded into the link and
    // decoded again.
    const QString key = QStringLiteral("k3y/+=");
    // Stands in for the server's answer: the key arrives as a property change of the account,
    // passed by pointer, and the waiting link opens within this call.
    account->notifyDelegatesOnPropertyChange(kAccountPropAuthKey, &key);
    ASSERT_EQ(m.openedUrls.size(), 1);
    const QUrlQuery query(QUrl(m.openedUrls.first()));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("agent"), QUrl::FullyDecoded), key);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("page"), QUrl::FullyDecoded), target.toString(QUrl::FullyEncoded));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("Login"), QUrl::FullyDecoded), account->selfContact()->getId());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("agentlang")), QStringLiteral("ru"));
    EXPECT_TRUE(m.links().pendingUrl(QStringLiteral("1_0")).isEmpty());
    clock.advance(5.0);
    EXPECT_EQ(m.openedUrls.size(), 1);  // the fallback was cancelled

    // No key comes: the link opens without one after five seconds.
    m.confirmAndOpenUrl(target, ApplicationManager::kOpenUrlWithAuth, QStringLiteral("1_0"));
    // The test clock is stepped to just short of the limit and then onto it, 4.9 + 0.1 = 5.0
    // seconds, so the wait is checked from both sides without real time passing.
    clock.advance(4.9);
    EXPECT_EQ(m.openedUrls.size(), 1);
    clock.advance(0.1);
    ASSERT_EQ(m.openedUrls.size(), 2);
    // The comparison holds whether the agent item is missing or present but empty.
    EXPECT_EQ(QUrlQuery(QUrl(m.openedUrls.last())).queryItemValue(QStringLiteral("agent")), QString());
}

TEST_F(ApplicationManagerOperationsTest, SmsContactIsTheOneLastTextedOnThatPhone)
{
    RecordingManager& m = managerWithContacts();
    const QString phone = QStringLiteral("70001112233");
    // Without SMS history the hook chooses: the first listed.
    EXPECT_EQ(m.findSmsContact(phone, QStringLiteral("1_0"))->getId(), QStringLiteral("anna@zorq.test"));
    // Anna's message is 60 seconds old and boris's 30, so boris is the expected answer. He is also
    // not the one the hook picks, which shows that the history decided.
    addToHistory(QStringLiteral("anna@zorq.test"), QStringLiteral("s1"), QStringLiteral("x"), true,
                 QStringLiteral("anna@zorq.test"), phone, 60);
    addToHistory(QStringLiteral("boris@zorq.test"), QStringLiteral("s2"), QStringLiteral("y"), true,
                 QStringLiteral("boris@zorq.test"), phone, 30);
    EXPECT_EQ(m.findSmsContact(phone, QStringLiteral("1_0"))->getId(), QStringLiteral("boris@zorq.test"));
    EXPECT_EQ(m.findSmsContact(QStringLiteral("7999"), QStringLiteral("1_0")), nullptr);
    EXPECT_EQ(m.findSmsContact(phone, QStringLiteral("3_0")), nullptr);
}

TEST_F(ApplicationManagerOperationsTest, FailedContactOperationsAlertUnlessAboutAConference)
{
    RecordingManager& m = managerWithContacts();
    // A result carries just the contact's id, so the conference is first put in the account's list
    // with its flag, where it can be looked up.
    AgentContact conference = makeContact(QStringLiteral("chat@conference.zorq.test"));
    conference.setFlags(Zorq::kContactFlagConference);
    account->contactList()->addOrUpdateContact(&conference);
    m.onContactOperationResult(&mainClient(), conference.getId(), false, QStringLiteral("no"));
    m.onContactOperationResult(&mainClient(), QStringLiteral("anna@zorq.test"), true, QString());
    m.onContactOperationResult(&mainClient(), QStringLiteral("anna@zorq.test"), false, QStringLiteral("refused"));
    // Each of the three results ends the activity display, and only the last adds an alert. An
    // alert for the conference would show up as alert:no.
    EXPECT_EQ(m.hooks, (QStringList{QStringLiteral("hideActivity"), QStringLiteral("hideActivity"),
                                    QStringLiteral("hideActivity"), QStringLiteral("alert:refused")}));
}

// Listens to the preferences store and, when asked, to an account.
class PropertyListener final : public AgentAccountConnectionDelegate {
public:
    void onPropertyChanged(void* sender, int32_t index, const void* value) override
    {
        // Notes whether a value came with the change, without reading it, since the pointer is
        // untyped. The sender is not recorded, so a listener registered in two places is told
        // apart by the index alone.
        properties << QStringLiteral("%1:%2").arg(index).arg(value ? QStringLiteral("value") : QStringLiteral("none"));
    }
    QStringList properties;
};

TEST_F(ApplicationManagerOperationsTest, AnAccountsListChangeReachesTheViewsOfTheMergedList)
{
    RecordingManager& m = managerWithContacts();
    // One listener watches the data holder alone, the other watches the account as well, and the
    // difference between their records is what this test checks.
    PropertyListener mergedView;
    PropertyListener accountView;
    dataHolder().addDelegate(&mergedView);
    dataHolder().addDelegate(&accountView);
    account->addDelegate(&accountView);
    dataHolder().setShowAvatars(true);
    // Drops whatever setShowAvatars reported, so that the exact lists below hold just what the new
    // contact list causes.
    mergedView.properties.clear();
    accountView.properties.clear();

    m.setContactListWasReceived(true);
    const Zorq::AgentContactList list = accounttest::makeList({makeContact(QStringLiteral("ivan@zorq.test"))});
    account->setContactList(&list);
    EXPECT_EQ(mergedView.properties, QStringList{QStringLiteral("20:value")});
    // Although it is registered with the data holder too, this listener gets the account's own
    // notice, 19, and not the merged list's 20. A view following one account is thus told once.
    EXPECT_EQ(accountView.properties, QStringList{QStringLiteral("19:value")});
    // The main account's list came while online: avatars are checked from now on.
    EXPECT_TRUE(m.avatarManager()->autoUpdateActive());
    // Leaving the online state has to stop the avatar checks again.
    mainClient().reach(ConnectionState::kStateFailed);
    EXPECT_FALSE(m.avatarManager()->autoUpdateActive());
    dataHolder().removeDelegate(&mergedView);
    dataHolder().removeDelegate(&accountView);
}

TEST_F(ApplicationManagerOperationsTest, ClientVersionJoinsTheShortAndTheBundleVersion)
{
    // The parts are joined with a dot, 6.0 and 123 giving 6.0.123. The major and minor numbers
    // come from the short version and the bug fix number from the bundle version.
    QebClientSettings settings;
    settings.shortVersion = QStringLiteral("6.0");
    settings.bundleVersion = QStringLiteral("123");
    QebCommunicationManager::setDefaultSettings(settings);
    EXPECT_EQ(ApplicationManager::clientVersion(), QStringLiteral("6.0.123"));
    EXPECT_EQ(ApplicationManager::clientVersionMajor(), 6);
    EXPECT_EQ(ApplicationManager::clientVersionMinor(), 0);
    EXPECT_EQ(ApplicationManager::clientVersionBugFix(), 123);
    // The default settings are shared by the whole process, so they are put back to empty ones for
    // the tests that run afterwards.
    QebCommunicationManager::setDefaultSettings({});
}

}  // namespace
