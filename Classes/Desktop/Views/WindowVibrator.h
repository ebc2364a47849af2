#pragma once
// Shakes a window: a run of small animated moves around its place, then back.
// The animation runs on the event loop; finished() tells when it is over.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QSequentialAnimationGroup;

class WindowVibrator final : public QObject {
    Q_OBJECT
public:
    static constexpr double kDefaultDuration = 0.9;
    // The window's animation time for a change of a few points.
    static constexpr double kDefaultStepTime = 0.05;

    explicit WindowVibrator(QWidget* window, QObject* parent = nullptr);
    ~WindowVibrator() override;

    QWidget* window() const { return _window; }
    void setWindow(QWidget* window) { _window = window; }
    double duration() const { return _duration; }
    void setDuration(double seconds) { _duration = seconds; }
    double stepTime() const { return _stepTime; }
    void setStepTime(double seconds) { _stepTime = seconds; }
    // The random source; the C generator seeded with the time unless set.
    void setRandom(std::function<int()> random) { _random = std::move(random); }

    // Starts the shake (nothing without a window); a running one is stopped
    // and its window put back first.
    void startAnimating();
    bool isAnimating() const { return _animation != nullptr; }

signals:
    void finished();

private:
    // Appends an animated move of the window to the y-up origin (x, y) of
    // its screen.
    void addOriginAnimating(QPoint yUpOrigin);

    QPointer<QWidget> _window;
    double _duration = kDefaultDuration;
    double _stepTime = kDefaultStepTime;
    std::function<int()> _random;
    QSequentialAnimationGroup* _animation = nullptr;  // a child while running
    QPoint _startPos;
};
