#pragma once
// The chat pane's strip of tabs: movable tabs that never leave it, each with
// the contact's status icon, the name, the unread counter beside the name and
// a close button. The name gives way to the counter and the button: it is
// elided, never covered, and every tab keeps room for its first letters;
// beyond that the strip scrolls with its arrows.
#include <QTabBar>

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

protected:
    QSize minimumTabSizeHint(int index) const override;
    QSize tabSizeHint(int index) const override;
    void tabInserted(int index) override;

private:
    void closeTabOf(const QWidget* tail);
};
