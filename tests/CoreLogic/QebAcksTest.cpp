// The client's handlers of answers and call signalling without a server:
// packets go straight into its connection (forced online) and what the client
// hands on is recorded.
#include "AccountTestSupport.h"
#include "LogInTestFolder.h"
#include "QebTestSupport.h"

#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"

#include "Platform/StringFormat.h"

#include <QTcpServer>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace {

using accounttest::AccountFixture;
using imctest::lps;
using imctest::u32;
using Zorq::AgentContact;

// The length is passed along, so the bytes need no terminator. They are read as UTF-8, which makes
// a peer handed on in another encoding show up as a wrong string.
QString text(const TolvaneByteStream& bytes)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.length()));
}

// Both interfaces write into the same list, so a test can check the order of calls across them,
// such as "declined" before "closed".
class RecordingCalls final : public VOIPSession, public IncomingCallViewHelper {
public:
    void receivedVoipSession(const Qeb::UdpMedia& s) override
    {
        calls << QStringLiteral("session:%1|%2|%3|%4|%5|%6|%7|%8")
                     .arg(text(s.session_guid), text(s.session_guid_2), text(s.call_data), text(s.stun_servers),
                          text(s.udp_relays), text(s.tcp_relays), text(s.peer))
                     .arg(s.session_id + s.call_type);
    }
    void callAccepted(const TolvaneByteStream& guid, const QString& peer) override
    {
        calls << QStringLiteral("accepted:%1:%2").arg(text(guid), peer);
    }
    void callDeclined(const TolvaneByteStream& guid, const QString& peer) override
    {
        calls << QStringLiteral("declined:%1:%2").arg(text(guid), peer);
    }
    void jsonReceived(const TolvaneByteStream& json, const TolvaneByteStream& guid, const QString& peer) override
    {
        calls << QStringLiteral("json:%1:%2:%3").arg(text(json), text(guid), peer);
    }
    void cancelWindowForContactId(const QString& contactId) override { calls << QStringLiteral("closed:") + contactId; }
    void udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection*) override
    {
        calls << QStringLiteral("invited:%1:%2").arg(invitation.session_id).arg(text(invitation.peer));
    }
    QStringList calls;
};

class TransferListener final : public CommunicationManagerDelegate {
public:
    void onFileTransferAckReceived(CommunicationManager*, const QString& contactId, uint32_t cookie, bool succeeded,
                                   const QString& hostInfo) override
    {
        acks << QStringLiteral("%1:%2:%3:%4").arg(contactId).arg(cookie).arg(succeeded).arg(hostInfo);
    }
    void onFileTransferProxyAckReceived(CommunicationManager*, const QString& contactId, const QUuid* sessionId,
                                        uint32_t cookie, bool succeeded, const QString& filesDesc,
                                        const QString& hostInfo) override
    {
        // The session id is a pointer that may be null; "none" stands for that, so a refused
        // transfer can be told from one with an id.
        acks << QStringLiteral("proxy:%1:%2:%3:%4:%5:%6")
                    .arg(contactId, sessionId ? sessionId->toString(QUuid::WithoutBraces) : QStringLiteral("none"))
                    .arg(cookie)
                    .arg(succeeded)
                    .arg(filesDesc, hostInfo);
    }
    QStringList acks;
};

