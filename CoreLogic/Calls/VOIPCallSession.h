#pragma once
// The one call of the application: asks the server for a call session, sends
// and answers the invitation, relays the call signalling between the voip
// library and the peer inside IM messages, ends the call as its rules say
// (CallRules.h: the record in the chat history, the statistics, the notice)
// and posts every state change. Its timers are its CallWatch's, its video on
// screen its CallVideo's; it is handed the statistics helper and the voip
// object's factory.
//
// Threads: the entry points that change the call queue their work on the
// session's serial queue; the voip object is made on a queue of its own, so
// that nothing on the call's queue (an ending above all) waits for it; the
// library's callbacks arrive on its worker thread; timers, notifications,
// chat records and everything sent through the account run on the main
// thread, so the worker never waits for the main thread. Work on the library
// objects (and the window controls) holds the lock of its CallLibrary. The
// account a call runs on is reached only on the main thread, and not at all
// once it goes (CallAccounts).
#include "CoreLogic/Calls/CallAccounts.h"
#include "CoreLogic/Calls/CallLibrary.h"
#include "CoreLogic/Calls/CallReports.h"
#include "CoreLogic/Calls/CallRules.h"
#include "CoreLogic/Calls/CallVideo.h"
#include "CoreLogic/Calls/CallWatch.h"
#include "CoreLogic/Calls/VOIPCallController.h"
#include "CoreLogic/CallServices.h"

#include "ImClient/AgentRecords.h"

#include "Platform/Date.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

namespace Platform {
class SerialQueue;
}

class VOIPCallSession final : public VOIPSession, public CallEvents {
public:
    // A call's hand-over on the queue: about to take the call on (and look
    // at its account), or taken.
    enum class HandOver { Taking, Taken };

    struct Settings {
        // Makes each call's voip object; by default the library's.
        VOIPCallController::VoipFactory voipFactory;
        // Asks for the user's attention while a call rings.
        std::function<void()> requestAttention;
        std::function<void()> cancelAttention;
        // For tests: runs on the queue at each moment of a call's hand-over.
        std::function<void(HandOver)> atHandOver;
    };

    static constexpr double kAnswerTimeoutSeconds = CallWatch::kAnswerTimeoutSeconds;
    static constexpr double kSessionFallbackSeconds = CallWatch::kSessionFallbackSeconds;
    static constexpr double kPeerSilenceSeconds = CallWatch::kPeerSilenceSeconds;

    // On the main thread. `stats` takes the call statistics and outlives the session.
    explicit VOIPCallSession(VOIPCallStatHelper& stats, Settings settings = {});
    ~VOIPCallSession() override;

    // ---- entry points; each queues its work ----
    void udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection* account) override;
    void receivedVoipSession(const Qeb::UdpMedia& answer) override;
    void callAccepted(const TolvaneByteStream& sessionGuid, const QString& peer) override;
    void callDeclined(const TolvaneByteStream& sessionGuid, const QString& peer) override;
    void jsonReceived(const TolvaneByteStream& json, const TolvaneByteStream& sessionGuid,
                      const QString& peer) override;
    void startCall(const QString& contactId, AccountConnection* account, bool showLocalVideo) override;
    void stopCall() override;
    bool endCallForQuit(int budgetMs) override;
    void endCallOfAccount(AccountConnection* account, bool accountGoes) override;
    void acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                  std::function<void()> onFailure) override;

    // ---- readers ----
    CallState state() const override { return _state.load(); }
    // A call object held while the call rings is not yet the call's.
    bool isActive() const override { return _library->isActive(); }
    QString buddyUID() const override;
    bool isStoppedState() const override;
    AccountConnection* currentAccountConnection() const override;
    double callDuration() const override;
    QDateTime callStart() const override;
    // The name under which the one peer of every call is known to the library.
    static const char* peerInfo();

    // ---- controls, from the windows; each holds the library's lock ----
    void mute() override { _library->mute(); }
    bool isMute() const override { return _library->isMute(); }
    void speak() override { _library->speak(); }
    bool isSpeak() const override { return _library->isSpeak(); }
    unsigned getVolume() override { return _library->getVolume(); }
    void setVolume(unsigned volume) override { _library->setVolume(volume); }
    void volume() override { _library->volume(); }
    // From any thread: the window runs it off the GUI thread.
    int turnLocalVideo() override { return _video->turnLocalVideo(); }
    bool isOutgoingVideoEnabled() const override { return _video->isOutgoingVideoEnabled(); }
    int registerLocalRender(voip::IVoIP_VideoRender* render) override { return _library->registerLocalRender(render); }
    int registerRemoteRender(voip::IVoIP_VideoRender* render) override
    {
        return _library->registerRemoteRender(render);
    }

    // ---- the call window's video, forwarded to the video controller (main thread) ----
    void turnRemoteVideo() override { _video->turnRemoteVideo(); }
    void startVideo() override { _video->startVideo(); }
    void stopVideo() override { _video->stopVideo(); }
    void setVideoView(QWidget* videoView, QWidget* controlsView) override
    {
        _video->setVideoView(videoView, controlsView);
    }
    QWidget* renderView() const override { return _video->renderView(); }
    void sizeTo(QSize size) override { _video->sizeTo(size); }

    // For tests: returns once the queued work, the voip object's making and
    // the main-thread work they posted have run (bounded: gives up after
    // `rounds` rounds); never with the making held back.
    void settle(int rounds = 8);

    // ---- the library's reports, on the voip worker ----
    void trafficStarted() override;
    void trafficStopped() override;
    void remoteVideoStarted() override { _video->remoteVideo(true); }
    void remoteVideoStopped() override { _video->remoteVideo(false); }
    bool sendJsonToVesk(const QString& json) override;

