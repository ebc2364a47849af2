#pragma once
// What a call tells as it runs and as it ends, each handed to the main
// thread, where its account is reached while it stands: the answers to the
// peer (an acceptance, a signalling text, the hang-up, which also ends our
// invitation held after a crossing), the statistics, the record in the chat
// and the notice to the user. Each report works on a copy of the call's
// fields taken when it is made.
#include "CoreLogic/Calls/CallAccounts.h"
#include "CoreLogic/Calls/CallRules.h"

#include "ImClient/AgentRecords.h"

#include "Platform/Date.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class VOIPCallStatHelper;

// The bytes as the wire's records carry them.
TolvaneByteStream wireBytesOf(const QByteArray& data);

// The call's fields as a report reads them.
struct CallTold {
    QString buddy;
    CallAccount account;
    bool initiator = false;
    std::optional<Qeb::UdpMedia> invitation;
    std::optional<Qeb::UdpMedia> crossedOwn;
    std::optional<Platform::Date> start;
    double duration = 0;
};

class CallReports final {
public:
    using Post = std::function<void(std::function<void()>)>;

    // `sender` is the notices' sender; `onMain` posts to the main thread.
    CallReports(VOIPCallStatHelper& stats, const void* sender, Post onMain);

    // An answer to the stored invitation (status 1: acceptance or signalling
    // text, 0: hang-up); false without an invitation or an account.
    bool answer(const CallTold& call, uint32_t status, const QByteArray& json) const;
    // The hang-up, the statistics, the record and the notice an ending leaves.
    void tell(const CallTold& call, const CallEnd& end) const;
    // No voip object could be made: the call goes on, and the library calls do nothing.
    void noEngine(const CallTold& call) const;

private:
    void sendStats(const CallTold& call, uint32_t flags, uint32_t seconds, bool cancelled) const;

    VOIPCallStatHelper& _stats;
    const void* _sender;
    Post _onMain;
};
