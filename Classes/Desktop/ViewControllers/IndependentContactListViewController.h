#pragma once
// The contact-list pane: the left side of the single window, or the content
// of the contact-list window. It shows an empty panel until the list view,
// header and signed-out panel are built into it.
#include <QPointer>

class QWidget;

class IndependentContactListViewController final {
public:
    // The view is made in the window and belongs to it.
    explicit IndependentContactListViewController(QWidget& window);
    ~IndependentContactListViewController();
    IndependentContactListViewController(const IndependentContactListViewController&) = delete;
    IndependentContactListViewController& operator=(const IndependentContactListViewController&) = delete;

    // Out of line: the guarded pointers need the whole QWidget.
    QWidget* view() const;
    QWidget* window() const;

    // Builds what needs the window; nothing without one.
    void initMembers();
    // Start-up registration; a repeated call changes nothing.
    void initOnApplicationStart();
    void resetOnMainAccountChange();
    // The main account signed in here before (its list can be shown).
    bool wasAuthorized() const { return false; }

    bool isStarted() const { return _started; }

private:
    QPointer<QWidget> _window;
    QPointer<QWidget> _view;
    bool _started = false;
};
