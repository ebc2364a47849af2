#pragma once
// Reachability of one host on Linux, worked out here: the host name is looked
// up (a literal IPv4 address is taken as it is), and the host counts as
// reachable while the kernel has a route to one of its IPv4 addresses, probed
// by connecting a datagram socket (which only picks a route and sends
// nothing). A netlink route socket reports changes of links, addresses and
// routes; each change looks the name up again and reports when the flags
// differ. Main thread only.
#include "CoreLogic/NetworkReachabilityTarget.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QHostInfo;
class QSocketNotifier;

class LinuxReachabilityTarget final : public QObject, public NetworkReachabilityTarget {
    Q_OBJECT
public:
    // None for an empty name or one longer than a DNS name can be.
    static std::unique_ptr<LinuxReachabilityTarget> create(const QString& hostName);
    ~LinuxReachabilityTarget() override;

    // False until the first look-up of the name has answered.
    bool getFlags(uint32_t& flags) const override;
    // Opens the netlink socket (false when it cannot) and reports the current
    // flags once the name is looked up. A target re-armed from inside its own
    // report reports again only on a change, so a watcher that re-arms on
    // every loss does not spin while the network stays down.
    bool schedule(Callback callback) override;
    void unschedule() override;

private:
    explicit LinuxReachabilityTarget(QString hostName);

    void lookUp();
    void onLookedUp(const QHostInfo& info);
    void onNetlinkReadable();
    void evaluateLater();
    void evaluate();

    const QString _hostName;
    bool _literalAddress = false;
    // IPv4 addresses in host order; none until the first look-up answers,
    // empty when it found nothing.
    std::optional<std::vector<quint32>> _addresses;
    int _lookupId = -1;

    Callback _callback;  // set while scheduled
    int _netlinkFd = -1;
    QSocketNotifier* _netlinkNotifier = nullptr;
    bool _evaluationPending = false;

    std::optional<uint32_t> _lastReported;
    bool _initialReportPending = false;
    bool _initialReportOnlyOnChange = false;
    bool _reporting = false;
    bool _unscheduledWhileReporting = false;
    // Expires with the target: a report may destroy it.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};
