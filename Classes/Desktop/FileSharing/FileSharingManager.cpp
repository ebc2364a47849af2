/*
 * Moves files between chats and the file host and keeps one chat line per transfer up to date. An
 * upload waits in a lane, asks the host for a storage, goes out piece by piece and ends by sending
 * its link as a message; a download resolves a link, then writes the reply into a new file.
 * Outcomes are written into the history by updateMessageWithDict, which then posts a notification.
 * A cancel only marks the record, and the next answer or data acts on it. Failed and cancelled
 * uploads stay listed so that resendFile can start them anew.
 */
#include "Classes/Desktop/FileSharing/FileSharingManager.h"

#include "Classes/Desktop/FileSharing/PicturePreviewItem.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/AsyncRequest.h"
#include "Platform/Date.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace Desktop {

namespace {

// Keys of the maps that travel in notifications and between the methods here.
// ChatDialogCallsAndFiles.cpp spells some of them out as literals, so a changed spelling has to be
// changed there too.
const QString kAccount = QStringLiteral("accountConnection");
const QString kContactId = QStringLiteral("contactId");
const QString kChatSize = QStringLiteral("chatSize");
const QString kMessageTime = QStringLiteral("messageTime");
const QString kText = QStringLiteral("text");
const QString kFilename = QStringLiteral("filename");
const QString kFileUrl = QStringLiteral("fileURL");
const QString kSessionId = QStringLiteral("sessionIDString");

// 2001-01-01 00:00:00 GMT in seconds since 1970.
constexpr qint64 kReferenceDate = 978'307'200;

// Filled with the caption first and the hidden path second; kDownloadSpan takes its hidden link
// first and the caption second, so the arguments of the two are not interchangeable.
const QString kResendSpan = QStringLiteral(
    "<span onclick='resendFile(this);' style='color: blue;text-decoration: underline;' "
    "class=\"pointer\">%@</span><span style=\"display:none\">%@</span>");
const QString kDownloadSpan = QStringLiteral(
    "<span style=\"display:none\">%@</span><span onclick=\"performDownload(this);\" "
    "style=\"color: blue;text-decoration: underline;\" class=\"pointer\">%@</span>");

// Accounts travel as bare pointers inside a QVariant, without ownership; a map without the key
// gives null.
AccountConnection* accountOf(const QVariantMap& info)
{
    return static_cast<AccountConnection*>(info.value(kAccount).value<void*>());
}

QVariant accountValue(AccountConnection* account)
{
    return QVariant::fromValue(static_cast<void*>(account));
}

bool isOnline(AccountConnection* account)
{
    return account && account->communicationManager() &&
           account->communicationManager()->connectionState() == CommunicationManager::kStateOnline;
}

// Two missing times are not the same instant: a line without a time must not match a record
// without one.
bool sameInstant(const QDateTime& a, const QDateTime& b)
{
    return a.isValid() && b.isValid() && a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch();
}

// The leading integer of a text, as a number reading of it would give.
qint64 leadingInteger(const QString& text)
{
    // "1023/4096" gives 1023; a text that begins with no number gives 0, as an empty capture
    // converts to 0.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?\\d+"));
    return number.match(text).captured().trimmed().toLongLong();
}

// What a line shows of a name from outside: never markup.
QString html(const QString& text)
{
    return text.toHtmlEscaped();
}

// Requests carry no cookies and bypass the cache both ways, so each answer comes from the host. A
// transfer that stalls past the timeout ends with an error, which the finished handlers treat as a
// failure.
QNetworkRequest plainRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(FileSharingSettings::current().transferTimeoutMs);
    return request;
}

