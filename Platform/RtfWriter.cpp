// The RTF writer and the font-size step. Both see a run as the document
// shows it: what the run's format leaves unset comes from the default font.
#include "Platform/Rtf.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Platform::Rtf {
namespace {

static_assert(kShadowProperty == QTextFormat::UserProperty + 20);

constexpr double kFallbackPointSize = 12;

double pointSize(const QTextCharFormat& format, const QFont& base)
{
    if (format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() > 0)
        return format.fontPointSize();
    return base.pointSizeF() > 0 ? base.pointSizeF() : kFallbackPointSize;
}

// A run's look with nothing left unset, so runs can be compared field by field. The defaults must
// equal what \plain leaves in a reader, 24 half-points being 12 points, because writeStyle falls
// back to them after that word.
struct RunStyle {
    QString family;  // empty: none known
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool shadow = false;
    QColor foreground;  // invalid: automatic
    QColor background;
};

QString familyOf(const QTextCharFormat& format, const QFont& base)
{
    if (format.hasProperty(QTextFormat::FontFamilies)) {
        const QStringList families = format.fontFamilies().toStringList();
        if (!families.isEmpty() && !families.first().isEmpty())
            return families.first();
    }
    if (format.hasProperty(QTextFormat::FontFamily) && !format.stringProperty(QTextFormat::FontFamily).isEmpty())
        return format.stringProperty(QTextFormat::FontFamily);
    return base.family();
}

QColor colorOf(const QBrush& brush)
{
    if (brush.style() == Qt::NoBrush)
        return {};
    // The colour table holds just red, green and blue. With alpha dropped, two colours that differ
    // in alpha alone compare equal in writeStyle and cause no extra words.
    QColor c = brush.color();
    c.setAlpha(255);
    return c;
}

// Both passes of Writer resolve runs through here, so a family or colour looked up while the text
// is written has already been entered in the tables.
RunStyle styleOf(const QTextCharFormat& format, const QFont& base)
{
    RunStyle s;
    // ';' ends a font-table entry and braces a group: a family name cannot carry them.
    s.family = familyOf(format, base)
                   .remove(QLatin1Char(';'))
                   .remove(QLatin1Char('{'))
                   .remove(QLatin1Char('}'))
                   .trimmed();
    // RTF counts sizes in half-points: 10.5 points gives 21, and 11.3 gives 22.6, rounded to 23.
    // The floor of 1 keeps 0 free for run(), which uses it as a size no run can have.
    s.halfPoints = std::max(1, int(std::lround(pointSize(format, base) * 2)));
    const int weight = format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : base.weight();
    s.bold = weight >= QFont::DemiBold;
    s.italic = format.hasProperty(QTextFormat::FontItalic) ? format.fontItalic() : base.italic();
    if (format.hasProperty(QTextFormat::TextUnderlineStyle)) {
        const auto style = format.underlineStyle();
        s.underline = style != QTextCharFormat::NoUnderline && style != QTextCharFormat::SpellCheckUnderline;
    } else {
        s.underline = format.hasProperty(QTextFormat::FontUnderline) ? format.fontUnderline() : base.underline();
    }
    s.strike = format.hasProperty(QTextFormat::FontStrikeOut) ? format.fontStrikeOut() : base.strikeOut();
    s.shadow = format.boolProperty(kShadowProperty);
    s.foreground = colorOf(format.foreground());
    s.background = colorOf(format.background());
    return s;
}

// Control words and text into ASCII bytes; a word is closed by a space only
// where text follows it.
class Output final {
public:
    // Leaves the word unterminated until the next output is known. "\b" followed by "\i" needs no
    // separator, but "\b" followed by the text "x" must become "\b x", or a reader would see the
    // word "\bx".
    void word(const char* name) { _bytes += name; _open = true; }
    void word(const char* name, long long n)
    {
        _bytes += name;
        _bytes += QByteArray::number(n);
        _open = true;
    }
    void raw(const char* bytes) { _bytes += bytes; _open = false; }

