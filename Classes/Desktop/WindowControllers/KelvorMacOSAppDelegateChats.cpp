// The application delegate's side of the chat tab hosts.
#include "KelvorMacOSAppDelegate.h"

#include "SingleWindowController.h"

#include <QApplication>
#include <QMainWindow>

void KelvorMacOSAppDelegate::processFullscreenIncreaseTabsNumber(int tabs, bool increase)
{
    SingleWindowController* single = _singleWindowController.get();
    if (!single || !isFullscreen() || QApplication::activeWindow() != single->window())
        return;
    if (tabs == 1 && !increase)
        single->reduceTabViewHeight(false);
    else if (tabs == 2 && increase)
        single->reduceTabViewHeight(true);
}
