/*
 * Turns a call's figures into a record, sends it at once when its account is connected and
 * otherwise appends it to that account's file of unsent records. Later the saved records are taken
 * out of the file and sent, or the crash marks among them are cleared. The file is read and
 * rewritten whole, and the service holds one lock over each such round. The functions that read
 * and write it take no lock themselves, and sending happens outside it.
 */
#include "VOIPCallStat.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/Logger.h"

#include "ImClient/AgentRecords.h"

#include "Platform/KeyedArchive.h"
#include "Platform/WholeFile.h"

#include <QFile>

#include <optional>

namespace {

// These keys are written into the file, so renaming one would hide that value in files already
// saved.
const QString kSessionId = QStringLiteral("sessionId");
const QString kProfileId = QStringLiteral("profileId");
const QString kOpponent = QStringLiteral("opponent");
const QString kFlags = QStringLiteral("flags");
const QString kCancelBeforeBroken = QStringLiteral("cancelBeforeBroken");
const QString kInitiator = QStringLiteral("initiator");
const QString kDuration = QStringLiteral("duration");
const QString kFail = QStringLiteral("fail");

// Must stay the mirror of fromPlist: a rewrite of the file passes its entries through both, so a
// field missing from either is lost.
Platform::PlistValue toPlist(const VOIPCallStat& s)
{
    return Platform::PlistDictionary{{kSessionId, s.sessionId},
                                     {kProfileId, s.profileId},
                                     {kOpponent, s.opponent},
                                     {kFlags, s.flags},
                                     {kCancelBeforeBroken, s.cancelBeforeBroken},
                                     {kInitiator, s.initiator},
                                     {kDuration, s.duration},
                                     {kFail, s.fail}};
}

// An entry that is no dictionary gives nothing; ReadCallStats skips it and keeps the rest, and the
// next rewrite leaves it out.
std::optional<VOIPCallStat> fromPlist(const Platform::PlistValue& v)
{
    if (!v.isDictionary())
        return std::nullopt;
    VOIPCallStat s;
    // Flags above 0x7fffffff come back as the same 32 bits.
    s.sessionId = int32_t(v[kSessionId].toInt64());
    s.profileId = v[kProfileId].toString();
    s.opponent = v[kOpponent].toString();
    s.flags = int32_t(v[kFlags].toInt64());
    s.cancelBeforeBroken = v[kCancelBeforeBroken].toBool();
    s.initiator = v[kInitiator].toBool();
    s.duration = int32_t(v[kDuration].toInt64());
    s.fail = v[kFail].toBool();
    return s;
}

void moveAside(const QString& path, const QString& why)
{
    const QString bad = path + QStringLiteral(".bad");
    // QFile::rename does not replace an existing file, so an earlier .bad goes first and only the
    // latest one is kept.
    QFile::remove(bad);
    const bool moved = QFile::rename(path, bad);
    WriteToLog(QStringLiteral("VoIP: unreadable statistics file %1 (%2), %3")
                   .arg(path, why, moved ? QStringLiteral("moved aside") : QStringLiteral("left in place")));
    if (!moved)
        QFile::remove(path);
}

}  // namespace

QString VOIPCallStat::description() const
{
    return QStringLiteral("VOIPCallStat {sessionId: %1, flags: %2}").arg(sessionId).arg(flags);
}

// Session id, flags and duration are held signed and go out as the same 32 bits: an id of
// 0xFFFFFFFE is held as -2 and leaves as 0xFFFFFFFE. The profileId and fail fields are not sent.
Qeb::TalkSuccess VOIPCallStat::talkSuccess() const
{
    Qeb::TalkSuccess t;
    t.session_id = uint32_t(sessionId);
    t.flags = uint32_t(flags);
    const QByteArray who = opponent.toUtf8();
    t.opponent.writeBytes(who.constData(), size_t(who.size()));
    t.duration = uint32_t(duration);
    t.initiator = initiator;
    t.cancelled = cancelBeforeBroken;
    return t;
}

