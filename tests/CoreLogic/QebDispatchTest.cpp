// The own-protocol client without a server: packets go straight into its
// connection (forced online), callbacks are called as the connection calls
// them, and time is the fake clock's.
#include "AccountTestSupport.h"
#include "LogInTestFolder.h"
#include "QebTestSupport.h"

#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/ApplicationShell.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"

#include "Platform/Bundle.h"
#include "Platform/Plist.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>

#include <stdexcept>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

using accounttest::AccountFixture;
using qebtest::contactListBody;
using qebtest::groupRecord;
using qebtest::utf16;
using qebtest::w1251;
using qebtest::WireContact;
using Zorq::AgentContact;

// Stands in for the shared application shell while a test runs. A request for the login dialog
// leaves a line in calls; the other overrides do nothing, so a test that compares calls sees login
// requests alone.
class RecordingShell final : public ApplicationShell {
public:
    void setIgnoreStatusChangeNotifications(bool) override {}
    void setWaitForAllOfflineMessages(bool) override {}
    void fireUnseenNoticesAboutMessages() override {}
    void openLoginDialogForAccount(AccountConnection* account, bool showAllAccounts) override
    {
        // Gives "login:<account id>:<0 or 1>", the bool being formatted as a number: account 1_0
        // with showAllAccounts true becomes "login:1_0:1".
        calls << QStringLiteral("login:%1:%2").arg(account->accountConnectionId()).arg(showAllAccounts);
    }
    QStringList calls;
};

// A client of the second service with a statistics block of its own.
class SecondServiceClient final : public CommunicationManager {
public:
    using CommunicationManager::CommunicationManager;
    // The length 9 has to be given, because the bytes contain zeros and a plain C string would end
    // after the first byte. In the layout statEntries reads, this is one entry: tag 7, kind 2,
    // number 5.
    std::optional<QByteArray> statVeskBlock() override { return QByteArray("\x07\0\0\0\x02\x05\0\0\0", 9); }
};

// Common ground for the tests below: it registers the client type, points it at a local listener
// and resets the process-wide counters. Tests either build an account step by step or take a ready
// one from onlineAccount(), then feed it packets with deliver() or call the client's callbacks
// directly.
class QebDispatchTest : public AccountFixture {
protected:
    QebDispatchTest()
    {
        // Has to come before the first makeAccount(): qeb() casts the account's manager without a
        // check and relies on this type being the one created.
        QebCommunicationManager::registerClientType();
        // Accepts the redirect connection and never answers: the connection
        // stays where the test puts it.
        silent.listen(QHostAddress::LocalHost);
        // Follows listen(), which is given no port and so lets the system choose a free one;
        // before that call serverPort() would be 0.
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(silent.serverPort()));
        // Both counters are static and outlive a test. Starting from 0 keeps results independent
        // of test order; MessageIdsContinueFromTheStoredOne, for one, leaves the first at 0x4200.
        Qeb::AgentConnection::setSequenceCounter(0);
        Qeb::AgentMessageFactory::instance().setLastSequence(0);
    }
    // The default settings are static too and name the port of this fixture's listener, which
    // closes with the fixture, so they are emptied for whatever runs next.
    ~QebDispatchTest() override { QebCommunicationManager::setDefaultSettings({}); }

    // Valid for accounts of the own protocol only. The statistics test also makes accounts of type
    // 1 and reaches their managers through communicationManager() instead.
    static QebCommunicationManager& qeb(AccountConnection& account)
    {
        return static_cast<QebCommunicationManager&>(*account.communicationManager());
    }

    // Logged in as user@zorq.test, its connection online.
    std::unique_ptr<AccountConnection> onlineAccount(bool isMain = true)
    {
        // The order matters: name and domain are on disk before the account is made, the password
        // is set before the start, since a start without one asks for a login instead, and the
        // listener is attached early enough to hear the start itself. The state is forced last,
        // because the silent server would never bring the connection online.
        writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
        auto account = makeAccount(QStringLiteral("1_0"), isMain);
        account->setForcedUserPassword(QStringLiteral("secret"));
        account->communicationManager()->addDelegate(&listener);
        account->communicationManager()->startCommunication();
        Qeb::AgentConnectionProbe::setState(*qeb(*account).agentConnection(), IMC::ImConnection::Online);
        return account;
    }

    // Wraps the body in a packet of the given type and feeds it to the connection, past the
    // socket. It returns void because ASSERT_NE requires that; a failed assertion leaves this
    // helper but not the calling test, so the checks after it still run.
    static void deliver(AccountConnection& account, uint32_t type, const QByteArray& body)
    {
        ASSERT_NE(qeb(account).agentConnection(), nullptr);
        Qeb::AgentConnectionProbe::feed(*qeb(account).agentConnection(), imctest::packet(type, body));
    }

    // Searches the list the account holds at the moment of the call, so tests call it again after
    // a delivery rather than keep a pointer across it. Null means that findContact has no such
    // entry; ignored contacts give null too and are looked up with findIgnoredContact.
    static AgentContact* contact(AccountConnection& account, const QString& id)
    {
        return account.contactList()->findContact(id);
    }

    QTcpServer silent;
    // Belongs to the fixture, so it outlives the accounts made in a test body, to whose clients it
    // is added by pointer. It is shared by all accounts of one test, hence the clear() between
    // cases further down.
    qebtest::ClientListener listener;
};

// ---- mappings ----

