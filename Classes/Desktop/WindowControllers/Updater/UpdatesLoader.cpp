/*
 * Fetches one file over HTTP, writes it to disk as it arrives and reports progress, success or
 * failure to the listeners. startDownload() opens the target file and sends the request; the
 * reply's signals then lead through didReceiveResponse(), didReceiveData() and didFinish(). _reply
 * and _file live only while a download runs and are dropped together by releaseReply(). _resume
 * outlasts a stop or a failure, so the next start on the same object can ask for just the missing
 * bytes. It is held in memory only, so a new object begins from the first byte.
 */
#include "Classes/Desktop/WindowControllers/Updater/UpdatesLoader.h"

#include "Classes/Desktop/Views/UrlDataLoader.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

QString upgradeFolder(const UpdaterSettings& settings)
{
    const QString data = settings.dataFolder.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                             : settings.dataFolder;
    return QDir(data).filePath(QStringLiteral("Upgrade"));
}

// "bytes START-END/TOTAL": START, or -1 when the header does not say.
qint64 contentRangeStart(const QByteArray& header)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d+)-\\d+/(\\d+|\\*)$"));
    const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(header.trimmed()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

}  // namespace

QNetworkRequest UncachedUpdateRequest(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    // The two attributes bypass Qt's own cache for reading and storing; the two headers ask the
    // same freshness of caches along the way.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // Redirects are followed, but not from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The timeout counts time without any bytes moving, so a slow but steady download is not cut
    // off.
    request.setTransferTimeout(timeoutMs);
    return request;
}