int statusOf(QNetworkReply* reply)
{
    // Without an HTTP answer the attribute is missing and the status reads 0, which none of the
    // callers takes for success.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Upload and download addresses taken from an answer must pass this before they are used, so a
// file: or relative URL is refused.
bool isWebUrl(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The name a reply suggests: "filename*=UTF-8''..." before "filename=...".
QString suggestedName(QNetworkReply* reply)
{
    const QString disposition = QString::fromUtf8(reply->rawHeader("Content-Disposition"));
    // The encoded form wins: filename*=UTF-8''a%20b.txt gives "a b.txt". The plain patterns cannot
    // pick it up by mistake, as they want the equals sign, not an asterisk, after the word.
    static const QRegularExpression extended(QStringLiteral("filename\\*\\s*=\\s*UTF-8''([^;\\s]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression quoted(QStringLiteral("filename\\s*=\\s*\"((?:[^\"\\\\]|\\\\.)*)\""),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression token(QStringLiteral("filename\\s*=\\s*([^;\\s\"]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
    if (const auto m = extended.match(disposition); m.hasMatch())
        return QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    // Backslash escapes are undone, so "a\"b.txt" in the header becomes a"b.txt. The result is
    // still an outside name; downloadStarted passes it through safeFileName.
    if (const auto m = quoted.match(disposition); m.hasMatch())
        return m.captured(1).replace(QRegularExpression(QStringLiteral("\\\\(.)")), QStringLiteral("\\1"));
    if (const auto m = token.match(disposition); m.hasMatch())
        return m.captured(1);
    return reply->url().fileName();
}

bool isPicture(const QString& fileName)
{
    return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name().startsWith(
        QLatin1String("image/"));
}

}  // namespace

// ---- records ----

struct FileSharingManager::Upload {
    // Sent with every piece and used by setUploadLine and uploadingFile to find the record again;
    // a random number below one billion.
    QString sessionId;
    QString path;
    QString filename;
    // Percent-encoded for the Content-Disposition header, where a quote or line break in the raw
    // name would end the value early.
    QByteArray escapedName;
    AccountConnection* account = nullptr;
    QString contactId;
    std::unique_ptr<Zorq::AgentContact> contact;
    bool resend = false;
    int lane = 0;
    // Index of the chat line that shows this upload, despite the name; unset until setUploadLine,
    // or set from the start on a resend.
    std::optional<quint64> chatSize;
    QDateTime messageTime;
    bool started = false;  // the start notification went out
    bool ended = false;
    // Holds the final line text, not just a mark: once set, the next answer ends the upload with
    // it.
    std::optional<QString> canceled;
    qint64 size = 0;
    qint64 offset = 0;
    QFile file;
    QUrl uploadUrl;
    QPointer<QNetworkReply> reply;
};

// What a failed or cancelled upload leaves for a resend of its line.
struct FileSharingManager::EndedUpload {
    AccountConnection* account = nullptr;
    QString contactId;
    QString path;
    std::optional<quint64> chatSize;
    QDateTime messageTime;
};

struct FileSharingManager::Download {
    QVariantMap info;  // the dictionary it started from, with "directURL" and "filesize"
    AccountConnection* account = nullptr;
    QString contactId;
    QString fileUrl;
    bool started = false;
    QFile file;
    QString downloadPath;
    // First the described name, then the reply's own once its headers arrive; both have gone
    // through safeFileName.
    QString filename;
    qint64 written = 0;
    std::optional<QString> canceled;
    QPointer<QNetworkReply> reply;
};

// ---- the manager ----

FileSharingManager::FileSharingManager(QObject* parent)
    : QObject(parent), _network(new QNetworkAccessManager(this))
{
    // With no jar and the manual cookie attributes of plainRequest nothing is stored or sent as a
    // cookie. Redirects are followed unless they lead from https to http.
    _network->setCookieJar(nullptr);
    _network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

FileSharingManager::~FileSharingManager()
{
    if (&::FileSharingManager::sharedManager() == this)
        ::FileSharingManager::setSharedManager(nullptr);
    // Replies die with the network object; none of them may call back into a
    // manager that is half gone.
    for (QNetworkReply* reply : _network->findChildren<QNetworkReply*>())
        reply->disconnect(this);
    // Deleted by hand because the QObject parent would do it only after this class's members are
    // gone.
    delete _network;
    _network = nullptr;
}

FileSharingManager& FileSharingManager::sharedManager()
{
    static FileSharingManager* manager = [] {
        auto* made = new FileSharingManager(QCoreApplication::instance());
        ::FileSharingManager::setSharedManager(made);
        return made;
    }();
    return *manager;
}

// ---- starting uploads ----

void FileSharingManager::uploadFile(const QString& path, AccountConnection* account,
                                    const Zorq::AgentContact& contact, bool resend)
{
    // No line is known yet; the chat reports it through setUploadLine when the start is posted.
    enqueueUpload(path, account, contact, resend, std::nullopt, {});
}

// Returns true once the upload is queued, which says nothing about its outcome: an unreadable file
// is still accepted here and fails in chooseStorage, where the chat gets a line for it. Offline or
// too large files are refused with no line.
bool FileSharingManager::enqueueUpload(const QString& path, AccountConnection* account,
                                       const Zorq::AgentContact& contact, bool resend,
                                       std::optional<quint64> lineIndex, const QDateTime& lineTime)
{
    if (!isOnline(account))
        return false;
    const QFileInfo info(path);
    // A file that does not exist has size 0 and passes this test.
    if (info.size() > kMaxFileSize) {
        const QString message = Zorq::loc(QStringLiteral("ErrorCaption"));
        const QString informative = Zorq::loc(QStringLiteral("FileIsBigCaption"));
        if (_alert) {
            _alert(message, informative);
        } else {
            QMessageBox box(QMessageBox::Warning, message, message);
            box.setInformativeText(informative);
            box.addButton(QStringLiteral("Okay"), QMessageBox::AcceptRole);
            box.exec();
        }
        return false;
    }
    auto upload = std::make_unique<Upload>();
    upload->sessionId = QString::number(QRandomGenerator::global()->generate() % 1'000'000'000u);
    upload->path = path;
    upload->filename = info.fileName();
    upload->escapedName = QUrl::toPercentEncoding(upload->filename);
    upload->account = account;
    upload->contactId = contact.getId();
    upload->contact = std::make_unique<Zorq::AgentContact>(contact);
    upload->resend = resend;
    upload->chatSize = lineIndex;
    upload->messageTime = lineTime;
    // Lanes are dealt out in turn, whatever their load: with n lanes, upload n+1 waits behind the
    // first even if another lane is free. Refused files do not advance the turn.
    upload->lane = _nextUpQueueToEnqueueIdx;
    _nextUpQueueToEnqueueIdx = (_nextUpQueueToEnqueueIdx + 1) % kUploadLaneCount;
    const int lane = upload->lane;
    _uploadLanes[size_t(lane)].waiting.push_back(std::move(upload));
    startNextInLane(lane);
    return true;
}

void FileSharingManager::pickupFileAndSendWithAccountConnection(AccountConnection* account,
                                                                const Zorq::AgentContact& contact)
{
    // The chat is opened before the picker, so its window can be the picker's parent. A cancelled
    // picker gives no paths and nothing is sent.
    QWidget* window = _chatOpener ? _chatOpener(account, contact) : nullptr;
    const QStringList paths = _filePicker ? _filePicker(window) : QFileDialog::getOpenFileNames(window);
    for (const QString& path : paths) {
        if (_chatOpener)
            _chatOpener(account, contact);
        uploadFile(path, account, contact, false);
    }
}

void FileSharingManager::resendFile(AccountConnection* account, const Zorq::AgentContact& contact, quint64 index)
{
    QDateTime lineTime;
    {
        // The block ends the lease before enqueueUpload, which can fail at once and then reach
        // updateMessageWithDict, where the same history is leased again.
        const ChatHistoryLease history(*account, contact.getId());
        if (!history || index >= quint64(history->count()))
            return;
        if (const auto& time = history->at(qsizetype(index))->time())
            lineTime = time->toDateTime();
    }
    for (auto it = _endedUploads.begin(); it != _endedUploads.end(); ++it) {
        // A known time decides alone, because a line's index can shift while its time stays; the
        // index counts only for a record without a time.
        const bool sameLine = it->messageTime.isValid() ? sameInstant(it->messageTime, lineTime)
                                                        : it->chatSize == index;
        if (it->account != account || it->contactId != contact.getId() || !sameLine)
            continue;
        // Copied and erased first: the new upload may fail inside enqueueUpload and append its own
        // record to this same list.
        const EndedUpload ended = *it;
        _endedUploads.erase(it);
        if (!enqueueUpload(ended.path, account, contact, true, index, lineTime))
            _endedUploads.push_back(ended);  // offline or too big now: still offered
        return;
    }
    qInfo("zorq: no failed upload to send again for line %llu", static_cast<unsigned long long>(index));
}

void FileSharingManager::setUploadLine(const QString& sessionId, quint64 chatSize, const QDateTime& messageTime)
{
    if (Upload* upload = findUpload(sessionId)) {
        upload->chatSize = chatSize;
        upload->messageTime = messageTime;
    }
}

QVariantMap FileSharingManager::uploadingFile(const QString& sessionId) const
{
    const Upload* upload = findUpload(sessionId);
    // An upload not yet announced has no line to report, so it gives an empty map like an unknown
    // one.
    return upload && upload->started ? uploadInfo(*upload) : QVariantMap();
}

int FileSharingManager::laneOfUpload(const QString& path) const
{
    for (const Lane& lane : _uploadLanes) {
        if (lane.running && lane.running->path == path && !lane.running->ended)
            return lane.running->lane;
        for (const auto& upload : lane.waiting)
            if (upload->path == path)
                return upload->lane;
    }
    return -1;
}

int FileSharingManager::uploadCount() const
{
    int count = 0;
    for (const Lane& lane : _uploadLanes)
        count += int(lane.waiting.size()) + (lane.running && !lane.running->ended ? 1 : 0);
    return count;
}

FileSharingManager::Upload* FileSharingManager::findUpload(const QString& sessionId) const
{
    // Waiting uploads are left out: they have not been announced, so their session id has not been
    // posted yet.
    for (const Lane& lane : _uploadLanes)
        if (lane.running && !lane.running->ended && lane.running->sessionId == sessionId)
            return lane.running.get();
    return nullptr;
}

QVariantMap FileSharingManager::uploadInfo(const Upload& upload) const
{
    QVariantMap info{{kAccount, accountValue(upload.account)},
                     {kContactId, upload.contactId},
                     {kFilename, upload.filename},
                     {QStringLiteral("filePath"), upload.path},
                     {kSessionId, upload.sessionId}};
    // Index and time are present only when known; receivers test for the key instead of reading a
    // 0 as the first line.
    if (upload.chatSize)
        info.insert(kChatSize, qulonglong(*upload.chatSize));
    if (upload.messageTime.isValid())
        info.insert(kMessageTime, upload.messageTime);
    return info;
}

QString FileSharingManager::uploadAgent() const
{
    return Platform::StringWithFormat(QStringLiteral("Zerar_Oro/%@ (Linux; %d.%d.%d)"),
                                      ApplicationManager::clientBundleShortVersion(),
                                      ApplicationManager::systemVersionMajor(),
                                      ApplicationManager::systemVersionMinor(),
                                      ApplicationManager::systemVersionBugFix());
}

// ---- the upload exchange ----

void FileSharingManager::startNextInLane(int laneIndex)
{
    Lane& lane = _uploadLanes[size_t(laneIndex)];
    // One upload runs per lane. Both enqueueUpload and the end of an upload call this, and a call
    // that comes while the lane is busy does nothing.
    if (lane.running || lane.waiting.empty())
        return;
    lane.running = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    chooseStorage(*lane.running);
}

void FileSharingManager::chooseStorage(Upload& upload)
{
    const QFileInfo info(upload.path);
    upload.file.setFileName(upload.path);
    // Checked again because the upload may have waited long in its lane: the account can have gone
    // offline and the file can have vanished since.
    if (!isOnline(upload.account) || !info.isFile() || !upload.file.open(QIODevice::ReadOnly)) {
        failUpload(upload);
        return;
    }
    // The size is fixed here; bytes appended to the file later are not sent, and a file that
    // shrinks fails in sendPiece.
    upload.size = info.size();
    // arg fills the lowest marker first, so the host goes to %1 and the size to %2, while %5B, %22
    // and %5D read as higher markers and survive. A size of 5000 ends the address in
    // %5B%225000%22%5D, which is ["5000"] encoded.
    const QString url = QStringLiteral("http://%1/cgi-bin/files/fajaxcall?info=1&ajax_call=1&func_name=cbChooseStorage"
                                       "&data=%5B%22%2%22%5D")
                            .arg(FileSharingSettings::current().host)
                            .arg(upload.size);
    QNetworkReply* reply = _network->get(plainRequest(QUrl(url, QUrl::StrictMode)));
    upload.reply = reply;
    // The pointer stays valid until the reply finishes: the record leaves the lane only after
    // finishUpload, and an upload waits for one reply at a time.
    Upload* u = &upload;
    connect(reply, &QNetworkReply::finished, this, [this, u, reply] { storageChosen(*u, reply); });
}

void FileSharingManager::storageChosen(Upload& upload, QNetworkReply* reply)
{
    reply->deleteLater();
    // An error, broken JSON or a short array all leave empty values behind, and the single test
    // further down turns each of them into a failed upload.
    const QJsonDocument answer = reply->error() == QNetworkReply::NoError ? QJsonDocument::fromJson(reply->readAll())
                                                                          : QJsonDocument();
    const QJsonArray choice = answer.array();
    const QJsonObject storage = choice.size() > 2 ? choice.at(2).toObject() : QJsonObject();
    const QJsonValue limit = storage.value(QStringLiteral("max_filesize"));
    // The limit may come as text or as a number. A missing one reads as -1, which is below any
    // file size, so the upload fails.
    const double maxSize = limit.isString() ? limit.toString().toDouble() : limit.toDouble(-1);
    QString host = storage.value(QStringLiteral("host")).toString();
    if (!host.isEmpty() && !host.contains(QLatin1String("://")))
        host.prepend(QStringLiteral("http://"));
    const FileSharingSettings& settings = FileSharingSettings::current();
    // Seconds counted from the reference date: Unix time 978307260 becomes 60.
    const qint64 ts = QDateTime::currentSecsSinceEpoch() - kReferenceDate;
    const QString query = QStringLiteral("?upload=1&swf=1&upmode=contextflash&sourcehost=%1&fuid=%2&a=encpar&k=%3"
                                         "&ts=%4&sig_sha256=")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(settings.sourceHost)),
                                   QString::fromLatin1(QUrl::toPercentEncoding(settings.fuid)),
                                   QString::fromLatin1(QUrl::toPercentEncoding(settings.uploadKey)))
                              .arg(ts);
    upload.uploadUrl = QUrl(host + storage.value(QStringLiteral("url")).toString() + query, QUrl::StrictMode);
    // A refused or unreadable choice, or one whose limit the file passes, is a
    // failed upload the user can send again.
    if (!answer.isArray() || choice.size() < 3 || choice.at(1).toString() != QLatin1String("OK") ||
        !choice.at(2).isObject() || maxSize < double(upload.size) || !isWebUrl(upload.uploadUrl)) {
        failUpload(upload);
        return;
    }
    postUploadStarted(upload);
    sendPiece(upload);
}

void FileSharingManager::postUploadStarted(Upload& upload)
{
    // Set before posting, because uploadingFile and the cancel paths disregard an upload that has
    // not started. The chat answers the notification with setUploadLine, which fills in index and
    // time.
    upload.started = true;
    QVariantMap info = uploadInfo(upload);
    info.insert(QStringLiteral("resendFlag"), upload.resend);
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kFileShareManagerUploadStartedNotification),
                                                       this, info);
}

void FileSharingManager::sendPiece(Upload& upload)
{
    // Example with a piece size of 4 and a file of 10 bytes: offsets 0, 4 and 8 give lengths 4, 4
    // and 2. An empty file has length 0 at once and so counts as failed.
    const qint64 length = std::min(kPieceSize, upload.size - upload.offset);
    if (length <= 0) {
        // The file is used up and the host never said it was complete.
        failUpload(upload);
        return;
    }
    QByteArray piece;
    if (upload.file.seek(upload.offset))
        piece = upload.file.read(length);
    // A short read means the file changed or could not be read; sending it would not match the
    // range header.
    if (piece.size() != length) {
        failUpload(upload);
        return;
    }
    QNetworkRequest request = plainRequest(upload.uploadUrl);
    request.setRawHeader("Content-Disposition", "attachment; filename=\"" + upload.escapedName + '"');
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // The range is inclusive: offset 4 with 4 bytes of 10 reads "bytes 4-7/10".
    request.setRawHeader("X-Content-Range", QStringLiteral("bytes %1-%2/%3")
                                                .arg(qint32(upload.offset))
                                                .arg(upload.offset + length - 1)
                                                .arg(upload.size)
                                                .toLatin1());
    request.setRawHeader("Session-ID", upload.sessionId.toLatin1());
    request.setRawHeader("User-Zurur", uploadAgent().toUtf8());
    QNetworkReply* reply = _network->post(request, piece);
    upload.reply = reply;
    Upload* u = &upload;
    connect(reply, &QNetworkReply::finished, this, [this, u, reply, length] { pieceAnswered(*u, reply, length); });
}

// The answer to a piece decides what follows: 200 completes the upload, 201 asks for the next
// piece, anything else fails it. A cancel is looked at first, so even a completed file is then not
// announced to the contact.
void FileSharingManager::pieceAnswered(Upload& upload, QNetworkReply* reply, qint64 pieceLength)
{
    reply->deleteLater();
    const int status = statusOf(reply);
    const QString body = QString::fromUtf8(reply->readAll());
    if (upload.canceled) {
        finishUpload(upload, *upload.canceled, true);
        return;
    }
    upload.offset += pieceLength;
    if (status == 200) {
        completeUpload(upload, body.toUtf8());
        return;
    }
    if (status != 201) {
        // A piece the host did not store would leave a hole in the file.
        failUpload(upload);
        return;
    }
    // "a-b/total": b is the last byte stored.
    const qsizetype dash = body.indexOf(QLatin1Char('-'));
    const qsizetype slash = body.indexOf(QLatin1Char('/'));
    if (body.size() >= 3 && dash > 0 && slash > dash) {
        const auto sent = quint32(leadingInteger(body.mid(dash + 1)));
        const auto total = quint32(leadingInteger(body.mid(slash + 1)));
        const qint64 second = QDateTime::currentSecsSinceEpoch();
        // The second is shared by all lanes, so together they post at most one progress
        // notification per clock second.
        if (second != _uploadProgressSecond) {
            QVariantMap info = uploadInfo(upload);
            info.remove(kChatSize);
            info.insert(QStringLiteral("SentBytes"), sent);
            info.insert(QStringLiteral("TotalBytes"), total);
            info.insert(kText, prepareLoadingStatusTextWithFilename(html(upload.filename), sent, total, true));
            Platform::NotificationCenter::defaultCenter().post(
                QString::fromLatin1(kFileShareManagerUploadContinuesNotification), this, info);
        }
        _uploadProgressSecond = second;
    }
    // Looked at again, since observers of the progress just posted may have set it.
    if (upload.canceled) {
        finishUpload(upload, *upload.canceled, true);
        return;
    }
    sendPiece(upload);
}

void FileSharingManager::completeUpload(Upload& upload, const QByteArray& body)
{
    const QVariantMap reply = dictionaryFromURLString(QString::fromUtf8(body));
    const QString code = reply.value(QStringLiteral("linkcode")).toString();
    static const QRegularExpression word(QStringLiteral("^\\w+$"), QRegularExpression::UseUnicodePropertiesOption);
    const QString link = QStringLiteral("http://%1/%2").arg(FileSharingSettings::current().host, code);
    // The code becomes part of a link, so only word characters pass. Having gone offline by now
    // fails the upload as well, because the link could not be sent.
    if (!word.match(code).hasMatch() || !isFileHostingLink(link) || !isOnline(upload.account)) {
        failUpload(upload);
        return;
    }
    Zorq::AgentChatMessage message;
    message.setText(link);
    message.setContact(upload.account->selfContact());
    message.setTime(Platform::Date::now());
    message.contacts().add(new Zorq::AgentContact(*upload.contact));
    message.setFlags(Zorq::kMessageFlagFileTransfer);
    upload.account->communicationManager()->sendChatOrSmsMessage(&message);
    finishUpload(upload,
                 Platform::StringWithFormat(QStringLiteral("%@ <a href=\"%@\">%@</a>"),
                                            Zorq::loc(QStringLiteral("UploadedCaption")), link, html(upload.filename)),
                 false);
}

void FileSharingManager::failUpload(Upload& upload)
{
    if (!upload.started)
        postUploadStarted(upload);  // the chat gets its line, to show the failure on
    // By now the start has been posted in any case, so the index and time that finishUpload reads
    // can be filled in.
    finishUpload(upload,
                 Platform::StringWithFormat(Zorq::loc(QStringLiteral("UploadingFailuredCaption")), html(upload.filename)) +
                     Platform::StringWithFormat(kResendSpan, Zorq::loc(QStringLiteral("ResendCaption")),
                                                html(upload.path)),
                 true);
}

void FileSharingManager::finishUpload(Upload& upload, const QString& lineText, bool keepForResend)
{
    // Marking it ended first hides it from findUpload, the cancel paths and the counts while the
    // observers of the last text run.
    upload.ended = true;
    upload.file.close();
    QVariantMap info = uploadInfo(upload);
    info.insert(kText, lineText);
    updateMessageWithDict(info);
    // Index and time are kept as well, so that a resend reuses the line.
    if (keepForResend)
        _endedUploads.push_back({upload.account, upload.contactId, upload.path, upload.chatSize, upload.messageTime});
    const int lane = upload.lane;
    // The record goes once the reply that ended it has returned.
    QTimer::singleShot(0, this, [this, lane] {
        Lane& l = _uploadLanes[size_t(lane)];
        // The test for ended keeps the timer from destroying an upload still in progress.
        if (l.running && l.running->ended) {
            l.running.reset();
            startNextInLane(lane);
        }
    });
}

// ---- transfer lines ----

void FileSharingManager::updateMessageWithDict(const QVariantMap& info)
{
    // Changes the line in the leased history, saves it, replaces it in the archive and only then
    // tells the chats, so a reload started by the notification reads the new text.
    AccountConnection* account = accountOf(info);
    const QString contactId = info.value(kContactId).toString();
    if (!account || contactId.isEmpty())
        return;
    const QString text = info.value(kText).toString();
    std::optional<Zorq::AgentChatMessage> ended;
    {
        const ChatHistoryLease history(*account, contactId);
        if (!history)
            return;
        // The line of that time; the numbered one first, as two lines may share
        // a millisecond; else the numbered line.
        const QDateTime time = info.value(kMessageTime).toDateTime();
        const auto hasTime = [&](const Zorq::AgentChatMessage* m) {
            return m->time() && sameInstant(m->time()->toDateTime(), time);
        };
        bool numbered = false;
        const quint64 index = info.value(kChatSize).toULongLong(&numbered);
        Zorq::AgentChatMessage* numberedLine =
            numbered && index < quint64(history->count()) ? history->at(qsizetype(index)) : nullptr;
        Zorq::AgentChatMessage* line = numberedLine && hasTime(numberedLine) ? numberedLine : nullptr;
        for (qsizetype i = 0; i < history->count() && !line && time.isValid(); ++i)
            if (hasTime(history->at(i)))
                line = history->at(i);
        if (!line)
            line = numberedLine;
        if (!line)
            return;
        line->setText(text);
        account->history().saveChatMessagesHistory(contactId, *history);
        // A copy, because the line belongs to the history and the lease ends with this block.
        ended.emplace(*line);
    }
    // The archive keeps the line as it ended, not as it began ("Sending …"),
    // once the history is let go: reading the archive settles the contact's files.
    account->history().replaceMessageInUserChatFullArchive(contactId, *ended);
    QVariantMap note{{kAccount, accountValue(account)}, {kContactId, contactId}, {kText, text}};
    for (const QString& key : {kChatSize, kMessageTime})
        if (info.contains(key))
            note.insert(key, info.value(key));
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kFileShareManagerSetTextNotification), this,
                                                       note);
}