    // Non-ASCII as \uN (signed 16-bit) with the fallback "?" written as \'3f:
    // some readers take a literal fallback together with the text after it.
    void text(QStringView text)
    {
        for (const QChar qc : text) {
            const char16_t c = qc.unicode();
            if (c == QChar::LineSeparator) {
                word("\\line");
            } else if (c == u'\t') {
                word("\\tab");
            } else if (c == u'\\' || c == u'{' || c == u'}') {
                // The pending space has to go out before the escape. Left open, it would land
                // after the brace or backslash, where a reader takes it as text.
                close();
                _bytes += '\\';
                _bytes += char(c);
            } else if (c >= 0x20 && c < 0x7F) {
                close();
                _bytes += char(c);
            } else if (c >= 0x80 && c != 0xFFFC && c != 0xFDD0 && c != 0xFDD1) {
                // Images, frame marks and control characters are not text.
                word("\\u", c > 0x7FFF ? int(c) - 0x10000 : int(c));
                raw("\\'3f");
            }
        }
    }

    QByteArray take() { return std::move(_bytes); }

private:
    void close()
    {
        if (_open)
            _bytes += ' ';
        _open = false;
    }

    QByteArray _bytes;
    bool _open = false;
};

// Walks the document twice: first to fill the font and colour tables, which RTF wants ahead of the
// text, then to write the text with their indices. Tables and output build up in members, so an
// instance serves for one run(), and the document must outlive it unchanged.
class Writer final {
public:
    explicit Writer(const QTextDocument& document) : _document(document), _base(document.defaultFont()) {}

