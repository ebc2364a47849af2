#pragma once
// What the core uses of the call layer: the call controller that takes call
// signalling from IM messages, the incoming-call window helper and the call-
// statistics helper. The classes here are the do-nothing stand-ins; the call
// layer registers its implementations over them.
#include "CoreLogic/CallState.h"

#include <QDateTime>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AccountConnection;
class QWidget;
class TolvaneByteStream;

namespace voip {
class IVoIP_VideoRender;
class VoIP_Call;
}

// Posted on the main queue at every state change of the call controller, with
// the controller as sender and user info "newState" and "oldState" (CallState
// numbers; callStateOf reads them).
inline constexpr char kVOIPSessionStateChangedNotification[] = "VOIPSessionStateChangedNotification";
// Posted on the main queue when the peer's video starts or stops, user info
// "video" (bool).
inline constexpr char kVOIPVideoStateChangedNotification[] = "VOIPVideoStateChangedNotification";
// Posted on the main queue when a call ended in a way the user is told of
// beside its record: user info "contactId", "kind" ("offline", "no-answer" or
// "failed") and "text", the sentence to show.
inline constexpr char kVOIPCallNoticeNotification[] = "VOIPCallNoticeNotification";

namespace Qeb {
struct UdpMedia;
}

class VOIPSession {
public:
    virtual ~VOIPSession() = default;

    // The registered controller, else the stand-in. Not owned.
    static VOIPSession& sharedInstance();
    static void setSharedInstance(VOIPSession* session);

    // Each copies what it needs and queues the handling on the controller's queue.
    virtual void udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection* account) {}
    virtual void receivedVoipSession(const Qeb::UdpMedia& answer) {}
    // The peer's answers; `peer` is the sender's contact id, which must be the call's peer.
    virtual void callAccepted(const TolvaneByteStream& sessionGuid, const QString& peer) {}
    virtual void callDeclined(const TolvaneByteStream& sessionGuid, const QString& peer) {}
    virtual void jsonReceived(const TolvaneByteStream& json, const TolvaneByteStream& sessionGuid,
                              const QString& peer)
    {
    }

    virtual CallState state() const { return CallState::Idle; }
    // A call object exists.
    virtual bool isActive() const { return false; }
    // The call peer's contact id.
    virtual QString buddyUID() const { return {}; }
    // An outgoing call to the contact from the account; only when isCallFree(state()).
    // The interface places calls through Desktop::CallPlacement, never here.
    virtual void startCall(const QString& contactId, AccountConnection* account, bool showLocalVideo) {}
    // Hangs up the current call, which then reaches state 8; nothing in states 0 and 8.
    virtual void stopCall() {}
    // Answers the ringing call, sending video when asked. Runs on the call's
    // queue; onSuccess after the acceptance went out, onFailure when there is
    // no invitation to answer. Either runs on the call's queue, not the main thread.
    virtual void acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                          std::function<void()> onFailure)
    {
    }
    // stopCall above also declines a ringing call.
    // Ends the call as stopCall would before the application stops: the
    // hang-up and the call record are handed to the account on this (main)
    // thread before it returns, waiting at most `budgetMs` for the call's queue.
    // True when no call was left or it was ended in time.
    virtual bool endCallForQuit(int budgetMs) { return true; }
    // The user removes the account, signs it off or changes its login (main
    // thread): a call of it ends first as stopCall would, its hang-up and
    // record handed to the account before this returns. When the account
    // goes, nothing of the call reaches it afterwards.
    virtual void endCallOfAccount(AccountConnection* account, bool accountGoes) {}

    // EndedByPeer and EndedLocally.
    virtual bool isStoppedState() const { return false; }
    // The account the current or last call runs on; not owned.
    virtual AccountConnection* currentAccountConnection() const { return nullptr; }
    // Seconds since media first flowed (until it was lost); 0 before.
    virtual double callDuration() const { return 0; }
    // When media first flowed; invalid before.
    virtual QDateTime callStart() const { return {}; }

    // Microphone: toggle, and whether it is muted (true without a call).
    virtual void mute() {}
    virtual bool isMute() const { return true; }
    // Loudspeaker: toggle, and whether it is on.
    virtual void speak() {}
    virtual bool isSpeak() const { return false; }
    // Speaker volume; volume() toggles between silent and the level it had.
    virtual unsigned getVolume() { return 0; }
    virtual void setVolume(unsigned volume) {}
    virtual void volume() {}

    // Camera: toggles the outgoing video and the preview; 0 on success.
    virtual int turnLocalVideo() { return 0; }
    virtual bool isOutgoingVideoEnabled() const { return false; }
    // Shows the peer's video when hidden, else hides it.
    virtual void turnRemoteVideo() {}
    // Registers the renders with the running call; 0 on success, -1 without a call.
    virtual int registerLocalRender(voip::IVoIP_VideoRender* render) { return -1; }
    virtual int registerRemoteRender(voip::IVoIP_VideoRender* render) { return -1; }

    virtual void startVideo() {}
    virtual void stopVideo() {}
    // The views that host the video and the call controls; not owned.
    virtual void setVideoView(QWidget* videoView, QWidget* controlsView) {}
    // The view the video is drawn into, once configured; not owned.
    virtual QWidget* renderView() const { return nullptr; }
    // Lays the video out for a video area of that size.
    virtual void sizeTo(QSize size) {}

