#pragma once
// The contact hover card beside the contact list. Until the contact windows
// land it is a plain card showing the contact it got; its placement, arrow and
// closing rules are final.
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <functional>
#include <memory>

class CoreTimer;
class QLabel;
class QWidget;

namespace Zorq {
class AgentContact;
}  // namespace Zorq

class ContactInfoToolTipWindowController final : public QObject {
    Q_OBJECT
public:
    // Arrow on the left: the card stands right of the list; on the right: left of it.
    enum ArrowOrientation : int { kArrowLeft = 1, kArrowRight = 3 };
    static constexpr qreal kMinArrowY = 7;
    static constexpr double kCloseDelay = 0.5;

    explicit ContactInfoToolTipWindowController(QObject* parent = nullptr);
    ~ContactInfoToolTipWindowController() override;

    // Keeps a copy.
    void setContact(const Zorq::AgentContact& contact);
    const Zorq::AgentContact* contact() const { return _contact.get(); }
    QWidget* window() const;
    // From the card's top edge, at least kMinArrowY.
    void setArrowY(qreal y);
    qreal arrowY() const { return _arrowY; }
    void setArrowOrientation(int orientation) { _arrowOrientation = orientation; }
    int arrowOrientation() const { return _arrowOrientation; }
    // Where the pointer is, in global coordinates (tests set it by hand).
    void setPointerLocationProvider(std::function<QPoint()> provider) { _pointerLocation = std::move(provider); }

    void showWindow();
    void close();
    // Closes kCloseDelay seconds later unless the pointer is then over the card.
    void performClose();
    void cancelClose();
    void forceClose();
    bool isClosePending() const { return _closeTimer != nullptr; }
    bool isVisible() const;

signals:
    // The card's window closed; the owner drops the controller.
    void windowClosed(ContactInfoToolTipWindowController* controller);

private:
    void closeTimerFired();

    std::unique_ptr<Zorq::AgentContact> _contact;
    QPointer<QWidget> _window;
    QLabel* _label = nullptr;
    qreal _arrowY = kMinArrowY;
    int _arrowOrientation = kArrowRight;
    std::unique_ptr<CoreTimer> _closeTimer;
    std::function<QPoint()> _pointerLocation;
};

// Where a hover card goes, in screen coordinates with y down. The card is
// centred on the anchor's height and kept inside the visible frame
// vertically; it stands left of the list overlapping it by 15 points, or
// right of it (overlapping likewise) when that would leave the visible frame,
// moved left again when it would pass the frame's right edge.
struct ContactInfoToolTipPlacement {
    QPointF origin;
    int orientation = ContactInfoToolTipWindowController::kArrowRight;
    qreal arrowY = 0;  // the anchor's height in the card
};
ContactInfoToolTipPlacement PlaceContactInfoToolTip(const QPointF& anchor, const QSizeF& cardSize,
                                                    const QRectF& listRect, const QRectF& visibleFrame);
