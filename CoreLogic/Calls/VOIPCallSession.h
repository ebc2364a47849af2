#pragma once
// The one call of the application: asks the server for a call session, sends
// and answers the invitation, relays the call signalling between the voip
// library and the peer inside IM messages, runs the answer and fallback
// timers, records the call in the chat history, reports the statistics and
// posts every state change.
//
// Threads: the entry points that change the call queue their work on the
// session's serial queue; the library's callbacks arrive on its worker thread;
// timers, notifications, chat records and everything sent through the account
// run on the main thread, so the worker never waits for the main thread. Work
// on the library objects (and the window controls) holds the session lock.
#include "CoreLogic/Calls/VOIPCallController.h"
#include "CoreLogic/CallServices.h"

#include "ImClient/AgentRecords.h"

#include "Platform/Date.h"

#include <QByteArray>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

class CoreTimer;
class QObject;

namespace Platform {
class SerialQueue;
}

class VOIPCallSession final : public VOIPSession, public CallEvents {
public:
    struct Settings {
        // Makes each call's voip object; by default the library's.
        VOIPCallController::VoipFactory voipFactory;
        // Asks for the user's attention while a call rings.
        std::function<void()> requestAttention;
        std::function<void()> cancelAttention;
    };

    static constexpr double kAnswerTimeoutSeconds = 30;
    static constexpr double kSessionFallbackSeconds = 10;
    // Media lost and nothing from the peer, not even signalling, for this
    // long after the library reported the loss (itself some 6 s after the
    // last packet): the peer is gone. A blip of up to about 15 s survives.
    static constexpr double kPeerSilenceSeconds = 10;

    // On the main thread. Timers come from CoreClock::current().
    explicit VOIPCallSession(Settings settings = {});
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
    void acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                  std::function<void()> onFailure) override;

    // ---- readers ----
    CallState state() const override { return _state.load(); }
    bool isActive() const override;
    QString buddyUID() const override;
    bool isStoppedState() const override;
    AccountConnection* currentAccountConnection() const override;
    double callDuration() const override;
    QDateTime callStart() const override;
    // The name under which the one peer of every call is known to the library.
    static const char* peerInfo();

    // ---- controls, from the windows; each holds the session lock ----
    void mute() override;
    bool isMute() const override;
    void speak() override;
    bool isSpeak() const override;
    unsigned getVolume() override;
    void setVolume(unsigned volume) override;
    void volume() override;
    int turnLocalVideo() override;
    bool isOutgoingVideoEnabled() const override;
    int registerLocalRender(voip::IVoIP_VideoRender* render) override;
    int registerRemoteRender(voip::IVoIP_VideoRender* render) override;

    // ---- the call window's video, forwarded to the video controller (main thread) ----
    void turnRemoteVideo() override;
    void startVideo() override;
    void stopVideo() override;
    void setVideoView(QWidget* videoView, QWidget* controlsView) override;
    QWidget* renderView() const override;
    void sizeTo(QSize size) override;

    // For tests: returns once the queued work and the main-thread work it
    // posted have run (bounded: gives up after `rounds` rounds).
    void settle(int rounds = 8);

    // ---- the library's reports, on the voip worker ----
    void trafficStarted() override;
    void trafficStopped() override;
    void remoteVideoStarted() override;
    void remoteVideoStopped() override;
    bool sendJsonToVesk(const QString& json) override;

