/*
 * Builds the bytes a test peer sends as contact lists, the settings that point the client at that
 * peer, and a log of the client's callbacks. A list is made from the inside out: contactRecord()
 * and groupRecord() give single records, and contactListBody() puts the header before them. Group
 * names are encoded here, but the texts of a WireContact go out as given, so a caller encodes them
 * first with utf16() or w1251().
 */
#include "QebTestSupport.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "CoreLogic/QebCommunicationManagerText.h"
#include "ImClient/ConnectionTestSupport.h"

#include "ImClient/TolvaneByteStream.h"

namespace qebtest {

using imctest::lps;
using imctest::u32;

QByteArray utf16(const QString& text)
{
    TolvaneByteStream bytes;
    QebText::assign(bytes, text, QebText::Encoding::Utf16LE);
    // The length is passed because UTF-16 text can hold zero bytes; the copy outlives the local
    // stream.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

QByteArray w1251(const QString& text)
{
    TolvaneByteStream bytes;
    QebText::assign(bytes, text, QebText::Encoding::Windows1251);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

QByteArray contactRecord(const WireContact& c)
{
    // The order must follow kFullContactMask letter by letter, u for a number and s for a block.
    // postId fills two u positions, low half first: 0x100000002 goes out as 2, then 1. The last s
    // is a block holding one zero number.
    return u32(c.flags) + u32(c.group) + lps(c.address) + lps(c.nickname) + u32(c.serverFlags) + u32(c.status)
        + lps(c.phones) + lps(c.statusUri) + lps(c.statusTitle) + lps(c.statusDesc) + u32(c.features)
        + lps(c.userAgent) + u32(uint32_t(c.postId)) + u32(uint32_t(c.postId >> 32)) + u32(c.postTime)
        + lps(c.postText) + lps(c.musicTrack) + lps(c.postExtra) + lps(u32(0));
}

QByteArray groupRecord(uint32_t flags, const QString& name)
{
    return u32(flags) + lps(utf16(name));
}

QByteArray contactListBody(const QByteArray& groupMask, const QByteArray& contactMask,
                           const QList<QByteArray>& groups, const QList<QByteArray>& contacts)
{
    // Only the groups are counted; the contacts simply follow the last group.
    QByteArray body = u32(0) + u32(uint32_t(groups.size())) + lps(groupMask) + lps(contactMask);
    for (const QByteArray& g : groups)
        body += g;
    for (const QByteArray& c : contacts)
        body += c;
    return body;
}

QByteArray contactListBody(const QList<QByteArray>& groups, const QList<WireContact>& contacts)
{
    QList<QByteArray> records;
    for (const WireContact& c : contacts)
        records << contactRecord(c);
    return contactListBody("us", kFullContactMask, groups, records);
}

Zorq::AgentContact temporaryContact(const QString& id, uint32_t flags)
{
    Zorq::AgentContact c;
    c.setEmail(id);
    c.setGroupId(QStringLiteral("65536"));
    c.setContactNumber(QStringLiteral("-1"));
    c.setFlags(flags);
    c.setServerFlags(Zorq::kServerFlagTemporary);
    return c;
}

QebClientSettings testSettings(quint16 redirectPort, quint16 secondRedirectPort)
{
    QebClientSettings settings;
    settings.connection.redirectHost = QStringLiteral("127.0.0.1");
    settings.connection.redirectPorts = {redirectPort, secondRedirectPort ? secondRedirectPort : redirectPort};
    settings.timings = {2.0, 0.3};
    settings.shortVersion = QStringLiteral("2.5");
    settings.bundleVersion = QStringLiteral("431");
    settings.system = QebSystemDescription{QStringLiteral("Linux"), 6, 1, 7, QStringLiteral("Test Maker")};
    // Rounding gives 1440 by 900, truncation 1440 by 899, so the height tells the two apart.
    settings.mainScreenSize = [] { return QSizeF(1440.4, 899.6); };
    return settings;
}

void ClientListener::onConnectionStateChanged(CommunicationManager*, ConnectionState state)
{
    // States are kept apart from events, so the order between a state and an error is not
    // recorded.
    states << state;
}

void ClientListener::onConnectionError(CommunicationManager*, const QString& message, bool&)
{
    events << QStringLiteral("error:") + message;
}

void ClientListener::onInvalidLogin(CommunicationManager*, bool wasAccessDenied)
{
    events << QStringLiteral("invalid:%1").arg(wasAccessDenied);
}

}  // namespace qebtest
