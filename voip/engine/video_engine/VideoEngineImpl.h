/*
 * Declares the object behind the engine's public interfaces, together with the state and the
 * helpers they have in common. A call on a channel looks it up by id under the table's read lock,
 * runs an operation on it, and turns a failure into -1 with a recorded code. References are
 * counted separately for each sub-interface, while the tables, the thread and the last error exist
 * once per engine. Destruction has to empty the shared data while the sub-interface parts are
 * still whole.
 */
#pragma once
// The video engine is one object that is every one of its sub-interfaces at
// once; all of them reach the same shared data (a virtual base): the
// channel and capturer tables, the module-processing thread "videoShared"
// and the last error.
#include "voip/engine/video_capture/VideoCaptureModule.h"
#include "voip/engine/video_engine/VideoEngine.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace webrtc {

class ProcessThread;
class ViECaptureRegistry;
class ViEChannel;

// Inherited virtually by each sub-interface class, so an engine contains a single copy, built
// before the other bases and destroyed after them. It owns the tables and the thread and therefore
// cannot be copied.
class ViESharedData {
public:
    ViESharedData();
    virtual ~ViESharedData();
    ViESharedData(const ViESharedData&) = delete;
    ViESharedData& operator=(const ViESharedData&) = delete;

    // The flag starts false and can only be set; no method here clears it again.
    bool Initialized() const { return initialized_.load(); }
    void SetInitialized() { initialized_ = true; }
    int InstanceId() const { return instanceId_; }
    // These accessors dereference the owning pointers, so they must not be used once ShutDown has
    // emptied them.
    ViEChannelRegistry& Channels() { return *channels_; }
    ViECaptureRegistry& Captures() { return *captures_; }
    ProcessThread& ModuleProcessThread() { return *processThread_; }

    // Records `code` for LastError; -1, for `return SetLastError(...)`.
    int SetLastError(int code);
    // Reading and clearing are one atomic step, so an error recorded by another thread is either
    // returned here or kept for the next call. A second call in a row gives 0 if nothing failed in
    // between.
    int TakeLastError() { return lastError_.exchange(0); }
    // Capturers first, then channels, then the processing thread; called by
    // the engine before its sub-interfaces go.
    void ShutDown();

    // `use(channel)` under the channel table's read lock, or `missingError`
    // recorded when there is no such channel.
    template <class Use>
    int WithChannel(int channelId, int missingError, Use&& use)
    {
        // Held until `use` has returned, so the looked-up channel is used under the same lock it
        // was found under. Other readers may run at the same time, but `use` must not ask for this
        // lock exclusively: its own thread would be waiting for itself.
        std::shared_lock read(channels_->TableLock());
        ViEChannel* channel = channels_->Channel(channelId);
        if (!channel)
            return SetLastError(missingError);
        // The answer of `use` is passed on unchanged. An operation that fails must record its own
        // code, for instance by returning through Result; a bare -1 leaves the last error as it
        // was.
        return use(*channel);
    }
    // The result of a channel operation: 0, or `error` recorded.
    int Result(int result, int error) { return result == 0 ? 0 : SetLastError(error); }

private:
    std::atomic<bool> initialized_{false};
    // Must stay declared before the two tables: members are initialised in declaration order, and
    // the constructor passes this id to both.
    const int instanceId_;
    // Left to themselves these members would be destroyed in reverse order, the thread first and
    // the channels last. ShutDown resets them explicitly to get the order it needs. The capture
    // table and thread types are only forward declared here, so the destructor has to be defined
    // where they are complete.
    std::unique_ptr<ViEChannelRegistry> channels_;
    std::unique_ptr<ViECaptureRegistry> captures_;
    std::unique_ptr<ProcessThread> processThread_;
    std::atomic<int> lastError_{0};
};

// The references one sub-interface has handed out.
class ViERefCount {
public:
    void Increment();
    int Decrement();  // the count left, which may go below 0
    int Count() const;

private:
    // Mutable so that the const Count can lock it too.
    mutable std::mutex mutex_;
    int count_ = 0;
};

// Gives back one reference of `count`; released too often, -1, with 12004
// recorded when `record`.
inline int ReleaseReference(ViESharedData& shared, ViERefCount& count, bool record)
{
    // The count left decides the answer. After two takes, three releases give 1, 0 and then -1,
    // the last with 12004 if `record` is set.
    const int left = count.Decrement();
    if (left >= 0)
        return left;
    return record ? shared.SetLastError(kViEAPIDoesNotExist) : -1;
}

