// The own-protocol client's outgoing operations end to end against the test
// server, which decodes every field with Python's own codecs (cp1251,
// UTF-16LE, base64, zlib; tests/servers/vesk_outgoing.py) and answers the
// requests the service answers, echoing their sequence numbers.
#include "AccountTestSupport.h"
#include "QebTestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/AgentConnection.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"

#include "Platform/Rtf.h"
#include "Platform/StringFormat.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

using imctest::lps;
using imctest::u32;
using Zorq::AgentChatMessage;
using Zorq::AgentContact;

// Records what the client hands to the call controller and the ringing window.
class RecordingCallSession final : public VOIPSession, public IncomingCallViewHelper {
public:
    // Stores only the session id, so a test can tell which invitation got as far as ringing: the
    // invitation with id 77 is kept as "invited:77". An invitation that the client refuses by
    // itself leaves no entry here.
    void udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection*) override
    {
        calls << QStringLiteral("invited:%1").arg(invitation.session_id);
    }
    void receivedVoipSession(const Qeb::UdpMedia& answer) override { calls << QStringLiteral("session"); }
    void callAccepted(const TolvaneByteStream&, const QString&) override { calls << QStringLiteral("accepted"); }
    void callDeclined(const TolvaneByteStream&, const QString&) override { calls << QStringLiteral("declined"); }
    void cancelWindowForContactId(const QString& contactId) override { calls << QStringLiteral("closed:") + contactId; }
    QStringList calls;
};

// A chat view whose font resizing fails.
class FailingChatView final : public ChatDialogMessagesViewProcessor {
public:
    // Throws out of the font change that rich text for a Windows peer goes through, which lets a
    // test fail a send half-way, before any packet has left.
    void resizeFontOfAttributedString(QTextDocument&, double) override { throw std::runtime_error("no fonts"); }
};

// Collects what the client reports to its delegates. The fixture adds it before the communication
// starts, so reports from the sign-on would be kept as well.
class OperationListener final : public CommunicationManagerDelegate {
public:
    void onConnectionError(CommunicationManager*, const QString& message, bool&) override { errors << message; }
    QStringList errors;
    void onContactOperationResult(CommunicationManager*, const QString& contactId, bool succeeded,
                                  const QString& errorMessage) override
    {
        results << QStringLiteral("%1:%2:%3").arg(contactId).arg(succeeded).arg(errorMessage);
    }
    QStringList results;
};

// Joins one account to one scripted server. The constructor sets up the process-wide state,
// online() signs the account on, and the destructor puts that state back. A test calls online()
// before contact() or historyTexts(), since both go through the account, which is null until then.
class QebOutgoingTest : public ::testing::Test {
protected:
    QebOutgoingTest()
    {
        // The client type has to be registered before online() builds the account, because the
        // account's communication manager is afterwards cast to this type.
        QebCommunicationManager::registerClientType();
        // The sequence counters and the header template are static and outlive a test. Resetting
        // them gives each test the same starting numbers, whatever ran before it in the process.
        Qeb::AgentConnection::setSequenceCounter(0);
        Qeb::AgentConnection::resetHeaderTemplate();
        Qeb::AgentMessageFactory::instance().setLastSequence(0);
        VOIPSession::setSharedInstance(&calls);
        IncomingCallViewHelper::setShared(&calls);
    }
    ~QebOutgoingTest() override
    {
        // The account goes first, while the shared call session and the ringing window still point
        // at the live recorder. With the pointers cleared earlier, a call made during the teardown
        // would not find them.
        account.reset();
        VOIPSession::setSharedInstance(nullptr);
        IncomingCallViewHelper::setShared(nullptr);
        // An empty factory and default settings replace what this fixture installed, so a later
        // test in the same process cannot build this client with the ports of a server that is
        // gone.
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
        QebCommunicationManager::setDefaultSettings({});
    }

    // Online with the "outgoing" contact list, then the script's further steps.
    QebCommunicationManager& online(const QString& steps = {})
    {
        // The extra steps are appended straight to the script text, so they have to begin with a
        // comma, as the strings made by step() do.
        EXPECT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,clist:outgoing") + steps}));
        // The server is started first because the settings carry the two ports of this running
        // instance. They become the defaults before the account is built, and so before its client
        // connects.
        QebClientSettings settings = qebtest::testSettings(server.redirectPort(0), server.redirectPort(1));
        // Kept short so that an unanswered request gives up within a test. The tests that wait for
        // this allow 6000 ms, so a larger value here needs longer waits there.
        settings.connection.pingMinimum = 2.0;  // the delivery time-out
        QebCommunicationManager::setDefaultSettings(settings);
        account = std::make_unique<AccountConnection>(&app, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                                      tmp.path() + QStringLiteral("/Accounts/acc"), true);
        account->setUserName(QStringLiteral("user"));
        account->setUserDomain(QStringLiteral("zorq.test"));
        account->setForcedUserPassword(QStringLiteral("secret"));
        // This nickname comes back in the authorization texts: the tests expect it as the first of
        // the two "auth" strings when the request is the user's own.
        account->ownContact().setSelfContactNick(u"Я"_s);
        app.mainClient = account->communicationManager();
        // Both listeners are attached before startCommunication(), so nothing reported while
        // signing on is missed.
        account->communicationManager()->addDelegate(&operations);
        account->addDelegate(&recorder);
        auto& client = static_cast<QebCommunicationManager&>(*account->communicationManager());
        client.startCommunication();
        // The arrival of ivan shows that the contact list has been read, which is more than being
        // connected. These checks are EXPECT and not ASSERT because a function that returns a
        // value cannot use the ASSERT macros.
        EXPECT_TRUE(zztest::waitFor([&] { return contact(QStringLiteral("ivan@zorq.test")) != nullptr; }, 8000));
        EXPECT_EQ(client.connectionState(), ConnectionState::kStateOnline);
        return client;
    }

