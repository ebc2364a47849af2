// The RTF reader: one pass over the bytes with an explicit group stack, so
// that nesting costs bounded memory and never recursion, and every loop
// consumes at least one byte.
#include "Platform/Rtf.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Platform::Rtf {
namespace {

// Turns RTF bytes into text and formats in a QTextDocument. The main loop sorts input into braces,
// control words and characters; braces save and restore a group state, and control words change
// that state or deliver characters. Bytes in a code page wait in one buffer until they can be
// decoded together, and decoded characters wait in a run until their format changes. Both must be
// flushed, bytes before run, ahead of whatever would alter their meaning. Where a character ends
// up, in the text, a font name, the colour table or nowhere, depends on the group's destination.
// Font and colour tables are document-wide and outlive their groups.
constexpr int kDefaultCodePage = 1252;
// \fs counts half points, so this is 12 points.
constexpr int kDefaultHalfPoints = 24;
constexpr int kMaxHalfPoints = 3276;  // 1638 pt, the largest size RTF writers use
constexpr std::size_t kMaxDepth = 256;  // groups nested deeper are skipped whole
constexpr int kMaxUnicodeSkip = 255;

// ---- code pages of \'hh ----

// \fcharset values and their code pages. 0 (ANSI) and 1 (default) mean the
// document's own \ansicpg: writers on Cyrillic systems label Cyrillic text
// in ordinary fonts that way.
int codePageOfCharset(int charset)
{
    // A 0 for charsets not listed makes currentCodePage() fall back to the document's page.
    switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return 437;
    default: return 0;
    }
}

// Bytes no code page maps show as U+FFFD (ICU's own choice for single-byte
// tables is U+001A, which would vanish as a control character).
void replaceUnmapped(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                     UConverterCallbackReason reason, UErrorCode* err)
{
    // ICU also calls this when a converter is reset, closed or cloned; those reasons come after
    // UCNV_IRREGULAR and need no output.
    if (reason > UCNV_IRREGULAR)
        return;
    static const UChar kReplacement = 0xFFFD;
    *err = U_ZERO_ERROR;
    // Clearing the error above tells ICU the bad bytes are dealt with; otherwise the conversion
    // would stop there.
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, err);
}

// Opens ICU converters on demand and keeps them until it is destroyed. It owns them, so it cannot
// be copied: two copies would close the same converter twice.
class CodePages final {
public:
    CodePages() = default;
    CodePages(const CodePages&) = delete;
    CodePages& operator=(const CodePages&) = delete;
    ~CodePages()
    {
        for (auto& [page, converter] : _converters) {
            if (converter)
                ucnv_close(converter);
        }
    }

    QString decode(int codePage, const QByteArray& bytes)
    {
        UConverter* converter = open(codePage);
        // An unknown page number falls back to 1252, and without that converter to Latin-1, so
        // text is never lost for want of a table.
        if (!converter)
            converter = open(kDefaultCodePage);
        if (!converter)
            return QString::fromLatin1(bytes);
        // Room for two UTF-16 units per byte and a terminator; the string is cut to the real
        // length afterwards.
        QString out(bytes.size() * 2 + 1, Qt::Uninitialized);
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                        bytes.constData(), int32_t(bytes.size()), &status);
        if (U_FAILURE(status))
            return QString(bytes.size(), QChar(0xFFFD));
        out.truncate(n);
        return out;
    }

private:
    UConverter* open(int codePage)
    {
        // The null entry goes in before any attempt, so a page that cannot be opened is remembered
        // and not tried again for every piece of text.
        auto [it, added] = _converters.try_emplace(codePage, nullptr);
        if (!added)
            return it->second;
        // ICU knows pages under different names, so they are tried in turn; page 1251 asks for
        // "windows-1251" first.
        for (const char* prefix : {"windows-", "cp", "ibm-"}) {
            const QByteArray name = prefix + QByteArray::number(codePage);
            UErrorCode status = U_ZERO_ERROR;
            UConverter* converter = ucnv_open(name.constData(), &status);
            if (U_SUCCESS(status) && converter) {
                ucnv_setToUCallBack(converter, replaceUnmapped, nullptr, nullptr, nullptr, &status);
                it->second = converter;
                break;
            }
            if (converter)
                ucnv_close(converter);
        }
        return it->second;
    }

    std::map<int, UConverter*> _converters;
};

