// The chat page's script interface checked by an outside JavaScript engine:
// every statement the native side makes parses and hands its arguments over
// unchanged, and the page script offers every call and lays out its URLs.
#include "ChatHtmlFixture.h"

#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace chattest;
namespace Script = Desktop::ChatPageScript;

// Each string holds characters that could end or alter a script literal if written raw: quotes, a
// closing script tag, backslashes, Unicode line separators, control characters, template marks.
// None holds a NUL, since runNode separates statements with it and a raw one would split a
// statement in two.
const QStringList kHostile = {
    QStringLiteral("');alert(1)//"),
    QStringLiteral("\");alert(1)//"),
    QStringLiteral("</script><script>alert(1)</script>"),
    QStringLiteral("back\\slash \\\" \\\\"),
    QStringLiteral("line\u2028separator\u2029paragraph"),
    QStringLiteral("controls \x01\x1f\x7f\t\r\n end"),
    QStringLiteral("<img src=x onerror=alert(1)> ${x} `tick`"),
};

// Runs `program` under node with the statements on stdin (NUL-separated);
// the program prints JSON.
QJsonDocument runNode(const QString& program, const QStringList& statements = {})
{
    const auto result = zztest::runProcess(QStringLiteral("node"), {QStringLiteral("-e"), program},
                                           statements.join(QChar(0)).toUtf8());
    // EXPECT rather than ASSERT, because ASSERT returns no value and this function must return a
    // document. After a failure the caller goes on; output that is not JSON gives a null document,
    // whose array and object are empty.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out);
}

// Each statement is run on its own against functions that record their
// arguments; a statement that does not parse records its error.
const char* const kRecorder = R"js(
const input = require('fs').readFileSync(0, 'utf8');
const calls = [];
const names = ['addChatItem', 'insertChatItemToBegin', 'replaceLastChatItem', 'replaceFirstChatItem',
  'setBodyBgColor', 'setTextToBlock', 'setToPlaceholderText', 'currentScrollPos', 'scrollMessagesToPosition',
  'scrollMessagesToBottom', 'highlightChatItem', 'unhighlightChatItem', 'highlightChatItemFoundText',
  'scrollItemToVisibleArea', 'chatItemWindowOffset', 'chatItemYPos', 'scrollItemToOffset', 'insertPrevNextButton',
  'updatePrevNextButtonTitle', 'removeChatItem', 'removeTopChatItems', 'removeBottomChatItems'];
for (const n of names) globalThis[n] = (...args) => { calls.push([n, ...args]); };
globalThis.alert = () => { calls.push(['ALERT']); };
for (const statement of input.split('\0')) {
  try { new Function(statement)(); } catch (e) { calls.push(['ERROR', String(e), statement]); }
}
console.log(JSON.stringify(calls));
)js";

