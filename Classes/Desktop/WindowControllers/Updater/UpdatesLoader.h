#pragma once
// Downloads the offered update file into the "Upgrade" folder, resuming an
// interrupted download where the server allows it. Main thread only.
#include "Classes/Desktop/WindowControllers/Updater/UpdaterListeners.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdaterSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class UpdatesLoader;

class UpdatesLoaderDelegate {
public:
    virtual ~UpdatesLoaderDelegate() = default;
    // `expectedLength` is 0 when the server announced none.
    virtual void updatesLoaderBytesReceived(UpdatesLoader* loader, qint64 bytesReceived, qint64 expectedLength) = 0;
    virtual void updatesLoaderDidFinishWithFile(UpdatesLoader* loader, const QString& filePath) = 0;
    // `message` is ready to show.
    virtual void updatesLoaderDidFail(UpdatesLoader* loader, const QString& message) = 0;
};

class UpdatesLoader final : public QObject {
    Q_OBJECT
public:
    UpdatesLoader(const QUrl& url, const QString& versionNumber, UpdaterSettings settings = {},
                  QObject* parent = nullptr);
    ~UpdatesLoader() override;

    void addDelegate(UpdatesLoaderDelegate* delegate) { _delegates.add(delegate); }
    void removeDelegate(UpdatesLoaderDelegate* delegate) { _delegates.remove(delegate); }

    QUrl url() const { return _url; }
    QString downloadedFilePath() const { return _filePath; }

    void startDownload();
    // Cancels; the partial file stays for a resumed start.
    void stopDownload();

    // "<Upgrade folder>/<version>_<file name>", both parts made safe file
    // names; makes sure the folder exists (whatever else stands there goes).
    static QString buildFilePath(const UpdaterSettings& settings, const QString& versionNumber, const QUrl& url);

private:
    void didReceiveResponse();
    void didReceiveData();
    void didFinish();
    void fail(const QString& description);
    void releaseReply();

    // What a resumed download needs: the partial file and the validator the
    // server gave it ("If-Range").
    struct ResumeData {
        QString path;
        QByteArray validator;
    };

    UpdaterSettings _settings;
    QUrl _url;
    QString _versionNumber;
    UpdaterListeners<UpdatesLoaderDelegate> _delegates;
    QNetworkAccessManager* _network = nullptr;
    QNetworkReply* _reply = nullptr;
    std::unique_ptr<QFile> _file;
    qint64 _resumeOffset = 0;
    ResumeData _resume;
    bool _wasDownloaded = false;
    QString _filePath;
    qint64 _bytesReceived = 0;
    qint64 _expectedLength = 0;
};

// `text` as one file name: no separators, no leading dot, nothing outside a
// plain character set; "_" when nothing is left.
QString UpdateSafeFileName(const QString& text);
