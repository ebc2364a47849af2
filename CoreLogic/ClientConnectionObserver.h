#pragma once
// The one observer a protocol client puts on its connection. Every callback
// counts as being inside the connection, so that a connection the client lets
// go meanwhile (a stop, an error) is deleted only once the callback returned.
#include "ImClient/ImConnection.h"

#include <QTimer>

#include <memory>

template <class Client>
class ClientConnectionObserver final : public ImConnectionDelegate {
public:
    explicit ClientConnectionObserver(Client& client) : _client(client) {}

    void onConnectionStateChanged(int state) override
    {
        Inside inside(*this);
        _client.onConnectionStateChanged(state);
    }
    std::optional<bool> isInternetConnectionAvailable(const QString& host) override
    {
        Inside inside(*this);
        return _client.isInternetConnectionAvailable(host);
    }
    void onConnectionError(const QString& message, bool invalidLogin) override
    {
        Inside inside(*this);
        _client.onConnectionError(message, invalidLogin);
    }
    void onMessageReceived(IMC::ImMessage*) override
    {
        Inside inside(*this);
        _client.beginReceivedPackets();
        _client.onMessageReceived();
    }
    void onReceivedPacketsHandled() override
    {
        if constexpr (requires(Client& c) { c.onReceivedPacketsHandled(); }) {
            Inside inside(*this);
            _client.onReceivedPacketsHandled();
            _client.noteSignOnProgress();
        }
    }
    void onAttemptEnding() override
    {
        if constexpr (requires(Client & c) { c.onAttemptEnding(); }) {
            Inside inside(*this);
            _client.onAttemptEnding();
        }
    }

    // Takes the connection off this observer and deletes it: at once outside
    // the callbacks, else when the current event is over (the connection may
    // still be walking its observers or finishing its packet).
    template <class Connection>
    void dispose(std::unique_ptr<Connection> connection)
    {
        if (!connection)
            return;
        connection->removeDelegate(this);
        if (*_depth == 0)
            return;  // deleted here
        std::shared_ptr<Connection> later(std::move(connection));
        QTimer::singleShot(0, [later]() mutable { later.reset(); });
    }

private:
    // The count outlives a client (and this observer) destroyed by what the callback set off.
    struct Inside {
        explicit Inside(ClientConnectionObserver& o) : depth(o._depth) { ++*depth; }
        ~Inside() { --*depth; }
        std::shared_ptr<int> depth;
    };

    Client& _client;
    std::shared_ptr<int> _depth = std::make_shared<int>(0);
};