protected:
    // Tells the observers of kVOIPSessionStateChangedNotification; callable from any thread.
    void postStateChanged(CallState oldState, CallState newState) const;
    void postVideoStateChanged(bool video) const;
};

class IncomingCallViewHelper {
public:
    virtual ~IncomingCallViewHelper() = default;

    static IncomingCallViewHelper& shared();
    static void setShared(IncomingCallViewHelper* helper);

    // Closes the contact's incoming-call window, when one is open, and stops the ringing.
    virtual void cancelWindowForContactId(const QString& contactId) {}
};

class VOIPCallStatHelper {
public:
    virtual ~VOIPCallStatHelper() = default;

    static VOIPCallStatHelper& shared();
    static void setShared(VOIPCallStatHelper* helper);

    // Sends the call statistics saved in the account's unsent-statistics file.
    virtual void sendSavedStatsForAccountConnection(AccountConnection* account) {}
    // Reports one call: sent when the account is online, else kept in its file.
    virtual void sendStatsForSession(uint32_t sessionId, const QString& opponent, uint32_t flags,
                                     uint32_t duration, bool initiator, bool cancelled, AccountConnection* account)
    {
    }
    // Drops the account's kept crashed-call markers.
    virtual void clearCrashedFailStatsForAccountConnection(AccountConnection* account) {}
};

// The video of one call on screen: the peer's render filling the call window's
// video area and the mirrored preview in its corner. The session makes one per
// call through the factory the call windows install (none without them) and
// drives it from the main thread; only the camera toggle may come from another.
class CallVideoController {
public:
    using Factory = std::function<std::unique_ptr<CallVideoController>()>;

    virtual ~CallVideoController() = default;

    static void setFactory(Factory factory) { installedFactory() = std::move(factory); }
    // Null when no factory is installed.
    static std::unique_ptr<CallVideoController> make()
    {
        return installedFactory() ? installedFactory()() : nullptr;
    }

    // The call window's video area (the render view goes into it) and its controls; set before configuring.
    virtual void setView(QWidget* videoView, QWidget* controlsView) = 0;
    // Null once the window that owned them is gone.
    virtual QWidget* view() const = 0;
    virtual QWidget* controlsView() const = 0;
    // Makes the renders on the area's render view, registers them with the
    // peer's call and starts drawing; 0, or the first failing library code.
    virtual int configureWithCall(voip::VoIP_Call* call, const std::string& peer, bool showLocalVideo) = 0;
    virtual void startRender() = 0;
    virtual void stopRender() = 0;
    // Toggles the outgoing video and the preview; 0.
    virtual int turnLocalVideoWithCall(voip::VoIP_Call* call, const std::string& peer) = 0;
    virtual bool isOutgoingVideoEnabledForCall(voip::VoIP_Call* call, const std::string& peer) = 0;
    virtual void showRemoteVideo() = 0;
    virtual void hideRemoteVideo() = 0;
    virtual void turnRemoteVideo() = 0;
    virtual bool isRemoteVideoVisible() = 0;
    // Lays the renders out for a video area of that size.
    virtual void sizeTo(QSize size) = 0;
    virtual QWidget* renderView() const = 0;

private:
    static Factory& installedFactory()
    {
        static Factory factory;
        return factory;
    }
};
