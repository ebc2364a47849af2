#pragma once
// What the executable does for the chat views before its application object
// exists (see ChatDialogWebView::prepareApplication); no web engine header.
namespace Desktop {

void prepareChatWebEngine();

// Starts the web engine and the chat pages' renderer on a hidden blank page,
// kept for the process's life, so that the first chat opened does not wait
// for them. Does nothing where prepareChatWebEngine did not run.
void warmChatWebEngine();

}  // namespace Desktop