QString FileSharingManager::prepareLoadingStatusTextWithFilename(const QString& filename, quint32 done,
                                                                 quint32 total, bool upload)
{
    const QString caption = Zorq::loc(upload ? QStringLiteral("UploadingCaption") : QStringLiteral("DownloadingCaption"));
    // The unit follows the bytes done, not the total: 1000 of 5000000 stays in bytes, 524288 of
    // 2097152 shows 512/2048 Kb, and 1048576 of 3145728 shows 1/3 Mb. From 1073741824 on the text
    // is empty, which the code that writes progress lines skips.
    if (done < 1024)
        return Platform::StringWithFormat(QStringLiteral("%@ %@, (%i/%i bytes)"), caption, filename, int(done),
                                          int(total));
    if (done < 1'048'576)
        return Platform::StringWithFormat(QStringLiteral("%@ %@, (%i/%i Kb)"), caption, filename, int(done >> 10),
                                          int(total >> 10));
    if (done < 1'073'741'824)
        return Platform::StringWithFormat(QStringLiteral("%@ %@, (%i/%i Mb)"), caption, filename, int(done >> 20),
                                          int(total >> 20));
    return {};
}

void FileSharingManager::cancelLoad(AccountConnection* account, const QString& contactId, quint64 index, bool upload)
{
    if (!account)
        return;
    QVariantMap info{{kAccount, accountValue(account)}, {kContactId, contactId}, {kChatSize, qulonglong(index)}};
    {
        const ChatHistoryLease history(*account, contactId);
        // An index past the end, or a line without a time, leaves only the number to match by.
        if (history && index < quint64(history->count()))
            if (const auto& time = history->at(qsizetype(index))->time())
                info.insert(kMessageTime, time->toDateTime());
    }
    cancelLoadWithDict(info, upload);
}

void FileSharingManager::cancelLoadWithDict(const QVariantMap& info, bool upload)
{
    AccountConnection* account = accountOf(info);
    const QString contactId = info.value(kContactId).toString();
    const QDateTime time = info.value(kMessageTime).toDateTime();
    bool numbered = false;
    const quint64 index = info.value(kChatSize).toULongLong(&numbered);
    const auto sameLine = [&](const QDateTime& recordTime, bool hasIndex, quint64 recordIndex) {
        // As soon as either side has a time both must agree; the index decides only when neither
        // has one.
        if (recordTime.isValid() || time.isValid())
            return sameInstant(recordTime, time);
        return numbered && hasIndex && recordIndex == index;
    };
    if (upload) {
        for (Lane& lane : _uploadLanes) {
            Upload* u = lane.running.get();
            // Only an announced, still running upload can be cancelled; waiting ones have no line
            // to cancel from.
            if (!u || u->ended || !u->started || u->account != account || u->contactId != contactId ||
                !sameLine(u->messageTime, u->chatSize.has_value(), u->chatSize.value_or(0)))
                continue;
            // The reply is not aborted: pieceAnswered finds the text when the current piece is
            // answered, ends the upload with it and keeps it for a resend.
            u->canceled = Zorq::loc(QStringLiteral("UploadingCanceledCaption")) +
                          Platform::StringWithFormat(QStringLiteral("<span>%@</span> "), html(u->filename)) +
                          Platform::StringWithFormat(kResendSpan, Zorq::loc(QStringLiteral("ResendCaption")),
                                                     html(u->path));
        }
        return;
    }
    for (auto& [id, d] : _downloads) {
        if (d->account != account || d->contactId != contactId ||
            !sameLine(d->info.value(kMessageTime).toDateTime(), d->info.contains(kChatSize),
                      d->info.value(kChatSize).toULongLong()))
            continue;
        d->canceled = Zorq::loc(QStringLiteral("DownloadingCanceledCaption")) +
                      Platform::StringWithFormat(QStringLiteral("<span>%@</span> "), html(d->filename)) +
                      Platform::StringWithFormat(kDownloadSpan, html(d->fileUrl.mid(7)),
                                                 Zorq::loc(QStringLiteral("DownloadCaption")));
    }
}

void FileSharingManager::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    if (!IsIdle(state))
        return;
    for (Lane& lane : _uploadLanes) {
        Upload* u = lane.running.get();
        // Waiting uploads need no mark, since chooseStorage tests the connection when their turn
        // comes.
        if (!u || u->ended || !u->started || !u->account || u->account->communicationManager() != client)
            continue;
        const QString text =
            Platform::StringWithFormat(Zorq::loc(QStringLiteral("UploadingFailuredCaption")), html(u->filename)) +
            Platform::StringWithFormat(kResendSpan, Zorq::loc(QStringLiteral("ResendCaption")), html(u->path));
        u->canceled = text;
        QVariantMap info = uploadInfo(*u);
        info.insert(kText, text);
        // The failure shows at once; when the pending answer arrives, pieceAnswered ends the
        // record and writes the text again.
        updateMessageWithDict(info);
    }
    for (auto& [id, d] : _downloads) {
        if (!d->account || d->account->communicationManager() != client)
            continue;
        const QString text =
            Platform::StringWithFormat(Zorq::loc(QStringLiteral("DownloadingFailuredCaption")), html(d->filename)) +
            Platform::StringWithFormat(kDownloadSpan, html(d->fileUrl.mid(7)), Zorq::loc(QStringLiteral("DownloadCaption")));
        d->canceled = text;
        updateMessageWithDict(downloadInfo(*d, text));
    }
}

