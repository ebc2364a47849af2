/*
 * Clicks the settings pages' buttons and reads what the pages stored from the user-defaults file
 * itself. A test calls startedHost before it makes a page, because the host is built on the
 * started manager. storedOption turns an option into its key for storedValue, which parses the
 * file through runPlistlib and keeps the result for the next read.
 */
#include "SettingsFixture.h"

#include "support/TestSupport.h"

#include "Platform/UserDefaults.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QJsonObject>

namespace settingstest {

QByteArray runPlistlib(const QString& script, const QStringList& args)
{
    const QString system = QStringLiteral("/usr/bin/python3");
    const zztest::ProcessResult read =
        QFile::exists(system) ? zztest::runProcess(system, QStringList{QStringLiteral("-c"), script} + args)
                              : zztest::runPython(script, args);
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    return read.out;
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

RecordingSettingsHost& SettingsFixture::startedHost(const QStringList& connectionIds)
{
    startedManager(connectionIds);
    host = std::make_unique<RecordingSettingsHost>(manager());
    return *host;
}

QJsonValue SettingsFixture::storedOption(AgentDataHolder::Option option)
{
    return storedValue(AgentDataHolder::keyForOption(option));
}

// The file is read by plistlib again only when its bytes changed.
QJsonValue SettingsFixture::storedValue(const QString& key)
{
    // Pending changes are written out first; otherwise the file could lag behind the store.
    EXPECT_TRUE(defaults().synchronize());
    QFile file(defaults().filePath());
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The empty check forces a parse on the first call, when an unreadable file's empty bytes
    // would equal the initial ones.
    if (bytes != _readBytes || _read.isEmpty()) {
        _read = QJsonDocument::fromJson(runPlistlib(QStringLiteral("import json, plistlib, sys\n"
                                                                   "with open(sys.argv[1], 'rb') as f:\n"
                                                                   "    d = plistlib.load(f)\n"
                                                                   "print(json.dumps(d, default=str))\n"),
                                                    {defaults().filePath()}))
                    .object();
        _readBytes = bytes;
    }
    return _read.value(key);
}

}  // namespace settingstest
