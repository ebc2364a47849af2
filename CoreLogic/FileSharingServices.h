#pragma once
// What the core uses of the chat windows and the file-sharing service. The
// classes here are the do-nothing stand-ins; the chat-window layer registers
// its implementations over them.
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QVariantMap>

class QTextDocument;

// Every account registers the shared manager as a listener of its protocol
// client (it takes the file-transfer answers).
class FileSharingManager : public CommunicationManagerDelegate {
public:
    // The registered manager, else a stand-in that downloads nothing.
    static FileSharingManager& sharedManager();
    // Not owned; null returns to the stand-in.
    static void setSharedManager(FileSharingManager* manager);

    // Received files are downloaded without asking (the preference).
    virtual bool isAutoDownload() const;
    // Dictionary keys: "fileURL", "accountConnection", "contactId", "messageTime",
    // "chatSize". Both return at once; the work runs on a queue of its own.
    virtual void downloadFileWithDict(const QVariantMap& info) {}
    virtual void requstPreviewInfo(const QVariantMap& info) {}
};

class ChatDialogMessagesViewProcessor {
public:
    virtual ~ChatDialogMessagesViewProcessor() = default;

    static ChatDialogMessagesViewProcessor& shared();
    static void setShared(ChatDialogMessagesViewProcessor* processor);

    // Every font run gets its point size plus `ratio` (never below 1).
    virtual void resizeFontOfAttributedString(QTextDocument& text, double ratio);
};
