#pragma once
// The statements the native side runs in the chat page, one function per
// page-script call. Every string argument goes through javaScriptString, so no
// text (a peer's words, a file name, a search text) can end the literal.
#include <QString>

namespace Desktop::ChatPageScript {

// A double-quoted JavaScript string literal of `text`: backslashes, both
// quotes, control characters, U+2028, U+2029 and "</" escaped.
QString javaScriptString(const QString& text);

QString addChatItem(const QString& blockHtml);
QString insertChatItemToBegin(const QString& blockHtml);
QString replaceLastChatItem(const QString& blockHtml);
QString replaceFirstChatItem(const QString& blockHtml);
// "#RRGGBB" or "white".
QString setBodyBgColor(const QString& color);
// The text line of the block whose id is `blockId` gets `html`.
QString setTextToBlock(const QString& html, const QString& blockId);
// Empty `html` empties the typing placeholder.
QString setToPlaceholderText(const QString& html);
// These three return integers.
QString currentScrollPos();
QString chatItemWindowOffset(const QString& blockId);
QString chatItemYPos(const QString& blockId);
QString scrollMessagesToPosition(int position);
QString scrollMessagesToBottom();
QString highlightChatItem(const QString& blockId);
QString unhighlightChatItem(const QString& blockId);
QString highlightChatItemFoundText(const QString& blockId, const QString& text, bool caseSensitive);
QString scrollItemToVisibleArea(const QString& blockId, bool towardsOlder);
QString scrollItemToOffset(const QString& blockId, int offset);
// `buttonHtml` loses its line breaks and tabs.
QString insertPrevNextButton(const QString& buttonHtml, bool next);
QString updatePrevNextButtonTitle(const QString& title, bool next);
QString removeChatItem(const QString& id);
QString removeTopChatItems(quint64 count);
QString removeBottomChatItems(quint64 count);

}  // namespace Desktop::ChatPageScript
