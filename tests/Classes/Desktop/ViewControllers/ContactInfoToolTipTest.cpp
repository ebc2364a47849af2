// The contact hover card alone, offscreen with a fake pointer and the fake
// clock: when it closes, how it reacts to its contact's changes, what each
// kind of contact shows and how the pointer's edge moves the content.
#include "ContactListFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfoToolTipWindowController.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "PaneTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace listtest {
namespace {

// Each test takes a contact from contactOf(), shows it with open() and then drives the card by
// direct calls. Time moves through the fake clock and the pointer through the `pointer` member, so
// no real waiting or mouse is involved. There is one card at a time: opening another destroys the
// one before, and references to it must not be used after that.
class HoverCard : public ListFixture {
protected:
    // A copy of the account's contact, changed by `edit`.
    Zorq::AgentContact contactOf(const QString& accountId, const QString& id,
                                 const std::function<void(Zorq::AgentContact&)>& edit = {})
    {
        // The id must exist in that account, as the result of the lookup is dereferenced
        // unchecked. Since this is a copy, edits never reach the account's own record.
        Zorq::AgentContact contact(*account(accountId).contactList()->findContact(id));
        // The default `edit` is an empty function, and calling one would throw.
        if (edit)
            edit(contact);
        return contact;
    }
    // A loaded, shown card of the contact at (100, 100), the pointer far away.
    ContactInfoToolTipWindowController& open(const Zorq::AgentContact& contact)
    {
        // The assignment destroys the previous card once the new one is built. A test comparing
        // two cards has to save positions and sizes of the first before it opens the second.
        _card = std::make_unique<ContactInfoToolTipWindowController>(panetest::context(manager()));
        // Installed before setContact so that requests made while the contact loads are recorded
        // too, as "id:type", for example "bob@z:3".
        _card->setAvatarRequester([this](const QString& id, int type) {
            avatarRequests << id + QLatin1Char(':') + QString::number(type);
        });
        // Reads the member at each call, so a test moves the pointer simply by assigning to it,
        // even after the card is open.
        _card->setPointerLocationProvider([this] { return pointer; });
        // Callers often pass a temporary, so this address is good only until the statement that
        // called open() ends.
        _card->setContact(&contact);
        _card->window()->move(100, 100);
        _card->showWindow();
        return *_card;
    }
    // Screen coordinates, the same space as `pointer`. Needs an open card.
    QPoint insideCard() const { return _card->window()->frameGeometry().center(); }
    void dropCard() { _card.reset(); }

