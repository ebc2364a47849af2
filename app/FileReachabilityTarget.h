#pragma once
// A reachability target for trying the client without touching the network
// set-up: the host counts as reachable while a file holds the word "up". The
// file is read every 100 ms; a report comes once after scheduling and then
// at every change.
#include "CoreLogic/NetworkReachabilityTarget.h"

#include <QObject>
#include <QString>

class QTimer;

class FileReachabilityTarget final : public QObject, public NetworkReachabilityTarget {
    Q_OBJECT
public:
    explicit FileReachabilityTarget(QString path);
    ~FileReachabilityTarget() override;

    bool getFlags(uint32_t& flags) const override;
    bool schedule(Callback callback) override;
    void unschedule() override;

private:
    uint32_t readFlags() const;
    void poll();

    QString _path;
    Callback _callback;
    QTimer* _timer = nullptr;
    bool _reported = false;
    uint32_t _lastFlags = 0;
};
