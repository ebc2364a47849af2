#pragma once
// The chat pane of the single window: a tab strip over a tabless tab view
// with one page per open chat, keyed by the contact's full id. Until the chat
// dialog is built each page is an empty place holding the chat's ids.
#include <QObject>
#include <QPointer>
#include <QStringList>

class QStackedWidget;
class QTabBar;
class QWidget;

namespace Zorq {
class AgentContact;
}

class IndependentChatManagerViewController final : public QObject {
public:
    static constexpr int kTabStripHeight = 24;

    // The view is made in the window and belongs to it.
    explicit IndependentChatManagerViewController(QWidget& window);
    ~IndependentChatManagerViewController() override;

    // Out of line: the guarded pointers need the whole QWidget.
    QWidget* view() const;
    QWidget* window() const;
    // The strip of tabs, and the pages under it.
    QTabBar* tabView() const { return _tabView; }
    QStackedWidget* tablessTabView() const { return _tablessTabView; }

    // Finds the contact's chat or adds it; activation type 1 also selects it.
    // The chat's page; null when the contact has no account connection id.
    QWidget* openChatForContact(const Zorq::AgentContact& contact, int activationType);
    // Contact ids of the open chats in tab order, of every account or of one.
    QStringList openedChatsContactIds() const;
    QStringList openedChatsContactIds(const QString& accountConnectionId) const;
    int numberOfChats() const;
    // The ids a chat page stands for.
    static QString accountConnectionIdOfDialog(const QWidget& dialog);
    static QString contactIdOfDialog(const QWidget& dialog);
    // The chat page in front; null without chats.
    QWidget* selectedDialog() const;
    // Closes the dialog's tab (null: the selected one). The flag is for
    // standalone dialog windows, which this pane never holds.
    void closeTabViewItemForDialog(QWidget* dialog, bool closeDialogWindow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int indexOfChat(const QString& fullId) const;
    void layoutViews();

    QPointer<QWidget> _window;
    QPointer<QWidget> _view;
    QTabBar* _tabView = nullptr;
    QStackedWidget* _tablessTabView = nullptr;
};
