// The chat header over a started core with recording clients: collapsing in
// one dialog collapses every header, the links each kind of contact gets, the
// micro-post balloon, peer texts shown as plain text, the call buttons and the
// conference's members button.
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/FakeVOIPSession.h"
#include "Classes/Desktop/Views/CallPlacement.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountViewSettings.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Platform/Bundle.h"
#include "Platform/StringFormat.h"
#include "PaneTestSupport.h"
#include "support/TestSupport.h"

#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace {

using accounttest::makeContact;
using Header = ChatDialogHeaderViewController;

// The conference flag is added to the flags makeContact() set, not put in their place. The fixed
// id is used for every conference in these tests.
Zorq::AgentContact headerConference()
{
    Zorq::AgentContact c = makeContact(QStringLiteral("1234@chat.z"));
    c.setFlags(c.flags() | Zorq::kContactFlagConference);
    c.setNickname(QStringLiteral("Team"));
    return c;
}

// A widget with no opacity effect is drawn fully opaque, so it counts as 1.0 just like one whose
// effect is set to 1.
double alphaOf(const QWidget* widget)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

class ChatHeaderTest : public apptest::ManagerFixture {
protected:
    // The manager is started before a test body runs, because account() dereferences its main
    // connection without a check.
    ChatHeaderTest() { startedManager(); }

    AccountConnection& account() { return *manager().mainAccountConnection(); }
    // A dialog shown in a window of its own, its contact in the account's list.
    std::unique_ptr<PlainChatTabDialog> shown(const Zorq::AgentContact& contact)
    {
        // Contacts add up from call to call. The list is rebuilt with all of them, so dialogs
        // opened earlier still find their contact in it, and it is set before the new dialog is
        // made.
        listed << contact;
        list = accounttest::makeList(listed);
        account().setContactList(&list);
        auto dialog = std::make_unique<PlainChatTabDialog>(panetest::context(manager()), contact);
        // The fixed size makes the measured heights comparable, and the view is really shown
        // because the tests click in it and read its laid out geometry.
        dialog->view()->resize(640, 420);
        dialog->view()->show();
        return dialog;
    }

    QList<Zorq::AgentContact> listed;
    Zorq::AgentContactList list;
};

