/*
 * Converts smiles between tags, images and text forms, and tracks where they sit in an editor's
 * text. A map from start location to smile and length links the two jobs: parsing fills one,
 * changing the representation updates it, and encoding reads it to put the tags back. The object
 * holds the editor's map and selection. It expects shouldChangeText before an edit and
 * textDidChange after it, so that the entries behind the edit move with the text. A null map
 * stands for a text without smiles.
 */
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "Platform/StringFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// Such a tag, from this opening through the next '>', is itself the id the smile is looked up by,
// so nothing is parsed out of it.
const QString kBaseTagOpening = QStringLiteral("<###20###img");
const QString kAdvancedOpening = QStringLiteral("<SMILE>");
const QString kAdvancedClosing = QStringLiteral("</SMILE>");
// Two characters, a backslash and a letter, not a control character: a saved template has to stay
// on one line.
const QString kEscapedNewline = QStringLiteral("\\n");
const QString kEscapedTab = QStringLiteral("\\t");
constexpr int kFinishEditDelayMs = 100;

const Zorq::SmileItem* lookUp(const QString& smileId)
{
    return smileId.isEmpty() ? nullptr : AgentDataHolder::shared().getSmileItem(smileId);
}

// Shifts the entries at or after `location` by `offset`.
void shiftFrom(SmileRanges& ranges, int location, int offset)
{
    if (offset != 0)
        ChatDialogSmilesProcessor::advanceSmileRanges(ranges.lower_bound(location), ranges, offset);
}

