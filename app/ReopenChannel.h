#pragma once
// A second start of the program hands "reopen" to the running windowed
// instance over a local socket, as a click on a launcher would, and exits.
// The socket's name comes from the data folder: one channel per instance lock.
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

QString ReopenChannelName(const QString& dataFolder);

// The running side: each "reopen" line calls the handler and is answered "ok".
class ReopenListener final : public QObject {
    Q_OBJECT
public:
    ReopenListener(QString name, std::function<void()> onReopen);
    ~ReopenListener() override;
    // Only the holder of the instance lock listens, so a stale socket is removed first.
    bool listen();

private:
    QString _name;
    std::function<void()> _onReopen;
    QLocalServer* _server = nullptr;
};

// The starting side: true when the running instance took the request.
bool SendReopen(const QString& name, int timeoutMs = 2000);
