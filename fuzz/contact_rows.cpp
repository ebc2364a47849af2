// Profile and search replies of both services turned into what the contact
// windows show: a reply reaches its account's client through the connection
// (without a socket), the client makes the account's profile rows, and each
// row becomes a search result's texts and the profile window's details. The
// first byte picks the service (bit 0: the second service) and what was asked
// (bit 1: a search, else one person's profile); the rest is the reply's body:
// VESK_CS_ANKETA_INFO, or SNAC 0x1503.
#include "Classes/Desktop/ViewControllers/ContactInfo/Rows/ProfileRows.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"
#include "tests/ImClient/ConnectionTestSupport.h"
#include "tests/OscarClient/OscarConnectionProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The peers' settings point at a port nothing listens on; no event loop runs.
void setUp()
{
    QebCommunicationManager::registerClientType();
    OscarCommunicationManager::registerClientType();
    QebClientSettings qeb;
    qeb.connection.redirectHost = QStringLiteral("127.0.0.1");
    qeb.connection.redirectPorts = {1, 1};
    QebCommunicationManager::setDefaultSettings(qeb);
    OscarClientSettings oscar;
    oscar.connection.loginHost = QStringLiteral("127.0.0.1");
    oscar.connection.loginPort = 1;
    OscarCommunicationManager::setDefaultSettings(oscar);
}

std::unique_ptr<AccountConnection> account(int type, const QString& connectionId, const QString& folder,
                                           const QString& name, const QString& domain)
{
    auto account = std::make_unique<AccountConnection>(&HeadlessApplicationDelegate::instance(), type,
                                                       QStringLiteral("acc"), connectionId, folder, type == 0);
    account->setUserName(name);
    if (!domain.isEmpty())
        account->setUserDomain(domain);
    account->setForcedUserPassword(QStringLiteral("secret"));
    account->communicationManager()->startCommunication();
    return account;
}

QByteArray oscarSnac(std::uint16_t type, const std::uint8_t* body, std::size_t size)
{
    QByteArray snac(10, '\0');
    qToBigEndian<std::uint16_t>(type >> 8, snac.data());
    qToBigEndian<std::uint16_t>(type & 0xFF, snac.data() + 2);
    snac.append(reinterpret_cast<const char*>(body), qsizetype(size));
    QByteArray flap(6, '\0');
    flap[0] = '*';
    flap[1] = 2;
    qToBigEndian<std::uint16_t>(quint16(snac.size()), flap.data() + 4);
    return flap + snac;
}

// What the windows ask for: a search, or one person's profile.
void ask(CommunicationManager& client, bool search, const QString& id)
{
    if (search) {
        client.findContacts({KeyValuePair(2, QStringLiteral("nick"))});
        return;
    }
    Zorq::AgentContactInfo asked;
    asked.setEmail(id);
    client.requestContactInfo(asked);
}

void showRows(AccountConnection& account)
{
    const std::optional<Platform::Date> today = Platform::Date::fromTimeIntervalSince1970(1'700'000'000);
    if (const Zorq::AgentContactInfos* rows = account.profiles().contactInfos()) {
        for (const Zorq::AgentContactInfo* row : *rows) {
            ProfileRows::searchResult(*row, today);
            ProfileRows::details(*row, account.serverTime());
            ProfileRows::shownId(nullptr, row);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    setUp();
    return 0;
}

namespace {

// Both accounts, signed in on connections without a socket. Made afresh every
// so many inputs: what a client sends to nobody piles up in its queue.
struct Accounts {
    QTemporaryDir folder;
    std::unique_ptr<AccountConnection> qeb = account(0, QStringLiteral("1_0"), folder.path(), QStringLiteral("user"),
                                                     QStringLiteral("zorq.test"));
    std::unique_ptr<AccountConnection> oscar =
        account(1, QStringLiteral("2_1"), folder.path(), QStringLiteral("123456789"), {});
    int inputs = 0;

    QebCommunicationManager& qebClient() { return static_cast<QebCommunicationManager&>(*qeb->communicationManager()); }
    OscarCommunicationManager& oscarClient()
    {
        return static_cast<OscarCommunicationManager&>(*oscar->communicationManager());
    }
};

std::unique_ptr<Accounts> g_accounts;

Accounts& accounts()
{
    if (!g_accounts || ++g_accounts->inputs > 1000) {
        g_accounts.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        g_accounts = std::make_unique<Accounts>();
        // Gone before the shared objects the accounts use (registered after them).
        static const int once = std::atexit([] { g_accounts.reset(); });
        (void)once;
        if (Qeb::AgentConnection* conn = g_accounts->qebClient().agentConnection())
            Qeb::AgentConnectionProbe::setState(*conn, IMC::ImConnection::Online);
        if (OSCAR::OscarConnection* conn = g_accounts->oscarClient().connection())
            OSCAR::OscarConnectionProbe::setState(*conn, IMC::ImConnection::Online);
    }
    return *g_accounts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const bool search = data[0] & 2;
    Accounts& all = accounts();
    if (data[0] & 1) {
        OscarCommunicationManager& client = all.oscarClient();
        if (OSCAR::OscarConnection* conn = client.connection()) {
            ask(client, search, QStringLiteral("424242"));
            OSCAR::OscarConnectionProbe::feed(*conn, oscarSnac(0x1503, data + 1, size - 1));
        }
        showRows(*all.oscar);
    } else {
        QebCommunicationManager& client = all.qebClient();
        if (Qeb::AgentConnection* conn = client.agentConnection()) {
            ask(client, search, QStringLiteral("ivan@zorq.test"));
            Qeb::AgentConnectionProbe::feed(
                *conn, imctest::packet(Qeb::VESK_CS_ANKETA_INFO,
                                       QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))));
        }
        showRows(*all.qeb);
    }
    return 0;
}
