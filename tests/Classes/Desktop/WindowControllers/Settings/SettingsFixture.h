#pragma once
// The preferences window's suites: a started application manager over a
// temporary data root and user defaults (recording protocol clients), a host
// that records what the pages ask of the application, and reading the user
// defaults back with Python's plistlib.
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/WindowControllers/Settings/SettingsHost.h"

#include "CoreLogic/AgentDataHolder.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

class QAbstractButton;

namespace settingstest {

// `python3 -c script args...` with the system's interpreter where there is
// one (a version manager's shim takes seconds to start).
QByteArray runPlistlib(const QString& script, const QStringList& args);

// A mouse click near the button's left edge, where check boxes and radio
// buttons take it (their free space to the right does not).
void click(QAbstractButton* button);

class RecordingSettingsHost final : public SettingsHost {
public:
    explicit RecordingSettingsHost(ApplicationManager& manager) : _manager(manager) {}

    AgentDataHolder& dataHolder() override { return _manager.dataHolder(); }
    SoundManager* soundManager() override { return _manager.soundManager(); }
    ApplicationManager& applicationManager() override { return _manager; }
    void stopWork() override { calls << QStringLiteral("stopWork"); }
    void beginWork() override { calls << QStringLiteral("beginWork"); }
    void showErrorSheetForWindow(QWidget*, const QString& message, const QString& description) override
    {
        calls << QStringLiteral("error:") + message;
        errorDescriptions << description;
    }
    bool canNotify() override { return notifierAnswers; }
    void checkNotifierInstalledState() override { calls << QStringLiteral("checkNotifier"); }

    QStringList calls;
    QStringList errorDescriptions;
    bool notifierAnswers = true;

private:
    ApplicationManager& _manager;
};

class SettingsFixture : public apptest::ManagerFixture {
protected:
    // The main account "acc" with these connection folders, each with a login.
    RecordingSettingsHost& startedHost(const QStringList& connectionIds = {QStringLiteral("1_0")});
    QString accountFolder() const { return accountsRoot() + QStringLiteral("/acc"); }
    // The option's value in the written user defaults as plistlib reads it
    // (JSON: true, 10, ...); undefined when the key is absent.
    QJsonValue storedOption(AgentDataHolder::Option option);
    QJsonValue storedValue(const QString& key);

    std::unique_ptr<RecordingSettingsHost> host;

private:
    QByteArray _readBytes;
    QJsonObject _read;
};

}  // namespace settingstest