TEST_F(QebDispatchTest, WireStatusesMapToTheAccountsStatuses)
{
    // Mapping needs no login, so the account is never started. The table shows that the URI
    // decides for code 4 alone: 4 with "status_27" gives 6, 4 with an unknown URI gives no status,
    // while 0, 7 and 0x80000000 ignore the "status_dnd" sent with them. Codes 3 and 7 fall back to
    // 1.
    auto account = makeAccount();
    const QebCommunicationManager& client = qeb(*account);
    const struct {
        uint32_t status;
        const char* uri;
        int zorqcode;  // -1: no status
    } cases[] = {
        {0x80000001, "", 5}, {0x80000000, "status_dnd", 5}, {0, "status_dnd", 0}, {2, "", 2},
        {4, "status_dnd", 3}, {4, "status_27", 6},           {4, "status_unknown", -1}, {1, "", 1},
        {3, "", 1},           {7, "status_dnd", 1},
    };
    for (const auto& c : cases) {
        // An absent status is turned into -1, which no expected code uses, so the "no status" row
        // can share the comparison with the others.
        const auto status = client.qebOnlineStatusToZorq(c.status, QString::fromLatin1(c.uri));
        EXPECT_EQ(status ? status->zorqcode() : -1, c.zorqcode) << std::hex << c.status << " " << c.uri;
    }
}

TEST_F(QebDispatchTest, FlagsAndIdsMapBothWays)
{
    using Q = QebCommunicationManager;
    // The input is 0xFF100483: bit 0x400 is dropped and the top byte, a group index, stays because
    // bit 0x2 is set. The next input, 0xFF000211, lacks 0x2 and therefore loses its top byte along
    // with 0x200, leaving 0x11.
    EXPECT_EQ(Q::qebContactFlagToZorq(0xFF000000 | 0x2 | 0x1 | 0x80 | 0x400 | 0x100000), 0xFF100083u);
    EXPECT_EQ(Q::qebContactFlagToZorq(0xFF000000 | 0x1 | 0x10 | 0x200), 0x11u);
    EXPECT_EQ(Q::zorqContactFlagToQeb(0x7C | 0x100), 0x7Cu);
    EXPECT_EQ(Q::qebServerFlagToZorq(0x8001), 0x1u);
    // With all bits set on input, the result is the mask of accepted bits itself. The line below
    // goes the other way with 0x800402, of which 0x400 alone remains.
    EXPECT_EQ(Q::qebChatMessageFlagToZorq(0xFFFFFFFF), 0x69FECDu);
    EXPECT_EQ(Q::zorqChatMessageFlagToQeb(0x800000 | 0x400 | 0x2), 0x400u);
    // Ids travel as lower-case hex without padding or prefix, and reading them back ignores case.
    // Empty text and text that is not hex both give 0 instead of an error, so 0 cannot be told
    // from a missing id.
    EXPECT_EQ(Q::nativeMsgIdToAbstract(0x1a2b), QStringLiteral("1a2b"));
    EXPECT_EQ(Q::abstractMsgIdToNative(QStringLiteral("1A2B")), 0x1a2bu);
    EXPECT_EQ(Q::abstractMsgIdToNative(QString()), 0u);
    EXPECT_EQ(Q::abstractMsgIdToNative(QStringLiteral("zz")), 0u);
}

// ---- the contact list ----

TEST_F(QebDispatchTest, WireContactsBecomeContactsByPosition)
{
    // The three contacts cover different paths. Ivan has all the fields checked below and a
    // standard URI; anna names group 2 although the groups are 0 and 1, and has a post id without
    // text; petr has an address in Windows-1251 outside ASCII and an extended status with a title
    // of its own.
    auto account = onlineAccount();
    WireContact ivan{.group = 1, .address = "ivan@zorq.test", .nickname = utf16(u"Иван"_s), .status = 1,
                     .statusUri = "STATUS_ONLINE", .statusTitle = utf16(u"Свободен"_s),
                     .statusDesc = utf16(u"поговорим"_s), .features = 0x10, .userAgent = "client=\"zorqwin\"",
                     .postId = (uint64_t(1) << 32) + 2, .postTime = 1300000000, .postText = utf16(u"Пост"_s),
                     .musicTrack = utf16(u"Трек"_s), .postExtra = utf16(u"доп"_s)};
    WireContact anna{.group = 2, .address = "anna@zorq.test", .status = 2, .statusTitle = utf16(u"AwAy"_s),
                     .postId = 5, .postText = {}};
    WireContact petr{.group = 1, .address = w1251(u"пётр@zorq.test"_s), .status = 4, .statusUri = "status_27",
                     .statusTitle = utf16(u"Работаю"_s)};
    // Groups take their ids from their place in the body, not from the top byte of their flags:
    // the second one carries 2 there and still becomes "1".
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody({groupRecord(0x01000002, u"Друзья"_s), groupRecord(0x02000000, u"Работа"_s)},
                            {ivan, anna, petr}));

    const Zorq::AgentContactList* list = account->contactList();
    ASSERT_EQ(list->groups().count(), 2);
    EXPECT_EQ(list->findGroup(QStringLiteral("0"))->flags(), 0x01000002u);
    EXPECT_EQ(list->findGroup(QStringLiteral("1"))->flags(), 0u);  // the index counts only with the group bit
    EXPECT_EQ(list->findGroup(QStringLiteral("1"))->name(), u"Работа"_s);

    const AgentContact* i = contact(*account, QStringLiteral("ivan@zorq.test"));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->groupId(), QStringLiteral("1"));
    // Contact numbers follow the order of the entries: the first gets 65535, padded with zeros to
    // ten digits, and the second 65536.
    EXPECT_EQ(i->contactNumber(), QStringLiteral("0000065535"));
    EXPECT_EQ(i->nickname(), u"Иван"_s);
    EXPECT_EQ(i->status()->zorqcode(), 1);
    EXPECT_EQ(i->statusTitle(), i->status()->title());  // a standard URI shows the status's own title
    EXPECT_EQ(i->statusDescription(), u"поговорим"_s);
    EXPECT_EQ(i->featureFlags(), 0x10u);
    EXPECT_EQ(i->userAgent(), QStringLiteral("client=\"zorqwin\""));
    // The post id is 64 bits wide and shown in hex: 2^32 + 2 is 0x100000002. Cut to 32 bits it
    // would read "2".
    EXPECT_EQ(i->blogId(), QStringLiteral("100000002"));
    EXPECT_EQ(i->blogTime()->timeIntervalSince1970(), 1300000000);
    EXPECT_EQ(i->blogText(), u"Пост"_s);
    EXPECT_EQ(i->musicTrack(), u"Трек"_s);
    EXPECT_EQ(i->blogExtra(), u"доп"_s);

    const AgentContact* a = contact(*account, QStringLiteral("anna@zorq.test"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->groupId(), QStringLiteral("0"));  // one beyond the last group
    EXPECT_EQ(a->contactNumber(), QStringLiteral("0000065536"));
    EXPECT_EQ(a->statusTitle(), a->status()->title());  // "away" in any case
    EXPECT_TRUE(a->blogId().isEmpty());                  // an empty post text clears the id

    // Found by its Unicode form, which shows that the address was decoded from Windows-1251 before
    // it became the contact's id.
    const AgentContact* p = contact(*account, u"пётр@zorq.test"_s);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->status()->zorqcode(), 6);
    EXPECT_EQ(p->statusTitle(), u"Работаю"_s);  // an own text for an extended status stays
}

