/*
 * Turns chat messages into the HTML of a chat: whole pages, scripts that add one block to an open
 * page, and exported files. Each message goes through buildChatMessageHtmlBlock(), which makes the
 * caption and then has buildChatMessageHtmlText() add the body, links and frame for the message
 * and its children. A step that lacks the line template returns false, the block then comes back
 * empty, and callers leave it out. The templates come from one bundle shared by the whole process;
 * history is reached through a callback in the account context.
 */
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"
#include "Classes/Desktop/ViewHelpers/ChatTemplateFill.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Bundle.h"
#include "Platform/Rtf.h"
#include "Platform/StringFormat.h"

#include <QFile>
#include <QSaveFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace Desktop {

namespace {

// Not owned: setTemplateBundle() keeps the bare pointer, so the bundle must live as long as
// templates are read from it. Null means the main bundle.
const Platform::Bundle* s_templateBundle = nullptr;
const QString kScheme = QStringLiteral("zorq");
const QString kNextButtonId = QStringLiteral("zorq_msg_next_button");
const QString kPrevButtonId = QStringLiteral("zorq_msg_prev_button");

const Platform::Bundle& templateBundle()
{
    return s_templateBundle ? *s_templateBundle : Platform::Bundle::mainBundle();
}

QString esc(const QString& text)
{
    return ChatDialogMessagesViewProcessor::escapeHtmlAttribute(text);
}

QString imageUrl(const QString& name)
{
    const QString path = templateBundle().pathForImageResource(name);
    // A missing image gives an empty string, not a file URL without a path.
    return path.isEmpty() ? QString() : QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

QString normalisedNewlines(QString text)
{
    // The pairs go first. The other way round, the carriage return of a pair would become a second
    // line feed, and every line break of such a text would show as an extra empty line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The text of the first "<script" ... "</script>" removed.
QString withoutFirstScript(const QString& page)
{
    const qsizetype start = page.indexOf(QLatin1String("<script"), 0, Qt::CaseInsensitive);
    if (start < 0)
        return page;
    // The closing tag is searched from the opening one on, so an earlier stray one is not taken. A
    // script that is never closed leaves the page as it was.
    const qsizetype end = page.indexOf(QLatin1String("</script>"), start, Qt::CaseInsensitive);
    if (end < 0)
        return page;
    QString result = page;
    // 9 is the length of the closing tag, which goes too: opened at 100 and closed at 140, the
    // script loses 140 + 9 - 100 = 49 characters.
    return result.remove(start, end + 9 - start);
}

const Color kServiceColor = Color::calibratedRgb(0, 0.5, 0);
const Color kBlogColor = Color::calibratedRgb(0, 70 / 255.0, 140 / 255.0);

QString captionColor(const Zorq::AgentChatMessage& m, bool outgoing)
{
    if (m.isError() || m.isWakeUp() || m.isSystem())
        return HexStringFromColor(kServiceColor);
    // The order of the tests decides: one's own micro-post or file transfer gets the grey caption,
    // since direction is asked before the kind. lineColor() does not ask for direction, so the
    // lines under that caption still take the colour of their kind.
    if (outgoing)
        return HexStringFromColor(Color::calibratedRgb(0.4, 0.4, 0.4));
    if (m.isBlog())
        return HexStringFromColor(kBlogColor);
    if (m.isFileTransfer())
        return HexStringFromColor(kServiceColor);
    return HexStringFromColor(Color::calibratedRgb(52 / 255.0, 129 / 255.0, 179 / 255.0));
}

QString lineColor(const Zorq::AgentChatMessage& m)
{
    if (m.isError() || m.isWakeUp() || m.isSystem())
        return HexStringFromColor(kServiceColor);
    if (m.isBlog())
        return HexStringFromColor(kBlogColor);
    if (m.isFileTransfer())
        return HexStringFromColor(Color::calibratedRgb(0, 0, 0.5));
    return HexStringFromColor(Color::calibratedRgb(26 / 255.0, 26 / 255.0, 26 / 255.0));
}

QString iconHtml(const QString& templateName, const QString& imageName)
{
    // Without its template the icon is left out and the caption stands alone.
    const QString icon = ChatDialogMessagesViewProcessor::readTemplate(templateName);
    return icon.isNull() ? QString() : fillTemplate(icon, {{u"%IMG_PATH%", esc(imageUrl(imageName))}});
}

QString authorName(const Zorq::AgentContact* author)
{
    return author ? author->getDisplayName() : QString();
}

bool isTemporaryContact(const Zorq::AgentContact& contact)
{
    // A negative number marks a temporary contact. Text that is no number converts to 0 and so
    // does not count as temporary.
    return contact.contactNumber().toLongLong() < 0;
}

// Escaped, linked and with smiles: plain message text as block lines.
QString markedUpPlainText(const QString& text, bool forExport)
{
    // Escaping comes first because links and smiles add markup of their own, which a later escape
    // would turn into visible text.
    const QString linked = ChatDialogMessagesViewProcessor::replaceUrlsInText(
        ChatDialogMessagesViewProcessor::escapeHtmlCharacters(text));
    return forExport ? ChatDialogMessagesViewProcessor::processTextForSmilesAltText(linked, false)
                     : ChatDialogMessagesViewProcessor::processTextForSmiles(linked);
}

bool appendLines(const Zorq::AgentChatMessage& m, const QString& text, QString& block, const QString& lineTemplate,
                 bool isSelf)
{
    // An empty text still makes one line, and a text with two line feeds in a row makes an empty
    // line between its neighbours; buildChatMessageHtmlTextLine() fills such a line with a blank.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!ChatDialogMessagesViewProcessor::buildChatMessageHtmlTextLine(m, line, block, lineTemplate, isSelf))
            return false;
    }
    return true;
}

}  // namespace

ChatAccountContext ChatAccountContext::forAccount(AccountConnection* account)
{
    // Without an account there is neither a self contact nor a history function, so users of the
    // context test both before they use them.
    ChatAccountContext context;
    if (!account)
        return context;
    context.selfContact = account->selfContact();
    // The account is captured as a bare pointer, so the context must not outlive it. The history
    // is held by the lease for the length of this call: the callback must not keep the list or a
    // message from it, but copy out what it needs.
    context.useHistory = [account](const QString& contactId,
                                   const std::function<void(const Zorq::AgentChatMessagesList*)>& use) {
        const ChatHistoryLease history(*account, contactId);
        use(history.get());
    };
    return context;
}

void ChatDialogMessagesViewProcessor::setTemplateBundle(const Platform::Bundle* bundle)
{
    s_templateBundle = bundle;
}

// A missing or unreadable template gives a null string, which callers test to choose a fallback or
// leave the part out. Nothing is cached: each call opens the file, so the page builders read the
// three block templates once, before their loops.
QString ChatDialogMessagesViewProcessor::readTemplate(const QString& name, const QString& type)
{
    const QString path = templateBundle().pathForResource(name, type);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// ---- one block ----

QString ChatDialogMessagesViewProcessor::buildChatMessageHtmlBlock(
    const Zorq::AgentChatMessage& m, quint64 messageIndex, const Zorq::AgentContact& contact,
    const QString& captionTemplate, const QString& lineTemplate, const QString& blockTemplate,
    const ChatAccountContext& account, bool excludeSystemMessages, bool forExport, bool ignoreTextAttributes)
{
    // An error is tied to the message that failed by its id; without one, appendFailedMessage()
    // would have nothing to look for.
    if (m.isError() && m.id().isEmpty())
        return {};
    if (excludeSystemMessages && (m.isError() || m.isWakeUp() || m.isSystem()))
        return {};
    const bool outgoing = m.isOutgoing(account.selfContact);
    const Zorq::AgentContact* author = m.contact();
    // In a conference the contact is not the one who wrote. The member is preferred, then the self
    // contact for an outgoing message; if neither is known the contact stays, and a null one gives
    // an empty name.
    if (m.isConference()) {
        if (m.conferenceMember())
            author = m.conferenceMember();
        else if (outgoing && account.selfContact)
            author = account.selfContact;
    }

    QString name;
    // The first kind that fits gives the heading, so a failed SMS is headed as a delivery error
    // and not as an SMS.
    if (m.isError()) {
        name = esc(Zorq::loc(QStringLiteral("DeliveryMessageHeader")));
    } else if (m.isWakeUp()) {
        name = esc(Zorq::loc(QStringLiteral("AlarmMessageHeader")));
    } else if (m.isSms()) {
        // Direction is asked before the system flag: an outgoing SMS keeps its own heading even
        // when it is also a system message.
        const QString key = outgoing     ? QStringLiteral("SmsSelfMessageHeader")
                            : m.isSystem() ? QStringLiteral("SmsDeliveryMessageHeader")
                                           : QStringLiteral("SmsMessageHeader");
        // The heading is escaped before the icon's markup goes in front of it; escaped afterwards,
        // the icon would show as text.
        name = esc(Platform::StringWithFormat(Zorq::loc(key), FormatPhoneNumber(m.smsPhone())));
        if (!forExport)
            name = iconHtml(QStringLiteral("ChatDialogSmsIconTemplate"), QStringLiteral("SendSMSMac")) + name;
    } else if (m.isAuthRequest()) {
        name = esc(Platform::StringWithFormat(Zorq::loc(QStringLiteral("AuthRequestMessageHeader")),
                                              authorName(author)));
        if (!forExport)
            name = iconHtml(QStringLiteral("ChatDialogAuthReqIconTemplate"), QStringLiteral("AuthRequestMac")) + name;
    } else {
        name = esc(authorName(author));
    }
    name = nickForTitle(name, {});
    const QString tail = m.isBlog() ? esc(Zorq::loc(QStringLiteral("BlogMessageHeaderTail"))) : QString();
    const QString captionText =
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatRowCaptionOriginatorFormat")), name, tail);
    QString content = fillTemplate(captionTemplate, {{u"%S1", captionText},
                                                     {u"%S3", esc(ChatRowTimeCaption(m.time(), false))},
                                                     {u"%S2", captionColor(m, outgoing)}});
    // One context serves the message and its children, so a child is drawn with its parent's
    // direction, whatever its own.
    const ChatMessageTextContext textContext{.contact = contact,
                                             .account = account,
                                             .lineTemplate = lineTemplate,
                                             .isSelfMessage = outgoing,
                                             .forExport = forExport,
                                             .ignoreTextAttributes = ignoreTextAttributes};
    if (!buildChatMessageHtmlText(m, textContext, content))
        return {};
    // Children join the parent's block under the one caption. A child that cannot be built empties
    // the whole block, not just its own part.
    for (const auto& child : m.childMessages()) {
        if (!buildChatMessageHtmlText(*child, textContext, content))
            return {};
    }
    // Without its template the block still gets a plain div. That one has no %S2 place, so the
    // block then carries no id.
    const QString block = blockTemplate.isNull()
                              ? QStringLiteral("<div class=\"zorqChatItemBlockParent\">%S1</div>")
                              : blockTemplate;
    // Plain text was split at its line breaks by appendLines() before this, so its lines are
    // already markup and survive the removal.
    return withoutLineBreaks(
        fillTemplate(block, {{u"%S2", messageHtmlBlockId(messageIndex)}, {u"%S1", content}}));
}

namespace {

using Processor = ChatDialogMessagesViewProcessor;

// A message's own text; a call record's is markup already.
struct MessageText {
    QString text;
    // When set, appendMessageBody() puts the text into lines as it is, with no escaping, links or
    // smiles. Whoever sets it must have escaped the inserted parts already.
    bool isMarkup = false;
};

MessageText callRecordText(const Zorq::AgentChatMessage& m)
{
    // Without the template the record's own text is returned as plain text, with the markup flag
    // off, and so takes the usual way through escaping.
    const QString call = Processor::readTemplate(QStringLiteral("ChatDialogViewCallTemplate"));
    if (call.isNull())
        return {m.text()};
    const Zorq::AgentContact* peer = m.callPeer();
    // "Incoming call: 00:42": the direction and how the call went are no one
    // sentence (in Russian least of all).
    const QString outcome = m.callOutcome();
    // The values are escaped one by one, as the result is marked as markup. An empty outcome takes
    // the colon before it away too.
    return {fillTemplate(call, {{u"%CALL_DIRECTION%", esc(Zorq::loc(m.callDirectionKey()))},
                                {u"%TEXT%", outcome.isEmpty() ? QString()
                                                              : QStringLiteral(": ") + Processor::escapeHtmlCharacters(outcome)},
                                {u"%CONTACT_ID%", esc(peer ? peer->getId() : QString())},
                                {u"%RECALL%", esc(Zorq::loc(QStringLiteral("_voip_recall")))}}),
            true};
}

QString wakeUpText(const Zorq::AgentChatMessage& m, bool isSelf)
{
    // A system notice shows its own text, or the too-frequent warning when it has none. For other
    // wake-ups the message's text is not used: a fixed sentence is picked by direction.
    if (m.isSystem())
        return m.text().isEmpty() ? Zorq::loc(QStringLiteral("WakeupMessageFromSelfTooFrequently")) : m.text();
    return Zorq::loc(isSelf ? QStringLiteral("WakeupMessageFromSelf") : QStringLiteral("WakeupMessage"));
}

MessageText messageText(const Zorq::AgentChatMessage& m, bool isSelf)
{
    MessageText own;
    // A wake-up that is also an error falls through to its own text, so the reason of the failure
    // is not covered by the fixed wake-up sentence.
    if (m.isCallRecord())
        own = callRecordText(m);
    else if (m.isWakeUp() && !m.isError())
        own.text = wakeUpText(m, isSelf);
    else
        own.text = m.text();
    // Ready markup is normalised too, because appendLines() splits it at line feeds like plain
    // text: a call template of two lines makes two lines in the block.
    own.text = normalisedNewlines(own.text);
    return own;
}

// The rich text as markup, its links made; null when there is none to show.
QString richTextHtml(const Zorq::AgentChatMessage& m, const ChatMessageTextContext& c)
{
    // Ignoring text attributes concerns what peers send; one's own messages keep their formatting.
    // A call record is left to callRecordText().
    if (m.isCallRecord() || (c.ignoreTextAttributes && !c.isSelfMessage))
        return {};
    // No document, or an empty one, gives null, and appendMessageBody() then falls back to the
    // plain text.
    const std::unique_ptr<QTextDocument> rich = m.attributedText();
    if (!rich || rich->isEmpty())
        return {};
    const std::unique_ptr<QTextDocument> linked = Processor::replaceUrlsInText(*rich);
    // Peers' stated sizes run small, so they grow a step; text without a size
    // of its own keeps the page's size in either direction.
    if (!c.isSelfMessage && (!m.isCocoaRtf() || m.isConference()))
        Platform::Rtf::resizeFonts(*linked, 2.0, true);
    if (!m.isFileTransfer())
        return Processor::htmlFromAttributedString(*linked);
    // A file transfer keeps the words of its rich text but not their formatting. A document
    // holding just a token is turned into markup, and the token then gives way to the escaped
    // words, so they appear in default formatting.
    QTextDocument placeholder;
    placeholder.setPlainText(QStringLiteral("text-placeholder-token"));
    QString html = Processor::htmlFromAttributedString(placeholder);
    // Escaped: the rich text is the peer's, only the plain line is ours.
    html.replace(QLatin1String("text-placeholder-token"), Processor::escapeHtmlCharacters(linked->toPlainText()));
    return html;
}

bool appendMessageBody(const Zorq::AgentChatMessage& m, const ChatMessageTextContext& c, QString& block)
{
    const QString rich = richTextHtml(m, c);
    // Rich text goes in whole, past the line template, so lineColor() has no say in it and a
    // missing line template does not matter here.
    if (!rich.isNull()) {
        block += c.forExport ? Processor::processTextForSmilesAltText(rich, false) : Processor::processTextForSmiles(rich);
        return true;
    }
    const MessageText own = messageText(m, c.isSelfMessage);
    if (own.isMarkup)
        return appendLines(m, own.text, block, c.lineTemplate, c.isSelfMessage);
    // A file-transfer line's text is markup this client wrote (the link it
    // recognised, then the transfer's state with its controls): the wire's
    // flags never carry the file-transfer bit.
    const QString marked = m.isFileTransfer()
                               ? (c.forExport ? Processor::processTextForSmilesAltText(own.text, false)
                                              : Processor::processTextForSmiles(own.text))
                               : markedUpPlainText(own.text, c.forExport);
    return appendLines(m, marked, block, c.lineTemplate, c.isSelfMessage);
}

// A delivery failure shows the message that failed, found in the recent
// history, and a link to send it again.
bool appendFailedMessage(const Zorq::AgentChatMessage& m, const ChatMessageTextContext& c, QString& block)
{
    // Both flags carry the outcome out of the callback, since the failed message may be used only
    // inside it. With no history, or the message no longer in it, the error's own text stands
    // alone and the result is still true.
    bool found = false;
    bool ok = true;
    if (c.account.useHistory) {
        c.account.useHistory(c.contact.getId(), [&](const Zorq::AgentChatMessagesList* history) {
            const Zorq::AgentChatMessage* failed =
                history ? AccountHistory::findChatMessageInList(*history, m.id()) : nullptr;
            if (!failed)
                return;
            found = true;
            // A failed wake-up is shown by its fixed sentence rather than its text. In both
            // branches the line is coloured by the error m, not by the message that failed.
            if (failed->isWakeUp())
                ok = Processor::buildChatMessageHtmlTextLine(
                    m, esc(Zorq::loc(QStringLiteral("WakeupMessageFromSelf"))), block, c.lineTemplate, false);
            else
                ok = appendLines(m, markedUpPlainText(normalisedNewlines(failed->text()), c.forExport), block,
                                 c.lineTemplate, false);
        });
    }
    if (!ok)
        return false;
    // The link carries the id of the failed message, so it is offered only if that message was
    // found. An export gets none, like the other links here.
    if (found && !c.forExport)
        Processor::addLinkWithTemplateFile(QStringLiteral("ChatDialogViewResendLinkTemplate"),
                                           QStringLiteral("resend"), m.id(),
                                           Zorq::loc(QStringLiteral("ResendMessage")), block, false);
    return true;
}

// A micro-post: the line naming the post it answers, and links to the feed.
bool appendBlogLinks(const Zorq::AgentChatMessage& m, const ChatMessageTextContext& c, QString& block)
{
    QString nick;
    // An id such as "17|anna" gives the nick "anna", which marks an answer to someone else's post;
    // an id without a bar gives no nick. The returned path names the sender and, if there is a
    // bar, the post, and becomes the parameter of the feed link.
    const QString path = Processor::extractBlogMessageOriginatorAndPostId(m, &nick, nullptr);
    const QString feedLink = QStringLiteral("ChatDialogViewFriendsFeedLinkTemplate");
    const QString feedCaption = Zorq::loc(QStringLiteral("ContactInfoDruvoButtonCaption"));
    if (!nick.isEmpty()) {
        // The last argument is fixed to true, not taken from the direction: for a micro-post it
        // puts 8 instead of 9 in the template's %S3, whoever wrote the post.
        if (!Processor::buildChatMessageHtmlTextLine(
                m, esc(Platform::StringWithFormat(Zorq::loc(QStringLiteral("BlogMessageReplyOnTail")), nick)), block,
                c.lineTemplate, true))
            return false;
        if (!c.forExport)
            Processor::addLinkWithTemplateFile(feedLink, QStringLiteral("druvo"), path, feedCaption, block, true);
    } else if (!c.forExport) {
        // The reply link carries the sender's id alone, while the feed link after it carries the
        // path.
        Processor::addLinkWithTemplateFile(feedLink, QStringLiteral("replydruvo"),
                                           m.contact() ? m.contact()->getId() : QString(),
                                           Zorq::loc(QStringLiteral("ReplyButtonCaption")), block, true);
        Processor::addLinkWithTemplateFile(feedLink, QStringLiteral("druvo"), path, feedCaption, block, true);
    }
    return true;
}

// An SMS sits in its frame, with a reply link under a peer's message.
void frameSms(const Zorq::AgentChatMessage& m, const ChatMessageTextContext& c, QString& block)
{
    QString reply;
    if (!c.forExport && !c.isSelfMessage && !m.isSystem())
        Processor::addLinkWithTemplateFile(QStringLiteral("ChatDialogViewResendLinkTemplate"), QStringLiteral("sms"),
                                           m.smsPhone(), Zorq::loc(QStringLiteral("ReplyButtonCaption")), reply,
                                           false);
    // The frame goes round all that the block holds by now, the caption included, and not just
    // round the text. Without the frame's template none of that is kept.
    const QString frame = Processor::readTemplate(QStringLiteral("ChatDialogSmsViewItemTemplate"));
    block = frame.isNull() ? QString()
                           : fillTemplate(withoutLineBreaks(frame),
                                          {{u"%BORDER_COLOR%", HexStringFromColor(Color::calibratedRgb(1.0, 0.8, 0.6))},
                                           {u"%REPLY_LINK%", reply},
                                           {u"%BLOCK_BODY%", block}});
}

// An authorization request sits in its frame; one from someone not yet in
// the list gets the links to answer it.
void frameAuthRequest(const Zorq::AgentChatMessage& m, QString& block)
{
    const Zorq::AgentContact* requester = m.contact();
    // The answer links are added before the frame is put on, so they end up inside it together
    // with the request. For a requester who is not temporary only the frame is added.
    if (requester && requester->isTemporary()) {
        const QString authLink = QStringLiteral("ChatDialogViewAuthLinkTemplate");
        const QString command = QStringLiteral("chatauthrequest");
        const struct {
            const char* answer;
            const char* caption;
        } answers[] = {{"authorize", "ChatArchiveAuthRequestAuthorizeLinkCaption"},
                       {"reject", "ChatArchiveAuthRequestRejectLinkCaption"},
                       {"spam", "ChatArchiveAuthRequestSpamLinkCaption"}};
        for (const auto& a : answers)
            Processor::addLinkWithTemplateFile(authLink, command, QString::fromLatin1(a.answer),
                                               Zorq::loc(QString::fromLatin1(a.caption)), block, true);
    }
    const QString frame = Processor::readTemplate(QStringLiteral("ChatDialogAuthReqViewItemTemplate"));
    block = frame.isNull() ? QString() : fillTemplate(withoutLineBreaks(frame), {{u"%BLOCK_BODY%", block}});
}

}  // namespace

bool ChatDialogMessagesViewProcessor::buildChatMessageHtmlText(const Zorq::AgentChatMessage& m,
                                                               const ChatMessageTextContext& context, QString& block)
{
    // The order matters: the body comes first, then what belongs to its kind, and the frame last,
    // because it wraps everything built before it. On false the block may already hold a part of
    // the message, so the caller has to drop it.
    if (!appendMessageBody(m, context, block))
        return false;
    if (m.isError()) {
        if (!appendFailedMessage(m, context, block))
            return false;
    } else if (m.isBlog()) {
        if (!appendBlogLinks(m, context, block))
            return false;
    }
    // This test stands apart from the one above, so a failed SMS gets both the failed message and
    // the frame. An SMS keeps its frame in an export; an authorization request does not.
    if (m.isSms())
        frameSms(m, context, block);
    else if (m.isAuthRequest() && !context.forExport)
        frameAuthRequest(m, block);
    return true;
}

bool ChatDialogMessagesViewProcessor::buildChatMessageHtmlTextLine(const Zorq::AgentChatMessage& m,
                                                                   const QString& currentLine, QString& block,
                                                                   const QString& lineTemplate, bool isSelf)
{
    // A missing template is a failure, reported up to the block builder, which then returns an
    // empty block. An empty but present template is accepted.
    if (lineTemplate.isNull())
        return false;
    block += fillTemplate(lineTemplate,
                          {{u"%S1", currentLine.isEmpty() ? QStringLiteral(" ") : currentLine},
                           {u"%S3", isSelf && m.isBlog() ? QStringLiteral("8") : QStringLiteral("9")},
                           {u"%S2", lineColor(m)}});
    return true;
}

void ChatDialogMessagesViewProcessor::addLinkWithTemplateFile(const QString& templateName, const QString& command,
                                                              const QString& param, const QString& text,
                                                              QString& currPara, bool insertAtCurrPara)
{
    const QString link = readTemplate(templateName);
    // A link without its template is left out quietly; the block stays as it was.
    if (link.isNull())
        return;
    const QString filled = fillTemplate(link, {{u"%S1", kScheme},
                                               {u"%S2", esc(command)},
                                               {u"%S3", esc(param)},
                                               {u"%S4", esc(text)}});
    if (filled.isEmpty())
        return;
    // Inside the paragraph, the link goes right before the last closing paragraph tag, after a
    // non-breaking space, so it stays on the line of the text. A block without such a tag gets the
    // link at its end.
    const qsizetype end = insertAtCurrPara ? currPara.lastIndexOf(QLatin1String("</p>"), -1, Qt::CaseInsensitive) : -1;
    if (end >= 0)
        currPara.insert(end, QStringLiteral("&nbsp;") + filled);
    else
        currPara += filled;
}

// ---- pages ----

QString ChatDialogMessagesViewProcessor::buildChatMessagesHtml(
    const Zorq::AgentContact* contact, const ChatAccountContext& account, const Zorq::AgentChatMessagesList& list,
    const MessageIndexes* messageIndexes, quint64 s, quint64 e, quint64 p, bool reversiveOrder,
    bool excludeSystemMessages, bool forExport, const std::optional<Platform::Date>& afterDate,
    bool ignoreTextAttributes)
{
    if (!contact)
        return {};
    const QString captionTemplate = readTemplate(QStringLiteral("ChatDialogViewItemCaptionTemplate"));
    const QString lineTemplate = readTemplate(QStringLiteral("ChatDialogViewItemLineTemplate"));
    const QString blockTemplate = readTemplate(QStringLiteral("ChatDialogViewItemTemplate"));
    const quint64 n = quint64(list.count());
    QString blocks;
    std::optional<Color> background;

    // Builds one message and appends it, or passes over it. The ways of walking the list below
    // share it, so the filters are the same in both.
    auto take = [&](const Zorq::AgentChatMessage& m, quint64 defaultIndex) {
        const bool outgoing = m.isOutgoing(account.selfContact);
        // The date itself is excluded: a message of exactly that time is left out. So is a message
        // without a time whenever a date is given.
        if (afterDate && !(m.time() && m.time()->timeIntervalSinceReferenceDate() >
                                           afterDate->timeIntervalSinceReferenceDate()))
            return;
        // From a temporary contact only authorization requests are shown; one's own messages to
        // them stay.
        if (isTemporaryContact(*contact) && !outgoing && !m.isAuthRequest())
            return;
        // The index ends up in the block's id. A caller showing a selection passes the real
        // positions in the map; a message not in it takes its position in this list.
        const quint64 index = messageIndexes && messageIndexes->contains(&m) ? messageIndexes->value(&m) : defaultIndex;
        try {
            const QString block = buildChatMessageHtmlBlock(m, index, *contact, captionTemplate, lineTemplate,
                                                            blockTemplate, account, excludeSystemMessages, forExport,
                                                            ignoreTextAttributes);
            if (block.isEmpty())
                return;
            blocks += block;
            // The last block made decides: a later message without a colour puts the page back to
            // white. A peer's message has no say when text attributes are ignored.
            if (!excludeSystemMessages && !forExport && (!ignoreTextAttributes || outgoing))
                background = pageBackgroundOf(m);
        } catch (const std::exception&) {
            // A message that cannot be shown is left out; the page goes on.
        }
    };

    quint64 k = 0;
    quint64 walked = 0;
    if (!reversiveOrder) {
        // Here s and e are positions, e excluded: with 10 messages, s = 2 and e = 5 take 2, 3 and
        // 4.
        for (k = s; k < e && k < n; ++k)
            take(*list.at(qsizetype(k)), k);
    } else {
        // Walking back, s counts the newest messages to skip and e is how many to walk, not a
        // position. With 10 messages, s = 2 and e = 3, k starts at 8 and 7, 6 and 5 are taken. An
        // s past the end starts at 0 instead of wrapping round, as the numbers are unsigned.
        k = s < n ? n - s : 0;  // one past the next message to walk
        while (k > 0 && walked < e) {
            --k;
            take(*list.at(qsizetype(k)), k);
            // Messages that take() leaves out count as well, so a page may show fewer than e
            // blocks.
            ++walked;
        }
    }

    QString page = readTemplate(QStringLiteral("ChatDialogViewTemplate"), QStringLiteral("html"));
    if (page.isNull())
        return {};
    if (forExport) {
        // An exported page goes without the first script of the template, and below it gets no
        // paging buttons either.
        page = withoutFirstScript(page);
    } else {
        // A fully encoded URL holds no quote, backslash or angle bracket, so it
        // stands in the page script's string as it is.
        page = fillTemplate(page, {{u"%CHAT_ARCHIVE_CHECKMARK_PATH%", imageUrl(QStringLiteral("ChatArchiveCheckmarkMac"))}});
        // The button is made only if the walk stopped at its limit with messages left. With 50
        // messages, e = 20 and p = 20 it offers 20; with 25 messages it offers the remaining 5.
        if (!reversiveOrder && k == e && k < n)
            blocks += buildPrevNextMessagesButtonHtml(true, std::min(p, n - k));
        // Walking back, k is the number of older messages not yet reached, so it limits the offer
        // here.
        if (reversiveOrder && walked == e && k > 0)
            blocks += buildPrevNextMessagesButtonHtml(true, std::min(p, k));
        if (s > 0)
            blocks = buildPrevNextMessagesButtonHtml(false, std::min(p, s + 1)) + blocks;
    }
    return fillTemplate(page, {{u"%S1", blocks},
                               {u"%BG_COLOR", background ? HexStringFromColor(*background) : QStringLiteral("white")}});
}

QString ChatDialogMessagesViewProcessor::buildChatMessagesHtml(const Zorq::AgentContact* contact,
                                                               const ChatAccountContext& account,
                                                               const std::optional<Platform::Date>& afterDate,
                                                               bool ignoreTextAttributes)
{
    if (!contact || !account.useHistory)
        return {};
    QString page;
    account.useHistory(contact->getId(), [&](const Zorq::AgentChatMessagesList* history) {
        // A contact without a history still gets a page, one with no blocks in it.
        const Zorq::AgentChatMessagesList empty;
        const Zorq::AgentChatMessagesList& list = history ? *history : empty;
        // The range covers the whole list from 0, so neither paging button is made.
        page = buildChatMessagesHtml(contact, account, list, nullptr, 0, quint64(list.count()), quint64(list.count()),
                                     false, false, false, afterDate, ignoreTextAttributes);
    });
    return page;
}

QString ChatDialogMessagesViewProcessor::buildChatMessageBlockAdditionScript(const Zorq::AgentChatMessage& message,
                                                                             const Zorq::AgentContact& contact,
                                                                             const ChatAccountContext& account,
                                                                             bool reversiveOrder, quint64 messageIndex,
                                                                             bool ignoreTextAttributes)
{
    // The special value asks for the position of the newest message: a history of 12 gives 11, an
    // empty or absent one gives 0.
    if (messageIndex == kLastMessageIndex && account.useHistory) {
        account.useHistory(contact.getId(), [&](const Zorq::AgentChatMessagesList* history) {
            messageIndex = history && !(history->count() == 0) ? quint64(history->count() - 1) : 0;
        });
    }
    // A child has no block of its own. The parent's block is built anew with all its children and
    // replaces the item at the page's newest end, which is the first one in reversed order and the
    // last one otherwise.
    const Zorq::AgentChatMessage* parent = message.parentMessage();
    const QString block = buildChatMessageHtmlBlock(
        parent ? *parent : message, messageIndex, contact, readTemplate(QStringLiteral("ChatDialogViewItemCaptionTemplate")),
        readTemplate(QStringLiteral("ChatDialogViewItemLineTemplate")), readTemplate(QStringLiteral("ChatDialogViewItemTemplate")),
        account, false, false, ignoreTextAttributes);
    if (block.isEmpty())
        return block;
    if (reversiveOrder)
        return parent ? ChatPageScript::replaceFirstChatItem(block) : ChatPageScript::insertChatItemToBegin(block);
    return parent ? ChatPageScript::replaceLastChatItem(block) : ChatPageScript::addChatItem(block);
}

std::optional<Color> ChatDialogMessagesViewProcessor::pageBackgroundOf(const Zorq::AgentChatMessage& message)
{
    const std::optional<Color> color = message.textColor();
    // Black counts as no colour, so such a message asks for no background; callers show white for
    // it.
    if (!color || (ColorRedByte(*color) == 0 && ColorGreenByte(*color) == 0 && ColorBlueByte(*color) == 0))
        return std::nullopt;
    return color;
}

QString ChatDialogMessagesViewProcessor::buildViewBackgroundColorChangeScript(const std::optional<Color>& color)
{
    // No colour means white here as in the page builder, so an open page and a reloaded one agree.
    return ChatPageScript::setBodyBgColor(color ? HexStringFromColor(*color) : QStringLiteral("white"));
}

QString ChatDialogMessagesViewProcessor::buildPrevNextMessagesButtonHtml(bool next, quint64 itemsCount)
{
    const QString button = readTemplate(QStringLiteral("ChatArchivePrevNextFormTemplate"));
    if (button.isNull())
        return {};
    const QString caption = Platform::StringWithFormat(
        Zorq::loc(next ? QStringLiteral("ChatArchiveLoadNextBtnCaption") : QStringLiteral("ChatArchiveLoadPrevBtnCaption")),
        itemsCount);
    return fillTemplate(button, {{u"%ITEM_ID%", next ? kNextButtonId : kPrevButtonId},
                                 {u"%COMMAND%", next ? QStringLiteral("chatnextpage") : QStringLiteral("chatprevpage")},
                                 {u"%TEXT%", esc(caption)}});
}

QString ChatDialogMessagesViewProcessor::messageHtmlBlockId(quint64 messageIndex)
{
    // The number is padded with zeros to ten digits: index 42 gives "zorq_msg_0000000042".
    return Platform::StringWithFormat(QStringLiteral("zorq_msg_%010lu"), messageIndex);
}

QString ChatDialogMessagesViewProcessor::nickForTitle(const QString& title, const std::optional<Color>&)
{
    // The colour is not used and the title comes back unchanged, with the icon and the escaping it
    // already has.
    return title;
}

// Blocks are written as they are made, so any archive exports in bounded
// memory; the file appears only once every block is written, and a failed
// export leaves what was there before.
QString ChatDialogMessagesViewProcessor::exportChatMessagesHtml(const Zorq::AgentContact* contact,
                                                                const ChatAccountContext& account,
                                                                const Zorq::AgentChatMessagesList& list, quint64 s,
                                                                quint64 e, bool reversiveOrder,
                                                                bool excludeSystemMessages, const QString& filePath)
{
    // The result is an error text, empty when all went well. A null contact gives the empty text
    // too, but no file is touched.
    if (!contact)
        return {};
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    try {
        QString page = readTemplate(QStringLiteral("ChatDialogViewTemplate"), QStringLiteral("html"));
        // The background is filled in before the blocks' place is looked up, since filling it
        // later would shift that position. An export is white whatever colours its messages carry.
        page = fillTemplate(withoutFirstScript(page), {{u"%BG_COLOR", QStringLiteral("white")}});
        const qsizetype slot = page.indexOf(QLatin1String("%S1"));
        if (slot >= 0) {
            // Single writes are not tested: QSaveFile remembers a failed one, and commit() then
            // returns false.
            file.write(page.left(slot).toUtf8());
            const QString captionTemplate = readTemplate(QStringLiteral("ChatDialogViewItemCaptionTemplate"));
            const QString lineTemplate = readTemplate(QStringLiteral("ChatDialogViewItemLineTemplate"));
            const QString blockTemplate = readTemplate(QStringLiteral("ChatDialogViewItemTemplate"));
            auto write = [&](quint64 index) {
                const QString block = buildChatMessageHtmlBlock(*list.at(qsizetype(index)), index, *contact,
                                                                captionTemplate, lineTemplate, blockTemplate, account,
                                                                excludeSystemMessages, true, false);
                if (!block.isEmpty())
                    file.write(block.toUtf8());
            };
            const quint64 n = quint64(list.count());
            if (!reversiveOrder) {
                for (quint64 k = s; k < e && k < n; ++k)
                    write(k);
            } else {
                // The same walk as in the page builder: s newest messages are skipped and at most
                // e are written, newest first. k is one past the next message, hence the decrement
                // before the write.
                quint64 walked = 0;
                for (quint64 k = s < n ? n - s : 0; k > 0 && walked < e; ++walked)
                    write(--k);
            }
            // 3 is the length of the %S1 mark, which is itself left out of the file.
            file.write(page.mid(slot + 3).toUtf8());
        }
        // A page template without the blocks' place gives an empty file.
        if (!file.commit())
            return file.errorString();
    } catch (const std::exception& error) {
        // One message that throws ends the whole export, unlike on a page, where it is just left
        // out.
        file.cancelWriting();
        return QString::fromUtf8(error.what());
    }
    return {};
}

QString ChatDialogMessagesViewProcessor::extractBlogMessageOriginatorAndPostId(const Zorq::AgentChatMessage& m,
                                                                               QString* originatorNick,
                                                                               QString* postId)
{
    const QString sender = m.contact() ? m.contact()->getId() : QString();
    // The last bar separates the two parts, so a post id may hold bars itself: "a|17|anna" gives
    // the post "a|17" and the nick "anna". Both output pointers may be null.
    const qsizetype bar = m.id().lastIndexOf(QLatin1Char('|'));
    if (bar < 0) {
        if (originatorNick)
            *originatorNick = QString();
        if (postId)
            *postId = QString();
        // Without a bar the path is the sender alone, with no post behind it.
        return sender;
    }
    const QString post = m.id().left(bar);
    if (originatorNick)
        *originatorNick = m.id().mid(bar + 1);
    if (postId)
        *postId = post;
    return sender + QLatin1Char('/') + post;
}

int ChatDialogMessagesViewProcessor::smsRestPartLen(const QString& text, const QString& email, bool autoTransliterate)
{
    QString measured = text;
    int budget = 158;
    if (autoTransliterate) {
        // Measured after transliteration, since one Cyrillic letter may become several Latin ones.
        measured = TransliterateCyrillic(text);
    } else {
        const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        // A single character outside ASCII brings the whole message down to the smaller budget.
        budget = ascii ? 158 : 58;
    }
    // The address takes its share of the budget: "hello" with an address of 10 characters leaves
    // 158 - 5 - 10 = 143, and six Cyrillic letters without one leave 58 - 6 = 52. A negative
    // result tells by how many characters the text is too long.
    return budget - int(measured.size()) - int(email.size());
}

}  // namespace Desktop
