/*
 * Checks the chat page builder from its smallest steps to whole files: escaping and links, smiles,
 * single message blocks, pages with their buttons, the scripts that add to an open page, and
 * export. Most checks build HTML from a message of the fixture and look for fragments or count
 * them. Where the builder needs an earlier message, the test installs a useHistory callback in the
 * account context, and the builder reaches the history through it. The tests that read the result
 * back with Python's HTML parser are skipped when python3 is missing.
 */
#include "ChatHtmlFixture.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Rtf.h"
#include "Platform/StringFormat.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace chattest;

TEST_F(ChatHtmlTest, EscapingAndLinks)
{
    // The ampersand of an existing "&lt;" is escaped too and gives "&amp;lt;", so text that looks
    // escaped is shown as typed. The apostrophe is left alone.
    EXPECT_EQ(Processor::escapeHtmlCharacters(QStringLiteral("a<b&\"c\"'&lt;")),
              QStringLiteral("a&lt;b&amp;&quot;c&quot;'&amp;lt;"));
    const struct {
        const char* text;
        const char* html;
    } cases[] = {
        {"see www.site.com.", "see <a href=\"http://www.site.com.\">www.site.com.</a>"},
        {"HTTP://SITE.COM only", "HTTP://SITE.COM only"},
        {"https://a.bc/x?y=1", "<a href=\"https://a.bc/x?y=1\">https://a.bc/x?y=1</a>"},
        {"mail bob@mail.test", "mail <a href=\"mailto:bob@mail.test\">bob@mail.test</a>"},
        // An address inside an e-mail link is not linked again.
        {"x bob@www.site.com", "x <a href=\"mailto:bob@www.site.com\">bob@www.site.com</a>"},
        {"javascript:alert(1)", "javascript:alert(1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Processor::replaceUrlsInText(QString::fromUtf8(c.text)), QString::fromUtf8(c.html)) << c.text;

    // Rich text: the e-mail link leaves the space out, the web link keeps the full stop.
    QTextDocument rich;
    rich.setPlainText(QStringLiteral("see www.site.com. or write to bob@mail.test"));
    // This overload returns a new document, which is turned into HTML for the check; the
    // plain-text one above returns the markup itself.
    const auto linked = Processor::replaceUrlsInText(rich);
    const QString html = Processor::htmlFromAttributedString(*linked);
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"mailto:bob@mail.test\">bob@mail.test</a>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://www.site.com.\">www.site.com.</a>"))) << html.toStdString();
}

