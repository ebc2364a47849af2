#pragma once
// What a chat dialog does for calls and sent files: the call buttons place a
// call (Desktop::CallPlacement), which starts it and shows this chat's call
// window; an upload to the dialog's contact gets a transfer line in the chat
// whose text follows the upload. The dialog owns one and hands it its message list as
// functions (a line's text, a reload) and its own button refresh.
#include "Classes/Desktop/Calls/CallWindowContext.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class AccountConnection;
class ChatVideoWindowController;
class VOIPSession;

namespace Platform {
struct Notification;
}

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class FileSharingManager;

class ChatDialogCallsAndFiles final {
public:
    // `calls` and `callWindows` go to the call window; `files` null: the application's manager.
    ChatDialogCallsAndFiles(AccountConnection* account, const Zorq::AgentContact& contact, VOIPSession& calls,
                            const CallWindowContext& callWindows, FileSharingManager* files = nullptr);
    ~ChatDialogCallsAndFiles();
    ChatDialogCallsAndFiles(const ChatDialogCallsAndFiles&) = delete;
    ChatDialogCallsAndFiles& operator=(const ChatDialogCallsAndFiles&) = delete;

    // The message list's setText(html, index) and reloadMessages().
    void setLineWriter(std::function<void(const QString& html, quint64 index)> writer);
    void setReloader(std::function<void()> reload);
    // The dialog's enableControls (call buttons follow the call's state).
    void setControlsUpdater(std::function<void()> update);
    // A contact switch keeps the video window.
    void setContact(const Zorq::AgentContact& contact);

    void onCallButton() { call(false); }
    void onVideoCallButton() { call(true); }
    // Places a call to the chat's contact (Desktop::CallPlacement), started here.
    void call(bool showLocalVideo);
    // What a placed call runs once it may go out: starts it and shows the
    // caller's call window.
    void startCallWithWindow(bool showLocalVideo);
    void prepareVideoWindow();
    // Shows the video of a running call, or closes a visible window (which ends the call).
    void onVideo();
    void hideVideoWindow();
    void sendFileAction();
    ChatVideoWindowController* videoController() const { return _videoController.get(); }
    bool isVideoWindowVisible() const;

private:
    bool isForThisChat(const Platform::Notification& note) const;
    void onVOIPSessionChange(const Platform::Notification& note);
    void fileWillUpload(const Platform::Notification& note);
    void fileUploading(const Platform::Notification& note);
    void setTextToMessage(const Platform::Notification& note);
    FileSharingManager& files() const;

    AccountConnection* _account = nullptr;
    std::unique_ptr<Zorq::AgentContact> _contact;
    VOIPSession& _calls;
    const CallWindowContext _callWindows;
    FileSharingManager* _files = nullptr;
    std::unique_ptr<ChatVideoWindowController> _videoController;
    std::function<void(const QString&, quint64)> _writeLine;
    std::function<void()> _reload;
    std::function<void()> _updateControls;
};

}  // namespace Desktop
