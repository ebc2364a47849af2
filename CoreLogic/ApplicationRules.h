#pragma once
// The application manager's rules as functions of what it knows, without the
// accounts, their clients, timers or files: what a reachability report and a
// connection's error do to the connections, when the no-network notice shows, what a request to connect and the
// status the user picks do, how the groups are renumbered, a
// contact's place on the visibility lists, which link is the application's own and what it asks, the single sign-on
// address, and the order and names of the account folders. The manager and its parts ask them and do what they say.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

class QUrl;

// ---- reachability of the main client's host ----

struct ReachabilityFacts {
    bool reachable = false;  // the host, as the watcher reports it now
    // The watcher saw the host reachable before this report (a change under
    // a live connection): the watcher is made again after a while.
    bool watcherWasReachable = false;
    bool reachableBefore = false;  // as the manager's last report had it
    bool mainIdle = true;          // the main client does nothing (or there is none)
    bool mainOnline = false;
    bool autoStartCommunication = false;  // the core waits to be online
    bool noticeShown = false;             // the user was told the network is missing
    bool errorsPending = false;           // some connection's error waits to be shown
};

// What the manager does, in this order.
struct ReachabilityStep {
    bool retryTimer = false;   // arm the watcher's retry timer; false: stop it
    bool clearErrors = false;  // the pending errors are stale
    // The network changed under a connecting, closing or failed main client:
    // every client stops at once and the core wants to be online again.
    bool restart = false;
    bool cancelNotice = false;  // the pending no-network notice
    // The host is back and nothing runs: the wish is met, every idle client starts.
    bool startAll = false;
    bool hideActivity = false;  // with startAll: the activity the wait showed ends
    // The host is gone under a running main client:
    bool keepNoInetError = false;     // the main connection's error says so
    bool stopAllDelayed = false;      // every client stops, its goodbye sent
    bool showNoInetNotice = false;    // the activity ends, the notice is armed
    bool startCommunication = false;  // the start request waits for the network again; the notice counts as shown
    // The answer to the report: the main client was idle, or was stopped to start over.
    bool idleStart = false;
};

ReachabilityStep reachabilityStepOf(const ReachabilityFacts& facts);

// ---- a connection's error ----

struct ConnectionErrorFacts {
    bool active = false;     // the application is in use (not put away, the session not locked)
    bool reachable = false;  // the main client's host
    bool main = false;       // the error is the main connection's
    bool clientIdle = true;  // the client reporting it does nothing
    bool autoStartCommunication = false;
    bool noticeShown = false;
};

// What the manager does, in this order.
struct ConnectionErrorStep {
    // In use with the host reachable: the error waits to be shown, and the
    // client decides on its own whether to connect again. Nothing else is done.
    bool shownLater = false;
    bool stopClient = false;  // its goodbye sent
    // The main connection's: the user is told the network is missing (once),
    bool showNoInetNotice = false;
    // and the core waits for it: asking at once while in use, else marked to
    // start when the network returns.
    bool startCommunication = false;
    bool waitForNetwork = false;
};

ConnectionErrorStep connectionErrorStepOf(const ConnectionErrorFacts& facts);

// ---- the no-network notice ----

struct NoInetNoticeFacts {
    bool active = false;
    bool notify = false;  // a notice is wanted, not only the mark that one was given
    bool errorsPending = false;
    bool mainOnline = false;
    bool armed = false;  // a notice is armed, with this delay
    double armedDelay = 0;
    double shortDelay = 0;
    double longDelay = 0;  // after an error, or while online: an outage may be brief
};

struct NoInetNoticeStep {
    bool markShown = false;    // the user counts as told
    bool cancelArmed = false;  // the armed notice waits longer than this one would
    bool arm = false;          // a notice is armed now, in `delay` seconds
    double delay = 0;
};

// The pending errors are dropped in any case: the notice says it.
NoInetNoticeStep noInetNoticeOf(const NoInetNoticeFacts& facts);

// ---- a request to connect, and the status the user picks ----

struct StartRequestFacts {
    bool reachable = false;    // the main client's host
    bool mainIdle = true;      // the main client does nothing (or there is none)
    bool flagsKnown = false;   // the watcher has reported since it started
    bool noticeShown = false;  // as it was before the request, which clears the mark
};

