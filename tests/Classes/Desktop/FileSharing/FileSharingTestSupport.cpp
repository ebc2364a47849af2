/*
 * Sets up a whole chat against a local file host: a peer process, settings that point to it, an
 * online account with one contact, and the manager and dialog joined to both. Tests steer the host
 * through a modes file and a store folder, and read results back from its log and from the chat
 * history. Settings, the shared manager and XDG_CONFIG_HOME are global to the process, so the
 * constructor's order matters and the destructor puts settings and environment back.
 */
#include "FileSharingTestSupport.h"

#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "Platform/Date.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

namespace filetest {

FileSharingFixture::FileSharingFixture()
{
    _oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    downloads = config.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(downloads);
    QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
    // On Linux, QStandardPaths reads the download folder from this file under XDG_CONFIG_HOME,
    // which sends downloads into the temporary folder.
    if (dirs.open(QIODevice::WriteOnly))
        dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
    // Closing writes out the buffer before anything looks the folder up.
    dirs.close();
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());

    // The host's port is known only once it has started, so the settings that carry it come after
    // this.
    const QJsonObject ports =
        peer.start(QStringLiteral("file_host.py"), {QStringLiteral("--modes"), peer.filePath(QStringLiteral("modes.json"))});
    host = QStringLiteral("127.0.0.1:%1").arg(ports.value(QStringLiteral("port")).toInt());
    FileSharingSettings settings;
    settings.host = host;
    settings.resolveDelayMs = 0;
    settings.transferTimeoutMs = 15000;
    FileSharingSettings::setCurrent(settings);

    contact = accounttest::makeContact(QStringLiteral("bob@zorq.test"), true);
    contact.setFeatureFlags(Zorq::kFeatureCallsA);
    account = makeOnlineAccountWith({contact});
    manager = std::make_unique<Desktop::FileSharingManager>();
    manager->setAlert([this](const QString& message, const QString&) { alerts << message; });
    ::FileSharingManager::setSharedManager(manager.get());
    account->communicationManager()->addDelegate(manager.get());
    dialog = std::make_unique<Desktop::ChatDialogCallsAndFiles>(account.get(), contact, session,
                                                                callWindows.context, manager.get());
    dialog->setLineWriter([this](const QString& html, quint64 index) { written.emplace_back(html, index); });
    dialog->setReloader([this] { ++reloads; });
}

FileSharingFixture::~FileSharingFixture()
{
    // The dialog goes first because it was built on the manager, and the manager leaves the
    // delegates while it still exists.
    dialog.reset();
    account->communicationManager()->removeDelegate(manager.get());
    manager.reset();
    FileSharingSettings::setCurrent(FileSharingSettings());
    // A null value means the variable was not set at all, which differs from set but empty.
    if (_oldConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", _oldConfigHome);
}

void FileSharingFixture::setModes(const QJsonObject& modes)
{
    QFile file(peer.filePath(QStringLiteral("modes.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(modes).toJson());
}

// Fills the file with a pattern that repeats every 251 bytes. Neither the 4,096 of a chunk nor the
// 51,200 of a piece is a multiple of that, so swapped pieces change the digest. Size 0 leaves an
// empty file; a failed open returns an empty path.
QString FileSharingFixture::makeFile(const QString& name, qint64 size)
{
    const QString path = files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    QByteArray chunk(4096, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += chunk.size()) {
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = char((at + i) * 31 % 251);
        // The last chunk is cut to size: 120,000 bytes are 29 chunks and 1,216 bytes.
        file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - at));
    }
    return path;
}

// Stores the content under the id and the name to announce in a second file, id plus ".name".
void FileSharingFixture::hostFile(const QString& id, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(peer.filePath(QStringLiteral("store")));
    QFile data(peer.filePath(QStringLiteral("store/") + id));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write(bytes);
    QFile label(peer.filePath(QStringLiteral("store/") + id + QStringLiteral(".name")));
    ASSERT_TRUE(label.open(QIODevice::WriteOnly));
    label.write(name.toUtf8());
}

QStringList FileSharingFixture::lines()
{
    QStringList out;
    const ChatHistoryLease history(*account, contact.getId());
    // Without a history the lease tests false and the list stays empty.
    for (qsizetype i = 0; history && i < history->count(); ++i)
        out << history->at(i)->text();
    return out;
}

QVariantMap FileSharingFixture::receivedLine(const QString& fileId)
{
    auto line = std::make_unique<Zorq::AgentChatMessage>();
    line->setContact(&contact);
    line->contacts().add(new Zorq::AgentContact(*account->selfContact()));
    line->setFlags(Zorq::kMessageFlagFileTransfer);
    line->setText(link(fileId));
    // One second later per line already in the chat, so received lines get distinct, rising times.
    const Platform::Date time = Platform::Date::fromTimeIntervalSince1970(1'700'000'000 + lines().size());
    line->setTime(time);
    // Must be read before the line is added: the count before is the new line's index, 0 in an
    // empty chat.
    const qsizetype index = lines().size();
    account->addUserChatMessageToHistory(contact.getId(), std::move(line));
    return {{QStringLiteral("fileURL"), link(fileId)},
            {QStringLiteral("accountConnection"), QVariant::fromValue(static_cast<void*>(account.get()))},
            {QStringLiteral("contactId"), contact.getId()},
            {QStringLiteral("chatSize"), qulonglong(index)},
            {QStringLiteral("messageTime"), time.toDateTime()}};
}

// Keeps the POST requests, which leaves out the storage choice and the descriptions.
std::vector<QJsonObject> FileSharingFixture::pieces() const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& event : peer.loggedEvents())
        if (event.value(QStringLiteral("method")).toString() == QLatin1String("POST"))
            out.push_back(event);
    return out;
}

bool FileSharingFixture::waitFor(const std::function<bool()>& done, int ms)
{
    return zztest::waitFor(done, ms);
}

}  // namespace filetest
