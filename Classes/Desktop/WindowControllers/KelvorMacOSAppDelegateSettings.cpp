// The preferences window of the application delegate: registered in the
// window table, answered by the delegate as its host.
#include "KelvorMacOSAppDelegate.h"

#include "SettingsAccountWindowController.h"

#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"

void KelvorMacOSAppDelegate::registerSettingsWindow()
{
    registerWindowControllerClass(QString::fromLatin1(kSettingsWindow),
                                  [this] { return new SettingsAccountWindowController(*this, SettingsWindowLayout{}); });
}

AccountWindowController* KelvorMacOSAppDelegate::showPreferences()
{
    return openSettingsWindow();
}
