#pragma once
// Process-wide named notifications: observers register a callback for a name,
// posters post the name with a sender and a dictionary.
//
// Delivery is synchronous on the main thread: post() on the main thread calls
// the observers before it returns; post() from any other thread queues the
// delivery to the main thread. Observers are called in registration order;
// each one is checked just before its call, so an observer removed by an
// earlier one (or by itself) is not called and none is skipped. Observers
// added during a delivery hear the next post, not the current one.
//
// The owner pointer only identifies registrations for removal; an owner must
// remove its observers before it dies.
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace Platform {

struct Notification {
    QString name;
    const void* sender = nullptr;  // identity only; may be gone by the time a queued post arrives
    QVariantMap userInfo;
};

class NotificationCenter final {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Registers `callback` for `name`, from any sender or, when `sender` is
    // given, only from that one. Registering twice means being called twice.
    void addObserver(const void* owner, const QString& name, Callback callback, const void* sender = nullptr);
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const QString& name);

    void post(const QString& name, const void* sender = nullptr, const QVariantMap& userInfo = {});

private:
    struct State;
    std::shared_ptr<State> _state;  // queued posts hold it weakly
};

}  // namespace Platform