// Cursor positions are capped at characterCount() - 1, because a document counts a closing
// paragraph separator that a cursor cannot pass. A null document is accepted, so callers that work
// on a plain string alone can share the code.
void replaceInDocument(QTextDocument* document, int location, int length, const QString& text)
{
    if (!document)
        return;
    QTextCursor cursor(document);
    cursor.setPosition(std::min(location, document->characterCount() - 1));
    cursor.setPosition(std::min(location + length, document->characterCount() - 1), QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

void replaceInDocument(QTextDocument* document, int location, int length, const QTextDocumentFragment& fragment)
{
    if (!document)
        return;
    QTextCursor cursor(document);
    cursor.setPosition(std::min(location, document->characterCount() - 1));
    cursor.setPosition(std::min(location + length, document->characterCount() - 1), QTextCursor::KeepAnchor);
    cursor.insertFragment(fragment);
}

// Replaces one found tag by the smile's image or text form in both texts and
// records it; false from `useImages` on once an image cannot be made.
int replaceTagBySmile(QString& text, QTextDocument* attributed, SmileRanges& ranges, const Zorq::SmileItem* smile,
                      int tagStart, int tagLength, bool& useImages)
{
    // The string and the document get replacements of equal length, so one set of offsets stays
    // valid for both. The return value is the position just behind the replacement, which keeps
    // the inserted text from being scanned again.
    int replacementLength = 0;
    bool done = false;
    if (useImages) {
        const QTextDocumentFragment image = ChatDialogSmilesProcessor::createAttributedStringWithSmileAttachment(smile);
        if (!image.isEmpty()) {
            // An image takes one position in a document, so the string gets a single placeholder
            // character for it.
            text.replace(tagStart, tagLength, QChar(QChar::ObjectReplacementCharacter));
            replaceInDocument(attributed, tagStart, tagLength, image);
            replacementLength = 1;
            done = true;
        } else {
            // The flag belongs to the caller's loop, so the remaining tags of that pass become
            // text forms without another image attempt.
            useImages = false;
        }
    }
    if (!done) {
        const QString form = ChatDialogSmilesProcessor::textForm(*smile);
        text.replace(tagStart, tagLength, form);
        replaceInDocument(attributed, tagStart, tagLength, form);
        replacementLength = int(form.size());
    }
    // Shifting comes before recording, or the new entry would be moved too. With a tag of 20
    // characters at 5 and a form of 3, entries from 5 on move by -17, the smile is stored at 5
    // with length 3, and scanning resumes at 8.
    shiftFrom(ranges, tagStart, replacementLength - tagLength);
    ranges[tagStart] = {smile, replacementLength};
    return tagStart + replacementLength;
}

// Strips every single quote at both ends, so an alt made of quotes alone ends up empty and counts
// as missing.
QString trimmedQuotes(QString alt)
{
    while (alt.startsWith(QLatin1Char('\'')))
        alt.remove(0, 1);
    while (alt.endsWith(QLatin1Char('\'')))
        alt.chop(1);
    return alt;
}

}  // namespace

ChatDialogSmilesProcessor::~ChatDialogSmilesProcessor() = default;

// ---- class operations ----

QString ChatDialogSmilesProcessor::parseSmileTaggedText(const QString& text, SmileRangesPtr* smileRanges,
                                                        bool useSmileImages)
{
    // The second pass can replace a tag that stands before smiles found by the first, so both
    // share one map and the later entries are shifted. The caller receives null instead of an
    // empty map.
    QString result = text;
    auto found = std::make_unique<SmileRanges>();
    parseAdvancedSmileTaggedText(result, nullptr, *found, useSmileImages);
    parseBaseSmileTaggedText(result, nullptr, *found, useSmileImages);
    if (smileRanges)
        *smileRanges = found->empty() ? nullptr : std::move(found);
    return result;
}

QTextDocument& ChatDialogSmilesProcessor::parseSmileTaggedText(QTextDocument& text, SmileRangesPtr* smileRanges,
                                                               bool useSmileImages)
{
    // Tags are searched in this plain copy while each replacement is made in both, since a
    // position in the plain text equals the cursor position in the document.
    QString plain = text.toPlainText();
    auto found = std::make_unique<SmileRanges>();
    parseAdvancedSmileTaggedText(plain, &text, *found, useSmileImages);
    parseBaseSmileTaggedText(plain, &text, *found, useSmileImages);
    if (smileRanges)
        *smileRanges = found->empty() ? nullptr : std::move(found);
    return text;
}

void ChatDialogSmilesProcessor::parseAdvancedSmileTaggedText(QString& text, QTextDocument* attributedText,
                                                             SmileRanges& smileRanges, bool useSmileImages)
{
    // A local copy: an image failure in this pass does not stop the other pass from trying images.
    bool useImages = useSmileImages;
    int position = 0;
    while (position < text.size()) {
        const int tagStart = int(text.indexOf(kAdvancedOpening, position, Qt::CaseInsensitive));
        if (tagStart < 0)
            break;
        const int innerStart = tagStart + int(kAdvancedOpening.size());
        const int closing = int(text.indexOf(kAdvancedClosing, innerStart, Qt::CaseInsensitive));
        // An opening without a closing ends the pass and leaves the rest of the text as it is.
        if (closing < 0)
            break;
        const int tagLength = closing + int(kAdvancedClosing.size()) - tagStart;
        // Moving past the tag first means that a tag without an id, or an unknown one without an
        // alt, stays in the text and cannot hold the loop in place.
        position = tagStart + tagLength;
        const SmileData data = parseSmileData(text.mid(innerStart, closing - innerStart));
        if (data.id.isEmpty())
            continue;
        if (const Zorq::SmileItem* smile = lookUp(data.id)) {
            position = replaceTagBySmile(text, attributedText, smileRanges, smile, tagStart, tagLength, useImages);
        } else if (!data.alt.isEmpty()) {
            // An unknown smile is shown by its alt as ordinary text and gets no map entry, so it
            // will not be turned back into a tag later.
            text.replace(tagStart, tagLength, data.alt);
            replaceInDocument(attributedText, tagStart, tagLength, data.alt);
            position = tagStart + int(data.alt.size());
        }
    }
}

void ChatDialogSmilesProcessor::parseBaseSmileTaggedText(QString& text, QTextDocument* attributedText,
                                                         SmileRanges& smileRanges, bool useSmileImages)
{
    bool useImages = useSmileImages;
    int position = 0;
    while (position < text.size()) {
        const int tagStart = int(text.indexOf(kBaseTagOpening, position, Qt::CaseSensitive));
        if (tagStart < 0)
            break;
        const int closing = int(text.indexOf(QLatin1Char('>'), tagStart + kBaseTagOpening.size()));
        if (closing < 0)
            break;
        const int tagLength = closing + 1 - tagStart;
        position = tagStart + tagLength;
        if (const Zorq::SmileItem* smile = lookUp(text.mid(tagStart, tagLength)))
            position = replaceTagBySmile(text, attributedText, smileRanges, smile, tagStart, tagLength, useImages);
    }
}

// The id runs to the first space and loses its quotes; the alt is looked for after that space and
// runs to the end, so it may contain spaces. For "id=abc alt=':-)'" the id is "abc" and the alt
// ":-)". Without "id=" both stay empty.
ChatDialogSmilesProcessor::SmileData ChatDialogSmilesProcessor::parseSmileData(const QString& innerText)
{
    SmileData data;
    const qsizetype idKey = innerText.indexOf(QLatin1String("id="), 0, Qt::CaseInsensitive);
    if (idKey < 0)
        return data;
    const qsizetype idStart = idKey + 3;
    const qsizetype space = innerText.indexOf(QLatin1Char(' '), idStart);
    QString id = space < 0 ? innerText.mid(idStart) : innerText.mid(idStart, space - idStart);
    id.remove(QLatin1Char('"'));
    id.remove(QLatin1Char('\''));
    if (!id.isEmpty())
        data.id = id;
    if (space >= 0) {
        const qsizetype altKey = innerText.indexOf(QLatin1String("alt="), space, Qt::CaseInsensitive);
        if (altKey >= 0) {
            const QString alt = trimmedQuotes(innerText.mid(altKey + 4));
            if (!alt.isEmpty())
                data.alt = alt;
        }
    }
    return data;
}

// An empty fragment means that no image can be shown, because smiles are switched off, the smile
// is null, or its file is missing, unreadable or empty. Callers take that as the signal to use the
// text form.
QTextDocumentFragment ChatDialogSmilesProcessor::createAttributedStringWithSmileAttachment(const Zorq::SmileItem* smile)
{
    AgentDataHolder& holder = AgentDataHolder::shared();
    if (!smile || !holder.showSmiles())
        return {};
    const QString path = holder.imagePathForSmile(smile);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return {};
    QTextImageFormat image;
    image.setName(QUrl::fromLocalFile(path).toString());
    // The smile's id and a file name built from it travel with the image format, since the image
    // name itself holds only the file's URL.
    image.setProperty(kSmileIdProperty, smile->id());
    image.setProperty(kSmileFileNameProperty, smile->id() + QLatin1Char('.') + QFileInfo(path).suffix());
    QTextDocument holderDocument;
    // A fragment can only be taken from a document, so the image passes through a temporary one.
    QTextCursor(&holderDocument).insertImage(image);
    return QTextDocumentFragment(&holderDocument);
}

// Prefers the alt, then the tip between colons, then the id between colons. A tip "Smile" gives
// ":Smile:". The result is never empty, so a smile shown as text always has a length to record.
QString ChatDialogSmilesProcessor::textForm(const Zorq::SmileItem& smile)
{
    const QString alt = smile.localizedAlt();
    if (!alt.isEmpty())
        return alt;
    const QString tip = smile.localizedTip();
    if (!tip.isEmpty())
        return Platform::StringWithFormat(QStringLiteral(":%@:"), tip);
    return QLatin1Char(':') + smile.id() + QLatin1Char(':');
}

QString ChatDialogSmilesProcessor::smileTagsForTextForms(const QString& text)
{
    const Zorq::SmileItemsList* smiles = AgentDataHolder::shared().getSmileItems();
    if (!smiles || text.isEmpty())
        return text;
    std::vector<std::pair<QString, QString>> forms;  // text form -> tag
    for (qsizetype i = 0; i < smiles->count(); ++i) {
        const Zorq::SmileItem& smile = *smiles->at(i);
        const QString alt = smile.localizedAlt();
        const QString form = alt.isEmpty() ? smile.localizedTip() : alt;
        // Forms made of letters alone are left out, because they would also match inside ordinary
        // words.
        if (!form.isEmpty() && !std::all_of(form.begin(), form.end(), [](QChar c) { return c.isLetter(); }))
            forms.emplace_back(form, smileTag(smile));
    }
    // The longest form first, so that one form inside another stays whole.
    std::stable_sort(forms.begin(), forms.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    QString out;
    // Matching walks the source text and writes to a separate string, so inserted tags are not
    // searched again. With the forms ":-)" and ":-))", the text ":-))" becomes the tag of the
    // longer one, not the shorter tag and a bracket.
    for (qsizetype at = 0; at < text.size();) {
        const auto match = std::find_if(forms.begin(), forms.end(), [&](const auto& form) {
            return QStringView(text).mid(at).startsWith(form.first);
        });
        if (match == forms.end()) {
            out += text.at(at++);
        } else {
            out += match->second;
            at += match->first.size();
        }
    }
    return out;
}

// Produces what the two tag parsers read. An id that already contains the base opening is a
// complete tag and is returned unwrapped.
QString ChatDialogSmilesProcessor::smileTag(const Zorq::SmileItem& smile)
{
    if (smile.id().contains(kBaseTagOpening))
        return smile.id();
    const QString alt = smile.localizedAlt();
    if (!alt.isEmpty())
        return Platform::StringWithFormat(QStringLiteral("<SMILE>id=%@ alt='%@'</SMILE>"), smile.id(), alt);
    return Platform::StringWithFormat(QStringLiteral("<SMILE>id=%@</SMILE>"), smile.id());
}

QTextDocument& ChatDialogSmilesProcessor::changeSmilesRepresentation(QTextDocument& text, SmileRanges* smileRanges,
                                                                     bool useSmileImages)
{
    if (!smileRanges || smileRanges->empty())
        return text;
    // Keys cannot move while the loop below walks the map, so each change of length is noted
    // against the following smile and applied afterwards.
    std::vector<std::pair<int, int>> notes;  // (location of the next entry, growth)
    // Going from the last smile to the first keeps the locations still to be visited valid in the
    // document. Two smiles of length 3 at 2 and 10 that become images leave the note (10, -2), and
    // the second entry ends at 8.
    for (auto it = smileRanges->rbegin(); it != smileRanges->rend(); ++it) {
        const int location = it->first;
        SmileRange& entry = it->second;
        int newLength = 0;
        QTextDocumentFragment image;
        if (useSmileImages)
            image = createAttributedStringWithSmileAttachment(entry.smile);
        if (!image.isEmpty()) {
            replaceInDocument(&text, location, entry.length, image);
            newLength = 1;
        } else {
            const QString form = textForm(*entry.smile);
            replaceInDocument(&text, location, entry.length, form);
            newLength = int(form.size());
        }
        if (newLength != entry.length) {
            if (it != smileRanges->rbegin())
                notes.emplace_back(std::prev(it)->first, newLength - entry.length);
            entry.length = newLength;
        }
    }
    // The notes run from the highest location to the lowest, so moving the entries behind one note
    // does not change the key the next one looks for.
    for (const auto& [location, growth] : notes) {
        const auto found = smileRanges->find(location);
        if (found != smileRanges->end())
            advanceSmileRanges(found, *smileRanges, growth);
    }
    return text;
}

// Moves the entries from `from` to the end by `offset` and returns the first of them at its new
// key. Iterators to the moved entries are invalid afterwards, so callers must continue with the
// returned one.
SmileRanges::iterator ChatDialogSmilesProcessor::advanceSmileRanges(SmileRanges::iterator from,
                                                                    SmileRanges& smileRanges, int offset)
{
    if (from == smileRanges.end())
        return from;
    // All affected entries are taken out before any goes back. With smiles at 5 and 8 and an
    // offset of 3, moving them one by one would let the first overwrite the second.
    std::vector<std::pair<int, SmileRange>> moved(from, smileRanges.end());
    smileRanges.erase(from, smileRanges.end());
    for (const auto& [location, entry] : moved)
        smileRanges.insert_or_assign(location + offset, entry);
    return smileRanges.find(moved.front().first + offset);
}

QString ChatDialogSmilesProcessor::parseSmiledTemplate(const QString& line, SmileRangesPtr* smileRanges)
{
    QString text = line;
    // Stored locations count a newline as one character, so the text must be unescaped before any
    // of them is used.
    text.replace(kEscapedNewline, QStringLiteral("\n"));
    const qsizetype tab = text.indexOf(kEscapedTab);
    if (smileRanges)
        smileRanges->reset();
    if (tab < 0)
        return text;
    const QStringList entries = text.mid(tab + kEscapedTab.size()).split(QLatin1Char('|'));
    text.truncate(tab);
    SmileRangesPtr found;
    // Entries are stored in ascending order, so reading them backwards keeps the earlier locations
    // valid while the text changes length.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QStringList parts = it->split(QLatin1Char(';'));
        if (parts.size() != 3)
            continue;
        bool locationOk = false;
        bool lengthOk = false;
        const int location = parts[0].toInt(&locationOk);
        const int length = parts[1].toInt(&lengthOk);
        // A damaged entry must not cut text outside itself.
        if (!locationOk || !lengthOk || location < 0 || length < 0 || location > text.size() - length)
            continue;
        const Zorq::SmileItem* smile = lookUp(parts[2]);
        if (!smile)
            continue;
        // The stored span is overwritten with the smile's current text form, which also replaces
        // an image placeholder. If "Hi :-)" has the entry "3;3;id" and the form is now ":)", the
        // text becomes "Hi :)" and the entry gets length 2.
        const QString form = textForm(*smile);
        const int formLength = int(form.size());
        text.replace(location, length, form);
        // Everything found so far lies behind this smile, so the whole map moves by the
        // difference.
        if (found && formLength != length)
            advanceSmileRanges(found->begin(), *found, formLength - length);
        if (!found)
            found = std::make_unique<SmileRanges>();
        (*found)[location] = {smile, formLength};
    }
    if (smileRanges)
        *smileRanges = std::move(found);
    return text;
}

// ---- the editor's smiles ----

SmileRanges& ChatDialogSmilesProcessor::map()
{
    if (!_smileRanges)
        _smileRanges = std::make_unique<SmileRanges>();
    return *_smileRanges;
}

// A null map lets shouldChangeText skip its checks and keeps encodeTextAsSmiledTemplate from
// adding a smile section with no entries.
void ChatDialogSmilesProcessor::dropMapWhenEmpty()
{
    if (_smileRanges && _smileRanges->empty())
        _smileRanges.reset();
}

// Books a smile as replacing the selection, with the caret placed behind it. For a selection at 4
// of length 2 and a smile of length 1, entries from 6 on move by -1, the smile is stored at 4, and
// the selection becomes 5 with length 0.
void ChatDialogSmilesProcessor::recordInsertedSmile(const Zorq::SmileItem* smile, int length)
{
    const TextRange selection = _textSelectionRange;
    SmileRanges& ranges = map();
    shiftFrom(ranges, selection.end(), length - selection.length);
    ranges[selection.location] = {smile, length};
    _textSelectionRange = {selection.location + length, 0};
}

// The map and selection are updated as if the returned fragment were already in the text, so the
// caller has to insert it at the old selection. An unknown id returns an empty fragment and
// changes nothing.
QTextDocumentFragment ChatDialogSmilesProcessor::insertSmileAndCreateImageAttachment(const QString& smileId)
{
    const Zorq::SmileItem* smile = lookUp(smileId);
    if (!smile)
        return {};
    QTextDocumentFragment image = createAttributedStringWithSmileAttachment(smile);
    if (image.isEmpty())
        return insertSmileAsTextPresentation(smileId);
    recordInsertedSmile(smile, 1);
    return image;
}

QTextDocumentFragment ChatDialogSmilesProcessor::insertSmileAsTextPresentation(const QString& smileId)
{
    const Zorq::SmileItem* smile = lookUp(smileId);
    if (!smile)
        return {};
    const QString form = textForm(*smile);
    recordInsertedSmile(smile, int(form.size()));
    return QTextDocumentFragment::fromPlainText(form);
}

QString ChatDialogSmilesProcessor::insertSmileAsTextPresentation(const QString& smileId, const QString& text)
{
    const Zorq::SmileItem* smile = lookUp(smileId);
    if (!smile)
        return text;
    const TextRange selection = _textSelectionRange;
    const QString form = textForm(*smile);
    QString result = text;
    // The replacement has to use the old selection, because recordInsertedSmile moves it behind
    // the smile.
    result.replace(std::clamp(selection.location, 0, int(text.size())), selection.length, form);
    recordInsertedSmile(smile, int(form.size()));
    return result;
}

namespace {

// Replaces, from the end, every smile starting inside `range` by its tag; the
// texts hold the part of the editor text from range.location.
void encodeTags(const SmileRanges* ranges, QString* text, QTextDocument* attributed, TextRange range)
{
    if (!ranges)
        return;
    for (auto it = ranges->rbegin(); it != ranges->rend(); ++it) {
        const int location = it->first;
        // Entries are sorted by location, so everything further on lies before the range as well.
        if (location < range.location)
            break;
        if (location >= range.end())
            continue;
        const QString tag = ChatDialogSmilesProcessor::smileTag(*it->second.smile);
        const int start = location - range.location;
        // A smile that runs over the end of the range is replaced only up to that end. In a range
        // at 10 of length 5, a smile at 12 of length 4 starts at 2 in the partial text and has 3
        // characters replaced.
        const int length = std::min(it->second.length, range.end() - location);
        if (text)
            text->replace(start, length, tag);
        replaceInDocument(attributed, start, length, tag);
    }
}

}  // namespace

QString ChatDialogSmilesProcessor::encodedTextWithSmileTags(const QString& text) const
{
    return encodedTextWithSmileTags(text, {0, int(text.size())});
}

QString ChatDialogSmilesProcessor::encodedTextWithSmileTags(const QString& text, TextRange range) const
{
    // `text` is the part that begins at range.location, not the whole editor text; the map itself
    // stays unchanged.
    QString result = text;
    encodeTags(_smileRanges.get(), &result, nullptr, range);
    return result;
}

QTextDocument& ChatDialogSmilesProcessor::encodedTextWithSmileTags(QTextDocument& text, TextRange range) const
{
    encodeTags(_smileRanges.get(), nullptr, &text, range);
    return text;
}

// Answers whether the editor may carry out the change itself. False means that it must not, either
// because the edit is being finished or because the range touches a smile, which can only be
// removed whole.
bool ChatDialogSmilesProcessor::shouldChangeText(const QString& text, TextRange range, const QString* replacement,
                                                 bool* deleteSelection, std::function<void()> finishEdit)
{
    if (deleteSelection)
        *deleteSelection = false;
    if (_shouldChangeText)
        return true;
    if (_isSecondOnChanging || range.location == TextRange::kNotFound || !replacement)
        return true;
    if (*replacement == QLatin1String("\n") && finishEdit) {
        // The newline is refused, and the callback runs from the event loop after this call has
        // returned.
        QTimer::singleShot(kFinishEditDelayMs, std::move(finishEdit));
        return false;
    }
    if (!_smileRanges)
        return true;
    bool afterLastSmile = false;
    SmileRanges::iterator touched;
    if (isSmileInRange(range, &afterLastSmile, &touched)) {
        // A shortening change removes every touched smile entirely. With a smile of length 3 at 4,
        // deleting the one character at 6 widens the range to location 4, length 3.
        // `deleteSelection` then tells the caller to delete _textSelectionRange, since the map has
        // already been adjusted for it. A change that is not shorter is refused without touching
        // the map.
        if (replacement->size() < range.length) {
            TextRange widened = range;
            removeSmilesFromRange(widened, touched);
            dropMapWhenEmpty();
            if (deleteSelection)
                *deleteSelection = true;
            _textSelectionRange = widened;
        }
        return false;
    }
    _isSecondOnChanging = true;
    // Behind the last smile there is nothing to shift, so no change is scheduled. Otherwise the
    // old text is kept so that textDidChange can measure the growth.
    if (!afterLastSmile && !_scheduledChange)
        _scheduledChange.emplace(text, range.location);
    return true;
}

void ChatDialogSmilesProcessor::textDidChange(const QString& text)
{
    if (!_isSecondOnChanging)
        return;
    _isSecondOnChanging = false;
    if (_scheduledChange && _smileRanges && !_smileRanges->empty()) {
        const auto& [before, location] = *_scheduledChange;
        // The shift is the measured difference in size. If 20 characters became 23 after a change
        // at 5, the smiles from 5 on move by 3.
        if (text.size() != before.size())
            shiftFrom(*_smileRanges, location, int(text.size() - before.size()));
    }
    _scheduledChange.reset();
}

// Tells whether the range overlaps a smile and, when the map has entries, hands out the touched
// smile or else a neighbour. An insertion directly before or behind a smile does not touch it: for
// one at 4 of length 3, an empty range at 4 or 7 is free, while one at 5 or 6 is not.
bool ChatDialogSmilesProcessor::isSmileInRange(TextRange range, bool* isInsertionAfterLastSmile,
                                               SmileRanges::iterator* smileIterator)
{
    if (range.location == TextRange::kNotFound || !_smileRanges || _smileRanges->empty())
        return false;
    SmileRanges& ranges = *_smileRanges;
    const auto found = ranges.lower_bound(range.location);
    if (found == ranges.end()) {
        const auto last = std::prev(ranges.end());
        if (isInsertionAfterLastSmile)
            *isInsertionAfterLastSmile = true;
        if (smileIterator)
            *smileIterator = last;
        return range.location < last->first + last->second.length;
    }
    if (isInsertionAfterLastSmile)
        *isInsertionAfterLastSmile = false;
    if (found->first < range.end()) {
        if (smileIterator)
            *smileIterator = found;
        return true;
    }
    if (found == ranges.begin()) {
        if (smileIterator)
            *smileIterator = found;
        return false;
    }
    const auto before = std::prev(found);
    // No smile starts inside the range here, so only the one before it can still reach into it.
    const bool touches = range.location < before->first + before->second.length;
    if (smileIterator)
        *smileIterator = touches ? before : found;
    return touches;
}

// `first` must be the first smile touched. `range` is widened to whole smiles, and the entries
// behind it move back by its length, so the caller has to remove exactly that text. The result is
// the first remaining entry behind the range.
SmileRanges::iterator ChatDialogSmilesProcessor::removeSmilesFromRange(TextRange& range, SmileRanges::iterator first)
{
    SmileRanges& ranges = map();
    int start = range.location;
    int end = range.end();
    if (first == ranges.end())
        return first;
    start = std::min(start, first->first);
    end = std::max(end, first->first + first->second.length);
    auto after = std::next(first);
    // Each smile taken in can push the end further. A range at 5 of length 4 with smiles of length
    // 3 at 4 and 8 grows to location 4, length 7.
    while (after != ranges.end() && after->first < end) {
        end = std::max(end, after->first + after->second.length);
        ++after;
    }
    ranges.erase(first, after);
    range = {start, end - start};
    if (after == ranges.end())
        return after;
    return advanceSmileRanges(after, ranges, -range.length);
}

void ChatDialogSmilesProcessor::pasteSmiledTextWithLength(int length, const SmileRanges* smileRanges)
{
    if (!smileRanges || smileRanges->empty())
        return;
    if (_smileRanges && !_smileRanges->empty()) {
        SmileRanges::iterator touched;
        if (isSmileInRange(_textSelectionRange, nullptr, &touched)) {
            const auto next = removeSmilesFromRange(_textSelectionRange, touched);
            // removeSmilesFromRange has already closed the gap, so only the pasted length is
            // added; the other branch must account for the selection's length itself.
            if (next != _smileRanges->end())
                advanceSmileRanges(next, *_smileRanges, length);
        } else {
            shiftFrom(*_smileRanges, _textSelectionRange.end(), length - _textSelectionRange.length);
        }
    }
    SmileRanges& ranges = map();
    // Pasted locations count from the start of the pasted text. They are added after the shift
    // above, which would otherwise move them as well.
    for (const auto& [location, entry] : *smileRanges)
        ranges[location + _textSelectionRange.location] = entry;
}

QTextDocument& ChatDialogSmilesProcessor::changeSmilesRepresentation(QTextDocument& text, bool useSmileImages)
{
    return changeSmilesRepresentation(text, _smileRanges.get(), useSmileImages);
}

// Forgets the smile that starts exactly at `location`. The text and the other entries stay as they
// are.
void ChatDialogSmilesProcessor::removeSmileItemAtLocation(int location)
{
    if (!_smileRanges)
        return;
    _smileRanges->erase(location);
    dropMapWhenEmpty();
}

void ChatDialogSmilesProcessor::resetText()
{
    _smileRanges.reset();
    _scheduledChange.reset();
    // With this set, the next shouldChangeText lets the change through unchecked, and the
    // following textDidChange merely clears it.
    _isSecondOnChanging = true;
}

// The counterpart of parseSmiledTemplate: a smile at 3 of length 2 in "Hi :)" is written as the
// text, the escaped tab and "3;2;id", with further smiles joined by '|'. Locations refer to the
// text before its newlines were escaped.
QString ChatDialogSmilesProcessor::encodeTextAsSmiledTemplate(const QString& text) const
{
    QString line = text;
    line.replace(QLatin1Char('\n'), kEscapedNewline);
    if (!_smileRanges)
        return line;
    QStringList entries;
    for (const auto& [location, entry] : *_smileRanges)
        entries << Platform::StringWithFormat(QStringLiteral("%li%@%li%@%@"), location, QStringLiteral(";"),
                                              entry.length, QStringLiteral(";"), entry.smile->id());
    return line + kEscapedTab + entries.join(QLatin1Char('|'));
}

QString ChatDialogSmilesProcessor::decodeAndPasteSmiledTemplate(const QString& line, const QString& targetText,
                                                                TextRange range)
{
    SmileRangesPtr decoded;
    const QString text = parseSmiledTemplate(line, &decoded);
    const int location = std::clamp(range.location, 0, int(targetText.size()));
    // The range is cut to the target text: for 10 characters, a range at 8 of length 5 becomes 8
    // with length 2.
    const int length = std::clamp(range.length, 0, int(targetText.size()) - location);
    if (decoded && location != 0)
        advanceSmileRanges(decoded->begin(), *decoded, location);
    if (_smileRanges) {
        // Existing smiles behind the replaced part move before the decoded ones join, as those
        // already have their final locations.
        shiftFrom(*_smileRanges, location + length, int(text.size()) - length);
        if (decoded)
            _smileRanges->merge(*decoded);
    } else {
        _smileRanges = std::move(decoded);
    }
    QString result = targetText;
    return result.replace(location, length, text);
}

void ChatDialogSmilesProcessor::addTextToChatTemplates(const QString& text) const
{
    AgentDataHolder::shared().addChatToTemplates(encodeTextAsSmiledTemplate(text));
}
