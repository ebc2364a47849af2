// The chat dialog without its web view: send keys, sending and its input
// errors, the unread-reset table, the enabling rules, the profile rule and
// the styles kept per contact.
#include "ChatDialogTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SendHotKeysProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/Rtf.h"
#include "Platform/StringFormat.h"
#include "support/TestSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace dialogtest;
using Desktop::ChatDialogViewController;

// A key press with its own time stamp (ms).
void press(CustomTextView& view, int key, quint64 at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Return alone carries text here, so any other key sent through this helper reaches the editor
    // with an empty text. A test that needs a letter with a time stamp builds its own event, as
    // the fake clock test does.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
    // The stamp stands in for real time: the editor's pairing of two Enters is tested by these
    // numbers, so a test states how far apart the presses are instead of waiting.
    event.setTimestamp(at);
    QCoreApplication::sendEvent(&view, &event);
}

// Base of the dialog tests, also for typing notices and SMS. A test opens a dialog on the
// fixture's account, drives it through its editor, buttons or actions, and then reads the results
// in two recorders: fake().sent for the messages that went out and services.calls for beeps,
// errors, sounds and the like. Both keep growing during a test, so a test that checks one step
// clears them before it.
class ChatDialogTest : public ChatDialogFixture {
protected:
    // Typing notices would mix with the sent messages; their own tests turn them on.
    ChatDialogTest() { AgentDataHolder::shared().setSendImWritingMessage(false); }
    // The dialog gets no parent, so the returned pointer is its one owner and the end of the
    // caller's scope destroys it. Tests use that to close one dialog and open another for the same
    // contact.
    std::unique_ptr<ChatDialogViewController> open(const Zorq::AgentContact& contact)
    {
        auto dialog = std::make_unique<ChatDialogViewController>(context(), QStringLiteral("1_0"), contact, nullptr, false);
        dialog->resize(480, 360);
        return dialog;
    }
    // Sends one key press per character straight to the editor, so neither focus nor a shown
    // window is needed. A line break goes as Shift+Return because a bare Return may send the
    // message, depending on the hot key mask. Other characters go with key code 0 and their text,
    // which lets Cyrillic be typed as well.
    void type(ChatDialogViewController& dialog, const QString& text)
    {
        for (const QChar c : text) {
            QKeyEvent event(QEvent::KeyPress, c == u'\n' ? Qt::Key_Return : 0,
                            c == u'\n' ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(dialog.textView(), &event);
        }
    }
};

TEST_F(ChatDialogTest, SendKeyTitlesAndShortcutsFollowTheMask)
{
    // The mask is a sum of bits: 1 is Enter, 2 is Ctrl+Enter, 4 is a double Enter and 8 is Ctrl+S.
    // So 12 is 4 + 8 and gives the double Enter and Ctrl+S. Bits 2 and 8 become key sequences,
    // with Ctrl+Enter needing two, one for Return and one for the keypad's Enter. Bits 1 and 4 add
    // none, as the editor handles them itself.
    const struct {
        uint32_t mask;
        const char* suffix;
        QList<QKeySequence> shortcuts;
    } cases[] = {
        {1, "  \u21A9", {}},
        {3, "  \u21A9, Ctrl+\u21A9", {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}},
        {4, "  \u21A9\u21A9", {}},
        {12, "  \u21A9\u21A9, Ctrl+S", {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {15, "  \u21A9, Ctrl+\u21A9, \u21A9\u21A9, Ctrl+S",
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
          QKeySequence(Qt::CTRL | Qt::Key_S)}},
    };
    // One dialog goes through all the masks, so each case also proves that the former mask left
    // nothing behind: going from 3 to 4 must drop both Ctrl sequences and the editor's single
    // Enter handling.
    auto dialog = open(peer);
    const QString title = Platform::LocalizedString(QStringLiteral("SendMessageButtonCaption"));
    for (const auto& c : cases) {
        // A change of the preference reaches the open dialog at once.
        AgentDataHolder::shared().setChatDialogHotKey(c.mask);
        EXPECT_EQ(dialog->sendMessageButton()->text(), title + QString::fromUtf8(c.suffix)) << c.mask;
        EXPECT_EQ(dialog->hotKeysProcessor()->shortcutKeys(), c.shortcuts) << c.mask;
        // These two flags are how the bare Enter keys reach the editor: bit 1 makes it leave a
        // single Enter to the sending code, bit 4 makes it wait for a second one.
        EXPECT_EQ(dialog->textView()->skipEnterKey(), bool(c.mask & 1)) << c.mask;
        EXPECT_EQ(dialog->textView()->hasDblEnterAction(), bool(c.mask & 4)) << c.mask;
    }
}

TEST_F(ChatDialogTest, EnterKeysOnAFakeClock)
{
    struct Press {
        int key;
        quint64 at;  // ms; 0 = let the pending Enter's timer fire instead
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    // With mask 4 the limit between two Enters is 0.55 s: presses at 1000 and 1540 are 540 ms
    // apart and send. At 1000 and 1600 the first one's timer has fired already, so the second
    // starts a new wait and each types its own line break. In the letter case the expected text is
    // "a\n": the Enter still waiting when the letter came adds no line break, and the second Enter
    // waits afresh.
    const struct {
        const char* name;
        uint32_t mask;
        QList<Press> presses;
        int sends;
        const char* text;
    } cases[] = {
        {"Enter sends", 1, {{Qt::Key_Return, 10}}, 1, ""},
        {"Shift+Enter types", 1, {{Qt::Key_Return, 10, Qt::ShiftModifier}}, 0, "\n"},
        {"Alt+Enter types", 1, {{Qt::Key_Return, 10, Qt::AltModifier}}, 0, "\n"},
        {"Ctrl+Enter types without bit 2", 1, {{Qt::Key_Return, 10, Qt::ControlModifier}}, 0, "\n"},
        {"Enter types without bit 1", 2, {{Qt::Key_Return, 10}}, 0, "\n"},
        {"two Enters within 0.55 s send", 4, {{Qt::Key_Return, 1000}, {Qt::Key_Return, 1540}}, 1, ""},
        {"one Enter types after 0.55 s", 4, {{Qt::Key_Return, 1000}, {0, 0}}, 0, "\n"},
        {"two Enters 0.6 s apart type twice", 4,
         {{Qt::Key_Return, 1000}, {0, 0}, {Qt::Key_Return, 1600}, {0, 0}}, 0, "\n\n"},
        {"a letter between keeps them apart", 4,
         {{Qt::Key_Return, 1000}, {Qt::Key_A, 1100}, {Qt::Key_Return, 1200}, {0, 0}}, 0, "a\n"},
    };
    for (const auto& c : cases) {
        AgentDataHolder::shared().setChatDialogHotKey(c.mask);
        // A new editor, button and processor for each case keep a waiting Enter or typed text from
        // running into the next one.
        CustomTextView view;
        QPushButton send;
        int sends = 0;
        // Nothing in the loop clicks the button, so each counted click comes from the key
        // handling. Sending by key is thus seen as a click on the send button.
        QObject::connect(&send, &QPushButton::clicked, [&] { ++sends; });
        // Declared after the editor and the button it works on, so it is destroyed before them.
        // Keep this order when adding objects here.
        SendHotKeysProcessor keys(AgentDataHolder::shared(), &view, &send, nullptr, &view);
        for (const Press& p : c.presses) {
            if (p.at == 0) {
                // Checked first so that a case fails here if no Enter is waiting. Firing the timer
                // by hand then replaces the real 0.55 s wait, which keeps the result independent
                // of the machine's speed.
                ASSERT_TRUE(view.hasPendingEnter()) << c.name;
                view.enterKeyTimerFired();
            } else if (p.key == Qt::Key_A) {
                QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                event.setTimestamp(p.at);
                QCoreApplication::sendEvent(&view, &event);
            } else {
                press(view, p.key, p.at, p.modifiers);
            }
        }
        EXPECT_EQ(sends, c.sends) << c.name;
        EXPECT_EQ(view.toPlainText(), QString::fromUtf8(c.text)) << c.name;
    }
}

TEST_F(ChatDialogTest, SendsTaggedSmilesAndRichTextAndRefusesBlanks)
{
    AgentDataHolder::shared().setChatDialogHotKey(1);
    auto dialog = open(peer);
    // Blanks only, then nothing at all: the error, nothing sent, the text kept.
    type(*dialog, QStringLiteral("  \n "));
    // The button is on although the text is all blanks: enabling asks just whether there is text,
    // while the refusal of blanks happens in the send action.
    ASSERT_TRUE(dialog->sendMessageButton()->isEnabled());
    dialog->sendMessageAction();
    EXPECT_TRUE(fake().sent.empty());
    EXPECT_EQ(services.calls.size(), 1);
    // value(0) gives an empty string when nothing was recorded, so the check fails instead of
    // reading past the list. The end is compared because the entry starts with the error's title,
    // followed by the description.
    EXPECT_TRUE(services.calls.value(0).endsWith(
        Platform::LocalizedString(QStringLiteral("ErrorEnterChatMsgText")))) << services.calls.value(0).toStdString();
    EXPECT_TRUE(dialog->hasUnsentText());

    // The refused blanks are still in the editor and would otherwise stand in front of the smiles.
    dialog->textView()->clear();
    dialog->insertSmileAction(QStringLiteral("smile"));
    dialog->insertSmileAction(QStringLiteral("heart"));
    dialog->boldButton()->click();
    type(*dialog, QStringLiteral(" hi"));
    dialog->italicButton()->click();
    type(*dialog, QStringLiteral(" there"));
    // In the plain text each inserted smile is one object replacement character, so two smiles and
    // " hi there" make 11 characters. The tags appear later, when the message is built.
    EXPECT_EQ(dialog->textView()->toPlainText(), QStringLiteral("\uFFFC\uFFFC hi there"));
    // Sent through the key this time, with mask 1 set above, so the way from the editor over the
    // hot keys to the send is covered too.
    press(*dialog->textView(), Qt::Key_Return, 5000);
    ASSERT_EQ(fake().sent.size(), 1u);
    const Zorq::AgentChatMessage& sent = fake().sent.front();
    // In the sent text each placeholder character has become a tag with the smile's id and its
    // text form. The order of the smiles and the blank after them are kept.
    EXPECT_EQ(sent.text(), QStringLiteral("<SMILE>id=smile alt=':smile:'</SMILE><SMILE>id=heart alt=':heart:'</SMILE> hi there"))
        << sent.text().toStdString();
    const QByteArray rtf = sent.rtfDataForReading();
    EXPECT_TRUE(rtf.contains("\\b")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("\\i")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("SMILE")) << rtf.constData();
    // A successful send empties the editor, and the send button follows at once. A refused one, as
    // above, keeps the text.
    EXPECT_FALSE(dialog->hasUnsentText());
    EXPECT_FALSE(dialog->sendMessageButton()->isEnabled());
}

TEST_F(ChatDialogTest, UnreadCountersResetWhileSeen)
{
    // Tells the dialog whether the user can see it. It is declared before the dialog that gets its
    // address, so it outlives the dialog.
    class Host final : public Desktop::ChatDialogViewControllerDelegate {
    public:
        bool isChatDialogVisible(ChatDialogViewController*) override { return visible; }
        bool visible = true;
    } host;
    Zorq::AgentChatMessage blog, auth, chat;
    blog.setIsBlog(true);
    auth.setFlags(Zorq::kMessageFlagAuthRequest);
    // The counters start at 3, 1 and 2, all different, so a wrong reset shows which counter was
    // touched. No message resets all three, a message resets just the counter of its own kind, and
    // a hidden dialog resets none: "auth" leaves 3, 0, 2.
    const struct {
        const char* name;
        const Zorq::AgentChatMessage* message;
        bool visible;
        int64_t blog, auth, chat;  // after
    } cases[] = {
        {"none", nullptr, true, 0, 0, 0},
        {"blog", &blog, true, 0, 1, 2},
        {"auth", &auth, true, 3, 0, 2},
        {"chat", &chat, true, 3, 1, 0},
        {"hidden", nullptr, false, 3, 1, 2},
    };
    auto dialog = open(peer);
    dialog->setDelegate(&host);
    const QString id = peer.getId();
    for (const auto& c : cases) {
        // Written anew for each case because the one before has left zeros behind.
        account->counters().write(id, &ContactCounters::unreadBlog, 3);
        account->counters().write(id, &ContactCounters::unreadAuth, 1);
        account->counters().write(id, &ContactCounters::unreadChat, 2);
        host.visible = c.visible;
        dialog->resetUnreadMessagesCountWithMessage(c.message);
        EXPECT_EQ(account->counters().read(id).unreadBlog, c.blog) << c.name;
        EXPECT_EQ(account->counters().read(id).unreadAuth, c.auth) << c.name;
        EXPECT_EQ(account->counters().read(id).unreadChat, c.chat) << c.name;
    }
    // An incoming message resets only while the application is in front.
    account->counters().write(id, &ContactCounters::unreadChat, 2);
    host.visible = true;
    // This flag is what the dialog takes for "the application is in front". The same message is
    // delivered twice with the dialog visible: in the back the counter stays at 2, in front it
    // drops to 0, so visibility alone is not enough.
    services.active = false;
    dialog->onChatMessageCame(account.get(), &peer, &chat);
    EXPECT_EQ(account->counters().read(id).unreadChat, 2);
    services.active = true;
    dialog->onChatMessageCame(account.get(), &peer, &chat);
    EXPECT_EQ(account->counters().read(id).unreadChat, 0);
}

TEST_F(ChatDialogTest, EnablingRules)
{
    using In = Desktop::ChatDialogControlInputs;
    // Names the flags in one place, since the rows below are just lists of true and false: online,
    // text, call free, contact online, phones, and the communication type, which is 0 unless
    // given.
    const auto in = [](bool online, bool text, bool callFree, bool contactOnline, bool phones, int32_t type = 0) {
        In i;
        i.online = online;
        i.hasText = text;
        i.callFree = callFree;
        i.contactOnline = contactOnline;
        i.hasPhones = phones;
        i.communicationType = type;
        return i;
    };
    // The rows fit these rules: smiles and files need the connection, sending a text as well, and
    // an SMS a phone on top of that. The wake-up needs the contact online, and a call also needs
    // no other call running. Type 1 hides the calls without turning them off. A conference that is
    // gone turns everything off, even with all other inputs true.
    const struct {
        const char* name;
        In input;
        bool send, sms, smile, wakeUp, call, file, callsHidden;
    } cases[] = {
        {"offline", in(false, true, true, true, true), false, false, false, false, false, false, false},
        {"online, empty", in(true, false, true, true, true), false, false, true, true, true, true, false},
        {"online with text", in(true, true, true, false, false), true, false, true, false, false, true, false},
        {"with phones", in(true, true, true, false, true), true, true, true, false, false, true, false},
        {"in a call", in(true, true, false, true, false), true, false, true, true, false, true, false},
        {"second service", in(true, true, true, true, false, 1), true, false, true, true, true, true, true},
        {"conference gone from the list",
         [&] {
             In i = in(true, true, true, true, true);
             i.conferenceGone = true;
             return i;
         }(),
         false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        // The rules are a plain function of their inputs, so the table needs no dialog. The part
        // after the loop checks that a real dialog feeds it properly.
        const Desktop::ChatDialogControlStates s = Desktop::ChatDialogControlStatesFor(c.input);
        EXPECT_EQ(s.sendMessage, c.send) << c.name;
        EXPECT_EQ(s.sendSms, c.sms) << c.name;
        // Staying in SMS mode has no column of its own in the table: it must follow the SMS button
        // in each row.
        EXPECT_EQ(s.stayInSms, c.sms) << c.name;
        EXPECT_EQ(s.smile, c.smile) << c.name;
        EXPECT_EQ(s.wakeUp, c.wakeUp) << c.name;
        EXPECT_EQ(s.call, c.call) << c.name;
        EXPECT_EQ(s.sendFile, c.file) << c.name;
        EXPECT_EQ(s.callsHidden, c.callsHidden) << c.name;
    }

    // The dialog follows its account's connection and its editor.
    auto dialog = open(peer);
    // Online but with an empty editor: the text is what is missing here, as the next two lines
    // show.
    EXPECT_FALSE(dialog->sendMessageButton()->isEnabled());
    type(*dialog, QStringLiteral("x"));
    EXPECT_TRUE(dialog->sendMessageButton()->isEnabled());
    EXPECT_TRUE(dialog->callButton()->isEnabled());
    // The test asks for no refresh, so the dialog itself must notice that the connection went and
    // turn its buttons off, although the text is still there.
    fake().goOffline();
    EXPECT_FALSE(dialog->sendMessageButton()->isEnabled());
    EXPECT_FALSE(dialog->smileButton()->isEnabled());
    dialog->sendMessageAction();  // ignored while offline
    EXPECT_TRUE(fake().sent.empty());
    // No error is shown either: while offline the send action leaves before it gets to its
    // messages to the user.
    EXPECT_TRUE(services.calls.isEmpty());
}

// The server's list comes without the contact: the chat keeps the words and
// says so; a person is still written to (as to a stranger), a conference no
// more. The contact coming back takes the note away.
TEST_F(ChatDialogTest, AContactLeavingTheListKeepsTheChatAndSaysSo)
{
    Zorq::AgentContact conference = accounttest::makeContact(QStringLiteral("room@chat.zorq.test"), true);
    // Added to the flags the contact already has, so that whatever makeContact() set stays.
    conference.setFlags(conference.flags() | Zorq::kContactFlagConference);
    const Zorq::AgentContactList all = accounttest::makeList({peer, conference});
    account->setContactList(&all);
    auto person = open(peer);
    auto room = open(conference);
    type(*person, QStringLiteral("still here"));
    type(*room, QStringLiteral("hello all"));
    // Asked relative to the dialog because the dialog itself is never shown here: isVisible()
    // would be false in any case and would prove nothing.
    EXPECT_FALSE(person->leftListNote()->isVisibleTo(person.get()));

    // An empty list takes both contacts away at once while their dialogs are open and hold text.
    const Zorq::AgentContactList none = accounttest::makeList({});
    account->setContactList(&none);
    for (ChatDialogViewController* dialog : {person.get(), room.get()}) {
        EXPECT_TRUE(dialog->hasLeftContactList());
        EXPECT_TRUE(dialog->leftListNote()->isVisibleTo(dialog));
        EXPECT_TRUE(dialog->hasUnsentText());
    }
    EXPECT_TRUE(person->leftListNote()->text().contains(peer.nickname()))
        << person->leftListNote()->text().toStdString();
    // Here the two differ although both have text and a connection: the person's chat may still
    // send, the conference's may not. The direct call of the room's action shows that the action
    // refuses as well, not just the button.
    EXPECT_TRUE(person->sendMessageButton()->isEnabled());
    EXPECT_FALSE(room->sendMessageButton()->isEnabled());
    room->sendMessageAction();
    EXPECT_TRUE(fake().sent.empty());
    person->sendMessageAction();
    ASSERT_EQ(fake().sent.size(), 1u);
    // The message still carries the contact's id although the account's list no longer has that
    // contact.
    EXPECT_EQ(fake().sent.front().contacts().first()->getId(), peer.getId());

    account->setContactList(&all);
    EXPECT_FALSE(person->hasLeftContactList());
    EXPECT_FALSE(person->leftListNote()->isVisibleTo(person.get()));
    // The room's text was never sent or cleared, so its send button comes back on without further
    // typing.
    EXPECT_TRUE(room->sendMessageButton()->isEnabled());
}

TEST_F(ChatDialogTest, ProfileIsAskedForAfter4368Hours)
{
    // Makes a contact whose profile was fetched the given number of hours and one minute ago.
    // Without a number the profile has no update time, which stands for never fetched. The extra
    // minute puts the age just past the full hour: 4368 h 1 min must still count as fresh, and
    // 4369 h 1 min must not.
    const auto profiled = [](const QString& id, std::optional<double> hoursAgo, uint32_t flags = 0) {
        Zorq::AgentContact contact = accounttest::makeContact(id);
        contact.setFlags(contact.flags() | flags);
        Zorq::AgentContactInfo info;
        if (hoursAgo)
            info.setUpdateTime(Platform::Date::fromTimeIntervalSince1970(Platform::Date::now().timeIntervalSince1970() -
                                                                         *hoursAgo * 3600 - 60));
        contact.setContactInfo(&info);
        return contact;
    };
    const struct {
        const char* name;
        Zorq::AgentContact contact;
        bool asks;
    } cases[] = {
        {"never fetched", profiled(QStringLiteral("a@zorq.test"), std::nullopt), true},
        {"4368 hours ago", profiled(QStringLiteral("b@zorq.test"), 4368), false},
        {"4369 hours ago", profiled(QStringLiteral("c@zorq.test"), 4369), true},
        {"a phone contact", profiled(QStringLiteral("d@zorq.test"), std::nullopt, Zorq::kContactFlagPhone), false},
        {"a conference", profiled(QStringLiteral("e@zorq.test"), std::nullopt, Zorq::kContactFlagConference), false},
    };
    for (const auto& c : cases) {
        // The rule is checked by itself first, then through a dialog. Comparing the whole list of
        // requests also catches a profile asked for twice or for the wrong contact.
        EXPECT_EQ(ChatDialogViewController::needsContactInfo(c.contact), c.asks) << c.name;
        // The fake keeps the requests of earlier dialogs, so it is emptied just before the next
        // one opens.
        fake().requestedInfos.clear();
        auto dialog = open(c.contact);
        EXPECT_EQ(fake().requestedInfos, c.asks ? QStringList{c.contact.getId()} : QStringList{}) << c.name;
    }
    // Offline nothing is asked; reaching state 4 asks.
    fake().goOffline();
    fake().requestedInfos.clear();
    // This dialog has to stay alive over the change of connection below: the request that opening
    // could not make offline is made by it when the account comes online.
    auto dialog = open(cases[0].contact);
    EXPECT_TRUE(fake().requestedInfos.isEmpty());
    fake().goOnline();
    EXPECT_EQ(fake().requestedInfos, QStringList{cases[0].contact.getId()});
}

TEST_F(ChatDialogTest, StylesAreKeptPerContact)
{
    const Color blue = Color::calibratedRgb(0, 0, 1);
    {
        // The block ends this dialog's life before the second one opens. What the second shows can
        // therefore come just from the account's view settings, not from the first dialog.
        auto dialog = open(peer);
        dialog->changeBgColor(blue);
        dialog->italicButton()->click();
        dialog->paraAlignmentControl()->button(2)->click();
        dialog->willCloseByManagerWindow();
    }
    // "viewItems.bin" holds plain values.
    const std::optional<Platform::PlistDictionary> saved =
        account->viewSettings().chatDialogTextAttributes(peer.getId());
    // Ends the test when nothing was stored, because the next lines look into the optional.
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->value(QStringLiteral("Italic")).toBool());
    EXPECT_EQ(saved->value(QStringLiteral("Alignment")).toInt(), 2);
    {
        auto dialog = open(peer);
        ASSERT_TRUE(dialog->bgColor());
        EXPECT_EQ(ColorBlueByte(*dialog->bgColor()), 255);
        EXPECT_EQ(ColorRedByte(*dialog->bgColor()), 0);
        EXPECT_TRUE(dialog->textView()->currentCharFormat().fontItalic());
        EXPECT_TRUE(dialog->italicButton()->isChecked());
        EXPECT_EQ(dialog->paraAlignmentControl()->checkedId(), 0);  // an empty text shows left

        dialog->restoreDefaultTextAttributesAction();
        // Restoring the defaults removes the stored entry at once, without waiting for the dialog
        // to close. The background becomes no colour at all, not a default one.
        EXPECT_FALSE(account->viewSettings().chatDialogTextAttributes(peer.getId()));
        EXPECT_FALSE(dialog->bgColor());
        EXPECT_FALSE(dialog->textView()->currentCharFormat().fontItalic());
        EXPECT_EQ(dialog->textView()->currentCharFormat().font().family(),
                  ChatDialogViewController::defaultFont().family());
        EXPECT_EQ(dialog->textView()->currentCharFormat().font().pointSizeF(), 12.0);
    }
}

// The buttons that open a menu draw its arrow in their corner: the caption
// keeps clear of it.
TEST_F(ChatDialogTest, MenuButtonsHaveRoomForCaptionAndArrow)
{
    auto dialog = open(peer);
    dialog->resize(300, 400);
    // The dialog must be shown for its layout to give the buttons their real widths, here with 300
    // to share.
    dialog->show();
    for (QToolButton* button : {dialog->stylesButton(), dialog->smileButton()}) {
        // Asked of the button's own style, since the arrow's width differs from style to style and
        // a fixed number would hold for one of them.
        const int arrow = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
        EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + arrow)
            << button->text().toStdString();
    }
}

// Beside the list the chats are 500 wide at the least: the strip's buttons
// all fit there, none over another, each caption whole.
TEST_F(ChatDialogTest, StripFitsTheNarrowestChat)
{
    // A guard that puts the language back to English when the test ends, also when an ASSERT
    // leaves it early. The pointer is null on purpose: a shared_ptr made with a deleter runs it
    // even then. Without it a failure in the Russian round would leave later tests with Russian
    // texts.
    const std::shared_ptr<void> english(nullptr, [](void*) { Platform::Bundle::mainBundle().setLanguage(QStringLiteral("en")); });
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        // Set before the dialog is made, so that it is built with this language's captions.
        Platform::Bundle::mainBundle().setLanguage(QString::fromLatin1(language));
        QWidget pane;
        auto dialog = open(peer);
        // Now the pane is its parent while the unique_ptr still owns it. The dialog must be
        // deleted first, which takes it out of the pane's children. Left to the pane, it would be
        // deleted twice.
        dialog->setParent(&pane);
        pane.show();
        // Placed as the chat host places its pages, whatever their minimum.
        dialog->setGeometry(0, 0, 500, 400);
        dialog->show();
        // Lets the pending layout work run before anything is measured.
        QCoreApplication::processEvents();
        // Buttons in different holders have positions relative to those holders. Brought into the
        // dialog's coordinates they can be compared with each other and with its width.
        const auto frame = [&](const QWidget* w) { return QRect(w->mapTo(dialog.get(), QPoint()), w->size()); };
        QList<QToolButton*> shown;
        for (QToolButton* b : dialog->findChildren<QToolButton*>()) {
            // Picks the strip's buttons by place: the frame of the styles button, widened by 500
            // to both sides at the same height, covers its whole row. Hidden buttons, such as
            // those of the other mode, are left out.
            if (b->isVisible() && frame(b).intersects(frame(dialog->stylesButton()).adjusted(-500, 0, 500, 0)))
                shown << b;
        }
        // Guards the loops below, which would pass without checking much if the row were found
        // nearly empty.
        ASSERT_GT(shown.size(), 10);
        for (const QToolButton* b : shown) {
            SCOPED_TRACE(b->text().toStdString() + " " + b->toolTip().toStdString());
            EXPECT_LE(frame(b).right(), 500);
            EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()));
            for (const QToolButton* other : shown) {
                if (other != b) {
                    EXPECT_FALSE(frame(b).intersects(frame(other))) << other->text().toStdString();
                }
            }
        }
        dialog.reset();
    }
}

