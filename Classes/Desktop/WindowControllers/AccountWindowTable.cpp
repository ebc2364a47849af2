/*
 * Keeps account window controllers in two places: a map from connection id to weak pointers, which
 * the lookups read, and a list of owners, which deleteAll() uses to delete what is left. add()
 * enters a controller in both, while remove() takes it out of the map alone. A weak pointer turns
 * null once its controller has deleted itself, so the lookups test it before use.
 */
#include "AccountWindowTable.h"

#include "AccountWindowController.h"

#include "Classes/Desktop/Views/PendingWindows.h"

#include <utility>

void AccountWindowTable::registerClass(const QString& className, Factory factory)
{
    _factories.insert(className, std::move(factory));
}

AccountWindowController* AccountWindowTable::make(const QString& className) const
{
    // An unregistered name gives an empty function, so it ends in the same null and log line as a
    // factory that returns null.
    const Factory factory = _factories.value(className);
    AccountWindowController* controller = factory ? factory() : nullptr;
    if (!controller)
        Desktop::LogPendingWindow(className);
    return controller;
}

AccountWindowController* AccountWindowTable::find(const QString& connectionId, const QString& className) const
{
    for (const QPointer<AccountWindowController>& controller : _windows.value(connectionId)) {
        // A closing controller is passed over, so opening the same kind while its old window goes
        // down makes a new one.
        if (controller && !controller->isClosing() && controller->className() == className)
            return controller;
    }
    return nullptr;
}

QList<AccountWindowController*> AccountWindowTable::controllersFor(const QString& connectionId) const
{
    QList<AccountWindowController*> controllers;
    // Closing controllers are included here, unlike in find(); a caller that minds must ask
    // isClosing() itself.
    for (const QPointer<AccountWindowController>& controller : _windows.value(connectionId)) {
        if (controller)
            controllers << controller;
    }
    return controllers;
}

QList<QWidget*> AccountWindowTable::loadedWindows() const
{
    QList<QWidget*> windows;
    for (const auto& controllers : _windows) {
        for (const QPointer<AccountWindowController>& controller : controllers) {
            if (controller && controller->isWindowLoaded())
                windows << controller->window();
        }
    }
    return windows;
}

bool AccountWindowTable::add(const QString& connectionId, AccountWindowController* controller)
{
    if (!controller)
        return false;
    auto& controllers = _windows[connectionId];
    if (controllers.contains(controller))
        return false;
    controllers.append(controller);
    own(controller);
    return true;
}

void AccountWindowTable::own(AccountWindowController* controller)
{
    // Owners whose controller has already deleted itself are dropped first, so the list does not
    // grow with windows long closed.
    std::erase_if(_owned, [](const QObjectOwner<AccountWindowController>& owned) { return owned.isNull(); });
    for (const QObjectOwner<AccountWindowController>& owned : _owned) {
        // A controller held as it closes is often here since add(); a second owner would delete it
        // twice.
        if (owned.get() == controller)
            return;
    }
    _owned.emplace_back(controller);
}

void AccountWindowTable::remove(AccountWindowController* controller)
{
    for (auto it = _windows.begin(); it != _windows.end(); ++it) {
        if (it->removeAll(controller) == 0)
            continue;
        // erase() invalidates the iterator, so the loop must not go on after it; the return below
        // sees to that.
        if (it->isEmpty())
            _windows.erase(it);
        holdClosing(controller);
        return;
    }
}

void AccountWindowTable::holdClosing(AccountWindowController* controller)
{
    if (controller)
        own(controller);
}

void AccountWindowTable::forEachNewestFirst(const std::function<void(AccountWindowController&)>& visit) const
{
    const QStringList keys = _windows.keys();
    // Ids go in reverse key order, not by age: with "a" holding x, y and "b" holding z, the visits
    // are z, y, x.
    for (auto id = keys.crbegin(); id != keys.crend(); ++id) {
        const QList<QPointer<AccountWindowController>> controllers = _windows.value(*id);
        for (auto it = controllers.crbegin(); it != controllers.crend(); ++it) {
            if (*it)
                visit(**it);
        }
    }
}

void AccountWindowTable::deleteAll()
{
    _windows.clear();
    // Taken out first: a controller that calls back as it goes finds nothing owned.
    const std::vector<QObjectOwner<AccountWindowController>> owned = std::exchange(_owned, {});
}
