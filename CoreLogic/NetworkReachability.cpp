/*
 * Turns the reports of a platform target into notifications and keeps the marks that record what
 * has been seen since the start. Each report passes through onReport, which posts first and
 * updates the reachable mark afterwards. The flags a report carries are not used; IsReachable
 * reads them from the target again.
 */
#include "CoreLogic/NetworkReachability.h"

#include "CoreLogic/LinuxReachabilityTarget.h"
#include "CoreLogic/NetworkReachabilityTarget.h"

#include "Platform/NotificationCenter.h"

std::unique_ptr<NetworkReachability> NetworkReachability::Create(const QString& hostName)
{
    return Create(LinuxReachabilityTarget::create(hostName));
}

std::unique_ptr<NetworkReachability> NetworkReachability::Create(std::unique_ptr<NetworkReachabilityTarget> target)
{
    if (!target)
        return nullptr;
    return std::unique_ptr<NetworkReachability>(new NetworkReachability(std::move(target)));
}

NetworkReachability::NetworkReachability(std::unique_ptr<NetworkReachabilityTarget> target)
    : _target(std::move(target))
{
}

NetworkReachability::~NetworkReachability()
{
    Stop();
}

bool NetworkReachability::Start()
{
    // A second start leaves the marks as they are.
    if (_scheduled)
        return true;
    _flagsKnown = false;
    _wasReachable = false;
    _scheduled = _target->schedule([this](uint32_t) { onReport(); });
    return _scheduled;
}

void NetworkReachability::Stop()
{
    if (!_scheduled)
        return;
    _scheduled = false;
    _target->unschedule();
}

bool NetworkReachability::IsReachable() const
{
    uint32_t flags = 0;
    if (!_flagsKnown || !_target->getFlags(flags))
        return false;
    return (flags & NetworkReachabilityTarget::kReachable) && !(flags & NetworkReachabilityTarget::kConnectionRequired);
}

void NetworkReachability::onReport()
{
    _flagsKnown = true;
    const std::weak_ptr<char> alive = _alive;
    // Observers run inside the post and see the marks of before this report,
    // apart from the flags being known.
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNetworkReachabilityChangedNotification),
                                                       this);
    if (alive.expired())
        return;

    const bool reachable = IsReachable();
    // The mark stays set after a loss, so a further report of an unreachable host re-arms the
    // target again.
    if (!_wasReachable) {
        _wasReachable = reachable;
    } else if (!reachable) {
        // Lost after having been up: re-arm the target and keep the marks.
        Stop();
        // Start has cleared both marks, so they are set again here. If it fails, they stay cleared
        // and the watcher is left stopped.
        if (Start()) {
            _flagsKnown = true;
            _wasReachable = true;
        }
    }
}
