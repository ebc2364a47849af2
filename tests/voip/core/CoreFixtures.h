/*
 * Gives the core tests a params file, fake cameras and recorders to look at afterwards.
 * FakeCameras makes itself the current capture factory for as long as it lives, so code asking
 * that factory for devices gets its list and its FakeCamera objects. The recorders store what the
 * callbacks bring, under a mutex because calls may come from other threads. Where the mutex and
 * the data are public, a test must take the lock itself while such calls can still arrive.
 */
#pragma once
// Small fixtures of the voip core's tests: a params file in a folder of its
// own, cameras the tests list and open, recorders of calls and events.
#include "voip/core/DeviceObservers.h"
#include "voip/core/VoIP.h"
#include "voip/engine/video_capture/VideoCaptureImpl.h"
#include "voip/engine/video_capture/VideoCaptureModule.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace coretest {

// A temporary folder holding a params file.
class ParamsFolder {
public:
    ParamsFolder()
    {
        char folder[] = "/tmp/zz_voipcore_XXXXXX";
        dir_ = mkdtemp(folder);
    }
    // Takes everything in the folder with it, including files the engine wrote there, so paths
    // from Write and FileDevice hold just while this object lives.
    ~ParamsFolder() { std::filesystem::remove_all(dir_); }
    // Writing to the same name again replaces the former text. The temporary stream closes at the
    // end of its statement, so the text is in the file before the path is returned.
    std::string Write(const std::string& text, const std::string& name = "voip.tolvane.txt")
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Params that put the voice engine on its file device.
    std::string FileDevice() { return Write(R"({"audioFileSpk": ")" + dir_ + R"(/spk.wav"})"); }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// Remembers whether it was started and delivers no frames. The flag is atomic so that one thread
// can ask while another starts or stops the camera.
class FakeCamera final : public webrtc::VideoCaptureImpl {
public:
    FakeCamera(int32_t id, const std::string& uniqueId) : VideoCaptureImpl(id, uniqueId) {}
    int32_t StartCapture(const webrtc::VideoCaptureCapability&) override
    {
        started_ = true;
        return 0;
    }
    int32_t StopCapture() override
    {
        started_ = false;
        return 0;
    }
    bool CaptureStarted() override { return started_; }
    // Reports success with default settings, whatever capability StartCapture was given.
    int32_t CaptureSettings(webrtc::VideoCaptureCapability& settings) override
    {
        settings = {};
        return 0;
    }

private:
    std::atomic<bool> started_{false};
};

// Lists `ids` as cameras; counts the cameras open.
class FakeCameras final : public webrtc::VideoCaptureFactory {
public:
    // Keep one alive at a time: the destructor sets the current factory to null and does not
    // restore an earlier one.
    explicit FakeCameras(std::vector<std::string> list = {}) : ids(std::move(list))
    {
        webrtc::VideoCaptureFactory::SetCurrent(this);
    }
    ~FakeCameras() override { webrtc::VideoCaptureFactory::SetCurrent(nullptr); }

    // The device list refers back to this object and must not outlive it. It reads ids on each
    // call, so a camera added or removed later shows up at once.
    std::unique_ptr<webrtc::VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t) override
    {
        return std::make_unique<Devices>(*this);
    }
    // Makes a new camera on each call, even for an id opened before, and gives null for an id not
    // in the list. The comparison is by text, not by pointer.
    std::shared_ptr<webrtc::VideoCaptureModule> Create(int32_t id, const char* uniqueId) override
    {
        std::lock_guard lock(mutex);
        for (const std::string& known : ids)
            if (known == uniqueId)
                return std::make_shared<FakeCamera>(id, uniqueId);
        return nullptr;
    }

    std::mutex mutex;
    std::vector<std::string> ids;

private:
    class Devices final : public webrtc::VideoCaptureDeviceInfo {
    public:
        explicit Devices(FakeCameras& owner) : owner_(owner) {}
        uint32_t NumberOfDevices() override
        {
            std::lock_guard lock(owner_.mutex);
            return uint32_t(owner_.ids.size());
        }
        int32_t GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                              uint32_t uniqueIdLength) override
        {
            std::lock_guard lock(owner_.mutex);
            // The list may shrink between counting and naming; an index past its end then gives -1
            // and leaves both buffers untouched.
            if (index >= owner_.ids.size())
                return -1;
            // snprintf cuts the text to the buffer's length and closes it with a zero. Names
            // follow the position, so removing the first camera renames the rest, while the ids
            // stay.
            std::snprintf(name, nameLength, "Camera %u", index);
            std::snprintf(uniqueId, uniqueIdLength, "%s", owner_.ids[index].c_str());
            return 0;
        }

    private:
        FakeCameras& owner_;
    };
};

// Every device event as a line.
class EventRecorder final : public voip::IVoIP_Observer, public voip::IVoEDeviceObserver,
                            public voip::IViEDeviceObserver {
public:
    void OnEngineEvent(int code, int argument) override { Add("engine " + N(code) + " " + N(argument)); }
    // Whole hundredths, cut and not rounded: kind 1 at 0.5 gives "volume 1 50". Flags in the other
    // events are written as 1 or 0.
    void OnVolumeChanged(int kind, float value) override { Add("volume " + N(kind) + " " + N(int(value * 100))); }
    void OnMuteChanged(int kind, bool muted) override { Add("mute " + N(kind) + " " + N(muted)); }
    void OnDeviceError(int kind, int code) override { Add("error " + N(kind) + " " + N(code)); }
    void OnAudioDeviceEvent(int kind, bool on) override { Add("audio " + N(kind) + " " + N(on)); }
    void OnCaptureEvent(int event, int argument) override { Add("capture " + N(event) + " " + N(argument)); }
    void OnCaptureStateChanged(bool first, bool second) override
    {
        Add("state " + N(first) + " " + N(second));
    }
    // Hands over the lines and leaves the list empty, so each call returns what came since the one
    // before.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    static std::string N(int value) { return std::to_string(value); }
    void Add(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Packets the wrappers hand to a call.
class PacketRecorder final : public voip::IExternalTransport {
public:
    struct Packet {
        int kind;
        int channel;
        std::vector<unsigned char> bytes;
    };
    // Copies the bytes, so a packet stays readable after the caller reuses its buffer. It is
    // recorded even when accept is false; that flag sets just the answer the caller gets.
    bool SendPacket(int streamKind, int channel, const void* data, int length) override
    {
        std::lock_guard lock(mutex);
        const auto* bytes = static_cast<const unsigned char*>(data);
        packets.push_back({streamKind, channel, {bytes, bytes + length}});
        return accept;
    }
    void OnAppDataRTCP(int medium, int channel, unsigned char subtype, unsigned name, const unsigned char*,
                       unsigned short length) override
    {
        std::lock_guard lock(mutex);
        // One row per call, in the order medium, channel, subtype, name, length; the payload
        // itself is not kept. The casts to unsigned make a channel of -1 appear as 4294967295.
        app.push_back({unsigned(medium), unsigned(channel), subtype, name, length});
    }
    std::mutex mutex;
    std::vector<Packet> packets;
    std::vector<std::vector<unsigned>> app;
    bool accept = true;
};

}  // namespace coretest
