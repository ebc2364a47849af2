#pragma once
// The video engine and its sub-interfaces. Each sub-interface is taken with
// GetInterface (one reference) and given back with Release; the engine is
// deleted only when none is still held. Operations answer 0 or -1 and leave
// the reason for LastError: 120xx base, 121xx codec, 122xx render, 123xx
// capture, 125xx network, 126xx RTP/RTCP.
#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/video_coding/VideoCodec.h"

#include <cstdint>

namespace webrtc {

class Transport;
class VideoDecodedFrameObserver;
class ViEFrameCallback;
class VideoFrameSink;
class VoiceEngine;

enum ViEErrorCode {
    kViENotInitialized = 12000,
    kViEBaseVoEFailure = 12001,
    kViEBaseChannelCreationFailed = 12002,
    kViEBaseInvalidChannelId = 12003,
    kViEAPIDoesNotExist = 12004,  // a sub-interface released more often than taken
    kViEBaseAlreadySending = 12006,
    kViEBaseNotSending = 12007,
    kViEBaseUnknownError = 12011,
    kViECodecInvalidArgument = 12100,
    kViECodecInvalidCodec = 12103,
    kViECodecInvalidChannelId = 12104,
    kViECodecInUse = 12105,
    kViECodecUnknownError = 12106,
    kViERenderInvalidRenderId = 12200,
    kViECaptureDeviceDoesNotExist = 12301,
    kViECaptureDeviceNotStarted = 12304,
    kViECaptureDeviceAlreadyStarted = 12305,
    kViECaptureDeviceAlreadyAllocated = 12306,
    kViECaptureDeviceMaxNoDevicesAllocated = 12307,
    kViECaptureDeviceUnknownError = 12310,
    kViECaptureDeviceNotSupported = 12311,
    kViENetworkInvalidChannelId = 12500,
    kViENetworkAlreadySending = 12503,
    kViENetworkUnknownError = 12511,
    kViERtpRtcpInvalidChannelId = 12600,
    kViERtpRtcpAlreadySending = 12601,
    kViERtpRtcpNotSending = 12602,
    kViERtpRtcpRtcpDisabled = 12603,
    kViERtpRtcpUnknownError = 12606,
};

// Device events: 900 a sound device came or went; 1000 the capturing
// device is back, 1001 it went away, 1002 it was suspended, 1003 resumed;
// 1004 and 1005 another camera was connected or disconnected; 1008 and 1009
// a camera was taken or released by another application.
class VideoCaptureObserver {
public:
    virtual ~VideoCaptureObserver() = default;
    virtual void OnCaptureEvent(int32_t code, int32_t argument) = 0;
};

// What StartCapture asks for; zero size or rate lets the capturer choose
// the largest its receivers want.
struct CaptureFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxFPS = 0;
    RawVideoType rawType = kVideoI420;
    VideoCodecType codecType = kVideoCodecUnknown;
    int32_t expectedCaptureDelay = 0;
    bool interlaced = false;
};

enum ViERTCPMode : int { kRtcpNone = 0, kRtcpCompound_RFC4585 = 1, kRtcpNonCompound_RFC5506 = 2 };

enum ViEKeyFrameRequestMethod : int {
    kViEKeyFrameRequestNone = 0,
    kViEKeyFrameRequestPliRtcp = 1,
    kViEKeyFrameRequestFirRtp = 2,
    kViEKeyFrameRequestFirRtcp = 3,
};

enum StreamType : int { kViEStreamTypeNormal = 0, kViEStreamTypeRtx = 1 };

class VideoEngine {
public:
    static VideoEngine* Create();
    // Deletes the engine and clears the pointer; false (nothing deleted)
    // while any sub-interface is still held.
    static bool Delete(VideoEngine*& engine);

protected:
    VideoEngine() = default;
    virtual ~VideoEngine() = default;
};

class ViEBase {
public:
    static ViEBase* GetInterface(VideoEngine* engine);
    // The references left, or -1 (12004) when there were none.
    virtual int Release() = 0;
    virtual int Init() = 0;
    // Binds a voice engine (null unbinds) for lip synchronisation of every
    // channel with `voiceChannel`.
    virtual int SetVoiceEngine(VoiceEngine* voiceEngine, int voiceChannel) = 0;
    // Channel ids are 0 to 3; at most four channels exist at once.
    virtual int CreateChannel(int& videoChannel) = 0;
    // A channel that sends what the encoder stage of `originalChannel` encodes.
    virtual int CreateChannel(int& videoChannel, int originalChannel) = 0;
    virtual int DeleteChannel(int videoChannel) = 0;
    virtual int ConnectAudioChannel(int videoChannel, int audioChannel) = 0;
    virtual int DisconnectAudioChannel(int videoChannel) = 0;
    virtual int StartSend(int videoChannel) = 0;
    virtual int StopSend(int videoChannel) = 0;
    virtual int StartReceive(int videoChannel) = 0;
    virtual int StopReceive(int videoChannel) = 0;
    // The last error recorded, which is then cleared.
    virtual int LastError() = 0;

protected:
    virtual ~ViEBase() = default;
};

