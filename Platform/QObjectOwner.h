#pragma once
// Owns a QObject that something else may delete first: its parent going, a
// window closed with Qt::WA_DeleteOnClose, a deferred deletion. The owner
// deletes the object when it goes or is reset, unless the object is gone by
// then. It reads like the QPointer it replaces (a pointer while the object
// lives, null after); an object is handed over with reset(), and let go
// without deleting with release().
// This is the one place that deletes through a guarded pointer (the layer
// check keeps it so). Main thread only, as the objects it holds.
#include <QPointer>

#include <utility>

template <class T>
class QObjectOwner final {
public:
    QObjectOwner() = default;
    explicit QObjectOwner(T* object) : _object(object) {}
    ~QObjectOwner() { reset(); }
    QObjectOwner(const QObjectOwner&) = delete;
    QObjectOwner& operator=(const QObjectOwner&) = delete;
    QObjectOwner(QObjectOwner&& other) noexcept : _object(other.release()) {}
    QObjectOwner& operator=(QObjectOwner&& other) noexcept
    {
        reset(other.release());
        return *this;
    }

    // Deletes the object held, unless it is gone already or is `object`, and holds `object` instead.
    void reset(T* object = nullptr)
    {
        T* old = std::exchange(_object, QPointer<T>(object)).data();
        if (old && old != object)
            delete old;
    }
    // Lets go of the object without deleting it; null when it is gone.
    T* release() { return std::exchange(_object, QPointer<T>()).data(); }

    T* get() const { return _object.data(); }
    T* data() const { return _object.data(); }
    T* operator->() const { return _object.data(); }
    T& operator*() const { return *_object; }
    operator T*() const { return _object.data(); }
    bool isNull() const { return _object.isNull(); }

private:
    QPointer<T> _object;
};
