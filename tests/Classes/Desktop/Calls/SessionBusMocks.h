#pragma once
// dbusmock services on the session bus of a `dbus-run-session` the test runs
// in: a screen saver and a media player that plays. Both answer the calls the
// call windows make and keep them for the test to read.
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

namespace calltest {

class SessionBusMocks final {
public:
    static constexpr char kPlayerName[] = "org.mpris.MediaPlayer2.calltestplayer";

    SessionBusMocks();
    ~SessionBusMocks();

    // Both services took their names and their methods.
    bool ready() const { return _ready; }
    // Arguments of every call of the method, in order.
    std::vector<QVariantList> screenSaverCalls(const QString& method) const;
    std::vector<QVariantList> playerCalls(const QString& method) const;
    // Forgets the calls heard so far and sets the player's status back.
    void reset(const QString& playbackStatus = QStringLiteral("Playing"));

private:
    bool start(const QString& name, const QString& path, const QString& interface);

    std::vector<std::unique_ptr<QProcess>> _mocks;
    bool _ready = false;
};

}  // namespace calltest