    // Gives null for an id that is not in the list. The result points into the live list, so the
    // tests copy the contact when they change it or keep it for later sends.
    AgentContact* contact(const QString& id) const { return account->contactList()->findContact(id); }

    // The requests of a type the server decoded, in order.
    std::vector<QJsonObject> decoded(uint32_t type) const
    {
        // Built anew from all the server's events at each call, so the result covers the whole
        // test and, after a reconnect, both sessions. Indexes therefore count from the first
        // request of that type.
        std::vector<QJsonObject> out;
        for (const QJsonObject& e : server.events(QStringLiteral("decoded"))) {
            if (e[QLatin1String("type")].toInteger() == type)
                out.push_back(e[QLatin1String("fields")].toObject());
        }
        return out;
    }
    bool waitDecoded(uint32_t type, size_t count) const
    {
        // Waits for at least this many and gives up after five seconds. It does not notice a
        // surplus, so a test that cares about the exact number compares the size afterwards.
        return zztest::waitFor([&] { return decoded(type).size() >= count; }, 5000);
    }

    // A chat message to the contact (plain text, or rich text when given).
    static AgentChatMessage message(const AgentContact& to, const QString& text, const QString& richText = {})
    {
        AgentChatMessage m;
        m.setText(text);
        // The message gets a copy of the contact made for it, so one const contact can serve any
        // number of messages.
        m.contacts().add(new AgentContact(to));
        if (!richText.isEmpty()) {
            QTextDocument document;
            QTextCharFormat format;
            // RTF counts font sizes in half points, so these 14 points are written as \fs28. Two
            // points less is 12, written as \fs24. The tests tell a rebuilt text from an untouched
            // one by these two numbers.
            format.setFontPointSize(14);
            format.setFontWeight(QFont::Bold);
            QTextCursor(&document).insertText(richText, format);
            // Full red in the range 0 to 1. On the wire the test expects it as the four bytes 255,
            // 0, 0, 0.
            m.setAttributedText(document, Color::calibratedRgb(1, 0, 0));
        }
        return m;
    }

    // Neither the framing nor a field failed the server's decoding.
    void expectAllDecoded() const
    {
        // Two sources are looked at: the server's own failures and its "undecodable" events. The
        // tests call this at their end, when the packets they wait for have been through the
        // decoder.
        EXPECT_EQ(server.failures(), QStringList());
        for (const QJsonObject& e : server.events(QStringLiteral("undecodable")))
            ADD_FAILURE() << e[u"handler"].toString().toStdString() << ": " << e[u"message"].toString().toStdString();
    }

    // With errorsOnly set, only the lines marked as errors are returned. These are the service
    // lines the client adds to a chat when a message could not be delivered.
    QStringList historyTexts(const QString& contactId, bool errorsOnly)
    {
        QStringList texts;
        for (const AgentChatMessage* m : *account->history().getUserChatHistory(contactId)) {
            if (!errorsOnly || m->isError())
                texts << m->text();
        }
        // Each getUserChatHistory() is paired with a release. The texts have been copied into the
        // list by now, so nothing returned here depends on the history after it.
        account->history().releaseUserChatHistory(contactId);
        return texts;
    }

    // The order of these members matters: the application and the account use the path of this
    // directory. Members are destroyed in reverse order, so the directory is removed after both.
    QTemporaryDir tmp;
    accounttest::TestApplicationManager app{tmp.path()};
    imctest::VeskServer server;
    RecordingCallSession calls;
    OperationListener operations;
    accounttest::RecordingDelegate recorder;
    std::unique_ptr<AccountConnection> account;
};

QJsonObject at(const std::vector<QJsonObject>& list, size_t i)
{
    // An index past the end gives an empty object, so a missing packet shows up as a failed
    // comparison and not as a crash. An empty object also reads as 0 and as empty text, so wait
    // for the needed count before checking for such values.
    return i < list.size() ? list[i] : QJsonObject();
}

// ---- messages ----