TEST_F(ChatDialogTest, StyleButtonsFollowTheFontsFaces)
{
    auto dialog = open(peer);
    // The bold button on a bold font removes bold.
    dialog->boldButton()->click();
    EXPECT_EQ(dialog->textView()->currentCharFormat().fontWeight(), QFont::Bold);
    dialog->boldButton()->click();
    EXPECT_EQ(dialog->textView()->currentCharFormat().fontWeight(), QFont::Normal);

    // Shadow and strike-through toggle on the typing attributes and travel as RTF.
    dialog->shadowStyleAction();
    dialog->strikeTroughStyleAction();
    // Shadow is kept as a property of the project's own because Qt's character format has none.
    // Strike-through is a normal font attribute.
    EXPECT_TRUE(dialog->textView()->currentCharFormat().boolProperty(Platform::Rtf::kShadowProperty));
    EXPECT_TRUE(dialog->textView()->currentCharFormat().fontStrikeOut());
    type(*dialog, QStringLiteral("raised"));
    dialog->sendMessageAction();
    ASSERT_EQ(fake().sent.size(), 1u);
    const QByteArray rtf = fake().sent.front().rtfDataForReading();
    EXPECT_TRUE(rtf.contains("\\shad") && rtf.contains("\\strike")) << rtf.constData();
    // This second toggle turns the shadow off, so the typing attributes must have survived the
    // send. Had sending reset them, the same call would have turned it on.
    dialog->shadowStyleAction();
    EXPECT_FALSE(dialog->textView()->currentCharFormat().boolProperty(Platform::Rtf::kShadowProperty));

    const QString oneFace = QStringLiteral("DejaVu Math TeX Gyre");
    // The rest needs this one font, so the check for it stands as late as possible: where it is
    // missing, the test counts as skipped after the parts above have run.
    if (!QFontDatabase::hasFamily(oneFace))
        GTEST_SKIP() << "the font package of scripts/install-deps.sh is missing";
    EXPECT_FALSE(ChatDialogViewController::familyHasFace(oneFace, false, true));
    QTextCharFormat format;
    format.setFontFamilies({oneFace});
    dialog->textView()->mergeCurrentCharFormat(format);
    // Asks for a refresh after the font was changed directly in the editor. Italic needs a face
    // which this family does not have, while underline is drawn with any face and stays on.
    dialog->updateStyleButtons();
    EXPECT_FALSE(dialog->italicButton()->isEnabled());
    EXPECT_TRUE(dialog->underlineButton()->isEnabled());
}


