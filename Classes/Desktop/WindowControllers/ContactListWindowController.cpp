/*
 * Keeps one main window around a contact-list pane. A close request for that window is answered by
 * hiding it, so the window and its content are still there for the next showing, and its zoomed
 * frame is worked out from its current geometry and minimum width.
 */
#include "ContactListWindowController.h"

#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"

#include <QMainWindow>

namespace {
// A list column's shape until the window keeps its own frame.
constexpr int kInitialWidth = 280;
constexpr int kInitialHeight = 600;
}  // namespace

ContactListWindowController::ContactListWindowController() : _window(std::make_unique<QMainWindow>())
{
    _window->setObjectName(QStringLiteral("ContactListWindow"));
    _window->resize(kInitialWidth, kInitialHeight);
}

ContactListWindowController::~ContactListWindowController() = default;

bool ContactListWindowController::windowShouldClose(QWidget* window)
{
    if (window != _window.get())
        return true;
    _window->hide();
    return false;
}

QRect ContactListWindowController::windowWillUseStandardFrame(QWidget* window, const QRect& defaultFrame) const
{
    if (window != _window.get())
        return defaultFrame;
    return IndependentContactListViewController::standardFrame(_window->geometry(), _window->minimumWidth(),
                                                               defaultFrame);
}

void ContactListWindowController::setContactListViewController(IndependentContactListViewController* pane)
{
    _contactListViewController = pane;
    if (!pane)
        return;
    // The window takes ownership of the view here. The pane's initMembers runs afterwards, when
    // the view already sits in its window.
    _window->setCentralWidget(pane->view());
    pane->initMembers();
}
