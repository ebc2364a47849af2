#pragma once
// The HTML of the chat page: one block per message (with its grouped
// follow-ups), whole pages, the script statements that add a block to a page
// already shown, archive export, and the markup of a message's text (escaping,
// links, smile images, rich text). All markup comes from the bundle's template
// resources, read on every use; the builder only fills their placeholders.
//
// Peer text never becomes markup: it is escaped before links and smiles are
// made, and every value put into a template (names, ids, phones, link
// parameters) is escaped for an attribute.
#include "CoreLogic/DataModel/Color.h"
#include "Platform/Date.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AccountConnection;
class QTextDocument;
struct TextRange;

namespace Platform {
class Bundle;
}

namespace Zorq {
class AgentChatMessage;
class AgentChatMessagesList;
class AgentContact;
class SmileItem;
}  // namespace Zorq

namespace Desktop {

// What the builder asks of the chat's account.
struct ChatAccountContext final {
    const Zorq::AgentContact* selfContact = nullptr;
    // Runs `use` with the contact's recent history (null for none).
    std::function<void(const QString& contactId, const std::function<void(const Zorq::AgentChatMessagesList*)>& use)>
        useHistory;

    static ChatAccountContext forAccount(AccountConnection* account);
};

// How a message's content is made: the chat, its account and line
// template, whose message it is, and what for.
struct ChatMessageTextContext final {
    const Zorq::AgentContact& contact;
    const ChatAccountContext& account;
    const QString& lineTemplate;
    bool isSelfMessage = false;
    bool forExport = false;
    // A peer's rich text is then shown as plain text.
    bool ignoreTextAttributes = false;
};

class ChatDialogMessagesViewProcessor final {
public:
    // Block index standing for "the last message of the recent history".
    static constexpr quint64 kLastMessageIndex = ~quint64(0);
    using MessageIndexes = QHash<const Zorq::AgentChatMessage*, quint64>;

    // Templates come from this bundle (null: the main bundle).
    static void setTemplateBundle(const Platform::Bundle* bundle);

    // ---- pages and blocks ----
    static QString buildChatMessagesHtml(const Zorq::AgentContact* contact, const ChatAccountContext& account,
                                         const Zorq::AgentChatMessagesList& list, const MessageIndexes* messageIndexes,
                                         quint64 listStartingPos, quint64 itemsCount, quint64 pageSize,
                                         bool reversiveOrder, bool excludeSystemMessages, bool forExport,
                                         const std::optional<Platform::Date>& startingWithMessagesAfterDate,
                                         bool ignoreTextAttributes);
    // The contact's whole recent history, forward.
    static QString buildChatMessagesHtml(const Zorq::AgentContact* contact, const ChatAccountContext& account,
                                         const std::optional<Platform::Date>& startingWithMessagesAfterDate = {},
                                         bool ignoreTextAttributes = false);
    static QString buildChatMessageHtmlBlock(const Zorq::AgentChatMessage& message, quint64 messageIndex,
                                             const Zorq::AgentContact& contact, const QString& captionTemplate,
                                             const QString& lineTemplate, const QString& blockTemplate,
                                             const ChatAccountContext& account, bool excludeSystemMessages,
                                             bool forExport, bool ignoreTextAttributes);
    // Appends one message's content; false when no line could be made.
    static bool buildChatMessageHtmlText(const Zorq::AgentChatMessage& message, const ChatMessageTextContext& context,
                                         QString& allBlock);
    static bool buildChatMessageHtmlTextLine(const Zorq::AgentChatMessage& message, const QString& currentLine,
                                             QString& allBlock, const QString& lineTemplate, bool isSelfMessage);
    // `param` and `text` are plain text.
    static void addLinkWithTemplateFile(const QString& templateName, const QString& command, const QString& param,
                                        const QString& text, QString& currPara, bool insertAtCurrPara);
    static QString buildChatMessageBlockAdditionScript(const Zorq::AgentChatMessage& message,
                                                       const Zorq::AgentContact& contact,
                                                       const ChatAccountContext& account, bool reversiveOrder = false,
                                                       quint64 messageIndex = kLastMessageIndex,
                                                       bool ignoreTextAttributes = false);
    static QString buildViewBackgroundColorChangeScript(const std::optional<Color>& color);
    // The page background a message asks for; none for the "no colour" form
    // (the colour word 0, which reads back as black): no sender chose black
    // to write black on, and white stays white.
    static std::optional<Color> pageBackgroundOf(const Zorq::AgentChatMessage& message);
    static QString buildPrevNextMessagesButtonHtml(bool next, quint64 itemsCount);
    static QString messageHtmlBlockId(quint64 messageIndex);
    static QString nickForTitle(const QString& title, const std::optional<Color>& textColor);
    // Null on success, else the error text.
    static QString exportChatMessagesHtml(const Zorq::AgentContact* contact, const ChatAccountContext& account,
                                          const Zorq::AgentChatMessagesList& list, quint64 listStartingPos,
                                          quint64 itemsCount, bool reversiveOrder, bool excludeSystemMessages,
                                          const QString& filePath);
    // The micro-post's path "<sender>/<post id>"; the outputs stay null when
    // the message id carries no originator.
    static QString extractBlogMessageOriginatorAndPostId(const Zorq::AgentChatMessage& message,
                                                         QString* originatorNick, QString* postId);
    static int smsRestPartLen(const QString& text, const QString& email, bool autoTransliterate);

    // ---- text markup ----
    static QString escapeHtmlCharacters(const QString& text);
    // Also the single quote: for values inside attributes.
    static QString escapeHtmlAttribute(const QString& text);
    static QString replaceStringCharacters(const QString& text, const QString& characters,
                                           const QString& withCharacters);
    static QTextDocument& replaceStringCharacters(QTextDocument& text, const QString& characters,
                                                  const QString& withCharacters);
    // Anchors in already escaped text.
    static QString replaceUrlsInText(const QString& text);
    // A copy with link formats.
    static std::unique_ptr<QTextDocument> replaceUrlsInText(const QTextDocument& text);
    static TextRange purifyComponentRange(TextRange range, const QString& text);
    static QString processTextForSmiles(const QString& text);
    static QString processTextForSmilesAltText(const QString& text, bool escapeHtmlChars);
    static QString removeSmileTagsFromText(const QString& text);
    // A null template turns tags into text forms.
    static QString processTextForBaseSmiles(const QString& smileTemplate, const QString& text,
                                            bool removeSmileTags = false);
    static QString processTextForAdvancedSmiles(const QString& smileTemplate, const QString& text,
                                                bool removeSmileTags = false);
    static bool scanHtmlForSmiles(const QString& html, QList<const Zorq::SmileItem*>& smileItems);
    // A styled fragment (no doctype, html, head or body); null for no text.
    static QString htmlFromAttributedString(const QTextDocument& text);
    // Every run's point size plus `amount` (not a factor).
    static void resizeFontOfAttributedString(QTextDocument& text, double amount);

    // Template resource text; null when it cannot be read.
    static QString readTemplate(const QString& name, const QString& type = QStringLiteral("txt"));
};

// Puts resizeFontOfAttributedString behind the core's seam; undone by the
// returned object's destruction.
class ChatTextServicesRegistration;
std::unique_ptr<ChatTextServicesRegistration> registerChatTextServices();

}  // namespace Desktop
