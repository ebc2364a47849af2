/*
 * Turns snapshots of connection, contact list, link and folder state into decisions, and leaves
 * carrying them out to the caller. The connection rules take a facts struct and fill a step struct
 * whose flags start out false, so an early return means that nothing further is wanted. The list,
 * link and folder rules compute new values from their arguments in the same way. No state is kept
 * between calls, so an answer is only as current as the facts passed in.
 */
#include "CoreLogic/ApplicationRules.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include <QUrl>

// ---- reachability ----

ReachabilityStep reachabilityStepOf(const ReachabilityFacts& facts)
{
    ReachabilityStep step;
    // Stopped only when the host is reachable now and the watcher had not already seen it so.
    step.retryTimer = facts.watcherWasReachable || !facts.reachable;
    const bool cameBack = facts.reachable && facts.reachableBefore;
    step.clearErrors = cameBack;
    // An online main client is left alone, and an idle one needs no stop because idleStart covers
    // it below.
    step.restart = cameBack && !facts.mainIdle && !facts.mainOnline;
    step.idleStart = facts.mainIdle || step.restart;
    // A restart passes even without the standing wish to be online, since it has just cut a
    // connection attempt short.
    if (!facts.autoStartCommunication && !step.restart)
        return step;
    if (facts.reachable) {
        step.cancelNotice = true;
        step.startAll = step.idleStart;
        step.hideActivity = step.startAll && !facts.noticeShown;
        return step;
    }
    // A restart needs a reachable host, so here idleStart simply means that the main client was
    // idle. Only a client that was doing something has to be stopped.
    if (!step.idleStart) {
        step.keepNoInetError = !facts.noticeShown && !facts.errorsPending && facts.mainOnline;
        step.stopAllDelayed = true;
        step.startCommunication = true;
    }
    step.showNoInetNotice = !facts.noticeShown;
    return step;
}

// ---- a connection's error and the no-network notice ----

ConnectionErrorStep connectionErrorStepOf(const ConnectionErrorFacts& facts)
{
    ConnectionErrorStep step;
    // Both conditions are needed: with the application put away or the host gone, the error is not
    // queued but the client is stopped.
    if (facts.active && facts.reachable) {
        step.shownLater = true;
        return step;
    }
    step.stopClient = !facts.clientIdle;
    if (!facts.main)
        return step;
    step.showNoInetNotice = !facts.noticeShown;
    // With the wish to be online already standing, or a client that was doing nothing, there is no
    // new wait to set up.
    if (facts.clientIdle || facts.autoStartCommunication)
        return step;
    step.startCommunication = facts.active;
    step.waitForNetwork = !facts.active;
    return step;
}

NoInetNoticeStep noInetNoticeOf(const NoInetNoticeFacts& facts)
{
    NoInetNoticeStep step;
    if (!facts.active)
        return step;
    // Set before the notify check, so a caller can record the user as told without arming
    // anything.
    step.markShown = true;
    if (!facts.notify)
        return step;
    const double delay = facts.errorsPending || facts.mainOnline ? facts.longDelay : facts.shortDelay;
    // The sooner notice wins. With delays of 5 and 20, one armed at 20 gives way to a new one at
    // 5, while one armed at 5 stays when 20 is asked for. Equal delays keep the armed one, so
    // repeated calls don't push it back.
    step.cancelArmed = facts.armed && facts.armedDelay > delay;
    if (facts.armed && !step.cancelArmed)
        return step;
    step.arm = true;
    step.delay = delay;
    return step;
}

// ---- a request to connect, and the status the user picks ----

StartRequestStep startRequestStepOf(const StartRequestFacts& facts)
{
    StartRequestStep step;
    // A reachable host with a busy main client yields an empty step: the request adds nothing to
    // what is running.
    if (facts.reachable) {
        step.startAll = facts.mainIdle;
        return step;
    }
    step.waitForNetwork = true;
    step.showActivity = !facts.flagsKnown;
    step.showNoInetNotice = facts.flagsKnown && !facts.noticeShown;
    return step;
}

StatusPickStep statusPickStepOf(const StatusPickFacts& facts)
{
    StatusPickStep step;
    if (facts.offline) {
        step.stopAll = facts.main;
        step.stopClient = !facts.main && !facts.stateIdle;
        return step;
    }
    // A client that was already doing something needs no start of any kind for a new status.
    if (!facts.wasIdle)
        return step;
    // Waiting for the network with the client idle: it is known to be missing.
    if (facts.autoStartCommunication && facts.stateIdle) {
        step.noInetNotice = true;
        return step;
    }
    step.startClient = !facts.main;
    step.renewWatcher = facts.main && !facts.watcherScheduled;
    step.startRequest = facts.main;
    return step;
}

// ---- the contact list's requests ----

uint32_t visibilityFlagsOf(uint32_t flags, uint32_t toggled)
{
    constexpr uint32_t kLists = Zorq::kContactFlagInvisibleList | Zorq::kContactFlagVisibleList;
    // Passing both list flags at once is also refused, because the value equals neither of them.
    if (toggled != Zorq::kContactFlagInvisibleList && toggled != Zorq::kContactFlagVisibleList)
        return flags;
    uint32_t changed = flags ^ toggled;
    // The other list is cleared only when the toggle switched this one on. A contact on the
    // visible list toggled to invisible briefly has both bits, then loses the visible one;
    // switching a list off touches nothing else.
    if (changed & toggled)
        changed &= ~(kLists ^ toggled);
    return changed;
}

QList<GroupPlace> groupPlacesAfterRemovalOf(const QList<GroupPlace>& others, int removedIndex)
{
    QList<GroupPlace> changed;
    for (const GroupPlace& group : others) {
        // Groups before the gap are left out, so the result holds only places that changed.
        if (group.index > removedIndex)
            changed.append({group.id, group.index - 1});
    }
    return changed;
}

