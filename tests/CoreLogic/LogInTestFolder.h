#pragma once
// The application's log as one test reads it: the lines written since the
// fixture was made, whatever ran before it in the same process.
#include "CoreLogic/DataModel/Logger.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace logtest {

inline void restoreEnv(const char* name, const QByteArray& value, bool wasSet)
{
    if (wasSet)
        qputenv(name, value);
    else
        qunsetenv(name);
}

// The process's logger keeps the folder it was made in for good. It is made
// here, before the first test, in a folder that lasts as long as the program:
// otherwise the first test to write a line would fix it in a folder of its
// own, deleted when that test ends, or in the user's data.
class LogFolder final : public ::testing::Environment {
public:
    void SetUp() override
    {
        const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
        const QString path = Logger::sharedInstance().logsPath();
        restoreEnv("XDG_DATA_HOME", dataHome, wasSet);
        EXPECT_TRUE(path.startsWith(folder.path())) << "the log was made before the tests, in " << path.toStdString();
    }

private:
    QTemporaryDir folder;
};

inline ::testing::Environment* const logFolder = ::testing::AddGlobalTestEnvironment(new LogFolder);

}  // namespace logtest

// The data home in a folder of the test while it runs, and the log's lines
// from now on.
struct LogInTestFolder {
    LogInTestFolder() : dataHome(qgetenv("XDG_DATA_HOME")), dataHomeSet(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
        Logger& logger = Logger::sharedInstance();
        wasLogging = logger.isEnabled();
        logger.flush();
        if (!logger.currentLogFileName().isNull())
            since = QFile(fileName()).size();
    }
    // After the preferences store set its switch.
    void startLogging() { Logger::sharedInstance().setEnabled(true); }
    ~LogInTestFolder()
    {
        Logger::sharedInstance().setEnabled(wasLogging);
        logtest::restoreEnv("XDG_DATA_HOME", dataHome, dataHomeSet);
    }
    QByteArray logged() const
    {
        Logger::sharedInstance().flush();
        if (Logger::sharedInstance().currentLogFileName().isNull())
            return {};
        QFile file(fileName());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(since))
            return {};
        return file.readAll();
    }
    static QString fileName()
    {
        return Logger::sharedInstance().logsPath() + u'/' + Logger::sharedInstance().currentLogFileName();
    }

    QTemporaryDir folder;
    QByteArray dataHome;
    bool dataHomeSet = false;
    bool wasLogging = false;
    qint64 since = 0;  // the log's length when the fixture was made
};
