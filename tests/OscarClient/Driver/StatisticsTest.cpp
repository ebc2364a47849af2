// The statistics block of a second-service account nested in the own
// protocol's login, as the own-protocol peer receives it.
#include "DriverTestSupport.h"
#include "QebTestSupport.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace oscartest;

namespace {

class OscarStatistics : public DriverFixture {
protected:
    // The connection goes first, then the factory and the default settings it was made under. Both
    // are static, so leaving them set would carry this test's peer into later tests of the same
    // process.
    ~OscarStatistics() override
    {
        main.reset();
        CommunicationManager::registerFactory(CommunicationManager::kQebCommunicationType, {});
        QebCommunicationManager::setDefaultSettings({});
    }

    imctest::VeskServer vesk;
    std::unique_ptr<AccountConnection> main;
};

TEST_F(OscarStatistics, MainLoginNestsTheBlockAndResetsTheCounters)
{
    QebCommunicationManager::registerClientType();
    ASSERT_TRUE(vesk.start({QStringLiteral("--password"), QStringLiteral("pw"), QStringLiteral("--expect-login"),
                            QStringLiteral(R"({"nested_blocks": 1})"), QStringLiteral("--session"), QStringLiteral("ack")}));
    // The redirect ports are known only once the peer runs, and the settings have to be in place
    // before the connection below is made.
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(vesk.redirectPort(0), vesk.redirectPort(1)));
    // Expected back as the first nested entry, [44,1,"UUID-1"].
    app.defaults().setObject(Platform::PlistValue(QStringLiteral("UUID-1")), QStringLiteral("UUID"));

    main = std::make_unique<AccountConnection>(&app, 0, QStringLiteral("acc"), QStringLiteral("1_0"),
                                               tmp.path() + QStringLiteral("/Accounts/acc"), true);
    main->setUserName(QStringLiteral("user"));
    main->setUserDomain(QStringLiteral("zorq.test"));
    main->setForcedUserPassword(QStringLiteral("pw"));
    makeAccount(QStringLiteral("123456789"));
    // Two increments make the 2 of entry 52, and the value set below makes the 3 of entry 57.
    // Entries 53 and 60 are expected as 0, so counters that nobody touched are sent too.
    client->statIncForKey(QStringLiteral("kZorqStatMsgSendCnt"));
    client->statIncForKey(QStringLiteral("kZorqStatMsgSendCnt"));
    client->statSetForKey(QStringLiteral("kZorqStatContactsCnt"), 3);
    // Both accounts have to be listed before the login starts, as the main login carries the
    // second account's block.
    app.accounts = {main.get(), account.get()};
    app.mainClient = main->communicationManager();

    main->communicationManager()->startCommunication();
    ASSERT_TRUE(zztest::waitFor([&] { return vesk.packets(Qeb::VESK_CS_LOGIN3).size() == 1; }, 10000));
    EXPECT_EQ(vesk.failures(), QStringList());
    // The field is hex text. The script turns it into bytes, decodes the outer block, and decodes
    // the value of its last entry once more as the nested block.
    const QString statData =
        vesk.packets(Qeb::VESK_CS_LOGIN3)[0][QLatin1String("fields")][QLatin1String("stat_data")].toString();
    // The peer's own reader takes the block apart.
    const zztest::ProcessResult r = zztest::runPython(
        QStringLiteral("import json, sys; sys.path.insert(0, sys.argv[1]); import vesk_server as v\n"
                       "entries = v.decode_stat_block(bytes.fromhex(sys.argv[2]))\n"
                       "nested = v.decode_stat_block(entries[-1][2])\n"
                       "print(json.dumps([[t, k, x.decode('ascii') if isinstance(x, bytes) else x] for t, k, x in nested]))"),
        {zztest::sourceDir() + QStringLiteral("/tests/servers"), statData});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(QJsonDocument::fromJson(r.out).toJson(QJsonDocument::Compact),
              QByteArray(R"([[44,1,"UUID-1"],[49,1,"123456789"],[50,1,"Pexa"],[52,2,2],[53,2,0],[57,2,3],[60,2,0]])"));
    // Sent as 2 in the login above, so a 0 here can only come from the reset.
    EXPECT_EQ(client->statForKey(QStringLiteral("kZorqStatMsgSendCnt")), 0u) << "the counters start again";
    main->communicationManager()->stopCommunication(false);
}

}  // namespace
