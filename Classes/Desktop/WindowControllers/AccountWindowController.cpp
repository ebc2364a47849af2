#include "AccountWindowController.h"

#include <QEvent>
#include <QWidget>

AccountWindowController::AccountWindowController(QString className) : _className(std::move(className)) {}

AccountWindowController::~AccountWindowController()
{
    if (_window)
        _window->removeEventFilter(this);
}

void AccountWindowController::windowDidLoad()
{
    if (QWidget* loaded = setWindow(loadWindow().release()))
        loaded->installEventFilter(this);
}

void AccountWindowController::close()
{
    windowWillClose();
    if (_window)
        _window->hide();
}

bool AccountWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != _window || event->type() != QEvent::Close || !event->isAccepted())
        return false;
    if (!_closing && !windowShouldClose()) {
        event->ignore();
        return true;
    }
    windowWillClose();
    return false;
}

// The window stays until the controller goes: callers up the stack may still
// hold either.
void AccountWindowController::windowWillClose()
{
    if (_closing)
        return;
    _closing = true;
    if (_willClose)
        _willClose(this);
    deleteLater();
}