// As in the other sub-interface classes, the shared data is a virtual base but the reference count
// is an ordinary one. The engine therefore ends up with one set of shared data and a separate
// count for each sub-interface.
class ViEBaseImpl : public virtual ViESharedData, public ViEBase, public ViERefCount {
public:
    int Release() override;
    int Init() override;
    int SetVoiceEngine(VoiceEngine* voiceEngine, int voiceChannel) override;
    int CreateChannel(int& videoChannel) override;
    int CreateChannel(int& videoChannel, int originalChannel) override;
    int DeleteChannel(int videoChannel) override;
    int ConnectAudioChannel(int videoChannel, int audioChannel) override;
    int DisconnectAudioChannel(int videoChannel) override;
    int StartSend(int videoChannel) override;
    int StopSend(int videoChannel) override;
    int StartReceive(int videoChannel) override;
    int StopReceive(int videoChannel) override;
    int LastError() override;
};

class ViECodecImpl : public virtual ViESharedData, public ViECodec, public ViERefCount {
public:
    int Release() override;
    int NumberOfCodecs() override;
    int GetCodec(uint8_t listNumber, VideoCodecSettings& codec) override;
    int SetSendCodec(int videoChannel, const VideoCodecSettings& codec) override;
    int SetTargetFrameRate(int videoChannel, uint32_t frameRate) override;
    int GetSendCodec(int videoChannel, VideoCodecSettings& codec) override;
    int SetReceiveCodec(int videoChannel, const VideoCodecSettings& codec) override;
    int SetDecodedFrameObserver(int videoChannel, VideoDecodedFrameObserver* observer) override;
};

// Besides serving the application, this class is the internal observer for capture modules: it
// receives their type and flag pairs, and EventCode gives the code under which the application's
// observer knows them.
class ViECaptureImpl : public virtual ViESharedData,
                       public ViECapture,
                       public ViERefCount,
                       public VideoCaptureObserverInternal {
public:
    int Release() override;
    int NumberOfCaptureDevices() override;
    int GetCaptureDevice(unsigned listNumber, char* deviceName, unsigned deviceNameLength, char* uniqueId,
                         unsigned uniqueIdLength) override;
    int AllocateCaptureDevice(const char* uniqueId, unsigned uniqueIdLength, int& captureId) override;
    int ReleaseCaptureDevice(int captureId) override;
    // The default format belongs to the declaration in ViECapture. Default arguments follow the
    // static type, so a call through this class has to pass a format.
    int StartCapture(int captureId, const CaptureFormat& format) override;
    int StopCapture(int captureId) override;
    int SetCaptureRotation(int captureId, int degrees) override;
    int SetCaptureOption(int captureId, bool enable) override;
    int SetCaptureDelay(int captureId, int delayMs) override;
    int NumberOfCapabilities(const char* uniqueId, unsigned uniqueIdLength) override;
    int GetCaptureCapability(const char* uniqueId, unsigned uniqueIdLength, unsigned index,
                             CaptureFormat& format) override;
    int ShowCaptureSettingsDialog(const char* uniqueId, unsigned uniqueIdLength, const char* title,
                                  void* parentWindow, unsigned x, unsigned y) override;
    int GetCaptureOrientation(const char* uniqueId, int& orientation) override;
    int RegisterObserver(VideoCaptureObserver& observer) override;
    int DeregisterObserver() override;

    // VideoCaptureObserverInternal: a module's (type, flag) as an event code.
    void OnCaptureEvent(int32_t type, int32_t flag, int32_t argument) override;
    static int EventCode(int32_t type, int32_t flag);

private:
    // `use(capturer)` under the capture table's read lock, or 12301.
    template <class Use>
    int WithCapturer(int captureId, Use&& use);

    std::mutex observerMutex_;
    // A plain pointer that owns nothing: the application keeps the observer and must deregister it
    // before destroying it.
    VideoCaptureObserver* observer_ = nullptr;
};

class ViENetworkImpl : public virtual ViESharedData, public ViENetwork, public ViERefCount {
public:
    int Release() override;
    int RegisterSendTransport(int videoChannel, Transport& transport) override;
    int DeregisterSendTransport(int videoChannel) override;
    int ReceivedPacket(int videoChannel, const void* data, uint16_t length) override;
    int SetMTU(int videoChannel, uint16_t mtu) override;
};