class QebAcksTest : public AccountFixture {
protected:
    QebAcksTest()
    {
        QebCommunicationManager::registerClientType();
        // The server has to listen before the settings are made, because they take the port it was
        // given. Nothing here reads from it or answers, so the packets the tests deliver are the
        // only replies a client gets.
        silent.listen(QHostAddress::LocalHost);
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(silent.serverPort()));
        VOIPSession::setSharedInstance(&calls);
        IncomingCallViewHelper::setShared(&calls);
    }
    ~QebAcksTest() override
    {
        // These are global pointers to a member of this fixture. They are cleared in the
        // destructor body, which runs before the members are destroyed.
        VOIPSession::setSharedInstance(nullptr);
        IncomingCallViewHelper::setShared(nullptr);
        QebCommunicationManager::setDefaultSettings({});
    }

    // Builds an account that takes itself to be logged in. The delegates are added before
    // communication starts, and they are fixture members, so they outlive the account a test holds
    // locally.
    std::unique_ptr<AccountConnection> onlineAccount()
    {
        writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
        auto account = makeAccount(QStringLiteral("1_0"), true);
        account->setForcedUserPassword(QStringLiteral("secret"));
        account->communicationManager()->addDelegate(&transfers);
        account->addDelegate(&recorder);
        account->communicationManager()->startCommunication();
        // Puts the connection online without a login exchange. It comes after startCommunication
        // because the connection is dereferenced here.
        Qeb::AgentConnectionProbe::setState(*qeb(*account).agentConnection(), IMC::ImConnection::Online);
        return account;
    }
    static QebCommunicationManager& qeb(AccountConnection& account)
    {
        // An unchecked cast: it holds only while the account's manager is of the type registered
        // in the constructor.
        return static_cast<QebCommunicationManager&>(*account.communicationManager());
    }
    // Feeds a complete packet straight into the connection, so the handlers have run by the time
    // the tests look at the records. Tests about replies to unknown requests pass their own
    // sequence number.
    static void deliver(AccountConnection& account, uint32_t type, const QByteArray& body, uint32_t seq = 1)
    {
        Qeb::AgentConnectionProbe::feed(*qeb(account).agentConnection(), imctest::packet(type, body, seq));
    }

    QTcpServer silent;
    RecordingCalls calls;
    TransferListener transfers;
    accounttest::RecordingDelegate recorder;
};

TEST_F(QebAcksTest, FileTransferAnswersByStatus)
{
    auto account = onlineAccount();
    const struct {
        uint32_t status;
        const char* hostInfo;  // a key, or the description itself
        bool succeeded;
    } cases[] = {{1, "", true},
                 {4, "192.0.2.1:443", true},
                 {0, "SvrErrorFileTransferDecline", false},
                 {2, "SvrErrorFileTransferError", false},
                 {3, "SvrErrorFileTransferNotSupported", false}};
    for (const auto& c : cases) {
        transfers.acks.clear();
        // The same address is in the packet for each status, but only status 4 hands it on: 1
        // succeeds with an empty text, and the others replace it with a localized message. The
        // peer goes in as code page 1251 and has to come out as the same Cyrillic name.
        deliver(*account, Qeb::VESK_CS_FILE_TRANSFER_ACK,
                u32(c.status) + lps(qebtest::w1251(u"иван@zorq.test"_s)) + u32(9) + lps("192.0.2.1:443"));
        const QString hostInfo = c.status == 4 || c.status == 1 ? QString::fromUtf8(c.hostInfo)
                                                                : Zorq::loc(QString::fromUtf8(c.hostInfo));
        EXPECT_EQ(transfers.acks, QStringList{u"иван@zorq.test:9:%1:%2"_s.arg(c.succeeded).arg(hostInfo)})
            << c.status;
    }
    transfers.acks.clear();
    // A status outside the table counts as a failure, and its message is a format with 9 filled
    // in.
    deliver(*account, Qeb::VESK_CS_FILE_TRANSFER_ACK, u32(9) + lps("ivan@zorq.test") + u32(9) + lps(""));
    EXPECT_EQ(transfers.acks, QStringList{QStringLiteral("ivan@zorq.test:9:0:") +
                                          Platform::StringWithFormat(
                                              Zorq::loc(QStringLiteral("SvrErrorFileTransferUnkError")), 9u)});

    // The proxy's session id is the 16 bytes as they came.
    transfers.acks.clear();
    const QByteArray proxy = u32(1) + lps("ivan@zorq.test") + u32(10) + u32(2) + lps("files") + lps("192.0.2.3:2041")
        + QByteArray::fromHex("00112233445566778899aabbccddeeff") + lps("tail");
    deliver(*account, Qeb::VESK_CS_PROXY_ACK, proxy);
    QByteArray refused = proxy;
    // Numbers are sent with the lowest byte first, so changing the first byte turns status 1 into
    // 3 and leaves the rest of the packet as it was.
    refused[0] = 3;
    deliver(*account, Qeb::VESK_CS_PROXY_ACK, refused);
    // The refusal keeps the peer and the cookie 10 but drops the session id and the file
    // description, and a message takes the place of the address, although the packet still carries
    // all three.
    EXPECT_EQ(transfers.acks,
              (QStringList{QStringLiteral("proxy:ivan@zorq.test:00112233-4455-6677-8899-aabbccddeeff:10:1:files:"
                                          "192.0.2.3:2041"),
                           QStringLiteral("proxy:ivan@zorq.test:none:10:0::")
                               + Zorq::loc(QStringLiteral("SvrErrorFileTransferNotSupported"))}));
}

