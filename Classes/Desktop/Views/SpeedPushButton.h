#pragma once
// A push button that acts on mouse-down: clicked() fires at the press, with no
// pressed look and nothing on release.
#include <QPushButton>

class SpeedPushButton final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
