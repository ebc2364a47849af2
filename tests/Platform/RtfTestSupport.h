/*
 * These helpers turn a rich-text document into a compact string and such a string back into a
 * document, so that tests can compare formatting with a plain string comparison. Both directions
 * use the same notation and take each paragraph on its own: attributes never carry over a line
 * break, and a paragraph starts as plain. A change to the notation has to be made on both sides,
 * and in the expected strings of the tests.
 */
#pragma once
// A document as one line of text per paragraph, for tables of RTF cases:
// "[c]" opens a centred ("[r]" right, "[j]" justified) paragraph, and
// "{b,i,u,s,14pt,f=Arial,fg=#ff0000,bg=#00ff00}" stands before each run
// whose attributes differ from the run before ("{}" plain: not bold, italic,
// underlined or struck, 12 pt, no family, automatic colours).
#include <QChar>
#include <QColor>
#include <QFont>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <string>
#include <utility>

namespace rtftest {

// How much of the formatting a description shows.
enum class Detail {
    All,
    Emphasis,  // only b, i, u, s, and every run of white space as one space
};

// The order of the attributes is fixed, so equal formats give equal strings. Expected text has to
// list them in this order: "b,i", not "i,b".
inline QString attributes(const QTextCharFormat& f, Detail detail)
{
    QStringList a;
    if (f.fontWeight() >= QFont::DemiBold)
        a << QStringLiteral("b");
    if (f.fontItalic())
        a << QStringLiteral("i");
    if (f.fontUnderline())
        a << QStringLiteral("u");
    if (f.fontStrikeOut())
        a << QStringLiteral("s");
    // Sizes, families and colours are left out here, so runs that differ in those alone look the
    // same.
    if (detail == Detail::Emphasis)
        return a.join(QLatin1Char(','));
    // An unset size reads as 0 and counts as 12, so a run set to 12 pt and one with no size are
    // both shown without a size.
    const double size = f.fontPointSize() > 0 ? f.fontPointSize() : 12;
    if (size != 12)
        a << QString::number(size) + QStringLiteral("pt");
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty())
        a << QStringLiteral("f=") + families.first();
    // An unset colour has no brush. Black set explicitly therefore shows as fg=#000000, while
    // automatic colour shows nothing.
    if (f.foreground().style() != Qt::NoBrush)
        a << QStringLiteral("fg=") + f.foreground().color().name();
    if (f.background().style() != Qt::NoBrush)
        a << QStringLiteral("bg=") + f.background().color().name();
    return a.join(QLatin1Char(','));
}

// UTF-8, so that test failures print readably.
inline std::string describe(const QTextDocument& document, Detail detail = Detail::All)
{
    QStringList blocks;
    // Even an empty document has one block, which gives an empty string. Text that ends with a
    // paragraph break has an empty last block, seen as a trailing newline.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString line;
        const Qt::Alignment align = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        if (detail == Detail::All) {
            if (align & Qt::AlignJustify)
                line += QStringLiteral("[j]");
            else if (align & Qt::AlignHCenter)
                line += QStringLiteral("[c]");
            else if (align & Qt::AlignRight)
                line += QStringLiteral("[r]");
        }
        // Starting empty for each paragraph means a plain first run gets no braces, while bold
        // that goes on from the paragraph before is marked again.
        QString current;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString a = attributes(fragment.charFormat(), detail);
            // Fragments are compared by their description, so neighbours that differ in something
            // not shown join without a mark. Going from bold to plain compares "" with "b" and
            // writes "{}".
            if (a != current)
                line += QLatin1Char('{') + a + QLatin1Char('}');
            current = a;
            line += fragment.text();
        }
        blocks << line;
    }
    if (detail == Detail::All)
        return blocks.join(QLatin1Char('\n')).toStdString();
    QString all = blocks.join(QLatin1Char(' '));
    // Without the Unicode option \s matches ASCII white space only, so these two characters have
    // to become spaces first.
    all.replace(QChar::LineSeparator, QLatin1Char(' ')).replace(QChar::Nbsp, QLatin1Char(' '));
    return all.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed().toStdString();
}

// The document that describe() shows as `description` (text without braces);
// a run sets only the attributes it lists.
inline void build(const std::string& description, QTextDocument& document)
{
    document.clear();
    QTextCursor cursor(&document);
    const QStringList blocks = QString::fromStdString(description).split(QLatin1Char('\n'));
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        QString line = blocks[b];
        QTextBlockFormat blockFormat;
        for (const auto& [mark, align] : {std::pair{"[c]", Qt::AlignHCenter}, std::pair{"[r]", Qt::AlignRight},
                                          std::pair{"[j]", Qt::AlignJustify}}) {
            if (line.startsWith(QLatin1String(mark))) {
                blockFormat.setAlignment(align);
                line.remove(0, 3);
            }
        }
        // A cleared document still has one block, which takes the first line; adding a block for
        // it too would put an empty paragraph on top.
        if (b > 0)
            cursor.insertBlock();
        // A new block takes over the format of the one before it, so this is set for unmarked
        // lines too, or they would stay centred after a "[c]" line.
        cursor.setBlockFormat(blockFormat);
        QTextCharFormat format;
        // An optional brace list, then the text up to the next brace: "a{b}c" gives "a", then
        // "{b}c". It can also match nothing at the end of a line, which is skipped below.
        static const QRegularExpression piece(QStringLiteral("(?:\\{([^}]*)\\})?([^{]*)"));
        for (auto it = piece.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength(0) == 0)
                continue;
            // "{}" captures an empty list, just as text without braces does, so the brace itself
            // is looked for. Only a list resets the format, and it does so in full: in "{b}x{i}y"
            // the y is italic but not bold.
            if (m.capturedLength(1) > 0 || m.captured(0).startsWith(QLatin1Char('{'))) {
                format = QTextCharFormat();
                for (const QString& a : m.captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    if (a == QLatin1String("b"))
                        format.setFontWeight(QFont::Bold);
                    else if (a == QLatin1String("i"))
                        format.setFontItalic(true);
                    else if (a == QLatin1String("u"))
                        format.setFontUnderline(true);
                    else if (a == QLatin1String("s"))
                        format.setFontStrikeOut(true);
                    else if (a.endsWith(QLatin1String("pt")))
                        format.setFontPointSize(a.chopped(2).toDouble());
                    else if (a.startsWith(QLatin1String("f=")))
                        format.setFontFamilies(QStringList{a.mid(2)});
                    else if (a.startsWith(QLatin1String("fg=")))
                        format.setForeground(QColor(a.mid(3)));
                    else if (a.startsWith(QLatin1String("bg=")))
                        format.setBackground(QColor(a.mid(3)));
                }
            }
            if (m.capturedLength(2) > 0)
                cursor.insertText(m.captured(2), format);
        }
    }
}

}  // namespace rtftest
