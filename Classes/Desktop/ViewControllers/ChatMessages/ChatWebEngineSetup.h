#pragma once
// What the executable does for the chat views before its application object
// exists (see ChatDialogWebView::prepareApplication); no web engine header.
class QWidget;

namespace Desktop {

void prepareChatWebEngine();

// Starts the web engine and the chat pages' renderer on a hidden blank page,
// kept for the process's life, so that the first chat opened does not wait
// for them. Does nothing where prepareChatWebEngine did not run.
void warmChatWebEngine();

// A window that will show chat pages (the single window, a chat window, a
// dialog's own window), made ready for them before it is first shown. The
// engine draws a page through OpenGL, and a window shown without that is
// made anew when its first page arrives: the window manager takes the new
// window for one the user opened and gives it the keyboard, whatever the
// user was typing in. Nothing on platforms without a window manager (the
// tests' offscreen one, where it would turn the engine's GPU use off).
void prepareWindowForChatPages(QWidget& window);

}  // namespace Desktop