TEST_F(QebOutgoingTest, MessagesRoundTripAndFailuresBecomeServiceLines)
{
    QebCommunicationManager& client = online();
    // Copied out of the list, so the sends below do not depend on what the server's answers do to
    // the list in the meantime.
    const AgentContact ivan = *contact(QStringLiteral("ivan@zorq.test"));  // the maker's Windows client
    const AgentContact anna = *contact(QStringLiteral("anna@zorq.test"));  // another known client

    const auto send = [&](const AgentChatMessage& m) { client.sendChatOrSmsMessage(&m); };
    send(message(ivan, u"Привет"_s, u"Привет"_s));
    send(message(anna, u"Hi"_s, u"Hi"_s));
    send(message(anna, QString()));
    // The test server is steered by the text: "status:0x8001" is answered with that status, and
    // "silent" is not answered at all. The last message therefore ends in the delivery time-out.
    send(message(ivan, QStringLiteral("status:0x8001")));
    send(message(ivan, QStringLiteral("status:0x8009")));
    send(message(anna, QStringLiteral("silent")));
    // Waiting for all six fixes the indexes used below: 0 is the rich text to ivan, 1 the rich
    // text to anna and 2 the empty one.
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_MESSAGE, 6));
    const auto sent = decoded(Qeb::VESK_CS_MESSAGE);

    // Rich text for a Windows peer is rebuilt two points smaller; another
    // known client gets it as stored.
    const QJsonObject toIvan = at(sent, 0);
    // 0x80 goes with a rich text part here. The empty message, which has no such part, is checked
    // further down to carry 0.
    EXPECT_EQ(toIvan[u"flags"].toInteger(), 0x80);
    EXPECT_EQ(toIvan[u"to"].toString(), QStringLiteral("ivan@zorq.test"));
    EXPECT_EQ(toIvan[u"text"].toString(), u"Привет"_s);
    EXPECT_TRUE(toIvan[u"rtf"].toString().contains(QLatin1String("\\fs24"))) << toIvan[u"rtf"].toString().toStdString();
    EXPECT_EQ(toIvan[u"color"].toArray(), (QJsonArray{255, 0, 0, 0}));
    QTextDocument shown;
    // The RTF is parsed again because finding a font size in it does not show that it is well
    // formed or that the Cyrillic letters survived the rebuilding.
    ASSERT_TRUE(Platform::Rtf::read(toIvan[u"rtf"].toString().toLatin1(), shown));
    EXPECT_EQ(shown.toPlainText(), u"Привет"_s);
    EXPECT_TRUE(at(sent, 1)[u"rtf"].toString().contains(QLatin1String("\\fs28")));
    // The own copy keeps the size it was written in: the chat shows it as typed.
    const AgentChatMessage* kept = account->history().getUserChatHistory(QStringLiteral("ivan@zorq.test"))->first();
    // The stored message is read while the history is still held. The history is released after
    // the last use of the pointer.
    const std::unique_ptr<QTextDocument> keptText = kept->attributedText();
    ASSERT_TRUE(keptText);
    EXPECT_TRUE(QString::fromLatin1(Platform::Rtf::write(*keptText)).contains(QLatin1String("\\fs28")));
    account->history().releaseUserChatHistory(QStringLiteral("ivan@zorq.test"));
    // An empty text goes out as one space, without rich text.
    EXPECT_EQ(at(sent, 2)[u"text"].toString(), QStringLiteral(" "));
    EXPECT_EQ(at(sent, 2)[u"flags"].toInteger(), 0);
    EXPECT_FALSE(at(sent, 2).contains(u"rtf"));

    // Answers echo the request's sequence number: two failures, one silence.
    ASSERT_TRUE(zztest::waitFor([&] { return historyTexts(QStringLiteral("anna@zorq.test"), true).size() == 1; },
                                6000));
    // The two refusals come as answers, while anna's error needs the two-second time-out. Once her
    // line is there, ivan's two can be counted without another wait.
    const QStringList ivanErrors = historyTexts(QStringLiteral("ivan@zorq.test"), true);
    ASSERT_EQ(ivanErrors.size(), 2);
    EXPECT_TRUE(ivanErrors[0].contains(Zorq::loc(QStringLiteral("SvrErrorSendingChatNoSuchUser"))));
    // A status without a text of its own is shown as its decimal number: 0x8009 is 32768 + 9 =
    // 32777. The status 0x8001 above has a text of its own.
    EXPECT_TRUE(ivanErrors[1].contains(QStringLiteral("32777"))) << ivanErrors[1].toStdString();  // 0x8009
    const QString timeOut = historyTexts(QStringLiteral("anna@zorq.test"), true).value(0);
    // The localized text holds a "%@" that is replaced at run time. section() with 1 takes the
    // part after it, so the comparison does not depend on what was filled in.
    EXPECT_TRUE(timeOut.endsWith(Zorq::loc(QStringLiteral("ErrorSendingChatTimeOut")).section(QStringLiteral("%@"), 1)))
        << timeOut.toStdString();
    // A message stops being watched however it ends: delivered, refused or timed out. One left
    // here would mean an answer that was not matched to its message.
    EXPECT_TRUE(client.watchedMessages().isEmpty());
    // All six count as sent, the two refused and the unanswered one included.
    EXPECT_EQ(client.statForKey(QStringLiteral("kZorqStatMsgSendCnt")), 6u);
    expectAllDecoded();
}

// An exception thrown in the middle of a send has to stay inside the client. It becomes one
// reported error, and the next message goes out over the same session.
TEST_F(QebOutgoingTest, AFailureWhileSendingIsReportedAndTheClientGoesOn)
{
    QebCommunicationManager& client = online();
    const AgentContact ivan = *contact(QStringLiteral("ivan@zorq.test"));
    FailingChatView failing;
    ChatDialogMessagesViewProcessor::setShared(&failing);
    const AgentChatMessage rich = message(ivan, QStringLiteral("rich"), QStringLiteral("rich"));
    client.sendChatOrSmsMessage(&rich);
    // Taken back before the second message, which has to go out undisturbed, and before the local
    // view goes out of scope.
    ChatDialogMessagesViewProcessor::setShared(nullptr);
    // The user reads it from the tables; what failed goes to the log.
    EXPECT_EQ(operations.errors, QStringList{Platform::StringWithFormat(Zorq::loc(QStringLiteral("Error sending message: %@.")),
                                                                        Zorq::loc(QStringLiteral("ErrorUnknown")))});
    EXPECT_TRUE(client.watchedMessages().isEmpty());  // nothing went out, nothing waits

    const AgentChatMessage plain = message(ivan, QStringLiteral("plain"));
    client.sendChatOrSmsMessage(&plain);
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_MESSAGE, 1));
    // The wait above is satisfied by one or more. The exact count shows that no part of the rich
    // message reached the server ahead of the plain one.
    EXPECT_EQ(decoded(Qeb::VESK_CS_MESSAGE).size(), 1u);
    EXPECT_EQ(at(decoded(Qeb::VESK_CS_MESSAGE), 0)[u"text"].toString(), QStringLiteral("plain"));
}

