/*
 * Keeps a window's collection behaviour bits in a dynamic property of the widget and reads or
 * changes the full-screen bit there, while the actual full-screen state comes from Qt.
 */
#include "WindowFullScreen.h"

#include <QVariant>
#include <QWidget>

namespace WindowFullScreen {

namespace {
const char* const kCollectionBehaviorProperty = "windowCollectionBehavior";
}

uint32_t collectionBehavior(const QWidget& window)
{
    // A window that was never given the property reads as 0, so full screen counts as unsupported.
    return window.property(kCollectionBehaviorProperty).toUInt();
}

void setCollectionBehavior(QWidget& window, uint32_t behavior)
{
    window.setProperty(kCollectionBehaviorProperty, behavior);
}

bool isFullScreenSupported(const QWidget& window)
{
    return (collectionBehavior(window) & kFullScreenPrimary) != 0;
}

void setFullScreenSupported(QWidget& window, bool supported)
{
    if (supported)
        setCollectionBehavior(window, collectionBehavior(window) | kFullScreenPrimary);
    else if (isFullScreenSupported(window))
        setCollectionBehavior(window, collectionBehavior(window) & ~kFullScreenPrimary);
}

bool inFullScreen(const QWidget& window)
{
    return window.isFullScreen();
}

}  // namespace WindowFullScreen
