#pragma once
// What the executable does for the chat views before its application object
// exists (see ChatDialogWebView::prepareApplication); no web engine header.
namespace Desktop {

void prepareChatWebEngine();

}  // namespace Desktop