// The list body describes its own records with masks, one letter per field: "u" for a 32-bit
// number, "s" for a string with a length. This test covers group numbers that point nowhere and
// masks whose letters differ from those expected at a position.
TEST_F(QebDispatchTest, GroupNumbersWithoutGroupsAndUnexpectedMaskLetters)
{
    auto account = onlineAccount();
    // No groups: every contact lands in group "0", whatever it names.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody({}, {WireContact{.group = 3, .address = "ivan@zorq.test"}}));
    EXPECT_EQ(contact(*account, QStringLiteral("ivan@zorq.test"))->groupId(), QStringLiteral("0"));

    // A group mask "su" and a contact mask whose nickname position holds a
    // number: those positions are dropped, the others still count.
    using imctest::lps;
    using imctest::u32;
    // The contact record is read as flags 0, group 0, the address, 7 and 1. The 7 sits where the
    // nickname belongs and is passed over, yet its four bytes are still consumed; otherwise the
    // following 1 would not arrive as the server flag that marks the contact as not authorized.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody("su", "uusuu", {lps(utf16(u"Группа"_s)) + u32(0x01000002)},
                            {u32(0) + u32(0) + lps("x@zorq.test") + u32(7) + u32(1)}));
    EXPECT_EQ(account->contactList()->findGroup(QStringLiteral("0")), nullptr);  // its mask reads no group
    const AgentContact* x = contact(*account, QStringLiteral("x@zorq.test"));
    ASSERT_NE(x, nullptr);
    // Without a usable nickname the address takes its place.
    EXPECT_EQ(x->nickname(), QStringLiteral("x@zorq.test"));
    EXPECT_TRUE(x->isNotAuthorized());
    EXPECT_NE(account->contactList()->findWaitAuthorizationGroup(), nullptr);
}

TEST_F(QebDispatchTest, SpecialContactsAreFiledInTheirGroups)
{
    auto account = onlineAccount();
    // Bit 0x100000 marks a phone contact, 0x80 a conference, 0x10 an ignored contact, and a server
    // flag of 1 one that still waits for authorization. Adding 0x1 to the phone bit sends the
    // entry to the removed contacts. Group numbers 65537 and 65538 lie far beyond the two groups
    // sent, but are kept for the phone and the conference.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody({groupRecord(0x01000002, u"Друзья"_s), groupRecord(0x02000002, u"Работа"_s)},
                            {
                                {.flags = 0x100000, .group = 65537, .address = "phone:1", .phones = "79001112233"},
                                {.flags = 0x100001, .group = 1, .address = "phone:2", .phones = "79002223344"},
                                {.flags = 0x80, .group = 65538, .address = "1234@chat.zorq.test"},
                                {.group = 1, .address = "olga@zorq.test", .serverFlags = 1, .status = 0},
                                {.flags = 0x10, .group = 1, .address = "spam@zorq.test"},
                                {.group = 0, .nickname = utf16(u"без адреса"_s)},
                                {.group = 0, .address = "ivan@zorq.test"},
                            }));
    const Zorq::AgentContactList* list = account->contactList();
    // A phone contact is known by its number and not by the address "phone:1" it was sent with.
    EXPECT_EQ(contact(*account, QStringLiteral("79001112233"))->groupId(), QStringLiteral("65537"));
    EXPECT_EQ(list->findRemovedContact(QStringLiteral("79002223344"))->groupId(), QStringLiteral("1"));
    EXPECT_EQ(contact(*account, QStringLiteral("1234@chat.zorq.test"))->groupId(), QStringLiteral("65538"));
    const AgentContact* olga = contact(*account, QStringLiteral("olga@zorq.test"));
    EXPECT_EQ(olga->groupId(), QStringLiteral("1"));  // shown in the waiting group, filed in its own
    // The wire said 0, offline, but a contact waiting for authorization is given code 1.
    EXPECT_EQ(olga->status()->zorqcode(), 1);
    EXPECT_NE(list->findWaitAuthorizationGroup(), nullptr);
    EXPECT_NE(list->findPhoneContactsGroup(), nullptr);
    EXPECT_NE(list->findConferencesGroup(), nullptr);
    EXPECT_EQ(list->findTemporaryGroup(), nullptr);
    EXPECT_EQ(contact(*account, QStringLiteral("spam@zorq.test")), nullptr);
    EXPECT_NE(list->findIgnoredContact(QStringLiteral("spam@zorq.test")), nullptr);
    EXPECT_EQ(list->users().count(), 5);  // the one without an address is dropped
    // The statistic leaves out more than the list does: it counts 4 where users() holds 5.
    EXPECT_EQ(qeb(*account).statForKey(QStringLiteral("kZorqStatContactsCnt")), 4u);
    EXPECT_TRUE(app.hooks.contains(QStringLiteral("contactListReceived:1")));
}

