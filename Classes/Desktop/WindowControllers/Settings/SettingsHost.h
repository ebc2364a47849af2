#pragma once
// What the preferences window needs of the application: the stores it edits,
// the accounts, work control for the profile changes, and the error sheet.
// The application delegate answers it; tests put a recorder in its place.
#include <QString>

class AgentDataHolder;
class ApplicationManager;
class QWidget;
class SoundManager;

class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    virtual AgentDataHolder& dataHolder() = 0;
    // Null when the application has none.
    virtual SoundManager* soundManager() = 0;
    virtual ApplicationManager& applicationManager() = 0;
    // The main connection's start and stop, with the windows that go with them.
    virtual void stopWork() = 0;
    virtual void beginWork() = 0;
    virtual void prepareWindowBackground(QWidget* window) {}
    virtual void showErrorSheetForWindow(QWidget* window, const QString& message, const QString& description) = 0;
    // Whether the desktop's notification server answers; the check asks it again.
    virtual bool canNotify() { return true; }
    virtual void checkNotifierInstalledState() {}
};