// Qt's HTML has no shadow: shadowed runs get a span of their own, and the
// marks that find them cannot be smuggled in by the text.
TEST_F(ChatHtmlTest, ShadowedRunsBecomeShadowedSpans)
{
    QTextDocument rich;
    QTextCursor cursor(&rich);
    QTextCharFormat shadowed;
    shadowed.setProperty(Platform::Rtf::kShadowProperty, true);
    shadowed.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("a\uE001b "));
    cursor.insertText(QStringLiteral("raised"), shadowed);
    // The default format is passed explicitly, as the cursor would otherwise go on with the bold,
    // shadowed format of the run before.
    cursor.insertText(QStringLiteral(" c"), QTextCharFormat());
    const QString html = Processor::htmlFromAttributedString(rich);
    EXPECT_EQ(html.count(QStringLiteral("text-shadow")), 1) << html.toStdString();
    // The shadow span is added to HTML that has spans of its own, so an opening or closing tag
    // lost on the way shows as unequal counts.
    EXPECT_EQ(html.count(QStringLiteral("<span")), html.count(QStringLiteral("</span>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("text-shadow:2px 2px 1px #d3d3d3\">raised</span>"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QChar(0xE001)));
}

// Tags raw, escaped once and escaped twice; "IMG" marks an image of that id,
// other texts are what the tag turns into.
TEST_F(ChatHtmlTest, SmileTagsInTheirThreeForms)
{
    const QString image = QStringLiteral("<img class=\"zorqChatSmileImage\"");
    // An unknown id falls back to the alt text, as "hi" does, and without one the tag stays as
    // written, though removal still takes it out. A tag with no id, one never closed and the
    // upper-case IMG042 do not count as tags, so they survive removal as well. A known smile
    // without alt keeps its tag in the text form.
    const struct {
        const char* text;
        const char* shown;    // processTextForSmiles
        const char* asText;   // processTextForSmilesAltText, not escaping
        const char* removed;  // removeSmileTagsFromText
    } cases[] = {
        // As text an advanced tag shows the alt it carries.
        {"<SMILE>id=smile alt=':)'</SMILE>", "IMG smile", ":)", ""},
        {"&lt;SMILE&gt;id=smile alt=':)'&lt;/SMILE&gt;", "IMG smile", ":)", ""},
        {"&amp;lt;smile&amp;gt;id=smile alt=':)'&amp;lt;/smile&amp;gt;", "IMG smile", ":)", ""},
        {"<SMILE>id=smile</SMILE>", "IMG smile", "<SMILE>id=smile</SMILE>", ""},
        {"<###20###img042>", "IMG &lt;###20###img042&gt;", ":base:", ""},
        {"&lt;###20###img042&gt;", "IMG &lt;###20###img042&gt;", ":base:", ""},
        {"&amp;lt;###20###img042&amp;gt;", "IMG &lt;###20###img042&gt;", ":base:", ""},
        // Mixed forms count when the key made from them names a smile.
        {"&lt;###20###img042>", "IMG &lt;###20###img042&gt;", ":base:", ""},
        {"<###20###IMG042>", "<###20###IMG042>", "<###20###IMG042>", "<###20###IMG042>"},
        {"<###20###imgnone>", "<###20###imgnone>", "<###20###imgnone>", ""},
        {"<SMILE>id=nosuch alt='hi'</SMILE>", "hi", "hi", ""},
        {"<SMILE>id=nosuch</SMILE>", "<SMILE>id=nosuch</SMILE>", "<SMILE>id=nosuch</SMILE>", ""},
        {"<SMILE>alt='k'</SMILE>", "<SMILE>alt='k'</SMILE>", "<SMILE>alt='k'</SMILE>", "<SMILE>alt='k'</SMILE>"},
        {"<SMILE>id=smile", "<SMILE>id=smile", "<SMILE>id=smile", "<SMILE>id=smile"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString shown = Processor::processTextForSmiles(text);
        const QString expected = QString::fromUtf8(c.shown);
        if (expected.startsWith(QStringLiteral("IMG "))) {
            EXPECT_TRUE(shown.startsWith(image)) << c.text << " -> " << shown.toStdString();
            // mid(4) drops "IMG " and leaves the id as it stands in the attribute, so the base-tag
            // id is expected escaped.
            EXPECT_TRUE(shown.contains(QStringLiteral("id=\"%1\"").arg(expected.mid(4)))) << shown.toStdString();
            // Scanning the finished HTML must find the smile again, so the picture written by one
            // function has to stay readable by the other. Only the return value is checked.
            QList<const Zorq::SmileItem*> found;
            EXPECT_TRUE(Processor::scanHtmlForSmiles(shown, found)) << c.text;
        } else {
            EXPECT_EQ(shown, expected) << c.text;
        }
        EXPECT_EQ(Processor::processTextForSmilesAltText(text, false), QString::fromUtf8(c.asText)) << c.text;
        EXPECT_EQ(Processor::removeSmileTagsFromText(text), QString::fromUtf8(c.removed)) << c.text;
    }
    // Neighbours are both rendered; the escaping form escapes first.
    EXPECT_EQ(Processor::processTextForSmiles(QStringLiteral("<SMILE>id=smile</SMILE><smile>id=smile</smile>"))
                  .count(image),
              2);
    // Escaping turns "<SMILE>" into "&lt;SMILE&gt;", the escaped-once form from the table, so the
    // tag is still recognised and becomes ":)", while "<b>" stays escaped.
    EXPECT_EQ(Processor::processTextForSmilesAltText(QStringLiteral("<b><SMILE>id=smile alt=':)'</SMILE>"), true),
              QStringLiteral("&lt;b&gt;:)"));
    // With pictures off, a tag without alt shows the text form from the catalogue, unlike
    // processTextForSmilesAltText() above, which leaves such a tag as it is.
    _holder->setShowSmiles(false);
    EXPECT_EQ(Processor::processTextForSmiles(QStringLiteral("<SMILE>id=smile</SMILE>")), QStringLiteral(":smile:"));
}

// A smile typed as text shows as its picture while smiles show as pictures:
// only a whole code, outside tags and links, with no letter or digit beside it.
TEST_F(ChatHtmlTest, TypedSmilesShowAsPicturesWhenWhole)
{
    const QString image = QStringLiteral("<img class=\"zorqChatSmileImage\"");
    // The codes are looked for in escaped text, so "<3" has to match "&lt;3". In "ok:) 12:30 :)x"
    // a letter touches both codes and neither counts. In the link row only the code after "</a>"
    // becomes a picture; in the span row the one in the style attribute stays and the one between
    // the tags is replaced.
    const struct {
        const char* html;  // as the page builder hands it over: escaped, linked
        int pictures;
        const char* kept;  // a part that stays text
    } cases[] = {
        {":)", 1, ""},
        {"well :-) and :) too", 2, "well "},
        {"(:smile:)", 1, "("},
        {"love &lt;3", 1, "love "},
        {"ok:) 12:30 :)x", 0, "ok:) 12:30 :)x"},
        {"<a href=\"http://a.b/:)\">http://a.b/:)</a> :)", 1, "<a href=\"http://a.b/:)\">http://a.b/:)</a> "},
        {"<span style=\"x:)\">:)</span>", 1, "<span style=\"x:)\">"},
        {"&quot;) ;)", 0, "&quot;) ;)"},
    };
    for (const auto& c : cases) {
        const QString shown = Processor::processTextForSmiles(QString::fromUtf8(c.html));
        EXPECT_EQ(shown.count(image), c.pictures) << c.html << " -> " << shown.toStdString();
        // An empty kept part is contained in any string, so for the first row only the count says
        // something.
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.kept))) << c.html << " -> " << shown.toStdString();
    }
    _holder->setShowSmiles(false);
    // Switching pictures off leaves a typed code as typed and does not change it to the
    // catalogue's ":smile:".
    EXPECT_EQ(Processor::processTextForSmiles(QStringLiteral("well :-)")), QStringLiteral("well :-)"));
}

