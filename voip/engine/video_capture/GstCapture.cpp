/*
 * Lists cameras and captures from them through GStreamer. A monitor keeps the device list and
 * passes hotplug changes to its listeners; a capture builds a pipeline that delivers I420 frames
 * of the requested size and rate. Frames arrive on the pipeline's streaming thread and device
 * changes on the monitor's, and both leave their news in flags. A watch thread reads these and
 * tears down or rebuilds the pipeline when the camera goes, returns or is busy. The capture's
 * mutex_ guards its settings and pipeline.
 */
#include "voip/engine/video_capture/GstCapture.h"

#include "voip/base/StartOnce.h"
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"
#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/video_capture/TestPatternCapture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace webrtc {

// A device that is both camera and sound source gives two events, the camera's first. If the
// selected camera /dev/video0 is removed, the event is {0, 1}; with nothing selected the flag
// stays 0.
std::vector<CaptureEvent> CaptureEventsFor(const CaptureDevice& device, bool added, const std::string& selected)
{
    std::vector<CaptureEvent> events;
    if (device.video)
        events.push_back({added ? 1 : 0, !selected.empty() && device.uniqueId == selected ? 1 : 0});
    if (device.audio)
        events.push_back({added ? 101 : 100, 0});
    return events;
}

namespace {

// The executable begins it at launch (PrepareCaptureFramework); whatever
// needs it first otherwise. Its state outlives this object at exit while a
// start left unfinished runs on.
talk_base::StartOnce& FrameworkStart()
{
    static talk_base::StartOnce start([](std::string& error) {
        GError* failure = nullptr;
        if (gst_init_check(nullptr, nullptr, &failure))
            return true;
        error = failure && failure->message && *failure->message ? failure->message : "unknown";
        g_clear_error(&failure);
        return false;
    });
    return start;
}

// False also once the process stops while the start is still under way.
bool InitFramework()
{
    std::string failure;
    const bool up = FrameworkStart().Wait(&failure);
    if (!failure.empty())
        Trace::Add(kTraceError, -1, "capture: the media framework did not start: %s", failure.c_str());
    return up;
}

std::string TakeString(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// A camera's path, the unique id the engine opens it by; empty for devices
// no v4l2 source can open.
std::string DevicePath(GstDevice* device)
{
    GstStructure* props = gst_device_get_properties(device);
    std::string path;
    if (props) {
        // The first key that has a value wins. The string belongs to props, so it is copied before
        // props is freed.
        for (const char* key : {"device.path", "api.v4l2.path"})
            if (const gchar* value = gst_structure_get_string(props, key); value && path.empty())
                path = value;
        gst_structure_free(props);
    }
    return path;
}

// A camera is identified by its path and a sound device by its name. A camera without a path loses
// its video flag, so it is neither listed nor reported as one.
CaptureDevice Describe(GstDevice* device)
{
    CaptureDevice out;
    out.name = TakeString(gst_device_get_display_name(device));
    out.video = gst_device_has_classes(device, "Video/Source");
    out.audio = gst_device_has_classes(device, "Audio/Source");
    out.uniqueId = out.video ? DevicePath(device) : out.name;
    if (out.video && out.uniqueId.empty())
        out.video = false;
    return out;
}

// Used when the framework did not start: no cameras, and listeners are dropped without being
// called.
class EmptyMonitor final : public CaptureDeviceMonitor {
public:
    std::vector<CaptureDevice> VideoDevices() override { return {}; }
    int Subscribe(Listener) override { return 0; }
    void Unsubscribe(int) override {}
};

// The cameras are listed once, at the start, and kept up to date from the
// hotplug messages: asking the monitor each time would probe every provider
// that did not start (the sound server's without one running), and each such
// probe leaves the framework's connection behind, descriptors and all.
class GstMonitor final : public CaptureDeviceMonitor {
public:
    GstMonitor() : monitor_(gst_device_monitor_new())
    {
        gst_device_monitor_add_filter(monitor_, "Video/Source", nullptr);
        gst_device_monitor_add_filter(monitor_, "Audio/Source", nullptr);
        // Hotplug is read on the provider's thread; no main loop is needed.
        GstBus* bus = gst_device_monitor_get_bus(monitor_);
        // Installed before the start so that no early message is missed.
        gst_bus_set_sync_handler(bus, &GstMonitor::OnMessage, this, nullptr);
        gst_object_unref(bus);
        if (!gst_device_monitor_start(monitor_))
            Trace::Add(kTraceWarning, -1, "capture: the device monitor did not start");
        // Listed after the start, so a camera plugged in meanwhile shows up here, in a message or
        // in both; Keep takes it once.
        GList* devices = gst_device_monitor_get_devices(monitor_);
        for (GList* item = devices; item; item = item->next)
            Keep(Describe(GST_DEVICE(item->data)), true);
        g_list_free_full(devices, gst_object_unref);
    }
    ~GstMonitor() override
    {
        gst_device_monitor_stop(monitor_);
        GstBus* bus = gst_device_monitor_get_bus(monitor_);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(monitor_);
    }

    std::vector<CaptureDevice> VideoDevices() override
    {
        // A mutex apart from the listeners' one, so asking for the list does not wait for a
        // running listener.
        std::lock_guard lock(camerasMutex_);
        return cameras_;
    }

    int Subscribe(Listener listener) override
    {
        std::lock_guard lock(mutex_);
        listeners_.emplace(++lastToken_, std::move(listener));
        return lastToken_;
    }

    void Unsubscribe(int token) override
    {
        // Notify holds this mutex for its whole round, which makes this wait for a listener
        // running on another thread. The caller must therefore hold no lock that a listener needs.
        std::lock_guard lock(mutex_);
        listeners_.erase(token);
    }

private:
    // A camera that came (once, however often it is reported) or went.
    void Keep(const CaptureDevice& device, bool added)
    {
        if (!device.video)
            return;
        std::lock_guard lock(camerasMutex_);
        const auto known = std::find_if(cameras_.begin(), cameras_.end(),
                                        [&](const CaptureDevice& c) { return c.uniqueId == device.uniqueId; });
        if (!added && known != cameras_.end())
            cameras_.erase(known);
        else if (added && known == cameras_.end())
            cameras_.push_back(device);
    }

    void Notify(const CaptureDevice& device, bool added)
    {
        // Recursive, so a listener may unsubscribe (release its module)
        // from inside; each is looked up again before it is called.
        std::lock_guard lock(mutex_);
        // The tokens are copied because a listener may change the map during the round; one added
        // meanwhile misses this event.
        std::vector<int> tokens;
        for (const auto& entry : listeners_)
            tokens.push_back(entry.first);
        for (int token : tokens)
            if (auto it = listeners_.find(token); it != listeners_.end()) {
                // A copy, because a listener that unsubscribes itself erases the stored function
                // while it is still running.
                const Listener listener = it->second;
                listener(device, added);
            }
    }

    static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer self)
    {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type != GST_MESSAGE_DEVICE_ADDED && type != GST_MESSAGE_DEVICE_REMOVED)
            return GST_BUS_DROP;
        GstDevice* device = nullptr;
        if (type == GST_MESSAGE_DEVICE_ADDED)
            gst_message_parse_device_added(message, &device);
        else
            gst_message_parse_device_removed(message, &device);
        if (device) {
            const CaptureDevice described = Describe(device);
            gst_object_unref(device);
            auto* monitor = static_cast<GstMonitor*>(self);
            // The list is updated first, so a listener that asks for the cameras already sees the
            // change.
            monitor->Keep(described, type == GST_MESSAGE_DEVICE_ADDED);
            monitor->Notify(described, type == GST_MESSAGE_DEVICE_ADDED);
        }
        return GST_BUS_DROP;
    }

