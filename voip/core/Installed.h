#pragma once
// A process-wide hook an upper layer installs (a factory of function
// pointers): read and replaced under a lock of its own.
#include <mutex>

namespace voip {

template <class T>
class Installed {
public:
    void Set(const T& value)
    {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    T Get()
    {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace voip