    // Well outside the card, which stands at (100, 100).
    QPoint pointer{-500, -500};

private:
    std::unique_ptr<ContactInfoToolTipWindowController> _card;
};

TEST_F(HoverCard, ClosesWhenThePointerHasLeftRowAndCard)
{
    using Step = std::function<void(ContactInfoToolTipWindowController&)>;
    // insideCard() is evaluated when the step runs. The table of steps is built before the first
    // card exists, so the position could not be worked out there.
    const Step rowLeftOntoCard = [this](ContactInfoToolTipWindowController& c) {
        pointer = insideCard();
        c.performClose();
    };
    const Step rowLeftElsewhere = [this](ContactInfoToolTipWindowController& c) {
        pointer = QPoint(-500, -500);
        c.performClose();
    };
    const Step cardEntered = [](ContactInfoToolTipWindowController& c) {
        c.trackingGradientViewMouseEntered(c.backgroundGradientView(), QPointF(5, 5));
    };
    // Sends the exit event but does not move `pointer`. In the case "card left" the pointer
    // therefore still lies on the card, which closes all the same: the event decides, not the
    // location.
    const Step cardLeft = [](ContactInfoToolTipWindowController& c) {
        c.trackingGradientViewMouseExited(c.backgroundGradientView(), QPointF(-3, 40));
    };
    const Step rowEntered = [](ContactInfoToolTipWindowController& c) { c.cancelClose(); };
    const Step forced = [](ContactInfoToolTipWindowController& c) { c.forceClose(); };
    // Moves the fake clock and nothing else. `seconds` is captured by value because the step runs
    // long after this call has returned.
    const auto wait = [this](double seconds) {
        return Step([this, seconds](ContactInfoToolTipWindowController&) { clock.advance(seconds); });
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool openAfterwards;
    };
    // The ordinary close comes after 0.5 seconds: at 0.49 the card is still open, at 0.5 it is
    // gone. A forced close takes at most 0.1. Entering the row or the card calls off an ordinary
    // close but not a forced one. Leaving the row after a forced close puts it off: the card is
    // still there at 0.1 and gone by 0.5, although the pointer is on it.
    const Case cases[] = {
        {"row left onto the card", {rowLeftOntoCard, wait(1)}, true},
        {"row left elsewhere, just before the close", {rowLeftElsewhere, wait(0.49)}, true},
        {"row left elsewhere", {rowLeftElsewhere, wait(0.5)}, false},
        {"card left", {rowLeftOntoCard, cardEntered, cardLeft, wait(0.5)}, false},
        {"card left, back on the card", {cardEntered, cardLeft, wait(0.3), cardEntered, wait(1)}, true},
        {"card left, back on the row", {cardEntered, cardLeft, wait(0.3), rowEntered, wait(1)}, true},
        {"forced close", {forced, wait(0.1)}, false},
        {"forced close, then every pointer move", {forced, rowEntered, cardEntered, rowLeftOntoCard, wait(0.5)}, false},
        {"forced close postponed by leaving the row", {forced, rowLeftOntoCard, wait(0.1)}, true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // The steps move the pointer, so each case puts it back before opening its own card.
        pointer = QPoint(-500, -500);
        ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z")));
        ASSERT_TRUE(card.isVisible());
        for (const Step& step : t.steps)
            step(card);
        EXPECT_EQ(card.isVisible(), t.openAfterwards);
    }
}

// The card's window goes with the card, whether shown or closed already.
TEST_F(HoverCard, ItsWindowGoesWithIt)
{
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "shown");
        ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z")));
        // Taken while the card is alive, since the card cannot be asked for its window later. A
        // QPointer turns null by itself when its widget is destroyed.
        const QPointer<QWidget> window = card.window();
        if (closed) {
            card.forceClose();
            // forceClose() closes after a short delay and not at once, so the clock has to move
            // before the card counts as closed.
            clock.advance(1);
            ASSERT_FALSE(card.isVisible());
        }
        dropCard();
        // Checked straight after the drop, with no turn of the event loop in between, so a window
        // merely scheduled for deletion would fail here.
        EXPECT_FALSE(window);
    }
}

TEST_F(HoverCard, ChangesOfItsContact)
{
    // `edit` is applied to a copy of the contact `id`, and `nick` is what the name label must show
    // right after the notice.
    struct Case {
        const char* name;
        int property;
        QString id;
        std::function<void(Zorq::AgentContact&)> edit;
        bool closes;
        QString nick;
    };
    // Two cases show what does not close the card: a post by another contact, and a changed post
    // reported under the unread property. In the second the contact and the text would fit, so it
    // is the property that decides. The nickname case updates the label and leaves the card open.
    const Case cases[] = {
        {"status and nickname", kAccountPropContactStatus, QStringLiteral("bob@z"),
         [](Zorq::AgentContact& c) { c.setNickname(QStringLiteral("Bobby")); }, false, QStringLiteral("Bobby")},
        {"micro-post", kAccountPropContact, QStringLiteral("bob@z"),
         [](Zorq::AgentContact& c) { c.setBlogText(QStringLiteral("at sea")); }, true, QStringLiteral("Bob")},
        {"location text", kAccountPropContactStatus, QStringLiteral("bob@z"),
         [](Zorq::AgentContact& c) { c.setLocationDescription(QStringLiteral("Harbour")); }, true, QStringLiteral("Bob")},
        {"new location", kAccountPropContactLocation, QStringLiteral("bob@z"), {}, true, QStringLiteral("Bob")},
        {"another contact's post", kAccountPropContact, QStringLiteral("bea@z"),
         [](Zorq::AgentContact& c) { c.setBlogText(QStringLiteral("hello")); }, false, QStringLiteral("Bob")},
        {"unread counts only", kAccountPropUnreadChat, QStringLiteral("bob@z"),
         [](Zorq::AgentContact& c) { c.setBlogText(QStringLiteral("hello")); }, false, QStringLiteral("Bob")},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z")));
        // The account's own record is untouched, so the change can reach the card only through the
        // object passed with the notice.
        const Zorq::AgentContact changed = contactOf(kFirst, t.id, t.edit);
        card.onPropertyChanged(&account(kFirst), t.property, &changed);
        // Read before the clock moves, while the card is still open even in the cases that close
        // it.
        EXPECT_EQ(card.userNickLabel()->text(), t.nick);
        // 0.1 seconds is enough for a forced close but too short for the ordinary delay of 0.5, so
        // a card that closes here has taken the quick way.
        clock.advance(0.1);
        EXPECT_EQ(card.isVisible(), !t.closes);
    }
    // Another account's notice is not the card's. (Each open replaces the card before.)
    ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z")));
    const Zorq::AgentContact moved = contactOf(kFirst, QStringLiteral("bob@z"));
    // The same kind of notice closes the card in the table above; the account it comes from is
    // what differs.
    card.onPropertyChanged(&account(kSecond), kAccountPropContactLocation, &moved);
    clock.advance(0.1);
    EXPECT_TRUE(card.isVisible());
}