// Seconds (from the first keystroke) at which typing notices went out.
class TypingNoticeTest : public ChatDialogTest {
protected:
    // Types one letter a second up to typeUntil and runs the fake clock on to runUntil, noting
    // when typing notices appear. Messages sent before the call are passed over, and other
    // messages are counted as seen without being noted.
    QList<double> noticeTimes(ChatDialogViewController& dialog, double typeUntil, double runUntil)
    {
        const Platform::Date start = clock.now();
        QList<double> times;
        size_t seen = fake().sent.size();
        const auto collect = [&] {
            for (; seen < fake().sent.size(); ++seen)
                if (fake().sent[seen].flags() & Zorq::kMessageFlagTyping)
                    times << clock.now().timeIntervalSince(start);
        };
        for (double t = 0; t <= runUntil; t += 1) {
            if (t <= typeUntil)
                type(dialog, QStringLiteral("a"));
            // Collected twice in each step: here for a notice that the keystroke itself caused, at
            // second t, and again after the clock has moved, for one the timer caused, at t + 1.
            // With a single collection one kind would get the wrong second.
            collect();
            clock.advance(1);
            collect();
        }
        return times;
    }
};

TEST_F(TypingNoticeTest, OneNoticePerTenSecondsWhileTyping)
{
    // The first key sends a notice at once, and then the clock decides every ten seconds. With the
    // last key at 25 the notice at 30 still covers it, and at 40 nothing new was typed. With the
    // last key at 3 the notice at 10 is the last one.
    const struct {
        const char* name;
        double typeUntil;
        bool preference;
        QList<double> times;
    } cases[] = {
        {"typing 0 to 25 s", 25, true, {0, 10, 20, 30}},
        {"typing 0 to 3 s", 3, true, {0, 10}},
        {"preference off", 25, false, {}},
    };
    for (const auto& c : cases) {
        AgentDataHolder::shared().setSendImWritingMessage(c.preference);
        auto dialog = open(peer);
        // Running on to 60 leaves at least 30 quiet seconds after the last expected notice, enough
        // to show that no more follow and that the timer has stopped by itself.
        EXPECT_EQ(noticeTimes(*dialog, c.typeUntil, 60), c.times) << c.name;
        EXPECT_FALSE(dialog->isTypingNoticeRunning()) << c.name;
    }
}