QList<VOIPCallStat> ReadCallStats(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        moveAside(path, file.errorString());
        return {};
    }
    const Platform::Plist::ReadResult read = Platform::KeyedArchive::unarchiveData(file.readAll());
    // Closed before a possible moveAside, since Windows normally refuses to rename a file that is
    // open.
    file.close();
    if (!read.ok() || !read.value.isArray()) {
        moveAside(path, read.ok() ? QStringLiteral("not an array") : read.error);
        return {};
    }
    QList<VOIPCallStat> stats;
    for (const Platform::PlistValue& entry : read.value.toArray()) {
        if (std::optional<VOIPCallStat> s = fromPlist(entry))
            stats.append(*s);
    }
    return stats;
}

bool WriteCallStats(const QString& path, const QList<VOIPCallStat>& stats)
{
    Platform::PlistArray entries;
    for (const VOIPCallStat& s : stats)
        entries.append(toPlist(s));
    QString error;
    const QByteArray data = Platform::KeyedArchive::archivedData(entries, &error);
    // Empty data means the archiving failed; the old file is then left untouched.
    if (data.isEmpty() || !Platform::writeWholeFile(path, data, &error)) {
        WriteToLog(QStringLiteral("VoIP: cannot write statistics file %1: %2").arg(path, error));
        return false;
    }
    return true;
}

VOIPCallStatService::VOIPCallStatService(CallInProgress callInProgress) : _callInProgress(std::move(callInProgress))
{
    if (!_callInProgress)
        _callInProgress = [] { return VOIPSession::sharedInstance().state() != CallState::Idle; };
}

void VOIPCallStatService::sendStatsForSession(uint32_t sessionId, const QString& opponent, uint32_t flags,
                                              uint32_t duration, bool initiator, bool cancelled,
                                              AccountConnection* account)
{
    if (!account)
        return;
    VOIPCallStat stat;
    stat.sessionId = int32_t(sessionId);
    stat.profileId = account->accountId();
    stat.opponent = opponent;
    stat.flags = int32_t(flags);
    stat.cancelBeforeBroken = cancelled;
    stat.initiator = initiator;
    stat.duration = int32_t(duration);
    if (account->isConnected()) {
        const Qeb::TalkSuccess record = stat.talkSuccess();
        account->sendVoiceStats(&record);
        return;
    }
    // The lock spans read, append and rewrite: if two threads each read three records and wrote
    // back four, one new record would be lost.
    const std::lock_guard lock(_fileLock);
    const QString path = account->unsentStatFileName();
    QList<VOIPCallStat> kept = ReadCallStats(path);
    kept.append(stat);
    WriteCallStats(path, kept);
}

void VOIPCallStatService::sendSavedStatsForAccountConnection(AccountConnection* account)
{
    if (!account)
        return;
    QList<VOIPCallStat> toSend;
    {
        // Reading and emptying share one lock, so a record added by another thread is either in
        // toSend or comes into the file afterwards.
        const std::lock_guard lock(_fileLock);
        const QString path = account->unsentStatFileName();
        if (!QFile::exists(path))
            return;
        toSend = ReadCallStats(path);
        WriteCallStats(path, {});
    }
    // Asked once and outside the lock, so one answer holds for the whole list and the callback
    // does not hold up work on the file.
    const bool inCall = _callInProgress();
    for (const VOIPCallStat& s : toSend) {
        if (uint32_t(s.flags) == kCallStatCrashMarker && inCall)
            continue;
        const Qeb::TalkSuccess record = s.talkSuccess();
        account->sendVoiceStats(&record);
    }
}

void VOIPCallStatService::clearCrashedFailStatsForAccountConnection(AccountConnection* account)
{
    if (!account)
        return;
    const std::lock_guard lock(_fileLock);
    const QString path = account->unsentStatFileName();
    if (!QFile::exists(path))
        return;
    QList<VOIPCallStat> kept = ReadCallStats(path);
    // All three conditions must hold. Records made by sendStatsForSession leave fail false, so
    // they stay whatever their flags.
    kept.removeIf([&](const VOIPCallStat& s) {
        return s.profileId == account->accountId() && uint32_t(s.flags) == kCallStatCrashMarker && s.fail;
    });
    WriteCallStats(path, kept);
}