// The status in words under the name, with the contact's own description,
// following its changes; the four buttons in one colour; the window shaped as
// its balloon, so that no corner shows black where no compositor runs.
TEST_F(HoverCard, StatusInWordsButtonsAndShape)
{
    // Builds an edit for contactOf(). The contact's own status title is emptied so that the words
    // in the label have to come from the status code, as StatusTitleForType gives them.
    const auto presence = [](int32_t zorqcode, const QString& description) {
        return [=](Zorq::AgentContact& c) {
            c.setStatus(AgentContactStatus::standardStatusForZorqCode(zorqcode, 0));
            c.setStatusTitle(QString());
            c.setStatusDescription(description);
        };
    };
    // With an empty description the label is the title alone, without the dash that joins the two
    // further down.
    ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z"), presence(2, {})));
    EXPECT_EQ(card.statusTextLabel()->text(), StatusTitleForType(2));
    const Zorq::AgentContact busy = contactOf(kFirst, QStringLiteral("bob@z"), presence(3, QStringLiteral("in a meeting")));
    card.onPropertyChanged(&account(kFirst), kAccountPropContactStatus, &busy);
    EXPECT_EQ(card.statusTextLabel()->text(), StatusTitleForType(3) + QStringLiteral(" \u2014 in a meeting"));
    EXPECT_FALSE(card.statusTextLabel()->isHidden());

    // The photo button serves as the reference, so the test asks for equal colours without fixing
    // which colour it is.
    const QColor link = card.photoButton()->palette().color(QPalette::ButtonText);
    for (QPushButton* button : {card.contactInfoButton(), card.chatArchiveButton()})
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), link) << button->objectName().toStdString();

    const QRegion shape = card.window()->mask();
    // An empty region contains no point, so without this check the corner test below would pass
    // for a window with no shape at all.
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "a rounded corner";
    EXPECT_TRUE(shape.contains(card.window()->rect().center()));
}

TEST_F(HoverCard, KindsOfContactShowTheirButtons)
{
    const auto unconfirmed = [](Zorq::AgentContact& c) { c.setContactNumber(QStringLiteral("-1")); };
    struct Case {
        const char* name;
        Zorq::AgentContact contact;
        bool photo, druvo, info, archive;
        // Vertical distance in pixels from where the first case has the profile button; negative
        // is upwards.
        int rowShift;  // of the profile and archive buttons
    };
    Zorq::AgentContact oscar = contactOf(kFirst, QStringLiteral("bob@z"));
    // The email is the one thing changed: digits without an @ are enough for the card to treat bob
    // as a contact of another messenger.
    oscar.setEmail(QStringLiteral("123456789"));
    const Case cases[] = {
        {"ordinary", contactOf(kFirst, QStringLiteral("bob@z")), true, true, true, true, 0},
        {"unconfirmed temporary", contactOf(kFirst, QStringLiteral("bob@z"), unconfirmed), true, true, true, false, 0},
        {"other messenger", oscar, false, false, true, true, -26},
    };
    // Filled by the first case and used as the reference for the rest, so the ordinary contact has
    // to stay first in the table.
    std::optional<QPoint> infoPlace;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ContactInfoToolTipWindowController& card = open(t.contact);
        // isHidden() asks for the button's own flag, so the result does not depend on whether its
        // parents are on screen.
        EXPECT_EQ(!card.photoButton()->isHidden(), t.photo);
        EXPECT_EQ(!card.druvoButton()->isHidden(), t.druvo);
        EXPECT_EQ(!card.contactInfoButton()->isHidden(), t.info);
        EXPECT_EQ(!card.chatArchiveButton()->isHidden(), t.archive);
        if (!infoPlace)
            infoPlace = card.contactInfoButton()->pos();
        // Without the photo and druvo buttons the row moves up by 26: a profile button at y 80 for
        // the ordinary contact would be at 54 here.
        EXPECT_EQ(card.contactInfoButton()->pos(), *infoPlace + QPoint(0, t.rowShift));
    }
    // A conference: only the archive, at the photo button's place, 5 points lower.
    ContactInfoToolTipWindowController& ordinary = open(contactOf(kFirst, QStringLiteral("bob@z")));
    // Saved now because opening the conference card destroys this one.
    const QPoint photoPlace = ordinary.photoButton()->pos();
    ContactInfoToolTipWindowController& conference = open(contactOf(kFirst, QStringLiteral("conf@z")));
    EXPECT_TRUE(conference.photoButton()->isHidden());
    EXPECT_TRUE(conference.druvoButton()->isHidden());
    EXPECT_TRUE(conference.contactInfoButton()->isHidden());
    EXPECT_FALSE(conference.chatArchiveButton()->isHidden());
    EXPECT_EQ(conference.chatArchiveButton()->pos(), photoPlace + QPoint(0, 5));
}

