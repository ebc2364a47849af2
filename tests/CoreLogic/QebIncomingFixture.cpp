/*
 * Builds chat packets in wire form and feeds them into the client of a small test account, so that
 * suites can check what reaches its history, contact list and recorded calls. The constructor sets
 * up process-wide state first, then the account and its list; the destructor undoes the parts that
 * refer to the fixture or its servers. Packets enter through deliver(), which needs the client to
 * have a connection already. OnlineIncomingFixture provides one by starting communication against
 * a local port that never answers.
 */
#include "QebIncomingFixture.h"

#include "QebTestSupport.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/AgentConnection.h"
#include "ImClient/AgentMessage.h"
#include "ImClient/ConnectionTestSupport.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Base64.h"

#include <gtest/gtest.h>

namespace qebincoming {

using imctest::lps;
using imctest::u32;
using qebtest::utf16;

QByteArray messageAck(uint32_t id, uint32_t flags, const QByteArray& from, const QByteArray& text,
                      const QByteArray& rtf, const std::optional<Conference>& conference)
{
    QByteArray body = u32(id) + u32(flags) + lps(from) + lps(text) + lps(rtf);
    // The whole conference part sits under one outer length: kind, title, then the fields specific
    // to that kind. Without a conference nothing is appended, not even a zero length.
    if (conference)
        body += lps(u32(conference->kind) + lps(utf16(QStringLiteral("Беседа"))) + conference->fields);
    return body;
}

// The leading number is the size in bytes of the count and items together, not the number of
// items: an empty list gives 4, then the count 0.
QByteArray counted(const QList<QByteArray>& items)
{
    QByteArray inner = u32(uint32_t(items.size()));
    for (const QByteArray& i : items)
        inner += lps(i);
    return u32(uint32_t(inner.size())) + inner;
}

// The count is not taken from the strings, so a test can claim 0xFFFFFFF0 entries while supplying
// two.
QByteArray authPayload(uint32_t count, const QList<QByteArray>& strings)
{
    QByteArray raw = u32(count);
    for (const QByteArray& s : strings)
        raw += lps(s);
    return Base64::base64Encoding(raw).toLatin1();
}

IncomingFixture::IncomingFixture()
{
    using Zorq::AgentContact;
    QebCommunicationManager::registerClientType();
    // Both sequences are process-wide; resetting them keeps a test independent of those run before
    // it.
    Qeb::AgentConnection::setSequenceCounter(0);
    Qeb::AgentMessageFactory::instance().setLastSequence(0);
    FileSharingManager::setSharedManager(&files);
    manager.smsContact = accounttest::makeContact(QStringLiteral("phone:1"));
    manager.smsContact.setFlags(Zorq::kContactFlagPhone);

    writeUserPlist({{"name", "user"}, {"domain", "zorq.test"}});
    account = std::make_unique<AccountConnection>(&manager, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                                  accountsFolder(), true);
    account->setForcedUserPassword(QStringLiteral("secret"));
    AgentContact conference = accounttest::makeContact(QString::fromLatin1(kConf));
    conference.setFlags(Zorq::kContactFlagConference);
    conference.setNickname(QStringLiteral("Беседа"));
    conference.setConferenceMembers({QStringLiteral("user@zorq.test"), QStringLiteral("a@zorq.test")});
    // Copied after the flags and members are set, so both conferences share them and differ in id
    // and nickname.
    AgentContact team = conference;
    team.setEmail(QStringLiteral("team@chat.zorq.test"));
    team.setNickname(QStringLiteral("Команда"));
    AgentContact spam = accounttest::makeContact(QStringLiteral("spam@zorq.test"));
    spam.setFlags(Zorq::kContactFlagIgnored);
    AgentContact phone = manager.smsContact;
    const Zorq::AgentContactList list = accounttest::makeList(
        {accounttest::makeContact(QString::fromLatin1(kIvan), true), conference, team, spam, phone,
         accounttest::makeContact(QStringLiteral("a@zorq.test"))});
    account->setContactList(&list);
    account->addDelegate(&events);
}

IncomingFixture::~IncomingFixture()
{
    // The account goes while the shared file manager is still set; that pointer refers to a member
    // of this fixture, so it must be cleared before the member dies.
    account.reset();
    FileSharingManager::setSharedManager(nullptr);
    QebCommunicationManager::setDefaultSettings({});
}

QebCommunicationManager& IncomingFixture::client()
{
    return static_cast<QebCommunicationManager&>(*account->communicationManager());
}

void IncomingFixture::deliver(uint32_t type, const QByteArray& body)
{
    // A failed assertion leaves only this function; the calling test carries on.
    ASSERT_NE(client().agentConnection(), nullptr);
    Qeb::AgentConnectionProbe::feed(*client().agentConnection(), imctest::packet(type, body));
}

void IncomingFixture::deliverMessage(const QByteArray& body)
{
    deliver(Qeb::VESK_CS_MESSAGE_ACK, body);
}

void IncomingFixture::allowStrangers(bool allow)
{
    app.dataHolder().setAllowTmpContactsMessages(allow);
}

// Messages are copied because the list is released before returning. Children follow their parent,
// so back() may be a child of the last top-level message. A null list yields an empty result.
std::vector<Zorq::AgentChatMessage> IncomingFixture::history(const QString& id)
{
    std::vector<Zorq::AgentChatMessage> out;
    if (const Zorq::AgentChatMessagesList* list = account->history().getUserChatHistory(id)) {
        for (qsizetype i = 0; i < list->count(); ++i) {
            out.push_back(*list->at(i));
            for (const Zorq::AgentChatMessage* child : list->at(i)->childMessages())
                out.push_back(*child);
        }
    }
    account->history().releaseUserChatHistory(id);
    return out;
}

QStringList IncomingFixture::texts(const QString& id)
{
    QStringList out;
    for (const Zorq::AgentChatMessage& m : history(id))
        out << m.text();
    return out;
}

const Zorq::AgentContact* IncomingFixture::contact(const QString& id)
{
    return account->contactList()->findContact(id);
}

// The order matters: the port is known only after listen(), the settings must hold it before
// communication starts, and the state can be forced only once a connection exists.
OnlineIncomingFixture::OnlineIncomingFixture()
{
    silent.listen(QHostAddress::LocalHost);
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(silent.serverPort()));
    account->communicationManager()->startCommunication();
    Qeb::AgentConnectionProbe::setState(*client().agentConnection(), IMC::ImConnection::Online);
}

}  // namespace qebincoming