private:
    using Account = CallAccount;
    // The fields the queue owns; the main thread and the worker read copies.
    struct Call {
        QString buddy;
        Account account;
        QString ownId;  // the account's own id, for a call placed here
        bool initiator = false;
        bool showLocalVideo = false;
        std::optional<Qeb::UdpMedia> invitation;
        // Ours, held after answering the peer's crossing call while the lower
        // identity's call may still stand: the peer may answer ours as well.
        std::optional<Qeb::UdpMedia> crossedOwn;
        QList<QByteArray> jsonBuffer;
        std::optional<Platform::Date> start;
        std::optional<Platform::Date> end;
        // Rings here: the loudspeaker goes on once the voip object is there.
        bool loudSpeaker = false;
        // The call object starts once the voip object is there.
        bool startPending = false;
        // Rings here: the call object starts held once the voip object is there.
        bool holdPending = false;
    };
    // What the peer hears of a call before the library starts it.
    enum class Announce { Nothing, Invitation, Acceptance };

    void onQueue(std::function<void()> task);
    void onMain(std::function<void()> task);
    void changeState(CallState newState);
    // Logs a change made and posts it to the main thread.
    void announceStateChange(CallState oldState, CallState newState);
    static void logStateChange(CallState oldState, CallState newState);
    void handOver(HandOver moment) const;
    // The answer or signalling belongs to the stored invitation (or our held one).
    bool matches(const TolvaneByteStream& guid, const QString& peer, bool crossedOwn = false) const;
    // What the rules ask of the library's call object (callObjectStepOf),
    // for a call whose object runs or, while it rings here, is held.
    CallObjectFacts callObjectFacts(bool running);
    // On the queue: does what the rules say; waiting for the engine, the
    // step is taken again once it is there (engineCame).
    void takeCallObjectStep(CallObjectAction action, bool running);
    // On the queue: has the voip object made on the engine's queue unless it
    // was asked for; engineCame takes it back onto the call's queue.
    void requestEngine();
    void engineCame(voip::VoIP* voip, uint64_t call);
    // On the queue, with the voip object there: the call object starts, or
    // starts held while the call rings here (gathering, silent to the peer).
    void startCallObject(bool held = false);
    // On the queue: `call` becomes the call's fields and `state` its state,
    // in one step with the look at its account, so that an ending of the
    // account (endCallOfAccount) either finds the call or keeps it from
    // beginning. False, and nothing begins, once the account went or ended.
    bool beginCall(Call call, CallState state);
    // On the queue: an invitation to `account` rings here.
    void ring(const Qeb::UdpMedia& invitation, const Account& account);
    // Main thread: the call ends now as `by` ends it, handed to the account
    // before it returns (waiting at most `budgetMs` for the queue).
    bool endAtOnce(const char* why, int budgetMs);
    // On the queue: the call runs on `invitation` from here, this side its
    // initiator or not. The peer hears `announce` first, then `announced`
    // runs and the library's call object starts, so that none of its
    // signalling can overtake what the peer is to hear first; the state
    // becomes `state`. A call object of another invitation goes first,
    // without a word to the peer.
    void announceThenStart(const Qeb::UdpMedia& invitation, bool initiator, Announce announce, CallState state,
                           const std::function<void()>& announced = {});
    // On the queue: the peer invites us while we call it (crossedActionOf).
    // False when it is no such call.
    bool resolveCrossing(const Qeb::UdpMedia& invitation, AccountConnection* account);
    // On the queue: the peer answered our held invitation.
    void restoreCrossedOwn();
    // A copy of the call's fields for a report.
    CallTold told() const;
    // On the queue: the one way a call ends. The rules (callEndOf) say whether
    // `by` ends it in its state and what it leaves; `handedOver` runs once all
    // the peer and the chat are to get is on its way, before the library
    // objects go.
    void endCall(CallEnder by, const char* why, const std::function<void()>& handedOver = {});
    // On the queue: the call's end, for its duration, is the peer's last media packet.
    void markMediaEnd();
    void flushJson();
    void destroySession();
    // The library objects and the call's video go; the call's fields stay.
    void releaseLibraryObjects();
    // Main thread: no call session from the server in time.
    void startCallByTimer();

    VOIPCallStatHelper& _stats;
    Settings _settings;
    std::atomic<CallState> _state{CallState::Idle};
    // Counts the library's media reports: a loss acts on the queue only if
    // no report came after it (media starts at once, off the queue).
    std::atomic<uint64_t> _mediaReports{0};
    mutable std::mutex _fieldsLock;  // _call's fields read off the queue
    Call _call;
    CallAccounts _accounts;
    // Counts the calls; a voip object made for an earlier one is let go.
    uint64_t _callNumber = 0;
    std::atomic<int> _attentionRequested{0};
    std::unique_ptr<QObject> _mainContext;
    CallWatch _watch;
    std::unique_ptr<CallVideo> _video;
    CallReports _reports;
    std::unique_ptr<CallLibrary> _library;
    std::unique_ptr<Platform::SerialQueue> _queue;
};
