#pragma once
// What the main window's panes, the contact list and the menus they open may
// use of the application, given to each when it is made: the core, the shell
// above the windows (work control, the account windows, the error sheet),
// what the contact menus open and the call session. A pane keeps it and hands
// it to what it makes, so that what it depends on can be read from its
// constructor. The objects outlive every pane made with them.
class ApplicationManager;
class ContactMenuServices;
class DesktopShell;
class VOIPSession;

namespace Desktop {

struct PaneContext {
    ApplicationManager& application;
    DesktopShell& shell;
    ContactMenuServices& contactMenus;
    VOIPSession& calls;
};

}  // namespace Desktop