TEST_F(QebAcksTest, AuthorizationGrantMakesTheContactAPermanentOne)
{
    auto account = onlineAccount();
    Zorq::AgentContactList* list = account->contactList();
    Zorq::AgentContactGroup friends;
    friends.setId(QStringLiteral("0"));
    friends.setName(QStringLiteral("Friends"));
    // The only ordinary group the test adds; the contact has to end up in it once it is no longer
    // temporary.
    list->addGroup(&friends);
    AgentContact waiting = qebtest::temporaryContact(QStringLiteral("olga@zorq.test"));
    // Both flags are set so that the grant has to clear both: the check below wants 0, not just
    // the loss of one of them.
    waiting.setServerFlags(Zorq::kServerFlagTemporary | Zorq::kServerFlagNotAuthorized);
    list->addOrUpdateContact(&waiting);

    deliver(*account, Qeb::VESK_CS_AUTHORIZE_ACK, lps("olga@zorq.test"));
    deliver(*account, Qeb::VESK_CS_AUTHORIZE_ACK, lps("stranger@zorq.test"));  // not in the list: nothing
    // Looked up again after the packets, so the checks see the list's own contact and not the
    // local copy made above.
    const AgentContact* olga = list->findContact(QStringLiteral("olga@zorq.test"));
    ASSERT_NE(olga, nullptr);
    EXPECT_EQ(olga->serverFlags(), 0u);
    EXPECT_EQ(olga->groupId(), QStringLiteral("0"));  // out of the temporary group
    EXPECT_EQ(olga->status()->zorqcode(), 1);
    EXPECT_NE(olga->contactNumber(), QStringLiteral("-1"));
    // Both packets are counted, the one from the stranger too, though it changes no contact.
    EXPECT_EQ(qeb(*account).statForKey(QStringLiteral("kZorqStatAuthRecvCnt")), 2u);
    const Zorq::AgentChatMessagesList* history = account->history().getUserChatHistory(QStringLiteral("olga@zorq.test"));
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(history->count(), 1);
    EXPECT_EQ(history->at(0)->text(), Zorq::loc(QStringLiteral("AuthGrantedCaption")));
    EXPECT_TRUE(history->at(0)->isSystem());
    // Gives back what getUserChatHistory handed out above; the history pointer is not used after
    // this.
    account->history().releaseUserChatHistory(QStringLiteral("olga@zorq.test"));
}

TEST_F(QebAcksTest, CallAnswersAndServerSessionsGoToTheCallController)
{
    auto account = onlineAccount();
    // Builds an answer with a call record nested in it. With JSON the record ends in 3 and the
    // text, without it in 1 and a nested zero, so the same status can be tried in both forms.
    const auto answer = [&](uint32_t status, const QByteArray& json) {
        QByteArray block = u32(4) + u32(4) + u32(0) + lps("guid-7") + u32(4);
        block += json.isEmpty() ? u32(1) + lps(u32(0)) : u32(3) + lps(json);
        deliver(*account, Qeb::VESK_CS_UDP_MEDIA_ACK, lps("olga@zorq.test") + u32(status) + u32(77) + u32(8) + lps(block));
    };
    answer(0, {});
    answer(6, {});
    // Status 1 is read together with the record: with JSON it becomes a json call alone, without
    // JSON an accepted call.
    answer(1, "{\"sdp\":1}");
    answer(1, {});
    answer(5, {});  // ignored
    deliver(*account, Qeb::VESK_CS_VOIP_SESSION, lps("g1") + lps("data") + lps("stun") + lps("udp") + lps("tcp"));
    // Statuses 0 and 6 give the same pair, a decline and then a closed window, and 5 leaves no
    // line. The server's session has a single id, which fills both guid fields, and its peer stays
    // empty.
    EXPECT_EQ(calls.calls, (QStringList{QStringLiteral("declined:guid-7:olga@zorq.test"),
                                        QStringLiteral("closed:olga@zorq.test"),
                                        QStringLiteral("declined:guid-7:olga@zorq.test"),
                                        QStringLiteral("closed:olga@zorq.test"),
                                        QStringLiteral("json:{\"sdp\":1}:guid-7:olga@zorq.test"),
                                        QStringLiteral("accepted:guid-7:olga@zorq.test"),
                                        QStringLiteral("session:g1|g1|data|stun|udp|tcp||0")}));

    // A cut session reply reaches nobody.
    calls.calls.clear();
    // The second field announces 200 bytes and none follow, so the reply has to be dropped whole
    // and not passed on with the id it did contain.
    deliver(*account, Qeb::VESK_CS_VOIP_SESSION, lps("g1") + u32(200));
    EXPECT_TRUE(calls.calls.isEmpty());
}