    GstDeviceMonitor* monitor_;
    std::mutex camerasMutex_;
    std::vector<CaptureDevice> cameras_;
    std::recursive_mutex mutex_;
    std::map<int, Listener> listeners_;
    int lastToken_ = 0;
};

int32_t CopyText(const std::string& text, char* out, uint32_t length)
{
    if (!out || length == 0)
        return -1;
    // The terminating zero needs room too: a text of 4 bytes takes a length of 5. One that does
    // not fit is refused and the buffer zeroed, not cut.
    if (text.size() >= length) {
        std::memset(out, 0, length);
        return -1;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

bool TestSourceSetting()
{
    const char* value = std::getenv("ZZ_VIDEO_TEST_SOURCE");
    // Unset, empty and "0" mean off; another value, even "false", turns it on.
    return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

void PrepareCaptureFramework() { FrameworkStart().BeginAhead(); }

void StopWaitingForCaptureFramework() { FrameworkStart().Abandon(); }

// Callers share one monitor as long as someone holds it; after the last holder lets go, the next
// call makes a new one. The mutex stays locked during creation, which may wait for the framework,
// so two callers cannot make two.
std::shared_ptr<CaptureDeviceMonitor> SystemCaptureDeviceMonitor()
{
    static std::mutex mutex;
    static std::weak_ptr<CaptureDeviceMonitor> current;
    std::lock_guard lock(mutex);
    if (auto monitor = current.lock())
        return monitor;
    std::shared_ptr<CaptureDeviceMonitor> monitor = NewSystemCaptureDeviceMonitor();
    current = monitor;
    return monitor;
}

std::shared_ptr<CaptureDeviceMonitor> NewSystemCaptureDeviceMonitor()
{
    if (InitFramework())
        return std::make_shared<GstMonitor>();
    return std::make_shared<EmptyMonitor>();
}

// ---- device list

GstCaptureDeviceInfo::GstCaptureDeviceInfo(std::shared_ptr<CaptureDeviceMonitor> monitor, bool testSource)
    : monitor_(std::move(monitor)), testSource_(testSource)
{
}

// Cameras first, then the test source if enabled, then the test pattern, so the list is never
// empty. Each call takes a new snapshot, and an index can go stale between two calls.
std::vector<CaptureDevice> GstCaptureDeviceInfo::Entries()
{
    std::vector<CaptureDevice> entries = monitor_->VideoDevices();
    if (testSource_)
        entries.push_back({kTestSourceDeviceName, kTestSourceUniqueId, true, false});
    entries.push_back({kTestPatternDeviceName, kTestPatternUniqueId, true, false});
    return entries;
}

uint32_t GstCaptureDeviceInfo::NumberOfDevices() { return uint32_t(Entries().size()); }

int32_t GstCaptureDeviceInfo::GetDeviceName(uint32_t index, char* name, uint32_t nameLength, char* uniqueId,
                                            uint32_t uniqueIdLength)
{
    // One snapshot answers the whole call, so name and id always match.
    const std::vector<CaptureDevice> entries = Entries();
    if (index >= entries.size())
        return -1;
    const int32_t a = CopyText(entries[index].name, name, nameLength);
    const int32_t b = CopyText(entries[index].uniqueId, uniqueId, uniqueIdLength);
    return a == 0 && b == 0 ? 0 : -1;
}

// ---- capture module

struct GstCapture::Pipeline {
    GstElement* bin = nullptr;
    ~Pipeline()
    {
        if (!bin)
            return;
        // Going to NULL waits for the streaming threads to end, so no sample reaches the
        // GstCapture after this. Teardown does this with mutex_ held, hence OnSample and OnError
        // must not take that mutex.
        gst_element_set_state(bin, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(bin);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(bin);
    }
};

namespace {

GstFlowReturn OnNewSample(GstAppSink* sink, gpointer self)
{
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
        static_cast<GstCapture*>(self)->OnSample(sample);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

GstBusSyncReply OnPipelineMessage(GstBus*, GstMessage* message, gpointer self)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const bool busy = error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_BUSY;
        static_cast<GstCapture*>(self)->OnError(busy, error ? error->message : "unknown");
        g_clear_error(&error);
    }
    return GST_BUS_DROP;
}

GstElement* Make(const char* factory, GstElement* bin)
{
    // The bin takes ownership at once, so when Play gives up early, destroying its Pipeline frees
    // whatever was made.
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element)
        gst_bin_add(GST_BIN(bin), element);
    return element;
}

}  // namespace

GstCapture::GstCapture(int32_t id, std::string uniqueId, std::string devicePath,
                       std::shared_ptr<CaptureDeviceMonitor> monitor)
    : VideoCaptureImpl(id, std::move(uniqueId)), devicePath_(std::move(devicePath)), monitor_(std::move(monitor)),
      wake_(EventWrapper::Create())
{
    // Subscribed last, since OnDevice may run at once and uses wake_.
    subscription_ = monitor_->Subscribe([this](const CaptureDevice& device, bool added) { OnDevice(device, added); });
}

GstCapture::~GstCapture()
{
    // First, so that no OnDevice is running or to come while the rest is taken down.
    monitor_->Unsubscribe(subscription_);
    StopCapture();
}

void GstCapture::OnDevice(const CaptureDevice& device, bool added)
{
    for (const CaptureEvent& event : CaptureEventsFor(device, added, CurrentDeviceName()))
        RaiseEvent(event.type, event.flag);
    if (device.video && device.uniqueId == CurrentDeviceName()) {
        // The watch thread takes the pipeline down or up again.
        (added ? back_ : lost_) = true;
        wake_->Set();
    }
}

// Builds and starts a pipeline for settings_, with mutex_ held by the caller. Frames pass format,
// size and rate conversion, then a caps filter that fixes the result, and end in the appsink.
// pipeline_ is replaced on success or when the camera is busy; on other failures the new pipeline
// is destroyed on return.
bool GstCapture::Play()
{
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->bin = gst_pipeline_new(nullptr);
    GstElement* source = Make(devicePath_.empty() ? "videotestsrc" : "v4l2src", pipeline->bin);
    GstElement* convert = Make("videoconvert", pipeline->bin);
    GstElement* scale = Make("videoscale", pipeline->bin);
    GstElement* rate = Make("videorate", pipeline->bin);
    GstElement* filter = Make("capsfilter", pipeline->bin);
    GstElement* sink = Make("appsink", pipeline->bin);
    if (!source || !convert || !scale || !rate || !filter || !sink) {
        Trace::Add(kTraceError, id_, "capture: a framework element is missing");
        return false;
    }
    // The sink does not sync to the clock, so a live source is what keeps test frames at their
    // real pace.
    if (devicePath_.empty())
        g_object_set(source, "is-live", TRUE, nullptr);
    else
        g_object_set(source, "device", devicePath_.c_str(), nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                        settings_.width, "height", G_TYPE_INT, settings_.height, "framerate",
                                        GST_TYPE_FRACTION, settings_.maxFPS, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // Only the newest picture waits; the streaming thread never blocks on us.
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &OnNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    if (!gst_element_link_many(source, convert, scale, rate, filter, sink, nullptr)) {
        Trace::Add(kTraceError, id_, "capture: the pipeline does not link");
        return false;
    }
    GstBus* bus = gst_element_get_bus(pipeline->bin);
    gst_bus_set_sync_handler(bus, &OnPipelineMessage, this, nullptr);
    gst_object_unref(bus);
    // If the busy error is posted inside this call, OnError has set busy_ by the time it returns.
    // That counts as started: Watch keeps trying.
    if (gst_element_set_state(pipeline->bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE && !busy_)
        return false;
    pipeline_ = std::move(pipeline);
    return true;
}

void GstCapture::Teardown() { pipeline_.reset(); }

// Accepts 1 to 4096 pixels each way and 0 to 120 frames per second, 0 meaning 30. A call with the
// running size and rate changes nothing; otherwise the capture is stopped and started anew, and
// after a failed start nothing runs.
int32_t GstCapture::StartCapture(const VideoCaptureCapability& capability)
{
    if (capability.width <= 0 || capability.height <= 0 || capability.width > 4096 || capability.height > 4096 ||
        capability.maxFPS < 0 || capability.maxFPS > 120)
        return -1;
    VideoCaptureCapability wanted = capability;
    if (wanted.maxFPS == 0)
        wanted.maxFPS = 30;
    wanted.rawType = kVideoI420;
    wanted.codecType = kVideoCodecUnknown;
    {
        std::lock_guard lock(mutex_);
        if (started_ && settings_.width == wanted.width && settings_.height == wanted.height &&
            settings_.maxFPS == wanted.maxFPS)
            return 0;
    }
    // Called without mutex_, which StopCapture takes itself and the watch thread needs to finish.
    StopCapture();
    std::lock_guard lock(mutex_);
    settings_ = wanted;
    frameRate_ = wanted.maxFPS;
    busy_ = lost_ = back_ = false;
    if (!Play()) {
        Teardown();
        return -1;
    }
    started_ = true;
    // StopCapture leaves wake_ set unless a watch thread consumed it, so the first pass may come
    // without the one-second wait.
    watch_ = ThreadWrapper::CreateThread(&GstCapture::RunWatch, this, kNormalPriority, "VideoCaptureWatch");
    unsigned threadId = 0;
    watch_->Start(threadId);
    return 0;
}

// started_ is cleared before the wake so that Watch ends, and the watch thread is joined without
// mutex_, which it needs for its last pass. The pipeline goes last, when that thread can no longer
// rebuild it. Also works when nothing runs.
int32_t GstCapture::StopCapture()
{
    {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    wake_->Set();
    if (watch_) {
        watch_->Stop();
        watch_.reset();
    }
    std::lock_guard lock(mutex_);
    Teardown();
    return 0;
}

bool GstCapture::CaptureStarted()
{
    std::lock_guard lock(mutex_);
    return started_;
}

int32_t GstCapture::CaptureSettings(VideoCaptureCapability& settings)
{
    std::lock_guard lock(mutex_);
    settings = settings_;
    return 0;
}

bool GstCapture::RunWatch(void* self) { return static_cast<GstCapture*>(self)->Watch(); }

// One pass per wake, or each second without one. lost_ is handled before back_: if the camera went
// and returned between passes, this one tears down and a later one rebuilds, as back_ stays set.
bool GstCapture::Watch()
{
    wake_->Wait(1000);
    std::lock_guard lock(mutex_);
    if (!started_)
        return false;
    if (lost_.exchange(false)) {
        Teardown();
    } else if (back_.exchange(false) || busy_) {
        // The camera is back, or still busy: try it again.
        Teardown();
        // The old pipeline is gone by now, since it would still hold the camera while the new one
        // opens it. When Play fails and busy_ is not set, the next try waits for back_.
        if (!Play())
            Teardown();
    }
    return true;
}

void GstCapture::OnError(bool busy, const char* text)
{
    if (busy) {
        // Raised once per busy spell, however many retries fail; OnSample ends the spell with the
        // first frame.
        if (!busy_.exchange(true))
            RaiseEvent(4, 0);
        return;
    }
    Trace::Add(kTraceError, id_, "capture: %s", text);
}

// Runs on the streaming thread and copies the picture, as the sample is released after it returns.
void GstCapture::OnSample(void* data)
{
    auto* sample = static_cast<GstSample*>(data);
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return;
    const uint32_t width = uint32_t(GST_VIDEO_INFO_WIDTH(&info)), height = uint32_t(GST_VIDEO_INFO_HEIGHT(&info));
    packed_.resize(I420Size(width, height));
    // Rows are read by their stride; the engine's frames have none.
    uint8_t* out = packed_.data();
    for (guint plane = 0; plane < 3; ++plane) {
        // Chroma is halved, rounding up: 5x3 gives 15 bytes of luma and 3x2 = 6 for each chroma
        // plane, 27 in all.
        const uint32_t w = plane == 0 ? width : (width + 1) / 2;
        const uint32_t h = plane == 0 ? height : (height + 1) / 2;
        const auto* in = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        for (uint32_t row = 0; row < h; ++row, out += w)
            std::memcpy(out, in + size_t(row) * size_t(stride), w);
    }
    gst_video_frame_unmap(&frame);
    if (busy_.exchange(false))
        RaiseEvent(5, 0);
    VideoCaptureCapability capability;
    capability.width = int32_t(width);
    capability.height = int32_t(height);
    capability.maxFPS = frameRate_;
    capability.rawType = kVideoI420;
    capability.codecType = kVideoCodecUnknown;
    IncomingFrame(packed_.data(), uint32_t(packed_.size()), capability);
}

// ---- factory

GstCaptureFactory::GstCaptureFactory(std::shared_ptr<CaptureDeviceMonitor> monitor, bool testSource)
    : monitor_(std::move(monitor)), testSource_(testSource)
{
}

std::unique_ptr<VideoCaptureDeviceInfo> GstCaptureFactory::CreateDeviceInfo(int32_t)
{
    return std::make_unique<GstCaptureDeviceInfo>(monitor_, testSource_);
}

// The test pattern needs no framework. The test source gets an empty path, which makes Play pick
// videotestsrc, while a camera must be in the monitor's list and its unique id serves as path.
// Null for an unknown id.
std::shared_ptr<VideoCaptureModule> GstCaptureFactory::Create(int32_t id, const char* uniqueId)
{
    if (!uniqueId)
        return nullptr;
    if (std::strcmp(uniqueId, kTestPatternUniqueId) == 0)
        return std::make_shared<TestPatternCapture>(id);
    if (testSource_ && std::strcmp(uniqueId, kTestSourceUniqueId) == 0)
        return InitFramework() ? std::make_shared<GstCapture>(id, uniqueId, "", monitor_) : nullptr;
    for (const CaptureDevice& device : monitor_->VideoDevices())
        if (device.uniqueId == uniqueId)
            return std::make_shared<GstCapture>(id, device.uniqueId, device.uniqueId, monitor_);
    return nullptr;
}

namespace {
std::atomic<VideoCaptureFactory*> currentFactory{nullptr};
}

VideoCaptureFactory& VideoCaptureFactory::Current()
{
    // Made on the first call even if another factory is set, which can wait for the framework to
    // start; the environment setting is read just then. It keeps its monitor alive from then on.
    static GstCaptureFactory builtIn(SystemCaptureDeviceMonitor(), TestSourceSetting());
    VideoCaptureFactory* set = currentFactory.load();
    return set ? *set : builtIn;
}

// Does not take ownership: the factory must outlive its use here. Null brings the built-in one
// back.
void VideoCaptureFactory::SetCurrent(VideoCaptureFactory* factory) { currentFactory.store(factory); }

}  // namespace webrtc
