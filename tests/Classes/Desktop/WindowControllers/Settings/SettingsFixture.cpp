#include "SettingsFixture.h"

#include "support/TestSupport.h"

#include "Platform/UserDefaults.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QTest>
#include <QJsonObject>

namespace settingstest {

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

QJsonValue SettingsFixture::storedValue(const QString& key)
{
    EXPECT_TRUE(defaults().synchronize());
    const zztest::ProcessResult read = zztest::runPython(
        QStringLiteral("import json, plistlib, sys\n"
                       "with open(sys.argv[1], 'rb') as f:\n"
                       "    d = plistlib.load(f)\n"
                       "print(json.dumps({'v': d.get(sys.argv[2])}))\n"),
        {defaults().filePath(), key});
    EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
    return QJsonDocument::fromJson(read.out).object().value(QStringLiteral("v"));
}

}  // namespace settingstest
