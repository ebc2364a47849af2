/*
 * Polls a small file on a timer and turns its content into reachability flags. schedule stores the
 * callback and starts the timer, poll reports the first reading and then changes, and unschedule
 * stops both.
 */
#include "FileReachabilityTarget.h"

#include <QFile>
#include <QTimer>

FileReachabilityTarget::FileReachabilityTarget(QString path) : _path(std::move(path)) {}

FileReachabilityTarget::~FileReachabilityTarget() = default;

uint32_t FileReachabilityTarget::readFlags() const
{
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Trimming lets "up" followed by a newline count.
    return file.read(16).trimmed() == "up" ? kReachable : 0;
}

bool FileReachabilityTarget::getFlags(uint32_t& flags) const
{
    flags = readFlags();
    return true;
}

bool FileReachabilityTarget::schedule(Callback callback)
{
    _callback = std::move(callback);
    // Makes the first poll after each schedule report, even if the flags are the same as before.
    _reported = false;
    if (!_timer) {
        _timer = new QTimer(this);
        _timer->setInterval(100);
        connect(_timer, &QTimer::timeout, this, [this] { poll(); });
    }
    _timer->start();
    return true;
}

void FileReachabilityTarget::unschedule()
{
    if (_timer)
        _timer->stop();
    _callback = nullptr;
}

void FileReachabilityTarget::poll()
{
    const uint32_t flags = readFlags();
    if (_reported && flags == _lastFlags)
        return;
    _reported = true;
    _lastFlags = flags;
    // The local copy keeps the function alive while it runs, even if it clears _callback; no
    // member is touched afterwards.
    if (Callback callback = _callback)
        callback(flags);  // may unschedule or destroy this target
}