// ---- control words ----

enum class Word {
    // header and tables
    Rtf, Ansi, Mac, Pc, Pca, AnsiCpg, DefaultFont, FontTable, ColorTable, SkippedDestination, FieldResult,
    Font, FontCharset, FontCodePage, Red, Green, Blue,
    // character formats
    Bold, Italic, Underline, UnderlineNone, Strike, Shadow, FontSize, Foreground, Background, Plain,
    // paragraphs and special characters
    ParagraphDefaults, AlignLeft, AlignRight, AlignCenter, AlignJustify, Paragraph, Line, Tab,
    Symbol, Unicode, UnicodeSkip, Binary,
};

struct WordInfo {
    Word word;
    char16_t symbol = 0;  // for Word::Symbol
};

// Built once on first use. The keys are views of string literals, which last as long as the
// program. Several words may share one action: \sect and \row end a paragraph as \par does, and
// \cell acts as a tab.
const std::unordered_map<std::string_view, WordInfo>& words()
{
    static const std::unordered_map<std::string_view, WordInfo> table = [] {
        std::unordered_map<std::string_view, WordInfo> t = {
            {"rtf", {Word::Rtf}}, {"ansi", {Word::Ansi}}, {"mac", {Word::Mac}}, {"pc", {Word::Pc}},
            {"pca", {Word::Pca}}, {"ansicpg", {Word::AnsiCpg}}, {"deff", {Word::DefaultFont}},
            {"fonttbl", {Word::FontTable}}, {"colortbl", {Word::ColorTable}}, {"fldrslt", {Word::FieldResult}},
            {"f", {Word::Font}}, {"fcharset", {Word::FontCharset}}, {"cpg", {Word::FontCodePage}},
            {"red", {Word::Red}}, {"green", {Word::Green}}, {"blue", {Word::Blue}},
            {"b", {Word::Bold}}, {"i", {Word::Italic}}, {"ul", {Word::Underline}},
            {"ulnone", {Word::UnderlineNone}}, {"strike", {Word::Strike}}, {"shad", {Word::Shadow}},
            {"fs", {Word::FontSize}},
            {"cf", {Word::Foreground}}, {"cb", {Word::Background}}, {"highlight", {Word::Background}},
            {"plain", {Word::Plain}}, {"pard", {Word::ParagraphDefaults}}, {"ql", {Word::AlignLeft}},
            {"qr", {Word::AlignRight}}, {"qc", {Word::AlignCenter}}, {"qj", {Word::AlignJustify}},
            {"par", {Word::Paragraph}}, {"sect", {Word::Paragraph}}, {"row", {Word::Paragraph}},
            {"line", {Word::Line}}, {"tab", {Word::Tab}}, {"cell", {Word::Tab}},
            {"u", {Word::Unicode}}, {"uc", {Word::UnicodeSkip}}, {"bin", {Word::Binary}},
            {"emdash", {Word::Symbol, 0x2014}}, {"endash", {Word::Symbol, 0x2013}},
            {"bullet", {Word::Symbol, 0x2022}}, {"lquote", {Word::Symbol, 0x2018}},
            {"rquote", {Word::Symbol, 0x2019}}, {"ldblquote", {Word::Symbol, 0x201C}},
            {"rdblquote", {Word::Symbol, 0x201D}}, {"emspace", {Word::Symbol, 0x2003}},
            {"enspace", {Word::Symbol, 0x2002}}, {"qmspace", {Word::Symbol, 0x2005}},
        };
        // Destinations whose content is not text of the document: pictures and
        // objects are never loaded, and field instructions give way to results.
        for (const char* name :
             {"stylesheet", "info", "pict", "object", "objdata", "header", "headerl", "headerr", "headerf",
              "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor",
              "fldinst", "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl",
              "themedata", "colorschememapping", "datastore", "latentstyles", "filetbl", "pgdsctbl",
              "nonshppict", "shp", "shpinst", "shppict", "bkmkstart", "bkmkend", "txe", "xe", "tc",
              "private", "buptim", "comment", "creatim", "doccomm", "operator", "printim", "revtim",
              "subject", "title", "author", "keywords", "company", "category", "manager", "hlinkbase",
              "template", "background", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc", "aftncn",
              "NeXTGraphic"})
            t.emplace(name, WordInfo{Word::SkippedDestination});
        return t;
    }();
    return table;
}

