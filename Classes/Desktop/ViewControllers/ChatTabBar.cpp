#include "ChatTabBar.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionTab>
#include <QTimer>
#include <QToolButton>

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
    emit tabsChanged();
}

void ChatTabBar::tabRemoved(int index)
{
    QTabBar::tabRemoved(index);
    emit tabsChanged();
}

void ChatTabBar::tabLayoutChange()
{
    QTabBar::tabLayoutChange();
    emit tabsChanged();
}

int ChatTabBar::minimumTabsWidth() const
{
    int width = 0;
    for (int i = 0; i < count(); ++i)
        width += minimumTabSizeHint(i).width();
    return width;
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
    emit tabsChanged();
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

// ---- ChatTabStrip ----

namespace {

const QColor kUnreadSignColor(0x6E, 0x7E, 0x96);

// The button stands out while tabs out of view on its side hold unread messages.
void markUnread(QToolButton& button, int unread)
{
    const bool marked = unread > 0;
    if (button.property("unread").toInt() == unread)
        return;
    button.setProperty("unread", unread);
    button.setStyleSheet(marked ? QStringLiteral("QToolButton { background-color: %1; color: white; border-radius: 3px; }")
                                      .arg(kUnreadSignColor.name())
                                : QString());
}

}  // namespace

ChatTabStrip::ChatTabStrip(QWidget* parent)
    : QWidget(parent),
      _view(new QWidget(this)),
      _previous(new QToolButton(this)),
      _next(new QToolButton(this)),
      _overflow(new QToolButton(this)),
      _menu(new QMenu(_overflow))
{
    _bar = new ChatTabBar(_view);
    _previous->setObjectName(QStringLiteral("ChatTabPreviousButton"));
    _next->setObjectName(QStringLiteral("ChatTabNextButton"));
    _overflow->setObjectName(QStringLiteral("ChatTabOverflowButton"));
    for (QToolButton* button : {_previous, _next, _overflow}) {
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->hide();
    }
    _previous->setArrowType(Qt::LeftArrow);
    _next->setArrowType(Qt::RightArrow);
    _overflow->setText(QString(QChar(0x00BB)));
    _overflow->setPopupMode(QToolButton::InstantPopup);
    _overflow->setMenu(_menu);
    connect(_menu, &QMenu::aboutToShow, this, [this] { overflowMenu(); });
    connect(_previous, &QToolButton::clicked, this, &ChatTabStrip::showPreviousTab);
    connect(_next, &QToolButton::clicked, this, &ChatTabStrip::showNextTab);
    connect(_bar, &ChatTabBar::tabsChanged, this, [this] { scheduleRelayOut(false); });
    connect(_bar, &QTabBar::tabMoved, this, [this] { scheduleRelayOut(false); });
    connect(_bar, &QTabBar::currentChanged, this, [this] { scheduleRelayOut(true); });
}

void ChatTabStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayOut(true);
}

void ChatTabStrip::scheduleRelayOut(bool followCurrent)
{
    _followCurrentPending = _followCurrentPending || followCurrent;
    if (_relayingOut || _relayOutPending)
        return;
    _relayOutPending = true;
    QTimer::singleShot(0, this, [this] { relayOut(false); });
}

int ChatTabStrip::lastWhollyShown(int room) const
{
    const int left = _bar->tabRect(_first).left();
    int last = _first;
    while (last + 1 < _bar->count() && _bar->tabRect(last + 1).right() + 1 - left <= room)
        ++last;
    return last;
}

