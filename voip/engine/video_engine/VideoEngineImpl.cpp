/*
 * Creates, hands out and deletes the video engine, and implements its shared data and reference
 * counts. A caller creates the engine, takes sub-interfaces from it, releases each one and then
 * deletes it; deletion is refused while a count is above zero. Teardown has a fixed order, which
 * the engine's destructor and the shared data's destructor both go through.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/video_engine/ViECaptureRegistry.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"

#include <new>

namespace webrtc {

namespace {

std::atomic<int> lastInstanceId{0};
std::atomic<int> liveEngines{0};

VideoEngineImpl* Impl(VideoEngine* engine) { return static_cast<VideoEngineImpl*>(engine); }

// Sub picks the reference count: the engine has one per sub-interface, and the conversion to Sub
// selects it. It must be the class whose Release gives the reference back. A null engine gives
// null and counts nothing.
template <class Sub>
Sub* Take(VideoEngine* engine)
{
    if (!engine)
        return nullptr;
    Sub* sub = Impl(engine);
    sub->Increment();
    return sub;
}

}  // namespace

ViESharedData::ViESharedData()
    : instanceId_(++lastInstanceId),
      channels_(std::make_unique<ViEChannelRegistry>(instanceId_)),
      captures_(std::make_unique<ViECaptureRegistry>(instanceId_, VideoCaptureFactory::Current())),
      processThread_(ProcessThread::Create("videoShared"))
{
    channels_->SetModuleProcessThread(*processThread_);
    processThread_->Start();
}

ViESharedData::~ViESharedData() { ShutDown(); }

// A second call finds the pointers empty and does nothing. That matters because the engine's
// destructor runs this first and the destructor of the shared base runs it again.
void ViESharedData::ShutDown()
{
    captures_.reset();
    channels_.reset();
    if (processThread_) {
        processThread_->Stop();
        processThread_.reset();
    }
}

int ViESharedData::SetLastError(int code)
{
    lastError_ = code;
    return -1;
}

void ViERefCount::Increment()
{
    std::lock_guard lock(mutex_);
    ++count_;
}

int ViERefCount::Decrement()
{
    std::lock_guard lock(mutex_);
    return --count_;
}

int ViERefCount::Count() const
{
    std::lock_guard lock(mutex_);
    return count_;
}

bool VideoEngineImpl::Referenced() const
{
    // Seven bases carry a Count, so a plain call would be ambiguous; each cast names one. A new
    // sub-interface needs its own term here, or the engine could be deleted while it is held.
    return static_cast<const ViEBaseImpl*>(this)->Count() > 0 || static_cast<const ViECaptureImpl*>(this)->Count() > 0 ||
           static_cast<const ViECodecImpl*>(this)->Count() > 0 || static_cast<const ViENetworkImpl*>(this)->Count() > 0 ||
           static_cast<const ViERenderImpl*>(this)->Count() > 0 ||
           static_cast<const ViERTP_RTCPImpl*>(this)->Count() > 0 ||
           static_cast<const ViEFrameSourceImpl*>(this)->Count() > 0;
}

VideoEngine* VideoEngine::Create()
{
    VideoEngine* engine = new (std::nothrow) VideoEngineImpl();
    if (engine)
        ++liveEngines;
    return engine;
}

bool VideoEngine::Delete(VideoEngine*& engine)
{
    // Every sub-interface counts: a pointer still held must not outlive
    // the engine.
    if (!engine || Impl(engine)->Referenced())
        return false;
    delete Impl(engine);
    engine = nullptr;
    --liveEngines;
    return true;
}

ViEBase* ViEBase::GetInterface(VideoEngine* engine) { return Take<ViEBaseImpl>(engine); }
ViECodec* ViECodec::GetInterface(VideoEngine* engine) { return Take<ViECodecImpl>(engine); }
ViECapture* ViECapture::GetInterface(VideoEngine* engine) { return Take<ViECaptureImpl>(engine); }
ViENetwork* ViENetwork::GetInterface(VideoEngine* engine) { return Take<ViENetworkImpl>(engine); }
ViERender* ViERender::GetInterface(VideoEngine* engine) { return Take<ViERenderImpl>(engine); }
ViERTP_RTCP* ViERTP_RTCP::GetInterface(VideoEngine* engine) { return Take<ViERTP_RTCPImpl>(engine); }
ViEFrameSource* ViEFrameSource::GetInterface(VideoEngine* engine) { return Take<ViEFrameSourceImpl>(engine); }

// Released too often: base, codec, capture, network and RTP/RTCP record
// 12004; render and frame source only answer -1.
int ViECodecImpl::Release()
{
    // The object is passed twice: as the shared data that takes the error, and as this
    // sub-interface's own count.
    return ReleaseReference(*this, *this, true);
}

int ViERenderImpl::Release()
{
    return ReleaseReference(*this, *this, false);
}

int ViEFrameSourceImpl::Release()
{
    return ReleaseReference(*this, *this, false);
}

}  // namespace webrtc
