// The text operations of the chat page: escaping, links, smiles, rich text.
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatTemplateFill.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/FileSharingServices.h"
#include "Platform/Rtf.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace Desktop {

namespace {

const QRegularExpression& webAddressExpression(bool caseSensitive)
{
    static const QString pattern = QStringLiteral(R"((http://|ftp://|https://|www\.)\S{1,}\.\S{2,})");
    static const QRegularExpression sensitive(pattern, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression insensitive(
        pattern, QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption);
    return caseSensitive ? sensitive : insensitive;
}

// Group 1 is the blank before the address, or nothing at the start of the text; group 2 is the
// address. The blank is part of the whole match, so users must put it back or trim it.
const QRegularExpression& emailExpression()
{
    static const QRegularExpression expression(QStringLiteral(R"((\s|^)([\w\._]{1,}@[\w\.]{2,}\.\w{2,}))"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

QString linkAddress(const QString& match)
{
    for (const char* scheme : {"http://", "https://", "ftp://"}) {
        if (match.startsWith(QLatin1String(scheme)))
            return match;
    }
    return QStringLiteral("http://") + match;
}

// Spans of the anchors already in the text: an address inside one (an e-mail
// link's href or text) must not be linked again.
std::vector<std::pair<qsizetype, qsizetype>> anchorSpans(const QString& html)
{
    // Each span is a start and an end just past the closing tag. An anchor that is never closed
    // reaches to the end of the text, so nothing after it is linked.
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    qsizetype from = 0;
    while (true) {
        const qsizetype open = html.indexOf(QLatin1String("<a "), from, Qt::CaseInsensitive);
        if (open < 0)
            break;
        const qsizetype close = html.indexOf(QLatin1String("</a>"), open, Qt::CaseInsensitive);
        const qsizetype end = close < 0 ? html.size() : close + 4;
        spans.emplace_back(open, end);
        from = end;
    }
    return spans;
}

// True on partial overlap too, with ends exclusive: against a span of 10 to 50, a match at 45 to
// 60 counts as inside and one at 50 to 60 does not.
bool insideAnchor(const std::vector<std::pair<qsizetype, qsizetype>>& spans, qsizetype start, qsizetype end)
{
    for (const auto& [open, close] : spans) {
        if (start < close && end > open)
            return true;
    }
    return false;
}

struct TagForm {
    QLatin1String opening;
    QLatin1String closing;
};
// Escaped once, escaped twice, raw: the order in which they are tried.
constexpr std::array<QLatin1String, 3> kBaseOpenings{QLatin1String("&lt;###20###img"),
                                                    QLatin1String("&amp;lt;###20###img"),
                                                    QLatin1String("<###20###img")};
constexpr std::array<QLatin1String, 3> kBaseClosings{QLatin1String("&gt;"), QLatin1String("&amp;gt;"),
                                                    QLatin1String(">")};
constexpr std::array<QLatin1String, 3> kAdvancedOpenings{
    QLatin1String("&lt;SMILE&gt;"), QLatin1String("&amp;lt;SMILE&amp;gt;"), QLatin1String("<SMILE>")};
constexpr std::array<QLatin1String, 3> kAdvancedClosings{
    QLatin1String("&lt;/SMILE&gt;"), QLatin1String("&amp;lt;/SMILE&amp;gt;"), QLatin1String("</SMILE>")};

struct Found {
    qsizetype at = -1;
    qsizetype length = 0;
};

// The order of the list comes before the position in the text: a form listed earlier wins even
// when a later one occurs nearer to the start. The length comes back as well because the forms
// differ in size; a position of -1 means that none occurs.
Found findFirstForm(const QString& text, qsizetype from, const std::array<QLatin1String, 3>& forms,
                    Qt::CaseSensitivity cs)
{
    for (const QLatin1String form : forms) {
        const qsizetype at = text.indexOf(form, from, cs);
        if (at >= 0)
            return {at, form.size()};
    }
    return {};
}

// Replaces each smile tag (the first opening form from the position on, up
// to the first closing form after it) by what `replace` makes of the text
// between them; nothing leaves the tag as it stands. The scan goes on after
// each replacement, so replacements are never scanned again.
template <typename Replace>
QString replaceSmileTags(const QString& text, const std::array<QLatin1String, 3>& openings,
                         const std::array<QLatin1String, 3>& closings, Qt::CaseSensitivity cs, Replace replace)
{
    QString result = text;
    qsizetype position = 0;
    while (position < result.size()) {
        const Found opening = findFirstForm(result, position, openings, cs);
        if (opening.at < 0)
            break;
        const qsizetype innerStart = opening.at + opening.length;
        const Found closing = findFirstForm(result, innerStart, closings, cs);
        if (closing.at < 0)
            break;
        // The length covers both markers and the text between them. In "a<SMILE>id=x</SMILE>b" the
        // opening is at 1, the inner text at 8 and the closing at 12, so 12 + 8 - 1 = 19
        // characters are replaced.
        const qsizetype tagLength = closing.at + closing.length - opening.at;
        const std::optional<QString> replacement = replace(result.mid(innerStart, closing.at - innerStart));
        // No value and an empty string differ here: no value keeps the tag and steps over it,
        // while an empty string deletes the tag.
        if (!replacement) {
            position = opening.at + tagLength;
            continue;
        }
        result.replace(opening.at, tagLength, *replacement);
        position = opening.at + replacement->size();
    }
    return result;
}

// Turns an empty replacement into "no value", so that a smile without a usable image or text
// leaves its tag in place instead of vanishing. Callers that mean to delete a tag return an empty
// string directly and bypass this.
std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The smile image markup; null when the smile cannot be shown as an image.
QString smileImageHtml(AgentDataHolder& holder, const QString& smileTemplate, const Zorq::SmileItem& smile)
{
    // An empty template is also how the text-only callers ask for text forms: the null result
    // sends imageOrTextForm to the smile's alt or tip.
    if (smileTemplate.isEmpty() || !holder.showSmiles())
        return {};
    bool scaled = false;
    const QString path = holder.imagePathForSmile(&smile, scaled);
    if (path.isEmpty())
        return {};
    QString tooltip = smile.localizedTip();
    if (tooltip.isEmpty())
        tooltip = smile.localizedAlt();
    using Esc = ChatDialogMessagesViewProcessor;
    // The values land in markup, so they are escaped for attributes with either kind of quote. An
    // id such as "<###20###img5>" thereby gets its angle brackets written as entities, which
    // scanHtmlForSmiles turns back before its lookup.
    return fillTemplate(smileTemplate,
                        {{u"%S1", Esc::escapeHtmlAttribute(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded))},
                         {u"%S2", Esc::escapeHtmlAttribute(tooltip)},
                         {u"%S3", Esc::escapeHtmlAttribute(smile.id())}});
}

QString textFormOrTip(const Zorq::SmileItem& smile)
{
    const QString alt = smile.localizedAlt();
    return alt.isEmpty() ? smile.localizedTip() : alt;
}

QString imageOrTextForm(AgentDataHolder& holder, const QString& smileTemplate, const Zorq::SmileItem& smile)
{
    const QString image = smileImageHtml(holder, smileTemplate, smile);
    return image.isNull() ? textFormOrTip(smile) : image;
}

// Positions before the start or past the end give false, so the edges of the text count as word
// boundaries and callers may pass i - 1 at i = 0.
bool isWordCharacter(const QString& text, qsizetype at)
{
    return at >= 0 && at < text.size() && text.at(at).isLetterOrNumber();
}

// Smiles typed as text (":-)", or a smile's own text form) in page HTML, shown
// as their pictures while smiles show as pictures. Only text between tags is
// read, never a link's, and a code counts only with no letter or digit right
// before or after it, so "12:30", "http://" and entities stay as they are.
QString showTypedSmiles(const QString& smileTemplate, const QString& html)
{
    AgentDataHolder& holder = AgentDataHolder::shared();
    const Zorq::SmileItemsList* smiles = holder.getSmileItems();
    if (smileTemplate.isEmpty() || !holder.showSmiles() || !smiles || html.isEmpty())
        return html;
    // Holds plain pointers into the catalogue's list, used only during this call. The codes are
    // escaped because the page text is: a typed ">:)" has to be looked for as "&gt;:)". Sorting
    // goes by this escaped length, and the stable sort keeps catalogue order among codes of equal
    // length.
    std::vector<std::pair<QString, const Zorq::SmileItem*>> codes;  // as they read in HTML
    for (const auto& smile : *smiles) {
        QStringList forms = smile->codes();
        forms << smile->localizedAlt();
        for (const QString& form : forms)
            if (!form.isEmpty())
                codes.emplace_back(ChatDialogMessagesViewProcessor::escapeHtmlCharacters(form), smile.get());
    }
    // The longest first: ":-)" before ":)".
    std::stable_sort(codes.begin(), codes.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    QString result;
    qsizetype i = 0;
    while (i < html.size()) {
        if (html.at(i) == u'<') {
            // A link is skipped as a whole, its text included, so an address containing a code
            // stays intact; for other tags only the tag itself is skipped. The 4 or 1 added to the
            // end covers the closing marker, and an unclosed tag copies the rest of the text
            // unchanged.
            const bool link = html.mid(i, 3).compare(QLatin1String("<a "), Qt::CaseInsensitive) == 0;
            qsizetype end = link ? html.indexOf(QLatin1String("</a>"), i, Qt::CaseInsensitive) : html.indexOf(u'>', i);
            end = end < 0 ? html.size() : end + (link ? 4 : 1);
            result += QStringView(html).mid(i, end - i);
            i = end;
            continue;
        }
        bool replaced = false;
        // The neighbours are read from the source, not from the result, so an image just written
        // has no influence. The check also protects entities: in "&quot;)" the code ";)" would
        // start right after the letter t and is therefore refused.
        if (!isWordCharacter(html, i - 1)) {
            for (const auto& [code, smile] : codes) {
                if (!QStringView(html).mid(i).startsWith(code) || isWordCharacter(html, i + code.size()))
                    continue;
                const QString image = smileImageHtml(holder, smileTemplate, *smile);
                // A code whose picture is unavailable does not end the search: a shorter code that
                // matches at the same place may still have one. If none does, the character is
                // copied below as ordinary text.
                if (image.isEmpty())
                    continue;
                result += image;
                i += code.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            result += html.at(i++);
    }
    return result;
}

}  // namespace

QString ChatDialogMessagesViewProcessor::escapeHtmlCharacters(const QString& text)
{
    QString result = text;
    // The ampersand must go first; otherwise the entities written by the next lines would be
    // escaped again. Text that is already escaped gains a second level: "&lt;" becomes "&amp;lt;",
    // the twice-escaped form the smile tag tables also list.
    result.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    result.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    result.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    result.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return result;
}

QString ChatDialogMessagesViewProcessor::escapeHtmlAttribute(const QString& text)
{
    // The apostrophe is replaced after the general escaping, because the ampersand of its own
    // entity would otherwise be escaped too.
    return escapeHtmlCharacters(text).replace(QLatin1Char('\''), QLatin1String("&#39;"));
}

QString ChatDialogMessagesViewProcessor::replaceStringCharacters(const QString& text, const QString& characters,
                                                                 const QString& withCharacters)
{
    // QString::replace with an empty search string would insert the replacement around each
    // character, so the text is returned as it is.
    if (characters.isEmpty())
        return text;
    QString result = text;
    return result.replace(characters, withCharacters);
}

QTextDocument& ChatDialogMessagesViewProcessor::replaceStringCharacters(QTextDocument& text,
                                                                        const QString& characters,
                                                                        const QString& withCharacters)
{
    if (characters.isEmpty())
        return text;
    QTextCursor cursor(&text);
    // After insertText the cursor stands behind the new text and the next search starts there. A
    // replacement that contains the search text is therefore not found again, and the loop ends.
    while (true) {
        cursor = text.find(characters, cursor, QTextDocument::FindCaseSensitively);
        if (cursor.isNull())
            break;
        cursor.insertText(withCharacters);
    }
    return text;
}

QString ChatDialogMessagesViewProcessor::replaceUrlsInText(const QString& text)
{
    QString result = text;
    // E-mail addresses come first, so that the web pass below can see their anchors and leave them
    // alone. Group 1 puts back the blank that the match swallowed.
    result.replace(emailExpression(), QStringLiteral("\\1<a href=\"mailto:\\2\">\\2</a>"));

    auto spans = anchorSpans(result);
    qsizetype count = 0;
    for (auto it = webAddressExpression(true).globalMatch(result); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!insideAnchor(spans, match.capturedStart(), match.capturedEnd()))
            ++count;
    }
    qsizetype from = 0;
    while (count > 0) {
        const QRegularExpressionMatch match = webAddressExpression(false).match(result, from);
        if (!match.hasMatch())
            break;
        // An address already in an anchor is stepped over without lowering the count, since it was
        // not counted above either.
        if (insideAnchor(spans, match.capturedStart(), match.capturedEnd())) {
            from = match.capturedEnd();
            continue;
        }
        const QString address = match.captured();
        const QString anchor = QStringLiteral("<a href=\"") + linkAddress(address) + QStringLiteral("\">") +
                               address + QStringLiteral("</a>");
        result.replace(match.capturedStart(), match.capturedLength(), anchor);
        // Continues behind the new anchor, whose link and text both hold the address and would
        // match again. The replacement shifts everything after it, so the old spans are stale and
        // are built anew.
        from = match.capturedStart() + anchor.size();
        spans = anchorSpans(result);
        --count;
    }
    return result;
}

std::unique_ptr<QTextDocument> ChatDialogMessagesViewProcessor::replaceUrlsInText(const QTextDocument& text)
{
    // Works on a clone that the caller receives, so the source document stays unchanged. Only
    // character formats are altered, never the text, and so positions taken from the plain text
    // hold for all the links.
    std::unique_ptr<QTextDocument> copy(text.clone());
    const QString plain = copy->toPlainText();
    auto setLink = [&](qsizetype start, qsizetype length, const QString& href) {
        QTextCursor cursor(copy.get());
        cursor.setPosition(int(start));
        cursor.setPosition(int(start + length), QTextCursor::KeepAnchor);
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(href);
        cursor.beginEditBlock();
        // Merging adds the link to the formats already there; setting the format outright would
        // lose bold, colour or size.
        cursor.mergeCharFormat(link);
        cursor.endEditBlock();
    };
    for (auto it = emailExpression().globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // The match may begin with the blank in front of the address; trimming keeps a space out
        // of both the linked range and the mailto address.
        const TextRange trimmed =
            purifyComponentRange({int(match.capturedStart()), int(match.capturedLength())}, plain);
        setLink(trimmed.location, trimmed.length, QStringLiteral("mailto:") + plain.mid(trimmed.location, trimmed.length));
    }
    // The same limit as in the HTML version, but without a check for links already set. This pass
    // runs second, so where a web match overlaps an e-mail match its address replaces the mailto
    // one in the shared part.
    qsizetype count = 0;
    for (auto it = webAddressExpression(true).globalMatch(plain); it.hasNext(); it.next())
        ++count;
    qsizetype from = 0;
    for (; count > 0; --count) {
        const QRegularExpressionMatch match = webAddressExpression(false).match(plain, from);
        if (!match.hasMatch())
            break;
        setLink(match.capturedStart(), match.capturedLength(), linkAddress(match.captured()));
        from = match.capturedEnd();
    }
    return copy;
}

TextRange ChatDialogMessagesViewProcessor::purifyComponentRange(TextRange range, const QString& text)
{
    // A range that does not fit the text is handed back untouched, which keeps the character reads
    // below within bounds.
    if (range.location < 0 || range.length < 0 || range.end() > text.size())
        return range;
    if (range.length > 0 && text.at(range.location) == QLatin1Char(' ')) {
        ++range.location;
        --range.length;
    }
    // The length is tested again because a range holding a single space has just become empty.
    if (range.length > 0) {
        const QChar last = text.at(range.end() - 1);
        if (last == QLatin1Char(' ') || last == QLatin1Char(','))
            --range.length;
    }
    return range;
}

QString ChatDialogMessagesViewProcessor::processTextForSmiles(const QString& text)
{
    const QString smileTemplate = readTemplate(QStringLiteral("ChatDialogSmileItemTemplate"));
    // The inner call runs first. Advanced tags precede base tags because the base search covers
    // the whole text and could otherwise replace an id inside an advanced tag. Typed codes come
    // last: by then the pictures already made are tags, which that pass skips, and an alt text
    // left by an unknown smile can still become a picture.
    return showTypedSmiles(smileTemplate,
                           processTextForBaseSmiles(smileTemplate, processTextForAdvancedSmiles(smileTemplate, text)));
}

QString ChatDialogMessagesViewProcessor::processTextForSmilesAltText(const QString& text, bool escapeHtmlChars)
{
    // Escaping before the search works because the tag tables also list the escaped forms. The
    // null template passed on asks for text instead of pictures.
    const QString source = escapeHtmlChars ? escapeHtmlCharacters(text) : text;
    return processTextForBaseSmiles(QString(), processTextForAdvancedSmiles(QString(), source));
}

QString ChatDialogMessagesViewProcessor::removeSmileTagsFromText(const QString& text)
{
    return processTextForBaseSmiles(QString(), processTextForAdvancedSmiles(QString(), text, true), true);
}

QString ChatDialogMessagesViewProcessor::processTextForBaseSmiles(const QString& smileTemplate, const QString& text,
                                                                  bool removeSmileTags)
{
    return replaceSmileTags(text, kBaseOpenings, kBaseClosings, Qt::CaseSensitive,
                            [&](const QString& inner) -> std::optional<QString> {
                                // Comes before the lookup, so tags of smiles unknown to the
                                // catalogue are removed as well.
                                if (removeSmileTags)
                                    return QString();
                                AgentDataHolder& holder = AgentDataHolder::shared();
                                // The catalogue knows base smiles by the whole raw tag, so the id
                                // is rebuilt around the inner text whichever form was found:
                                // "&lt;###20###img5&gt;" has the inner text "5" and is looked up
                                // as "<###20###img5>".
                                const Zorq::SmileItem* smile =
                                    holder.getSmileItem(QStringLiteral("<###20###img") + inner + QLatin1Char('>'));
                                if (!smile)
                                    return std::nullopt;
                                return nonEmpty(imageOrTextForm(holder, smileTemplate, *smile));
                            });
}

QString ChatDialogMessagesViewProcessor::processTextForAdvancedSmiles(const QString& smileTemplate,
                                                                      const QString& text, bool removeSmileTags)
{
    return replaceSmileTags(text, kAdvancedOpenings, kAdvancedClosings, Qt::CaseInsensitive,
                            [&](const QString& inner) -> std::optional<QString> {
                                const ChatDialogSmilesProcessor::SmileData data =
                                    ChatDialogSmilesProcessor::parseSmileData(inner);
                                // Without an id the text between the markers is not taken for a
                                // smile and stays, even when tags are being removed.
                                if (data.id.isEmpty())
                                    return std::nullopt;
                                if (removeSmileTags)
                                    return QString();
                                AgentDataHolder& holder = AgentDataHolder::shared();
                                const Zorq::SmileItem* smile = holder.getSmileItem(data.id);
                                QString replacement;
                                // The test is for a null template, not an empty one. Null means
                                // text only and goes straight to the alt carried by the tag.
                                // Otherwise a known smile gives its picture, or its localized alt
                                // or tip; when that is empty or the smile is unknown, the tag's
                                // alt is used, and without an alt the tag stays.
                                if (!smileTemplate.isNull() && smile)
                                    replacement = imageOrTextForm(holder, smileTemplate, *smile);
                                return nonEmpty(replacement.isEmpty() ? data.alt : replacement);
                            });
}

// Appends a smile for each picture, repeats included, in page order. The result tells whether the
// list holds anything at the end, so entries the caller passed in count too; start with an empty
// list to learn about this HTML alone.
bool ChatDialogMessagesViewProcessor::scanHtmlForSmiles(const QString& html, QList<const Zorq::SmileItem*>& smileItems)
{
    // The class has to be the first attribute, written just like this apart from letter case, so
    // the smile template and this text must be changed together.
    static const QLatin1String opening("<img class=\"zorqChatSmileImage\"");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = html.indexOf(opening, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        from = at + opening.size();
        const qsizetype end = html.indexOf(QLatin1Char('>'), from);
        const QString element = html.mid(at, end < 0 ? -1 : end - at);
        // The blank required before the name keeps attributes that merely end in "id", such as
        // "data-id", from matching.
        static const QRegularExpression idAttribute(QStringLiteral(R"(\sid="([^"]*)\")"));
        const QRegularExpressionMatch match = idAttribute.match(element);
        if (!match.hasMatch())
            continue;
        QString id = match.captured(1);
        // Undoes the escaping of angle brackets done when the picture was written, because base
        // ids contain them and would not be found otherwise.
        id.replace(QLatin1String("&lt;"), QLatin1String("<")).replace(QLatin1String("&gt;"), QLatin1String(">"));
        if (id.isEmpty())
            continue;
        if (const Zorq::SmileItem* smile = AgentDataHolder::shared().getSmileItem(id))
            smileItems.append(smile);
    }
    return !smileItems.isEmpty();
}

namespace {

// Qt's HTML has no text shadow: shadowed runs are marked with two private-use
// characters in a copy, which become a shadowed span after the conversion.
constexpr QChar kShadowOpen(0xE000);
constexpr QChar kShadowClose(0xE001);

// Returns null when no run is shadowed, which lets the caller convert the original without a copy.
// The runs are gathered from the source before the clone is touched, so their positions refer to
// unmarked text.
std::unique_ptr<QTextDocument> markShadowedRuns(const QTextDocument& text)
{
    struct Run {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Run> runs;
    for (QTextBlock block = text.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().boolProperty(Platform::Rtf::kShadowProperty))
                runs.append({fragment.position(), fragment.length(), fragment.charFormat()});
        }
    }
    if (runs.isEmpty())
        return nullptr;
    std::unique_ptr<QTextDocument> marked(text.clone());
    QTextCursor cursor(marked.get());
    // The markers themselves cannot come from the text.
    for (const QChar marker : {kShadowOpen, kShadowClose}) {
        // One character is swapped for one character, so the positions gathered above still fit
        // the clone.
        for (QTextCursor found = marked->find(QString(marker)); !found.isNull(); found = marked->find(QString(marker), found))
            found.insertText(QString(QChar::ReplacementCharacter));
    }
    // In the run's own format, so that both stay inside the run's span.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        // Runs are handled from last to first, and the end of each before its start, so an
        // insertion does not shift a place still to be used. A run at 4 of length 3 gets its
        // closing mark at 7, then its opening mark at 4. Where two runs touch, the earlier one's
        // closing mark lands before the later one's opening mark.
        cursor.setPosition(run->position + run->length);
        cursor.insertText(QString(kShadowClose), run->format);
        cursor.setPosition(run->position);
        cursor.insertText(QString(kShadowOpen), run->format);
    }
    return marked;
}

}  // namespace

namespace {

// Rich text's points as the page's own size: 12 points, the size of rich text
// that states none (and the editor's), is the page's size (its root's), so
// text reads alike in both directions and in plain lines.
QString pageRelativeFontSizes(QString html)
{
    static const QRegularExpression size(QStringLiteral(R"(font-size:\s*(\d+(?:\.\d+)?)pt)"));
    QString out;
    qsizetype from = 0;
    for (auto it = size.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(html).mid(from, match.capturedStart() - from);
        // 18pt becomes 1.5rem and 10pt becomes 0.8333rem, with four significant digits. The rem
        // unit refers to the root's size, so nested spans do not multiply their sizes as they
        // would with em.
        out += QStringLiteral("font-size:%1rem").arg(match.captured(1).toDouble() / 12.0, 0, 'g', 4);
        from = match.capturedEnd();
    }
    out += QStringView(html).mid(from);
    return out;
}

}  // namespace

QString ChatDialogMessagesViewProcessor::htmlFromAttributedString(const QTextDocument& text)
{
    if (text.isEmpty())
        return {};
    const std::unique_ptr<QTextDocument> marked = markShadowedRuns(text);
    QString html = (marked ? *marked : text).toHtml();
    if (marked) {
        // The markup is put in after the conversion because toHtml would have escaped it as text;
        // the marks pass through as ordinary characters.
        html.replace(kShadowOpen, QLatin1String("<span style=\"text-shadow:2px 2px 1px #d3d3d3\">"));
        html.replace(kShadowClose, QLatin1String("</span>"));
    }
    // toHtml writes a complete page, but the result goes into an existing one, so only what is
    // inside the body is kept. The body tag's own style is dropped with it, leaving the page's
    // defaults in force. If the body cannot be found, the result is null.
    const qsizetype body = html.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    const qsizetype bodyEnd = body < 0 ? -1 : html.indexOf(QLatin1Char('>'), body);
    const qsizetype close = html.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
    if (bodyEnd < 0 || close < bodyEnd)
        return {};
    return pageRelativeFontSizes(html.mid(bodyEnd + 1, close - bodyEnd - 1).trimmed());
}

void ChatDialogMessagesViewProcessor::resizeFontOfAttributedString(QTextDocument& text, double amount)
{
    Platform::Rtf::resizeFonts(text, amount);
}

// ---- the core's seam ----

class ChatTextServicesRegistration final : public ::ChatDialogMessagesViewProcessor {
public:
    // The object registers itself with the core for as long as it lives. Destroying an instance
    // clears the shared pointer whichever instance set it, so two should not exist side by side.
    ChatTextServicesRegistration() { ::ChatDialogMessagesViewProcessor::setShared(this); }
    ~ChatTextServicesRegistration() override { ::ChatDialogMessagesViewProcessor::setShared(nullptr); }
    void resizeFontOfAttributedString(QTextDocument& text, double ratio) override
    {
        // The qualification is needed: inside this class the bare name means the core's base
        // class, not the Desktop class that does the work.
        Desktop::ChatDialogMessagesViewProcessor::resizeFontOfAttributedString(text, ratio);
    }
};

// The caller owns the registration and must keep the pointer; dropping the result would end the
// registration at once.
std::unique_ptr<ChatTextServicesRegistration> registerChatTextServices()
{
    return std::make_unique<ChatTextServicesRegistration>();
}

}  // namespace Desktop