struct StartRequestStep {
    // The host is reachable and the main client idle: every idle client starts.
    bool startAll = false;
    // The host is not reachable: the core waits for the network,
    bool waitForNetwork = false;
    bool showActivity = false;      // for the watcher's first report, which starts the clients,
    bool showNoInetNotice = false;  // or, known to be missing, the user is told (once).
};

StartRequestStep startRequestStepOf(const StartRequestFacts& facts);

struct StatusPickFacts {
    bool offline = false;   // the user signs the connection off
    bool main = false;      // the main connection's status
    bool wasIdle = true;    // the client did nothing before it took the status
    bool stateIdle = true;  // its state once it took the status, or its call ended
    bool autoStartCommunication = false;
    bool watcherScheduled = false;
};

// What follows the status given to the client (and the activity shown when signing on), in this order.
struct StatusPickStep {
    // Signing on from idle:
    bool startClient = false;   // another connection starts on its own
    bool renewWatcher = false;  // the main one: the watcher made anew when it watches nothing,
    bool startRequest = false;  // then the start request;
    bool noInetNotice = false;  // the network known missing: the notice at once, the client told it stays idle.
    // Signing off, its call ended first (the main connection's: every account's call):
    bool stopAll = false;     // the main one: every client stops, the wish to be online and the watcher with them
    bool stopClient = false;  // another one that does something stops alone
};

StatusPickStep statusPickStepOf(const StatusPickFacts& facts);

// ---- the contact list's requests ----

// A contact's flags after the user toggles one of the visibility lists
// (kContactFlagVisibleList or kContactFlagInvisibleList; any other flag
// leaves them as they are): a contact is on one of the two at most.
uint32_t visibilityFlagsOf(uint32_t flags, uint32_t toggled);

struct GroupPlace {
    QString id;
    int index = 0;
    bool operator==(const GroupPlace&) const = default;
};

// The ordinary groups (other than the one removed) whose index changes when
// the group at removedIndex goes: those after it close the gap.
QList<GroupPlace> groupPlacesAfterRemovalOf(const QList<GroupPlace>& others, int removedIndex);
// The group moved before the index `to` (the list's next free index: last):
// the moved group first, then the others (ordinary, in list order) whose
// index changes.
QList<GroupPlace> groupPlacesAfterMoveOf(const GroupPlace& moved, const QList<GroupPlace>& others, int to);

// ---- links ----

enum class OwnLinkAction {
    NotOurs,      // not the application's scheme: the caller opens it
    Nothing,      // ours, and consumed without an effect
    Resend,       // send the user's message again to the chat's contact
    OpenBlog,     // open the contact's micro-post on the web
    ReplyToBlog,  // open the reply editor on the contact's micro-post
};

struct OwnLink {
    OwnLinkAction action = OwnLinkAction::NotOurs;
    QString messageId;  // Resend
    QString contactId;  // the chat's contact, or the one the link names
    QString postId;     // empty: the contact's last
};

// A link as clicked in the chat with the contact ("zorq://resend/<message>",
// "zorq://druvo/[<contact>[/<post>]]", "zorq://replydruvo/...").
OwnLink ownLinkOf(const QUrl& url, const QString& chatContactId);

// Whether a message found by a resend link goes out again: only what the
// user sent, without an error, to that very contact (ids compared without case).
bool resendsTo(bool sentByUser, bool failed, const QStringList& recipientIds, const QString& contactId);

// The single sign-on address: the template's "%S_URL" (the target, encoded,
// then escaped), "%S_LOGIN", "%S_KEY" (escaped) and "%S_VER" replaced.
QString singleSignOnUrlOf(const QString& urlTemplate, const QString& target, const QString& login, const QString& key,
                          int buildNumber);
// The contact's micro-post on the social network's host.
QString contactBlogUrlOf(const QString& host, const QString& contactId, const QString& postId);
// Links that come from outside open in the browser only with these schemes.
bool isOpenableExternalUrl(const QUrl& url);

// ---- account folders ----

// The account folders in the user's order: a folder with a position goes
// after every placed folder with a lower one; one without keeps its turn.
QStringList orderedAccountIdsOf(const QStringList& folderNames, const QVariantMap& positions);
// A connection's folder is named "<type>_<number>": something on each side of an "_".
bool isConnectionFolderName(const QString& name);
// The type after the first "_" when it is 0 or 1; 0 otherwise.
int32_t communicationTypeOfConnectionId(const QString& connectionId);
