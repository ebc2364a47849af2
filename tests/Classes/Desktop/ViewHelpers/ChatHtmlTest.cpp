#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Desktop::ChatAccountContext;
using Processor = Desktop::ChatDialogMessagesViewProcessor;

class ChatHtmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _defaults = std::make_unique<Platform::UserDefaults>(_dir.filePath("defaults.plist"));
        _holder = std::make_unique<AgentDataHolder>(*_defaults);
        _holder->setShowSmiles(true);
        _peer.setEmail(QStringLiteral("peer@zorq.test"));
        _peer.setNickname(QStringLiteral("Peer"));
    }
    Zorq::AgentChatMessage incoming(const QString& text)
    {
        Zorq::AgentChatMessage m;
        m.setId(QStringLiteral("1"));
        m.setContact(&_peer);
        m.setText(text);
        m.setTime(Platform::Date::fromTimeIntervalSince1970(1'700'000'000));
        return m;
    }
    QString block(const Zorq::AgentChatMessage& m, quint64 index = 0, bool forExport = false,
                  bool ignoreTextAttributes = false)
    {
        return Processor::buildChatMessageHtmlBlock(
            m, index, _peer, Processor::readTemplate(QStringLiteral("ChatDialogViewItemCaptionTemplate")),
            Processor::readTemplate(QStringLiteral("ChatDialogViewItemLineTemplate")),
            Processor::readTemplate(QStringLiteral("ChatDialogViewItemTemplate")), _account, false, forExport,
            ignoreTextAttributes);
    }

    QTemporaryDir _dir;
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<AgentDataHolder> _holder;
    Zorq::AgentContact _peer;
    Zorq::AgentContact _self;
    ChatAccountContext _account;
};

TEST_F(ChatHtmlTest, EscapingAndLinks)
{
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

    QTextDocument rich;
    rich.setPlainText(QStringLiteral("write to bob@mail.test"));
    const auto linked = Processor::replaceUrlsInText(rich);
    const QString html = Processor::htmlFromAttributedString(*linked);
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"mailto:bob@mail.test\">bob@mail.test</a>"))) << html.toStdString();
}

TEST_F(ChatHtmlTest, SmileTagsInTheirThreeForms)
{
    const QString tag = QStringLiteral("&lt;SMILE&gt;id=smile&lt;/SMILE&gt;");
    const QString shown = Processor::processTextForSmiles(tag + tag);
    EXPECT_EQ(shown.count(QStringLiteral("<img class=\"zorqChatSmileImage\"")), 2) << shown.toStdString();
    QList<const Zorq::SmileItem*> found;
    EXPECT_TRUE(Processor::scanHtmlForSmiles(shown, found));
    EXPECT_EQ(found.size(), 2);
    EXPECT_EQ(Processor::removeSmileTagsFromText(QStringLiteral("a<###20###imgx>b<SMILE>alt='k'</SMILE>")),
              QStringLiteral("ab<SMILE>alt='k'</SMILE>"));
    EXPECT_EQ(Processor::processTextForSmilesAltText(QStringLiteral("<SMILE>id=none alt='hi'</SMILE>"), true),
              QStringLiteral("hi"));
}

TEST_F(ChatHtmlTest, BlocksIdsScriptsAndBudget)
{
    EXPECT_EQ(Processor::messageHtmlBlockId(42), QStringLiteral("zorq_msg_0000000042"));
    Zorq::AgentChatMessage m = incoming(QStringLiteral("one\r\ntwo %S2 \"q\" \\"));
    const QString html = block(m, 7);
    EXPECT_FALSE(html.contains(QLatin1Char('\n')));
    EXPECT_TRUE(html.contains(QStringLiteral("zorq_msg_0000000007")));
    EXPECT_TRUE(html.contains(QStringLiteral("two %S2 &quot;q&quot;")));
    const QString script = Processor::buildChatMessageBlockAdditionScript(m, _peer, _account, false, 7);
    EXPECT_TRUE(script.startsWith(QStringLiteral("addChatItem(\""))) << script.toStdString();
    EXPECT_TRUE(script.contains(QStringLiteral("&quot;q&quot; \\\\"))) << script.toStdString();
    EXPECT_EQ(Processor::buildViewBackgroundColorChangeScript({}), QStringLiteral("setBodyBgColor(\"white\");"));

    Zorq::AgentChatMessage error = incoming(QStringLiteral("failed"));
    error.setIsError(true);
    error.setId(QString());
    EXPECT_TRUE(block(error).isEmpty());

    EXPECT_EQ(Processor::smsRestPartLen(QStringLiteral("abc"), QStringLiteral("a@b.cd"), false), 149);
    EXPECT_EQ(Processor::smsRestPartLen(QStringLiteral("abcж"), QStringLiteral("a@b.cd"), false), 48);
}