QVariantMap FileSharingManager::dictionaryFromURLString(const QString& text)
{
    // For "linkcode=a1&name=x+y%21" the result is linkcode "a1" and name "x y!". Parts without an
    // equals sign are dropped, and a repeated key keeps its last value.
    QVariantMap out;
    for (const QString& part : text.split(QLatin1Char('&'))) {
        const QStringList pieces = part.split(QLatin1Char('='));
        if (pieces.size() < 2)
            continue;
        QString value = pieces.at(1);
        // Before the decoding, or an encoded plus (%2B) would turn into a space too.
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        out.insert(pieces.at(0), QUrl::fromPercentEncoding(value.toUtf8()));
    }
    return out;
}

// ---- downloads ----

QString FileSharingManager::downloadsFolder() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString FileSharingManager::safeFileName(const QString& name)
{
    QString base = name;
    // Both kinds of separator count: "..\dir\a.txt" gives "a.txt".
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    base.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    base = base.trimmed();
    // Names that are empty or stand for a folder are replaced, as for an input that ends in a
    // slash.
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return QStringLiteral("file");
    // Keep the name within what a file system takes, the extension included.
    while (base.toUtf8().size() > 250)
        base.remove(0, 1);
    return base;
}

QString FileSharingManager::freeDownloadPath(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    const QString first = dir.filePath(name);
    if (!QFileInfo::exists(first))
        return first;
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    // Only the last extension is split off: "a.tar.gz" gives "a.tar-1.gz", and "README" gives
    // "README-1".
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    for (int n = 1; n <= kMaxNameNumber; ++n) {
        const QString candidate =
            dir.filePath(suffix.isEmpty() ? QStringLiteral("%1-%2").arg(stem).arg(n)
                                          : QStringLiteral("%1-%2.%3").arg(stem).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

void FileSharingManager::downloadFileWithDict(const QVariantMap& info)
{
    resolveLink(info, [this, info](const QVariantMap& description) {
        // Nothing is started for a failed lookup or while the count is not 0; a missing count
        // reads as 0.
        if (description.isEmpty() || description.value(QStringLiteral("file_notready_count")).toLongLong() != 0)
            return;
        // The caller's map is kept whole, so the keys that find the chat line reach
        // performDownload.
        QVariantMap copy = info;
        copy.insert(QStringLiteral("directURL"), description.value(QStringLiteral("dlink")));
        copy.insert(QStringLiteral("filesize"), description.value(QStringLiteral("filesize")));
        copy.insert(QStringLiteral("describedName"), description.value(kFilename));
        performDownload(copy);
    });
}

void FileSharingManager::requstPreviewInfo(const QVariantMap& info)
{
    resolveLink(info, [this, info](const QVariantMap& description) {
        if (description.isEmpty())
            return;
        QVariantMap copy = info;
        // Downloads nothing: the line gets the described name and a link to click, with the
        // address stored hidden in it.
        copy.insert(kText, Platform::StringWithFormat(
                               QStringLiteral("%@ <span>%@</span> <span style=\"display:none\" id=\"link\">%@ </span>"
                                              "<span onclick=\"performDownload(this);\" style=\"color: blue;"
                                              "text-decoration: underline;\" class=\"pointer\">%@</span>"),
                               Zorq::loc(QStringLiteral("SendCaption")), html(description.value(kFilename).toString()),
                               info.value(kFileUrl).toString().mid(7), Zorq::loc(QStringLiteral("DownloadCaption"))));
        updateMessageWithDict(copy);
    });
}

// Only links of the file host are asked about; the host has a moment to
// prepare the file first.
void FileSharingManager::resolveLink(const QVariantMap& info, std::function<void(const QVariantMap&)> done)
{
    const QString link = info.value(kFileUrl).toString();
    // For another link `done` is not called at all; after a failed request it is called with an
    // empty map.
    if (!isFileHostingLink(link))
        return;
    // With `this` as context, the timer does not fire once the manager is gone.
    QTimer::singleShot(FileSharingSettings::current().resolveDelayMs, this, [this, link, done = std::move(done)] {
        QUrl url(link);
        url.setQuery(QStringLiteral("json=1&meta=1"));
        Platform::asyncRequest(
            *_network, plainRequest(url), QByteArrayLiteral("GET"), {}, this,
            {[done](const QByteArray& data, const QNetworkReply& reply) {
                 const bool found = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
                 const QJsonArray list =
                     found ? QJsonDocument::fromJson(data).object().value(QStringLiteral("file_list")).toArray() : QJsonArray();
                 done(list.isEmpty() ? QVariantMap() : list.first().toObject().toVariantMap());
             },
             [done](const QByteArray&, QNetworkReply::NetworkError) { done({}); }});
    });
}

void FileSharingManager::performDownload(const QVariantMap& info)
{
    AccountConnection* account = accountOf(info);
    const QUrl direct(info.value(QStringLiteral("directURL")).toString());
    // A missing or non-web address, or an offline account, ends it silently with the line
    // unchanged.
    if (!isOnline(account) || !isWebUrl(direct))
        return;
    auto download = std::make_unique<Download>();
    download->info = info;
    download->account = account;
    download->contactId = info.value(kContactId).toString();
    download->fileUrl = info.value(kFileUrl).toString();
    download->filename = safeFileName(info.value(QStringLiteral("describedName")).toString());
    // The handlers carry this number, not a pointer: a signal that arrives after the record was
    // dropped finds nothing and returns.
    const quint64 id = _nextDownloadId++;
    QNetworkReply* reply = _network->get(plainRequest(direct));
    download->reply = reply;
    _downloads.emplace(id, std::move(download));
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] { downloadStarted(id); });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { downloadData(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { downloadFinished(id); });
}

QVariantMap FileSharingManager::downloadInfo(const Download& download, const QString& text) const
{
    // Built on the starting map, whose index and time lead updateMessageWithDict to the line.
    QVariantMap info = download.info;
    info.insert(kText, text);
    return info;
}

void FileSharingManager::downloadStarted(quint64 id)
{
    const auto it = _downloads.find(id);
    // Reached from the headers signal and from each downloadData, yet it does its work once.
    if (it == _downloads.end() || it->second->started)
        return;
    Download& d = *it->second;
    const int status = statusOf(d.reply);
    if (status < 200 || status > 299)
        return;  // the end of the reply reports it
    d.started = true;
    d.filename = safeFileName(suggestedName(d.reply));
    const QString folder = downloadsFolder();
    QDir().mkpath(folder);
    // A name taken meanwhile is never overwritten: the file is made new or not at all.
    for (int attempt = 0; attempt < 3 && !d.file.isOpen(); ++attempt) {
        const QString path = freeDownloadPath(folder, d.filename);
        if (path.isEmpty())
            break;
        d.file.setFileName(path);
        // NewOnly makes the open fail if the name was taken since freeDownloadPath looked; the
        // next round then searches again.
        if (d.file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            d.downloadPath = path;
    }
    if (!d.file.isOpen()) {
        failDownload(d, id);
        return;
    }
    updateMessageWithDict(downloadInfo(
        d, Platform::StringWithFormat(QStringLiteral("%@ %@"), Zorq::loc(QStringLiteral("DownloadingCaption")),
                                      html(d.filename))));
}

void FileSharingManager::downloadData(quint64 id)
{
    // Data may be read before the headers signal did its work, and a failed start drops the
    // record, hence the fresh lookup.
    downloadStarted(id);
    const auto it = _downloads.find(id);
    if (it == _downloads.end() || !it->second->started)
        return;
    Download& d = *it->second;
    const QByteArray data = d.reply->readAll();
    // A short write, such as on a full disk, fails the whole download.
    if (d.file.write(data) != data.size()) {
        failDownload(d, id);
        return;
    }
    d.written += data.size();
    if (d.canceled) {
        // remove closes the file and deletes it. The map is built before dropDownload, which
        // destroys d and the text in it.
        d.file.remove();
        const QVariantMap info = downloadInfo(d, *d.canceled);
        dropDownload(id);
        updateMessageWithDict(info);
        return;
    }
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    // Shared by all downloads, so together they rewrite at most one line per clock second.
    if (second != _downloadProgressSecond) {
        const QString progress = prepareLoadingStatusTextWithFilename(
            html(d.filename), quint32(d.written), quint32(d.info.value(QStringLiteral("filesize")).toLongLong()), false);
        if (!progress.isEmpty())
            updateMessageWithDict(downloadInfo(
                d, progress + Platform::StringWithFormat(
                                  QStringLiteral(" <span onclick='cancelDownload(this);' style=\"color: blue;"
                                                 "text-decoration: underline;\" class=\"pointer\">%@</span>"),
                                  Zorq::loc(QStringLiteral("CancelCaption")))));
    }
    _downloadProgressSecond = second;
}

void FileSharingManager::downloadFinished(quint64 id)
{
    const auto it = _downloads.find(id);
    if (it == _downloads.end())
        return;
    Download& d = *it->second;
    const int status = statusOf(d.reply);
    if (d.reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        failDownload(d, id);
        return;
    }
    downloadData(id);  // what is left, and a cancel that came with it
    // downloadData may have dropped the record, which would leave d dangling.
    if (_downloads.find(id) == _downloads.end())
        return;
    bool known = false;
    const qint64 described = d.info.value(QStringLiteral("filesize")).toLongLong(&known);
    // The flush brings late write errors to light. A described size of 5000 with 4096 bytes
    // written fails, while a missing or zero size is not compared.
    if (!d.file.isOpen() || !d.file.flush() || (known && described > 0 && described != d.written)) {
        failDownload(d, id);  // cut short without the transport noticing
        return;
    }
    d.file.close();
    // The name on disk, which can carry a number that the suggested name lacks.
    const QString stored = QFileInfo(d.downloadPath).fileName();
    QString text = Platform::StringWithFormat(
        QStringLiteral("%@ <a href=\"%@\">%@</a> %@"), Zorq::loc(QStringLiteral("DownloadedCaption")),
        html(d.fileUrl), html(stored),
        Platform::StringWithFormat(QStringLiteral("<span onclick=\"goToFile(this);\" style=\"color: blue;"
                                                  "text-decoration: underline;\" class=\"pointer\">%@</span>"),
                                   Zorq::loc(QStringLiteral("GoToFileCaption"))));
    if (isPicture(stored))
        text += Platform::StringWithFormat(QStringLiteral(" <span onclick='previewImage(this);' style=\"color: blue;"
                                                          "text-decoration: underline;\" class=\"pointer\">%@</span>"),
                                           Zorq::loc(QStringLiteral("PreviewCaption")));
    const QVariantMap info = downloadInfo(d, text);
    dropDownload(id);
    updateMessageWithDict(info);
}

// A failed download leaves no partial file and offers the link again.
void FileSharingManager::failDownload(Download& d, quint64 id)
{
    if (d.file.isOpen())
        d.file.remove();
    const QString name = d.filename;
    const QString text =
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("DownloadingFailuredCaption")), html(name)) +
        Platform::StringWithFormat(kDownloadSpan, html(d.fileUrl.mid(7)), Zorq::loc(QStringLiteral("DownloadCaption")));
    const QVariantMap info = downloadInfo(d, text);
    dropDownload(id);
    updateMessageWithDict(info);
}

void FileSharingManager::dropDownload(quint64 id)
{
    const auto it = _downloads.find(id);
    if (it == _downloads.end())
        return;
    // Out of the map before the abort, so nothing run by it can find the record, which itself
    // lives until this function returns.
    std::unique_ptr<Download> d = std::move(it->second);
    _downloads.erase(it);
    if (d->reply) {
        // abort emits finished, which would come back into downloadFinished. deleteLater is needed
        // because this may run inside one of the reply's own signals.
        d->reply->disconnect(this);
        d->reply->abort();
        d->reply->deleteLater();
    }
}

// ---- showing downloaded files ----

void FileSharingManager::previewImageForFilename(const QString& path)
{
    // Acts as a toggle: with a preview open, the call only closes it, whatever path is given.
    if (_previewDialog && _previewDialog->isVisible()) {
        _previewDialog->close();
        return;
    }
    // Kept in a member so that the item lives on while the dialog shows it.
    _picturePreviewItem = std::make_unique<PicturePreviewItem>(path, QStringLiteral("Picture"));
    if (!_previewDialog)
        _previewDialog = std::make_unique<PicturePreviewDialog>();
    _previewDialog->showItem(*_picturePreviewItem);
}

// The desktop's file manager selects the file; without one the folder opens.
void FileSharingManager::openLocationOfFile(const QString& path)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous, so the interface does not freeze; after 5000 ms without an answer the call
    // counts as an error and the folder opens.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            QDesktopServices::openUrl(folder);
    });
}

}  // namespace Desktop