// Two lists grow in step: entry i of expected is the one call that statement i must cause. Seven
// hostile strings give 17 statements each, six more have fixed arguments and seven add whole
// blocks, 132 in all. A parse error or a call to alert is recorded as an entry of its own and so
// shows up as a mismatch.
TEST_F(ChatHtmlTest, EveryStatementParsesAndCarriesItsArguments)
{
    if (!zztest::haveProgram(QStringLiteral("node")))
        GTEST_SKIP() << "node missing";
    QStringList statements;
    QJsonArray expected;
    // The call is appended as a nested array, the function name first and then the arguments with
    // their JSON types, so a boolean does not match its text.
    const auto add = [&](const QString& statement, QJsonArray call) {
        statements << statement;
        expected.append(call);
    };
    for (const QString& h : kHostile) {
        // highlightChatItemFoundText gets an ordinary block id from the processor; only its
        // searched text is hostile.
        const QString id = Processor::messageHtmlBlockId(3);
        add(Script::addChatItem(h), {"addChatItem", h});
        add(Script::insertChatItemToBegin(h), {"insertChatItemToBegin", h});
        add(Script::replaceLastChatItem(h), {"replaceLastChatItem", h});
        add(Script::replaceFirstChatItem(h), {"replaceFirstChatItem", h});
        add(Script::setBodyBgColor(h), {"setBodyBgColor", h});
        add(Script::setTextToBlock(h, h), {"setTextToBlock", h, h});
        add(Script::setToPlaceholderText(h), {"setToPlaceholderText", h});
        add(Script::highlightChatItem(h), {"highlightChatItem", h});
        add(Script::unhighlightChatItem(h), {"unhighlightChatItem", h});
        add(Script::highlightChatItemFoundText(id, h, true), {"highlightChatItemFoundText", id, h, true});
        add(Script::scrollItemToVisibleArea(h, false), {"scrollItemToVisibleArea", h, false});
        add(Script::chatItemWindowOffset(h), {"chatItemWindowOffset", h});
        add(Script::chatItemYPos(h), {"chatItemYPos", h});
        add(Script::scrollItemToOffset(h, -7), {"scrollItemToOffset", h, -7});
        // The flag does not reach the page as a boolean: true arrives as the string
        // zorq_msg_next_button.
        add(Script::updatePrevNextButtonTitle(h, true), {"updatePrevNextButtonTitle", h, "zorq_msg_next_button"});
        add(Script::removeChatItem(h), {"removeChatItem", h});
        // insertPrevNextButton drops carriage returns, line feeds and tabs but keeps other control
        // characters, so the expected text is cut the same way: in the "controls" entry \x01, \x1f
        // and \x7f stay.
        QString flat = h;
        flat.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('\t'));
        add(Script::insertPrevNextButton(h, false), {"insertPrevNextButton", flat, false});
    }
    // These calls carry no hostile text, so one run of each is enough. Numbers must arrive as
    // numbers: 120 in quotes would not match.
    add(Script::currentScrollPos(), {"currentScrollPos"});
    add(Script::scrollMessagesToPosition(120), {"scrollMessagesToPosition", 120});
    add(Script::scrollMessagesToBottom(), {"scrollMessagesToBottom"});
    add(Script::removeTopChatItems(100), {"removeTopChatItems", 100});
    add(Script::removeBottomChatItems(2), {"removeBottomChatItems", 2});
    add(Processor::buildViewBackgroundColorChangeScript({}), {"setBodyBgColor", "white"});

    // Whole blocks of hostile messages, as the message list adds them.
    for (const QString& h : kHostile) {
        // The nickname is handed to the script builder along with the message, so it is made
        // hostile too, before the script and the expected block are built.
        _peer.setNickname(h);
        const Zorq::AgentChatMessage m = incoming(h);
        statements << Processor::buildChatMessageBlockAdditionScript(m, _peer, _account, false, 1);
        expected.append(QJsonArray{"addChatItem", block(m, 1)});
    }

    const QJsonDocument calls = runNode(QString::fromUtf8(kRecorder), statements);
    ASSERT_TRUE(calls.isArray());
    // The sizes must agree before entries are compared by index: one lost or extra call would
    // shift the later ones and blame the wrong statements.
    ASSERT_EQ(calls.array().size(), expected.size()) << calls.toJson().toStdString();
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(calls.array().at(i), expected.at(i)) << statements.at(i).toStdString();
}

// The page's script, run with a few stand-ins for the document: the calls
// exist (three of them answer numbers) and the file commands put the message
// index and the file path where the link policy reads them.
const char* const kPageScript = R"js(
const page = require('fs').readFileSync(0, 'utf8');
const start = page.indexOf('>', page.indexOf('<script')) + 1;
const script = page.substring(start, page.indexOf('</script>'));
const sent = [];
const window = { location: { set href(url) { sent.push(url); } }, setTimeout: (f) => f(), scrollY: 40,
                 innerHeight: 100, addEventListener() {}, getSelection: () => null, scrollTo() {} };
const blockOf = (index) => ({ id: 'zorq_msg_' + String(index).padStart(10, '0'),
                              classList: { contains: (c) => c === 'zorqChatItemBlockParent' } });
const item = { getBoundingClientRect: () => ({ top: 15, bottom: 30 }), classList: { add() {}, remove() {} } };
const document = { addEventListener() {}, getElementById: (id) => id === 'there' ? item : null,
                   documentElement: { scrollHeight: 400 } };
const names = ['addChatItem', 'insertChatItemToBegin', 'replaceLastChatItem', 'replaceFirstChatItem',
  'setBodyBgColor', 'setTextToBlock', 'setToPlaceholderText', 'currentScrollPos', 'scrollMessagesToPosition',
  'scrollMessagesToBottom', 'highlightChatItem', 'unhighlightChatItem', 'highlightChatItemFoundText',
  'scrollItemToVisibleArea', 'chatItemWindowOffset', 'chatItemYPos', 'scrollItemToOffset', 'insertPrevNextButton',
  'updatePrevNextButtonTitle', 'removeChatItem', 'removeTopChatItems', 'removeBottomChatItems',
  'cancelUpload', 'cancelDownload', 'performDownload', 'resendFile', 'previewImage', 'goToFile'];