TEST_F(TypingNoticeTest, StopsAtOnceOnSendAndPreferenceOff)
{
    AgentDataHolder::shared().setSendImWritingMessage(true);
    auto dialog = open(peer);
    type(*dialog, QStringLiteral("hi"));
    ASSERT_TRUE(dialog->isTypingNoticeRunning());
    dialog->sendMessageAction();
    EXPECT_FALSE(dialog->isTypingNoticeRunning());

    // Typing after a send starts the notices again, which the next step needs: it turns the
    // preference off while they run.
    type(*dialog, QStringLiteral("again"));
    ASSERT_TRUE(dialog->isTypingNoticeRunning());
    AgentDataHolder::shared().setSendImWritingMessage(false);
    EXPECT_FALSE(dialog->isTypingNoticeRunning());
    // Turned on again so that the offline check below depends on the connection alone. With the
    // preference off it would pass for the wrong reason.
    AgentDataHolder::shared().setSendImWritingMessage(true);

    // Offline: nothing starts.
    fake().goOffline();
    type(*dialog, QStringLiteral("x"));
    EXPECT_FALSE(dialog->isTypingNoticeRunning());
}

// A conference that can no longer be written to is told nothing of the
// user's typing: closed, the account taken out, or gone from the list, and
// whether the notices were running when it went or the user types afterwards.
TEST_F(TypingNoticeTest, AConferenceThatCannotBeWrittenToHearsNoTyping)
{
    AgentDataHolder::shared().setSendImWritingMessage(true);
    Zorq::AgentContact conference = accounttest::makeContact(QStringLiteral("room@chat.zorq.test"), true);
    conference.setFlags(conference.flags() | Zorq::kContactFlagConference);
    // The same conference under the same id with the mark of the server that it is gone, so
    // setting the list with it looks to the open room like a change of its own contact.
    Zorq::AgentContact ended(conference);
    ended.setServerFlags(ended.serverFlags() | Zorq::kServerFlagConferenceGone);
    const Zorq::AgentContactList with = accounttest::makeList({peer, conference});
    const Zorq::AgentContactList endedList = accounttest::makeList({peer, ended});
    const Zorq::AgentContactList without = accounttest::makeList({peer});
    struct Case {
        const char* name;
        const Zorq::AgentContactList* after;
        bool typingWhenItGoes;
    };
    for (const Case& c :
         {Case{"ended while typing", &endedList, true}, Case{"ended, then typed", &endedList, false},
          Case{"left the list while typing", &without, true}, Case{"left the list, then typed", &without, false}}) {
        SCOPED_TRACE(c.name);
        // Brings the living conference back for each case, since the one before has ended or
        // removed it, and the room must open while it can still be written to.
        account->setContactList(&with);
        auto room = open(conference);
        if (c.typingWhenItGoes)
            type(*room, QStringLiteral("a"));
        account->setContactList(c.after);
        // Taken after the list has changed: in the cases where the user was typing already, the
        // notice sent until then was right and must not count.
        const size_t sent = fake().sent.size();
        // The user goes on typing for 25 s in all four cases, so this covers both a running notice
        // that must stop and new typing that must not start one.
        EXPECT_EQ(noticeTimes(*room, 25, 40), QList<double>()) << c.name;
        EXPECT_FALSE(room->isTypingNoticeRunning());
        // Compares all messages, not just the typing notices that noticeTimes() looks for.
        EXPECT_EQ(fake().sent.size(), sent);
    }
}