// A new list replaces the stored one, yet temporary entries are not the server's and would be lost
// with it. Each entry prepared here meets a different fate when the list arrives.
TEST_F(QebDispatchTest, TemporaryEntriesSurviveUnlessTheNewListHoldsOrIgnoresThem)
{
    auto account = onlineAccount();
    Zorq::AgentContactList* held = account->contactList();
    const auto temporary = [](const char* id, uint32_t flags = 0) {
        return qebtest::temporaryContact(QString::fromUtf8(id), flags);
    };
    // tmp is unknown to the new list and stays; anna is in it and becomes an ordinary contact; old
    // is marked removed and goes; spam is ignored by the new list and leaves the contacts; talk is
    // a conference (0x80) and stays.
    for (const AgentContact& c : {temporary("tmp@zorq.test"), temporary("anna@zorq.test"),
                                  temporary("old@zorq.test", Zorq::kContactFlagRemoved),
                                  temporary("spam@zorq.test"), temporary("talk@chat.zorq.test", 0x80)})
        held->addOrUpdateContact(&c);
    // Members of temporary conferences are found through findTmpConferenceContact and not among
    // the contacts, so this entry checks that the store is carried over as well.
    held->addTemporaryConferenceContact(temporary("member@zorq.test"));

    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody({groupRecord(0x01000002, u"Друзья"_s)},
                            {{.address = "anna@zorq.test"}, {.flags = 0x10, .address = "spam@zorq.test"}}));
    // Asked for again rather than taken from held, since the delivery may have put another list in
    // place.
    const Zorq::AgentContactList* list = account->contactList();
    ASSERT_NE(contact(*account, QStringLiteral("tmp@zorq.test")), nullptr);
    EXPECT_TRUE(contact(*account, QStringLiteral("tmp@zorq.test"))->isTemporary());
    EXPECT_NE(list->findTemporaryGroup(), nullptr);
    EXPECT_FALSE(contact(*account, QStringLiteral("anna@zorq.test"))->isTemporary());
    EXPECT_EQ(list->findRemovedContact(QStringLiteral("old@zorq.test")), nullptr);
    EXPECT_EQ(contact(*account, QStringLiteral("old@zorq.test")), nullptr);
    EXPECT_EQ(contact(*account, QStringLiteral("spam@zorq.test")), nullptr);
    const AgentContact* talk = contact(*account, QStringLiteral("talk@chat.zorq.test"));
    ASSERT_NE(talk, nullptr);
    // A conference that is carried over ends up with status code 1, as the waiting contact does in
    // the test above.
    EXPECT_EQ(talk->status()->zorqcode(), 1);
    EXPECT_NE(list->findTmpConferenceContact(QStringLiteral("member@zorq.test")), nullptr);
}

TEST_F(QebDispatchTest, RefusedListKeepsTheStoredOneAndEveryListCountsALogin)
{
    auto account = onlineAccount();
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody({groupRecord(0x01000002, u"Друзья"_s)}, {{.address = "ivan@zorq.test"}}));
    // A body that starts with a number other than 0 is a refusal and carries no list. It still
    // counts as a login: one list and one refusal make 2, in the client's statistic and in the
    // stored login_cnt alike.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2, imctest::u32(1));
    EXPECT_NE(contact(*account, QStringLiteral("ivan@zorq.test")), nullptr);
    EXPECT_EQ(account->contactList()->groups().count(), 1);
    EXPECT_EQ(qeb(*account).statForKey(QStringLiteral("kZorqStatLoginCnt")), 2u);
    EXPECT_EQ(app.defaults().integerForKey(QStringLiteral("login_cnt")), 2);

    // Damaged: a group count the body cannot hold. Nothing changes, nothing is counted.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            imctest::u32(0) + imctest::u32(5) + imctest::lps("us") + imctest::lps(qebtest::kFullContactMask));
    EXPECT_EQ(qeb(*account).statForKey(QStringLiteral("kZorqStatLoginCnt")), 2u);
    EXPECT_NE(contact(*account, QStringLiteral("ivan@zorq.test")), nullptr);

    // An accepted list replaces the old one instead of being merged with it: ivan is no longer
    // named and was not temporary, so he goes. The count rises from 2 to 3, which confirms that
    // the damaged body in between added nothing.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2, contactListBody({}, {{.address = "olga@zorq.test"}}));
    EXPECT_EQ(contact(*account, QStringLiteral("ivan@zorq.test")), nullptr);
    EXPECT_NE(contact(*account, QStringLiteral("olga@zorq.test")), nullptr);
    EXPECT_EQ(qeb(*account).statForKey(QStringLiteral("kZorqStatLoginCnt")), 3u);
}

// The log folder is the first base, so it is set up before the fixture and taken down after it.
// Logging itself starts with startLogging(), which the tests call before they make an account.
class QebLoggedDispatchTest : public LogInTestFolder, public QebDispatchTest {};