const f = new Function('window', 'document', script + '\nreturn {' + names.map((n) => n + ': ' + n).join(', ') + '};')(
  window, document);
const missing = names.filter((n) => typeof f[n] !== 'function');
const numbers = [f.currentScrollPos(), f.chatItemWindowOffset('there'), f.chatItemYPos('there'),
                 f.chatItemWindowOffset('gone')];
const control = (index, extra) => Object.assign({ parentNode: blockOf(index) }, extra);
f.cancelUpload(control(12));
f.cancelDownload(control(7));
f.performDownload(control(12, { previousElementSibling: { style: { display: 'none' },
                                                         textContent: 'files.example/get/Ab_9 ' } }));
f.resendFile(control(345, { nextElementSibling: { textContent: '/home/u/My file%20(1).txt' } }));
f.previewImage(control(1, { previousSibling: { nodeName: '#text', previousSibling: { nodeName: 'A',
                                                                                   textContent: 'pic 1.png' } } }));
f.goToFile(control(1, { previousSibling: { nodeName: 'A', textContent: 'a&b.txt' } }));
f.cancelUpload({ parentNode: null });
console.log(JSON.stringify({ missing, numbers, sent }));
)js";

TEST_F(ChatHtmlTest, PageScriptOffersEveryCallAndLaysOutFileCommands)
{
    if (!zztest::haveProgram(QStringLiteral("node")))
        GTEST_SKIP() << "node missing";
    const Zorq::AgentChatMessagesList empty;
    const QString page =
        Processor::buildChatMessagesHtml(&_peer, _account, empty, nullptr, 0, 0, 0, false, false, false, {}, false);
    const QJsonObject result = runNode(QString::fromUtf8(kPageScript), {page}).object();
    // A declared name that is not a function lands in missing. A name the script does not declare
    // makes node throw, which runNode reports through the exit code.
    EXPECT_EQ(result.value("missing").toArray(), QJsonArray());
    EXPECT_EQ(result.value("numbers").toArray(), (QJsonArray{40, 15, 55, 0}));

    QStringList sent;
    for (const auto& url : result.value("sent").toArray())
        sent << url.toString();
    // Seven commands are called but six URLs expected: the last cancelUpload has no parent block
    // and must send nothing. The test stops on another count because the rows below are matched by
    // position.
    ASSERT_EQ(sent.size(), 6) << sent.join(QLatin1Char(' ')).toStdString();
    // Rows follow the order of the calls in kPageScript; position -1 means only the URL's end is
    // compared. The block id's zero padding is dropped, so zorq_msg_0000000012 gives 12, while
    // resendFile writes 345 as five digits, 00345, which puts its path at 31 + 5 = 36. A literal
    // %20 in that path becomes %2520, so decoding once restores it.
    const struct {
        const char* command;
        int position;
        const char* value;  // what stands from that position
    } layout[] = {
        {"cancelUpload", 27, "12"},
        {"cancelDownload", 29, "7"},
        {"performDownload", 31, "12/files.example/get/Ab_9"},
        {"resendFile", 31, "00345%2Fhome%2Fu%2FMy%20file%2520(1).txt"},
        {"previewImage", -1, "pic%201.png"},
        {"goToFile", -1, "a%26b.txt"},
    };
    for (qsizetype i = 0; i < sent.size(); ++i) {
        const auto& c = layout[i];
        EXPECT_TRUE(sent[i].startsWith(QStringLiteral("zorq://"))) << sent[i].toStdString();
        EXPECT_TRUE(sent[i].contains(QLatin1String(c.command))) << sent[i].toStdString();
        if (c.position >= 0)
            EXPECT_EQ(sent[i].mid(c.position), QLatin1String(c.value)) << sent[i].toStdString();
        else
            EXPECT_TRUE(sent[i].endsWith(QLatin1String(c.value))) << sent[i].toStdString();
    }
    // The resent file's path starts at 36.
    EXPECT_EQ(QUrl::fromPercentEncoding(sent[3].mid(36).toUtf8()), QStringLiteral("/home/u/My file%20(1).txt"));
}

}  // namespace