// A call record's peer is read as UTF-8 where it is valid UTF-8, else as code
// page 1251 (a server relaying call records as its other packets): a contact
// whose login is not ASCII rings and is answered either way, and the call
// layer is handed the peer in UTF-8.
TEST_F(QebAcksTest, CallPeersAreReadAsUtf8ElseAsCodePage1251)
{
    auto account = onlineAccount();
    const QString login = u"маша@zorq.test"_s;
    Zorq::AgentContact masha = accounttest::makeContact(login, true);
    // Needed for the invitation to ring: a listed contact made the same way but without these
    // flags is refused in the test of the logged reasons below.
    masha.setFeatureFlags(0x800);
    const Zorq::AgentContactList list = accounttest::makeList({masha});
    account->setContactList(&list);
    // The common start of both records. The invitation and the answer only add different endings,
    // so they speak of the same call, guid-7.
    const QByteArray block = u32(4) + u32(4) + u32(0) + lps("guid-7") + u32(4);
    const QByteArray invitation = block + u32(2) + lps(u32(5) + lps("guid-7") + lps("{}") + lps("s") + lps("u") + lps("t"));
    // The name in code page 1251 starts with the bytes EC E0. EC opens a three-byte UTF-8
    // character, but E0 cannot continue one, so the text is not valid UTF-8 and the second reading
    // applies.
    for (const QByteArray& peer : {login.toUtf8(), qebtest::w1251(login)}) {
        deliver(*account, Qeb::VESK_CS_UDP_MEDIA, lps(peer) + u32(77) + u32(8) + lps(invitation));
        deliver(*account, Qeb::VESK_CS_UDP_MEDIA_ACK, lps(peer) + u32(0) + u32(77) + u32(8) + lps(block + u32(1) + lps(u32(0))));
    }
    const QStringList once = {"invited:77:" + login, "declined:guid-7:" + login, "closed:" + login};
    // Three lines for each encoding, equal in both rounds: after the peer has been read, nothing
    // may depend on how it was sent.
    EXPECT_EQ(calls.calls, once + once);
}

// The log folder comes first among the bases, so it is built before the account fixture and
// destroyed after it.
class QebAcksLoggedTest : public LogInTestFolder, public QebAcksTest {};

// An invitation that may not ring here is refused, and the log says why: the
// user would otherwise never learn of a call that did not ring.
TEST_F(QebAcksLoggedTest, ARefusedInvitationIsLoggedWithItsReason)
{
    // Started before the account exists, so that nothing the account logs from its creation on is
    // missed.
    startLogging();
    auto account = onlineAccount();
    // Olga is listed but has no feature flags set, and the stranger is not listed at all: one
    // contact for each reason of refusal.
    const Zorq::AgentContactList list = accounttest::makeList({accounttest::makeContact(u"olga@zorq.test"_s, true)});
    account->setContactList(&list);
    const QByteArray block = u32(4) + u32(4) + u32(0) + lps("guid-9") + u32(4);
    const QByteArray lists = lps("guid-9") + lps("{}") + lps("s") + lps("u") + lps("t");
    const QByteArray invitation = block + u32(2) + lps(u32(5) + lists);
    const struct {
        QByteArray peer;
        const char* line;
    } rows[] = {
        {"stranger@zorq.test", "the call of stranger@zorq.test on 1_0 refused: not in the contact list"},
        {"olga@zorq.test", "the call of olga@zorq.test on 1_0 refused: its client takes no calls"},
    };
    for (const auto& row : rows) {
        deliver(*account, Qeb::VESK_CS_UDP_MEDIA, lps(row.peer) + u32(78) + u32(8) + lps(invitation));
        // The log is read as a whole and keeps earlier lines, but each expected line names its own
        // peer, so the first row's line cannot satisfy the second.
        EXPECT_TRUE(logged().contains(row.line)) << logged().toStdString();
    }
    // Neither refusal may reach the call layer, not even as a closed window.
    EXPECT_TRUE(calls.calls.isEmpty()) << calls.calls.join(u' ').toStdString();
}

