// What a log line shows of text from outside: a peer's text bounded, with
// everything that could end, forge or hide a line escaped; a whole line kept
// on one line and bounded, whoever built it.
#include "Platform/LogText.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(LogText, PeerTextIsBoundedAndShowsWhatCouldBreakALineEscaped)
{
    // One character on screen but two QChar units, a surrogate pair. The cases on the bound depend
    // on this.
    const QString emoji = u"\U0001F4DE"_s;
    // Lengths are counted in QChar units, with 64 as the default bound. In the pair case 63
    // letters and the emoji make 65 units; a cut at 64 would split the pair, so 63 are shown and
    // the note still gives the full 65.
    const struct {
        const char* name;
        QString text;
        QString shown;
    } cases[] = {
        {"an address", u"ivan@zorq.test"_s, u"ivan@zorq.test"_s},
        {"Cyrillic and U+FFFD", u"маша\uFFFD@zorq.test"_s, u"маша\uFFFD@zorq.test"_s},
        {"a line of its own inside", u"a\r\n[2024-01-01 00:00:00]: forged"_s, u"a\\r\\n[2024-01-01 00:00:00]: forged"_s},
        {"the backslash, so that an escape cannot be faked", u"\\n"_s, u"\\\\n"_s},
        {"NUL, DEL, a tab", QString(QChar(0)) + u"\x7f\t"_s, u"\\x00\\x7f\\t"_s},
        {"direction override and line separator", u"\u202e\u2028"_s, u"\\u{202e}\\u{2028}"_s},
        {"a lone surrogate", QString(QChar(0xD800)) + u"x"_s, u"\\u{d800}x"_s},
        {"a pair is one character", emoji, emoji},
        {"the bound", QString(70, u'x'), QString(64, u'x') + u"…(70 characters)"_s},
        {"never half a pair at the bound", QString(63, u'x') + emoji, QString(63, u'x') + u"…(65 characters)"_s},
        {"20 KB", QString(20000, u'a'), QString(64, u'a') + u"…(20000 characters)"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerText(c.text), c.shown);
    }
    // The second argument replaces the default bound.
    EXPECT_EQ(PeerText(QString(10, u'y'), 4), u"yyyy…(10 characters)"_s);
}

TEST(LogText, AWholeLineStaysOneLineAndBounded)
{
    // A line may already contain escaped peer text, so escaping its backslashes again would double
    // them.
    const QString plain = u"message on 1_0 from ivan@zorq.test \\ ok"_s;
    EXPECT_EQ(LogLine(plain), plain) << "the backslash of an escaped text stays as it is";
    EXPECT_EQ(LogLine(u"one\ntwo\u2029"_s), u"one\\ntwo\\u{2029}"_s);
    const QString longLine = QString(kLogLineCharacters + 1, u'z');
    // The literal 1025 also fixes kLogLineCharacters at 1024.
    EXPECT_EQ(LogLine(longLine), QString(kLogLineCharacters, u'z') + u"…(1025 characters)"_s);
    // A line of exactly the permitted length is not cut and gets no note.
    EXPECT_EQ(LogLine(QString(kLogLineCharacters, u'z')).size(), kLogLineCharacters);
}

}  // namespace
