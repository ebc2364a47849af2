// The archive viewer in a real web view on the offscreen platform, over
// archive files the account writes (and an independent Python reader checks):
// the window of pages, selection by clicks, search, deletion, new messages,
// export, quoting, and the archive window itself.
#include "ChatMessages/ChatMessagesTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatMessagesArchiveListViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"
#include "Classes/Desktop/WindowControllers/ChatArchiveManagerWindowController.h"

#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AccountJournal.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"
#include "support/PageAnswer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace {

using namespace chattest;
using Desktop::ChatArchiveViewController;
using Desktop::ChatMessagesArchiveListViewController;
using Processor = Desktop::ChatDialogMessagesViewProcessor;

// Runs the event loop in slices of up to 20 ms until the condition holds or the time from limitMs
// is up. The condition is tested once more at the end, so a change made by the last slice still
// counts. A timeout only returns false; the caller has to assert on it.
bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < zztest::limitMs(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Runs an expression in the page and gives its value as text, so counts and flags have to be
// converted or compared as strings by the caller.
QString evaluate(Desktop::ChatDialogWebView& view, const QString& expression)
{
    return zztest::pageAnswer(*view.page(), expression, 10000);
}

// The texts of the records that still parse, oldest first, as the
// archive's independent reader sees them.
QStringList archivedTexts(const QString& path)
{
    // The reader's source is passed to Python as text, with the archive path as its argument. It
    // answers a JSON object keyed by that path, whose value is an array of records with the
    // message text at index 1.
    QFile reader(zztest::sourceDir() + QStringLiteral("/tests/CoreLogic/chat_archive_reader.py"));
    EXPECT_TRUE(reader.open(QIODevice::ReadOnly));
    const zztest::ProcessResult r = zztest::runPython(QString::fromUtf8(reader.readAll()), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList texts;
    // A record whose element 1 is not a string is skipped, so the sizes the tests compare count
    // only records that have a text.
    for (const QJsonValue& record : QJsonDocument::fromJson(r.out).object().value(path).toArray())
        if (record.toArray().at(1).isString())
            texts << record.toArray().at(1).toString();
    return texts;
}

// The message texts of an exported page, in document order, by html.parser.
const char* const kExportReader = R"(
import json, re, sys
from html.parser import HTMLParser
class Texts(HTMLParser):
    def __init__(self):
        super().__init__()
        self.found = []
    def handle_data(self, data):
        self.found += re.findall(r'\b(?:in|out) \d+\b', data)
p = Texts()
p.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps(p.found))
)";

// The script gets the path as its argument and prints a JSON array of strings. Output that is not
// such an array gives an empty list, and a nonzero exit code adds a failure without ending the
// test.
QStringList pythonTexts(const char* script, const QString& path)
{
    const zztest::ProcessResult r = zztest::runPython(QString::fromLatin1(script), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    QStringList texts;
    for (const QJsonValue& v : QJsonDocument::fromJson(r.out).array())
        texts << v.toString();
    return texts;
}

// A chat dialog as the archive reaches it: through its commands.
class FakeChatDialog final : public QWidget, public ChatDialogCommands {
    Q_OBJECT
public:
    void appendTextToEditor(const QString& text) override { editor += text; }
    bool isSmsMode() const override { return sms; }
    // This toggles instead of setting, so an even number of calls ends outside SMS mode.
    // HeaderAndPhoneLinks relies on that to notice a second, unwanted call.
    void changeModeAction() override { sms = !sms; }
    void requestWakeUp() override {}

    QString editor;
    bool sms = false;
};

// Answers for the user and writes down what would have been shown. Sounds, opened chats,
// questions, sheets and save dialogs each add one line to calls, starting with a fixed word; the
// tests mostly take the newest line with takeLast, which also removes it before the next check.
class RecordingArchiveServices final : public Desktop::ChatArchiveServices {
public:
    explicit RecordingArchiveServices(DesktopShell& shell) : ChatArchiveServices(shell) {}

    // The viewer gets the held keys from here, so a test sets modifiers before it sends a click,
    // and they stay held until changed.
    Qt::KeyboardModifiers keyboardModifiers() const override { return modifiers; }
    void beep() override { calls << QStringLiteral("beep"); }
    // Whatever the contact, the same dialog member is returned, so text and SMS mode build up over
    // several calls. It belongs to this object and must not be deleted by the receiver. The line
    // ends in 1 when the user asked for the chat and in 0 for other causes.
    QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool) override
    {
        calls << QStringLiteral("open %1 %2").arg(contact.getId()).arg(cause == Desktop::ShowCause::UserAsked ? 1 : 0);
        return &dialog;
    }
    // The question is recorded before the answer is given, so a refused deletion can be checked
    // for its wording as well as an accepted one.
    bool confirm(QWidget*, const QString& message, const QString& informative, const QString&,
                 const QString&) override
    {
        calls << QStringLiteral("ask %1 / %2").arg(message, informative);
        return confirmAnswer;
    }
    void showErrorSheet(QWidget*, const QString& message, const QString& description, bool sound) override
    {
        calls << QStringLiteral("sheet %1 / %2%3").arg(message, description, sound ? " (sound)" : "");
    }
    // An empty exportPath plays the cancelled save dialog. The proposed name is recorded in both
    // cases.
    QString chooseExportFile(QWidget*, const QString& proposedName, const QString&) override
    {
        calls << QStringLiteral("save ") + proposedName;
        return exportPath;
    }

    Qt::KeyboardModifiers modifiers;
    bool confirmAnswer = true;
    QString exportPath;
    QStringList calls;
    FakeChatDialog dialog;
};