private:

    // How a call ended, as its record reads.
    enum class Ending {
        Talked,       // the duration
        CutOff,       // the duration, cut off: media lost and the peer gone
        NotAnswered,  // placed and never answered; missed when it rang here
        Declined,     // declined by whoever it rang at
        Offline,      // placed to a contact known to be offline
        Failed,       // answered, and media never flowed
        Cancelled,    // hung up here while it was still connecting
    };
    // Why the user is told of an ending, beside its record.
    enum class Notice { None, Offline, NoAnswer, Failed };

    // The fields the queue owns; the main thread and the worker read copies.
    struct Call {
        QString buddy;
        AccountConnection* account = nullptr;
        QString ownId;  // the account's own id, for a call placed here
        bool initiator = false;
        bool showLocalVideo = false;
        std::optional<Qeb::UdpMedia> invitation;
        // Ours, kept after answering the peer's crossing call while the lower
        // identity's call may still stand: the peer may answer ours as well.
        std::optional<Qeb::UdpMedia> crossedOwn;
        QList<QByteArray> jsonBuffer;
        std::optional<Platform::Date> start;
        std::optional<Platform::Date> end;
    };

    void onQueue(std::function<void()> task);
    void onMain(std::function<void()> task);
    void changeState(CallState newState);
    static void logStateChange(CallState oldState, CallState newState);
    // The answer or signalling belongs to the stored invitation (or our crossed one).
    bool matches(const TolvaneByteStream& guid, const QString& peer, bool crossedOwn = false) const;
    VOIPCallController& controller();  // under the lock
    void createVOIP();
    // Starts the fields of a new call.
    void beginCall(const QString& buddy, AccountConnection* account, bool initiator);
    // Hands an answer for the stored invitation to the main thread; false without one.
    bool postAnswer(uint32_t status, const QByteArray& json);
    void sendAnswer(uint32_t status, const QByteArray& json = {});
    void sendStats(bool success, bool cancelled);
    void addCallEvent(Ending ending);
    // The ending of a call left in state `was` by a hang-up here or by the peer.
    Ending endingAt(CallState was) const;
    void postNotice(Notice notice);
    // Ends the call on the queue when it is still in one of `states`: the hang-up to
    // the peer, failure statistics, the record and the notice.
    void endCall(std::initializer_list<CallState> states, Ending ending, Notice notice, const char* why);
    // On the queue: the peer called us while we called it. Ours stands once
    // it showed it reached the peer; else we answer the peer's, since the
    // peer may never have seen ours. Should both answer, the lower identity's
    // call stands (restoreCrossedOwn). False when it is no such call.
    bool resolveGlare(const Qeb::UdpMedia& invitation, AccountConnection* account);
    // On the queue: the peer answered our crossed invitation as we answered its.
    void restoreCrossedOwn();
    // On the queue: the call's end, for its duration, is the peer's last media packet.
    void markMediaEnd();
    void addBusyRecord(const QString& contactId, AccountConnection* account);
    void flushJson();
    void sendJsonToVOIP(const QByteArray& json);
    void destroySession();
    // The library objects and the call's video go; the call's fields stay.
    void releaseLibraryObjects();
    void hangUp(const std::function<void()>& handedOver);
    // Video, under _videoLock. The queue hands the running call over; the main
    // thread configures the controller once per call and makes a fresh one at
    // its end, after the call object is gone.
    void videoCallStarted(bool showLocalVideo);
    void configureVideo(uint64_t generation);
    void configureVideoLocked();
    void tearDownVideo();
    // Runs `work` with the video controller (null without one) under _videoLock, on the main thread.
    void withVideo(const std::function<void(CallVideoController*)>& work);
    void startCallByTimer();
    void destroySessionByTimer();
    // Main thread.
    void scheduleAnswerTimer();
    void invalidateAnswerTimer();
    void refreshConnected();
    void restartSilenceTimer();

    Settings _settings;
    std::atomic<CallState> _state{CallState::Idle};
    mutable std::recursive_mutex _lock;  // library objects and the controller
    std::unique_ptr<VOIPCallController> _controller;
    mutable std::mutex _fieldsLock;  // _call's fields read off the queue
    Call _call;
    // Read by the worker: whether the account was online when the main thread last looked.
    std::atomic<bool> _accountConnected{false};
    std::atomic<bool> _answerTimerRunning{false};
    std::atomic<int> _attentionRequested{0};
    // Main thread only.
    std::unique_ptr<CoreTimer> _waitTimer;
    std::unique_ptr<CoreTimer> _voipSessionTimer;
    std::unique_ptr<CoreTimer> _connectedTimer;
    std::unique_ptr<CoreTimer> _silenceTimer;
    bool _peerSeenOnline = false;
    std::unique_ptr<QObject> _mainContext;
    // Never held while taking _lock; the queue takes it under _lock only to
    // hand the call over or take it back, so the call outlives every use here.
    mutable std::mutex _videoLock;
    std::unique_ptr<CallVideoController> _video;
    voip::VoIP_Call* _videoCall = nullptr;
    bool _videoShowLocal = false;
    uint64_t _videoGeneration = 0;
    uint64_t _videoConfigured = 0;
    std::unique_ptr<Platform::SerialQueue> _queue;
};
