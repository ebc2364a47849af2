#pragma once
// What the core uses of the call layer: the call controller that takes call
// signalling from IM messages, the incoming-call window helper and the call-
// statistics helper. The classes here are the do-nothing stand-ins; the call
// layer registers its implementations over them.
#include <QString>

class AccountConnection;
class QWidget;
class TolvaneByteStream;

// Posted on the main queue at every state change of the call controller, with
// the controller as sender and user info "newState" and "oldState" (ints).
inline constexpr char kVOIPSessionStateChangedNotification[] = "VOIPSessionStateChangedNotification";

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
    virtual void callAccepted(const TolvaneByteStream& sessionGuid) {}
    virtual void callDeclined(const TolvaneByteStream& sessionGuid) {}
    virtual void jsonReceived(const TolvaneByteStream& json, const TolvaneByteStream& sessionGuid) {}

    // Call states the windows tell apart; the others mean a call is under way.
    static constexpr int kStateIdle = 0;
    static constexpr int kStateEndedByPeer = 7;
    static constexpr int kStateEndedLocally = 8;
    // No call is under way, so a new one may start.
    static bool isCallFree(int state)
    {
        return state == kStateIdle || state == kStateEndedByPeer || state == kStateEndedLocally;
    }

    virtual int state() const { return kStateIdle; }
    // A call object exists.
    virtual bool isActive() const { return false; }
    // The call peer's contact id.
    virtual QString buddyUID() const { return {}; }
    // An outgoing call to the contact from the account; only when isCallFree(state()).
    virtual void startCall(const QString& contactId, AccountConnection* account, bool showLocalVideo) {}
    // Hangs up the current call, which then reaches state 8; nothing in states 0 and 8.
    virtual void stopCall() {}
    virtual void startVideo() {}
    // The views that host the video and the call controls; not owned.
    virtual void setVideoView(QWidget* videoView, QWidget* controlsView) {}

protected:
    // Tells the observers of kVOIPSessionStateChangedNotification; callable from any thread.
    void postStateChanged(int oldState, int newState) const;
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
};