TEST_F(QebOutgoingTest, SmsPhonesWakeUpsAndSpamReports)
{
    QebCommunicationManager& client = online();
    const AgentContact ivan = *contact(QStringLiteral("ivan@zorq.test"));
    // Phone numbers as entered and as expected on the wire. The eleven digits gain a plus sign, a
    // number that has one stays as it is, and the short 12345 goes out without one. The text
    // "fail" makes the server refuse that message.
    const struct {
        const char* phone;
        const char* text;
        const char* sent;
    } sms[] = {{"79161234567", "hi", "+79161234567"}, {"+79161234567", "fail", "+79161234567"}, {"12345", "x", "12345"}};
    for (const auto& c : sms) {
        AgentChatMessage m = message(ivan, QString::fromUtf8(c.text));
        // This flag sends the message as an SMS packet. The later count of chat messages in this
        // test therefore starts at zero.
        m.setIsSms(true);
        m.setSmsPhone(QString::fromUtf8(c.phone));
        client.sendChatOrSmsMessage(&m);
    }
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_SMS, 3));
    for (size_t i = 0; i < std::size(sms); ++i) {
        EXPECT_EQ(at(decoded(Qeb::VESK_CS_SMS), i)[u"phone"].toString(), QString::fromUtf8(sms[i].sent));
        EXPECT_EQ(at(decoded(Qeb::VESK_CS_SMS), i)[u"flags"].toInteger(), 0);
    }
    // When no message is watched any more, the three answers are in and the number of error lines
    // is final: one, for the text "fail".
    ASSERT_TRUE(zztest::waitFor([&] { return client.watchedMessages().isEmpty(); }, 3000));
    const QStringList errors = historyTexts(QStringLiteral("ivan@zorq.test"), true);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(Zorq::loc(QStringLiteral("SvrErrorSendingSmsServiceUnavailable"))));

    client.wakeUpUser(&ivan);
    AgentChatMessage spam = message(ivan, QStringLiteral("buy now"), QStringLiteral("buy now"));
    // message() fills only the list of recipients. The single contact is set separately for the
    // messages passed to the spam report.
    spam.setContact(&ivan);
    client.reportOnSpamMessage(spam);
    AgentChatMessage request = message(ivan, u"добавь"_s);
    request.setContact(&ivan);
    // The flag changes the form of the report. It carries an authorization pair (0x8) in place of
    // rich text (0x80), made of the sender's nickname and the text of the request.
    request.setFlags(Zorq::kMessageFlagAuthRequest);
    client.reportOnSpamMessage(request);
    client.requestAuthorizationByContact(ivan, u"привет"_s, true);
    // The four calls above become messages 0 to 3 in the order they were made: the wake-up, two
    // spam reports and the authorization request.
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_MESSAGE, 4));
    const auto sent = decoded(Qeb::VESK_CS_MESSAGE);
    EXPECT_EQ(at(sent, 0)[u"flags"].toInteger(), 0x4000 | 0x80);
    EXPECT_EQ(at(sent, 0)[u"text"].toString(), Zorq::loc(QStringLiteral("WakeupMessageOriginalText")));
    EXPECT_TRUE(at(sent, 0)[u"rtf_raw"].toString().startsWith(QLatin1String("{\\rtf1")));
    EXPECT_EQ(at(sent, 1)[u"flags"].toInteger(), 0x10004 | 0x80);
    EXPECT_TRUE(at(sent, 1)[u"rtf"].toString().contains(QLatin1String("buy now")));
    EXPECT_EQ(at(sent, 2)[u"flags"].toInteger(), 0x10004 | 0x8);
    EXPECT_EQ(at(sent, 2)[u"auth"].toArray(), (QJsonArray{u"Иван"_s, u"добавь"_s}));
    // 0x8000C is 0x80000 | 0x8 | 0x4. The bit 0x8 again comes with an authorization pair, this
    // time headed by the user's own nickname, as the user is the one asking.
    EXPECT_EQ(at(sent, 3)[u"flags"].toInteger(), 0x8000C);
    EXPECT_EQ(at(sent, 3)[u"auth"].toArray(), (QJsonArray{u"Я"_s, u"привет"_s}));
    EXPECT_EQ(at(sent, 3)[u"rtf_raw"].toString(), QStringLiteral(" "));
    // Only the last call counts as an authorization sent. Reporting somebody else's request as
    // spam leaves the counter alone.
    EXPECT_EQ(client.statForKey(QStringLiteral("kZorqStatAuthSendCnt")), 1u);
    expectAllDecoded();
}

// ---- contacts and conferences ----