QString UpdateSafeFileName(const QString& text)
{
    QString name;
    for (const QChar c : text) {
        const bool plain = (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'.' || c == u'-' || c == u'_';
        name += plain ? c : QChar(u'_');
    }
    // Dots are stripped after the replacement: "../a" first becomes ".._a" and then "_a", so the
    // name can neither be hidden nor climb to a parent folder.
    while (name.startsWith(u'.'))
        name.remove(0, 1);
    return name.isEmpty() ? QStringLiteral("_") : name;
}

UpdatesLoader::UpdatesLoader(const QUrl& url, const QString& versionNumber, UpdaterSettings settings,
                             QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _url(url), _versionNumber(versionNumber)
{
}

UpdatesLoader::~UpdatesLoader()
{
    releaseReply();
}

QString UpdatesLoader::buildFilePath(const UpdaterSettings& settings, const QString& versionNumber, const QUrl& url)
{
    const QString folder = upgradeFolder(settings);
    const QFileInfo info(folder);
    // A symbolic link is not accepted, even when it leads to a folder.
    if (!info.isDir() || info.isSymLink()) {
        if (info.isDir() && !info.isSymLink())
            QDir(folder).removeRecursively();
        else
            QFile::remove(folder);
        // The result is not checked here; a folder that could not be made shows up when
        // startDownload() fails to open the file.
        QDir().mkpath(folder);
    }
    // Version "2.1" and an address ending in "App.dmg" give "2.1_App.dmg". An address ending in a
    // slash has no file name, so that part becomes "_".
    const QString name = UpdateSafeFileName(versionNumber) + u'_' + UpdateSafeFileName(url.fileName());
    return QDir(folder).filePath(name);
}

void UpdatesLoader::startDownload()
{
    if (_url.isEmpty())
        return;
    if (_wasDownloaded) {
        if (QFileInfo::exists(_filePath)) {
            // The listeners get a copy, because one of them may call stopDownload(), which clears
            // _filePath.
            const QString path = _filePath;
            _delegates.forEachLastFirst([&](UpdatesLoaderDelegate* listener) {
                listener->updatesLoaderDidFinishWithFile(this, path);
            });
            return;
        }
        _wasDownloaded = false;
    }
    // Closing the old file writes out its buffered bytes, so the size read below counts them. It
    // also keeps two replies from writing to the same file.
    stopDownload();
    const QString path = buildFilePath(_settings, _versionNumber, _url);

    QNetworkRequest request = UncachedUpdateRequest(_url, _settings.timeoutMs);
    _file = std::make_unique<QFile>(path);
    const qint64 partial = QFileInfo(path).size();
    // Resuming needs the same path, a validator from the server and at least one byte on disk.
    // Without a validator nothing would show whether those bytes belong to the file now on offer.
    const bool resume = _resume.path == path && !_resume.validator.isEmpty() && partial > 0;
    _resumeOffset = resume ? partial : 0;
    if (resume) {
        // With 1000 bytes on disk this asks for "bytes=1000-". If-Range makes the server send the
        // rest only if the file is unchanged, and otherwise the whole file with status 200.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(partial) + '-');
        request.setRawHeader("If-Range", _resume.validator);
    } else {
        QFile::remove(path);
        _resume = {};
    }
    if (!_file->open(resume ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(_file->errorString());
        return;
    }
    if (!_network)
        _network = new QNetworkAccessManager(this);
    _reply = _network->get(request);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &UpdatesLoader::didReceiveResponse);
    connect(_reply, &QNetworkReply::readyRead, this, &UpdatesLoader::didReceiveData);
    connect(_reply, &QNetworkReply::finished, this, &UpdatesLoader::didFinish);
}

void UpdatesLoader::stopDownload()
{
    releaseReply();
    _filePath.clear();
}

void UpdatesLoader::didReceiveResponse()
{
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Redirects also bring headers; treating one as the answer would record its validator and
    // length.
    if (status == 0 || (status >= 300 && status < 400))
        return;  // not the final answer yet
    // Bytes starting anywhere but at the end of the partial file would corrupt it when appended. A
    // request without a range expects a start of 0.
    if (status == 206 && contentRangeStart(_reply->rawHeader("Content-Range")) != _resumeOffset) {
        fail(UrlDataLoader::reasonPhraseForStatusCode(416));
        return;
    }
    if (status == 200 && _resumeOffset > 0) {
        // The file changed on the server: this answer is the whole file.
        _file->resize(0);
        _file->seek(0);
        // The reset also keeps a repeated metaDataChanged signal from emptying the file again.
        _resumeOffset = 0;
    }
    if (status == 200 || status == 206) {
        _filePath = _file->fileName();
        QByteArray validator = _reply->rawHeader("ETag");
        // If-Range does not allow a weak ETag, one starting with "W/", so Last-Modified stands in.
        // If that is missing too, the validator stays empty and the next start loads everything.
        if (validator.isEmpty() || validator.startsWith("W/"))
            validator = _reply->rawHeader("Last-Modified");
        _resume = {_filePath, validator};
    }
    // Both counts cover this answer only: with 400 of 1000 bytes on disk, a resumed download
    // reports 0 of 600 at first.
    _bytesReceived = 0;
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    _expectedLength = length.isValid() ? std::max<qint64>(0, length.toLongLong()) : 0;
    _delegates.forEachLastFirst([&](UpdatesLoaderDelegate* listener) {
        listener->updatesLoaderBytesReceived(this, 0, _expectedLength);
    });
}

void UpdatesLoader::didReceiveData()
{
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 && status != 206)
        return;  // an error page is never written into the update file
    const QByteArray data = _reply->readAll();
    if (data.isEmpty())
        return;
    // A short write, as on a full disk, ends the download; going on would leave a gap in the file.
    if (_file->write(data) != data.size()) {
        fail(_file->errorString());
        return;
    }
    _bytesReceived += data.size();
    _delegates.forEachLastFirst([&](UpdatesLoaderDelegate* listener) {
        listener->updatesLoaderBytesReceived(this, _bytesReceived, _expectedLength);
    });
}

void UpdatesLoader::didFinish()
{
    if (!_reply)
        return;
    const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (_reply->error() != QNetworkReply::NoError || (status != 200 && status != 206)) {
        QString description = _reply->errorString();
        if (status == 416) {
            // The partial file no longer fits the server's: start afresh next time.
            _resume = {};
            QFile::remove(_file->fileName());
        }
        // From 400 up the server's status replaces Qt's text; below that, as for a timeout or an
        // unknown host with status 0, Qt's text is kept.
        if (status >= 400)
            description = Platform::StringWithFormat(QStringLiteral("HTTP %li: %@"), status,
                                                     UrlDataLoader::reasonPhraseForStatusCode(status));
        fail(description);
        return;
    }
    // Takes what arrived since the last readyRead; with nothing left it does nothing.
    didReceiveData();
    if (!_reply)
        return;  // the last write failed
    // Buffered data may first fail to reach the disk here, so success is not reported before the
    // flush.
    if (!_file->flush()) {
        fail(_file->errorString());
        return;
    }
    _file->close();
    // All state is settled before the listeners run, so one of them may start again. _resume is
    // emptied because a complete file has nothing left to fetch.
    releaseReply();
    _resume = {};
    _wasDownloaded = true;
    if (_filePath.isEmpty())
        _filePath = buildFilePath(_settings, _versionNumber, _url);
    const QString path = _filePath;
    _delegates.forEachLastFirst([&](UpdatesLoaderDelegate* listener) {
        listener->updatesLoaderDidFinishWithFile(this, path);
    });
}

void UpdatesLoader::fail(const QString& description)
{
    // _resume is left as it is, so a retry can continue from the bytes already on disk.
    releaseReply();
    _filePath.clear();
    const QString message = Platform::StringWithFormat(Platform::LocalizedString(QStringLiteral("ErrorLoadingUpdatesDesc")),
                                                       description);
    _delegates.forEachLastFirst([&](UpdatesLoaderDelegate* listener) {
        listener->updatesLoaderDidFail(this, message);
    });
}

void UpdatesLoader::releaseReply()
{
    if (_reply) {
        // abort() can emit finished() at once. Clearing the member and disconnecting first keeps
        // that from entering didFinish(); deleteLater() is needed because this may run inside one
        // of the reply's own signals.
        QNetworkReply* reply = std::exchange(_reply, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (_file) {
        _file->close();
        _file.reset();
    }
}
