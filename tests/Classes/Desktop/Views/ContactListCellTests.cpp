// The contact-list row painters: icon precedence, layout and background colours.
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "Platform/UserDefaults.h"

#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sets up one contact, its preferences and its list item, then checks how a row cell picks its
// icon, lays out its lines and paints its background. The tests change the contact or the
// preferences first, hand the contact to the cell, and then read the chosen image names, the
// layout rectangles or a painted pixel. The preferences live in a temporary folder, so a run
// neither reads nor changes a user's settings. The constructor clears the global avatar source,
// which an earlier test could have left set.
class ContactCell : public ::testing::Test {
protected:
    ContactCell()
    {
        prefs.setShowAvatars(true);
        contact.setEmail(QStringLiteral("bob@z"));
        contact.setNickname(QStringLiteral("Bob"));
        contact.setAccountId(QStringLiteral("1_0"));
        ContactAvatarHolder::setAvatarSource(nullptr);
    }

    // The order of these members matters: the defaults take their path from dir, prefs refers to
    // defaults, and item points at contact. Each is built after what it needs and destroyed before
    // it.
    QTemporaryDir dir;
    Platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.plist"))};
    AgentDataHolder prefs{defaults};
    Zorq::AgentContact contact;
    ContactListViewDataItem item{&contact, kContactListViewDataItemContact, nullptr, kContactListViewDataItemGroup};
};

TEST_F(ContactCell, EventIconsWinInOrder)
{
    struct Case {
        bool auth, messages, typing;
        uint32_t lastFlags;
        const char* icon;
    };
    // A request beats a message, and a message beats typing. The last flags count only with a new
    // message: 0x4000 alone gives the wake-up icon, but with typing and no message it changes
    // nothing.
    const Case cases[] = {
        {true, true, true, 0, "AuthRequestMac.png"},
        {false, true, true, 0, "ChatMessageMac.png"},
        {false, true, false, 0x4000, "WakeUpMac.png"},
        {false, true, false, 0x4040, "ChatMessageMac.png"},  // a system message, not a wake-up
        {false, false, true, 0x4000, "ContactTypingMsgMac.png"},
    };
    // One cell serves all cases, as a painter reused for many rows would, so every mark is set
    // afresh each time.
    ContactListCell cell;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.icon);
        cell.setContact(&contact, nullptr);
        cell.setIsAuthRequest(t.auth);
        cell.setHasNewMessages(t.messages);
        cell.setIsTypingMessage(t.typing);
        cell.setLastChatMessageFlags(t.lastFlags);
        EXPECT_EQ(cell.statusImageName(), QString::fromLatin1(t.icon));
        EXPECT_FALSE(cell.statusImage().isNull());
        // Typing changes the icon but does not ask for the alpha; a request or a message does.
        EXPECT_EQ(cell.needStatusImageAlpha(), t.auth || t.messages);
    }
    // The next row without marks shows its own status again.
    cell.setIsAuthRequest(false);
    // The marks are kept apart from the contact and outrank its status, so they are cleared before
    // the conference icon can be expected.
    cell.setHasNewMessages(false);
    cell.setIsTypingMessage(false);
    contact.setFlags(Zorq::kContactFlagConference);
    cell.setContact(&contact, nullptr);
    EXPECT_EQ(cell.statusImageName(), QStringLiteral("ConferenceMac.png"));
}

TEST_F(ContactCell, PhotoIsAskedOnlyWhileNothingIsKnown)
{
    ContactListCell cell;
    cell.setContact(&contact, nullptr);
    EXPECT_TRUE(cell.needsAvatarPhoto());  // no avatar source: nothing cached
    EXPECT_EQ(cell.contactImageName(), QStringLiteral("wait_photo.png"));
    prefs.setShowAvatars(false);
    // The cell already holds the waiting picture; updatePhoto() makes it look at the preference
    // again and drop it.
    cell.updatePhoto();
    EXPECT_FALSE(cell.needsAvatarPhoto());
    EXPECT_TRUE(cell.contactImage().isNull());
}

