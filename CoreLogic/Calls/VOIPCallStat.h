#pragma once
// Call statistics: one record per call goes to the server, or waits in the
// account's unsent-statistics file (a keyed archive of an array of entries)
// until the account has its contact list again.
#include "CoreLogic/CallServices.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

namespace Qeb {
struct TalkSuccess;
}

// Flags words of a statistics record.
inline constexpr uint32_t kCallStatSuccess = 0x2808400;
inline constexpr uint32_t kCallStatFailure = 0x6010400;
inline constexpr uint32_t kCallStatNoVoip = 0x12010400;
// Only found in files written earlier: the mark of a call that crashed.
inline constexpr uint32_t kCallStatCrashMarker = 0x22010400;

struct VOIPCallStat {
    int32_t sessionId = 0;
    QString profileId;  // the account the entry belongs to
    QString opponent;
    int32_t flags = 0;
    bool cancelBeforeBroken = false;
    bool initiator = false;
    int32_t duration = 0;
    bool fail = false;

    QString description() const;
    Qeb::TalkSuccess talkSuccess() const;
    friend bool operator==(const VOIPCallStat&, const VOIPCallStat&) = default;
};

// The file's entries. A missing file is empty; a file that cannot be read as
// such an archive is moved aside to "<path>.bad" and counts as empty, so a
// damaged file neither blocks new records nor is overwritten unseen.
QList<VOIPCallStat> ReadCallStats(const QString& path);
bool WriteCallStats(const QString& path, const QList<VOIPCallStat>& stats);

class VOIPCallStatService final : public VOIPCallStatHelper {
public:
    // Whether a call is under way; by default the shared session's state is not 0.
    using CallInProgress = std::function<bool()>;
    explicit VOIPCallStatService(CallInProgress callInProgress = {});

    // Main thread: the account is asked whether it is online and sends there.
    void sendStatsForSession(uint32_t sessionId, const QString& opponent, uint32_t flags, uint32_t duration,
                             bool initiator, bool cancelled, AccountConnection* account) override;
    // Main thread, after the account's contact list arrived.
    void sendSavedStatsForAccountConnection(AccountConnection* account) override;
    // Any thread: touches the file only.
    void clearCrashedFailStatsForAccountConnection(AccountConnection* account) override;

private:
    CallInProgress _callInProgress;
    // Every read-modify-write of a file holds it: the call queue and the main
    // thread both rewrite the file whole.
    std::mutex _fileLock;
};
