#pragma once
// A Python test peer of tests/servers/ for one test: started with its log in
// a folder of its own, stopped by closing its stdin, its JSON-lines log read
// back.
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

namespace zztest {

class TestPeer final {
public:
    TestPeer() = default;
    ~TestPeer();
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;

    // Runs `python3 tests/servers/<script> --log <folder>/log.jsonl args...`
    // and returns the first line it prints (its ports); empty when none came.
    QJsonObject start(const QString& script, const QStringList& args, int timeoutMs = 30000);

    // Ends the peer, its ports and connections with it; its log stays.
    void stop();

    // A line to the peer's stdin (the peers that take steps there).
    void writeLine(const QByteArray& line);

    // The peer's own folder, for the files a test hands it.
    QString filePath(const QString& name) const { return _dir.filePath(name); }
    std::vector<QJsonObject> loggedEvents() const;
    void clearLog();

private:
    QTemporaryDir _dir;
    QProcess _process;
};

}  // namespace zztest