TEST_F(TypingNoticeTest, TypingLineNamesWhoIsTyping)
{
    Zorq::AgentContact conference = accounttest::makeContact(QStringLiteral("room@chat.zorq.test"), true);
    conference.setFlags(conference.flags() | Zorq::kContactFlagConference);
    Zorq::AgentContact a = accounttest::makeContact(QStringLiteral("a@zorq.test"));
    a.setNickname(QStringLiteral("A"));
    Zorq::AgentContact b = accounttest::makeContact(QStringLiteral("b@zorq.test"));
    b.setNickname(QStringLiteral("B"));
    Zorq::AgentContact hostile = accounttest::makeContact(QStringLiteral("h@zorq.test"));
    // A name full of HTML signs, quotes and brackets, as the typing line goes into the page as
    // HTML.
    hostile.setNickname(QStringLiteral("<img src=x onerror=alert(1)>'); alert('&"));
    const Zorq::AgentContactList list = accounttest::makeList({peer, conference, a, b, hostile});
    account->setContactList(&list);
    const QString pencil = ChatDialogViewController::getPencilImgTag();
    // Builds the expected line: the pencil's image tag, a blank, and the caption with the names
    // put in. The pencil is real markup, so just the names may be escaped.
    const auto typing = [&](const char* key, const QString& names) {
        return pencil + u' ' + Platform::StringWithFormat(Platform::LocalizedString(QString::fromLatin1(key)), names);
    };

    auto room = open(conference);
    // With nobody typing the line is empty, without even the pencil.
    EXPECT_EQ(room->typingLineHtml(), QString());
    // In a conference the second id says which member types. For a single contact, as further
    // down, the contact's id is enough.
    account->typing().startContactIsTypingMessageNotification(conference.getId(), a.getId());
    account->typing().startContactIsTypingMessageNotification(conference.getId(), b.getId());
    room->updateTypingNotifications();
    EXPECT_EQ(room->typingLineHtml(), typing("ChatTypingManyCaption", QStringLiteral("A, B")));

    auto single = open(hostile);
    account->typing().startContactIsTypingMessageNotification(hostile.getId());
    single->updateTypingNotifications();
    // The angle brackets and the ampersand turn into entities, while the apostrophes and brackets
    // stay as they are. The page thus shows the name letter by letter and makes no element of it.
    EXPECT_EQ(single->typingLineHtml(),
              typing("ChatTypingOneCaption", QStringLiteral("&lt;img src=x onerror=alert(1)&gt;'); alert('&amp;")));

    // A member that has left the list leaves the line as it was.
    const Zorq::AgentContactList withoutB = accounttest::makeList({peer, conference, a, hostile});
    account->setContactList(&withoutB);
    // Makes sure that B still counts as typing although the list no longer has him. Otherwise the
    // unchanged line below would say nothing about members that cannot be found.
    ASSERT_TRUE(account->typing().isContactTypingMessage(conference.getId(), b.getId()));
    room->updateTypingNotifications();
    EXPECT_EQ(room->typingLineHtml(), typing("ChatTypingManyCaption", QStringLiteral("A, B")));
    // Without a member's id this ends the typing of all members of the conference, so the line
    // goes empty at the next update.
    account->typing().stopContactIsTypingMessageNotification(conference.getId());
    room->updateTypingNotifications();
    EXPECT_EQ(room->typingLineHtml(), QString());
}

