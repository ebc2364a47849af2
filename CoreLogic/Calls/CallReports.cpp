/*
 * Turns a call's copied fields into acknowledgements, statistics, a chat record and a notice, each
 * posted as its own task to the main thread. tell() follows the ending's fields and leaves out
 * what they do not ask for. Tasks carry the account's handle, not a bare pointer, and look the
 * account up again when they run, since it may go in between.
 */
#include "CoreLogic/Calls/CallReports.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CoreClock.h"

#include "CoreLogic/Calls/CallRecords.h"
#include "CoreLogic/Calls/VOIPCallStat.h"

#include <memory>

TolvaneByteStream wireBytesOf(const QByteArray& data)
{
    TolvaneByteStream s;
    s.writeBytes(data.constData(), size_t(data.size()));
    return s;
}

CallReports::CallReports(VOIPCallStatHelper& stats, const void* sender, Post onMain)
    : _stats(stats),
      _sender(sender),
      _onMain(std::move(onMain))
{
}

bool CallReports::answer(const CallTold& call, uint32_t status, const QByteArray& json) const
{
    // True means only that the answer was posted: if the account goes before the task runs,
    // nothing is sent.
    if (!call.invitation || !liveAccount(call.account))
        return false;
    const auto post = [&](const Qeb::UdpMedia& invitation, uint32_t status, const QByteArray& json) {
        auto ack = std::make_shared<Qeb::UdpMediaAck>();
        ack->peer = invitation.peer;
        ack->session_guid = invitation.session_guid;
        ack->session_id = invitation.session_id;
        ack->status = status;
        ack->json = wireBytesOf(json);
        // std::function needs a copyable callable, so the acknowledgement is held by a shared
        // pointer.
        _onMain([account = call.account, ack] {
            if (AccountConnection* a = liveAccount(account))
                a->sendUdpMediaAck(ack.get());
        });
    };
    post(*call.invitation, status, json);
    // A hang-up ends our held invitation too: the peer may be answering that one.
    if (status == 0 && call.crossedOwn)
        post(*call.crossedOwn, 0, {});
    return true;
}

void CallReports::tell(const CallTold& call, const CallEnd& end) const
{
    if (end.hangUp)
        answer(call, 0, {});
    // The cast drops the fraction, whereas the record's text rounds: 125.7 seconds is reported as
    // 125 but shown as 02:06.
    if (end.stats != CallStats::None)
        sendStats(call, end.stats == CallStats::Success ? kCallStatSuccess : kCallStatFailure, uint32_t(call.duration),
                  end.cancelled);
    if (end.record && liveAccount(call.account)) {
        const QString text = callRecordText(*end.record, call.duration);
        // A call without a start time is recorded at the moment of this report.
        const Platform::Date time = call.start.value_or(CoreClock::current().now());
        // Only a call that came can be missed; a placed one that nobody answered is not.
        const bool missed = *end.record == CallEnding::NotAnswered && !call.initiator;
        _onMain([=, buddy = call.buddy, initiator = call.initiator, account = call.account] {
            if (AccountConnection* a = liveAccount(account))
                addCallRecord(*a, buddy, initiator, time, text, missed);
        });
    }
    if (end.notice != CallNotice::None) {
        // Captures this for the sender, so the reports object must outlive the posted task;
        // sendStats() has the same need.
        _onMain([this, notice = end.notice, buddy = call.buddy, account = call.account] {
            postCallNotice(_sender, notice, liveAccount(account), buddy);
        });
    }
}

void CallReports::noEngine(const CallTold& call) const
{
    sendStats(call, kCallStatNoVoip, 0, false);
}

void CallReports::sendStats(const CallTold& call, uint32_t flags, uint32_t seconds, bool cancelled) const
{
    // Without an invitation there is no session to name, and the statistics go out with id 0.
    const uint32_t sessionId = call.invitation ? call.invitation->session_id : 0;
    _onMain([=, this, buddy = call.buddy, initiator = call.initiator, account = call.account] {
        _stats.sendStatsForSession(sessionId, buddy, flags, seconds, initiator, cancelled, liveAccount(account));
    });
}