TEST_F(QebLoggedDispatchTest, FailingHandlerCostsOnlyItsPacketAndIsLogged)
{
    startLogging();
    auto account = onlineAccount();
    accounttest::RecordingDelegate throwing;
    int lists = 0;
    // Throws at the first "prop:19", the event a new contact list sets off, and lets later ones
    // pass. The counter is raised before the throw, so the failed delivery is counted as well and
    // two lists give 2.
    throwing.onEvent = [&](const QString& event) {
        if (event == QStringLiteral("prop:19") && ++lists == 1)
            throw std::runtime_error("listener failed");
    };
    account->addDelegate(&throwing);
    // The exception leaves the delegate in the middle of the handler and is caught before it
    // reaches the connection. That is why the connection stays online and the next packet is
    // handled normally.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2, contactListBody({}, {{.address = "ivan@zorq.test"}}));
    EXPECT_EQ(qeb(*account).connectionState(), ConnectionState::kStateOnline);
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2, contactListBody({}, {{.address = "olga@zorq.test"}}));
    EXPECT_EQ(lists, 2);
    EXPECT_NE(contact(*account, QStringLiteral("olga@zorq.test")), nullptr);
    // The delegate was declared after the account and is destroyed before it, so it must be taken
    // off first or the account would keep a dangling pointer.
    account->removeDelegate(&throwing);
    EXPECT_TRUE(logged().contains("processContactListMsg failed on packet 0x1037: listener failed"));
}

TEST_F(QebLoggedDispatchTest, DamagedBodyReachesNoHandlerAndIsLoggedOnceWithItsType)
{
    startLogging();
    auto account = onlineAccount();
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2, contactListBody({}, {{.address = "ivan@zorq.test"}}));
    accounttest::RecordingDelegate events;
    // Attached after the good list, so anything it records can come from the damaged packet alone.
    account->addDelegate(&events);
    // One byte cannot even hold the leading 32-bit result. The body is dropped before any handler
    // runs: no event, no change to the list and no login counted, so the statistic stays at 1.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2, QByteArray("\x01", 1));
    account->removeDelegate(&events);
    EXPECT_TRUE(events.events.isEmpty()) << events.events.join(' ').toStdString();
    EXPECT_NE(contact(*account, QStringLiteral("ivan@zorq.test")), nullptr) << "the stored list stays";
    EXPECT_EQ(qeb(*account).statForKey(QStringLiteral("kZorqStatLoginCnt")), 1u);
    EXPECT_EQ(qeb(*account).connectionState(), ConnectionState::kStateOnline);
    EXPECT_EQ(logged().count("contact list (packet 0x1037, 1 bytes) damaged; dropped"), 1);
}

// An entry whose address does not decode names nobody the client could
// reach: it is left out, and the list says so in one line.
TEST_F(QebLoggedDispatchTest, EntriesWhoseAddressDoesNotDecodeAreLeftOutInOneLine)
{
    startLogging();
    auto account = onlineAccount();
    // Byte 0x98 is assigned to no character in Windows-1251, so the second and third addresses do
    // not decode. They stand between two good entries to show that reading goes on after them.
    deliver(*account, Qeb::VESK_CS_CONTACT_LIST2,
            contactListBody({}, {{.address = "ivan@zorq.test"}, {.address = "i\x98@z.ru"},
                                 {.address = "j\x98@z.ru"}, {.address = "olga@zorq.test"}}));
    EXPECT_NE(contact(*account, QStringLiteral("ivan@zorq.test")), nullptr);
    EXPECT_NE(contact(*account, QStringLiteral("olga@zorq.test")), nullptr);
    EXPECT_EQ(account->contactList()->countContacts(), 2);
    // Both bad entries share one line, which quotes the first of them. The undecodable byte
    // appears there as U+FFFD, in UTF-8 EF BF BD. The newline in the searched text makes sure that
    // the message ends at that point.
    EXPECT_EQ(logged().count("own-service contact list of 1_0: 2 entries left out, their address does not decode "
                             "(the first read as i\xef\xbf\xbd@z.ru)\n"), 1)
        << logged().constData();
}

// ---- state and errors ----

TEST_F(QebDispatchTest, NonOnlineStatesEndTheSessionsExtras)
{
    auto account = onlineAccount();
    accounttest::RecordingDelegate events;
    account->addDelegate(&events);
    QebCommunicationManager& client = qeb(*account);

    // The second argument tells whether the login was refused. With false this is a broken
    // connection: the listener hears "error:" with the text, and the flag is raised until the next
    // change of state clears it.
    client.onConnectionError(QStringLiteral("socket closed"), false);
    EXPECT_TRUE(client.wasConnectionError());
    EXPECT_NE(client.agentConnection(), nullptr);  // kept: it closes and starts a new series itself
    EXPECT_EQ(listener.events, QStringList{QStringLiteral("error:socket closed")});

    // A state change reaches two audiences: the client's listener gets the new state, the
    // account's delegates a property event, here "prop:32".
    client.onConnectionStateChanged(IMC::ImConnection::Redirect);
    EXPECT_FALSE(client.wasConnectionError());
    EXPECT_EQ(listener.states.last(), ConnectionState::kStateRedirect);
    EXPECT_TRUE(events.events.contains(QStringLiteral("prop:32")));

    client.onConnectionStateChanged(IMC::ImConnection::Failed);
    EXPECT_FALSE(client.wasConnectionError());
    account->removeDelegate(&events);
}

