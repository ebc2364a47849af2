/*
 * Turns kernel route events and name look-ups into reachability reports for one host. While
 * scheduled, a netlink event starts a new look-up, or for a literal address a queued evaluation.
 * Both ways end in evaluate, which probes the known addresses and calls the callback if a first
 * report is owed or the flags differ from the last ones reported. A set _callback is also the mark
 * of being scheduled.
 */
#include "CoreLogic/LinuxReachabilityTarget.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcReachability, "zz.reachability")

constexpr int kMaxHostNameLength = 253;
// Any port: connecting a datagram socket sends nothing.
constexpr quint16 kProbePort = 9;

// Whether the kernel would route a packet to the address now.
bool hasRoute(quint32 address)
{
    // A socket that cannot be created, for instance when descriptors run out, also counts as no
    // route.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kProbePort);
    target.sin_addr.s_addr = htonl(address);
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    ::close(fd);
    return routed;
}

// A socket that hears of every change of links, IPv4 addresses and IPv4 routes.
int openRouteMonitor()
{
    // Non-blocking, so that draining it ends with an error instead of waiting for the next event.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<LinuxReachabilityTarget> LinuxReachabilityTarget::create(const QString& hostName)
{
    // The length is checked in UTF-16 units of the name as given, before any encoding for DNS.
    if (hostName.isEmpty() || hostName.size() > kMaxHostNameLength)
        return nullptr;
    return std::unique_ptr<LinuxReachabilityTarget>(new LinuxReachabilityTarget(hostName));
}

LinuxReachabilityTarget::LinuxReachabilityTarget(QString hostName) : _hostName(std::move(hostName))
{
    // An IPv6 literal does not count as one here and goes through the look-up like a name.
    QHostAddress literal;
    if (literal.setAddress(_hostName) && literal.protocol() == QAbstractSocket::IPv4Protocol) {
        _literalAddress = true;
        _addresses = std::vector<quint32>{literal.toIPv4Address()};
    }
}

LinuxReachabilityTarget::~LinuxReachabilityTarget()
{
    unschedule();
}

bool LinuxReachabilityTarget::getFlags(uint32_t& flags) const
{
    // No list means not known yet, while an empty list is an answer: the flags are 0 and the host
    // is unreachable.
    if (!_addresses)
        return false;
    flags = 0;
    for (const quint32 address : *_addresses) {
        if (hasRoute(address)) {
            flags = kReachable;
            break;
        }
    }
    return true;
}

bool LinuxReachabilityTarget::schedule(Callback callback)
{
    // Already scheduled: only the receiver changes, and no new first report is owed to it.
    if (_callback) {
        _callback = std::move(callback);
        return true;
    }
    _netlinkFd = openRouteMonitor();
    if (_netlinkFd < 0) {
        qCWarning(lcReachability, "cannot watch route changes: %s", strerror(errno));
        return false;
    }
    _netlinkNotifier = new QSocketNotifier(_netlinkFd, QSocketNotifier::Read, this);
    connect(_netlinkNotifier, &QSocketNotifier::activated, this, [this] { onNetlinkReadable(); });

    // Set only once the socket is open, so a failed schedule leaves the target unscheduled.
    _callback = std::move(callback);
    _initialReportPending = true;
    // Both marks hold only when a running report unscheduled the target and now schedules it
    // again. If that report said 0 and the next evaluation finds 0 too, nothing is sent; flags of
    // 2 would be.
    _initialReportOnlyOnChange = _reporting && _unscheduledWhileReporting;
    _unscheduledWhileReporting = false;
    // The first report always comes from the event loop, after this returns.
    if (_literalAddress)
        evaluateLater();
    else
        lookUp();
    return true;
}

void LinuxReachabilityTarget::unschedule()
{
    if (!_callback)
        return;
    // Inside a report this does not destroy the running function, because evaluate calls a copy of
    // its own.
    _callback = nullptr;
    _unscheduledWhileReporting = _reporting;
    if (_lookupId >= 0) {
        QHostInfo::abortHostLookup(_lookupId);
        _lookupId = -1;
    }
    // The notifier goes before its descriptor is closed, or it would still watch a number the
    // system may hand out again.
    delete _netlinkNotifier;
    _netlinkNotifier = nullptr;
    ::close(_netlinkFd);
    _netlinkFd = -1;
}

void LinuxReachabilityTarget::lookUp()
{
    if (_lookupId >= 0)
        QHostInfo::abortHostLookup(_lookupId);
    _lookupId = QHostInfo::lookupHost(_hostName, this, [this](const QHostInfo& info) { onLookedUp(info); });
}

void LinuxReachabilityTarget::onLookedUp(const QHostInfo& info)
{
    // After unschedule the expected id is -1, so a late answer fails this check as well.
    if (info.lookupId() != _lookupId)
        return;  // superseded by a newer look-up
    _lookupId = -1;
    std::vector<quint32> addresses;
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            addresses.push_back(address.toIPv4Address());
    }
    // A failed look-up stores an empty list, which evaluate then treats as unreachable.
    _addresses = std::move(addresses);
    evaluate();
}

// Drains the socket, so a burst of events costs one look-up. No report is made from here directly:
// it could unschedule the target and delete the notifier while its signal is still running.
void LinuxReachabilityTarget::onNetlinkReadable()
{
    // The messages are not read: any of them means the routes may differ.
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(_netlinkFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS))  // ENOBUFS: events were lost, which is a change too
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (_literalAddress)
        evaluateLater();
    else
        lookUp();
}

void LinuxReachabilityTarget::evaluateLater()
{
    // Requests made before the queued call runs share that one evaluation.
    if (_evaluationPending)
        return;
    _evaluationPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _evaluationPending = false;
            evaluate();
        },
        Qt::QueuedConnection);
}

void LinuxReachabilityTarget::evaluate()
{
    uint32_t flags = 0;
    if (!_callback || !getFlags(flags))
        return;
    const bool changed = !_lastReported || *_lastReported != flags;
    const bool initial = _initialReportPending && !(_initialReportOnlyOnChange && !changed);
    _initialReportPending = false;
    if (!initial && !changed)
        return;
    // Stored before the call, so that a target re-armed inside the report compares with these
    // flags.
    _lastReported = flags;

    const std::weak_ptr<char> alive = _alive;
    const Callback callback = _callback;  // the report may unschedule or re-arm
    _reporting = true;
    // An exception must not travel on into the Qt event loop, and the marks below still have to be
    // reset.
    try {
        callback(flags);
    } catch (const std::exception& e) {
        qCWarning(lcReachability, "reachability report threw: %s", e.what());
    } catch (...) {
        qCWarning(lcReachability, "reachability report threw");
    }
    // The callback destroyed the target, so no member may be touched from here on.
    if (alive.expired())
        return;
    _reporting = false;
    // Without this, an unschedule inside the report would still silence the first report of a
    // schedule made much later.
    _unscheduledWhileReporting = false;
}
