#pragma once
// Log lines that come again and again (a contact whose presence flaps): the
// first line of a kind is written at once, its repeats within the period
// after it are counted, and one line sums them up when the period ends.
// Main thread only.
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class CoreTimer;

class LogRepeats final {
public:
    using Writer = std::function<void(const QString& line)>;

    explicit LogRepeats(Writer writer, double periodSeconds = 10.0);
    ~LogRepeats();
    LogRepeats(const LogRepeats&) = delete;
    LogRepeats& operator=(const LogRepeats&) = delete;

    // `key` names the kind of line (what happened to whom).
    void write(const QString& key, const QString& line);
    // Writes the sums of the periods still open (at the end of a run).
    void flush();

private:
    struct Open {
        QString line;
        double startedAt = 0;  // seconds since 1970, on the core clock
        qint64 repeats = 0;
    };
    void writeSum(const Open& open);
    void closeDue(bool all);
    void armTimer();
    double now() const;

    Writer _writer;
    double _period;
    QHash<QString, Open> _open;
    std::unique_ptr<CoreTimer> _timer;
};
