#pragma once
// Full-screen support of a top-level window. The window's collection
// behaviour is a set of bits kept on the widget; bit 0x80 says the window may
// go full screen as a primary window.
#include <cstdint>

class QWidget;

namespace WindowFullScreen {

constexpr uint32_t kFullScreenPrimary = 0x80;

uint32_t collectionBehavior(const QWidget& window);
void setCollectionBehavior(QWidget& window, uint32_t behavior);

bool isFullScreenSupported(const QWidget& window);
// Off clears the bit only where it is set; nothing else changes.
void setFullScreenSupported(QWidget& window, bool supported);
bool inFullScreen(const QWidget& window);

}  // namespace WindowFullScreen