// Covers block ids, the scripts that carry a block into the page, the empty block and the rest of
// an SMS.
TEST_F(ChatHtmlTest, BlocksIdsScriptsAndBudget)
{
    // The number is padded with zeros to ten digits, so ids have one length; the page test below
    // relies on that.
    EXPECT_EQ(Processor::messageHtmlBlockId(42), QStringLiteral("zorq_msg_0000000042"));
    // The text holds a line break, a percent sequence, quotes and a final backslash: characters
    // that could upset the template or the script string.
    Zorq::AgentChatMessage m = incoming(QStringLiteral("one\r\ntwo %S2 \"q\" \\"));
    const QString html = block(m, 7);
    // The text had a CRLF, yet the block must stay on one line, since it is also placed inside a
    // script's string.
    EXPECT_FALSE(html.contains(QLatin1Char('\n')));
    EXPECT_TRUE(html.contains(QStringLiteral("zorq_msg_0000000007")));
    EXPECT_TRUE(html.contains(QStringLiteral("two %S2 &quot;q&quot;")));
    const QString script = Processor::buildChatMessageBlockAdditionScript(m, _peer, _account, false, 7);
    EXPECT_TRUE(script.startsWith(QStringLiteral("addChatItem(\""))) << script.toStdString();
    // The quotes are already "&quot;" and cannot end the script string, while the one backslash is
    // doubled so that it does not escape what follows.
    EXPECT_TRUE(script.contains(QStringLiteral("&quot;q&quot; \\\\"))) << script.toStdString();
    EXPECT_EQ(Processor::buildViewBackgroundColorChangeScript({}), QStringLiteral("setBodyBgColor(\"white\");"));

    // An error without an id yields an empty block, so callers have to expect an empty string.
    Zorq::AgentChatMessage error = incoming(QStringLiteral("failed"));
    error.setIsError(true);
    error.setId(QString());
    EXPECT_TRUE(block(error).isEmpty());

    // Three Latin letters leave 149. A fourth, Cyrillic, costs far more than one and leaves 48,
    // because a single such letter puts the whole text under the smaller limit for Unicode
    // messages.
    EXPECT_EQ(Processor::smsRestPartLen(QStringLiteral("abc"), QStringLiteral("a@b.cd"), false), 149);
    EXPECT_EQ(Processor::smsRestPartLen(QStringLiteral("abcж"), QStringLiteral("a@b.cd"), false), 48);
}

