#include "ChatTabBar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>

#include <algorithm>
#include <functional>

namespace {

constexpr int kCounterHeight = 14;
constexpr int kCounterGap = 4;

// The style's tab close button.
class TabCloseButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit TabCloseButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("ChatTabCloseButton"));
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setToolTip(QCoreApplication::translate("CloseButton", "Close Tab"));
        resize(sizeHint());
    }

    QSize sizeHint() const override
    {
        ensurePolished();
        return {style()->pixelMetric(QStyle::PM_TabCloseIndicatorWidth, nullptr, this),
                style()->pixelMetric(QStyle::PM_TabCloseIndicatorHeight, nullptr, this)};
    }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        option.state |= QStyle::State_AutoRaise;
        if (isEnabled() && underMouse() && !isDown())
            option.state |= QStyle::State_Raised;
        if (isDown())
            option.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_IndicatorTabClose, &option, &painter, this);
    }
};

// Right of the name: the unread counter, when there is one, and the close button.
class Tail final : public QWidget {
    Q_OBJECT
public:
    Tail(QTabBar& bar, std::function<void(const QWidget*)> close) : QWidget(&bar), _close(new TabCloseButton(this))
    {
        setObjectName(QStringLiteral("ChatTabTail"));
        QObject::connect(_close, &QAbstractButton::clicked, this, [this, close] { close(this); });
        resize(sizeHint());
    }

    int count() const { return _count; }
    void setCount(int count)
    {
        _count = std::max(count, 0);
        resize(sizeHint());
        update();
    }
    // In the tail's coordinates.
    QRect counterRect() const
    {
        if (_count < 1)
            return {};
        return {0, (height() - kCounterHeight) / 2, counterWidth(), kCounterHeight};
    }

    QSize sizeHint() const override
    {
        const QSize close = _close->sizeHint();
        const int counter = _count > 0 ? counterWidth() + kCounterGap : 0;
        return {counter + close.width(), std::max(close.height(), kCounterHeight)};
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const QSize close = _close->sizeHint();
        _close->setGeometry(width() - close.width(), (height() - close.height()) / 2, close.width(), close.height());
    }
    void paintEvent(QPaintEvent*) override
    {
        if (_count < 1)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect badge = counterRect();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x6E, 0x7E, 0x96));
        painter.drawRoundedRect(badge, kCounterHeight / 2, kCounterHeight / 2);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, QString::number(_count));
    }

private:
    int counterWidth() const
    {
        return std::max(fontMetrics().horizontalAdvance(QString::number(_count)) + 8, 16);
    }

    QAbstractButton* _close;
    int _count = 0;
};

Tail* tailOf(const QTabBar& bar, int index)
{
    return static_cast<Tail*>(bar.tabButton(index, QTabBar::RightSide));
}

}  // namespace

ChatTabBar::ChatTabBar(QWidget* parent) : QTabBar(parent)
{
    setMovable(true);
    // The close buttons are the tails' own.
    setTabsClosable(false);
    setExpanding(false);
    setUsesScrollButtons(true);
    setElideMode(Qt::ElideRight);
    setDrawBase(false);
}

void ChatTabBar::tabInserted(int index)
{
    setTabButton(index, RightSide, new Tail(*this, [this](const QWidget* tail) { closeTabOf(tail); }));
    QTabBar::tabInserted(index);
}

void ChatTabBar::closeTabOf(const QWidget* tail)
{
    for (int i = 0; i < count(); ++i) {
        if (tabButton(i, RightSide) == tail) {
            emit tabCloseRequested(i);
            return;
        }
    }
}

void ChatTabBar::setUnreadCount(int index, int count)
{
    Tail* tail = tailOf(*this, index);
    if (!tail || tail->count() == std::max(count, 0))
        return;
    tail->setCount(count);
    // Set anew, the button's new width is laid out: the name gives way to it.
    setTabButton(index, RightSide, nullptr);
    setTabButton(index, RightSide, tail);
}

int ChatTabBar::unreadCount(int index) const
{
    const Tail* tail = tailOf(*this, index);
    return tail ? tail->count() : 0;
}

QString ChatTabBar::shownText(int index) const
{
    if (index < 0 || index >= count())
        return {};
    QStyleOptionTab option;
    initStyleOption(&option, index);
    return option.text;
}

QRect ChatTabBar::shownTextRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    QStyleOptionTab option;
    initStyleOption(&option, index);
    return style()->subElementRect(QStyle::SE_TabBarTabText, &option, this);
}

QRect ChatTabBar::counterRect(int index) const
{
    const Tail* tail = tailOf(*this, index);
    const QRect counter = tail ? tail->counterRect() : QRect();
    return counter.isEmpty() ? QRect() : counter.translated(tail->pos());
}

QSize ChatTabBar::tabSizeHint(int index) const
{
    const QSize hint = QTabBar::tabSizeHint(index);
    return {std::min(hint.width(), kOptimumWidth), hint.height()};
}

QSize ChatTabBar::minimumTabSizeHint(int index) const
{
    const QSize hint = tabSizeHint(index);
    const QString text = tabText(index);
    if (text.size() <= kReadableLetters)
        return hint;
    // The whole tab less the part of the name past its first letters.
    const QFontMetrics metrics = fontMetrics();
    const int cut = metrics.horizontalAdvance(text) -
                    metrics.horizontalAdvance(text.left(kReadableLetters) + QChar(0x2026));
    return {std::min(hint.width(), QTabBar::tabSizeHint(index).width() - std::max(cut, 0)), hint.height()};
}

#include "ChatTabBar.moc"
