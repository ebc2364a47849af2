#pragma once
// Files sent through the web file host: an upload goes up in pieces and its
// link goes to the contact as a chat message; a received link is resolved,
// offered and downloaded into the downloads folder. Each transfer shows its
// state as the text of one line of the contact's recent history. Everything
// runs on the main thread; at most four uploads run at once, in four lanes
// that take new uploads in turn and run theirs one after another.
#include "CoreLogic/FileSharingServices.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace Desktop {

class PicturePreviewDialog;
class PicturePreviewItem;

// Names of the notifications the manager posts, each with a dictionary.
inline constexpr char kFileShareManagerUploadStartedNotification[] = "FileShareManagerUploadStartedNotification";
inline constexpr char kFileShareManagerUploadContinuesNotification[] = "FileShareManagerUploadContinuesNotification";
inline constexpr char kFileShareManagerSetTextNotification[] = "FileShareManagerSetTextNotification";

class FileSharingManager final : public QObject, public ::FileSharingManager {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileSize = 104'857'600;
    static constexpr qint64 kPieceSize = 51'200;
    static constexpr int kUploadLaneCount = 4;
    static constexpr int kMaxNameNumber = 999;

    explicit FileSharingManager(QObject* parent = nullptr);
    ~FileSharingManager() override;

    // The one manager of the application, made on the first call and
    // registered as the core's shared manager.
    static FileSharingManager& sharedManager();

    // ---- uploads ----
    void uploadFile(const QString& path, AccountConnection* account, const Zorq::AgentContact& contact,
                    bool resend) override;
    // Opens the contact's chat, lets the user pick files and uploads them.
    void pickupFileAndSendWithAccountConnection(AccountConnection* account, const Zorq::AgentContact& contact);
    void resendFile(AccountConnection* account, const Zorq::AgentContact& contact, quint64 index) override;
    // The chat dialog names the line of an upload on its start notification.
    void setUploadLine(const QString& sessionId, quint64 chatSize, const QDateTime& messageTime);
    // The record of a running upload as a dictionary, empty when there is none.
    QVariantMap uploadingFile(const QString& sessionId) const;
    // The lane (0 to 3) a running or waiting upload of the file went to, or -1.
    int laneOfUpload(const QString& path) const;

    // ---- transfer lines ----
    // Keys "accountConnection", "contactId", "text", and "messageTime" or "chatSize".
    void updateMessageWithDict(const QVariantMap& info);
    // Null above 1,073,741,823 bytes done.
    static QString prepareLoadingStatusTextWithFilename(const QString& filename, quint32 done, quint32 total,
                                                        bool upload);
    // Keys "accountConnection", "contactId" and "messageTime" (or "chatSize").
    void cancelLoadWithDict(const QVariantMap& info, bool upload);
    void cancelLoad(AccountConnection* account, const QString& contactId, quint64 index, bool upload) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    // Form-encoded "a=b&c=d" with "+" as space.
    static QVariantMap dictionaryFromURLString(const QString& text);

    // ---- downloads ----
    void downloadFileWithDict(const QVariantMap& info) override;
    void requstPreviewInfo(const QVariantMap& info) override;
    void previewImageForFilename(const QString& path) override;
    void openLocationOfFile(const QString& path) override;
    QString downloadsFolder() const;
    const PicturePreviewItem* picturePreviewItem() const { return _picturePreviewItem.get(); }
    PicturePreviewDialog* previewDialog() const { return _previewDialog.get(); }
    // `folder`/`name` when free, else name-1.ext ... name-999.ext; empty when all are taken.
    static QString freeDownloadPath(const QString& folder, const QString& name);
    // The last component of a name from outside, without control characters;
    // "file" when nothing usable is left.
    static QString safeFileName(const QString& name);
    int downloadCount() const { return int(_downloads.size()); }
    int uploadCount() const;

    // ---- hooks for the windows ----
    // Opens and fronts the contact's chat; answers the window for the picker sheet.
    using ChatOpener = std::function<QWidget*(AccountConnection*, const Zorq::AgentContact&)>;
    void setChatOpener(ChatOpener opener) { _chatOpener = std::move(opener); }
    // Asks for the files to send; the default is an open-files dialog.
    using FilePicker = std::function<QStringList(QWidget* window)>;
    void setFilePicker(FilePicker picker) { _filePicker = std::move(picker); }
    // Tells the user a file is too big; the default is a modal alert.
    using Alert = std::function<void(const QString& message, const QString& informative)>;
    void setAlert(Alert alert) { _alert = std::move(alert); }

private:
    struct Upload;
    struct Download;
    struct EndedUpload;
    struct Lane {
        std::deque<std::unique_ptr<Upload>> waiting;
        std::unique_ptr<Upload> running;
    };

    // False when refused at once (offline, too big).
    bool enqueueUpload(const QString& path, AccountConnection* account, const Zorq::AgentContact& contact,
                       bool resend, std::optional<quint64> lineIndex, const QDateTime& lineTime);
    void startNextInLane(int lane);
    void chooseStorage(Upload& upload);
    void storageChosen(Upload& upload, QNetworkReply* reply);
    void sendPiece(Upload& upload);
    void pieceAnswered(Upload& upload, QNetworkReply* reply, qint64 pieceLength);
    void completeUpload(Upload& upload, const QByteArray& body);
    void failUpload(Upload& upload);
    void finishUpload(Upload& upload, const QString& lineText, bool keepForResend);
    void postUploadStarted(Upload& upload);
    QVariantMap uploadInfo(const Upload& upload) const;
    Upload* findUpload(const QString& sessionId) const;
    QString uploadAgent() const;

    void resolveLink(const QVariantMap& info, std::function<void(const QVariantMap& description)> done);
    void performDownload(const QVariantMap& info);
    void downloadStarted(quint64 id);
    void downloadData(quint64 id);
    void downloadFinished(quint64 id);
    void failDownload(Download& download, quint64 id);
    void dropDownload(quint64 id);
    QVariantMap downloadInfo(const Download& download, const QString& text) const;

    QNetworkAccessManager* _network = nullptr;
    std::array<Lane, kUploadLaneCount> _uploadLanes;
    int _nextUpQueueToEnqueueIdx = 0;
    std::vector<EndedUpload> _endedUploads;
    std::map<quint64, std::unique_ptr<Download>> _downloads;
    quint64 _nextDownloadId = 1;
    qint64 _uploadProgressSecond = -1;
    qint64 _downloadProgressSecond = -1;
    std::unique_ptr<PicturePreviewItem> _picturePreviewItem;
    std::unique_ptr<PicturePreviewDialog> _previewDialog;
    ChatOpener _chatOpener;
    FilePicker _filePicker;
    Alert _alert;
};

}  // namespace Desktop
