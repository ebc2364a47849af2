#pragma once
// Shared by the own-protocol client's suites of what the server sends: an
// account with a small list whose application manager and file sharing record
// their calls, and the wire forms of chat messages.
#include "AccountTestSupport.h"

#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/FileSharingServices.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QebCommunicationManager;

namespace qebincoming {

inline constexpr char kIvan[] = "ivan@zorq.test";
inline constexpr char kConf[] = "conf@chat.zorq.test";

// The manager's hooks the incoming half calls, recorded as short lines.
class RecordingManager final : public ApplicationManagerInterface {
public:
    explicit RecordingManager(accounttest::TestApplicationManager& base) : _base(base) {}
    AgentDataHolder& dataHolder() override { return _base.dataHolder(); }
    QString dataRootPath() const override { return _base.dataRootPath(); }
    CommunicationManager* mainCommunicationManager() override { return nullptr; }
    void showActivityIndicator(bool) override { hooks << QStringLiteral("activity"); }
    void hideActivityIndicator() override { hooks << QStringLiteral("hide"); }
    void wakeUp(const Zorq::AgentContact& contact) override { hooks << QStringLiteral("wakeUp:") + contact.getId(); }
    void notifyOnContactBecameOnline(const Zorq::AgentContact&) override {}
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact&) override {}
    const Zorq::AgentContact* findSmsContact(const QString& phone, const QString&) override
    {
        return phone == QLatin1String("79001112233") ? &smsContact : nullptr;
    }
    void setUnreadEmailsCount(int64_t count, const QString& id, bool update, const QString& from,
                              const QString& subject, const QString& msgId) override
    {
        hooks << QStringLiteral("mail:%1:%2:%3:%4:%5:%6").arg(count).arg(id).arg(update).arg(from, subject, msgId);
    }
    void notifyOnAlertXml(const QByteArray& xml, const QString& id) override
    {
        hooks << QStringLiteral("alert:%1:%2").arg(id, QString::fromUtf8(xml));
    }

    QStringList hooks;
    Zorq::AgentContact smsContact;

private:
    accounttest::TestApplicationManager& _base;
};

class RecordingFiles final : public FileSharingManager {
public:
    bool isAutoDownload() const override { return autoDownload; }
    void downloadFileWithDict(const QVariantMap& info) override { calls << "download:" + info["fileURL"].toString(); }
    void requstPreviewInfo(const QVariantMap& info) override
    {
        calls << QStringLiteral("preview:%1:%2").arg(info["fileURL"].toString()).arg(info["chatSize"].toInt());
    }
    bool autoDownload = false;
    QStringList calls;
};

struct Conference {
    uint32_t kind;
    QByteArray fields;  // what follows the title
};

// The body of a chat message packet.
QByteArray messageAck(uint32_t id, uint32_t flags, const QByteArray& from, const QByteArray& text,
                      const QByteArray& rtf = {}, const std::optional<Conference>& conference = {});
// A length-prefixed list of length-prefixed items.
QByteArray counted(const QList<QByteArray>& items);
// Base64 of an authorization payload with the count as given.
QByteArray authPayload(uint32_t count, const QList<QByteArray>& strings);

// An account user@zorq.test whose list holds ivan (online), the conference
// conf@chat.zorq.test (with the account and a@ as members), the ignored
// spam@, a phone contact and a@; its manager and file sharing record calls.
class IncomingFixture : public accounttest::AccountFixture {
protected:
    IncomingFixture();
    ~IncomingFixture() override;

    QebCommunicationManager& client();

    void deliver(uint32_t type, const QByteArray& body);
    void deliverMessage(const QByteArray& body);

    void allowStrangers(bool allow);

    // Copies of the contact's recent history.
    std::vector<Zorq::AgentChatMessage> history(const QString& id);
    QStringList texts(const QString& id);
    const Zorq::AgentContact* contact(const QString& id);

    RecordingManager manager{app};
    RecordingFiles files;
    accounttest::RecordingDelegate events;
    std::unique_ptr<AccountConnection> account;
};

// The connection forced online, its peer silent.
class OnlineIncomingFixture : public IncomingFixture {
protected:
    OnlineIncomingFixture();

    QTcpServer silent;
};

}  // namespace qebincoming
