#pragma once
// Shared by the update check and the download: listener lists told last-added
// first, and the request both send.
#include <QNetworkRequest>

#include <algorithm>
#include <vector>

// Listeners held without ownership, each once, told last-added first.
template <class Listener>
class UpdaterListeners final {
public:
    UpdaterListeners() { _listeners.reserve(2); }
    void add(Listener* listener)
    {
        if (listener && std::find(_listeners.begin(), _listeners.end(), listener) == _listeners.end())
            _listeners.push_back(listener);
    }
    void remove(Listener* listener) { std::erase(_listeners, listener); }
    // A listener removed by an earlier one's call is skipped.
    template <class Call>
    void forEachLastFirst(Call call) const
    {
        const std::vector<Listener*> snapshot = _listeners;
        for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it)
            if (std::find(_listeners.begin(), _listeners.end(), *it) != _listeners.end())
                call(*it);
    }

private:
    std::vector<Listener*> _listeners;
};

// No cache on either side, "no-cache" for proxies, and a time-out.
QNetworkRequest UncachedUpdateRequest(const QUrl& url, int timeoutMs);