    QByteArray run()
    {
        collectTables();
        // No \\deff: a run without a family must read back without one.
        // \\cocoartf marks the text as written by this client's own writer;
        // peers and the chat view decide on font rescaling by it.
        _out.raw("{\\rtf1\\ansi\\ansicpg1252\\cocoartf1038\\uc1");
        writeTables();
        // The first run states its font and size even where they are the
        // defaults, as other writers do; some readers rely on it.
        _current = RunStyle();
        // styleOf gives at least 1, so 0 differs from the first run's size and forces its \fs.
        _current.halfPoints = 0;
        for (QTextBlock block = _document.begin(); block.isValid(); block = block.next()) {
            if (block != _document.begin())
                _out.raw("\\par\n");
            writeBlock(block);
        }
        _out.raw("}");
        return _out.take();
    }

private:
    template <typename F>
    void forEachFragment(F&& f) const
    {
        for (QTextBlock block = _document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().isValid())
                    f(it.fragment());
            }
        }
    }

    void collectTables()
    {
        forEachFragment([this](const QTextFragment& fragment) {
            const RunStyle s = styleOf(fragment.charFormat(), _base);
            if (!s.family.isEmpty() && !_fontIndex.contains(s.family)) {
                // Read before the append, so fonts count from 0, like the \f numbers in
                // writeTables. Colours are numbered after their append and count from 1.
                _fontIndex.insert(s.family, int(_fonts.size()));
                _fonts.append(s.family);
            }
            for (const QColor& c : {s.foreground, s.background}) {
                if (c.isValid() && !_colorIndex.contains(c.rgb())) {
                    _colors.append(c.rgb());
                    _colorIndex.insert(c.rgb(), int(_colors.size()));  // after the automatic entry 0
                }
            }
        });
    }

    void writeTables()
    {
        if (!_fonts.isEmpty()) {
            _out.raw("{\\fonttbl");
            for (qsizetype i = 0; i < _fonts.size(); ++i) {
                _out.word("{\\f", i);
                _out.word("\\fnil\\fcharset0");
                _out.text(_fonts[i]);
                _out.raw(";}");
            }
            _out.raw("}\n");
        }
        if (!_colors.isEmpty()) {
            // The semicolon straight after the word is the empty entry 0, the automatic colour, to
            // which colorIndex maps an invalid one.
            _out.raw("{\\colortbl;");
            for (const QRgb rgb : _colors) {
                _out.word("\\red", qRed(rgb));
                _out.word("\\green", qGreen(rgb));
                _out.word("\\blue", qBlue(rgb));
                _out.raw(";");
            }
            _out.raw("}\n");
        }
    }

    void writeBlock(const QTextBlock& block)
    {
        // Resets the paragraph's alignment but not the character style, so _current stays right
        // across blocks. Left alignment is the default after it and needs no word.
        _out.word("\\pard");
        const Qt::Alignment alignment = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (alignment & Qt::AlignJustify)
            _out.word("\\qj");
        else if (alignment & Qt::AlignHCenter)
            _out.word("\\qc");
        else if (alignment & Qt::AlignRight)
            _out.word("\\qr");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            writeStyle(styleOf(fragment.charFormat(), _base));
            _out.text(fragment.text());
        }
    }

    // Writes just what differs from the run before. Plain "a", bold "b" and plain "c" give a\b
    // b\b0 c.
    void writeStyle(const RunStyle& s)
    {
        RunStyle& c = _current;
        if (s.family.isEmpty() && !c.family.isEmpty()) {
            // Only \\plain goes back to no font; it resets the rest as well.
            _out.word("\\plain");
            // From here the comparisons run against the defaults: a bold 14-point run with no
            // family gives \plain\fs28\b, and a regular 12-point one gives \plain alone.
            c = RunStyle();
        }
        if (s.family != c.family)
            _out.word("\\f", _fontIndex.value(s.family));
        if (s.halfPoints != c.halfPoints)
            _out.word("\\fs", s.halfPoints);
        if (s.bold != c.bold)
            _out.word(s.bold ? "\\b" : "\\b0");
        if (s.italic != c.italic)
            _out.word(s.italic ? "\\i" : "\\i0");
        if (s.underline != c.underline)
            _out.word(s.underline ? "\\ul" : "\\ulnone");
        if (s.strike != c.strike)
            _out.word(s.strike ? "\\strike" : "\\strike0");
        if (s.shadow != c.shadow)
            _out.word(s.shadow ? "\\shad" : "\\shad0");
        if (s.foreground != c.foreground)
            _out.word("\\cf", colorIndex(s.foreground));
        if (s.background != c.background) {
            // \cb for most readers, \highlight for word processors that ignore \cb.
            _out.word("\\cb", colorIndex(s.background));
            _out.word("\\highlight", colorIndex(s.background));
        }
        c = s;
    }

    int colorIndex(const QColor& c) const { return c.isValid() ? _colorIndex.value(c.rgb()) : 0; }

    const QTextDocument& _document;
    const QFont _base;
    QStringList _fonts;
    QHash<QString, int> _fontIndex;
    QList<QRgb> _colors;
    QHash<QRgb, int> _colorIndex;
    RunStyle _current;
    Output _out;
};

}  // namespace

QByteArray write(const QTextDocument& document)
{
    return Writer(document).run();
}

// Gathers the new sizes first and applies them afterwards, since merging a format can split or
// join the fragments being walked. The recorded positions stay valid because formatting moves no
// text.
void resizeFonts(QTextDocument& document, double amount, bool statedOnly)
{
    struct Change {
        int position;
        int length;
        double size;
    };
    const QFont base = document.defaultFont();
    std::vector<Change> changes;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A run without a size of its own starts from the default font: at 12 points, an
            // amount of 2 stores 14. The result stops at 1, so 3 with -5 gives 1.
            if (fragment.isValid() && (!statedOnly || fragment.charFormat().boolProperty(kStatedSizeProperty)))
                changes.push_back({fragment.position(), fragment.length(),
                                   std::max(1.0, pointSize(fragment.charFormat(), base) + amount)});
        }
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const Change& change : changes) {
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        // Carries the size alone, so the merge leaves the run's other properties as they are.
        QTextCharFormat format;
        format.setFontPointSize(change.size);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

}  // namespace Platform::Rtf