// ---- state ----

struct CharState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool shadow = false;
    int font = -1;  // -1: the default font (\deff)
    int halfPoints = kDefaultHalfPoints;
    bool statedSize = false;  // \fs gave the size
    int foreground = 0;  // colour-table indices; 0 and unknown ones: automatic
    int background = 0;
    // textCharacter() compares states with this to decide where a run ends, so a field added here
    // splits runs without further work.
    friend bool operator==(const CharState&, const CharState&) = default;
};

enum class Destination { Text, FontTable, ColorTable, Skip };

// Everything that ends with its group. openGroup() pushes a copy and closeGroup() puts it back, so
// a format, alignment or destination set inside braces does not leak out.
struct GroupState {
    CharState chars;
    Qt::Alignment alignment = Qt::AlignLeft;
    Destination destination = Destination::Text;
    int unicodeSkip = 1;  // \uc: fallback characters after each \uN
};

struct FontEntry {
    QString name;
    int codePage = 0;  // 0: the document's
};

// Characters that would make structure in a QTextDocument (frame marks,
// object placeholders) or that no editor shows are not text.
bool isShown(char16_t c)
{
    return (c >= 0x20 || c == u'\t') && c != 0x7F && c != 0xFDD0 && c != 0xFDD1 && c != 0xFFFC;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class Reader final {
public:
    explicit Reader(QTextDocument& document) : _cursor(&document) {}

    // Reads until the input ends or the outermost group closes; bytes after that closing brace are
    // ignored. Input cut short still reaches finish(), so the text read so far is kept.
    void run(const char* p, const char* end)
    {
        _end = end;
        _cursor.beginEditBlock();
        while (p < end) {
            const char c = *p++;
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                if (!closeGroup())
                    break;
            } else if (c == '\\') {
                // control() returns the position after all it consumed, including a parameter, one
                // space or raw \bin data.
                p = control(p);
            } else if (c != '\r' && c != '\n' && !skipping()) {
                // char may be signed, so the comparison needs the unsigned value.
                if (static_cast<unsigned char>(c) >= 0x80)
                    byte(c);  // 8-bit text from lax writers: in the code page, as \'hh
                else
                    character(static_cast<unsigned char>(c));
            }
        }
        finish();
        _cursor.endEditBlock();
    }

private:
    // ---- groups ----

    bool skipping() const { return _overflow > 0 || _state.destination == Destination::Skip; }

    void openGroup()
    {
        // Pending bytes belong to the text before the brace and must be delivered under the state
        // they were read in.
        flushBytes();
        _unicodeSkipLeft = 0;
        // Groups too deep are counted, not stored. With 256 on the stack the next brace makes
        // _overflow 1 and one inside it 2; two closing braces bring it back to 0 and reading goes
        // on.
        if (_overflow > 0 || _stack.size() >= kMaxDepth) {
            ++_overflow;
            return;
        }
        _stack.push_back(_state);
    }

    // False when the document's outermost group ends.
    bool closeGroup()
    {
        flushBytes();
        _unicodeSkipLeft = 0;
        if (_overflow > 0) {
            --_overflow;
            return true;
        }
        if (_state.destination == Destination::FontTable)
            commitFont();  // an entry group whose name lacks its ";"
        // The state is left as it is at the last brace, because finish() still needs it: in
        // {\rtf1\qc Hi} restoring it first would lose the centring of the last paragraph.
        if (_stack.size() <= 1)
            return false;
        _state = _stack.back();
        _stack.pop_back();
        return true;
    }

    // ---- control words and symbols; `p` is just after the backslash ----

    const char* control(const char* p)
    {
        // A backslash as the very last byte is dropped.
        if (p == _end)
            return p;
        if (*p == '\'')
            return hexEscape(p + 1);
        if (!isLetter(*p)) {
            symbol(*p);
            return p + 1;
        }
        const char* nameStart = p;
        while (p < _end && isLetter(*p))
            ++p;
        const std::string_view name(nameStart, std::size_t(p - nameStart));
        bool hasParameter = false;
        bool negative = false;
        long long value = 0;
        // A hyphen is a sign only when a digit follows; otherwise it stays in the input as text.
        if (p + 1 < _end && *p == '-' && isDigit(p[1])) {
            negative = true;
            ++p;
        }
        while (p < _end && isDigit(*p)) {
            hasParameter = true;
            // Once the value reaches 2 to the 40th it stops growing, so no number of digits can
            // overflow it; the clamp below brings it into int.
            if (value < (1LL << 40))  // further digits are read but cannot grow it
                value = value * 10 + (*p - '0');
            ++p;
        }
        // One space ends the word and belongs to it; a second one is text.
        if (p < _end && *p == ' ')
            ++p;
        value = std::clamp(negative ? -value : value, (long long)std::numeric_limits<int>::min(),
                           (long long)std::numeric_limits<int>::max());
        const auto& table = words();
        const auto it = table.find(name);
        // An unknown word is ignored but still uses up one fallback character. Text that follows
        // it is kept unless the group is being skipped.
        if (it == table.end()) {
            if (!skipping())
                consumeUnicodeSkip();
            return p;
        }
        // This comes before the check for skipping because raw bytes may contain braces, which
        // would upset the group count. The length is held between 0 and the bytes left.
        if (it->second.word == Word::Binary)  // raw bytes follow, in any destination
            return p + std::min<long long>(std::max(0LL, value), _end - p);
        if (!skipping())
            word(it->second, hasParameter, int(value));
        return p;
    }

    // Reads up to two hexadecimal digits: \'e9 gives 14 * 16 + 9 = 233. A skipped group still
    // consumes them.
    const char* hexEscape(const char* p)
    {
        int value = 0;
        int digits = 0;
        while (digits < 2 && p < _end && hexValue(*p) >= 0) {
            value = value * 16 + hexValue(*p++);
            ++digits;
        }
        if (digits == 2 && !skipping())
            byte(char(value));  // a cut escape is dropped
        return p;
    }

    void symbol(char c)
    {
        if (skipping())
            return;
        switch (c) {
        case '*':
            // From here to the end of the group everything is skipped, so even a known word after
            // \* has no effect.
            _state.destination = Destination::Skip;  // an optional destination we do not know
            return;
        case '\\': case '{': case '}':
            character(char16_t(c));
            return;
        case '~': character(0x00A0); return;
        case '_': character(0x2011); return;
        case '\t': character(u'\t'); return;
        // A backslash before a line end means the same as \par, unless it is used up as fallback.
        case '\r': case '\n':
            if (!consumeUnicodeSkip())
                breakParagraph();
            return;
        default:
            consumeUnicodeSkip();  // \- optional hyphen, \| and the like
            return;
        }
    }

    void word(WordInfo info, bool hasParameter, int value)
    {
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParameter || value != 0;
        if (info.word == Word::Unicode) {
            unicode(hasParameter, value);
            return;
        }
        if (info.word == Word::UnicodeSkip) {
            _state.unicodeSkip = std::clamp(value, 0, kMaxUnicodeSkip);
            return;
        }
        if (consumeUnicodeSkip())
            return;
        flushBytes();  // what follows may change the code page or the run
        CharState& chars = _state.chars;
        switch (info.word) {
        case Word::Rtf: break;
        case Word::Ansi: _codePage = kDefaultCodePage; break;
        case Word::Mac: _codePage = 10000; break;
        case Word::Pc: _codePage = 437; break;
        case Word::Pca: _codePage = 850; break;
        case Word::AnsiCpg:
            if (value > 0)
                _codePage = value;
            break;
        case Word::DefaultFont:
            if (hasParameter)
                _defaultFont = value;
            break;
        case Word::FontTable:
            _state.destination = Destination::FontTable;
            _entry = {};
            break;
        case Word::ColorTable:
            _state.destination = Destination::ColorTable;
            // A further colour table replaces the earlier one, since colours are found by
            // position.
            _colors.clear();
            _red = _green = _blue = -1;
            break;
        case Word::SkippedDestination: _state.destination = Destination::Skip; break;
        case Word::FieldResult: break;  // the shown text of a field (a link's title) is kept
        case Word::Font:
            if (!hasParameter)
                break;
            // Inside the font table \f starts an entry, closing one left open; elsewhere it
            // selects a font.
            if (_state.destination == Destination::FontTable) {
                commitFont();
                _entryNumber = value;
            } else {
                chars.font = value;
            }
            break;
        case Word::FontCharset:
            // A page given by \cpg wins over \fcharset whichever comes first: this line fills only
            // an empty page, while \cpg overwrites.
            if (_state.destination == Destination::FontTable && _entry.codePage == 0)
                _entry.codePage = codePageOfCharset(value);
            break;
        case Word::FontCodePage:
            if (_state.destination == Destination::FontTable && value > 0)
                _entry.codePage = value;
            break;
        case Word::Red: _red = std::clamp(value, 0, 255); break;
        case Word::Green: _green = std::clamp(value, 0, 255); break;
        case Word::Blue: _blue = std::clamp(value, 0, 255); break;
        case Word::Bold: chars.bold = on; break;
        case Word::Italic: chars.italic = on; break;
        case Word::Underline: chars.underline = on; break;
        case Word::UnderlineNone: chars.underline = false; break;
        case Word::Strike: chars.strike = on; break;
        case Word::Shadow: chars.shadow = on; break;
        case Word::FontSize:
            // \fs0, a negative size or \fs without a number goes back to 12 points and does not
            // count as stated.
            chars.halfPoints = value > 0 ? std::min(value, kMaxHalfPoints) : kDefaultHalfPoints;
            chars.statedSize = value > 0;
            break;
        case Word::Foreground: chars.foreground = std::max(value, 0); break;
        case Word::Background: chars.background = std::max(value, 0); break;
        case Word::Plain: chars = CharState(); break;
        case Word::ParagraphDefaults:
        case Word::AlignLeft: _state.alignment = Qt::AlignLeft; break;
        case Word::AlignRight: _state.alignment = Qt::AlignRight; break;
        case Word::AlignCenter: _state.alignment = Qt::AlignHCenter; break;
        case Word::AlignJustify: _state.alignment = Qt::AlignJustify; break;
        case Word::Paragraph: breakParagraph(); break;
        // Delivered directly, since the fallback check and the byte flush have been done above.
        case Word::Line: deliver(QChar::LineSeparator); break;
        case Word::Tab: deliver(u'\t'); break;
        case Word::Symbol: deliver(info.symbol); break;
        case Word::Unicode: case Word::UnicodeSkip: case Word::Binary: break;
        }
    }

    // \uN: a signed 16-bit UTF-16 unit (lax writers give whole code points);
    // the next \uc characters are the fallback for readers without Unicode.
    // A \uN is never itself taken as fallback: writers that set \uc1 but give
    // no fallback would otherwise lose every second character.
    void unicode(bool hasParameter, int value)
    {
        _unicodeSkipLeft = 0;
        if (!hasParameter)
            return;
        flushBytes();
        // Writers give units above 32767 as negative numbers: -10179 + 65536 = 55357, or 0xD83D,
        // the first half of a surrogate pair.
        if (value < 0 && value >= -32768)
            value += 65536;
        if (value >= 0 && value <= 0xFFFF) {
            deliver(char16_t(value));
        } else if (value > 0xFFFF && value <= 0x10FFFF) {
            // A whole code point becomes two units: 128512 (U+1F600) is delivered as 0xD83D and
            // 0xDE00.
            const char32_t codePoint = char32_t(value);
            deliver(QChar::highSurrogate(codePoint));
            deliver(QChar::lowSurrogate(codePoint));
        }
        // Set after delivery, and also for a number out of range, which delivers nothing but whose
        // fallback is still passed over.
        _unicodeSkipLeft = _state.unicodeSkip;
    }

    // Uses up one fallback character if any is due; true tells the caller to ignore its input.
    bool consumeUnicodeSkip()
    {
        if (_unicodeSkipLeft <= 0)
            return false;
        --_unicodeSkipLeft;
        return true;
    }

    // ---- text ----

    void character(char16_t c)
    {
        if (consumeUnicodeSkip())
            return;
        flushBytes();
        deliver(c);
    }

    // Bytes wait until the text goes on, so that a double-byte character's
    // two \'hh decode together.
    void byte(char b)
    {
        if (consumeUnicodeSkip())
            return;
        const int page = currentCodePage();
        if (!_bytes.isEmpty() && page != _bytesCodePage)
            flushBytes();
        _bytesCodePage = page;
        _bytes.append(b);
    }

    void flushBytes()
    {
        if (_bytes.isEmpty())
            return;
        const QString text = _codePages.decode(_bytesCodePage, _bytes);
        // Emptied before delivery because delivery can come back here: a ';' in the font table
        // calls commitFont(), which flushes again and must find nothing left.
        _bytes.clear();
        for (const QChar c : text)
            deliver(c.unicode());
    }

    // A font's own page comes first, then the document's. In the font table the entry being read
    // counts, so that a font's name is decoded in that font's page.
    int currentCodePage() const
    {
        int page = 0;
        if (_state.destination == Destination::FontTable) {
            page = _entry.codePage;
        } else {
            const auto it = _fonts.find(_state.chars.font >= 0 ? _state.chars.font : _defaultFont);
            if (it != _fonts.end())
                page = it->second.codePage;
        }
        return page > 0 ? page : _codePage;
    }

    // Sends a decoded character to the current destination. The colour table needs only its
    // semicolons, since the components arrive as control words.
    void deliver(char16_t c)
    {
        switch (_state.destination) {
        case Destination::Text: textCharacter(c); break;
        case Destination::FontTable:
            if (c == u';')
                commitFont();
            else if (c != u'\t' && isShown(c))
                _entry.name.append(QChar(c));
            break;
        case Destination::ColorTable:
            if (c == u';')
                commitColor();
            break;
        case Destination::Skip: break;
        }
    }

    void textCharacter(char16_t c)
    {
        if (c == u'\n' || c == u'\r' || c == 0x2029) {
            breakParagraph();
            return;
        }
        if (!isShown(c))
            return;
        // Formats are compared only when a character arrives, so words that cancel out with no
        // text between them, as in \b\b0, do not split the run.
        if (!_run.isEmpty() && !(_runChars == _state.chars))
            flushRun();
        if (_run.isEmpty())
            _runChars = _state.chars;
        _run.append(QChar(c));
    }

    void flushRun()
    {
        if (_run.isEmpty())
            return;
        // A surrogate without its partner (a cut \u pair) is not kept.
        for (qsizetype i = 0; i < _run.size(); ++i) {
            const QChar c = _run.at(i);
            if (c.isHighSurrogate() && i + 1 < _run.size() && _run.at(i + 1).isLowSurrogate())
                ++i;
            else if (c.isSurrogate())
                _run[i] = QChar::ReplacementCharacter;
        }
        _cursor.insertText(_run, charFormat(_runChars));
        _run.clear();
    }

    void breakParagraph()
    {
        if (_state.destination != Destination::Text)
            return;
        // The run must go in before the new block, and the alignment is set on the paragraph being
        // ended: in \qc A\par\ql B, A is centred and B left-aligned.
        flushRun();
        applyBlockFormat();
        _cursor.insertBlock();
    }

    void applyBlockFormat()
    {
        // A fresh format, so nothing the block took over from the one before it remains.
        QTextBlockFormat format;
        format.setAlignment(_state.alignment);
        _cursor.setBlockFormat(format);
    }

    QTextCharFormat charFormat(const CharState& s) const
    {
        QTextCharFormat format;
        format.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(s.italic);
        format.setFontUnderline(s.underline);
        format.setFontStrikeOut(s.strike);
        if (s.shadow)
            format.setProperty(kShadowProperty, true);
        // Odd values give half sizes: \fs25 is 12.5 points.
        format.setFontPointSize(s.halfPoints / 2.0);
        if (s.statedSize)
            format.setProperty(kStatedSizeProperty, true);
        // Looked up when the run is inserted, so the font table has to come before the text. An
        // unknown number, or -1 without \deff, leaves the family unset.
        const auto font = _fonts.find(s.font >= 0 ? s.font : _defaultFont);
        if (font != _fonts.end() && !font->second.name.isEmpty()) {
            format.setFontFamilies(QStringList{font->second.name});
            // Qt hashes a family list by its type alone, so a document of many
            // fonts would find its formats by linear search; the single-family
            // property, hashed by value, keeps them apart.
            format.setProperty(QTextFormat::FontFamily, font->second.name);
        }
        if (const QColor c = color(s.foreground); c.isValid())
            format.setForeground(c);
        if (const QColor c = color(s.background); c.isValid())
            format.setBackground(c);
        return format;
    }

    QColor color(int index) const
    {
        // An index of 0 or past the table gives an invalid colour, and charFormat() then sets
        // none.
        return index > 0 && index < int(_colors.size()) ? _colors[std::size_t(index)] : QColor();
    }

    // ---- tables ----

    void commitFont()
    {
        // The last bytes of the name may still be waiting to be decoded.
        flushBytes();
        const QString name = _entry.name.trimmed();
        if (_entryNumber >= 0 && !name.isEmpty())
            _fonts[_entryNumber] = FontEntry{name, _entry.codePage};
        _entry = {};
        _entryNumber = -1;
    }

    // An entry without components is the automatic colour.
    void commitColor()
    {
        // With ;\red255\green0\blue0; the first semicolon adds the automatic colour at index 0 and
        // the second adds red at index 1. A component left out while another is given counts as 0.
        if (_red < 0 && _green < 0 && _blue < 0)
            _colors.emplace_back();
        else
            _colors.emplace_back(std::max(_red, 0), std::max(_green, 0), std::max(_blue, 0));
        _red = _green = _blue = -1;
    }

    // Ends the last paragraph, which has no \par of its own to insert its run and set its
    // alignment.
    void finish()
    {
        flushBytes();
        flushRun();
        applyBlockFormat();
    }

    QTextCursor _cursor;
    const char* _end = nullptr;
    // The state in force; the stack holds those of the enclosing groups.
    GroupState _state;
    std::vector<GroupState> _stack;
    std::size_t _overflow = 0;  // groups open beyond kMaxDepth
    int _unicodeSkipLeft = 0;

    int _codePage = kDefaultCodePage;
    int _defaultFont = -1;
    std::map<int, FontEntry> _fonts;
    FontEntry _entry;
    // -1 while no entry is open, which keeps commitFont() from storing one.
    int _entryNumber = -1;
    std::vector<QColor> _colors;
    int _red = -1, _green = -1, _blue = -1;

    CodePages _codePages;
    QByteArray _bytes;
    int _bytesCodePage = kDefaultCodePage;
    QString _run;
    // The format taken at the first character of _run; the current state may have moved on by the
    // time the run is inserted.
    CharState _runChars;
};

}  // namespace

bool read(const QByteArray& rtf, QTextDocument& document, QString* error)
{
    // Cleared before the header check, so a refused text leaves the document empty as well.
    document.clear();
    qsizetype start = 0;
    while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\t' || rtf[start] == '\r' || rtf[start] == '\n'))
        ++start;
    if (!QByteArrayView(rtf).sliced(start).startsWith("{\\rtf")) {
        if (error)
            *error = QStringLiteral("not RTF: the text does not begin with {\\rtf");
        return false;
    }
    // Undo is off while the content is built, so loading leaves no undo steps, and the caller's
    // setting is put back afterwards.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    Reader(document).run(rtf.constData() + start, rtf.constData() + rtf.size());
    document.setUndoRedoEnabled(undo);
    return true;
}

}  // namespace Platform::Rtf
