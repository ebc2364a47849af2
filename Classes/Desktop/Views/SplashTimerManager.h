#pragma once
// The application's one blink clock: every blinking indicator registers and
// is called on each step to redraw with indicationAlpha(). The clock runs
// exactly while something is registered. A registration does not keep its
// object alive; an object destroyed without unregistering is dropped, never
// called.
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class SplashTimerManager final : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(SplashTimerManager*)>;
    // Makes a repeating timer (a child of the manager) that calls `tick` with
    // itself every `intervalSeconds`; deleting it stops it.
    using TimerFactory =
        std::function<QObject*(SplashTimerManager* owner, double intervalSeconds, std::function<void(QObject*)> tick)>;

    static constexpr double kInterval = 0.50526315;

    explicit SplashTimerManager(QObject* parent = nullptr);
    explicit SplashTimerManager(TimerFactory timerFactory, QObject* parent = nullptr);
    ~SplashTimerManager() override;

    // Registers the object, or replaces the callback of one already registered.
    void addSplashDelegate(QObject* object, Callback callback);
    void removeSplashDelegate(QObject* object);

    double indicationAlpha() const { return _indicationAlpha; }
    bool isRunning() const { return _indicationTimer != nullptr; }

private:
    struct Registration {
        QPointer<QObject> object;
        const QObject* identity = nullptr;
        Callback callback;
    };

    void startTimer();
    void stopTimer();
    void onTick(QObject* timer);
    void dropDestroyed();

    TimerFactory _timerFactory;
    QPointer<QObject> _indicationTimer;
    QList<Registration> _delegates;
    double _indicationAlpha = 0.05f;
    bool _isIndicationAlphaIncreases = true;
};
