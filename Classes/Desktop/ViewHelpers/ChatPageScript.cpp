/*
 * Builds the text of JavaScript calls for the chat page; nothing is run here, and the caller gets
 * a statement ending in a semicolon to hand on. Builders that take arguments first turn them into
 * JavaScript source, strings by javaScriptString, numbers in decimal and flags as true or false,
 * and then join them to the page function's name. The functions share no state, so none of them
 * depends on an earlier call made here.
 */
#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"

namespace Desktop::ChatPageScript {

namespace {

const QString kNextButtonId = QStringLiteral("zorq_msg_next_button");
const QString kPrevButtonId = QStringLiteral("zorq_msg_prev_button");

// Pastes the arguments in unchanged, so they must already be JavaScript source; a raw string
// passed here would be read as code. For example, name "f" with arguments "1, true" gives "f(1,
// true);".
QString call(const char* function, const QString& arguments)
{
    return QLatin1String(function) + QLatin1Char('(') + arguments + QStringLiteral(");");
}

QString call(const char* function, const QString& first, const QString& second)
{
    return call(function, first + QStringLiteral(", ") + second);
}

QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

QString javaScriptString(const QString& text)
{
    QString literal;
    // One extra character per eight is an estimate for the escapes, plus two for the quotes: 80
    // characters reserve 92. More escapes than that merely make the string grow.
    literal.reserve(text.size() + text.size() / 8 + 2);
    literal += QLatin1Char('"');
    // A single pass over the source text, so the backslashes added for one character are not
    // escaped again by a later step.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        switch (c) {
        case u'\\': literal += QLatin1String("\\\\"); break;
        case u'"': literal += QLatin1String("\\\""); break;
        case u'\'': literal += QLatin1String("\\'"); break;
        case u'\n': literal += QLatin1String("\\n"); break;
        case u'\r': literal += QLatin1String("\\r"); break;
        case u'\t': literal += QLatin1String("\\t"); break;
        case u'/':
            // "</script>" must not close a script element the statement may sit in.
            literal += (i > 0 && text.at(i - 1) == QLatin1Char('<')) ? QLatin1String("\\/") : QLatin1String("/");
            break;
        default:
            if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029)
                literal += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            else
                literal += QChar(c);
        }
    }
    literal += QLatin1Char('"');
    return literal;
}

QString addChatItem(const QString& blockHtml)
{
    return call("addChatItem", javaScriptString(blockHtml));
}

QString insertChatItemToBegin(const QString& blockHtml)
{
    return call("insertChatItemToBegin", javaScriptString(blockHtml));
}

QString replaceLastChatItem(const QString& blockHtml)
{
    return call("replaceLastChatItem", javaScriptString(blockHtml));
}

QString replaceFirstChatItem(const QString& blockHtml)
{
    return call("replaceFirstChatItem", javaScriptString(blockHtml));
}

QString setBodyBgColor(const QString& color)
{
    return call("setBodyBgColor", javaScriptString(color));
}

QString setTextToBlock(const QString& html, const QString& blockId)
{
    return call("setTextToBlock", javaScriptString(html), javaScriptString(blockId));
}

QString setToPlaceholderText(const QString& html)
{
    return call("setToPlaceholderText", javaScriptString(html));
}

QString currentScrollPos()
{
    return QStringLiteral("currentScrollPos();");
}

QString chatItemWindowOffset(const QString& blockId)
{
    return call("chatItemWindowOffset", javaScriptString(blockId));
}

QString chatItemYPos(const QString& blockId)
{
    return call("chatItemYPos", javaScriptString(blockId));
}

QString scrollMessagesToPosition(int position)
{
    return call("scrollMessagesToPosition", QString::number(position));
}

QString scrollMessagesToBottom()
{
    return QStringLiteral("scrollMessagesToBottom();");
}

QString highlightChatItem(const QString& blockId)
{
    return call("highlightChatItem", javaScriptString(blockId));
}

QString unhighlightChatItem(const QString& blockId)
{
    return call("unhighlightChatItem", javaScriptString(blockId));
}

QString highlightChatItemFoundText(const QString& blockId, const QString& text, bool caseSensitive)
{
    return call("highlightChatItemFoundText",
                javaScriptString(blockId) + QStringLiteral(", ") + javaScriptString(text) + QStringLiteral(", ") +
                    boolean(caseSensitive));
}

QString scrollItemToVisibleArea(const QString& blockId, bool towardsOlder)
{
    return call("scrollItemToVisibleArea", javaScriptString(blockId), boolean(towardsOlder));
}

QString scrollItemToOffset(const QString& blockId, int offset)
{
    return call("scrollItemToOffset", javaScriptString(blockId), QString::number(offset));
}

QString insertPrevNextButton(const QString& buttonHtml, bool next)
{
    QString html = buttonHtml;
    // These characters are dropped, not turned into spaces, so the button markup must not use a
    // line break or tab as the sole gap between two attributes.
    html.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('\t'));
    return call("insertPrevNextButton", javaScriptString(html), boolean(next));
}

QString updatePrevNextButtonTitle(const QString& title, bool next)
{
    // The page function is given an element id, so the flag is mapped to one of the two button ids
    // here, while insertPrevNextButton passes the flag itself.
    return call("updatePrevNextButtonTitle", javaScriptString(title),
                javaScriptString(next ? kNextButtonId : kPrevButtonId));
}

QString removeChatItem(const QString& id)
{
    return call("removeChatItem", javaScriptString(id));
}

QString removeTopChatItems(quint64 count)
{
    return call("removeTopChatItems", QString::number(count));
}

QString removeBottomChatItems(quint64 count)
{
    return call("removeBottomChatItems", QString::number(count));
}

}  // namespace Desktop::ChatPageScript
