// Every reader fed with packets the test server encoded and sent over a live
// session: each case of the server states the record the reader must make.
#include "OnlineSession.h"
#include "RecordJson.h"

#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/TextConversion.h"
#include "ImClient/VeskMessageTypes.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <map>
#include <memory>

using namespace imctest;

namespace {

struct Read {
    std::uint32_t type = 0;
    QJsonObject record;
    bool ok = false;
};

class Readers : public ::testing::Test {
protected:
    // One session for the suite: the server sends every case once.
    static void SetUpTestSuite()
    {
        session = std::make_unique<OnlineSession>();
        session->rec.onPacket = [](Qeb::AgentConnection& conn) {
            Read r;
            r.type = conn.currentMessageType();
            r.record = readCurrent(conn, r.ok);
            reads.push_back(r);
        };
        ASSERT_TRUE(session->start(QStringLiteral("ack,wait:0x1006:1,cases")));
        // The log may be read while the server is still sending: wait for its
        // end marker, then for the client to have read every case.
        ASSERT_TRUE(session->waitFor([] {
            const auto sent = session->server.events(QStringLiteral("cases_sent"));
            return !sent.empty() && reads.size() >= std::size_t(sent.front()[QLatin1String("count")].toInt());
        }));
        for (const auto& c : session->server.events(QStringLiteral("case")))
            cases.push_back(c);
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(session->server.failures(), QStringList());
        session.reset();
    }

    // The case's expected record and what the reader made of its packet.
    static std::pair<QJsonObject, Read> byName(const QString& name)
    {
        for (std::size_t i = 0; i < cases.size() && i < reads.size(); ++i)
            if (cases[i][QLatin1String("name")].toString() == name)
                return {cases[i][QLatin1String("fields")].toObject(), reads[i]};
        ADD_FAILURE() << "no case " << name.toStdString();
        return {};
    }

    static inline std::unique_ptr<OnlineSession> session;
    static inline std::vector<Read> reads;
    static inline std::vector<QJsonObject> cases;
};

QString text(const QJsonValue& hexValue, Qeb::Encoding encoding)
{
    const QByteArray b = QByteArray::fromHex(hexValue.toString().toLatin1());
    TolvaneByteStream s;
    s.writeBytes(b.constData(), std::size_t(b.size()));
    return Qeb::stringWithQebString(s, encoding);
}

}  // namespace

TEST_F(Readers, EveryCaseReadsAsTheServerEncodedIt)
{
    ASSERT_FALSE(cases.empty());
    ASSERT_EQ(reads.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString name = cases[i][QLatin1String("name")].toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(reads[i].type, std::uint32_t(cases[i][QLatin1String("type")].toInteger()));
        EXPECT_TRUE(reads[i].ok);
        EXPECT_EQ(compactJson(reads[i].record), compactJson(cases[i][QLatin1String("fields")].toObject()));
    }
}

TEST_F(Readers, ContactListTextsAndNumbers)
{
    const auto [expected, read] = byName(QStringLiteral("contact_list"));
    const QJsonArray groups = read.record[QLatin1String("groups")].toArray();
    const QJsonArray contacts = read.record[QLatin1String("contacts")].toArray();
    ASSERT_EQ(groups.size(), 3);
    ASSERT_EQ(contacts.size(), 6);
    EXPECT_EQ(text(groups[0][QLatin1String("name")], Qeb::Encoding::Utf16LE), QStringLiteral("Друзья"));
    const QJsonObject ivan = contacts[0].toObject();
    EXPECT_EQ(text(ivan[QLatin1String("nickname")], Qeb::Encoding::Utf16LE), QStringLiteral("Иван Петров"));
    EXPECT_EQ(text(ivan[QLatin1String("phones")], Qeb::Encoding::Windows1251), QStringLiteral("+79161234567,+74951234567"));
    EXPECT_EQ(ivan[QLatin1String("post_id")].toString(), QStringLiteral("4294967298")) << "low word 2, high word 1";
    EXPECT_EQ(ivan[QLatin1String("string_set")].toArray().size(), 2);
    EXPECT_EQ(text(contacts[3][QLatin1String("address")], Qeb::Encoding::Windows1251), QStringLiteral("олег@zorq.test"));
    EXPECT_EQ(contacts[3][QLatin1String("string_set")].toArray().size(), 0) << "a nested set that does not parse";
    EXPECT_EQ(contacts[1][QLatin1String("group")].toInt(), 65536) << "special group numbers pass as they are";
}

TEST_F(Readers, ConferencePartFollowsTheBodyNotTheFlag)
{
    // Kinds 8 and 9 are not in the catalogue; the body carries more, the
    // reader keeps the type and the name.
    for (const char* name : {"message_conf8", "message_conf9"}) {
        SCOPED_TRACE(name);
        const auto [expected, read] = byName(QLatin1String(name));
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(read.record[QLatin1String("multichat_sender")].toString(), QString());
        EXPECT_TRUE(read.record[QLatin1String("multichat_members")].toArray().isEmpty());
    }
    const auto [expected, read] = byName(QStringLiteral("message_plain"));
    EXPECT_FALSE(read.record[QLatin1String("has_multichat")].toBool())
        << "flag 0x400000 set, but the body ends after rtf-message";
}