TEST_F(ContactCell, NameStyleAndLinesFollowListsAndAvatars)
{
    contact.setBlogText(QStringLiteral("at the sea"));
    struct Case {
        uint32_t flags;
        bool avatars;
        int fontType;
        bool subtitle;
    };
    const Case cases[] = {
        {Zorq::kContactFlagVisibleList, true, ControlDrawingHelper::kFontItalic, true},
        {Zorq::kContactFlagInvisibleList, true, ControlDrawingHelper::kFontUnderline, true},
        {0, false, 0, false},
    };
    ContactListCell cell;
    cell.setOutlineViewItem(&item);
    for (const Case& t : cases) {
        SCOPED_TRACE(t.flags);
        prefs.setShowAvatars(t.avatars);
        contact.setFlags(t.flags);
        // The flags and the preference are set before this call so that the cell sees both when it
        // takes the contact.
        cell.setContact(&contact, nullptr);
        // Rows with avatars are 53 high and those without are 24; the top of 100 makes sure the
        // layout works away from the origin.
        const ContactListCell::Layout l = cell.layout(QRectF(0, 100, 300, t.avatars ? 53 : 24));
        EXPECT_EQ(l.nameFontType, t.fontType);
        EXPECT_EQ(!l.subtitle.isEmpty(), t.subtitle);
        EXPECT_EQ(!l.blogText.isEmpty(), t.avatars);
        EXPECT_EQ(!l.avatar.isEmpty(), t.avatars);
        EXPECT_EQ(l.icon.left(), t.avatars ? 47 + 8 + 10 : 10);  // right of the 47-point avatar
    }
}

// The row's background as painted over white, probed in the middle of the row.
QColor backgroundOf(const ContactListCell& cell, bool scheme, bool pointed, qreal y)
{
    // The row covers y 4 to 56, so the canvas has a few lines above and below it. The selected
    // cases probe 3 and 59, just outside, where the background must reach as well.
    QImage canvas(300, 60, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    ContactListRowContext context;
    context.useColorScheme = scheme;
    context.isPointed = pointed;
    cell.drawBackground(painter, QRectF(0, 4, 300, 53), context);
    // Ending the painter completes the drawing and releases the canvas before a pixel is read.
    painter.end();
    return canvas.pixelColor(150, int(y));
}

int channel(double value, double alpha)
{
    // This is ordinary blending over white, where the backdrop adds 1 - alpha. For 0.6671 at 0.7
    // it is 255 * (0.46697 + 0.3) = 195.6, so 196.
    return qRound(255 * (value * alpha + (1 - alpha)));
}

TEST_F(ContactCell, BackgroundColoursOfTheRowStates)
{
    ContactListCell cell;
    cell.setOutlineViewItem(&item);
    struct Case {
        const char* name;
        bool scheme, selected, pointed;
        qreal y;
        QColor colour;
    };
    const QColor pointedScheme(channel(0.6671, 0.7), channel(0.7376, 0.7), channel(0.7906, 0.7));
    const Case cases[] = {
        {"scheme, plain", true, false, false, 30, QColor(255, 255, 255)},
        {"scheme, pointed", true, false, true, 30, pointedScheme},
        {"scheme, selected, top", true, true, false, 3,
         QColor(channel(0.7376, 0.7), channel(0.7906, 0.7), channel(0.8294, 0.7))},
        {"scheme, selected, bottom", true, true, false, 59, pointedScheme},
        {"system, selected", false, true, false, 30, QColor(204, 204, 204)},
        {"system, pointed", false, false, true, 30, QColor(236, 236, 236)},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Selection is kept in the cell, while pointing comes in with the drawing context, so each
        // case sets the one and passes the other.
        cell.setIsSelected(t.selected);
        const QColor got = backgroundOf(cell, t.scheme, t.pointed, t.y);
        // The margin of 3 absorbs rounding and a gradient that has not quite reached its end
        // colour at the probe. White is far enough away from the scheme colours to fail.
        EXPECT_NEAR(got.red(), t.colour.red(), 3);
        EXPECT_NEAR(got.green(), t.colour.green(), 3);
        EXPECT_NEAR(got.blue(), t.colour.blue(), 3);
    }
}

}  // namespace