TEST_F(QebOutgoingTest, AddingAndChangingContactsWithTheAuthorizationsTheServerWants)
{
    QebCommunicationManager& client = online();
    AgentContact olga;
    olga.setEmail(QStringLiteral("olga@zorq.test"));
    olga.setNickname(u"Оля"_s);
    olga.setGroupId(QStringLiteral("0"));
    // This contact and "exists" below start as copies of olga, so they share her nickname and
    // group and differ only in what is set after the copy.
    AgentContact ignored = olga;
    ignored.setEmail(QStringLiteral("spam@zorq.test"));
    ignored.setFlags(Zorq::kContactFlagIgnored);
    AgentContact exists = olga;
    exists.setEmail(QStringLiteral("exists@zorq.test"));
    AgentContact conference = qebtest::temporaryContact(QStringLiteral("99@chat.zorq.test"), 0x80);
    // Members are set on purpose: the packet for a conference has to leave them out, and the check
    // for an empty member list would prove nothing without them.
    conference.setConferenceMembers({QStringLiteral("user@zorq.test"), QStringLiteral("a@zorq.test")});
    Zorq::AgentContactGroup group;
    group.setId(QStringLiteral("3"));
    group.setName(u"Работа"_s);
    AgentContact renamed = *contact(QStringLiteral("ivan@zorq.test"));
    renamed.setNickname(u"Ваня"_s);

    // The order of the calls fixes the indexes in the list of additions: olga 0, the ignored
    // contact 1, the group 2, the conference 3 and "exists" 4. Authorizing the conference sends an
    // addition as well, which is why five are awaited.
    client.addContact(&olga, u"добавь меня"_s, true);
    client.addContact(&ignored, QString(), false);
    client.addContactGroup(&group);
    client.authorizeContact(&conference, QString(), false);
    client.addContact(&exists, QString(), false);
    client.modifyContact(&renamed);
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_ADD_CONTACT, 5));
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_MODIFY_CONTACT, 1));
    // One result for each of the five additions and one for the change. A refusal counts as a
    // result too, so the server's answers have all been handled from here on.
    ASSERT_TRUE(zztest::waitFor([&] { return operations.results.size() == 6; }, 4000)) << operations.results.join(u' ').toStdString();

    // Authorizations go first, for the contact and the conference, not for
    // the ignored one nor the group.
    QStringList authorized;
    for (const QJsonObject& a : decoded(Qeb::VESK_CS_AUTHORIZE))
        authorized << a[u"contact"].toString();
    EXPECT_EQ(authorized, (QStringList{QStringLiteral("olga@zorq.test"), QStringLiteral("99@chat.zorq.test"),
                                       QStringLiteral("exists@zorq.test")}));
    const auto added = decoded(Qeb::VESK_CS_ADD_CONTACT);
    EXPECT_EQ(at(added, 0)[u"auth"].toArray(), (QJsonArray{u"Я"_s, u"добавь меня"_s}));
    EXPECT_EQ(at(added, 0)[u"actions"].toInteger(), 1);
    EXPECT_EQ(at(added, 0)[u"name"].toString(), u"Оля"_s);
    EXPECT_EQ(at(added, 1)[u"contact"].toString(), QStringLiteral("spam@zorq.test"));
    EXPECT_EQ(at(added, 2)[u"text"].toString(), QString());  // a group: a plain empty text
    // Only the bit for a group is tested; the mask leaves the other flags open.
    EXPECT_EQ(at(added, 2)[u"flags"].toInteger() & 0x2, 0x2);
    EXPECT_EQ(at(added, 2)[u"name"].toString(), u"Работа"_s);
    EXPECT_EQ(at(added, 3)[u"contact"].toString(), QStringLiteral("99@chat.zorq.test"));
    EXPECT_EQ(at(added, 3)[u"text"].toString(), QString());  // a conference: empty, no members
    EXPECT_EQ(at(added, 3)[u"members"].toArray(), QJsonArray());
    EXPECT_EQ(at(added, 3)[u"group_id"].toInteger(), 0);
    const QJsonObject modified = at(decoded(Qeb::VESK_CS_MODIFY_CONTACT), 0);
    EXPECT_EQ(modified[u"id"].toInteger(), 65535);
    EXPECT_EQ(modified[u"name"].toString(), u"Ваня"_s);

    // The answers carry the new numbers; a refusal is reported with its text.
    EXPECT_EQ(contact(QStringLiteral("olga@zorq.test"))->contactNumber(), QStringLiteral("0000070001"));
    EXPECT_TRUE(operations.results.contains(QStringLiteral("olga@zorq.test:1:")));
    // The text after the second colon is localized, so the entry is found by its beginning. A size
    // of 1 also shows that the refusal was reported only once.
    EXPECT_EQ(operations.results.filter(QStringLiteral("exists@zorq.test:0:")).size(), 1);
    EXPECT_TRUE(operations.results.filter(QStringLiteral("exists@zorq.test:0:"))
                    .value(0)
                    .contains(Zorq::loc(QStringLiteral("SvrErrorContactOperationUserExists"))));
    expectAllDecoded();
}

// Requests for a conference's members are kept as pending and watched by a timer. An answer
// removes one, the delivery time-out removes the others, and the timer runs only as long as
// something is pending.
TEST_F(QebOutgoingTest, ConferenceMemberRequestsAnsweredOrGivenUp)
{
    QebCommunicationManager& client = online();
    const AgentContact talk = *contact(QStringLiteral("1234@chat.zorq.test"));
    const AgentContact silent = *contact(QStringLiteral("silent@chat.zorq.test"));
    AgentContact withMembers = silent;
    // Real members are put in first. Without them, the placeholder found at the end would not show
    // that giving up had changed anything.
    withMembers.setConferenceMembers({QStringLiteral("a@zorq.test"), QStringLiteral("b@zorq.test")});
    account->contacts().updateContact(withMembers);

    client.requestConferenceMembers(talk);
    client.requestConferenceMembers(silent);
    // The first letter of this address is Cyrillic, so the member list is checked with text beyond
    // ASCII.
    client.addConferenceMembers(&talk, {u"в@zorq.test"_s});
    client.removeConferenceMembers(&talk, {QStringLiteral("a@zorq.test")});
    const AgentChatMessage chat = message(talk, u"всем"_s, u"всем"_s);
    client.sendChatOrSmsMessage(&chat);
    // All five operations travel as chat messages, numbered in call order: 0 and 1 ask for
    // members, 2 adds, 3 removes and 4 is the chat text.
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_MESSAGE, 5));
    const auto sent = decoded(Qeb::VESK_CS_MESSAGE);
    // A chat message to a conference: its conference part, fonts as for Windows peers.
    EXPECT_EQ(at(sent, 4)[u"flags"].toInteger(), 0x400000 | 0x80);
    EXPECT_EQ(at(sent, 4)[u"multichat_type"].toInteger(), 0);
    EXPECT_TRUE(at(sent, 4)[u"rtf"].toString().contains(QLatin1String("\\fs24")));
    // The four member operations have no text of their own, so each carries a single space. What
    // is wanted is told by multichat_type: 1 to ask, 3 to add, 8 to remove, against 0 for ordinary
    // chat.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(at(sent, i)[u"flags"].toInteger(), 0x400004) << i;
        EXPECT_EQ(at(sent, i)[u"text"].toString(), QStringLiteral(" ")) << i;
    }
    EXPECT_EQ(at(sent, 0)[u"multichat_type"].toInteger(), 1);
    EXPECT_EQ(at(sent, 2)[u"multichat_type"].toInteger(), 3);
    EXPECT_EQ(at(sent, 2)[u"members"].toArray(), QJsonArray{u"в@zorq.test"_s});
    EXPECT_EQ(at(sent, 3)[u"multichat_type"].toInteger(), 8);
    // The silent conference is still pending here, which keeps the timer going whether or not the
    // other answer has come in.
    EXPECT_TRUE(client.isConferenceRequestsTimerRunning());

    // The answered request goes at once; the silent one after the delivery
    // time-out, its members back to the placeholder, and the timer stops.
    ASSERT_TRUE(zztest::waitFor([&] { return !client.isConferenceRequestsTimerRunning(); }, 6000));
    // The timer and the count are checked separately, because a stopped timer alone would not show
    // that the pending list was emptied.
    EXPECT_EQ(client.pendingConferenceRequestCount(), 0);
    EXPECT_TRUE(contact(QStringLiteral("silent@chat.zorq.test"))->hasPlaceholderMembers());
    EXPECT_TRUE(operations.results.contains(QStringLiteral("1234@chat.zorq.test:1:")));
    expectAllDecoded();
}