// Starts out hidden, as a dialog in a background tab, until the test sets it visible.
class VisibilityDelegate final : public Desktop::ChatDialogViewControllerDelegate {
public:
    bool isChatDialogVisible(ChatDialogViewController*) override { return visible; }
    bool visible = false;
};

TEST_F(ChatDialogTest, WakeUpInABackgroundTabShakesWhenShown)
{
    // While hidden, just the sound is due, and the shake waits. When the dialog is shown, the
    // sound comes again together with the shake. With the sound ignored, the hidden part does
    // nothing and the shake alone is left.
    const struct {
        const char* name;
        bool ignoreSound;
        QStringList whileHidden;
        QStringList whenShown;
    } cases[] = {
        {"with sound", false, {"sound"}, {"sound", "shake"}},
        {"sound ignored", true, {}, {"shake"}},
    };
    for (const auto& c : cases) {
        AgentDataHolder::shared().setShouldIgnoreIncomingWakeUpSound(c.ignoreSound);
        auto dialog = open(peer);
        VisibilityDelegate host;
        dialog->setDelegate(&host);
        services.calls.clear();
        dialog->requestWakeUp();
        // The effects may come late through the event loop, hence the wait. Where nothing is
        // expected this returns at once, and the quarter second after it does the real check.
        EXPECT_TRUE(zztest::waitFor([&] { return services.calls == c.whileHidden; }, 5000)) << c.name;
        QTest::qWait(250);  // and nothing more
        EXPECT_EQ(services.calls, c.whileHidden) << c.name;
        EXPECT_TRUE(dialog->isWakeUpPending()) << c.name;

        services.calls.clear();
        // Changing the answer of the delegate tells the dialog nothing. It is the call on the next
        // line that makes it look at the pending wake-up.
        host.visible = true;
        dialog->didShowByManagerWindow();
        EXPECT_TRUE(zztest::waitFor([&] { return services.calls == c.whenShown; }, 5000)) << c.name;
        QTest::qWait(250);  // and nothing more
        EXPECT_EQ(services.calls, c.whenShown) << c.name;
        EXPECT_FALSE(dialog->isWakeUpPending()) << c.name;
        // Shown once: showing again does nothing more.
        services.calls.clear();
        dialog->didShowByManagerWindow();
        QTest::qWait(250);
        EXPECT_EQ(services.calls, QStringList()) << c.name;
    }
    // The data holder is shared by the tests, and the last case leaves the sound ignored.
    AgentDataHolder::shared().setShouldIgnoreIncomingWakeUpSound(false);
}

TEST_F(ChatDialogTest, SecondWakeUpWithinAMinuteAddsTheLocalLine)
{
    auto dialog = open(peer);
    EXPECT_TRUE(dialog->wakeUpButton()->isEnabled());
    dialog->wakeUpAction();
    ASSERT_EQ(fake().sent.size(), 1u);
    EXPECT_TRUE(fake().sent[0].flags() & Zorq::kMessageFlagWakeUp);
    // Half of the minute during which a second wake-up is held back, moved on the fake clock.
    clock.advance(30);
    dialog->wakeUpAction();
    // Still one message: the second try goes nowhere near the server and just leaves its line in
    // the local history, read below.
    EXPECT_EQ(fake().sent.size(), 1u);
    const ChatHistoryLease history(*account, peer.getId());
    ASSERT_TRUE(history);
    // The last entry is read at count - 1, so an empty history has to end the test here.
    ASSERT_GT(history->count(), 0);
    EXPECT_EQ(history->at(history->count() - 1)->text(), Platform::LocalizedString(QStringLiteral("WakeupMessageFromSelfTooFrequently")));
}

TEST_F(ChatDialogTest, SmsBudgetLabelAndLimit)
{
    auto dialog = open(peer);
    dialog->changeModeAction();
    ASSERT_TRUE(dialog->isSmsMode());
    const int address = int(account->accountId().size());
    const QString cyrillic = QString(100, QChar(0x0416));  // "Ж"
    // The budget is 158 characters for Latin text and 58 for text with Cyrillic, less the text and
    // the length of the account's id. With an id of 10, 100 Cyrillic letters give 58 - 100 - 10 =
    // -52. Transliterated, the longer Latin form counts against 158. The ASCII text is cut to
    // leave just 0.
    const struct {
        const char* name;
        QString text;
        bool translit;
        int budget;
    } cases[] = {
        {"Cyrillic, no transliteration", cyrillic, false, 58 - 100 - address},
        {"Cyrillic, transliterated", cyrillic, true, 158 - int(TransliterateCyrillic(cyrillic).size()) - address},
        {"ASCII at the limit", QString(158 - address, u'a'), false, 0},
    };
    for (const auto& c : cases) {
        AgentDataHolder::shared().setAutoTranslitSms(c.translit);
        EXPECT_EQ(dialog->smsBudget(c.text), c.budget) << c.name;
        // Setting the text directly goes past the limit that holds for typing, which is how a text
        // over the budget gets into the editor at all.
        dialog->textView()->setPlainText(c.text);
        // The label never shows a negative number.
        EXPECT_EQ(dialog->smsLenLabel()->text(),
                  Platform::LocalizedString(QStringLiteral("SmsMaxLenLabelCaption"))
                      .replace(QStringLiteral("%@"), QString::number(std::max(0, c.budget))))
            << c.name;
    }
    AgentDataHolder::shared().setAutoTranslitSms(false);

    // At 0 left the next typed character is refused with a beep.
    services.calls.clear();
    // The editor still holds the last case's Latin text with a budget of 0, so one more letter is
    // one too many.
    type(*dialog, QStringLiteral("b"));
    EXPECT_EQ(dialog->textView()->toPlainText().size(), 158 - address);
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("beep")});

    // Smiles need more than 2 left.
    for (const int left : {2, 3}) {
        // Fills the editor so that exactly this many characters are left: 158 less the id, less
        // the text, gives back the value of left.
        dialog->textView()->setPlainText(QString(158 - address - left, u'a'));
        EXPECT_EQ(dialog->mayPasteSmile(), left > 2) << left;
        EXPECT_EQ(dialog->smileButton()->isEnabled(), left > 2) << left;
    }
    // Back in text mode there is no limit.
    dialog->changeModeAction();
    EXPECT_TRUE(dialog->mayPasteSmile());
    const qsizetype before = dialog->textView()->toPlainText().size();
    // The same text that left 3 characters in SMS mode takes all three new ones here without a
    // refusal.
    type(*dialog, QStringLiteral("bcd"));
    EXPECT_EQ(dialog->textView()->toPlainText().size(), before + 3);
}