TEST_F(QebDispatchTest, IdleConnectionStopsTheClientOnceAfterAShortDelay)
{
    auto account = onlineAccount();
    QebCommunicationManager& client = qeb(*account);
    client.agentConnection()->setStatus(0);  // offline as the server was told
    // On return the client still has its connection; the stop waits for a timer, which the 0.02 s
    // on the fake clock set off.
    client.onConnectionStateChanged(IMC::ImConnection::Idle);
    EXPECT_NE(client.agentConnection(), nullptr);
    clock.advance(0.02);
    EXPECT_EQ(client.agentConnection(), nullptr);
    // The own status was 0: every view of the account goes offline.
    EXPECT_EQ(app.hooks.filter(QStringLiteral("changeOnlineStatus")),
              QStringList{QStringLiteral("changeOnlineStatus:0::-1")});
    // With the connection gone a second idle report finds nothing to stop. The hooks are never
    // cleared, so a size of 1 means that no further status change was announced.
    client.onConnectionStateChanged(IMC::ImConnection::Idle);
    clock.advance(0.02);
    EXPECT_EQ(app.hooks.filter(QStringLiteral("changeOnlineStatus")).size(), 1);
}

TEST_F(QebDispatchTest, RefusedLoginTellsWhetherAccessWasDeniedAndStops)
{
    // The text decides between the two events: "access denied" in any letter case, also with words
    // after it, gives "invalid:1", and another reason gives "invalid:0".
    const struct {
        const char* reason;
        const char* event;
    } cases[] = {{"ACCESS DENIED", "invalid:1"}, {"Access denied for you", "invalid:1"}, {"Bad password", "invalid:0"}};
    for (const auto& c : cases) {
        // Each case needs a fresh account because a refusal stops the client. Events from its
        // start are cleared, so the comparison sees the refusal alone.
        auto account = onlineAccount();
        listener.events.clear();
        qeb(*account).onConnectionError(QString::fromUtf8(c.reason), true);
        EXPECT_EQ(listener.events, QStringList{QString::fromUtf8(c.event)});
        EXPECT_FALSE(qeb(*account).wasConnectionError());
        // As with an idle connection, the stop comes from a timer shortly after the callback and
        // not within it.
        clock.advance(0.02);
        EXPECT_EQ(qeb(*account).agentConnection(), nullptr) << c.reason;
        account->communicationManager()->removeDelegate(&listener);
    }
}

TEST_F(QebDispatchTest, AnsweredMessagesLeaveTheWatchListAlsoAfterAConnectionError)
{
    writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
    auto account = makeAccount();
    // The watched messages must be stored before the client starts, which is why this test does
    // not use onlineAccount(): that one returns an account already started.
    account->saveWatchedMessageIds({{"a", "ivan@zorq.test"}, {"b", "ivan@zorq.test"}});
    account->setForcedUserPassword(QStringLiteral("secret"));
    QebCommunicationManager& client = qeb(*account);
    client.startCommunication();
    // An answer takes "a" off the list. The error and the stop that follow must not bring it back
    // from the stored copy, so "b" alone is left at the end.
    client.onChatMessageStatusGotten(QStringLiteral("a"), true, QString());
    client.onConnectionError(QStringLiteral("socket closed"), false);
    client.stopCommunication(false);
    EXPECT_EQ(account->getWatchedMessageIdsAndContacts().keys(), QStringList{QStringLiteral("b")});
}

// ---- start, login record and stop ----

TEST_F(QebDispatchTest, StartNeedsCredentialsAndBuildsOneConnection)
{
    RecordingShell shell;
    // The shell is shared by plain pointer and lives on this test's stack, so it is unset again
    // before the test goes on.
    ApplicationShell::setShared(&shell);
    writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
    auto account = makeAccount();
    QebCommunicationManager& client = qeb(*account);
    // There is no password yet: the client asks the shell for the login dialog and builds no
    // connection.
    client.startCommunication();
    EXPECT_EQ(client.agentConnection(), nullptr);
    EXPECT_EQ(shell.calls, QStringList{QStringLiteral("login:1_0:1")});
    ApplicationShell::setShared(nullptr);

    account->setForcedUserPassword(QStringLiteral("secret"));
    client.startCommunication();
    const Qeb::AgentConnection* first = client.agentConnection();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(client.isActive());
    // A second start while the first is active changes nothing. Comparing pointers proves that the
    // connection was kept and not replaced by an equal one.
    client.startCommunication();
    EXPECT_EQ(client.agentConnection(), first);
}