// All tabs at their smallest do not fit: the view shows whole tabs only, from
// `_first` on, and keeps the selected one in view when it changed.
void ChatTabStrip::relayOut(bool followCurrent)
{
    if (_relayingOut)
        return;
    const QScopedValueRollback guard(_relayingOut, true);
    followCurrent = followCurrent || _followCurrentPending;
    _relayOutPending = false;
    _followCurrentPending = false;
    const int count = _bar->count();
    const int needed = _bar->minimumTabsWidth();
    if (count == 0 || needed <= width()) {
        _first = 0;
        _last = count - 1;
        _view->setGeometry(rect());
        _bar->setGeometry(rect());
        for (QToolButton* button : {_previous, _next, _overflow})
            button->hide();
        markSigns();
        return;
    }
    const int arrow = _previous->sizeHint().width();
    // Room for the count of unread messages out of view, so that it never cuts into the tabs.
    const int more = std::max(_overflow->sizeHint().width(),
                              _overflow->fontMetrics().horizontalAdvance(QStringLiteral("\u00BB 999")) + 12);
    const int room = std::max(0, width() - 2 * arrow - more);
    // Every tab at its smallest; the view moves the bar under it.
    _bar->setGeometry(_bar->x(), 0, needed, height());
    _first = std::clamp(_first, 0, count - 1);
    const int current = _bar->currentIndex();
    if (followCurrent && current >= 0) {
        _first = std::min(_first, current);
        while (_first < current && lastWhollyShown(room) < current)
            ++_first;
    }
    // No room is left empty at the end while tabs before the first could show.
    while (_first > 0 && _bar->tabRect(count - 1).right() + 1 - _bar->tabRect(_first - 1).left() <= room)
        --_first;
    _last = lastWhollyShown(room);
    const int left = _bar->tabRect(_first).left();
    _view->setGeometry(arrow, 0, _bar->tabRect(_last).right() + 1 - left, height());
    _bar->move(-left, 0);
    _previous->setGeometry(0, 0, arrow, height());
    _next->setGeometry(width() - more - arrow, 0, arrow, height());
    _overflow->setGeometry(width() - more, 0, more, height());
    for (QToolButton* button : {_previous, _next, _overflow})
        button->show();
    _previous->setEnabled(_first > 0);
    _next->setEnabled(_last < count - 1);
    markSigns();
}

QList<int> ChatTabStrip::shownTabs() const
{
    QList<int> shown;
    for (int i = _first; i <= _last && i < _bar->count(); ++i)
        shown << i;
    return shown;
}

QList<int> ChatTabStrip::hiddenTabs() const
{
    QList<int> hidden;
    for (int i = 0; i < _bar->count(); ++i) {
        if (i < _first || i > _last)
            hidden << i;
    }
    return hidden;
}

int ChatTabStrip::hiddenUnreadBefore() const
{
    int unread = 0;
    for (int i = 0; i < std::min(_first, _bar->count()); ++i)
        unread += _bar->unreadCount(i);
    return unread;
}

int ChatTabStrip::hiddenUnreadAfter() const
{
    int unread = 0;
    for (int i = std::max(_last + 1, 0); i < _bar->count(); ++i)
        unread += _bar->unreadCount(i);
    return unread;
}

void ChatTabStrip::markSigns()
{
    const int before = hiddenUnreadBefore();
    const int after = hiddenUnreadAfter();
    markUnread(*_previous, before);
    markUnread(*_next, after);
    markUnread(*_overflow, before + after);
    _overflow->setText(before + after > 0 ? QStringLiteral("%1 %2").arg(QChar(0x00BB)).arg(before + after)
                                          : QString(QChar(0x00BB)));
}

QMenu* ChatTabStrip::overflowMenu()
{
    _menu->clear();
    for (int i : hiddenTabs()) {
        const int unread = _bar->unreadCount(i);
        const QString title = unread > 0 ? QStringLiteral("%1 (%2)").arg(_bar->tabText(i)).arg(unread)
                                         : _bar->tabText(i);
        QAction* item = _menu->addAction(_bar->tabIcon(i), title);
        connect(item, &QAction::triggered, this, [this, i] {
            if (i < _bar->count())
                _bar->setCurrentIndex(i);
        });
    }
    return _menu;
}

void ChatTabStrip::showPreviousTab()
{
    if (_first <= 0)
        return;
    --_first;
    relayOut(false);
}

void ChatTabStrip::showNextTab()
{
    if (_last >= _bar->count() - 1)
        return;
    ++_first;
    relayOut(false);
}

#include "ChatTabBar.moc"
