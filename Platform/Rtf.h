#pragma once
// Rich text as RTF: a reader and a writer for the subset chat clients exchange,
// over QTextDocument, which plays the part of an attributed string here.
//
// Read: header and code pages (\ansi \mac \pc \pca \ansicpg, \deff), the font
// table (\fcharset and \cpg pick the code page of \'hh in that font) and the
// colour table; \b \i \ul \ulnone \strike \shad \fs \f \cf \cb \highlight \plain;
// \pard \ql \qr \qc \qj \par \line \tab and the common symbol words; \uN with
// \ucN; \'hh and 8-bit bytes in the code page in force; field results.
// Pictures, objects, \* destinations and the other known destinations are
// skipped, never loaded. Every character run gets an explicit point size
// (12 unless \fs says otherwise; a size \fs gave is marked with
// kStatedSizeProperty), weight, slant, underline and strike-out;
// family and colours only where the RTF gives them. A \line becomes
// U+2028 (QChar::LineSeparator), as QTextEdit keeps a soft line break.
//
// Written: 7-bit ASCII with a font table, a colour table, the character formats
// above, alignment and \par between blocks; other characters as \uN with the
// fallback \'3f (\uc1). The first run states its font and size. What a
// run's format leaves unset (family, size, weight, slant, underline, strike)
// comes from the document's default font, so what is written is what the
// document shows. Images, anchors and document attributes are not written.
#include <QByteArray>

class QString;
class QTextDocument;

namespace Platform::Rtf {

// The character property (QTextFormat::UserProperty + 20, a bool) that marks
// shadowed text: written and read as \shad. Qt draws no text shadow; the chat
// page does.
inline constexpr int kShadowProperty = 0x100000 + 20;
// Marks (a bool) the runs whose size the RTF stated with \fs; the others have
// the RTF default of 12 points. Never written.
inline constexpr int kStatedSizeProperty = 0x100000 + 21;

// Replaces the content of `document` with the text and formats of `rtf`.
// Damaged RTF (unbalanced braces, a cut escape, a huge number, deep nesting)
// gives what can be read. False, with the document empty and `error` set,
// when `rtf` does not begin with "{\rtf".
bool read(const QByteArray& rtf, QTextDocument& document, QString* error = nullptr);

// The whole document as RTF.
QByteArray write(const QTextDocument& document);

// Every character run's point size plus `amount` (not a factor), never below 1.
// A run without a size of its own starts from the document's default font
// size (12 when that has none). With `statedOnly`, only the runs marked with
// kStatedSizeProperty change. One undo step.
void resizeFonts(QTextDocument& document, double amount, bool statedOnly = false);

}  // namespace Platform::Rtf