// Takes the id from the code that builds the blocks, so the tests follow its format: the nine
// characters "zorq_msg_" and then the position in digits. selected() and highlighted() cut off
// those nine characters to get the number back.
QString blockId(quint64 position)
{
    return Processor::messageHtmlBlockId(position);
}

// A test first fills the history with archive(), then calls open(), and from there drives the
// viewer through command(), its buttons or page clicks. Two states are compared: what the
// controller holds, through list(), and what the page shows, through js(). The page runs behind
// the controller, so its side needs settle() or waitFor() before it is read.
class ChatArchiveViewTest : public ChatMessagesFixture {
protected:
    ChatArchiveViewTest() { setContacts({peer}); }

    // `count` messages through the account, in one group: "in k" from the
    // peer, "out k" from the user where `outgoing(k)`.
    void archive(int count, const std::function<bool(int)>& outgoing = [](int) { return false; },
                 const std::function<QString(int)>& text = {})
    {
        // The messages are added as one group for the journal, closed before the flush. Without
        // the flush the Python reader, which opens the file itself, could miss records still held
        // in memory.
        account->journal().beginMessageGroup();
        for (int k = 0; k < count; ++k) {
            auto message = std::make_unique<Zorq::AgentChatMessage>();
            const bool mine = outgoing(k);
            // An outgoing message carries the user's own contact but is still filed below under
            // the peer's id, so both directions end up in one archive.
            message->setContact(mine ? account->selfContact() : &peer);
            // The number in the default text is the message's position when the archive starts
            // empty, so "in 7" is the message of blockId(7). Many checks below depend on this
            // match.
            message->setText(text ? text(k) : QStringLiteral("%1 %2").arg(mine ? "out" : "in").arg(k));
            // Messages lie ten minutes apart and start about 1e7 seconds before the fixture's
            // clock. Even 2500 of them span only 1.5e6 seconds, so they stay older than anything a
            // test adds near the present.
            message->setTime(Platform::Date::fromTimeIntervalSince1970(services.clock - 1e7 + 600.0 * (++_stored)));
            account->addUserChatMessageToHistory(peer.getId(), std::move(message));
        }
        account->journal().endMessageGroup();
        EXPECT_TRUE(account->flushData());  // the archive file is read directly too
    }
    // Wherever the account keeps it.
    QString archivePath() const
    {
        // Searches the temporary folder recursively for the file by name and takes the first hit.
        // With nothing archived yet the answer is an empty string.
        QDirIterator files(tmp.path(), {QStringLiteral("peer@zorq.test.zorq")}, QDir::Files,
                           QDirIterator::Subdirectories);
        return files.hasNext() ? files.next() : QString();
    }

    void open()
    {
        // Whatever should be in the archive from the start has to be stored before this call. The
        // final wait needs both conditions: the history was loaded and no load is running. Its
        // ASSERT leaves only this helper, so a test goes on after a failed load.
        view = std::make_unique<ChatArchiveViewController>(archiveContext());
        view->resize(640, 480);
        view->show();
        view->setContact(&peer);
        ASSERT_TRUE(waitFor([&] { return list().historyWasLoaded() && !list().isLoading(); }, 90000));
    }
    ChatMessagesArchiveListViewController& list() { return *view->messagesController(); }
    Desktop::ChatDialogWebView& page() { return *list().messagesView(); }
    QString js(const QString& expression) { return evaluate(page(), expression); }
    // Counts the blocks in the page itself, which can differ for a moment from currVisibleItems(),
    // the controller's own figure. An answer that is not a number counts as 0.
    int blocks() { return js(QStringLiteral("zorqItems().length")).toInt(); }
    // The first id is the top of the page. Newest messages come first, so it has the highest
    // position: 250 messages open with 249 at the top and 150 at the bottom.
    QString firstAndLastIds()
    {
        return js(QStringLiteral("var i = zorqItems(); i.length ? i[0].id + ' ' + i[i.length - 1].id : ''"));
    }
    // Gives the button's caption, or "none" if the page has no such element, so that a missing
    // button differs from one without text.
    QString button(const char* id)
    {
        return js(QStringLiteral("var b = document.getElementById('%1'); b ? b.textContent.trim() : 'none'").arg(id));
    }
    // Reads the marked blocks from the page's style class. The numeric sort matters because
    // JavaScript sorts as text by default, which would put 10 before 5. The result has the same
    // form as selected(), so one expected string serves both.
    QString highlighted()
    {
        return js(QStringLiteral("Array.prototype.map.call(document.querySelectorAll('.zorqSelected'),"
                                 " function (e) { return parseInt(e.id.substring(9), 10); })"
                                 ".sort(function (a, b) { return a - b; }).join(',')"));
    }
    // Converting to a number drops the leading zeros of the id. Nothing is sorted here, so the
    // ascending order the tests expect is the order in which keys() gives the ids.
    QString selected()
    {
        QStringList ids;
        for (const QString& id : list().selectedMessages().keys())
            ids << QString::number(id.mid(9).toULongLong());
        return ids.join(u',');
    }
    // Hands the link straight to the controller, as if the page had navigated to it. The selection
    // can be read as soon as this returns, while changes to the page arrive later.
    void command(const QString& url) { list().decidePolicyForNavigation(QUrl(url)); }
    // Waits for the scripts sent so far to have run.
    void settle() { js(QStringLiteral("1")); }