TEST_F(ChatDialogTest, PhoneNumberClickSwitchesToSmsButNeverAConference)
{
    Zorq::AgentContact conference = accounttest::makeContact(QStringLiteral("room@chat.zorq.test"), true);
    conference.setFlags(conference.flags() | Zorq::kContactFlagConference);
    const struct {
        const char* name;
        Zorq::AgentContact contact;
        bool sms;
    } cases[] = {{"contact", peer, true}, {"conference", conference, false}};
    for (const auto& c : cases) {
        auto dialog = open(c.contact);
        dialog->chatMessagesListViewDidClickPhoneNumber(nullptr, QStringLiteral("+79001234567"));
        EXPECT_EQ(dialog->isSmsMode(), c.sms) << c.name;
        // A second click keeps SMS mode.
        dialog->chatMessagesListViewDidClickPhoneNumber(nullptr, QStringLiteral("+79001234567"));
        EXPECT_EQ(dialog->isSmsMode(), c.sms) << c.name;
        EXPECT_EQ(dialog->sendSmsButton()->isVisibleTo(dialog.get()), c.sms) << c.name;
        // A conference's chat offers no SMS mode at all.
        EXPECT_EQ(dialog->modeSegControl()->button(1)->isVisibleTo(dialog.get()), c.sms) << c.name;
        // Either segment toggles, back to text mode here; a conference stays there, its segment too.
        dialog->modeSegControl()->button(1)->click();
        // The SMS segment was clicked while SMS mode was on, yet the text segment ends up checked:
        // the checked segment follows the dialog's mode, not the click.
        EXPECT_EQ(dialog->modeSegControl()->checkedId(), 0) << c.name;
        EXPECT_FALSE(dialog->isSmsMode()) << c.name;
    }
}

// ---- SMS mode: sending, the phone pop-up, the controls and the editor ----

class ChatDialogSmsTest : public ChatDialogTest {
protected:
    static constexpr char kOwn0[] = "79161110000", kOwn1[] = "79162220000", kProfile[] = "79163330000";
    // The account's contact gets two own phones and a profile with one, selected; the dialog a copy.
    Zorq::AgentContact withPhones(bool own = true, bool profile = true)
    {
        // The phones are set on the contact in the account's own list, since a chosen phone is
        // stored there, and the dialog gets a copy from it. Call this before open(), as a dialog
        // opened earlier has an older copy.
        Zorq::AgentContact* listed = account->contactList()->findContact(peer.getId());
        listed->setPhones(own ? QStringList{QString::fromLatin1(kOwn0), QString::fromLatin1(kOwn1)} : QStringList());
        Zorq::AgentContactInfo info;
        if (profile) {
            info.setPhones({QString::fromLatin1(kProfile)});
            info.setSelectedPhoneIndex(0);
        }
        listed->setContactInfo(&info);
        return *listed;
    }
    // The pop-up's items: the phone numbers, "-" for a separator, "*" after the checked one.
    static QStringList menuItems(const ChatDialogViewController& dialog)
    {
        QStringList out;
        for (QAction* item : dialog.phoneNumberButton()->menu()->actions()) {
            QString entry = item->isSeparator() ? QStringLiteral("-")
                            : item->data().isValid() ? QString::number(item->data().toInt())
                                                     : item->text();
            if (item->isChecked())
                entry += u'*';
            out << entry;
        }
        return out;
    }
    // Finds a phone's item by the number stored in it. Separators and captions have no number, and
    // toInt() would give 0 for them, so without the isValid() check they would pass for the first
    // own phone. The result is null when the phone is not listed.
    static QAction* phoneItem(const ChatDialogViewController& dialog, int number)
    {
        for (QAction* item : dialog.phoneNumberButton()->menu()->actions())
            if (item->data().isValid() && item->data().toInt() == number)
                return item;
        return nullptr;
    }
};

TEST_F(ChatDialogSmsTest, SendsWithTheActivePhoneOrShowsWhyNot)
{
    const QString cyrillic = QStringLiteral("Привет, как дела?");
    const int address = int(account->accountId().size());
    // The first text shows the clean-up before sending: blanks at both ends go, and the line
    // separator U+2028 becomes a normal line break. The last one is 5 longer than the budget, and
    // that 5 must appear in the error. An active profile phone wins over the own ones, and without
    // a profile the first own phone is used.
    const struct {
        const char* name;
        bool own, profile, translit, stay;
        QString text;
        const char* error;  // the description shown, nothing sent; else sent
        QString sentText;
        const char* phone;
    } cases[] = {
        {"profile phone first", true, true, false, false, QStringLiteral("  hello\u2028there "), nullptr,
         QStringLiteral("hello\nthere"), kProfile},
        {"own phone without a profile", true, false, false, true, QStringLiteral("hi"), nullptr, QStringLiteral("hi"),
         kOwn0},
        {"transliterated", true, true, true, false, cyrillic, nullptr, TransliterateCyrillic(cyrillic), kProfile},
        {"no phones", false, false, false, false, QStringLiteral("hi"), "ErrorEnterSmsPhoneNumberMsgText", {}, nullptr},
        {"5 over", true, true, false, false, QString(158 - address + 5, u'a'), "ErrorSmsLenTooLargeMsgText", {},
         nullptr},
    };
    for (const auto& c : cases) {
        AgentDataHolder::shared().setAutoTranslitSms(c.translit);
        fake().sent.clear();
        services.calls.clear();
        auto dialog = open(withPhones(c.own, c.profile));
        dialog->changeModeAction();
        dialog->stayInSmsModeButton()->setChecked(c.stay);
        dialog->textView()->setPlainText(c.text);
        // Just a missing phone turns the button off. The text that is 5 over keeps it on, so the
        // user can press it and learn why it is not sent.
        EXPECT_EQ(dialog->sendSmsButton()->isEnabled(), c.own || c.profile) << c.name;
        // The same action serves both modes: in SMS mode it sends an SMS to the active phone.
        dialog->sendMessageAction();
        if (c.error) {
            EXPECT_TRUE(fake().sent.empty()) << c.name;
            QString description = Platform::LocalizedString(QString::fromLatin1(c.error));
            // Of the two descriptions just the one about the length has a place for a number, so
            // the other is compared as it is.
            if (description.contains(QStringLiteral("%d")))
                description = Platform::StringWithFormat(description, 5);
            EXPECT_EQ(services.calls, QStringList{QStringLiteral("error %1 / %2").arg(
                                          Platform::LocalizedString(QStringLiteral("CannotSendChatMessage")), description)})
                << c.name;
            // After a refusal the text is kept exactly as entered, so the user can correct it.
            EXPECT_EQ(dialog->textView()->toPlainText(), c.text) << c.name;
            EXPECT_TRUE(dialog->isSmsMode()) << c.name;
            continue;
        }
        ASSERT_EQ(fake().sent.size(), 1u) << c.name;
        const Zorq::AgentChatMessage& sent = fake().sent.front();
        EXPECT_TRUE(sent.isSms()) << c.name;
        EXPECT_EQ(sent.smsPhone(), QString::fromLatin1(c.phone)) << c.name;
        EXPECT_EQ(sent.text(), c.sentText) << c.name;
        // An SMS takes no styles along, just its plain text.
        EXPECT_TRUE(sent.textAttributesData().isEmpty()) << c.name;
        EXPECT_EQ(dialog->isSmsMode(), c.stay) << c.name;
        EXPECT_FALSE(dialog->hasUnsentText()) << c.name;
    }
    AgentDataHolder::shared().setAutoTranslitSms(false);
}