// Each kind of message brings its own lines, links and frame; "@Key" stands
// for the key's text, escaped.
TEST_F(ChatHtmlTest, ContentOfEachMessageKind)
{
    _self.setEmail(QStringLiteral("me@zorq.test"));
    // Own messages are told from the peer's through this contact, so it is set before the outgoing
    // rows are built.
    _account.selfContact = &_self;
    Zorq::AgentChatMessagesList history;
    Zorq::AgentChatMessage* failed = new Zorq::AgentChatMessage(incoming(QStringLiteral("lost <b>")));
    // The delivery-failure rows carry the id of the message that failed: 41 finds this one, 40
    // finds nothing.
    failed->setId(QStringLiteral("41"));
    history.append(failed);
    // Hands out the history for the peer's id and a null list for other ids, so the builder must
    // cope with null. The lambda refers to the local history and is valid only while this test
    // runs.
    _account.useHistory = [&](const QString& contactId,
                              const std::function<void(const Zorq::AgentChatMessagesList*)>& use) {
        use(contactId == _peer.getId() ? &history : nullptr);
    };
    Zorq::AgentContact stranger;
    stranger.setEmail(QStringLiteral("who@zorq.test"));
    // The address and this flag set the stranger apart from the peer: the same authorization
    // request shows its links for the stranger and none for the peer.
    stranger.setServerFlags(0x8000);

    using Shape = std::function<void(Zorq::AgentChatMessage&)>;
    // The flags are captured by value because the returned function is called later, from the
    // loop.
    const auto flags = [](quint32 f) { return Shape([f](Zorq::AgentChatMessage& m) { m.setFlags(f); }); };
    // As above, f is copied, while _self is reached through the fixture and must be the very
    // contact set in the account.
    const auto fromSelf = [&](quint32 f) {
        return Shape([&, f](Zorq::AgentChatMessage& m) {
            m.setContact(&_self);
            m.setFlags(f);
        });
    };
    QTextDocument fileText;
    // Set as plain text, so the angle brackets are characters of the file name and have to come
    // out escaped.
    fileText.setPlainText(QStringLiteral("<b>report.pdf</b>"));
    QTextDocument richText;
    richText.setPlainText(QStringLiteral("rich words"));
    const struct {
        const char* what;
        Shape shape;
        bool forExport;
        bool ignoreTextAttributes;
        QStringList present;
        QStringList absent;
    } cases[] = {
        {"missed call", [](Zorq::AgentChatMessage& m) { m.setIsCallRecord(true); m.setCallFlags(Zorq::kCallFlagMissed); },
         false, false, {"zorqCallRecord", "qallo://call/peer@zorq.test", "@_voip_missed_call"}, {"!</"}},
        {"outgoing call", [](Zorq::AgentChatMessage& m) { m.setIsCallRecord(true); m.setCallFlags(Zorq::kCallFlagOutgoing); },
         false, false, {"@_voip_outgoing_call", "</b>: text &lt;x&gt;"}, {"@_voip_missed_call"}},
        {"wake-up from the peer", flags(Zorq::kMessageFlagWakeUp), false, false, {"@WakeupMessage"}, {"text &lt;x&gt;"}},
        {"wake-up refused", [](Zorq::AgentChatMessage& m) { m.setFlags(Zorq::kMessageFlagWakeUp | Zorq::kMessageFlagSystem); m.setText({}); },
         false, false, {"@WakeupMessageFromSelfTooFrequently"}, {}},
        {"delivery failure with the original", [](Zorq::AgentChatMessage& m) { m.setIsError(true); m.setId(QStringLiteral("41")); },
         false, false, {"lost &lt;b&gt;", "zorq://resend/41", "@ResendMessage"}, {}},
        {"delivery failure exported", [](Zorq::AgentChatMessage& m) { m.setIsError(true); m.setId(QStringLiteral("41")); },
         true, false, {"lost &lt;b&gt;"}, {"zorq://resend/41"}},
        {"delivery failure, original gone", [](Zorq::AgentChatMessage& m) { m.setIsError(true); m.setId(QStringLiteral("40")); },
         false, false, {"text &lt;x&gt;"}, {"resend"}},
        {"micro-post reply", [](Zorq::AgentChatMessage& m) { m.setIsBlog(true); m.setId(QStringLiteral("p7|nick<")); },
         false, false, {"in reply to nick&lt;", "zorq://druvo/peer@zorq.test/p7"}, {"replydruvo"}},
        {"micro-post", [](Zorq::AgentChatMessage& m) { m.setIsBlog(true); m.setId(QStringLiteral("p7")); },
         false, false, {"zorq://replydruvo/peer@zorq.test", "zorq://druvo/peer@zorq.test"}, {"in reply to"}},
        {"micro-post exported", [](Zorq::AgentChatMessage& m) { m.setIsBlog(true); m.setId(QStringLiteral("p7")); },
         true, false, {"text &lt;x&gt;"}, {"druvo"}},
        {"incoming SMS", [](Zorq::AgentChatMessage& m) { m.setIsSms(true); m.setSmsPhone(QStringLiteral("+7123")); },
         false, false, {"class=\"zorqSms\"", "zorq://sms/+7123"}, {}},
        {"outgoing SMS", [&](Zorq::AgentChatMessage& m) { fromSelf(0)(m); m.setIsSms(true); m.setSmsPhone(QStringLiteral("+7123")); },
         false, false, {"class=\"zorqSms\"", "zorqLine9"}, {"zorq://sms/", "font-size"}},
        {"SMS delivery report", [](Zorq::AgentChatMessage& m) { m.setIsSms(true); m.setSmsPhone(QStringLiteral("+7123")); m.setFlags(Zorq::kMessageFlagSystem); },
         false, false, {"class=\"zorqSms\""}, {"zorq://sms/"}},
        {"authorization request from a stranger", [&](Zorq::AgentChatMessage& m) { m.setContact(&stranger); m.setFlags(Zorq::kMessageFlagAuthRequest); },
         false, false, {"class=\"zorqAuthRequest\"", "zorq://chatauthrequest/authorize", "zorq://chatauthrequest/reject",
                        "zorq://chatauthrequest/spam"}, {}},
        {"authorization request from a contact", flags(Zorq::kMessageFlagAuthRequest), false, false,
         {"class=\"zorqAuthRequest\""}, {"chatauthrequest"}},
        {"authorization request exported", [&](Zorq::AgentChatMessage& m) { m.setContact(&stranger); m.setFlags(Zorq::kMessageFlagAuthRequest); },
         true, false, {"text &lt;x&gt;"}, {"zorqAuthRequest", "chatauthrequest"}},
        {"file line in rich text", [&](Zorq::AgentChatMessage& m) { m.setFlags(Zorq::kMessageFlagFileTransfer); m.setAttributedText(fileText, {}); },
         false, false, {"&lt;b&gt;report.pdf&lt;/b&gt;"}, {"<b>report", "text-placeholder-token"}},
        {"file line written by this client", [](Zorq::AgentChatMessage& m) { m.setFlags(Zorq::kMessageFlagFileTransfer); m.setText(QStringLiteral("5% <span onclick=\"cancelUpload(this);\">x</span>")); },
         false, false, {"5% <span onclick=\"cancelUpload(this);\">x</span>"}, {}},
        {"rich text shown", [&](Zorq::AgentChatMessage& m) { m.setAttributedText(richText, {}); },
         false, false, {"rich words"}, {"text &lt;x&gt;"}},
        {"rich text of the peer ignored", [&](Zorq::AgentChatMessage& m) { m.setAttributedText(richText, {}); },
         false, true, {"text &lt;x&gt;"}, {"rich words"}},
        {"own rich text kept", [&](Zorq::AgentChatMessage& m) { fromSelf(0)(m); m.setAttributedText(richText, {}); },
         false, true, {"rich words"}, {"text &lt;x&gt;"}},
    };
    // The key's text is escaped before the search because the page holds it in escaped form; other
    // strings are searched for as written.
    const auto expand = [](const QString& s) {
        return s.startsWith(QLatin1Char('@')) ? Processor::escapeHtmlAttribute(Zorq::loc(s.mid(1))) : s;
    };
    for (const auto& c : cases) {
        // A new message for each row, so flags set by one shape do not reach the next. Its text
        // "<x>" is what rows expect as "text &lt;x&gt;".
        Zorq::AgentChatMessage m = incoming(QStringLiteral("text <x>"));
        // Runs after incoming() has filled the message, so a shape can replace its contact, id or
        // text.
        c.shape(m);
        const QString html = block(m, 0, c.forExport, c.ignoreTextAttributes);
        for (const QString& s : c.present)
            EXPECT_TRUE(html.contains(expand(s))) << c.what << ": no " << s.toStdString() << " in " << html.toStdString();
        for (const QString& s : c.absent)
            EXPECT_FALSE(html.contains(expand(s))) << c.what << ": " << s.toStdString() << " in " << html.toStdString();
    }
}

