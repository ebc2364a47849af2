#pragma once
// The application's log of one test, in a folder of its own (see below).
#include "CoreLogic/DataModel/Logger.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

// Points the log into a folder of the test before anything else of the
// fixture exists (ctest runs every test in a process of its own; run together,
// a log made earlier stays where it is and is not checked).
struct LogInTestFolder {
    LogInTestFolder() : dataHome(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path()));
        inFolder = Logger::sharedInstance().logsPath().startsWith(folder.path());
        wasLogging = Logger::sharedInstance().isEnabled();
    }
    // After the preferences store set its switch.
    void startLogging() { Logger::sharedInstance().setEnabled(inFolder); }
    ~LogInTestFolder()
    {
        Logger::sharedInstance().setEnabled(wasLogging);
        qputenv("XDG_DATA_HOME", dataHome);
    }
    QByteArray logged() const
    {
        Logger::sharedInstance().flush();
        QFile file(Logger::sharedInstance().logsPath() + u'/' + Logger::sharedInstance().currentLogFileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QByteArray dataHome;
    bool inFolder = false;
    bool wasLogging = false;
};
