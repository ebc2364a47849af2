#pragma once
// What the main menu's commands, the message events and the panes ask of the
// application, answered by the application's parts.
#include <memory>

class DesktopShell;
class KelvorMacOSAppDelegate;
class MenuCommandsHost;
class MessageEventsHost;
class SettingsMenuProcessor;

// `viewModes` receives the View menu's processor when the menu is made; its
// owner keeps it until the menu goes.
std::unique_ptr<MenuCommandsHost> MakeMenuCommandsHost(KelvorMacOSAppDelegate& app,
                                                      std::unique_ptr<SettingsMenuProcessor>& viewModes);
std::unique_ptr<MessageEventsHost> MakeMessageEventsHost(KelvorMacOSAppDelegate& app);
std::unique_ptr<DesktopShell> MakeDesktopShell(KelvorMacOSAppDelegate& app);