// Render ids cover two kinds of source. By the public id ranges, 4097 means a capturer's preview
// and 2 means the video received on channel 2.
class ViERenderImpl : public virtual ViESharedData, public ViERender, public ViERefCount {
public:
    int Release() override;
    int AddRenderer(int renderId, ViEFrameCallback& renderer) override;
    int RemoveRenderer(int renderId, ViEFrameCallback& renderer) override;

private:
    // `use(provider)` with the capturer or channel of `renderId`, or 12200.
    template <class Use>
    int WithProvider(int renderId, Use&& use);
};

class ViERTP_RTCPImpl : public virtual ViESharedData, public ViERTP_RTCP, public ViERefCount {
public:
    int Release() override;
    int SetLocalSSRC(int videoChannel, unsigned ssrc) override;
    int GetLocalSSRC(int videoChannel, unsigned& ssrc) override;
    int SetRemoteSSRCType(int videoChannel, StreamType usage, unsigned ssrc) override;
    int GetRemoteSSRC(int videoChannel, unsigned& ssrc) override;
    // A reference to an array of exactly 15, so the compiler rejects a buffer of another size.
    int GetRemoteCSRCs(int videoChannel, unsigned (&csrcs)[15]) override;
    int SetStartSequenceNumber(int videoChannel, uint16_t sequenceNumber) override;
    int SetRTCPStatus(int videoChannel, ViERTCPMode mode) override;
    int GetRTCPStatus(int videoChannel, ViERTCPMode& mode) override;
    int SetRTCPCName(int videoChannel, const char cname[kMaxRtcpCnameLength]) override;
    // The bound in this parameter is not enforced, since an array parameter is really a pointer.
    // The caller has to supply a buffer of kMaxRtcpCnameLength characters itself.
    int GetRTCPCName(int videoChannel, char cname[kMaxRtcpCnameLength]) override;
    int GetRemoteRTCPCName(int videoChannel, char cname[kMaxRtcpCnameLength]) override;
    int SendApplicationDefinedRTCPPacket(int videoChannel, uint8_t subType, uint32_t name, const char* data,
                                         uint16_t length) override;
    int SetNACKStatus(int videoChannel, bool enable) override;
    int SetFECStatus(int videoChannel, bool enable, uint8_t redPayloadType, uint8_t fecPayloadType) override;
    int SetHybridNACKFECStatus(int videoChannel, bool enable, uint8_t redPayloadType,
                               uint8_t fecPayloadType) override;
    int SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method) override;
    int SetTMMBRStatus(int videoChannel, bool enable) override;
    int GetReceivedRTCPStatistics(int videoChannel, uint16_t& fractionLost, unsigned& cumulativeLost,
                                  unsigned& extendedMax, unsigned& jitter, int& rttMs) override;
    int GetSentRTCPStatistics(int videoChannel, uint16_t& fractionLost, unsigned& cumulativeLost,
                              unsigned& extendedMax, unsigned& jitter, int& rttMs) override;
    int GetRTPStatistics(int videoChannel, unsigned& bytesSent, unsigned& packetsSent, unsigned& bytesReceived,
                         unsigned& packetsReceived) override;
    int GetBandwidthUsage(int videoChannel, unsigned& totalBitrate, unsigned& videoBitrate, unsigned& fecBitrate,
                          unsigned& nackBitrate) override;

private:
    // `use(module)` with the channel's RTP/RTCP module, or 12600.
    template <class Use>
    int OnModule(int videoChannel, Use&& use);
    // The protection change, then the stage's protection follows it.
    template <class Change>
    int ChangeProtection(int videoChannel, Change change);
};

class ViEFrameSourceImpl : public virtual ViESharedData, public ViEFrameSource, public ViERefCount {
public:
    int Release() override;
    int ConnectFrameSink(int videoChannel, int sourceType, VideoFrameSink* sink) override;
};

// Each base sits at its own place in the object, so interface pointers of one engine can differ in
// address. Convert between them with typed casts, never by way of a void pointer.
class VideoEngineImpl final : public ViEBaseImpl,
                              public ViECodecImpl,
                              public ViECaptureImpl,
                              public ViENetworkImpl,
                              public ViERenderImpl,
                              public ViERTP_RTCPImpl,
                              public ViEFrameSourceImpl,
                              public VideoEngine {
public:
    VideoEngineImpl() = default;
    // This body runs before any base is destroyed, so capturers and channels go while the
    // sub-interfaces, the capture observer among them, still exist. The shared base's own
    // destructor would come too late for that, as a virtual base is destroyed last.
    ~VideoEngineImpl() override { ShutDown(); }
    // Whether any sub-interface is still held.
    bool Referenced() const;
};

}  // namespace webrtc
