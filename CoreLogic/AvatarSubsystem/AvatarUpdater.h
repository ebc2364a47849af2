#pragma once
// Checks cached small pictures for changes with HEAD requests, one at a
// time: first some seconds after activation, then periodically; pictures
// that changed are downloaded again by force through the manager.
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

class AvatarHttpRequest;
class AvatarManager;
class QTimer;
struct AvatarHttpResult;

class AvatarUpdater final {
public:
    explicit AvatarUpdater(AvatarManager& avatarManager);
    ~AvatarUpdater();
    AvatarUpdater(const AvatarUpdater&) = delete;
    AvatarUpdater& operator=(const AvatarUpdater&) = delete;

    // On with no timer: the first run after the first-check delay, or after
    // what is left of the period since the main account's last check when
    // that is longer. Off: the timer goes (a run in progress still ends by
    // scheduling the next one).
    void setAutoUpdateActive(bool active);
    bool autoUpdateActive() const { return !_timer.isNull(); }

    // Checks the URL in the current run unless the run's list holds it
    // already (until the next periodic run rebuilds the list).
    void forceUpdateCheckWithId(const QString& email, int avatarType);

    // Seconds from scheduling to the next periodic run; none without a timer.
    std::optional<double> scheduledDelay() const;
    bool isChecking() const { return !_connection.isNull(); }

private:
    void schedule(double seconds);
    void onTimer(QTimer* timer);
    void checkNext();
    void onChecked(AvatarHttpRequest* request, const AvatarHttpResult& result);
    void refetch(const QString& url);
    void dropConnection();

    AvatarManager& _avatarManager;
    QObject _timerContext;
    QStringList _arr;
    qsizetype _pos = 0;
    // A child of the context: it goes with it.
    QPointer<QTimer> _timer;
    QObjectOwner<AvatarHttpRequest> _connection;
    QString _path;
};