TEST_F(QebAcksTest, ProfileRowsTakeOnlyTheValuesTheyUnderstand)
{
    auto account = onlineAccount();
    Zorq::AgentContactInfo asked;
    asked.setEmail(QStringLiteral("ivan@zorq.test"));
    // The request has to come first, since a profile reply that nobody asked for is dropped.
    qeb(*account).requestContactInfo(asked);
    ASSERT_EQ(qeb(*account).requestedContactsInfo(), QStringList{QStringLiteral("ivan@zorq.test")});

    // A status after the URI in the same row leaves the status unset; values
    // out of their range are not taken.
    const QList<QByteArray> names = {"DOMAIN", "username", "status_uri", "vesk_status", "Sex", "Zodiac", "BMonth",
                                     "status_chat", "City_id"};
    // Sex 3, Zodiac 13 and City_id 0 are the values that must not be taken, while BMonth 5 is. The
    // domain stands before the user name, so putting the address together cannot depend on their
    // order.
    const QList<QByteArray> values = {"zorq.test", "ivan", "status_dnd", "4", "3", "13", "5", "1", "0"};
    // The second number is the count of columns, 9 here. It tells the reader where the names end
    // and the values begin, so it is taken from the list and not written out.
    QByteArray body = u32(1) + u32(uint32_t(names.size())) + u32(20) + u32(1300000002);
    for (const QByteArray& n : names)
        body += lps(n);
    for (const QByteArray& v : values)
        body += lps(v);
    deliver(*account, Qeb::VESK_CS_ANKETA_INFO, body);
    ASSERT_EQ(account->profiles().contactInfos()->count(), 1);
    const Zorq::AgentContactInfo* row = account->profiles().contactInfos()->at(0);
    EXPECT_EQ(row->email(), QStringLiteral("ivan@zorq.test"));
    EXPECT_EQ(row->statusUri(), QStringLiteral("status_dnd"));
    EXPECT_EQ(row->status(), nullptr);
    // Compared with a newly made object, so the check means "left as it was" whatever the default
    // is.
    EXPECT_EQ(row->sex(), Zorq::AgentContactInfo().sex());
    EXPECT_EQ(row->zodiac(), Zorq::AgentContactInfo().zodiac());
    EXPECT_EQ(row->cityId(), Zorq::AgentContactInfo().cityId());
    EXPECT_EQ(row->birthMonth(), 5);
    EXPECT_EQ(row->accountId(), QStringLiteral("1_0"));
    // The answer also ends the request, so the address is no longer on the list of those waited
    // for.
    EXPECT_TRUE(qeb(*account).requestedContactsInfo().isEmpty());
}

TEST_F(QebAcksTest, UnsolicitedRepliesAreDropped)
{
    auto account = onlineAccount();
    // A profile reply nobody asked for, one with values but no names, and a
    // status answer for an id nobody waits for: nothing reported, nothing fails.
    deliver(*account, Qeb::VESK_CS_ANKETA_INFO,
            u32(1) + u32(1) + u32(20) + u32(1300000002) + lps("Username") + lps("eve"));
    // Zero columns with a value still behind them: there are no names to sort the value under, and
    // the column count cannot be used to divide values into rows.
    deliver(*account, Qeb::VESK_CS_ANKETA_INFO, u32(1) + u32(0) + u32(20) + u32(1300000002) + lps("eve"));
    deliver(*account, Qeb::VESK_CS_ANKETA_INFO, u32(0) + u32(0) + u32(20) + u32(0));
    // This sequence number and the next belong to no request made here, so no waiting message or
    // contact can be matched to them.
    deliver(*account, Qeb::VESK_CS_MESSAGE_STATUS, u32(0x8001), 0x4242);
    deliver(*account, Qeb::VESK_CS_ADD_CONTACT_ACK, u32(0) + u32(7) + lps(""), 0x4243);
    EXPECT_EQ(account->profiles().contactInfos()->count(), 0);
    // The filter looks for "24" anywhere in a recorded line, so a line that merely contains these
    // digits would fail the check as well.
    EXPECT_TRUE(recorder.events.filter(QStringLiteral("24")).isEmpty()) << recorder.events.join(u' ').toStdString();
    // The connection has to survive: dropping a reply must not drop the connection it came on.
    EXPECT_NE(qeb(*account).agentConnection(), nullptr);
}

}  // namespace