QList<GroupPlace> groupPlacesAfterMoveOf(const GroupPlace& moved, const QList<GroupPlace>& others, int to)
{
    const int from = moved.index;
    const bool down = from < to;
    // The index `to` is counted with the moved group still in place, so a move down lands one
    // lower. From 1 to 4 it ends at 3, and groups 2 and 3 become 1 and 2. From 3 to 1 it ends at
    // 1, and groups 1 and 2 become 2 and 3. The moved group is listed even when its index stays
    // the same.
    QList<GroupPlace> changed{{moved.id, down ? to - 1 : to}};
    for (const GroupPlace& group : others) {
        if (down && group.index >= from && group.index <= to - 1)
            changed.append({group.id, group.index - 1});
        else if (!down && group.index >= to && group.index <= from - 1)
            changed.append({group.id, group.index + 1});
    }
    return changed;
}

// ---- links ----

namespace {

QString pathAfterSlash(const QUrl& url)
{
    const QString path = url.path();
    // A bare "/" counts as no path.
    return path.size() > 1 ? path.mid(1) : QString();
}

}  // namespace

OwnLink ownLinkOf(const QUrl& url, const QString& chatContactId)
{
    OwnLink link;
    if (url.scheme() != QLatin1String("zorq"))
        return link;
    // From here on the link is consumed, so an unknown host or a missing id ends as Nothing and
    // the caller does not open it.
    link.action = OwnLinkAction::Nothing;
    const QString host = url.host();
    if (host == QLatin1String("resend")) {
        const QString messageId = pathAfterSlash(url);
        if (!messageId.isEmpty() && !chatContactId.isEmpty())
            link = {OwnLinkAction::Resend, messageId, chatContactId, {}};
        return link;
    }
    if (host != QLatin1String("druvo") && host != QLatin1String("replydruvo"))
        return link;
    QString id = chatContactId;
    QString postId;
    const QString path = pathAfterSlash(url);
    if (!path.isEmpty()) {
        id = path;
        const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
        if (parts.size() >= 2) {
            id = parts[0];
            postId = parts[1];
        }
    }
    if (!id.isEmpty())
        link = {host == QLatin1String("druvo") ? OwnLinkAction::OpenBlog : OwnLinkAction::ReplyToBlog, {}, id, postId};
    return link;
}

bool resendsTo(bool sentByUser, bool failed, const QStringList& recipientIds, const QString& contactId)
{
    return sentByUser && !failed && recipientIds.contains(contactId, Qt::CaseInsensitive);
}

QString singleSignOnUrlOf(const QString& urlTemplate, const QString& target, const QString& login, const QString& key,
                          int buildNumber)
{
    QString url = urlTemplate;
    // The target is encoded as an address first and then escaped as a whole, so that its own "&"
    // and "=" stay part of one value.
    url.replace(QStringLiteral("%S_URL"), PercentEscapedString(QUrl(target).toString(QUrl::FullyEncoded)));
    url.replace(QStringLiteral("%S_LOGIN"), PercentEscapedString(login));
    url.replace(QStringLiteral("%S_KEY"), PercentEscapedString(key));
    url.replace(QStringLiteral("%S_VER"), QString::number(buildNumber));
    return url;
}

QString contactBlogUrlOf(const QString& host, const QString& contactId, const QString& postId)
{
    QString url = QStringLiteral("http://%1/my/friends-history/?frommail=%S_ID&fromid=%S_BLOG_ID").arg(host);
    // This marker does not occur inside "%S_BLOG_ID", so the first replacement leaves the second
    // marker whole.
    url.replace(QStringLiteral("%S_ID"), PercentEscapedString(contactId));
    url.replace(QStringLiteral("%S_BLOG_ID"), PercentEscapedString(postId));
    return url;
}

bool isOpenableExternalUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // A relative address has an empty scheme and is refused, as is "file".
    return url.isValid() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

// ---- account folders ----

QStringList orderedAccountIdsOf(const QStringList& folderNames, const QVariantMap& positions)
{
    QStringList ids;
    // Runs parallel to ids: each insertion must go to the same index in both lists.
    QList<qint64> placed;  // of the entries so far: their position, -1 for none
    for (const QString& id : folderNames) {
        const auto it = positions.find(id);
        if (it == positions.end()) {
            ids.append(id);
            placed.append(-1);
            continue;
        }
        const qint64 position = it->toLongLong();
        // Without a lower placed entry the folder goes to the front, ahead of unplaced ones too.
        // For x (none), a (2), b (3) the list grows as x, then a x, then a b x. Of two equal
        // positions, the later folder comes first.
        qsizetype at = 0;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            if (placed[i] >= 0 && placed[i] < position)
                at = i + 1;
        }
        ids.insert(at, id);
        placed.insert(at, position);
    }
    return ids;
}

bool isConnectionFolderName(const QString& name)
{
    const qsizetype underscore = name.indexOf(u'_');
    // Rejects "_1" and "1_" as well as a name without "_", where the index is -1.
    return underscore > 0 && underscore < name.size() - 1;
}

int32_t communicationTypeOfConnectionId(const QString& connectionId)
{
    const qsizetype underscore = connectionId.indexOf(u'_');
    if (underscore < 0)
        return 0;
    bool ok = false;
    const int type = connectionId.mid(underscore + 1).toInt(&ok);
    // A result of 0 can mean a real type 0 or text that could not be used: "a_1" gives 1, while
    // "a_7" and "a_1_2" give 0.
    return ok && (type == 0 || type == 1) ? type : 0;
}