// ---- searches and profiles ----

TEST_F(QebOutgoingTest, SearchPairsAndProfileRepliesMatchedToTheirRequests)
{
    QebCommunicationManager& client = online();
    // The keys passed in are not the ones sent: 6 leaves as 7, 7 as 8, 8 as 9, 14 as 11 and 13 as
    // 15, while 2 stays. The pairs 5 with 0, 9 with 100 and the key 99 are left out. Numbers are
    // sent as text.
    const QList<KeyValuePair> people = {
        {QStringLiteral("2"), u"Оля"_s}, {QStringLiteral("5"), 0},  {QStringLiteral("6"), QStringLiteral("18")},
        {QStringLiteral("7"), 30},       {QStringLiteral("8"), 1},  {QStringLiteral("9"), 100},
        {QStringLiteral("14"), 200},     {QStringLiteral("13"), 7}, {QStringLiteral("99"), QStringLiteral("x")},
    };
    client.findContacts(people);
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_WP_REQUEST, 1));
    EXPECT_EQ(at(decoded(Qeb::VESK_CS_WP_REQUEST), 0)[u"pairs"].toObject(),
              (QJsonObject{{"2", u"Оля"_s}, {"7", "18"}, {"8", "30"}, {"9", "1"}, {"11", "200"}, {"15", "7"}}));
    // Three names, seven values: three profiles, the last with its domain only.
    ASSERT_TRUE(zztest::waitFor([&] { return account->profiles().contactInfos()->count() == 3; }, 4000));
    // Seven values under three names fill two rows and one field of a third. That last row has no
    // user name, so no address can be put together for it.
    const Zorq::AgentContactInfos& found = *account->profiles().contactInfos();
    EXPECT_EQ(found.at(0)->email(), QStringLiteral("olga@zorq.test"));
    EXPECT_EQ(found.at(1)->nickname(), u"Петя"_s);
    EXPECT_TRUE(found.at(2)->email().isEmpty());
    EXPECT_EQ(account->serverTime()->timeIntervalSince1970(), 1300000002);
    // The filter matches both words, as "activityEnd" contains "activity". The search has to start
    // the indicator once and end it once, in this order.
    EXPECT_EQ(app.hooks.filter(QStringLiteral("activity")),
              (QStringList{QStringLiteral("activity"), QStringLiteral("activityEnd")}));

    // An unsolicited profile before the real one shifts nothing: the refusal
    // that follows still names its own request.
    Zorq::AgentContactInfo twice, nobody;
    twice.setEmail(QStringLiteral("twice@zorq.test"));
    nobody.setEmail(QStringLiteral("nobody@zorq.test"));
    client.requestContactInfo(twice);
    // Asked again before the answer (a stranger's first message, then his chat): one request.
    client.requestContactInfo(twice);
    client.requestContactInfo(nobody);
    // Checked before the event loop runs again, so no answer can have taken an entry away. The
    // queue keeps the order of asking and holds the repeated address once.
    EXPECT_EQ(client.requestedContactsInfo(),
              (QStringList{QStringLiteral("twice@zorq.test"), QStringLiteral("nobody@zorq.test")}));
    // nobody was asked for last, so by the time its refusal is reported the profile for the
    // request before it has been handled too.
    ASSERT_TRUE(zztest::waitFor([&] { return recorder.events.filter(QStringLiteral("error:24")).size() == 1; }, 4000));
    EXPECT_EQ(recorder.events.filter(QStringLiteral("error:24")),
              QStringList{QStringLiteral("error:24:nobody@zorq.test")});
    const auto requests = decoded(Qeb::VESK_CS_WP_REQUEST);
    // Index 0 is the search above, so the first profile request is 1. The address is split at the
    // @ sign: the user goes under key 0 and the domain under key 1.
    EXPECT_EQ(at(requests, 1)[u"pairs"].toObject(), (QJsonObject{{"0", "twice"}, {"1", "zorq.test"}}));
    // Fetched again and not read through the earlier reference, since each answer replaces the
    // results: three found people before, one profile now.
    const Zorq::AgentContactInfos& profile = *account->profiles().contactInfos();
    ASSERT_EQ(profile.count(), 1);
    EXPECT_EQ(profile.at(0)->email(), QStringLiteral("twice@zorq.test"));
    EXPECT_EQ(profile.at(0)->nickname(), u"Ник"_s);
    EXPECT_EQ(profile.at(0)->statusUri(), QStringLiteral("status_dnd"));
    EXPECT_EQ(profile.at(0)->status()->zorqcode(), 3);
    // Null and not merely empty.
    EXPECT_TRUE(profile.at(0)->firstName().isNull());
    EXPECT_TRUE(client.requestedContactsInfo().isEmpty());

    // Values without names to give them: no profile, and no failure.
    Zorq::AgentContactInfo zero;
    zero.setEmail(QStringLiteral("zero@zorq.test"));
    client.requestContactInfo(zero);
    // The list still held one profile from the step before, so a count of 0 shows that the empty
    // answer was processed. Its request has to leave the queue as well, or the next answer would
    // be matched to it.
    ASSERT_TRUE(zztest::waitFor([&] { return account->profiles().contactInfos()->count() == 0; }, 4000));
    EXPECT_TRUE(client.requestedContactsInfo().isEmpty());
    expectAllDecoded();
}