// The own status goes out in one form whichever way it was set, the login
// record's and a change's alike, in either interface language: online and
// the statuses without a URI by their code alone, the others by their URI
// with the title as the catalogue (or the user) wrote it.
TEST_F(QebDispatchTest, OwnStatusGoesOutInOneFormAtLoginAndOnEveryChange)
{
    struct Case {
        int32_t zorqcode;
        QString ownTitle;  // a custom status's
        uint32_t status;
        QByteArray uri;
        QString title;
    };
    // Codes 1, 2 and 5 go out without URI or title, 5 as 1 with the top bit set. Code 3 goes out
    // as 4 with its URI and a title. The expected titles are the same for both languages, so a
    // title translated for the English interface would fail here.
    const Case cases[] = {
        {1, {}, 1, {}, {}},
        {2, {}, 2, {}, {}},
        {5, {}, 0x80000001u, {}, {}},
        {3, {}, 4, "status_dnd", u"Не беспокоить"_s},
        {3, u"Тихо"_s, 4, "status_dnd", u"Тихо"_s},
    };
    writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
    Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    // The bundle is shared by the whole process, so its language is remembered here and put back
    // at the end.
    const QString before = bundle.language();
    const auto bytes = [](const TolvaneByteStream& s) {
        return QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(s.length()));
    };
    for (const char* language : {"en", "ru"}) {
        ASSERT_TRUE(bundle.setLanguage(QLatin1String(language)));
        for (const Case& c : cases) {
            auto account = makeAccount();
            account->setForcedUserPassword(QStringLiteral("secret"));
            std::shared_ptr<AgentContactStatus> status = AgentContactStatus::standardStatusForZorqCode(c.zorqcode, 0);
            ASSERT_TRUE(status);
            if (!c.ownTitle.isEmpty()) {
                // The user's title goes on a copy, so the standard status object itself stays
                // unchanged for the cases that follow.
                status = status->copy();
                status->setTitle(c.ownTitle);
            }
            // Set before the start, because the login record is filled from the own contact when
            // the connection is built.
            account->ownContact().setSelfContactOnlineStatus(status, status->uri(), -1);
            QebCommunicationManager& client = qeb(*account);
            client.startCommunication();
            // Refers to the record inside the connection, so later changes show through it without
            // asking again. It is valid until stopCommunication() at the end of the case.
            Qeb::UserInfo& info = client.agentConnection()->userInfo();
            const std::string where = std::string(language) + " " + std::to_string(c.zorqcode) + " login";
            EXPECT_EQ(info.status, c.status) << where;
            EXPECT_EQ(bytes(info.spec_status_uri), c.uri) << where;
            EXPECT_EQ(bytes(info.status_title), utf16(c.title)) << where;
            EXPECT_EQ(info.status_desc.length(), 0u) << where;

            // The same status chosen again from another one goes out the same.
            client.changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(3, 0), u"status_dnd"_s, -1,
                                      u"busy"_s, false);
            // The change to "busy" just before makes this a real change and leaves a description
            // behind. The empty description passed here must remove it, which the length check
            // below confirms.
            client.changeOnlineStatus(status, status->uri(), -1, QString(), false);
            EXPECT_EQ(info.status, c.status) << language << " " << c.zorqcode;
            EXPECT_EQ(bytes(info.spec_status_uri), c.uri) << language << " " << c.zorqcode;
            EXPECT_EQ(bytes(info.status_title), utf16(c.title)) << language << " " << c.zorqcode;
            EXPECT_EQ(info.status_desc.length(), 0u) << language << " " << c.zorqcode;
            client.stopCommunication(false);
        }
    }
    bundle.setLanguage(before);
}

TEST_F(QebDispatchTest, LoginRecordFollowsTheOwnStatusAndThePlatformSwitch)
{
    writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
    auto account = makeAccount();
    account->setForcedUserPassword(QStringLiteral("secret"));
    // The status, URI and title are set separately to show which of them counts. With an empty URI
    // the title "Тихо" stays at home and the status object alone gives the code.
    AgentContact* self = account->selfContact();
    self->setStatus(AgentContactStatus::standardStatusForZorqCode(5, 0));  // invisible: code 1, top flag
    self->setStatusUri(QString());
    self->setStatusTitle(u"Тихо"_s);
    // Hiding the platform empties user_agent, while client_desc is still filled in.
    app.dataHolder().setHideAgentPlatform(true);
    QebCommunicationManager& client = qeb(*account);
    client.startCommunication();
    const Qeb::UserInfo& info = client.agentConnection()->userInfo();
    // Without a URI the status goes out by its code alone.
    EXPECT_EQ(info.status, 0x80000001u);
    EXPECT_EQ(info.spec_status_uri.length(), 0u);
    EXPECT_EQ(info.status_title.length(), 0u);
    EXPECT_EQ(info.user_agent.length(), 0u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(info.client_desc.data()), info.client_desc.length()),
              QByteArray("Tolvane Linux Client 2.5.-1 os=\"6.1.7\""));
    EXPECT_EQ(client.currentOnlineStatus()->zorqcode(), 5);
    client.stopCommunication(false);

    // The status object is still the one for code 5, but the URI now takes precedence and the
    // record carries 4. The client has to be started anew for this, because the record is built at
    // the start.
    self->setStatusUri(QStringLiteral("status_dnd"));
    app.dataHolder().setHideAgentPlatform(false);
    client.startCommunication();
    // A new reference is needed: info pointed into the connection that was stopped above.
    const Qeb::UserInfo& again = client.agentConnection()->userInfo();
    EXPECT_EQ(again.status, 4u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(again.user_agent.data()), again.user_agent.length()),
              QByteArray("client=\"macagent\" version=\"2.5\" build=\"431\""));
}

// Entries of a statistics block as (tag, kind, value bytes or number).
QList<std::tuple<uint32_t, int, QByteArray>> statEntries(const QByteArray& block)
{
    QList<std::tuple<uint32_t, int, QByteArray>> out;
    // Reads four bytes, lowest first. Going through uint8_t matters for bytes from 0x80 up: tag
    // 131 is stored as 0x83, which a signed char would extend to 0xFFFFFF83.
    const auto u32At = [&](qsizetype at) {
        return uint32_t(uint8_t(block[at])) | uint32_t(uint8_t(block[at + 1])) << 8 |
               uint32_t(uint8_t(block[at + 2])) << 16 | uint32_t(uint8_t(block[at + 3])) << 24;
    };
    // An entry has a head of nine bytes: tag (4), kind (1) and a number (4). The loop ends when
    // fewer than nine are left, so an empty block gives an empty list.
    for (qsizetype at = 0; at + 9 <= block.size();) {
        const uint32_t tag = u32At(at);
        const int kind = block[at + 4];
        const uint32_t value = u32At(at + 5);
        // For kind 2 the number is the value itself and the entry ends there. For the other kinds
        // it is the length of the bytes that follow: a text of 8 bytes takes 9 + 8 = 17 in all.
        if (kind == 2) {
            out.append({tag, kind, QByteArray::number(value)});
            at += 9;
        } else {
            out.append({tag, kind, block.mid(at + 9, value)});
            at += 9 + value;
        }
    }
    return out;
}

