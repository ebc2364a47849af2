#pragma once
// What the chat's message list and info panel ask of the rest of the client:
// file transfers, calls, links, contact changes, sheets and the time. This
// class reaches the application core; what needs the application's windows
// (calls, the profile, the authorization sheet, the preferences) only logs
// here, and the application answers it with its own. A list and its panel
// are given their answer when they are made; tests give a recorder.
#include <QString>

#include <cstdint>

class AccountConnection;
class AgentDataHolder;
class ApplicationManager;
class ApplicationManagerInterface;
class FileSharingManager;
class QUrl;
class QWidget;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class ChatMessagesServices {
public:
    // The links, commands and contact changes go to `application`, the
    // transfers to `files` (neither owned); null: nothing is done.
    explicit ChatMessagesServices(ApplicationManager* application = nullptr, ::FileSharingManager* files = nullptr)
        : _application(application), _files(files)
    {
    }
    virtual ~ChatMessagesServices() = default;
    void setFileSharing(::FileSharingManager* files) { _files = files; }

    // ---- transfer lines; `index` is the line's place in the recent history ----
    // Sends the file to the contact (a file dropped on the messages).
    virtual void uploadFile(const QString& path, AccountConnection* account, const Zorq::AgentContact& contact);
    virtual void cancelTransfer(AccountConnection* account, const QString& contactId, quint64 index, bool upload);
    // `fileUrl` is the link the line itself holds.
    virtual void downloadFile(AccountConnection* account, const QString& contactId, quint64 index,
                              const QString& fileUrl);
    // Sends again the file of this chat's own upload record for the line.
    virtual void resendFile(AccountConnection* account, const Zorq::AgentContact& contact, quint64 index,
                            bool isLastLine);
    // A file inside the downloads folder (`downloadsFolder`).
    virtual void previewImage(const QString& path);
    virtual void openLocationOfFile(const QString& path);
    virtual QString downloadsFolder() const;

    // ---- links and commands ----
    // The chat page's call link: a call to the chat's contact.
    virtual void startCall(const Zorq::AgentContact& contact, bool withVideo);
    // True when it was an own-scheme command and has run.
    virtual bool performZorqCommand(const QUrl& url, const QString& accountConnectionId, const QString& contactId);
    virtual void openUrl(const QUrl& url, int32_t method, const QString& accountConnectionId);
    virtual void setOpenLinksInBackground(bool background);

    // ---- contacts ----
    // The contact's profile window.
    virtual void openContactInfoWindow(AccountConnection* account, const Zorq::AgentContact& contact);
    virtual void addContact(const Zorq::AgentContact& contact);
    virtual void deleteContact(const Zorq::AgentContact& contact);
    // The sheet that grants or requests authorization.
    virtual void showAuthorizationSheet(QWidget* window, const Zorq::AgentContact& contact);
    virtual void openAntiSpamSettings();

    // ---- sheets ----
    // A confirmation whose first button confirms. One before a removal
    // (`removes`) has Cancel as its default button.
    virtual bool confirm(QWidget* window, const QString& message, const QString& informative, const QString& button,
                         bool removes);
    virtual void showError(QWidget* window, const QString& message, const QString& description);

    // Seconds since 1970.
    virtual double now() const;

protected:
    ::FileSharingManager& files() const;

private:
    ApplicationManager* _application;
    ::FileSharingManager* _files;
};

// What a chat's message list and its info panel may use, given when they are
// made: the application core (its accounts), the preferences store and the
// answers above.
struct ChatMessagesContext {
    ApplicationManagerInterface& application;
    AgentDataHolder& preferences;
    ChatMessagesServices& services;
};

}  // namespace Desktop