// Two ordinary dialogs and a conference are open together. The collapsed state lives in the data
// holder, so a click in one header reaches the others, while the conference keeps its own height.
TEST_F(ChatHeaderTest, CollapsingOneHeaderCollapsesEveryHeaderButAConferenceAndGivesTheMessagesTheRoom)
{
    // The state is shared by the dialogs, so it is set to a known value before the first one is
    // opened.
    dataHolder().setChatDialogHeaderCollapsed(false);
    auto anna = shown(makeContact(QStringLiteral("anna@z")));
    auto bob = shown(makeContact(QStringLiteral("bob@z")));
    auto team = shown(headerConference());
    std::vector<PlainChatTabDialog*> dialogs{anna.get(), bob.get()};
    // The heights of the messages views are noted while the headers are still expanded, to compare
    // the gain with later.
    std::vector<int> before;
    for (PlainChatTabDialog* d : dialogs)
        before.push_back(d->messagesView()->height());
    const int teamMessages = team->messagesView()->height();

    QTest::mouseClick(anna->header()->collapseHeaderButton(), Qt::LeftButton);
    // A click while the header moves is ignored.
    QTest::mouseClick(anna->header()->collapseHeaderButton(), Qt::LeftButton);
    EXPECT_TRUE(dataHolder().isChatDialogHeaderCollapsed());
    for (size_t i = 0; i < dialogs.size(); ++i) {
        Header* header = dialogs[i]->header();
        // The layout follows the header's last step on its next pass.
        const int collapsed = Header::kExpandedHeight - Header::kCollapseDelta;
        // Waits for the animation to end and for the final height, for up to 5 seconds. The end of
        // the animation alone would not show that the view has its last size.
        ASSERT_TRUE(zztest::waitFor(
            [&] { return !header->isAnimating() && header->view()->height() == collapsed; }, 5000));
        QTest::qWait(20);
        EXPECT_TRUE(header->isHeaderCollapsed());
        EXPECT_EQ(header->view()->height(), Header::kExpandedHeight - Header::kCollapseDelta);
        // The room the header gives up goes to the messages in full: their height grows by exactly
        // kCollapseDelta.
        EXPECT_EQ(dialogs[i]->messagesView()->height(), before[i] + Header::kCollapseDelta);
        EXPECT_EQ(header->photoView()->size(), QSize(47, 47));
        EXPECT_FALSE(header->blogEditButton()->isVisible());
        EXPECT_EQ(header->collapseHeaderButton()->toolTip(), Zorq::loc(QStringLiteral("ChatExpandHeaderTip")));
    }
    EXPECT_FALSE(team->header()->isHeaderCollapsed());
    // The conference's dialog was open during the change, so an equal height here shows that its
    // header did not follow the shared state.
    EXPECT_EQ(team->messagesView()->height(), teamMessages);

    // A dialog opened now starts collapsed, without moving.
    auto cat = shown(makeContact(QStringLiteral("cat@z")));
    EXPECT_TRUE(cat->header()->isHeaderCollapsed());
    EXPECT_FALSE(cat->header()->isAnimating());

    // The click comes from another dialog than the one that collapsed the headers, and cat, which
    // has been collapsed since it was opened, must expand with the rest.
    QTest::mouseClick(bob->header()->collapseHeaderButton(), Qt::LeftButton);
    for (PlainChatTabDialog* d : {anna.get(), bob.get(), cat.get()}) {
        ASSERT_TRUE(zztest::waitFor(
            [&] { return !d->header()->isAnimating() && d->header()->view()->height() == Header::kExpandedHeight; },
            5000));
        EXPECT_FALSE(d->header()->isHeaderCollapsed());
        EXPECT_EQ(d->header()->view()->height(), Header::kExpandedHeight);
        EXPECT_EQ(d->header()->photoView()->size(), QSize(95, 95));
    }
}