TEST_F(HoverCard, LocationOnlyForAnOnlineContact)
{
    // The same edit is used for both contacts, so the location data is equal and only their
    // presence can make the difference. The markup in the text is there for the plain-text check.
    const auto located = [](Zorq::AgentContact& c) {
        c.setLocationDescription(QStringLiteral("Harbour <b>street</b>"));
        c.setLatitude(55.75);
        c.setLongitude(37.61);
    };
    ContactInfoToolTipWindowController& offline = open(contactOf(kFirst, QStringLiteral("cat@z"), located));
    EXPECT_TRUE(offline.locationLabel()->isHidden());
    EXPECT_TRUE(offline.locationIcon()->isHidden());
    // Kept for the comparison at the end, as the next open() destroys this card.
    const int without = offline.window()->height();

    ContactInfoToolTipWindowController& online = open(contactOf(kFirst, QStringLiteral("bob@z"), located));
    EXPECT_FALSE(online.locationLabel()->isHidden());
    EXPECT_EQ(online.locationLabel()->text(), QStringLiteral("Harbour <b>street</b>"));
    // As plain text the tags are shown as typed. A label left to detect the format could take the
    // contact's text for markup.
    EXPECT_EQ(online.locationLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(online.locationLabel()->hyperLinkUrl().isValid());
    EXPECT_FALSE(online.locationLabel()->hyperLinkUrl().isEmpty());
    EXPECT_GT(online.window()->height(), without);
}

TEST_F(HoverCard, MicroPostBalloonAndMainAccountLine)
{
    ContactInfoToolTipWindowController& plain = open(contactOf(kFirst, QStringLiteral("bob@z")));
    EXPECT_TRUE(plain.statusTitleBox()->isHidden());
    // The main account's contact: no account line, a shorter card.
    EXPECT_TRUE(plain.accountNameLabel()->isHidden());
    const QSize mainSize = plain.window()->grab().size();

    // A contact of the second account, so the card needs a line saying which account it belongs
    // to, and that line makes it taller.
    ContactInfoToolTipWindowController& other = open(contactOf(kSecond, QStringLiteral("bill@z")));
    EXPECT_FALSE(other.accountNameLabel()->isHidden());
    EXPECT_TRUE(other.accountNameLabel()->text().contains(account(kSecond).userAccount()));
    const QSize otherSize = other.window()->grab().size();
    EXPECT_GT(otherSize.height(), mainSize.height());

    // A micro-post fills its balloon and makes the card taller, the longer the taller.
    const auto posting = [](const QString& text) {
        // The text is captured by value because the returned edit outlives the argument.
        return [text](Zorq::AgentContact& c) { c.setBlogText(text); };
    };
    ContactInfoToolTipWindowController& shortPost = open(contactOf(kFirst, QStringLiteral("bob@z"), posting(QStringLiteral("Hi"))));
    EXPECT_FALSE(shortPost.statusTitleBox()->isHidden());
    EXPECT_EQ(shortPost.statusTitleLabel()->text(), QStringLiteral("Hi"));
    EXPECT_EQ(shortPost.statusTitleLabel()->textFormat(), Qt::PlainText);
    // Both heights are saved before the long post replaces this card.
    const int shortHeight = shortPost.window()->height();
    const int shortBox = shortPost.statusTitleBox()->height();
    EXPECT_GT(shortHeight, mainSize.height());
    // Twelve characters repeated 20 times make 240, which has to wrap over several lines.
    ContactInfoToolTipWindowController& longPost =
        open(contactOf(kFirst, QStringLiteral("bob@z"), posting(QStringLiteral("a long post ").repeated(20))));
    EXPECT_GT(longPost.window()->height(), shortHeight);
    // The growth of the card must equal that of the balloon: if the balloon gains 60, so does the
    // window. A difference would mean a gap or an overlap below the balloon.
    EXPECT_EQ(longPost.statusTitleBox()->height() - shortBox,
              longPost.window()->height() - shortHeight);
}

TEST_F(HoverCard, PointerEdgeAndHeight)
{
    ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z")));
    // 3 is below the smallest position accepted and becomes 7, while 40 is kept as given.
    card.setArrowY(3);
    EXPECT_EQ(card.arrowY(), 7);
    card.setArrowY(40);
    EXPECT_EQ(card.arrowY(), 40);

    struct Case {
        const char* name;
        int orientation;
        // Change against the position just before this setting, not against the start. Left moves
        // the content by 3; right then takes those 3 back and adds 3 the other way, which makes
        // -6; right once more changes nothing.
        int shift;
        int pointerPos;
    };
    // Half the pointer's height of 6 per edge; the first setting has nothing to undo.
    const Case cases[] = {
        {"none to the left edge", ContactInfoToolTipWindowController::kArrowLeft, 3, BaloonView::kPointerLeft},
        {"left to right", ContactInfoToolTipWindowController::kArrowRight, -6, BaloonView::kPointerRight},
        {"right again", ContactInfoToolTipWindowController::kArrowRight, 0, BaloonView::kPointerRight},
    };
    // Until the first setting the card counts as not applied, which is how that setting knows
    // there is no earlier shift to undo.
    EXPECT_FALSE(card.isOrientationApplied());
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Measured anew for each case because the shifts add up on one card.
        const int photoX = card.imageView()->x();
        const int locationX = card.locationLabel()->x();
        card.setArrowOrientation(t.orientation);
        EXPECT_TRUE(card.isOrientationApplied());
        EXPECT_EQ(card.imageView()->x() - photoX, t.shift);
        // A second view is compared so that the content is seen to move as a whole and not just
        // the photo.
        EXPECT_EQ(card.locationLabel()->x() - locationX, t.shift);
        EXPECT_EQ(card.backgroundWindowView()->pointerPos(), t.pointerPos);
    }
    // Same as the initial edge: marked applied, nothing moves.
    ContactInfoToolTipWindowController& fresh = open(contactOf(kFirst, QStringLiteral("bob@z")));
    const int photoX = fresh.imageView()->x();
    // The card starts out laid out for the right edge, so this setting has to be noted as applied
    // without shifting anything.
    fresh.setArrowOrientation(ContactInfoToolTipWindowController::kArrowRight);
    EXPECT_TRUE(fresh.isOrientationApplied());
    EXPECT_EQ(fresh.imageView()->x(), photoX);
}