TEST_F(QebDispatchTest, StatisticsBlockNestsTheSecondServicesBlocksOnTheMainConnection)
{
    // Must precede the accounts of type 1 below, whose managers are made by this factory.
    CommunicationManager::registerFactory(CommunicationManager::kOscarCommunicationType,
                                          [](AccountConnection* a) { return std::make_unique<SecondServiceClient>(a); });
    app.defaults().setObject(Platform::PlistValue(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")),
                             QStringLiteral("UUID"));
    auto main = onlineAccount(true);
    // Two accounts of the second service and one more of the own protocol. They show that the main
    // connection adds a block for each of the former and none for the latter.
    auto second = makeAccount(QStringLiteral("2_1"), false, 1);
    auto third = makeAccount(QStringLiteral("3_1"), false, 1);
    auto ownSecond = makeAccount(QStringLiteral("4_0"), false, 0);
    second->setUserName(QStringLiteral("42"));
    second->communicationManager()->statIncForKey(QStringLiteral("kZorqStatMsgSendCnt"));
    app.accounts = {main.get(), second.get(), ownSecond.get(), third.get()};

    const std::optional<QByteArray> block = qeb(*main).statVeskBlock();
    ASSERT_TRUE(block);
    const auto entries = statEntries(*block);
    // Eleven entries of its own and two nested ones with tag 48, from second and third, make 13.
    ASSERT_EQ(entries.size(), 13);
    QList<uint32_t> tags;
    for (const auto& e : entries)
        tags << std::get<0>(e);
    EXPECT_EQ(tags, (QList<uint32_t>{44, 67, 79, 69, 76, 131, 133, 184, 183, 185, 186, 48, 48}));
    EXPECT_EQ(std::get<2>(entries[0]), QByteArray("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(std::get<2>(entries[1]), utf16(u"Linux 6.1.7"_s));
    EXPECT_EQ(std::get<2>(entries[2]), QByteArray("1440x900"));
    EXPECT_EQ(std::get<2>(entries[4]), utf16(u"Test Maker"_s));
    EXPECT_EQ(std::get<2>(entries[5]), QByteArray());  // no referer stored
    // A nested block has kind 3 and holds the other client's bytes unchanged, its own entry heads
    // included.
    EXPECT_EQ(std::get<1>(entries[11]), 3);
    EXPECT_EQ(std::get<2>(entries[11]), QByteArray("\x07\0\0\0\x02\x05\0\0\0", 9));
    // Collecting the block also uses up the counter raised above. SecondServiceClient's override
    // touches no counters, so the reset is not its doing.
    EXPECT_EQ(second->communicationManager()->statForKey(QStringLiteral("kZorqStatMsgSendCnt")), 0u);

    // Not the main connection, so it reports its own 11 entries and nests nothing, although the
    // same accounts are still registered.
    EXPECT_EQ(statEntries(*qeb(*ownSecond).statVeskBlock()).size(), 11);
    // Factories are kept for the whole process; an empty one takes the test's client type out of
    // use again.
    CommunicationManager::registerFactory(CommunicationManager::kOscarCommunicationType, {});
}

TEST_F(QebDispatchTest, MessageIdsContinueFromTheStoredOne)
{
    // Stored before the account exists, so that the client finds it. The fixture has set both
    // counters to 0, so 0x4000 can only come from the stored value.
    app.dataHolder().saveLastQebMsgId(0x4000);
    auto account = onlineAccount();
    EXPECT_EQ(Qeb::AgentConnection::sequenceCounter(), 0x4000u);
    EXPECT_EQ(Qeb::AgentMessageFactory::instance().lastSequence(), 0x4000u);
    // Stands for ids used up during a session; the stop must store this value and not the one it
    // began with.
    Qeb::AgentConnection::setSequenceCounter(0x4123);
    account->communicationManager()->stopCommunication(false);
    EXPECT_EQ(app.dataHolder().getLastQebMsgId(), 0x4123u);

    // Later clients of the run keep counting.
    auto other = makeAccount(QStringLiteral("2_0"), false);
    EXPECT_EQ(Qeb::AgentConnection::sequenceCounter(), 0x4123u);

    // A stop without a connection still stores the counter.
    Qeb::AgentConnection::setSequenceCounter(0x4200);
    other->communicationManager()->stopCommunication(false);
    EXPECT_EQ(app.dataHolder().getLastQebMsgId(), 0x4200u);
}

TEST_F(QebDispatchTest, StateQueriesFollowTheConnection)
{
    auto account = makeAccount();
    QebCommunicationManager& client = qeb(*account);
    EXPECT_EQ(client.currentOnlineStatus()->zorqcode(), 0);
    EXPECT_EQ(client.messageDeliveryTimeout(), 30);
    EXPECT_EQ(client.serverPort(), 0u);
    EXPECT_EQ(client.defaultHostName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(client.blogTextMaxLength(), 500u);
    // Releases the first account before onlineAccount() makes the next one.
    account.reset();

    auto started = onlineAccount();
    QebCommunicationManager& online = qeb(*started);
    // The URI alone is enough to be seen as code 3. Once it is cleared, the numeric status counts
    // again and 2 maps to 2.
    online.agentConnection()->setSpecStatusUri(QStringLiteral("status_dnd"));
    EXPECT_EQ(online.currentOnlineStatus()->zorqcode(), 3);
    online.agentConnection()->setSpecStatusUri(QString());
    online.agentConnection()->setStatus(2);
    EXPECT_EQ(online.currentOnlineStatus()->zorqcode(), 2);
    // Half of the 30 returned by the client without a connection, so the timeout must be asked for
    // again after a change of state.
    EXPECT_EQ(online.messageDeliveryTimeout(), 15);
    EXPECT_TRUE(online.isConnected());
}

}  // namespace
