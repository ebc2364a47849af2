/*
 * Keeps the registrations in a mutex-guarded list and calls them from a copy of the matching
 * entries, with the mutex released, so that a callback may itself add, remove or post. post()
 * delivers at once on the application's thread and otherwise queues the notification there. The
 * list lives in a shared State, which lets a queued delivery find out whether its center still
 * exists.
 */
#include "Platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

namespace Platform {
namespace {
Q_LOGGING_CATEGORY(lcNotifications, "zz.notifications")
}

struct NotificationCenter::State {
    struct Observer {
        const void* owner;
        QString name;
        const void* sender;
        Callback callback;
        // Atomic because remove() sets it under the mutex while deliver() reads it without.
        std::atomic<bool> removed{false};
    };

    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;

    void remove(const void* owner, const QString* name)
    {
        // Destroying a callback can run destructors of what it captured, and those may call back
        // into the center; under the non-recursive mutex that would deadlock.
        std::vector<std::shared_ptr<Observer>> dropped;  // destroyed after the lock is released
        std::lock_guard lock(mutex);
        std::erase_if(observers, [&](const std::shared_ptr<Observer>& o) {
            if (o->owner != owner || (name && o->name != *name))
                return false;
            // Reaches deliveries that copied this entry before it left the list.
            o->removed = true;
            dropped.push_back(o);
            return true;
        });
    }

    void deliver(const Notification& n)
    {
        // Shared ownership keeps a callback alive while it runs, even when it removes itself.
        std::vector<std::shared_ptr<Observer>> targets;
        {
            std::lock_guard lock(mutex);
            for (const auto& o : observers)
                if (o->name == n.name && (!o->sender || o->sender == n.sender))
                    targets.push_back(o);
        }
        for (const auto& o : targets) {
            if (o->removed)
                continue;
            // One throwing observer does not keep the later ones from being called.
            try {
                o->callback(n);
            } catch (const std::exception& e) {
                qCWarning(lcNotifications, "observer of %s threw: %s", qPrintable(n.name), e.what());
            } catch (...) {
                qCWarning(lcNotifications, "observer of %s threw", qPrintable(n.name));
            }
        }
    }
};

NotificationCenter::NotificationCenter() : _state(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* owner, const QString& name, Callback callback, const void* sender)
{
    // Calling an empty std::function would throw at each delivery.
    if (!callback)
        return;
    auto o = std::make_shared<State::Observer>();
    o->owner = owner;
    o->name = name;
    o->sender = sender;
    o->callback = std::move(callback);
    std::lock_guard lock(_state->mutex);
    _state->observers.push_back(std::move(o));
}

void NotificationCenter::removeObserver(const void* owner)
{
    _state->remove(owner, nullptr);
}

void NotificationCenter::removeObserver(const void* owner, const QString& name)
{
    _state->remove(owner, &name);
}

void NotificationCenter::post(const QString& name, const void* sender, const QVariantMap& userInfo)
{
    Notification n{name, sender, userInfo};
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no main loop to queue to.
    if (!app || QThread::currentThread() == app->thread()) {
        _state->deliver(n);
        return;
    }
    // The lambda owns its copy of the name and dictionary, so the poster may go on at once; if the
    // center is gone by then, the notification is dropped.
    QMetaObject::invokeMethod(
        app,
        [weak = std::weak_ptr<State>(_state), n = std::move(n)] {
            if (const auto state = weak.lock())
                state->deliver(n);
        },
        Qt::QueuedConnection);
}

}  // namespace Platform
