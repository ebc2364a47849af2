// The delegate's side of the archive viewer: its window kind, and the chat the
// viewer quotes into or switches to SMS.
#include "KelvorMacOSAppDelegate.h"
#include "AccountWindows.h"

#include "ChatArchiveManagerWindowController.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"

void KelvorMacOSAppDelegate::registerChatArchiveWindow()
{
    _windows->registerWindowControllerClass(QString::fromLatin1(AccountWindows::kChatArchiveWindow),
                                  [] { return new ChatArchiveManagerWindowController; });
    Desktop::ChatArchiveServices::setChatOpener(
        [this](const Zorq::AgentContact& contact, int activationType, bool isAuthRequest) {
            return openChatForContact(contact, activationType, isAuthRequest);
        });
}

void KelvorMacOSAppDelegate::unregisterChatArchiveWindow()
{
    Desktop::ChatArchiveServices::setChatOpener(nullptr);
}
