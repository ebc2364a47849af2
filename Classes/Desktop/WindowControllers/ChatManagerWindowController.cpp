#include "ChatManagerWindowController.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"

#include "CoreLogic/DataModel/ZorqString.h"

#include <QMainWindow>

namespace {
// The chat side of the single window on its own.
constexpr int kInitialWidth = 600;
constexpr int kInitialHeight = 500;
}  // namespace

ChatManagerWindowController::ChatManagerWindowController(QString className)
    : AccountWindowController(std::move(className))
{
}

// The pane goes first, then the window (in the base) with the pane's view.
ChatManagerWindowController::~ChatManagerWindowController() = default;

std::unique_ptr<QWidget> ChatManagerWindowController::loadWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(className());
    window->setWindowTitle(Zorq::loc(QStringLiteral("TolvaneAgentCaption")));
    window->resize(kInitialWidth, kInitialHeight);
    _pane = std::make_unique<IndependentChatManagerViewController>(*window);
    window->setCentralWidget(_pane->view());
    return window;
}

QWidget* ChatManagerWindowController::addUserChat(const Zorq::AgentContact& contact, int activationType, bool)
{
    window();
    return _pane->openChatForContact(contact, activationType);
}

QStringList ChatManagerWindowController::openedChatsContactIds(const QString& accountConnectionId) const
{
    return _pane ? _pane->openedChatsContactIds(accountConnectionId) : QStringList();
}

int ChatManagerWindowController::numberOfTabs() const
{
    return _pane ? _pane->numberOfChats() : 0;
}