TEST_F(HoverCard, AsksForTheLargePhotoAndUnreadMarksTheStatus)
{
    // Emptied before the card opens, because the request is expected while the contact loads.
    avatars.withoutPhoto.clear();
    ContactInfoToolTipWindowController& card = open(contactOf(kFirst, QStringLiteral("bob@z")));
    EXPECT_TRUE(avatarRequests.contains(QStringLiteral("bob@z:3")));
    // The icon without unread messages, kept as an image so that the later ones can be compared
    // pixel by pixel.
    const QImage plainIcon = card.statusImageView()->pixmap().toImage();
    // The counter is written before the notice is sent. The notice carries no message, so the
    // changed icon has to come from the counter.
    account(kFirst).counters().write(QStringLiteral("bob@z"), &ContactCounters::unreadChat, 1);
    Zorq::AgentContact bob = contactOf(kFirst, QStringLiteral("bob@z"));
    card.onChatMessageCame(&account(kFirst), &bob, nullptr);
    EXPECT_NE(card.statusImageView()->pixmap().toImage(), plainIcon);
    account(kFirst).counters().write(QStringLiteral("bob@z"), &ContactCounters::unreadChat, 0);
    card.onChatMessageProcessed(&account(kFirst), &bob, nullptr);
    // With the counter back at 0 the icon must be the very same picture as at the start, not
    // merely a different one from the unread icon.
    EXPECT_EQ(card.statusImageView()->pixmap().toImage(), plainIcon);
}

}  // namespace
}  // namespace listtest
