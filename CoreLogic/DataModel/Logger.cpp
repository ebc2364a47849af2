#include "CoreLogic/DataModel/Logger.h"

#include "CoreLogic/DataModel/SystemUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

Logger& Logger::sharedInstance()
{
    // Function-local static: created exactly once even under concurrent first calls.
    static Logger logger(DataRootPath() + QStringLiteral("/logs"));
    return logger;
}

Logger::Logger(QString logsPath) : _logsPath(std::move(logsPath)) {}

QString Logger::currentLogFileName() const
{
    std::lock_guard lock(_mutex);
    return _currentLogFileName;
}

void Logger::writeString(const QString& text)
{
    std::lock_guard lock(_mutex);
    if (!isEnabled())
        return;
    const QDateTime now = QDateTime::currentDateTime();
    if (_currentLogFileName.isNull()) {
        _currentLogFileName = QStringLiteral("log-%1.txt").arg(now.toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss-zzz")));
        QDir().mkpath(_logsPath);
    }
    QFile file(_logsPath + u'/' + _currentLogFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = u'[' + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral("]: ") + text
                         + u'\n';
    file.write(line.toUtf8());
}

void WriteToLog(const QString& text)
{
    Logger::sharedInstance().writeString(text);
}
