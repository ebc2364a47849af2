/*
 * Ties one chat to the call session and to the file manager: call buttons go through CallPlacement
 * into startCallWithWindow, which starts the call and hands the window's views to the session.
 * Upload notifications are not addressed to one chat, so the handlers pick out those of this
 * account and contact. A start notification makes or finds the chat line and reports its index and
 * time back with setUploadLine; later progress notifications look that index up again and rewrite
 * the line. The contact is a copy that setContact can replace while the call window stays.
 */
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"

#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Views/CallPlacement.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Date.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"

#include <QWidget>

namespace Desktop {

ChatDialogCallsAndFiles::ChatDialogCallsAndFiles(AccountConnection* account, const Zorq::AgentContact& contact,
                                                 VOIPSession& calls, const CallWindowContext& callWindows,
                                                 FileSharingManager* files)
    : _account(account),
      _contact(std::make_unique<Zorq::AgentContact>(contact)),
      _calls(calls),
      _callWindows(callWindows),
      _files(files)
{
    Platform::NotificationCenter& center = Platform::NotificationCenter::defaultCenter();
    center.addObserver(this, QString::fromLatin1(kVOIPSessionStateChangedNotification),
                       [this](const Platform::Notification& n) { onVOIPSessionChange(n); });
    center.addObserver(this, QString::fromLatin1(kFileShareManagerUploadStartedNotification),
                       [this](const Platform::Notification& n) { fileWillUpload(n); });
    center.addObserver(this, QString::fromLatin1(kFileShareManagerUploadContinuesNotification),
                       [this](const Platform::Notification& n) { fileUploading(n); });
    center.addObserver(this, QString::fromLatin1(kFileShareManagerSetTextNotification),
                       [this](const Platform::Notification& n) { setTextToMessage(n); });
}

ChatDialogCallsAndFiles::~ChatDialogCallsAndFiles()
{
    // The registered lambdas hold this object's bare pointer, so none may stay in the center after
    // it is gone.
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void ChatDialogCallsAndFiles::setLineWriter(std::function<void(const QString&, quint64)> writer)
{
    _writeLine = std::move(writer);
}

void ChatDialogCallsAndFiles::setReloader(std::function<void()> reload)
{
    _reload = std::move(reload);
}

void ChatDialogCallsAndFiles::setControlsUpdater(std::function<void()> update)
{
    _updateControls = std::move(update);
}

void ChatDialogCallsAndFiles::setContact(const Zorq::AgentContact& contact)
{
    _contact = std::make_unique<Zorq::AgentContact>(contact);
}

FileSharingManager& ChatDialogCallsAndFiles::files() const
{
    return _files ? *_files : FileSharingManager::sharedManager();
}

// ---- calls ----

void ChatDialogCallsAndFiles::call(bool showLocalVideo)
{
    // The callback starts the call with the video choice handed back to it, not with the one asked
    // for here.
    CallPlacement::placeCall(_calls, _account, *_contact, showLocalVideo, [this](bool withVideo) {
        startCallWithWindow(withVideo);
        return true;
    });
}

void ChatDialogCallsAndFiles::startCallWithWindow(bool showLocalVideo)
{
    _calls.startCall(_contact->getId(), _account, showLocalVideo);
    prepareVideoWindow();
}

void ChatDialogCallsAndFiles::prepareVideoWindow()
{
    // The controller is made once and kept, so after setContact it may still carry the former
    // contact; the id is therefore set on every pass.
    if (!_videoController)
        _videoController = std::make_unique<ChatVideoWindowController>(_calls, _callWindows, _contact->getId());
    _videoController->setContactId(_contact->getId());
    if (!isVideoWindowVisible())
        _videoController->showWindow();
    // The views are handed over also when the window was already open, so a new call draws in it
    // too.
    _calls.setVideoView(_videoController->videoView(), _videoController->controlsView());
}

bool ChatDialogCallsAndFiles::isVideoWindowVisible() const
{
    return _videoController && _videoController->window() && _videoController->window()->isVisible();
}

void ChatDialogCallsAndFiles::onVideo()
{
    if (isVideoWindowVisible()) {
        hideVideoWindow();
        return;
    }
    if (_calls.state() == CallState::Idle)
        return;
    prepareVideoWindow();
    _calls.startVideo();
}

void ChatDialogCallsAndFiles::hideVideoWindow()
{
    if (isVideoWindowVisible())
        _videoController->close();
}

void ChatDialogCallsAndFiles::onVOIPSessionChange(const Platform::Notification& note)
{
    // The controls follow each state change, also that of a call with someone else; only the
    // window part below is limited to this contact.
    if (_updateControls)
        _updateControls();
    if (_calls.buddyUID() != _contact->getId())
        return;
    const CallState state = callStateOf(note.userInfo.value(QStringLiteral("newState")));
    // The call is over here already, so the window closes by the path that does not stop it again.
    if ((state == CallState::EndedByPeer || state == CallState::EndedLocally) && _videoController)
        _videoController->closeWithoutStop();
}

// ---- sent files ----

void ChatDialogCallsAndFiles::sendFileAction()
{
    files().pickupFileAndSendWithAccountConnection(_account, *_contact);
}

bool ChatDialogCallsAndFiles::isForThisChat(const Platform::Notification& note) const
{
    // A missing account entry reads as a null pointer and would equal a null _account, which is
    // why fileWillUpload tests _account as well before using it.
    return note.userInfo.value(QStringLiteral("accountConnection")).value<void*>() == _account &&
           note.userInfo.value(QStringLiteral("contactId")).toString() == _contact->getId();
}

void ChatDialogCallsAndFiles::fileWillUpload(const Platform::Notification& note)
{
    if (!isForThisChat(note) || !_account)
        return;
    const QString contactId = _contact->getId();
    const QVariantMap& info = note.userInfo;
    auto line = std::make_unique<Zorq::AgentChatMessage>();
    line->setContact(_account->selfContact());
    line->contacts().add(new Zorq::AgentContact(*_account->selfContact()));
    line->setFlags(Zorq::kMessageFlagFileTransfer);
    line->setText(Platform::StringWithFormat(QStringLiteral("%@ %@"), Zorq::loc(QStringLiteral("UploadingCaption")),
                                             info.value(QStringLiteral("filename")).toString().toHtmlEscaped()));
    qsizetype count = 0;
    QDateTime lastTime;
    {
        // The lease is confined to this block, so it is released before
        // addUserChatMessageToHistory changes the same chat.
        const ChatHistoryLease history(*_account, contactId);
        count = history ? history->count() : 0;
        if (count > 0 && history->at(count - 1)->time())
            lastTime = history->at(count - 1)->time()->toDateTime();
    }
    quint64 index = 0;
    QDateTime time;
    if (info.value(QStringLiteral("resendFlag")).toBool()) {
        // A resend names the line it reuses; else it is the chat's last one.
        if (info.contains(QStringLiteral("chatSize"))) {
            index = info.value(QStringLiteral("chatSize")).toULongLong();
            time = info.value(QStringLiteral("messageTime")).toDateTime();
        } else if (count > 0) {
            index = quint64(count - 1);
            time = lastTime;
        } else {
            return;  // no line to reuse
        }
    } else {
        const Platform::Date now = Platform::Date::now();
        // The new line goes to the end, so the count before adding is its index: with 12 lines, 0
        // to 11, it becomes 12. The same instant goes into the line and to the manager, which
        // later finds the line by that time.
        index = quint64(count);
        time = now.toDateTime();
        line->setTime(now);
        line->setIdFromNumber(uint32_t(index));
        _account->addUserChatMessageToHistory(contactId, std::move(line));
    }
    // This has to happen while the start is being posted: on a failed upload the manager reads
    // index and time right afterwards to write the failure text.
    files().setUploadLine(info.value(QStringLiteral("sessionIDString")).toString(), index, time);
}

void ChatDialogCallsAndFiles::fileUploading(const Platform::Notification& note)
{
    if (!isForThisChat(note) || !_writeLine)
        return;
    // The progress notification leaves the index out, so it comes from the manager's record, which
    // is empty once the upload has ended.
    const QVariantMap record = files().uploadingFile(note.userInfo.value(QStringLiteral("sessionIDString")).toString());
    if (!record.contains(QStringLiteral("chatSize")))
        return;
    const QString progress = FileSharingManager::prepareLoadingStatusTextWithFilename(
        note.userInfo.value(QStringLiteral("filename")).toString().toHtmlEscaped(),
        note.userInfo.value(QStringLiteral("SentBytes")).toUInt(), note.userInfo.value(QStringLiteral("TotalBytes")).toUInt(),
        true);
    // From 1 GiB sent on there is no progress text; the line then keeps what it last showed.
    if (progress.isEmpty())
        return;
    _writeLine(progress + Platform::StringWithFormat(
                              QStringLiteral(" <span onclick=\"cancelUpload(this);\" style=\"color: blue;"
                                             "text-decoration: underline;\" class=\"pointer\">%@</span>"),
                              Zorq::loc(QStringLiteral("CancelCaption"))),
               record.value(QStringLiteral("chatSize")).toULongLong());
}

void ChatDialogCallsAndFiles::setTextToMessage(const Platform::Notification& note)
{
    // The manager has already written the new text into the history, so reloading the list is
    // enough to show it.
    if (isForThisChat(note) && _reload)
        _reload();
}

}  // namespace Desktop