// Each kind of message brings its own lines, links and frame; "@Key" stands
// for the key's text, escaped.
TEST_F(ChatHtmlTest, ContentOfEachMessageKind)
{
    _self.setEmail(QStringLiteral("me@zorq.test"));
    _account.selfContact = &_self;
    Zorq::AgentChatMessagesList history;
    Zorq::AgentChatMessage* failed = new Zorq::AgentChatMessage(incoming(QStringLiteral("lost <b>")));
    failed->setId(QStringLiteral("41"));
    history.append(failed);
    _account.useHistory = [&](const QString& contactId,
                              const std::function<void(const Zorq::AgentChatMessagesList*)>& use) {
        use(contactId == _peer.getId() ? &history : nullptr);
    };
    Zorq::AgentContact stranger;
    stranger.setEmail(QStringLiteral("who@zorq.test"));
    stranger.setServerFlags(0x8000);

    using Shape = std::function<void(Zorq::AgentChatMessage&)>;
    const auto flags = [](quint32 f) { return Shape([f](Zorq::AgentChatMessage& m) { m.setFlags(f); }); };
    const auto fromSelf = [&](quint32 f) {
        return Shape([&, f](Zorq::AgentChatMessage& m) {
            m.setContact(&_self);
            m.setFlags(f);
        });
    };
    QTextDocument fileText;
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
         false, false, {"zorqCallRecord", "qallo:peer@zorq.test", "display: inherit", "@_voip_missed_call"}, {}},
        {"outgoing call", [](Zorq::AgentChatMessage& m) { m.setIsCallRecord(true); m.setCallFlags(Zorq::kCallFlagOutgoing); },
         false, false, {"display: none", "@_voip_outgoing_call", "text &lt;x&gt;"}, {"@_voip_missed_call"}},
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
         false, false, {"class=\"zorqSms\"", "font-size: 19pt"}, {"zorq://sms/"}},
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
        {"rich text shown", [&](Zorq::AgentChatMessage& m) { m.setAttributedText(richText, {}); },
         false, false, {"rich words"}, {"text &lt;x&gt;"}},
        {"rich text of the peer ignored", [&](Zorq::AgentChatMessage& m) { m.setAttributedText(richText, {}); },
         false, true, {"text &lt;x&gt;"}, {"rich words"}},
        {"own rich text kept", [&](Zorq::AgentChatMessage& m) { fromSelf(0)(m); m.setAttributedText(richText, {}); },
         false, true, {"rich words"}, {"text &lt;x&gt;"}},
    };
    const auto expand = [](const QString& s) {
        return s.startsWith(QLatin1Char('@')) ? Processor::escapeHtmlAttribute(Zorq::loc(s.mid(1))) : s;
    };
    for (const auto& c : cases) {
        Zorq::AgentChatMessage m = incoming(QStringLiteral("text <x>"));
        c.shape(m);
        const QString html = block(m, 0, c.forExport, c.ignoreTextAttributes);
        for (const QString& s : c.present)
            EXPECT_TRUE(html.contains(expand(s))) << c.what << ": no " << s.toStdString() << " in " << html.toStdString();
        for (const QString& s : c.absent)
            EXPECT_FALSE(html.contains(expand(s))) << c.what << ": " << s.toStdString() << " in " << html.toStdString();
    }
}

// Hostile text from a peer stays text: an outside HTML parser finds no script
// element and no event attribute in the page.
TEST_F(ChatHtmlTest, PeerTextNeverBecomesMarkup)
{
    if (!zztest::haveProgram(QStringLiteral("python3")))
        GTEST_SKIP() << "python3 missing";
    _peer.setNickname(QStringLiteral("<script>alert(1)</script>"));
    Zorq::AgentChatMessagesList list;
    list.append(new Zorq::AgentChatMessage(incoming(
        QStringLiteral(R"txt(<script>alert(2)</script> " onmouseover="x" www.a.com/"onclick="y bob@a.com"x)txt"))));
    const QString page = Processor::buildChatMessagesHtml(&_peer, _account, list, nullptr, 0, 1, 10, false, false,
                                                          true, {}, false);
    ASSERT_FALSE(page.isEmpty());
    const auto result = zztest::runPython(QStringLiteral(R"py(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    bad = []
    def handle_starttag(self, tag, attrs):
        if tag == 'script': self.bad.append('script')
        for name, value in attrs:
            if name.startswith('on'): self.bad.append(name)
            if name == 'href' and not (value or '').startswith(('http://', 'https://', 'mailto:', 'zorq:')): self.bad.append(value)
p = P(); p.feed(sys.stdin.read()); print(','.join(p.bad))
)py"), {}, page.toUtf8());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.out.trimmed(), QByteArray()) << page.toStdString();
}

}  // namespace
