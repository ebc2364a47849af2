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

void ContactListWindowController::setContactListViewController(IndependentContactListViewController* pane)
{
    _contactListViewController = pane;
    if (pane)
        _window->setCentralWidget(pane->view());
}
