/*
 * Builds a call window as one parentless widget with a video area over a strip of controls, and
 * lets another implementation take its place. create() asks the installed factory first and falls
 * back to this class. close() ends an active call and then goes through closeWithoutStop(), which
 * hides the widget without destroying it, so showWindow() can bring the same one back.
 */
#include "Classes/Desktop/Views/ChatVideoWindowController.h"

#include "CoreLogic/CallServices.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

ChatVideoWindowController::Factory& installedFactory()
{
    static ChatVideoWindowController::Factory factory;
    return factory;
}

}  // namespace

ChatVideoWindowController::ChatVideoWindowController(const QString& contactId)
    : _window(std::make_unique<QWidget>())
{
    auto* layout = new QVBoxLayout(_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Owned by the window as Qt children; the raw pointers are valid while _window lives.
    _videoView = new QWidget(_window.get());
    _controlsView = new QWidget(_window.get());
    layout->addWidget(_videoView, 1);
    layout->addWidget(_controlsView);
    // Virtual, but during construction this class's version runs, not an override.
    setContactId(contactId);
}

ChatVideoWindowController::~ChatVideoWindowController() = default;

std::unique_ptr<ChatVideoWindowController> ChatVideoWindowController::create(const QString& contactId)
{
    if (installedFactory())
        return installedFactory()(contactId);
    return std::make_unique<ChatVideoWindowController>(contactId);
}

void ChatVideoWindowController::setFactory(Factory factory)
{
    installedFactory() = std::move(factory);
}

void ChatVideoWindowController::setContactId(const QString& contactId)
{
    _contactId = contactId;
    _window->setWindowTitle(contactId);
}

QWidget* ChatVideoWindowController::window() const
{
    return _window.get();
}

QWidget* ChatVideoWindowController::videoView() const
{
    return _videoView;
}

QWidget* ChatVideoWindowController::controlsView() const
{
    return _controlsView;
}

void ChatVideoWindowController::showWindow()
{
    _window->show();
    _window->raise();
}

void ChatVideoWindowController::close()
{
    VOIPSession& session = VOIPSession::sharedInstance();
    if (session.isActive())
        session.stopCall();
    closeWithoutStop();
}

void ChatVideoWindowController::closeWithoutStop()
{
    _window->hide();
}