// Text without a size of its own reads at the page's size in either direction;
// stated sizes are relative to it, a peer's grown a step unless written as
// Cocoa RTF. Plain lines state no size at all.
TEST_F(ChatHtmlTest, TextSizesAreThePagesInBothDirections)
{
    _self.setEmail(QStringLiteral("me@zorq.test"));
    _account.selfContact = &_self;
    QTextDocument editor;  // as the chat editor writes: Arial 12
    editor.setPlainText(QStringLiteral("mine"));
    QTextCursor all(&editor);
    all.select(QTextCursor::Document);
    QTextCharFormat arial;
    arial.setFontFamilies({QStringLiteral("Arial")});
    arial.setFontPointSize(12);
    // Merging adds the font and size to the selected text and keeps its other properties.
    all.mergeCharFormat(arial);
    // RTF gives sizes in half-points and 12 points are 1rem. So \fs20 is 10 points, grown by 2 to
    // 12, or 1rem; \fs36 is 18, grown to 20, and 20/12 is 1.667rem. With the Cocoa mark 18 stays
    // and gives 1.5rem.
    const struct {
        const char* what;
        const char* rtf;  // none: the editor's text, sent by the user
        const char* size;
    } cases[] = {
        {"peer's text without a size", "{\\rtf1 \\b hello\\b0 }", "font-size:1rem"},
        {"peer's 10 points, a step up", "{\\rtf1 \\fs20 hello}", "font-size:1rem"},
        {"peer's 18 points, a step up", "{\\rtf1 \\fs36 hello}", "font-size:1.667rem"},
        {"Cocoa RTF keeps its size", "{\\rtf1\\ansi\\cocoartf1038 \\fs36 hello}", "font-size:1.5rem"},
        {"own text", nullptr, "font-size:1rem"},
    };
    for (const auto& c : cases) {
        Zorq::AgentChatMessage m = incoming(QStringLiteral("hello"));
        // Without RTF the row stands for a message of the user's own, made from the editor's
        // document instead.
        if (c.rtf) {
            m.setRtfData(QByteArray(c.rtf), std::nullopt);
        } else {
            m.setContact(&_self);
            m.setAttributedText(editor, std::nullopt);
        }
        const QString html = block(m);
        EXPECT_TRUE(html.contains(QLatin1String(c.size))) << c.what << ": " << html.toStdString();
        // A size left in points would not follow the page's size, so none may remain.
        EXPECT_FALSE(html.contains(QStringLiteral("pt;"))) << c.what << ": " << html.toStdString();
    }
    const QString plain = block(incoming(QStringLiteral("plain")));
    EXPECT_TRUE(plain.contains(QStringLiteral("zorqLine9"))) << plain.toStdString();
    EXPECT_FALSE(plain.contains(QStringLiteral("font-size"))) << plain.toStdString();
}