    // What the viewer under test is given.
    Desktop::ChatArchiveContext archiveContext() { return {context(), archiveServices}; }

    // The order of these members matters: the services refer to the shell and the view is given
    // the services. Members are destroyed in reverse, so the view goes first, while both still
    // exist.
    DesktopShell shell;
    RecordingArchiveServices archiveServices{shell};
    std::unique_ptr<ChatArchiveViewController> view;

private:
    // Counts across calls, so a second archive() in one test continues with later times instead of
    // repeating the first ones.
    int _stored = 0;
};

TEST_F(ChatArchiveViewTest, PagesOf250Messages)
{
    archive(250);
    ASSERT_EQ(archivedTexts(archivePath()).size(), 250);
    open();
    EXPECT_EQ(blocks(), 100);
    EXPECT_EQ(firstAndLastIds(), blockId(249) + ' ' + blockId(150));
    // With 100 of 250 shown, 150 older messages remain, but the caption offers one page of 100.
    // After the next page only 50 remain and the caption says 50.
    EXPECT_EQ(button("zorq_msg_next_button"),
              Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatArchiveLoadNextBtnCaption")), quint64(100)));
    // There is no button for newer messages while the window begins at the newest one.
    EXPECT_EQ(button("zorq_msg_prev_button"), QStringLiteral("none"));

    // The page's own button, then the command.
    js(QStringLiteral("document.querySelector('#zorq_msg_next_button a').click()"));
    ASSERT_TRUE(waitFor([&] { return blocks() == 200; })) << blocks();
    EXPECT_EQ(button("zorq_msg_next_button"),
              Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatArchiveLoadNextBtnCaption")), quint64(50)));
    command(QStringLiteral("zorq://chatnextpage/"));
    ASSERT_TRUE(waitFor([&] { return blocks() == 250; })) << blocks();
    EXPECT_EQ(firstAndLastIds(), blockId(249) + ' ' + blockId(0));
    EXPECT_EQ(button("zorq_msg_next_button"), QStringLiteral("none"));
    EXPECT_EQ(list().currVisibleItems(), 250u);
    command(QStringLiteral("zorq://chatnextpage/"));  // nothing below: nothing happens
    settle();
    EXPECT_EQ(blocks(), 250);
}

// The page holds at most 1000 blocks. The first 100 and nine more pages fill it with 1499 to 500;
// the tenth adds 499 to 400 at the bottom and has to drop 1499 to 1400 at the top.
TEST_F(ChatArchiveViewTest, TenthPageOf1500DropsTheTopAndComesBack)
{
    archive(1500);
    open();
    for (int k = 0; k < 9; ++k)
        command(QStringLiteral("zorq://chatnextpage/"));
    ASSERT_TRUE(waitFor([&] { return blocks() == 1000; }, 60000)) << blocks();
    EXPECT_EQ(button("zorq_msg_prev_button"), QStringLiteral("none"));
    command(QStringLiteral("zorq://chatnextpage/"));
    // The number of blocks is 1000 before and after this step, so waiting for the count would
    // return at once. The ids at both ends show that the page has moved.
    ASSERT_TRUE(waitFor([&] { return firstAndLastIds() == blockId(1399) + ' ' + blockId(400); }, 60000))
        << firstAndLastIds().toStdString();
    EXPECT_EQ(blocks(), 1000);
    // startingPos() counts the newer messages left out above the window: 1500 - 100 - 1 gives
    // 1399, the position at the top.
    EXPECT_EQ(list().startingPos(), 100u);
    EXPECT_EQ(button("zorq_msg_prev_button"),
              Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatArchiveLoadPrevBtnCaption")), quint64(100)));

    command(QStringLiteral("zorq://chatprevpage/"));
    ASSERT_TRUE(waitFor([&] { return firstAndLastIds() == blockId(1499) + ' ' + blockId(500); }, 60000))
        << firstAndLastIds().toStdString();
    EXPECT_EQ(blocks(), 1000);
    EXPECT_EQ(button("zorq_msg_prev_button"), QStringLiteral("none"));
    // Back at 1499 to 500, the positions 499 to 0 are below the window again, and the button
    // offers the next 100 of them.
    EXPECT_EQ(button("zorq_msg_next_button"),
              Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatArchiveLoadNextBtnCaption")), quint64(100)));
}

TEST_F(ChatArchiveViewTest, SelectionByClicks)
{
    archive(30);
    open();
    // A real click on a block goes through the page's own navigation.
    js(QStringLiteral("document.getElementById('%1').click()").arg(blockId(20)));
    ASSERT_TRUE(waitFor([&] { return selected() == QStringLiteral("20"); })) << selected().toStdString();

    // The rows build on each other: each starts from the selection the row before it left, and the
    // first from message 20, clicked above. Shift on 24 therefore gives 20 to 24, and Shift on 17
    // then extends that range downwards instead of starting a new one.
    const struct {
        int position;
        Qt::KeyboardModifiers modifiers;
        const char* selection;  // positions, ascending
    } steps[] = {
        {24, Qt::ShiftModifier, "20,21,22,23,24"},  // above: from the highest selected
        {17, Qt::ShiftModifier, "17,18,19,20,21,22,23,24"},  // below: to the lowest selected
        {22, Qt::ControlModifier, "17,18,19,20,21,23,24"},  // Ctrl on a selected one: only it goes
        {10, Qt::ControlModifier, "10,17,18,19,20,21,23,24"},
        {19, Qt::NoModifier, ""},  // a plain click on a selected one clears
        {5, Qt::NoModifier, "5"},
        {8, Qt::NoModifier, "8"},
    };
    for (const auto& step : steps) {
        archiveServices.modifiers = step.modifiers;
        command(QStringLiteral("zorq://selectmsg/") + blockId(step.position));
        EXPECT_EQ(selected(), QLatin1String(step.selection)) << step.position;
        // The controller's selection has already changed, but the script that marks the blocks may
        // still be waiting, so the page is read only after settle().
        settle();
        EXPECT_EQ(highlighted(), QLatin1String(step.selection)) << step.position;
    }
    // Ids the lists do not hold change nothing.
    archiveServices.modifiers = Qt::ShiftModifier;
    // Position 99999 is beyond the 30 messages and the other two links have no number. With Shift
    // held and 8 selected, an id wrongly read as position 0 would show up as a range from 0 to 8.
    for (const char* url : {"zorq://selectmsg/zorq_msg_0000099999", "zorq://selectmsg/garbage", "zorq://selectmsg/"})
        command(QString::fromLatin1(url));
    EXPECT_EQ(selected(), QStringLiteral("8"));

    // The commands follow the selection; a search clears it and selects the find, which they serve at once.
    EXPECT_TRUE(view->deleteButton()->isEnabled());
    // Down means towards older messages. The texts end at "in 29", so "in 3" occurs in message 3
    // alone, which is older than the selected 8.
    view->searchField()->setText(QStringLiteral("in 3"));
    view->findDownAction();
    EXPECT_EQ(selected(), QStringLiteral("3"));
    for (QPushButton* b : {view->deleteButton(), view->citeButton(), view->exportButton()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(view->exportAllButton()->isEnabled());
    archiveServices.modifiers = {};
    // This plain click lands on the message the search selected, and it stays selected. The plain
    // click on 19 in the table above, with several selected, cleared them all.
    command(QStringLiteral("zorq://selectmsg/") + blockId(3));
    EXPECT_EQ(selected(), QStringLiteral("3"));
    EXPECT_TRUE(view->deleteButton()->isEnabled());
}

TEST_F(ChatArchiveViewTest, Search)
{
    // Message 7 holds double quotes, a backslash before a u, and an apostrophe. Each has a meaning
    // inside a script string, so the text is found and marked in the page only if it is escaped on
    // the way there.
    archive(250, [](int) { return false; }, [](int k) {
        return k == 7 ? QStringLiteral("say \"q\\uote\" it's") : QStringLiteral("in %1").arg(k);
    });
    // A group whose follow-up alone holds the text.
    {
        // Both messages are stored in one group a second apart, so they share one block. They are
        // newer than the 250 before them, which puts the block at position 250 and makes the count
        // 251.
        account->journal().beginMessageGroup();
        auto first = std::make_unique<Zorq::AgentChatMessage>();
        first->setContact(&peer);
        first->setText(QStringLiteral("group head"));
        first->setTime(Platform::Date::fromTimeIntervalSince1970(services.clock - 100));
        account->addUserChatMessageToHistory(peer.getId(), std::move(first));
        auto second = std::make_unique<Zorq::AgentChatMessage>();
        second->setContact(&peer);
        second->setText(QStringLiteral("hidden needle"));
        second->setTime(Platform::Date::fromTimeIntervalSince1970(services.clock - 99));
        account->addUserChatMessageToHistory(peer.getId(), std::move(second));
        account->journal().endMessageGroup();
    }
    open();
    const quint64 n = list().archive()->count();
    ASSERT_EQ(n, 251u) << "the follow-up joins its group";

    view->searchField()->setText(QStringLiteral("NEEDLE"));
    // Nothing is selected yet, so the upward search starts at the top of the window and finds
    // nothing. The downward search then finds the same word in capitals, although it stands in the
    // follow-up, and selects the group's position 250.
    view->findUpAction();  // nothing newer than the window's top
    EXPECT_EQ(archiveServices.calls.takeLast().left(6), QStringLiteral("sheet "));
    view->findDownAction();
    EXPECT_EQ(selected(), QStringLiteral("250"));
    EXPECT_TRUE(list().hasSearchResults());

    // Across the window: the pages move until the find is shown and marked.
    view->searchField()->setText(QStringLiteral("\"q\\uote\" it's"));
    // The window opens with 250 to 151, so message 7 is outside it. Pages of 100 are added until
    // it is inside, which takes the window to all 251 messages. The controller's figures are right
    // at once; the blocks and the mark follow later.
    view->findDownAction();
    EXPECT_EQ(selected(), QStringLiteral("7"));
    EXPECT_EQ(list().currVisibleItems(), 251u);
    ASSERT_TRUE(waitFor([&] { return blocks() == 251; })) << blocks();
    ASSERT_TRUE(waitFor([&] { return js(QStringLiteral("var f = document.querySelector('#%1 .zorqFound');"
                                                        "f ? f.textContent : ''").arg(blockId(7))) ==
                                     QStringLiteral("\"q\\uote\" it's"); }));

    // Nothing older than the selection: window and selection stay, the sheet shows.
    view->searchField()->setText(QStringLiteral("in 9"));
    // "in 9" occurs in 9, in 90 to 99 and nowhere below 7. The downward search from message 7 must
    // therefore fail, and these three values show that it moved neither the window nor the
    // selection.
    const QStringList before = {selected(), QString::number(list().startingPos()),
                                QString::number(list().currVisibleItems())};
    view->findDownAction();
    EXPECT_EQ((QStringList{selected(), QString::number(list().startingPos()), QString::number(list().currVisibleItems())}),
              before);
    const QString sheet = QStringLiteral("sheet ") + Zorq::loc(QStringLiteral("ErrorMessageNotFound")) + QStringLiteral(" / ") +
                          Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorMessageNotFoundDesc")),
                                                     QStringLiteral("Peer")) +
                          QStringLiteral(" (sound)");
    EXPECT_EQ(archiveServices.calls.takeLast(), sheet);
    // An empty search field is answered with a beep and no sheet.
    view->searchField()->clear();
    view->findDownAction();
    EXPECT_EQ(archiveServices.calls.takeLast(), QStringLiteral("beep"));
}

// Too far for paging: the window is placed around the find and the page reloads.
TEST_F(ChatArchiveViewTest, SearchFarAwayPlacesTheWindow)
{
    archive(2500, [](int) { return false; }, [](int k) {
        return k == 3 ? QStringLiteral("old needle") : k == 2400 ? QStringLiteral("new needle") : QStringLiteral("in %1").arg(k);
    });
    open();
    // Message 3 is near the oldest end, so the window moves as far as it can while staying full:
    // start 1500 with 1000 visible covers 999 to 0. The second search goes up from 3 to 2400,
    // which is 99 below the newest, so start is 0 and the window covers 2499 to 1500.
    const struct {
        const char* text;
        bool down;
        quint64 found, start, visible;
    } searches[] = {
        {"old needle", true, 3, 1500, 1000},
        {"new needle", false, 2400, 0, 1000},
    };
    for (const auto& search : searches) {
        view->searchField()->setText(QString::fromLatin1(search.text));
        search.down ? view->findDownAction() : view->findUpAction();
        EXPECT_EQ(selected(), QString::number(search.found)) << search.text;
        EXPECT_EQ(list().startingPos(), search.start);
        EXPECT_EQ(list().currVisibleItems(), search.visible);
        // Turns the distance from the newest message into a position. For start 1500 it gives 2500
        // - 1500 - 1 = 999, and the bottom is 999 + 1 - 1000 = 0.
        const quint64 top = 2500 - search.start - 1;
        EXPECT_TRUE(waitFor([&] { return firstAndLastIds() == blockId(top) + ' ' + blockId(top + 1 - search.visible); }))
            << firstAndLastIds().toStdString();
        // The blocks can be in the page before the found text is marked, so the mark has a wait of
        // its own.
        EXPECT_TRUE(waitFor([&] {
            return js(QStringLiteral("var f = document.querySelector('#%1 .zorqFound'); f ? f.textContent : ''")
                          .arg(blockId(search.found))) == QLatin1String(search.text);
        }));
    }
}

TEST_F(ChatArchiveViewTest, DeletingTheSelectionAsksFirst)
{
    archive(12);
    open();
    archiveServices.modifiers = Qt::ControlModifier;
    for (int k : {3, 7, 11})
        command(QStringLiteral("zorq://selectmsg/") + blockId(k));
    ASSERT_EQ(selected(), QStringLiteral("3,7,11"));
    const QString question =
        QStringLiteral("ask %1 / %2")
            .arg(Zorq::loc(QStringLiteral("ChatArchiveDeleteAlertCaption")),
                 Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatArchiveDeleteAlertConfirmation")), quint64(3)));
    // Remembered so that deleting three messages can be shown to rebuild the index map once, not
    // once per message.
    const int rebuilds = list().indexMapRebuilds();

    archiveServices.confirmAnswer = false;
    view->deleteAction();
    EXPECT_EQ(archiveServices.calls.takeLast(), question);
    EXPECT_EQ(archivedTexts(archivePath()).size(), 12);
    EXPECT_EQ(selected(), QStringLiteral("3,7,11"));

    archiveServices.confirmAnswer = true;
    view->deleteAction();
    EXPECT_EQ(archiveServices.calls.takeLast(), question);
    EXPECT_EQ(list().indexMapRebuilds(), rebuilds + 1);
    QStringList kept;
    for (int k = 0; k < 12; ++k)
        if (k != 3 && k != 7 && k != 11)
            kept << QStringLiteral("in %1").arg(k);
    // The file is read straight after the action with no flush by the test, so the deletion must
    // have reached it by the time deleteAction() returns.
    EXPECT_EQ(archivedTexts(archivePath()), kept);
    // The history taken here is given back by the release call below and must not be used after
    // that. Without a history the loop does not run, and the comparison with the kept texts fails.
    Zorq::AgentChatMessagesList* history = account->history().getUserChatHistory(peer.getId());
    QStringList inHistory;
    for (qsizetype k = 0; history && k < history->count(); ++k)
        inHistory << history->at(k)->text();
    account->history().releaseUserChatHistory(peer.getId());
    EXPECT_EQ(inHistory, kept);
    ASSERT_TRUE(waitFor([&] { return blocks() == 9; })) << blocks();
    // "in 8" is checked along with "in 7" so that an empty page could not pass for a successful
    // deletion.
    const QString text = js(QStringLiteral("document.getElementById('zorqChatItems').textContent"));
    EXPECT_FALSE(text.contains(QStringLiteral("in 7")));
    EXPECT_TRUE(text.contains(QStringLiteral("in 8")));
    EXPECT_FALSE(view->deleteButton()->isEnabled());
}

TEST_F(ChatArchiveViewTest, NewMessagesWhileOpen)
{
    archive(150);
    open();
    page().runScript(Desktop::ChatPageScript::scrollMessagesToPosition(600));
    // The position is read back instead of assuming 600, since the page may stop at a different
    // place. It must be above 0, or the later check that new messages do not move the view would
    // prove little.
    const int position = js(QStringLiteral("currentScrollPos()")).toInt();
    ASSERT_GT(position, 0);

    // Wake-up and system lines are written to the file but do not join the shown list, so these
    // three messages raise its count by one, from 150 to 151.
    say(QStringLiteral("wake"), Zorq::kMessageFlagWakeUp);
    say(QStringLiteral("system"), Zorq::kMessageFlagSystem);
    say(QStringLiteral("fresh news"));
    EXPECT_EQ(list().archive()->count(), 151);
    ASSERT_TRUE(waitFor([&] { return js(QStringLiteral("zorqItems()[0].textContent")).contains(QStringLiteral("fresh news")); }));
    EXPECT_TRUE(waitFor([&] { return js(QStringLiteral("currentScrollPos()")).toInt() == position; }))
        << js(QStringLiteral("currentScrollPos()")).toStdString();
    // The new block came in at the top and the number is still 100, so the window did not grow
    // with it.
    EXPECT_EQ(blocks(), 100);

    // A follow-up rebuilds the newest block in place.
    followUp(QStringLiteral("and a follow-up"), [&](const Zorq::AgentChatMessage& child) { list().addMessage(child); });
    EXPECT_TRUE(waitFor([&] { return js(QStringLiteral("zorqItems()[0].textContent")).contains(QStringLiteral("and a follow-up")); }));
    EXPECT_EQ(blocks(), 100);
    EXPECT_EQ(list().archive()->count(), 151);

    // Deleted at once, it leaves the file too.
    command(QStringLiteral("zorq://selectmsg/") + blockId(150));
    // The new message is the 151st, which makes its position 150.
    ASSERT_EQ(selected(), QStringLiteral("150"));
    view->deleteAction();
    const QStringList texts = archivedTexts(archivePath());
    // The file keeps the 150 archived messages and the wake-up and system lines, 152 in all.
    EXPECT_EQ(texts.size(), 152);  // the wake-up and system lines stay
    EXPECT_FALSE(texts.contains(QStringLiteral("fresh news")));

    // The contact is confirmed: the stored copies follow.
    Zorq::AgentContact temporary = peer;
    // The list is loaded again under a contact marked temporary. When the account then reports the
    // confirmed contact, the messages already loaded must take the new nickname; the first and the
    // last are checked.
    temporary.setServerFlags(Zorq::kServerFlagTemporary);
    list().setContact(nullptr);
    list().setContact(&temporary);
    list().reloadMessages();
    ASSERT_TRUE(waitFor([&] { return list().archive() && !list().isLoading(); }));
    Zorq::AgentContact confirmed = peer;
    confirmed.setNickname(QStringLiteral("Confirmed Peer"));
    account->notifyDelegatesOnPropertyChange(kAccountPropContact, &confirmed);
    const Zorq::AgentChatMessagesList& stored = *list().archive();
    EXPECT_EQ(stored.at(0)->contact()->nickname(), QStringLiteral("Confirmed Peer"));
    EXPECT_EQ(stored.at(stored.count() - 1)->contact()->nickname(), QStringLiteral("Confirmed Peer"));
}

// An empty shown list says so over the page, with a filter too; the first
// message takes the text away.
TEST_F(ChatArchiveViewTest, AnEmptyArchiveSaysSo)
{
    open();
    QLabel* empty = view->noMessagesLabel();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), Zorq::loc(QStringLiteral("ChatArchiveNoMessagesCaption")));
    // An outgoing message. Filter 1 shows incoming messages only and so leaves the list empty,
    // while filter 2, outgoing only, shows this one again.
    say(QStringLiteral("mine"), 0, true);
    ASSERT_TRUE(waitFor([&] { return list().archive() && list().archive()->count() == 1 && !empty->isVisible(); }));
    view->filterButton(1)->click();
    EXPECT_TRUE(waitFor([&] { return empty->isVisible(); }));
    view->filterButton(2)->click();
    EXPECT_TRUE(waitFor([&] { return !empty->isVisible(); }));
}

TEST_F(ChatArchiveViewTest, ExportAndQuote)
{
    // Messages 0, 3 and 6 are outgoing, which leaves six incoming ones for filter 1 and three for
    // filter 2.
    archive(9, [](int k) { return k % 3 == 0; });
    open();
    view->filterButton(1)->click();
    ASSERT_TRUE(waitFor([&] { return !list().isLoading() && blocks() == 6; })) << blocks();

    archiveServices.exportPath = tmp.path() + QStringLiteral("/export.html");
    view->exportAllAction();
    EXPECT_EQ(archiveServices.calls.takeLast(), QStringLiteral("save Peer"));
    // The export contains the filtered list, not the whole archive, in the page's order with the
    // newest first.
    EXPECT_EQ(pythonTexts(kExportReader, archiveServices.exportPath),
              (QStringList{"in 8", "in 7", "in 5", "in 4", "in 2", "in 1"}));

    archiveServices.modifiers = Qt::ControlModifier;
    // Block ids number the whole archive even under a filter: 7 is "in 7" although only six
    // messages are shown. The clicks are out of order on purpose, as the quote must run from
    // oldest to newest: 2, 4, 7.
    for (int k : {7, 2, 4})
        command(QStringLiteral("zorq://selectmsg/") + blockId(k));
    view->citeAction();
    EXPECT_EQ(archiveServices.calls.takeLast(), QStringLiteral("open peer@zorq.test 1"));
    const QString quoted = archiveServices.dialog.editor;
    const qsizetype a = quoted.indexOf(QStringLiteral("in 2"));
    const qsizetype b = quoted.indexOf(QStringLiteral("in 4"));
    const qsizetype c = quoted.indexOf(QStringLiteral("in 7"));
    EXPECT_TRUE(a >= 0 && a < b && b < c) << quoted.toStdString();
    EXPECT_FALSE(quoted.contains(QLatin1Char('<')));
    // The time and the sender's name stay apart.
    EXPECT_FALSE(quoted.contains(QRegularExpression(QStringLiteral("[0-9M]Peer")))) << quoted.toStdString();

    // The selection alone, and a cancelled dialog writing nothing.
    view->exportAction();
    EXPECT_EQ(pythonTexts(kExportReader, archiveServices.exportPath), (QStringList{"in 7", "in 4", "in 2"}));
    // The earlier export is removed and its path kept, so that a file found there afterwards could
    // only come from the cancelled export.
    QFile::remove(archiveServices.exportPath);
    const QString path = archiveServices.exportPath;
    archiveServices.exportPath.clear();
    view->exportAction();
    EXPECT_FALSE(QFile::exists(path));

    // A file that cannot be written shows why.
    archiveServices.exportPath = tmp.path() + QStringLiteral("/missing/export.html");
    view->exportAllAction();
    // Only the beginning is compared, because the rest of the sheet is the reason the write
    // failed.
    EXPECT_TRUE(archiveServices.calls.takeLast().startsWith(
        QStringLiteral("sheet ") + Zorq::loc(QStringLiteral("ErrorMessageArchiveExporting")) + QStringLiteral(" / ")));

    // Choosing another filter drops the selection: outgoing only.
    view->filterButton(2)->click();
    ASSERT_TRUE(waitFor([&] { return !list().isLoading() && blocks() == 3; })) << blocks();
    EXPECT_TRUE(list().selectedMessages().isEmpty());
}

TEST_F(ChatArchiveViewTest, HeaderAndPhoneLinks)
{
    archive(3);
    open();
    EXPECT_EQ(view->nickLabel()->text(), QStringLiteral("Peer"));
    EXPECT_EQ(view->nickLabel()->toolTip(), QStringLiteral("peer@zorq.test"));
    EXPECT_FALSE(view->infoButton()->isHidden());

    // A phone link opens the chat and puts it in SMS mode, once.
    for (int k = 0; k < 2; ++k)
        command(QStringLiteral("zorq://sms/+7123"));
    EXPECT_EQ(archiveServices.calls, (QStringList{"open peer@zorq.test 1", "open peer@zorq.test 1"}));
    EXPECT_TRUE(archiveServices.dialog.sms);

    // A conference's archive has no info controls.
    Zorq::AgentContact conference = accounttest::makeContact(QStringLiteral("room@conference.zorq.test"));
    conference.setFlags(conference.flags() | Zorq::kContactFlagConference);
    view->setContact(&conference);
    EXPECT_TRUE(view->infoButton()->isHidden());
    EXPECT_TRUE(view->infoLink()->isHidden());
}

TEST_F(ChatArchiveViewTest, ArchiveWindowHoldsATabPerContact)
{
    archive(20);
    Zorq::AgentContact other = accounttest::makeContact(QStringLiteral("other@zorq.test"));
    other.setNickname(QStringLiteral("Other"));
    setContacts({peer, other});
    // The test never deletes the controller. The guarded pointer turns null once the controller
    // has deleted itself, which the last check waits for.
    QPointer<ChatArchiveManagerWindowController> controller = new ChatArchiveManagerWindowController(archiveContext());
    QWidget* first = controller->addUserChat(peer, Desktop::ShowCause::UserAsked, false);
    controller->window()->show();
    EXPECT_EQ(controller->window()->width(), ChatArchiveManagerWindowController::kInitialWidth + 50);
    EXPECT_EQ(controller->window()->minimumWidth(), ChatArchiveManagerWindowController::kMinimumWidth + 150);
    QWidget* second = controller->addUserChat(other, Desktop::ShowCause::UserAsked, false);
    // A contact that already has a tab gets the same widget back, and the number of tabs stays at
    // 2. The title below shows that its tab is the current one again.
    EXPECT_EQ(controller->addUserChat(peer, Desktop::ShowCause::UserAsked, false), first);
    EXPECT_EQ(controller->numberOfTabs(), 2);
    EXPECT_EQ(controller->window()->windowTitle(),
              QStringLiteral("Peer - %1 - %2")
                  .arg(Zorq::loc(QStringLiteral("ChatArchiveDialogCaption")), Zorq::loc(QStringLiteral("ApplicationTitle"))));
    auto* archiveView = static_cast<ChatArchiveViewController*>(first);
    ASSERT_TRUE(waitFor([&] { return archiveView->messagesController()->historyWasLoaded() &&
                                     !archiveView->messagesController()->isLoading(); }, 60000));
    // The condition never holds, so this simply keeps the event loop running for the given time to
    // let the page paint before the window is captured. Its false result is expected and ignored.
    waitFor([] { return false; }, 500);
    const QString shot = QString::fromLatin1(ZZ_BINARY_DIR) + QStringLiteral("/chat_archive_window.png");
    EXPECT_TRUE(controller->window()->grab().save(shot));

    static_cast<ChatArchiveViewController*>(second)->closeAction();
    EXPECT_EQ(controller->numberOfTabs(), 1);
    // Closing the last tab closes the window too. The controller still exists at this point, so
    // isClosing() can be asked.
    archiveView->closeAction();
    EXPECT_TRUE(controller->isClosing());
    // Deferred deletions wait for the event loop, which is not running here. Sending them
    // explicitly destroys the controller before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(controller.isNull());
}

// A call record is found by what its line says, as the page shows it; an
// ordinary message by its text alone.
TEST(ChatArchiveSearch, FindsCallRecordsByTheirLine)
{
    Zorq::AgentChatMessagesList list;
    const auto add = [&](const QString& text, bool call, bool missed) {
        auto* message = new Zorq::AgentChatMessage();
        message->setText(text);
        message->setIsCallRecord(call);
        message->setCallMissed(missed);
        list.append(message);
    };
    add(QStringLiteral("a call tomorrow?"), false, false);
    add(QString(), true, true);                       // 1: missed
    add(QStringLiteral("00:42"), true, false);        // 2: incoming, 42 seconds
    add(QStringLiteral("ignored text"), true, true);  // 3: a missed call's text is not shown
    using C = ChatMessagesArchiveListViewController;
    // The searches below use the English words, so this makes sure the English texts are loaded.
    EXPECT_EQ(Zorq::loc(QStringLiteral("_voip_missed_call")), QStringLiteral("Missed call"));
    // The arguments after the list are the start position, whether to go towards older messages,
    // the text, and whether to ignore case. From 0 upwards the lower-case text matches the missed
    // call at 1.
    EXPECT_EQ(C::findMessagePosition(list, 0, false, QStringLiteral("missed call"), true), 1);
    // The start position itself is searched too: going down from 3 finds 3 and not the missed call
    // at 1. The case matches exactly here, since it is not ignored.
    EXPECT_EQ(C::findMessagePosition(list, 3, true, QStringLiteral("Missed call"), false), 3);
    EXPECT_EQ(C::findMessagePosition(list, 0, false, QStringLiteral("Incoming call: 00:42"), false), 2);
    // The word is stored in record 3, but a missed call is searched by the line it shows, so the
    // answer is -1, not found.
    EXPECT_EQ(C::findMessagePosition(list, 0, false, QStringLiteral("ignored"), true), -1);
    EXPECT_EQ(C::findMessagePosition(list, 3, true, QStringLiteral("a call"), true), 0);
}

}  // namespace

#include "ChatArchiveViewTest.moc"