class ViECodec {
public:
    static ViECodec* GetInterface(VideoEngine* engine);
    virtual int Release() = 0;
    // The coding module's codecs (VP8, H264), then RED and ULPFEC.
    virtual int NumberOfCodecs() = 0;
    // Only type, payload name and payload type are filled; RED and ULPFEC
    // leave the other fields as given. 12100 for an index past the list.
    virtual int GetCodec(uint8_t listNumber, VideoCodecSettings& codec) = 0;
    // At most 1920 x 1200, start and minimum bitrate at least 30 kbit/s
    // (12103). A size or codec change of a stage other channels share:
    // 12105. A codec the stage cannot apply leaves it paused (12106).
    virtual int SetSendCodec(int videoChannel, const VideoCodecSettings& codec) = 0;
    // At least 5 and at most the stage's maximum frame rate.
    virtual int SetTargetFrameRate(int videoChannel, uint32_t frameRate) = 0;
    // -1 without an error recorded when no send codec is set.
    virtual int GetSendCodec(int videoChannel, VideoCodecSettings& codec) = 0;
    virtual int SetReceiveCodec(int videoChannel, const VideoCodecSettings& codec) = 0;
    // Sees every decoded frame of the channel before it is rendered.
    virtual int SetDecodedFrameObserver(int videoChannel, VideoDecodedFrameObserver* observer) = 0;

protected:
    virtual ~ViECodec() = default;
};

class ViECapture {
public:
    static constexpr unsigned kMaxDeviceNameLength = 256;
    static constexpr unsigned kMaxUniqueIdLength = 1024;

    static ViECapture* GetInterface(VideoEngine* engine);
    virtual int Release() = 0;
    virtual int NumberOfCaptureDevices() = 0;
    virtual int GetCaptureDevice(unsigned listNumber, char* deviceName, unsigned deviceNameLength, char* uniqueId,
                                 unsigned uniqueIdLength) = 0;
    // Capture ids are 4097 to 4106; the unique id must match a device's exactly.
    virtual int AllocateCaptureDevice(const char* uniqueId, unsigned uniqueIdLength, int& captureId) = 0;
    virtual int ReleaseCaptureDevice(int captureId) = 0;
    virtual int StartCapture(int captureId, const CaptureFormat& format = CaptureFormat()) = 0;
    virtual int StopCapture(int captureId) = 0;
    // 0, 90, 180 or 270 degrees (anything else is taken as 0).
    virtual int SetCaptureRotation(int captureId, int degrees) = 0;
    virtual int SetCaptureOption(int captureId, bool enable) = 0;
    virtual int SetCaptureDelay(int captureId, int delayMs) = 0;
    // Not supported: each records 12311.
    virtual int NumberOfCapabilities(const char* uniqueId, unsigned uniqueIdLength) = 0;
    virtual int GetCaptureCapability(const char* uniqueId, unsigned uniqueIdLength, unsigned index,
                                     CaptureFormat& format) = 0;
    virtual int ShowCaptureSettingsDialog(const char* uniqueId, unsigned uniqueIdLength, const char* title,
                                          void* parentWindow, unsigned x, unsigned y) = 0;
    // Devices report no orientation: 0 with 12310.
    virtual int GetCaptureOrientation(const char* uniqueId, int& orientation) = 0;
    // One observer at a time.
    virtual int RegisterObserver(VideoCaptureObserver& observer) = 0;
    virtual int DeregisterObserver() = 0;

protected:
    virtual ~ViECapture() = default;
};

class ViENetwork {
public:
    static ViENetwork* GetInterface(VideoEngine* engine);
    virtual int Release() = 0;
    virtual int RegisterSendTransport(int videoChannel, Transport& transport) = 0;
    virtual int DeregisterSendTransport(int videoChannel) = 0;
    // RTP and RTCP alike.
    virtual int ReceivedPacket(int videoChannel, const void* data, uint16_t length) = 0;
    // Up to 1500; packets then hold at most MTU - 28 bytes.
    virtual int SetMTU(int videoChannel, uint16_t mtu) = 0;

protected:
    virtual ~ViENetwork() = default;
};

