#pragma once
// What the core uses of the chat windows and the file-sharing service. The
// classes here are the do-nothing stand-ins; the chat-window layer registers
// its implementations over them.
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QString>
#include <QVariantMap>

class AccountConnection;
class QTextDocument;

namespace Zorq {
class AgentContact;
}

// Where files are hosted and what the client tells the host about itself. The
// service publishes no values here, so the defaults are placeholders until
// configured.
struct FileSharingSettings {
    // Host (with ":port" where needed) of the storage choice and of the public links.
    QString host = QStringLiteral("files.zorq.zu");
    QString sourceHost = QStringLiteral("zorq.zu");
    QString fuid = QStringLiteral("00000000");
    QString uploadKey = QStringLiteral("placeholder_key0");
    // Before a received link is resolved (the host prepares the file meanwhile).
    int resolveDelayMs = 1000;
    // A request without any answer for this long fails.
    int transferTimeoutMs = 60000;

    static const FileSharingSettings& current();
    static void setCurrent(const FileSharingSettings& settings);
};

// The whole text is a public link of the file host: "http://", the host taken
// literally, "/", an optional "get/" and word characters.
bool isFileHostingLink(const QString& text);

// Every account registers the shared manager as a listener of its protocol
// client (it takes the file-transfer answers).
class FileSharingManager : public CommunicationManagerDelegate {
public:
    // The registered manager, else a stand-in that transfers nothing.
    static FileSharingManager& sharedManager();
    // Not owned; null returns to the stand-in.
    static void setSharedManager(FileSharingManager* manager);

    // Received files are downloaded without asking (the preference).
    virtual bool isAutoDownload() const;
    // Dictionary keys: "fileURL", "accountConnection", "contactId", "messageTime",
    // "chatSize". Both return at once; the work runs later.
    virtual void downloadFileWithDict(const QVariantMap& info) {}
    virtual void requstPreviewInfo(const QVariantMap& info) {}

    // Sends a file to the contact as a link; `resend` reuses the chat's last line.
    virtual void uploadFile(const QString& path, AccountConnection* account, const Zorq::AgentContact& contact,
                            bool resend)
    {
    }
    // The transfers of the line at `index` of the contact's recent history stop.
    virtual void cancelLoad(AccountConnection* account, const QString& contactId, quint64 index, bool upload) {}
    // Sends again the file of the failed or cancelled upload of that line.
    virtual void resendFile(AccountConnection* account, const Zorq::AgentContact& contact, quint64 index) {}
    // A file inside the downloads folder.
    virtual void previewImageForFilename(const QString& path) {}
    virtual void openLocationOfFile(const QString& path) {}
};

class ChatDialogMessagesViewProcessor {
public:
    virtual ~ChatDialogMessagesViewProcessor() = default;

    static ChatDialogMessagesViewProcessor& shared();
    static void setShared(ChatDialogMessagesViewProcessor* processor);

    // Every font run gets its point size plus `ratio` (never below 1).
    virtual void resizeFontOfAttributedString(QTextDocument& text, double ratio);
};