// The server answers no request of an earlier session: a profile asked for
// when the session ended (here by a damaged later list, which signs on again)
// is asked for again in the next one.
TEST_F(QebOutgoingTest, AProfileUnansweredWhenTheSessionEndsIsAskedAgain)
{
    // The leading comma continues the script of online(). The wait step holds back the damaged
    // packet, whose body is two zero bytes, so that the profile request can get out in the first
    // session.
    QebCommunicationManager& client = online(QStringLiteral(",wait:0x1029:1,pkt:0x1037:0000"));
    Zorq::AgentContactInfo stranger;
    stranger.setEmail(QStringLiteral("silent@zorq.test"));  // never answered
    client.requestContactInfo(stranger);
    ASSERT_TRUE(waitDecoded(Qeb::VESK_CS_WP_REQUEST, 1));
    ASSERT_TRUE(zztest::waitFor(
        [&] {
            // The second connection alone is not enough, as it is counted before the sign-on is
            // complete. The online state and a contact list with ivan in it show that the new
            // session is usable.
            return server.count(QStringLiteral("connect")) == 2 &&
                   client.connectionState() == ConnectionState::kStateOnline &&
                   contact(QStringLiteral("ivan@zorq.test"));
        },
        15000));
    // This has to be empty before asking again: an address still in the queue is taken as already
    // asked for, and no second request would be sent.
    EXPECT_TRUE(client.requestedContactsInfo().isEmpty());
    client.requestContactInfo(stranger);
    // Two in all, as the server's events cover both sessions: one request before the break and one
    // after it.
    EXPECT_TRUE(waitDecoded(Qeb::VESK_CS_WP_REQUEST, 2));
}

// ---- what the server starts: file offers and calls ----

QByteArray fileOffer(const QByteArray& from, uint32_t requestId)
{
    // The fields have no names on the wire, so their order is the format. The sender and the
    // request id come first, and those are the two values a decline has to repeat.
    return lps(from) + u32(requestId) + u32(1000) + lps("\x01\x02") + lps(qebtest::utf16(u"фото.jpg"_s))
        + lps(qebtest::utf16(u"отпуск"_s)) + lps("192.0.2.1:443");
}

QByteArray callInvitation(const QByteArray& from, uint32_t sessionId)
{
    // Built from the inside out, because each enclosing block is written with the length of what
    // it holds. The call's guid stands in both the inner and the outer block, and a refusal has to
    // return it.
    const QByteArray inner = u32(5) + lps("guid-7") + lps("{}") + lps("stun") + lps("udp") + lps("tcp");
    const QByteArray block = u32(4) + u32(4) + u32(0) + lps("guid-7") + u32(4) + u32(2) + lps(inner);
    return lps(from) + u32(sessionId) + u32(8) + lps(block);
}

QString step(uint32_t type, const QByteArray& body)
{
    // The body is written in hex so that no byte of it can be taken for a comma or colon of the
    // script. Type 0x1037 with two zero bytes becomes ",pkt:0x1037:0000".
    return QStringLiteral(",pkt:0x%1:%2").arg(type, 0, 16).arg(QString::fromLatin1(body.toHex()));
}

// The server starts everything here: two file offers and four calls. Both offers are declined
// without asking the user, one call rings and the other three are refused.
TEST_F(QebOutgoingTest, FileOffersAreDeclinedAndOnlyCallCapableContactsRing)
{
    // A sender whose id does not decode is answered under its bytes as they came.
    QebCommunicationManager& client =
        online(step(Qeb::VESK_CS_FILE_TRANSFER, fileOffer("ivan@zorq.test", 9)) +
               step(Qeb::VESK_CS_FILE_TRANSFER, fileOffer("i\x98@z.ru", 10)) +
               step(Qeb::VESK_CS_UDP_MEDIA, callInvitation("ivan@zorq.test", 77)) +
               step(Qeb::VESK_CS_UDP_MEDIA, callInvitation("anna@zorq.test", 78)) +
               step(Qeb::VESK_CS_UDP_MEDIA, callInvitation("eve@zorq.test", 79)) +
               step(Qeb::VESK_CS_UDP_MEDIA, callInvitation(qebtest::w1251(u"ёжик@zorq.test"_s), 80)));
    // Four invitations and three refusals: the call with id 77 rings and so gets no refusal.
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_UDP_MEDIA_ACK).size() == 3; }, 4000));
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_FILE_TRANSFER_ACK).size() == 2; }, 2000));
    // The byte 0x98 has no character in code page 1251, so the second id cannot be turned into
    // text and back. The answer has to repeat the received bytes.
    const struct {
        uint32_t request;
        QByteArray to;
    } declines[] = {{9, "ivan@zorq.test"}, {10, "i\x98@z.ru"}};
    for (size_t i = 0; i < std::size(declines); ++i) {
        const QJsonObject decline = server.packets(Qeb::VESK_CS_FILE_TRANSFER_ACK)[i][u"fields"].toObject();
        EXPECT_EQ(decline[u"status"].toInteger(), 0);
        EXPECT_EQ(decline[u"id_request"].toInteger(), declines[i].request);
        // The server passes this field on as hex, so it is compared byte for byte without any text
        // decoding.
        EXPECT_EQ(QByteArray::fromHex(decline[u"to_from"].toString().toLatin1()), declines[i].to);
    }

    // The invitation that rings was sent ahead of the other three. With their refusals already in,
    // this list is complete.
    EXPECT_EQ(calls.calls, QStringList{QStringLiteral("invited:77")});
    for (const QJsonObject& p : server.packets(Qeb::VESK_CS_UDP_MEDIA_ACK)) {
        const QJsonObject refusal = p[u"fields"].toObject();
        EXPECT_EQ(refusal[u"status"].toInteger(), 0);
        EXPECT_EQ(QByteArray::fromHex(refusal[u"session_guid"].toString().toLatin1()), "guid-7");
    }
    // The refusals follow the order of the invitations without 77: index 0 answers 78, index 1
    // answers 79 and index 2 answers 80.
    EXPECT_EQ(server.packets(Qeb::VESK_CS_UDP_MEDIA_ACK)[1][u"fields"].toObject()[u"session_id"].toInteger(), 79);
    // A caller named in code page 1251 is refused in UTF-8, as every call record names its peer.
    const QJsonObject refusal = server.packets(Qeb::VESK_CS_UDP_MEDIA_ACK)[2][u"fields"].toObject();
    EXPECT_EQ(refusal[u"session_id"].toInteger(), 80);
    EXPECT_EQ(QByteArray::fromHex(refusal[u"peer"].toString().toLatin1()), u"ёжик@zorq.test"_s.toUtf8());

    // The call packets the call layer sends go out unchanged.
    Qeb::TalkSuccess stats;
    stats.session_id = 77;
    stats.duration = 12;
    stats.opponent.writeBytes("ivan@zorq.test", 14);
    client.sendVoiceStats(&stats);
    client.allocateVoipSession();
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_TALK_SUCCESS).size() == 1; }, 3000));
    EXPECT_EQ(server.packets(Qeb::VESK_CS_TALK_SUCCESS)[0][u"fields"].toObject()[u"duration"].toInteger(), 12);
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_VOIP_SESSION_REQUEST).size() == 1; }, 3000));
    expectAllDecoded();
}