class ViERender {
public:
    static ViERender* GetInterface(VideoEngine* engine);
    // Without a reference left: -1 and no error recorded.
    virtual int Release() = 0;
    // A render id above 255 is a capture id (local preview), otherwise a
    // channel id (the peer's video); 12200 when there is none. Once
    // RemoveRenderer has returned the renderer is called no more; removing
    // one never added succeeds.
    virtual int AddRenderer(int renderId, ViEFrameCallback& renderer) = 0;
    virtual int RemoveRenderer(int renderId, ViEFrameCallback& renderer) = 0;

protected:
    virtual ~ViERender() = default;
};

class ViERTP_RTCP {
public:
    static constexpr unsigned kMaxRtcpCnameLength = 256;

    static ViERTP_RTCP* GetInterface(VideoEngine* engine);
    virtual int Release() = 0;
    virtual int SetLocalSSRC(int videoChannel, unsigned ssrc) = 0;
    virtual int GetLocalSSRC(int videoChannel, unsigned& ssrc) = 0;
    // Not offered: always -1.
    virtual int SetRemoteSSRCType(int videoChannel, StreamType usage, unsigned ssrc) = 0;
    virtual int GetRemoteSSRC(int videoChannel, unsigned& ssrc) = 0;
    virtual int GetRemoteCSRCs(int videoChannel, unsigned (&csrcs)[15]) = 0;
    virtual int SetStartSequenceNumber(int videoChannel, uint16_t sequenceNumber) = 0;
    virtual int SetRTCPStatus(int videoChannel, ViERTCPMode mode) = 0;
    virtual int GetRTCPStatus(int videoChannel, ViERTCPMode& mode) = 0;
    virtual int SetRTCPCName(int videoChannel, const char cname[kMaxRtcpCnameLength]) = 0;
    virtual int GetRTCPCName(int videoChannel, char cname[kMaxRtcpCnameLength]) = 0;
    virtual int GetRemoteRTCPCName(int videoChannel, char cname[kMaxRtcpCnameLength]) = 0;
    // Data a non-empty multiple of 4 bytes; goes out with the next report.
    virtual int SendApplicationDefinedRTCPPacket(int videoChannel, uint8_t subType, uint32_t name, const char* data,
                                                 uint16_t length) = 0;
    virtual int SetNACKStatus(int videoChannel, bool enable) = 0;
    virtual int SetFECStatus(int videoChannel, bool enable, uint8_t redPayloadType, uint8_t fecPayloadType) = 0;
    virtual int SetHybridNACKFECStatus(int videoChannel, bool enable, uint8_t redPayloadType,
                                       uint8_t fecPayloadType) = 0;
    virtual int SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method) = 0;
    virtual int SetTMMBRStatus(int videoChannel, bool enable) = 0;
    virtual int GetReceivedRTCPStatistics(int videoChannel, uint16_t& fractionLost, unsigned& cumulativeLost,
                                          unsigned& extendedMax, unsigned& jitter, int& rttMs) = 0;
    virtual int GetSentRTCPStatistics(int videoChannel, uint16_t& fractionLost, unsigned& cumulativeLost,
                                      unsigned& extendedMax, unsigned& jitter, int& rttMs) = 0;
    virtual int GetRTPStatistics(int videoChannel, unsigned& bytesSent, unsigned& packetsSent,
                                 unsigned& bytesReceived, unsigned& packetsReceived) = 0;
    // Send rates in bit/s: all packets, media packets, 0, resent packets.
    virtual int GetBandwidthUsage(int videoChannel, unsigned& totalBitrate, unsigned& videoBitrate,
                                  unsigned& fecBitrate, unsigned& nackBitrate) = 0;

protected:
    virtual ~ViERTP_RTCP() = default;
};

class ViEFrameSource {
public:
    static ViEFrameSource* GetInterface(VideoEngine* engine);
    // Without a reference left: -1 and no error recorded.
    virtual int Release() = 0;
    // Source type 1: the channel's receive side, 2: its encoder stage; one
    // sink per source, null disconnects. -1 (no error recorded) before Init,
    // for another type, or without such a channel.
    virtual int ConnectFrameSink(int videoChannel, int sourceType, VideoFrameSink* sink) = 0;

protected:
    virtual ~ViEFrameSource() = default;
};

}  // namespace webrtc