// Each case states which of the four links a contact gets and where the info and archive links
// stand, since hiding a link can move the ones behind it.
TEST_F(ChatHeaderTest, LinksFollowTheKindOfContact)
{
    struct Case {
        const char* name;
        std::function<Zorq::AgentContact()> contact;
        bool photos, druvo, info, archive;
        // The places are 70 apart: an ordinary contact has info at 140 and archive at 210, while a
        // conference has its archive moved up to 70.
        int infoX, archiveX;
    };
    const Case cases[] = {
        {"Ordinary", [] { return makeContact(QStringLiteral("anna@z")); }, true, true, true, true, 140, 210},
        // The second service's contact: info and archive in the places of the first two.
        {"Oscar",
         [] {
             Zorq::AgentContact c = makeContact(QStringLiteral("123456"));
             c.setOscar(true);
             return c;
         },
         false, false, true, true, 0, 70},
        {"Temporary",
         [] {
             Zorq::AgentContact c = makeContact(QStringLiteral("tmp@z"));
             // The contact number is what sets this case apart from the ordinary one. It costs the
             // contact the archive link and nothing else.
             c.setContactNumber(QStringLiteral("-4"));
             return c;
         },
         true, true, true, false, 140, 210},
        {"Conference", headerConference, false, false, false, true, 140, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = shown(c.contact());
        Header& header = *dialog->header();
        QWidget* view = header.view();
        // Visibility is asked relative to the header's view, so the answer depends on the header's
        // own choices and not on whether a window is on screen.
        EXPECT_EQ(header.photosLink()->isVisibleTo(view), c.photos);
        EXPECT_EQ(header.druvoLink()->isVisibleTo(view), c.druvo);
        EXPECT_EQ(header.infoLink()->isVisibleTo(view), c.info);
        EXPECT_EQ(header.archiveLink()->isVisibleTo(view), c.archive);
        // The place of the info link is checked only where the link is offered, so the 140 in the
        // conference row is not compared with anything.
        if (c.info) {
            EXPECT_EQ(header.infoLink()->x(), c.infoX);
        }
        // The archive link is checked even when hidden: for a temporary contact it keeps its place
        // at 210, ready to appear there.
        EXPECT_EQ(header.archiveLink()->x(), c.archiveX);
        // The name is turned into a std::string because comparing two character pointers would
        // compare addresses, not the words.
        EXPECT_EQ(header.blogEditButton()->isVisibleTo(view), std::string(c.name) != "Conference");
    }
    // A phone number posts nothing: no balloon saying it has not posted yet.
    Zorq::AgentContact phone = makeContact(QStringLiteral("phone:1"));
    phone.setFlags(phone.flags() | Zorq::kContactFlagPhone);
    phone.setPhonesString(QStringLiteral("79001112233"));
    auto dialog = shown(phone);
    EXPECT_FALSE(dialog->header()->blogEditButton()->isVisibleTo(dialog->header()->view()));
    EXPECT_FALSE(dialog->header()->blogTextView()->isVisibleTo(dialog->header()->view()));
}

// Follows a contact in an open dialog from the negative number "-4" to "17". The header has to
// react to the change notice, since the dialog is not opened again.
TEST_F(ChatHeaderTest, TemporaryContactGetsTheArchiveOnceItsMessagesAreConfirmed)
{
    Zorq::AgentContact tmp = makeContact(QStringLiteral("tmp@z"));
    tmp.setContactNumber(QStringLiteral("-4"));
    auto dialog = shown(tmp);
    Header& header = *dialog->header();
    EXPECT_FALSE(header.archiveLink()->isVisibleTo(header.view()));
    tmp.setNickname(QStringLiteral("Still temporary"));
    // A change of the nickname is announced first. It must not bring the archive link, which shows
    // that the link depends on the number and not on the notice itself.
    account().notifyDelegatesOnPropertyChange(kAccountPropContact, &tmp);
    EXPECT_FALSE(header.archiveLink()->isVisibleTo(header.view()));
    tmp.setContactNumber(QStringLiteral("17"));
    account().notifyDelegatesOnPropertyChange(kAccountPropContact, &tmp);
    EXPECT_TRUE(header.archiveLink()->isVisibleTo(header.view()));
    // The nickname changed in the first step is still shown after the second, so neither update
    // was lost.
    EXPECT_EQ(header.nicknameLabel()->text(), QStringLiteral("Still temporary"));
}

// The server takes the contact (or the conference) out of the list while
// the chat is open: the ▾ menu offers nothing, since each of its commands
// would act on nobody, also when it was prepared before; back in the list,
// it offers hers again.
TEST_F(ChatHeaderTest, TheMenuOffersNothingForSomeoneTheListNoLongerHolds)
{
    for (const Zorq::AgentContact& contact : {makeContact(QStringLiteral("peer@z"), true), headerConference()}) {
        SCOPED_TRACE(contact.getId().toStdString());
        // Drops the contact of the previous round, so that in each round the list holds just the
        // contact under test.
        listed.clear();
        auto dialog = shown(contact);
        Header& header = *dialog->header();
        QMenu* menu = header.contactMenu();
        ASSERT_TRUE(menu);
        // Emits aboutToShow() by hand, the signal on which the menu is prepared, so its items can
        // be read without opening a popup. Hidden items and separators are left out, as they offer
        // nothing to the user.
        const auto offered = [&] {
            Q_EMIT menu->aboutToShow();
            QStringList items;
            for (const QAction* item : menu->actions()) {
                if (item->isVisible() && !item->isSeparator())
                    items << item->text();
            }
            return items;
        };
        EXPECT_FALSE(offered().isEmpty());
        EXPECT_TRUE(header.menuButton()->isEnabled());

        const Zorq::AgentContactList none = accounttest::makeList({});
        // Replaces the list while the dialog stays open. The button must be disabled by this
        // alone, with no notice about the contact itself.
        account().setContactList(&none);
        EXPECT_FALSE(header.menuButton()->isEnabled());
        EXPECT_EQ(offered(), QStringList());

        // The fixture's list still holds the contact, so the button and the items come back. It is
        // set before the empty list goes out of scope, as the account was given that one's
        // address.
        account().setContactList(&list);
        EXPECT_TRUE(header.menuButton()->isEnabled());
        EXPECT_FALSE(offered().isEmpty());
    }
}

// Follows the balloon through three states: a post, no post, and no post with a name too long for
// the caption. The names and texts come from the peer, so they must be shown as typed.
TEST_F(ChatHeaderTest, MicroPostBalloonAndPeerTextsStayPlainText)
{
    Zorq::AgentContact eve = makeContact(QStringLiteral("eve@z"));
    // The nickname and the post contain tags on purpose: a label left to detect the format by
    // itself could render them instead of showing the characters.
    eve.setNickname(QStringLiteral("<b>Eve</b>"));
    eve.setBlogText(QStringLiteral("<img src=x> off to the sea"));
    auto dialog = shown(eve);
    Header& header = *dialog->header();
    for (const QLabel* label : {header.nicknameLabel(), header.nicknameText(), header.blogTextView()})
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(header.nicknameLabel()->text(), QStringLiteral("<b>Eve</b>"));
    EXPECT_EQ(header.blogTextView()->text(), QStringLiteral("<img src=x> off to the sea"));
    // Over the post the button is a nearly invisible click area.
    EXPECT_TRUE(header.blogEditButton()->isEnabled());
    EXPECT_TRUE(header.blogEditButton()->text().isEmpty());
    EXPECT_DOUBLE_EQ(alphaOf(header.blogEditButton()), 0.1);
    // Kept to compare with the button's place once the post is gone.
    const QRect withPost = header.blogEditButton()->geometry();

    eve.setBlogText({});
    account().notifyDelegatesOnPropertyChange(kAccountPropContact, &eve);
    EXPECT_TRUE(header.blogTextView()->text().isEmpty());
    EXPECT_FALSE(header.blogEditButton()->isEnabled());
    // With no post the button itself carries the caption, and the nickname goes into it with its
    // tags as plain characters.
    EXPECT_EQ(header.blogEditButton()->text(),
              Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatBlogNoTextCaption")), QStringLiteral("<b>Eve</b>")));
    EXPECT_DOUBLE_EQ(alphaOf(header.blogEditButton()), 1.0);
    // The left edge moves 8 to the right and the right edge 8 to the left, so the button is 16
    // narrower than over a post. Its top and bottom stay.
    EXPECT_EQ(header.blogEditButton()->geometry(), withPost.adjusted(8, 0, -8, 0));

    // A long name is shortened: the sentence around it stays whole and fits.
    eve.setNickname(QString(300, u'W'));
    account().notifyDelegatesOnPropertyChange(kAccountPropContact, &eve);
    const QString text = header.blogEditButton()->text();
    // Cutting the caption at its placeholder gives the words before and after the name. Two parts
    // mean that there is exactly one placeholder.
    const QStringList around = Zorq::loc(QStringLiteral("ChatBlogNoTextCaption")).split(QStringLiteral("%@"));
    ASSERT_EQ(around.size(), 2);
    EXPECT_TRUE(text.startsWith(around[0]) && text.endsWith(around[1])) << text.toStdString();
    // This is the ellipsis character, the sign that the name and not the sentence was cut.
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    // The whole sentence is measured in the button's own font, because the words around the name
    // use up part of the width too.
    EXPECT_LE(QFontMetrics(header.blogEditButton()->font()).horizontalAdvance(text),
              header.blogEditButton()->width());
}

// The caption over an empty post says "she" or "he" in Russian where the
// profile gives the sex, and keeps both forms where it does not.
TEST_F(ChatHeaderTest, TheEmptyPostCaptionFollowsTheSexInRussian)
{
    Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    const QString before = bundle.language();
    ASSERT_TRUE(bundle.setLanguage(QStringLiteral("ru")));
    // The language belongs to the bundle shared by the whole process. The guard puts it back even
    // if a failed check leaves the test early, so later tests do not run in Russian.
    const auto restore = qScopeGuard([&] { bundle.setLanguage(before); });
    Zorq::AgentContact eve = makeContact(QStringLiteral("eve@z"));
    eve.setNickname(QStringLiteral("Ева"));
    auto dialog = shown(eve);
    // The value 2 selects the feminine verb, 1 the masculine one, and 0 keeps the form with the
    // ending in brackets.
    const struct {
        int32_t sex;
        const char* text;
    } cases[] = {
        {2, "Ева пока ничего не написала"},
        {1, "Ева пока ничего не написал"},
        {0, "Ева пока ничего не написал(а)"},
    };
    for (const auto& c : cases) {
        // A new profile is given to the same contact in each round and then announced, so the
        // caption has to be worked out again in a dialog that is already open.
        Zorq::AgentContactInfo profile;
        profile.setSex(c.sex);
        eve.setContactInfo(&profile);
        account().notifyDelegatesOnPropertyChange(kAccountPropContact, &eve);
        EXPECT_EQ(dialog->header()->blogEditButton()->text(), QString::fromUtf8(c.text)) << c.sex;
    }
}

// The buttons place calls the one way every entry point does: what the
// header's chat starts (the call and its window) is reached only when a call may go out.
TEST_F(ChatHeaderTest, CallButtonsShowForCallCapableContactsAndPlaceCalls)
{
    // Takes the place of a real call session: setState() and setActive() below move it in and out
    // of a call without any call being made.
    FakeVOIPSession calls;
    QStringList placed;
    // Records the kind of call asked for, "0" for voice and "1" for video, and answers true as if
    // the call had started.
    const Desktop::CallPlacement::CallStarter start = [&](bool video) {
        placed << QStringLiteral("%1").arg(video);
        return true;
    };
    // A header whose chat starts the calls, as a chat tab makes it.
    const auto calling = [&](const Zorq::AgentContact& contact) {
        // The header is built on the dialog's view, so the dialog is returned with it to keep that
        // view alive. As the second member of the pair, the header is destroyed first.
        auto dialog = shown(contact);
        auto header = std::make_unique<Header>(panetest::context(manager()), *dialog->view(), start);
        header->setContact(&contact);
        header->view()->show();
        return std::make_pair(std::move(dialog), std::move(header));
    };
    // Calls are placed only while the account is online; the last part of the test sets the state
    // back to show the refusal.
    mainClient().state = ConnectionState::kStateOnline;
    Zorq::AgentContact plain = makeContact(QStringLiteral("plain@z"));
    // This contact has no feature flags set by the test, so its header offers no call buttons at
    // all.
    auto noCalls = shown(plain);
    EXPECT_FALSE(noCalls->header()->callControlsView()->isVisibleTo(noCalls->header()->view()));

    // Either of the two feature flags is enough by itself, so each one is tried on a contact of
    // its own.
    for (uint32_t flag : {0x800u, 0x4000u}) {
        Zorq::AgentContact able = makeContact(QStringLiteral("able%1@z").arg(flag));
        able.setFeatureFlags(flag);
        auto [dialog, owned] = calling(able);
        Header& header = *owned;
        ASSERT_TRUE(header.callControlsView()->isVisible());
        placed.clear();
        QTest::mouseClick(header.callVoiceButton(), Qt::LeftButton);
        QTest::mouseClick(header.callVideoButton(), Qt::LeftButton);
        EXPECT_EQ(placed, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
        // While a call is under way the buttons rest, and nothing more is placed.
        calls.setState(CallState::Connecting);
        // The button is already disabled while the call is connecting, before the session is
        // marked active.
        EXPECT_FALSE(header.callVoiceButton()->isEnabled());
        calls.setActive(true);
        // The placement is called directly, past the disabled button, to show that it refuses a
        // second call by itself. The starter is not run, so the two earlier entries stay the only
        // ones.
        EXPECT_EQ(Desktop::CallPlacement::placeCall(calls, &account(), able, false, start),
                  Desktop::CallPlacement::Refusal::CallUnderWay);
        EXPECT_EQ(placed.size(), 2);
        // The session is brought back to idle, which enables the buttons and leaves a clean start
        // for the second flag.
        calls.setActive(false);
        calls.setState(CallState::Idle);
        EXPECT_TRUE(header.callVideoButton()->isEnabled());
        // A header no chat starts calls for refuses them.
        placed.clear();
        // This is the header the dialog made for itself, not the one built above with the
        // recording starter.
        QTest::mouseClick(dialog->header()->callVoiceButton(), Qt::LeftButton);
        EXPECT_TRUE(placed.isEmpty());
    }
    // Offline, nothing is placed either.
    mainClient().state = ConnectionState::kStateIdle;
    placed.clear();
    Zorq::AgentContact able = makeContact(QStringLiteral("offline@z"));
    able.setFeatureFlags(0x800u);
    // The contact has a flag that was enough for a call above and no call is under way, so the
    // refusal comes from the connection state alone.
    EXPECT_EQ(Desktop::CallPlacement::placeCall(calls, &account(), able, false, start),
              Desktop::CallPlacement::Refusal::Offline);
    EXPECT_TRUE(placed.isEmpty());
}

// The first half runs a link's command in an ordinary header, the second half shows and hides the
// members of a conference with its button.
TEST_F(ChatHeaderTest, LinksRunTheirCommandsAndConferenceMembersButtonTogglesThePanel)
{
    auto anna = shown(makeContact(QStringLiteral("anna@z")));
    int archiveOpened = 0;
    anna->header()->setLinkCommand(anna->header()->archiveLink(), [&] { ++archiveOpened; });
    // The command is found by the label that was clicked, so an empty address does not matter. The
    // result tells whether the header handled the click.
    EXPECT_TRUE(anna->header()->didHyperlinkClick(anna->header()->archiveLink(), QUrl()));
    EXPECT_EQ(archiveOpened, 1);
    HyperLinkLabel other;
    // A label that does not belong to the header has no command there, so the click is reported as
    // not handled.
    EXPECT_FALSE(anna->header()->didHyperlinkClick(&other, QUrl()));

    auto team = shown(headerConference());
    Header& header = *team->header();
    EXPECT_EQ(header.view()->height(), Header::kConferenceHeight);
    // A conference shows its name in the text widget, and the label used for ordinary contacts is
    // hidden.
    EXPECT_TRUE(header.nicknameText()->isVisible());
    EXPECT_FALSE(header.nicknameLabel()->isVisibleTo(header.view()));
    EXPECT_FALSE(header.collapseHeaderButton()->isVisibleTo(header.view()));
    // The dialog opens with the members hidden: the button offers to show them.
    EXPECT_FALSE(header.isConferenceMembersShown());
    std::vector<Header*> told;
    // The action receives the header that was toggled. Two clicks must give two entries, one for
    // showing the members and one for hiding them.
    header.setContactsNotificationAction([&](Header* h) { told.push_back(h); });
    QTest::mouseClick(header.conferenceMembersButton(), Qt::LeftButton);
    EXPECT_TRUE(header.isConferenceMembersShown());
    EXPECT_EQ(header.conferenceMembersButton()->toolTip(), Zorq::loc(QStringLiteral("ChatHideConferenceMembersTip")));
    QTest::mouseClick(header.conferenceMembersButton(), Qt::LeftButton);
    EXPECT_FALSE(header.isConferenceMembersShown());
    // The choice is stored in the account's view settings under the conference's id, apart from
    // the collapsed state that the ordinary headers share.
    EXPECT_TRUE(account().viewSettings().isChatDialogConferencePanelCollapsed(header.contact()->getId()));
    EXPECT_EQ(header.conferenceMembersButton()->toolTip(), Zorq::loc(QStringLiteral("ChatShowConferenceMembersTip")));
    EXPECT_EQ(told, (std::vector<Header*>{&header, &header}));
    // A conference header never collapses.
    header.collapseHeaderAction();
    // The action was called directly because the button is hidden. Had it changed the shared
    // state, the headers of the ordinary dialogs would have collapsed as well.
    EXPECT_FALSE(dataHolder().isChatDialogHeaderCollapsed());
}

}  // namespace