TEST_F(ChatDialogSmsTest, PhonePopUpListsProfilePhonesFirstAndFollowsTheChoice)
{
    // The items carry the phones' numbers, with the own phones first: 0 and 1 are the own ones, 2
    // is the profile's. On the screen the order is the other way round, the profile's group on
    // top, so a position in the menu is not a phone's number.
    auto dialog = open(withPhones());
    const QString none = Platform::LocalizedString(QStringLiteral("NoNumbersCaption"));
    const QString add = Platform::LocalizedString(QStringLiteral("AddPhoneNumberCaption"));
    // The profile's phone is the active one at first.
    EXPECT_EQ(menuItems(*dialog), (QStringList{none, QStringLiteral("2*"), QStringLiteral("-"), QStringLiteral("0"),
                                               QStringLiteral("1"), QStringLiteral("-"), add}));
    EXPECT_EQ(dialog->phoneNumberButton()->text(), FormatPhoneNumber(QString::fromLatin1(kProfile)));

    // A choice goes to the account, which reports it back: the mark follows, the SMS goes there.
    const struct {
        int number;
        const char* active;
    } choices[] = {{1, kOwn1}, {0, kOwn0}, {2, kProfile}};
    for (const auto& choice : choices) {
        // The choice goes the long way, from the item to the account and back to the dialog. That
        // is why both the listed contact and the dialog's copy are checked, as either could be
        // left behind.
        phoneItem(*dialog, choice.number)->trigger();
        const Zorq::AgentContact* listed = account->contactList()->findContact(peer.getId());
        EXPECT_EQ(listed->getActivePhone(), QString::fromLatin1(choice.active)) << choice.number;
        EXPECT_EQ(dialog->contact()->getActivePhone(), QString::fromLatin1(choice.active)) << choice.number;
        for (const int number : {0, 1, 2})
            EXPECT_EQ(phoneItem(*dialog, number)->isChecked(), number == choice.number) << choice.number;
        EXPECT_EQ(dialog->phoneNumberButton()->text(), FormatPhoneNumber(QString::fromLatin1(choice.active)));
    }

    // A changed contact rebuilds the list once, without the old items.
    Zorq::AgentContact changed(*dialog->contact());
    changed.setPhones({QString::fromLatin1(kOwn0)});
    changed.setContactInfo(nullptr);
    // Reported to the dialog directly, while the account's list keeps the old phones. The new menu
    // must therefore come from the contact handed over here.
    dialog->onPropertyChanged(account.get(), kAccountPropContact, &changed);
    EXPECT_EQ(menuItems(*dialog), (QStringList{none, QStringLiteral("-"), QStringLiteral("0"), QStringLiteral("-"), add}));
    EXPECT_EQ(dialog->phoneNumberButton()->text(), FormatPhoneNumber(QString::fromLatin1(kOwn0)));

    // Without phones the pop-up shows its first item; "add" opens the profile.
    changed.setPhones({});
    dialog->onPropertyChanged(account.get(), kAccountPropContact, &changed);
    EXPECT_EQ(dialog->phoneNumberButton()->text(), none);
    services.calls.clear();
    dialog->phoneNumberButton()->menu()->actions().constLast()->trigger();
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("info %1").arg(peer.getId())});
}

TEST_F(ChatDialogSmsTest, ModeSwitchShowsItsControlsAndConvertsSmiles)
{
    auto dialog = open(withPhones());
    dialog->insertSmileAction(QStringLiteral("smile"));
    type(*dialog, QStringLiteral(" hi"));
    ASSERT_EQ(dialog->textView()->toPlainText(), QStringLiteral("\uFFFC hi"));
    const QColor frame = QColor::fromRgbF(1.0, 0.8, 0.6);
    // One dialog goes to SMS mode and back, so the second round also shows that the smile survives
    // being turned into text.
    for (const bool sms : {true, false}) {
        // The SMS segment (or the text one) switches.
        dialog->modeSegControl()->button(sms ? 1 : 0)->click();
        ASSERT_EQ(dialog->isSmsMode(), sms);
        EXPECT_EQ(dialog->modeSegControl()->checkedId(), int(sms));
        const QWidget* self = dialog.get();
        EXPECT_EQ(dialog->textModeControlsHolder()->isVisibleTo(self), !sms);
        EXPECT_EQ(dialog->sendMessageButton()->isVisibleTo(self), !sms);
        // The type is spelled out because the controls are of different classes, from which no
        // common element type could be deduced.
        for (QWidget* control : std::initializer_list<QWidget*>{dialog->smsModeControlsHolder(), dialog->smsInfoLabel(),
                                                                 dialog->stayInSmsModeButton(), dialog->sendSmsButton()})
            EXPECT_EQ(control->isVisibleTo(self), sms) << control->metaObject()->className();
        EXPECT_EQ(dialog->textViewBorder()->frameShape(), sms ? QFrame::Box : QFrame::NoFrame);
        EXPECT_EQ(dialog->textViewBorder()->frameWidth(), sms ? 1 : 0);
        EXPECT_EQ(dialog->textViewBorder()->palette().color(QPalette::WindowText), frame);
        // Smiles: their text forms in SMS mode, images again in text mode, tracked either way.
        EXPECT_EQ(dialog->textView()->toPlainText(), sms ? QStringLiteral(":smile: hi") : QStringLiteral("\uFFFC hi"));
        ASSERT_TRUE(dialog->smilesProcessor()->smileRanges());
        // The smile's range must grow and shrink with its form: ":smile:" has 7 characters, the
        // image 1. A stale length would break finding it again when the mode changes back or the
        // message is sent.
        EXPECT_EQ(dialog->smilesProcessor()->smileRanges()->at(0).length, sms ? 7 : 1);
        EXPECT_EQ(dialog->textView()->acceptRichText(), !sms);
        // No smile goes into a smile: the caret inside one turns the smile buttons off.
        QTextCursor caret = dialog->textView()->textCursor();
        // Position 3 lies inside the 7 characters of ":smile:", where another smile would split
        // it. Position 1 in text mode is just behind the one-character image, so inserting is
        // allowed there.
        caret.setPosition(sms ? 3 : 1);
        dialog->textView()->setTextCursor(caret);
        EXPECT_EQ(dialog->mayPasteSmile(), !sms);
        EXPECT_EQ(dialog->smsSmileButton()->isEnabled(), !sms);
    }
    // Sent as text, the smile goes as its tag again.
    dialog->sendMessageAction();
    ASSERT_EQ(fake().sent.size(), 1u);
    EXPECT_TRUE(fake().sent.front().text().startsWith(QStringLiteral("<SMILE>id=smile"))) << fake().sent.front().text().toStdString();
}

TEST_F(ChatDialogSmsTest, QuotingAndSmilesKeepWithinTheBudgetAndTranslitFollowsTheBox)
{
    AgentDataHolder::shared().setAutoTranslitSms(false);
    auto dialog = open(withPhones());
    dialog->changeModeAction();
    const int address = int(account->accountId().size());
    // Leaves room for 10 characters, which the quote below has to share with its line break: 9 + 1
    // = 10 fits.
    dialog->textView()->setPlainText(QString(158 - address - 10, u'a'));
    services.calls.clear();
    // The quote comes after a line break: 9 characters fit, 10 do not.
    dialog->appendTextToEditor(QString(9, u'q'));
    EXPECT_TRUE(dialog->textView()->toPlainText().endsWith(QStringLiteral("a\nqqqqqqqqq")));
    dialog->appendTextToEditor(QStringLiteral("q"));
    EXPECT_EQ(services.calls, QStringList{QStringLiteral("beep")});
    // The refused quote left nothing behind, not even its line break: the budget is still the 0
    // that the first quote used up.
    EXPECT_EQ(dialog->smsBudget(dialog->textView()->toPlainText()), 0);
    EXPECT_FALSE(dialog->smsSmileButton()->isEnabled());

    // The box stores the preference and the label counts the transliterated text.
    const QString cyrillic(20, QChar(0x0416));
    dialog->textView()->setPlainText(cyrillic);
    // The preference was turned off at the start, so the first click turns it on and the second
    // off again. The same 20 letters then count as their Latin form against 158, or as 20 against
    // 58.
    for (const bool on : {true, false}) {
        dialog->smsAutotranslitButton()->click();
        EXPECT_EQ(AgentDataHolder::shared().autoTranslitSms(), on);
        const int budget = on ? 158 - int(TransliterateCyrillic(cyrillic).size()) - address : 58 - 20 - address;
        EXPECT_TRUE(dialog->smsLenLabel()->text().endsWith(QString::number(budget))) << on;
        EXPECT_TRUE(dialog->smsSmileButton()->isEnabled());
    }
    EXPECT_FALSE(dialog->smsAutotranslitButton()->isChecked());
}

}  // namespace
