// voip_probe: a voip object made as the application makes it, and what it
// reports. Reads the VoIP params file of $HOME/Documents like the application.
//
//   voip_probe [--no-cameras] [--volume V] [--mute-mic] [--run-ms MS]
//     Prints the library version, the device state, every recording,
//     playout and capture device ("kind index: name | unique id"), then
//     sets the speaker volume to V and the microphone mute, reading both
//     back. --run-ms sends a voice channel's audio nowhere for MS
//     milliseconds, so that the engine's debug recordings have frames.
//     --no-cameras lists no camera at all. Exit status 1 when the voip
//     object cannot be made.
#include "voip/core/DeviceObservers.h"
#include "voip/core/VoEWrap.h"
#include "voip/core/VoIPimpl.h"
#include "voip/engine/video_capture/VideoCaptureModule.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

class NoCameras final : public webrtc::VideoCaptureFactory {
    class Empty final : public webrtc::VideoCaptureDeviceInfo {
        uint32_t NumberOfDevices() override { return 0; }
        int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t) override { return -1; }
    };

public:
    std::unique_ptr<webrtc::VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t) override
    {
        return std::make_unique<Empty>();
    }
    std::shared_ptr<webrtc::VideoCaptureModule> Create(int32_t, const char*) override { return nullptr; }
};

// Takes the channel's packets and drops them.
class Nowhere final : public voip::IExternalTransport {
    bool SendPacket(int, int, const void*, int) override { return true; }
    void OnAppDataRTCP(int, int, unsigned char, unsigned, const unsigned char*, unsigned short) override {}
};

int Usage()
{
    std::fprintf(stderr, "usage: voip_probe [--no-cameras] [--volume V] [--mute-mic] [--run-ms MS]\n");
    return 2;
}

void ListAudio(voip::VoIP& voip, int kind, const char* label)
{
    int count = 0;
    voip.GetAudioDeviceCount(kind, count);
    std::printf("%s devices: %d\n", label, count);
    for (int i = 0; i < count; ++i) {
        char name[256] = {}, id[256] = {};
        if (voip.GetAudioDeviceName(kind, i, name, sizeof name, id, sizeof id) == 0)
            std::printf("%s %d: %s | %s\n", label, i, name, id);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool noCameras = false, muteMic = false;
    long volume = -1, runMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-cameras")
            noCameras = true;
        else if (arg == "--mute-mic")
            muteMic = true;
        else if (arg == "--volume" && i + 1 < argc)
            volume = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--run-ms" && i + 1 < argc)
            runMs = std::strtol(argv[++i], nullptr, 10);
        else
            return Usage();
    }
    NoCameras none;
    if (noCameras)
        webrtc::VideoCaptureFactory::SetCurrent(&none);

    std::unique_ptr<voip::VoIPimpl> voip = voip::VoIPimpl::Create(nullptr, {});
    if (!voip) {
        std::fprintf(stderr, "the voip object could not be made\n");
        return 1;
    }
    std::printf("version: %s\n", voip::GetVersionString());
    std::printf("device state: 0x%X\n", voip->GetDevicesState());
    ListAudio(*voip, voip::kRecordingDevice, "recording");
    ListAudio(*voip, voip::kPlayoutDevice, "playout");
    int cameras = 0;
    voip->GetVideoDeviceCount(cameras);
    std::printf("camera devices: %d\n", cameras);
    for (int i = 0; i < cameras; ++i) {
        char name[256] = {}, id[512] = {};
        if (voip->GetVideoDeviceName(i, name, sizeof name, id, sizeof id) == 0)
            std::printf("camera %d: %s | %s\n", i, name, id);
    }
    if (volume >= 0) {
        unsigned now = 0;
        const int set = voip->SetVolume(voip::kPlayoutDevice, unsigned(volume));
        const int get = voip->GetVolume(voip::kPlayoutDevice, now);
        std::printf("speaker volume: set %d, read %d: %u\n", set, get, now);
    }
    if (muteMic) {
        bool muted = false;
        const int set = voip->SetMute(voip::kRecordingDevice, true);
        const int get = voip->GetMute(voip::kRecordingDevice, muted);
        std::printf("microphone mute: set %d, read %d: %d\n", set, get, int(muted));
    }
    if (runMs > 0) {
        Nowhere nowhere;
        voip::VoEWrap& voice = *voip->Voice();
        int channel = -1;
        if (voice.CreateChannel(channel, &nowhere) == 0) {
            voice.StartReceive(channel);
            voice.StartPlayout(channel);
            voice.StartSend(channel);
            std::this_thread::sleep_for(std::chrono::milliseconds(runMs));
            voice.StopSend(channel);
            voice.StopPlayout(channel);
            voice.DeleteChannel(channel);
        }
        std::printf("voice channel ran %ld ms\n", runMs);
    }
    std::fflush(stdout);
    voip.reset();
    webrtc::VideoCaptureFactory::SetCurrent(nullptr);
    return 0;
}
