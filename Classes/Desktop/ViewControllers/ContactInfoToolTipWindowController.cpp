#include "ContactInfoToolTipWindowController.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"

#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QCursor>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace {

constexpr qreal kListOverlap = 15;

// Emits when it closes, so the card's owner hears of every way it goes.
class CardWindow final : public QWidget {
    Q_OBJECT
public:
    explicit CardWindow(std::function<void()> onClose)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), _onClose(std::move(onClose))
    {
        setObjectName(QStringLiteral("ContactInfoToolTipWindowController"));
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        if (_onClose)
            _onClose();
    }

private:
    std::function<void()> _onClose;
};

}  // namespace

ContactInfoToolTipWindowController::ContactInfoToolTipWindowController(QObject* parent) : QObject(parent)
{
    auto* window = new CardWindow([this] {
        _closeTimer.reset();
        emit windowClosed(this);
    });
    window->resize(260, 120);
    _label = new QLabel(window);
    _label->setWordWrap(true);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(_label);
    _window = window;
}

ContactInfoToolTipWindowController::~ContactInfoToolTipWindowController()
{
    _closeTimer.reset();
    if (_window) {
        // Gone with the controller: no close signal to an owner that is dropping it.
        _window->hide();
        delete _window.data();
    }
}

void ContactInfoToolTipWindowController::setContact(const Zorq::AgentContact& contact)
{
    _contact = std::make_unique<Zorq::AgentContact>(contact);
    _label->setText(contact.nickname() + QLatin1Char('\n') + contact.getId() + QLatin1Char('\n') +
                    ShownStatusTitle(contact));
}

QWidget* ContactInfoToolTipWindowController::window() const
{
    return _window;
}

void ContactInfoToolTipWindowController::setArrowY(qreal y)
{
    _arrowY = std::max(y, kMinArrowY);
}

void ContactInfoToolTipWindowController::showWindow()
{
    cancelClose();
    if (_window)
        _window->show();
}

bool ContactInfoToolTipWindowController::isVisible() const
{
    return _window && _window->isVisible();
}

void ContactInfoToolTipWindowController::close()
{
    _closeTimer.reset();
    if (_window)
        _window->close();
}

void ContactInfoToolTipWindowController::performClose()
{
    _closeTimer = CoreClock::current().schedule(kCloseDelay, false, [this] { closeTimerFired(); });
}

void ContactInfoToolTipWindowController::cancelClose()
{
    _closeTimer.reset();
}

void ContactInfoToolTipWindowController::forceClose()
{
    close();
}

void ContactInfoToolTipWindowController::closeTimerFired()
{
    const QPoint pointer = _pointerLocation ? _pointerLocation() : QCursor::pos();
    if (_window && _window->frameGeometry().contains(pointer)) {
        _closeTimer.reset();
        return;
    }
    close();
}

ContactInfoToolTipPlacement PlaceContactInfoToolTip(const QPointF& anchor, const QSizeF& cardSize,
                                                    const QRectF& listRect, const QRectF& visibleFrame)
{
    ContactInfoToolTipPlacement out;
    qreal top = anchor.y() - cardSize.height() / 2;
    if (top + cardSize.height() > visibleFrame.bottom())
        top = visibleFrame.bottom() - cardSize.height();
    if (top < visibleFrame.top())
        top = visibleFrame.top();
    qreal left = listRect.left() - cardSize.width() + kListOverlap;
    out.orientation = ContactInfoToolTipWindowController::kArrowRight;
    if (left < visibleFrame.left()) {
        left = listRect.left() + listRect.width() - kListOverlap;
        out.orientation = ContactInfoToolTipWindowController::kArrowLeft;
        if (left + cardSize.width() > visibleFrame.right())
            left = visibleFrame.right() - cardSize.width();
    }
    out.origin = QPointF(left, top);
    out.arrowY = anchor.y() - top;
    return out;
}

#include "ContactInfoToolTipWindowController.moc"
