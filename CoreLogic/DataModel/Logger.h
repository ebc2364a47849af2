#pragma once
// The diagnostic log: one file "log-<start time>.txt" per run in the data
// root's "logs" folder, lines "[<local time>]: <text>". Any thread may write;
// whole lines never interleave. Nothing is written while logging is off.
#include <QString>

#include <atomic>
#include <mutex>

class Logger final {
public:
    // The logger of the process, logging into DataRootPath()/logs.
    static Logger& sharedInstance();

    explicit Logger(QString logsPath);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void writeString(const QString& text);

    // The logging switch; the preferences store keeps it current.
    bool isEnabled() const { return _enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { _enabled.store(on, std::memory_order_relaxed); }

    const QString& logsPath() const { return _logsPath; }
    // Null until the first line is written.
    QString currentLogFileName() const;

private:
    const QString _logsPath;
    std::atomic<bool> _enabled = false;
    mutable std::mutex _mutex;
    QString _currentLogFileName;
};

void WriteToLog(const QString& text);