// The "no colour" form (the colour word 0) is never painted: the page stays
// white; a colour chosen, white included, is.
TEST_F(ChatHtmlTest, PageBackgroundIsTheChosenColourNeverTheNoColourForm)
{
    // "white" and "#FFFFFF" look alike but tell the cases apart: the word is the default when no
    // colour was sent, the hex form a colour really chosen. For the pale yellow, 0.8 of 255 is
    // 204, or CC.
    const struct {
        const char* what;
        std::optional<Color> sent;
        const char* page;
    } cases[] = {
        {"no colour chosen", std::nullopt, "white"},
        {"white chosen", Color::calibratedRgb(1, 1, 1), "#FFFFFF"},
        {"pale yellow chosen", Color::calibratedRgb(1, 1, 0.8), "#FFFFCC"},
    };
    for (const auto& c : cases) {
        Zorq::AgentChatMessagesList list;
        auto* m = new Zorq::AgentChatMessage(incoming(QStringLiteral("hello")));
        m->setRtfData(QByteArrayLiteral("{\\rtf1 hello}"), c.sent);
        list.append(m);
        // The list holds one message, so the range 0 to 1 covers it and the page takes its colour
        // from it.
        const QString page = Processor::buildChatMessagesHtml(&_peer, _account, list, nullptr, 0, 1, 1, false, false,
                                                              false, {}, false);
        EXPECT_TRUE(page.contains(QStringLiteral("background-color: %1\"").arg(QLatin1String(c.page))))
            << c.what;
        // The script for a page already open must name the same colour as a page built anew.
        EXPECT_EQ(Processor::buildViewBackgroundColorChangeScript(Processor::pageBackgroundOf(*m)),
                  QStringLiteral("setBodyBgColor(\"%1\");").arg(QLatin1String(c.page)))
            << c.what;
    }
}