// ---- status, micro-posts and account services ----

// Away on leaving the application, right after the user chose a status and
// before the connection's form of the choice is read back, keeps the choice:
// coming back restores it.
TEST_F(QebOutgoingTest, AnAwayRightAfterAChoiceKeepsTheChoice)
{
    QebCommunicationManager& client = online();
    // Both changes are made without returning to the event loop, so the second one meets the first
    // before its read-back. The last argument differs: true for the user's choice, false for the
    // automatic away.
    client.changeOnlineStatus(account->standartStatusForZorqCode(1), QString(), -1, QString(), true);
    client.changeOnlineStatus(account->standartStatusForZorqCode(2), QString(), -1, QString(), false);
    QTest::qWait(300);  // past the read-back
    // Two places hold a status. The account's own contact keeps what the user chose, 1, while the
    // client's current status is the one in force, 2.
    EXPECT_EQ(account->selfContact()->status()->zorqcode(), 1);
    EXPECT_EQ(client.currentStatus()->zorqcode(), 2);
}

// Each operation sends its own packet type, so the packets are checked per type and in order
// within it.
TEST_F(QebOutgoingTest, StatusPostsLocationAndSessionKeyRequests)
{
    QebCommunicationManager& client = online();
    const auto dnd = account->standartStatusForUri(QStringLiteral("status_dnd"));
    ASSERT_NE(dnd, nullptr);
    client.changeOnlineStatus(dnd, QStringLiteral("status_dnd"), 3, u"занят"_s, false);
    // The plain online status clears URI, title and description.
    client.changeOnlineStatus(account->standartStatusForZorqCode(1), QString(), -1, u"занят"_s, true);
    AgentContact poster = *contact(QStringLiteral("ivan@zorq.test"));
    // The id is a hexadecimal string and goes out as a number: "1f2" becomes 0x1F2, which is 498.
    // A post without a contact carries 0 there.
    poster.setBlogId(QStringLiteral("1f2"));
    client.setBlogText(u"пост"_s, &poster, false);
    client.setBlogText(u"статус"_s, nullptr, true);
    client.clearGeoLocation();
    client.requestAuthKey();
    // The key request is the last one made, and packets arrive in the order they were sent. Once
    // the server has it, the packets before it can be read without further waits.
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(Qeb::VESK_CS_GET_MPOP_SESSION).size() == 1; }, 4000));

    const auto statuses = server.packets(Qeb::VESK_CS_CHANGE_STATUS);
    // Index 0 is the status sent at login, so the two changes made here are at 1 and 2.
    ASSERT_EQ(statuses.size(), 3u);  // the login's and the two changes
    EXPECT_EQ(statuses[1][u"fields"].toObject()[u"status"].toInteger(), 4);
    EXPECT_EQ(statuses[1][u"fields"].toObject()[u"spec_status_uri"].toString(), QStringLiteral("status_dnd"));
    EXPECT_EQ(statuses[1][u"fields"].toObject()[u"status_desc"].toString(), u"занят"_s);
    EXPECT_EQ(statuses[2][u"fields"].toObject()[u"status"].toInteger(), 1);
    EXPECT_EQ(statuses[2][u"fields"].toObject()[u"spec_status_uri"].toString(), QString());
    EXPECT_EQ(statuses[2][u"fields"].toObject()[u"status_desc"].toString(), QString());
    EXPECT_TRUE(recorder.events.contains(QStringLiteral("prop:2:user@zorq.test")))
        << recorder.events.join(u' ').toStdString();
    // The own contact takes over the chosen status only when the choice is read back, a moment
    // after the packet has gone out, so this one needs a wait.
    ASSERT_TRUE(zztest::waitFor([&] { return account->selfContact()->status()->zorqcode() == 1; }, 2000));

    const auto posts = server.packets(Qeb::VESK_CS_CHANGE_USER_BLOG_STATUS);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0][u"fields"].toObject()[u"flags"].toInteger(), 0x10);
    EXPECT_EQ(posts[0][u"fields"].toObject()[u"id_lo"].toInteger(), 0x1F2);
    EXPECT_EQ(posts[1][u"fields"].toObject()[u"id_lo"].toInteger(), 0);
    // The two posts differ by their flags: 0x10 for the one addressed to a contact's post, 1 for
    // the user's own, which was sent with true as its last argument.
    EXPECT_EQ(posts[1][u"fields"].toObject()[u"flags"].toInteger(), 1);
    const QJsonObject clear = server.packets(Qeb::VESK_CS_CLEAR_USER_EXT_STATUS).at(0)[u"fields"].toObject();
    EXPECT_EQ(QByteArray::fromHex(clear[u"type"].toString().toLatin1()), "geo-point");
    expectAllDecoded();
}

}  // namespace
