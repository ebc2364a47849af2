#pragma once
// Keeps the smiles of one chat editor in step with its text. A smile sits in
// the text as an image (one U+FFFC character) or as its text form; the map
// remembers where each one is (UTF-16 locations, as QString and QTextCursor
// count them). Smiles become tags when text is sent or copied and come back
// from tags when text is pasted or shown; a smile is deleted as a whole and
// never typed into.
//
// Tag forms:
//   advanced  "<SMILE>id=<id> alt='<alt>'</SMILE>" (alt only when the smile has
//             one), read back case-insensitively;
//   base      the id itself, for ids of the form "<###20###img...>", read back
//             by a literal search.
// Smiled template: the text with "\n" written as backslash-n, then, when it has
// smiles, backslash-t and "location;length;id" entries joined by "|".
//
// An attributed text is a QTextDocument; an image smile is an image character
// whose format names the smile's file URL and carries the smile id in
// kSmileIdProperty.
#include <QString>
#include <QTextDocumentFragment>
#include <QTextFormat>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTextDocument;

namespace Zorq {
class SmileItem;
}

struct SmileRange final {
    const Zorq::SmileItem* smile = nullptr;  // a catalogue record, not owned
    int length = 0;
};
// Location -> smile; absent (null) rather than empty.
using SmileRanges = std::map<int, SmileRange>;
using SmileRangesPtr = std::unique_ptr<SmileRanges>;

struct TextRange final {
    static constexpr int kNotFound = -1;
    int location = 0;
    int length = 0;
    int end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class ChatDialogSmilesProcessor final {
public:
    static constexpr int kSmileIdProperty = QTextFormat::UserProperty + 1;
    static constexpr int kSmileFileNameProperty = QTextFormat::UserProperty + 2;

    struct SmileData {
        QString id;   // null when absent or empty
        QString alt;  // null when absent or empty
    };

    ChatDialogSmilesProcessor() = default;
    ~ChatDialogSmilesProcessor();
    ChatDialogSmilesProcessor(const ChatDialogSmilesProcessor&) = delete;
    ChatDialogSmilesProcessor& operator=(const ChatDialogSmilesProcessor&) = delete;

    // ---- class operations ----
    // Every smile tag replaced (advanced tags, then base tags); `smileRanges`,
    // when given, gets the smiles found (null for none).
    static QString parseSmileTaggedText(const QString& text, SmileRangesPtr* smileRanges, bool useSmileImages);
    static QTextDocument& parseSmileTaggedText(QTextDocument& text, SmileRangesPtr* smileRanges, bool useSmileImages);
    // One pass over the string, and in step over the document when given.
    static void parseAdvancedSmileTaggedText(QString& text, QTextDocument* attributedText, SmileRanges& smileRanges,
                                             bool useSmileImages);
    static void parseBaseSmileTaggedText(QString& text, QTextDocument* attributedText, SmileRanges& smileRanges,
                                         bool useSmileImages);
    // The inner text of an advanced tag: "id=abc alt='hello world'".
    static SmileData parseSmileData(const QString& innerText);
    // One image character for the smile; empty when smiles are not shown or
    // its image is missing, unreadable or empty.
    static QTextDocumentFragment createAttributedStringWithSmileAttachment(const Zorq::SmileItem* smile);
    // Alt, else ":tip:", else ":id:".
    static QString textForm(const Zorq::SmileItem& smile);
    // The tag a smile is sent as.
    static QString smileTag(const Zorq::SmileItem& smile);
    // The catalogue's smiles written in their text forms (as an exported or
    // quoted page writes them: the alt, else the tip) made tags again. Forms
    // of letters alone stay text: they read as words.
    static QString smileTagsForTextForms(const QString& text);
    static QTextDocument& changeSmilesRepresentation(QTextDocument& text, SmileRanges* smileRanges,
                                                     bool useSmileImages);
    // Moves every entry from `from` to the end by `offset`; the first moved
    // entry, or `from` when nothing moved.
    static SmileRanges::iterator advanceSmileRanges(SmileRanges::iterator from, SmileRanges& smileRanges,
                                                    int offset);
    static QString parseSmiledTemplate(const QString& line, SmileRangesPtr* smileRanges);

    // ---- the editor's smiles ----
    const SmileRanges* smileRanges() const { return _smileRanges.get(); }
    TextRange textSelectionRange() const { return _textSelectionRange; }
    void setTextSelectionRange(TextRange range) { _textSelectionRange = range; }
    bool isSecondOnChanging() const { return _isSecondOnChanging; }
    void setIsSecondOnChanging(bool v) { _isSecondOnChanging = v; }
    bool shouldChangeText() const { return _shouldChangeText; }
    void setShouldChangeText(bool v) { _shouldChangeText = v; }

    // What to put over textSelectionRange; empty for an unknown id.
    QTextDocumentFragment insertSmileAndCreateImageAttachment(const QString& smileId);
    QTextDocumentFragment insertSmileAsTextPresentation(const QString& smileId);
    // `text` with textSelectionRange replaced by the text form.
    QString insertSmileAsTextPresentation(const QString& smileId, const QString& text);

    QString encodedTextWithSmileTags(const QString& text) const;
    QString encodedTextWithSmileTags(const QString& text, TextRange range) const;
    // In place; the document is the part of the editor text starting at range.location.
    QTextDocument& encodedTextWithSmileTags(QTextDocument& text, TextRange range) const;

    // Whether the editor may make the change; a null replacement stands for
    // an attribute-only change. `finishEdit` (may be empty) runs 0.1 s later
    // in place of a typed newline.
    bool shouldChangeText(const QString& text, TextRange range, const QString* replacement, bool* deleteSelection,
                          std::function<void()> finishEdit = {});
    void textDidChange(const QString& text);
    bool isSmileInRange(TextRange range, bool* isInsertionAfterLastSmile = nullptr,
                        SmileRanges::iterator* smileIterator = nullptr);
    SmileRanges::iterator removeSmilesFromRange(TextRange& range, SmileRanges::iterator first);
    void pasteSmiledTextWithLength(int length, const SmileRanges* smileRanges);
    QTextDocument& changeSmilesRepresentation(QTextDocument& text, bool useSmileImages);
    void removeSmileItemAtLocation(int location);
    void resetText();

    QString encodeTextAsSmiledTemplate(const QString& text) const;
    QString decodeAndPasteSmiledTemplate(const QString& line, const QString& targetText, TextRange range);
    void addTextToChatTemplates(const QString& text) const;

private:
    void recordInsertedSmile(const Zorq::SmileItem* smile, int length);
    void dropMapWhenEmpty();
    SmileRanges& map();

    SmileRangesPtr _smileRanges;
    TextRange _textSelectionRange;
    bool _isSecondOnChanging = false;
    bool _shouldChangeText = false;
    // The text before an accepted edit and the edit's location.
    std::optional<std::pair<QString, int>> _scheduledChange;
};
