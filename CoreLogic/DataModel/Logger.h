#pragma once
// The diagnostic log: one file "log-<start time>.txt" per run in the data
// root's "logs" folder, lines "[<local time>]: <text>". Any thread may write;
// whole lines never interleave. Nothing is written while logging is off.
//
// The file stays open and lines gather in a buffer that goes to the file
// within a fraction of a second, when it holds many lines, at flush() (a
// stop), at the process's exit and on a crash signal: a line per message
// must not cost the file's opening and closing.
#include <QString>

#include <atomic>
#include <memory>

class Logger final {
public:
    // The logger of the process, logging into DataRootPath()/logs. It lives
    // until the process ends, so lines written during the exit are kept too.
    static Logger& sharedInstance();

    explicit Logger(QString logsPath);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // One line, as LogLine (LogText.h) shows it.
    void writeString(const QString& line);
    // Hands the buffered lines to the file now.
    void flush();

    // The logging switch; the preferences store keeps it current. Lines
    // written before it goes off still reach the file.
    bool isEnabled() const { return _enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on);

    const QString& logsPath() const { return _logsPath; }
    // Null until the first line is written.
    QString currentLogFileName() const;

    // Lines gather for at most this long, and at most this many of them.
    static constexpr int kFlushDelayMs = 200;
    static constexpr int kFlushLines = 256;

    struct File;  // the open file and its buffer

private:

    const QString _logsPath;
    std::atomic<bool> _enabled = false;
    const std::unique_ptr<File> _file;
};

void WriteToLog(const QString& text);