// Which messages a page walks, and its page buttons ("-" for none).
TEST_F(ChatHtmlTest, PagesAndTheirButtons)
{
    // In "forward, more remain", messages 0 to 3 of 10 are shown and 6 remain, but the next button
    // offers 3, the page size. Reverse counts from the newest: with 30 messages and a start of 5
    // the first index is 30 - 1 - 5 = 24, ten blocks reach down to 15, and the next button offers
    // the 15 older ones.
    const struct {
        const char* what;
        int n, s, e, p;
        bool reverse;
        int blocks, firstIndex, next, prev;
    } cases[] = {
        {"forward to the end", 10, 0, 10, 10, false, 10, 0, -1, -1},
        {"forward, more remain", 10, 0, 4, 3, false, 4, 0, 3, -1},
        {"forward from 8", 10, 8, 10, 3, false, 2, 8, -1, 3},
        {"reverse window from 5", 30, 5, 10, 100, true, 10, 24, 15, 6},
        {"reverse, all", 10, 0, 10, 100, true, 10, 9, -1, -1},
        {"reverse, the last older ones", 10, 5, 10, 100, true, 5, 4, -1, 6},
    };
    for (const auto& c : cases) {
        Zorq::AgentChatMessagesList list;
        // The messages share the id "1" from incoming(), so the block ids checked below can come
        // only from their place in the list.
        for (int k = 0; k < c.n; ++k)
            list.append(new Zorq::AgentChatMessage(incoming(QStringLiteral("m%1").arg(k))));
        const QString whole = Processor::buildChatMessagesHtml(&_peer, _account, list, nullptr, quint64(c.s),
                                                               quint64(c.e), quint64(c.p), c.reverse, false, false, {},
                                                               false);
        // The message list, without the page script.
        const qsizetype start = whole.indexOf(QStringLiteral("<div id=\"zorqChatItems\">"));
        // The second argument of mid() is a length, hence the subtraction. The cut keeps class
        // names and ids in the page script out of the counts.
        const QString page = whole.mid(start, whole.indexOf(QStringLiteral("<div id=\"zorqPlaceholder\">")) - start);
        EXPECT_EQ(page.count(QStringLiteral("class=\"zorqChatItemBlockParent\"")), c.blocks) << c.what;
        const qsizetype first = page.indexOf(QStringLiteral("id=\"zorq_msg_0"));
        // Skipping four characters passes id=" and lands on the block id, which is 19 long: nine
        // for "zorq_msg_" and ten digits.
        EXPECT_EQ(page.mid(first + 4, 19), Processor::messageHtmlBlockId(quint64(c.firstIndex))) << c.what;
        // For -1 this gives an empty string, which any page contains, so the two checks after it
        // prove something only where a button is expected. Absence is proved by the name checks
        // before them.
        const auto button = [&](bool next, int count) {
            return count < 0 ? QString() : Processor::buildPrevNextMessagesButtonHtml(next, quint64(count));
        };
        EXPECT_EQ(page.contains(QStringLiteral("zorq_msg_next_button")), c.next >= 0) << c.what;
        EXPECT_EQ(page.contains(QStringLiteral("zorq_msg_prev_button")), c.prev >= 0) << c.what;
        EXPECT_TRUE(page.contains(button(true, c.next))) << c.what;
        EXPECT_TRUE(page.contains(button(false, c.prev))) << c.what;
    }
    // The count is formatted into the translated caption, which is then escaped as in the page.
    EXPECT_TRUE(Processor::buildPrevNextMessagesButtonHtml(false, 6)
                    .contains(Processor::escapeHtmlAttribute(
                        Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatArchiveLoadPrevBtnCaption")), 6))));
}

// Follow-ups share their parent's block: one caption, a line each, and the
// addition script of a follow-up replaces the last block.
TEST_F(ChatHtmlTest, FollowUpsShareOneBlock)
{
    // The parent is the one entry in the list and the two follow-ups hang below it, so the whole
    // group has index 0.
    Zorq::AgentChatMessagesList history;
    auto* parent = new Zorq::AgentChatMessage(incoming(QStringLiteral("first")));
    history.append(parent);
    for (const char* text : {"second", "third"}) {
        auto* child = new Zorq::AgentChatMessage(incoming(QString::fromLatin1(text)));
        parent->addChildMessage(child);
    }
    // The follow-up's script gets no list, so the history given here is where its parent can be
    // found.
    _account.useHistory = [&](const QString&, const std::function<void(const Zorq::AgentChatMessagesList*)>& use) {
        use(&history);
    };
    // Building the parent brings its follow-ups along: three text lines under a single caption.
    const QString html = block(*parent);
    EXPECT_EQ(html.count(QStringLiteral("zorqChatItemCaption")), 1);
    EXPECT_EQ(html.count(QStringLiteral("zorqChatItemText")), 3);
    // The second follow-up, "third", is already part of a block on the page. Its script therefore
    // replaces that block, under the parent's id with index 0, and does not add a new one.
    const QString script =
        Processor::buildChatMessageBlockAdditionScript(*parent->childMessages().at(1), _peer, _account);
    EXPECT_TRUE(script.startsWith(QStringLiteral("replaceLastChatItem(\""))) << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("zorq_msg_0000000000")));
    EXPECT_TRUE(script.contains(QStringLiteral("third")));
    // The flag set to true puts the block at the beginning of the page, as when older messages are
    // loaded.
    EXPECT_TRUE(Processor::buildChatMessageBlockAdditionScript(*parent, _peer, _account, true, 0)
                    .startsWith(QStringLiteral("insertChatItemToBegin(\"")));
}

namespace {

// Counts the message blocks of an HTML file and whether its end was read.
const char* const kBlockCounter = R"py(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    blocks = 0
    ended = False
    def handle_starttag(self, tag, attrs):
        if tag == 'div' and ('class', 'zorqChatItemBlockParent') in attrs: self.blocks += 1
    def handle_endtag(self, tag):
        if tag == 'html': self.ended = True
p = P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()
print(p.blocks, p.ended)
)py";

}  // namespace

