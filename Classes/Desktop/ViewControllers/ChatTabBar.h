#pragma once
// The chat pane's strip of tabs: movable tabs that never leave it, each with
// the contact's status icon, the name, the unread counter beside the name and
// a close button. The name gives way to the counter and the button: it is
// elided, never covered, and every tab keeps room for its first letters;
// beyond that the strip (ChatTabStrip) scrolls by whole tabs.
#include <QList>
#include <QTabBar>

class QMenu;
class QToolButton;

class ChatTabBar final : public QTabBar {
    Q_OBJECT
public:
    // A tab is at most this wide.
    static constexpr int kOptimumWidth = 200;
    // A tab shrinks no further than to show this many letters of its name.
    static constexpr int kReadableLetters = 10;

    explicit ChatTabBar(QWidget* parent = nullptr);

    // The counter beside the tab's name; 0 hides it.
    void setUnreadCount(int index, int count);
    int unreadCount(int index) const;

    // What the tab shows: its name as drawn (elided to its room), the name's
    // place and the counter's (empty without one), in the strip's coordinates.
    QString shownText(int index) const;
    QRect shownTextRect(int index) const;
    QRect counterRect(int index) const;

    // The width of every tab at its smallest.
    int minimumTabsWidth() const;

signals:
    // Tabs came, went, moved, changed their size or their counter.
    void tabsChanged();

protected:
    QSize minimumTabSizeHint(int index) const override;
    QSize tabSizeHint(int index) const override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
    void tabLayoutChange() override;

private:
    void closeTabOf(const QWidget* tail);
};

// The tabs and, when they do not all fit, arrows on both sides that move the
// tabs by one whole tab and a menu of the tabs out of view: only whole tabs
// show. An arrow and the menu's button stand out while a tab out of view on
// their side holds unread messages, so that a chat opened in the background
// is seen to be there. The selected tab is always in view.
class ChatTabStrip final : public QWidget {
    Q_OBJECT
public:
    explicit ChatTabStrip(QWidget* parent = nullptr);

    ChatTabBar* tabBar() const { return _bar; }
    QToolButton* previousButton() const { return _previous; }
    QToolButton* nextButton() const { return _next; }
    QToolButton* overflowButton() const { return _overflow; }
    // The first tab in view, and the tabs wholly in view.
    int firstShownTab() const { return _first; }
    QList<int> shownTabs() const;
    // The tabs out of view, in order.
    QList<int> hiddenTabs() const;
    // The unread messages of the tabs out of view before or after the shown ones.
    int hiddenUnreadBefore() const;
    int hiddenUnreadAfter() const;
    // The overflow button's menu, as it opens.
    QMenu* overflowMenu();
    void showPreviousTab();
    void showNextTab();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayOut(bool followCurrent);
    void scheduleRelayOut(bool followCurrent);
    // The last tab wholly in view when `_first` is the first, for this width of the view.
    int lastWhollyShown(int width) const;
    void markSigns();

    ChatTabBar* _bar;
    QWidget* _view;
    QToolButton* _previous;
    QToolButton* _next;
    QToolButton* _overflow;
    QMenu* _menu;
    int _first = 0;
    int _last = -1;
    bool _relayOutPending = false;
    bool _followCurrentPending = false;
    bool _relayingOut = false;
};
