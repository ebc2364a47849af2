#include "Classes/Desktop/Views/WindowVibrator.h"

#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <ctime>

WindowVibrator::WindowVibrator(QWidget* window, QObject* parent) : QObject(parent), _window(window) {}

WindowVibrator::~WindowVibrator()
{
    if (_animation) {
        _animation->stop();
        delete _animation;
        if (_window)
            _window->move(_startPos);
    }
}

void WindowVibrator::startAnimating()
{
    if (!_window)
        return;
    if (_animation) {
        _animation->stop();
        delete _animation;
        _animation = nullptr;
        _window->move(_startPos);
    }
    if (!_random) {
        std::srand(unsigned(std::time(nullptr)));
        _random = [] { return std::rand(); };
    }
    _startPos = _window->pos();
    auto* group = new QSequentialAnimationGroup(this);
    _animation = group;
    const int n = _stepTime > 0 ? int(_duration / _stepTime) : 0;
    // The place in y-up terms is (0, 0): every move is relative to it.
    for (int i = 0; i < n - 1; ++i) {
        const int r1 = _random();
        const int r2 = _random();
        addOriginAnimating(QPoint(5 - r1 % 10, 5 - r2 % 10));
    }
    addOriginAnimating(QPoint(0, 0));
    connect(group, &QAbstractAnimation::finished, this, [this, group] {
        if (_animation == group)
            _animation = nullptr;
        group->deleteLater();
        emit finished();
    });
    group->start();
}

void WindowVibrator::addOriginAnimating(QPoint yUpOffset)
{
    QSequentialAnimationGroup* group = _animation;
    auto* move = new QPropertyAnimation(_window, "pos", group);
    move->setDuration(std::max(1, int(std::lround(_stepTime * 1000))));
    // y-up: moving the origin up is a smaller y on screen.
    move->setEndValue(_startPos + QPoint(yUpOffset.x(), -yUpOffset.y()));
    group->addAnimation(move);
}