// Covers export to a file: a null result means success, otherwise it is the error's text.
TEST_F(ChatHtmlTest, ExportsReadBackAndFailuresLeaveNoFile)
{
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 missing";
    // An empty list must still give a complete page, and a thousand messages show that a long one
    // is not cut short.
    for (const int count : {0, 1000}) {
        Zorq::AgentChatMessagesList list;
        for (int k = 0; k < count; ++k)
            list.append(new Zorq::AgentChatMessage(incoming(QStringLiteral("line %1 <b>&").arg(k))));
        const QString path = _dir.filePath(QStringLiteral("export-%1.html").arg(count));
        EXPECT_TRUE(Processor::exportChatMessagesHtml(&_peer, _account, list, 0, quint64(count), false, false, path)
                        .isNull());
        const auto result = zztest::runPython(QString::fromUtf8(kBlockCounter), {path});
        // The script prints the number of blocks and whether "</html>" was read, so "1000 True"
        // means that the file is whole.
        EXPECT_EQ(result.out.trimmed(), QByteArray::number(count) + " True") << result.err.toStdString();
    }

    // A failure half-way (the history cannot be read for a delivery error)
    // leaves an earlier export as it was, and no new file.
    Zorq::AgentChatMessagesList list;
    for (int k = 0; k < 10; ++k)
        list.append(new Zorq::AgentChatMessage(incoming(QStringLiteral("m"))));
    // Building an error's block asks for the history, and the callback below throws. Being sixth
    // of ten, it fails after five messages have been handled.
    list.at(5)->setIsError(true);
    _account.useHistory = [](const QString&, const std::function<void(const Zorq::AgentChatMessagesList*)>&) {
        throw std::runtime_error("history unreadable");
    };
    const QString kept = _dir.filePath(QStringLiteral("kept.html"));
    {
        // The inner scope closes the file, so its content is on disk before the export tries the
        // same path.
        QFile old(kept);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old export");
    }
    // The exception does not leave the export; its text comes back as the result.
    EXPECT_EQ(Processor::exportChatMessagesHtml(&_peer, _account, list, 0, 10, false, false, kept),
              QStringLiteral("history unreadable"));
    QFile old(kept);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The earlier file must hold its old bytes, so a failed export may not have written over it.
    EXPECT_EQ(old.readAll(), QByteArray("old export"));
    const QString fresh = _dir.filePath(QStringLiteral("fresh.html"));
    EXPECT_FALSE(Processor::exportChatMessagesHtml(&_peer, _account, list, 0, 10, false, false, fresh).isNull());
    EXPECT_FALSE(QFile::exists(fresh));
    // A directory that does not exist is reported in the same way, through a result that is not
    // null.
    EXPECT_FALSE(
        Processor::exportChatMessagesHtml(&_peer, _account, list, 0, 10, false, false, _dir.filePath("no/such/x.html"))
            .isNull());
}

// Hostile text from a peer stays text: an outside HTML parser finds no
// script element but the page's own, no event attribute and no foreign link,
// and reads the hostile words back as text.
TEST_F(ChatHtmlTest, PeerTextNeverBecomesMarkup)
{
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 missing";
    const QString hostile = QStringLiteral("<script>alert(2)</script>");
    // The nickname is hostile as well, because it goes into the page beside the text; its leading
    // "> tries to close an attribute and a tag.
    _peer.setNickname(QStringLiteral("\"><script>alert(1)</script>"));
    Zorq::AgentChatMessagesList list;
    list.append(new Zorq::AgentChatMessage(incoming(
        hostile + QStringLiteral(R"txt( " onmouseover="x" www.a.com/"onclick="y bob@a.com"x <img src=x onerror=z>)txt"))));
    // Both forms are checked, since an export is built without the page script and differs in its
    // links.
    for (const bool forExport : {false, true}) {
        const QString page = Processor::buildChatMessagesHtml(&_peer, _account, list, nullptr, 0, 1, 10, false, false,
                                                              forExport, {}, false);
        ASSERT_FALSE(page.isEmpty());
        // The parser counts script elements, collects img tags, attributes starting with "on" and
        // links with other schemes than the four listed, and gathers the text with entities
        // decoded. The hostile strings are passed as arguments and must be found in that text, so
        // dropping them would fail too.
        const auto result = zztest::runPython(QStringLiteral(R"py(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    bad = []
    scripts = 0
    text = ''
    def handle_starttag(self, tag, attrs):
        if tag == 'script': self.scripts += 1
        if tag == 'img': self.bad.append('img')
        for name, value in attrs:
            if name.startswith('on'): self.bad.append(name)
            if name == 'href' and not (value or '').startswith(('http://', 'https://', 'mailto:', 'zorq:')): self.bad.append(value)
    def handle_data(self, data):
        self.text += data
p = P(); p.feed(sys.stdin.read())
print(p.scripts, ','.join(p.bad), sys.argv[1] in p.text, sys.argv[2] in p.text)
)py"),
                                              {hostile, QStringLiteral("<img src=x onerror=z>")}, page.toUtf8());
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // The two spaces enclose the empty list of bad finds. The live page has one script
        // element, its own, and the export has none.
        EXPECT_EQ(result.out.trimmed(), QByteArray(forExport ? "0  True True" : "1  True True")) << page.toStdString();
    }
}

}  // namespace
