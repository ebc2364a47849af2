/*
 * Turns the state of a contact or group into painted outline rows. Setters load images ahead of
 * time, layout() computes rectangles and subtitle without painting, and drawWithFrame() paints
 * what layout() left non-empty; editorFrame() uses the same layout, so the rename editor lines up
 * with the drawn name. Because one cell serves many rows, state left from the previous row
 * persists until it is set again. Set the display configuration and the authorization flag before
 * setContact(), which alone computes the blog icon from them, and set the icon's alpha last, since
 * refreshing the icon resets it.
 */
#include "ContactListCell.h"

#include "ContactAvatarHolder.h"
#include "ContactStatusHolder.h"
#include "ControlDrawingHelper.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/AvatarSubsystem/AvatarCommon.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/Color.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "Platform/Localized.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>

#include <cmath>

namespace {

constexpr int kStatusTypeNotAuthorized = 7;
constexpr qreal kNameFontSize = 12;
constexpr qreal kSmallFontSize = 9.5;

QColor grey(double white, double alpha = 1.0)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

QColor rgb(double r, double g, double b, double alpha)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}

// Solid colours fill the area; two different ones make a top-to-bottom gradient.
void fillArea(QPainter& painter, const QRectF& area, const QColor& from, const QColor& to)
{
    if (from == to) {
        painter.fillRect(area, from);
        return;
    }
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(area, gradient);
}

// "Control" and "control background" of the system look.
QColor controlColor()
{
    return QGuiApplication::palette().color(QPalette::Button);
}

QColor controlBackgroundColor()
{
    return QGuiApplication::palette().color(QPalette::Base);
}

// A contact without a status counts as code 0.
int32_t zorqcodeOf(const Zorq::AgentContact& contact)
{
    return contact.status() ? contact.status()->zorqcode() : 0;
}

}  // namespace

bool ContactHasPhones(const Zorq::AgentContact& contact)
{
    if (!contact.phones().isEmpty())
        return true;
    const Zorq::AgentContactInfo* info = contact.contactInfo();
    return info && !info->phones().isEmpty();
}

// ---- ContactListCell: state ----

void ContactListCell::setContact(const Zorq::AgentContact* contact, AccountConnection* account)
{
    if (!contact)
        return;
    // There is no shortcut for an unchanged pointer: setting the same contact again picks up
    // changes in its data. Both pointers are read again at paint time, so they must outlive the
    // cell's use of them.
    _contact = contact;
    _accountConnection = account;
    updatePhoto();
    updateStatusImage();
    updateIndicators();
}

// Refreshes only the status icon. The photo, phone and blog images keep what they had, so a flag
// that affects those needs more than this.
template <typename T>
void ContactListCell::setAndUpdate(T& field, T value)
{
    if (field == value)
        return;
    field = value;
    updateStatusImage();
}

void ContactListCell::setHasNewMessages(bool v)
{
    setAndUpdate(_hasNewMessages, v);
}

void ContactListCell::setHasNewBlogs(bool v)
{
    setAndUpdate(_hasNewBlogs, v);
}

void ContactListCell::setIsTypingMessage(bool v)
{
    setAndUpdate(_isTypingMessage, v);
}

void ContactListCell::setIsAuthRequest(bool v)
{
    setAndUpdate(_isAuthRequest, v);
}

void ContactListCell::setLastChatMessageFlags(uint32_t flags)
{
    setAndUpdate(_lastChatMessageFlags, flags);
}

void ContactListCell::setShowPhoto(bool v)
{
    if (_showPhoto == v)
        return;
    _showPhoto = v;
    updatePhoto();
}

void ContactListCell::setShowStatus(bool v)
{
    setAndUpdate(_showStatus, v);
}

bool ContactListCell::shouldShowPhoto()
{
    return AgentDataHolder::shared().showAvatars();
}

void ContactListCell::updatePhoto()
{
    // Cleared first so that an early return leaves nothing of the previous row's contact behind.
    _needsAvatarPhoto = false;
    _isAvatarPresent = false;
    _contactImage = {};
    _contactImageName.clear();
    if (!_contact || !_showPhoto || !shouldShowPhoto())
        return;
    ContactAvatarHolder holder(_contact->getId(), kAvatarTypeSmall);
    holder.setIsPhoneContact(_contact->isPhoneContact());
    holder.setIsConference(_contact->isConference());
    _contactImage = holder.getAvatarImage();
    _contactImageName = holder.pickedImageName();
    _needsAvatarPhoto = holder.isNeedsAvatarPhoto();
    // The holder also reports fixed phone and conference pictures as present; here the flag is
    // narrowed to exclude them.
    _isAvatarPresent = holder.isAvatarPresent() && !_contact->isPhoneContact() && !_contact->isConference();
}

QString ContactListCell::statusImageNameForContact() const
{
    // The order is the priority: authorization request, new message, typing, then the contact's
    // own kind and status. A conference with both an unread message and somebody typing therefore
    // shows the message icon. The event icons work without a contact.
    if (_isAuthRequest)
        return QStringLiteral("AuthRequestMac.png");
    if (_hasNewMessages) {
        return Zorq::IsWakeUpSignal(_lastChatMessageFlags) ? QStringLiteral("WakeUpMac.png")
                                                            : QStringLiteral("ChatMessageMac.png");
    }
    if (_isTypingMessage) {
        return _contact && _contact->isConference() ? QStringLiteral("ConferenceTypingMsgMac.png")
                                                    : QStringLiteral("ContactTypingMsgMac.png");
    }
    if (!_contact)
        return {};
    const Zorq::AgentContact& c = *_contact;
    if (c.isPhoneContact())
        return QStringLiteral("status_phone.png");
    if (c.isConference())
        return QStringLiteral("ConferenceMac.png");
    if (c.isNotAuthorized() || c.isTemporary())
        return StatusImageNameForType(kStatusTypeNotAuthorized, c.isOscarContact(), true);
    // A status with a non-empty uri brings its own image name; the others are looked up by number.
    if (c.status() && !c.status()->uri().isEmpty())
        return c.status()->image();
    return StatusImageNameForType(zorqcodeOf(c), c.isOscarContact(), true);
}

void ContactListCell::updateStatusImage()
{
    // Reset even when the name turns out unchanged, so a half-faded blink does not carry over to
    // the next row.
    _statusImageAlpha = 1.0;
    const QString name = _showStatus ? statusImageNameForContact() : QString();
    // The image is reloaded only when the name differs, which keeps repeated setter calls cheap.
    if (name == _statusImageName)
        return;
    _statusImageName = name;
    _statusImage = name.isEmpty() ? QImage() : ContactStatusHolder::loadImageFromPath(name);
}

void ContactListCell::updateIndicators()
{
    // Needs a contact: setContact() calls this only after storing one.
    const Zorq::AgentContact& c = *_contact;
    _phoneImage = ContactHasPhones(c) ? Zorq::ImageNamed(QStringLiteral("PhoneIndicatorMac.png")) : QImage();
    const bool temporary = _accountConnection && _accountConnection->contactList() &&
                           _accountConnection->contactList()->isTemporaryContactId(c.getId());
    // The icon needs an account, the contact list display, no pending authorization request and a
    // contact that is not temporary. layout() places the blog text under looser conditions, so
    // text can appear without an icon.
    const bool blog = _accountConnection && _displayConf == kDisplayContactList && !_isAuthRequest && !temporary &&
                      !c.blogText().isEmpty();
    _blogImage = blog ? Zorq::ImageNamed(QStringLiteral("BlogMessageMac.png")) : QImage();
}

// ---- ContactListCell: layout and drawing ----

ContactListCell::Layout ContactListCell::layout(const QRectF& frame) const
{
    Layout out;
    if (!_contact)
        return out;
    const Zorq::AgentContact& c = *_contact;
    const qreal x = frame.x();
    const qreal y = frame.y();
    const qreal h = frame.height();
    // Space is reserved by the preference, not by _showPhoto, so a row with its own photo switched
    // off keeps the same indent.
    const bool avatars = shouldShowPhoto();
    qreal m = 10;
    if (avatars) {
        // For a frame at 0,0 of 200 by 40: side is 34, the avatar becomes 32 by 32 at 11,4 after
        // the inset, and the text margin m is 52.
        const qreal side = h - 6;
        out.avatar = QRectF(10, y + 3, side, side).adjusted(1, 1, -1, -1);
        m = side + 8 + 10;
    }
    // Left edges count from 0 while the right edge follows the frame, ending 10 before it. With
    // the 200 wide frame tw is 138; an icon moves tx from 52 to 72 and cuts tw to 118, so tx + tw
    // stays 190.
    qreal tw = x + frame.width() - m - 10;
    qreal tx = m;
    if (!_statusImage.isNull()) {
        out.icon = QRectF(m, y + 5, 16, 16);
        tx = m + 20;
        tw -= 20;
    }
    qreal nameWidth = tw;
    if (!_phoneImage.isNull()) {
        const qreal pw = _phoneImage.width();
        const qreal ph = _phoneImage.height();
        // Right-aligned in the text column and roughly centred on the name line. A 12 by 15 image
        // lands at x 178, y 3 in the example, and the name shrinks to 102, leaving a gap of 4.
        out.phone = QRectF(tx + tw - pw, y + 3 + std::ceil((19 - ph) * 0.5) - 2, pw, ph);
        nameWidth = tw - (pw + 4);
    }
    out.name = QRectF(tx, y + 6, nameWidth, 19);
    // The visible list is tested first, so a contact with both flags is drawn italic.
    if (c.flags() & Zorq::kContactFlagVisibleList)
        out.nameFontType = ControlDrawingHelper::kFontItalic;
    else if (c.flags() & Zorq::kContactFlagInvisibleList)
        out.nameFontType = ControlDrawingHelper::kFontUnderline;
    // Without avatars the row is a single line: subtitle and blog text are dropped.
    if (!avatars)
        return out;

    // Phone contacts and conferences are settled before the authorization cases, so a request flag
    // does not change their subtitle.
    if (_displayConf == kDisplayContactList) {
        if (c.isPhoneContact()) {
            const QString phone = c.getActivePhone();
            out.subtitle = phone.isEmpty() ? Platform::LocalizedString(QStringLiteral("NoPhoneContactCellCaption"))
                                           : FormatPhoneNumber(phone);
        } else if (c.isConference()) {
            out.subtitle = StatusTitleForType(zorqcodeOf(c));
        } else if (_isAuthRequest) {
            out.subtitle = Platform::LocalizedString(QStringLiteral("ContactCellSubtitleAuthRequest"));
            out.subtitleBold = true;
        } else if (c.isNotAuthorized()) {
            out.subtitle = Platform::LocalizedString(QStringLiteral("ContactCellSubtitleUnauthorized"));
        } else if (c.isTemporary()) {
            out.subtitle = Platform::LocalizedString(QStringLiteral("StatusTitleTemporary"));
        } else {
            out.subtitle = ShownStatusTitle(c);
        }
    } else if (_displayConf == kDisplayVisibilityLists && _accountConnection &&
               !_accountConnection->isMainConnection()) {
        out.subtitle = c.accountId();
    }
    // Uses the full tw, not nameWidth, because only the name gives way to the phone indicator.
    if (!out.subtitle.isEmpty())
        out.subtitleRect = QRectF(tx, y + 21, tw, 16);

    if (_displayConf == kDisplayContactList && !c.blogText().isEmpty()) {
        // The blog line moves up into the subtitle's place when there is no subtitle.
        const qreal lineY = y + (out.subtitle.isEmpty() ? 22 : 36);
        if (!_blogImage.isNull()) {
            QSizeF size = _blogImage.size();
            // Small icons keep their size and are centred in a box of 10; larger ones are scaled
            // into it. An 8 by 8 icon ends 2 below lineY; a 20 by 10 one becomes 10 by 5 and ends
            // 3 below.
            const bool fits = size.width() <= 10 && size.height() <= 10;
            qreal iconY = lineY;
            if (fits)
                iconY += std::ceil((10 - size.height()) * 0.5);
            else
                size.scale(10, 10, Qt::KeepAspectRatio);
            iconY += std::ceil((16 - size.height()) * 0.5) - 3;
            // Hangs to the left of the text column, so the blog text starts at the same x as the
            // name.
            out.blogIcon = QRectF(QPointF(tx - 4 - size.width(), iconY), size);
        }
        out.blogText = QRectF(tx, lineY, tw, 16);
    }
    return out;
}

void ContactListCell::drawBackground(QPainter& painter, const QRectF& frame,
                                     const ContactListRowContext& context) const
{
    if (context.isDragStarting)
        return;
    const bool raised = _isSelected || context.isPointed;
    const qreal right = frame.right() + (_outlineViewItem ? 0 : 2);
    // Starts at 0, so the fill covers the indent too. It reaches 1 above the frame and 2 below it,
    // or 3 below when selected or pointed: a frame from 40 to 80 is filled from 39 to 82 or 83.
    const QRectF area(0, frame.y() - 1, right, frame.height() + (raised ? 4 : 3));
    QColor from;
    QColor to;
    if (context.useColorScheme) {
        // Selection wins over the pointer in both colour schemes.
        if (_isSelected) {
            from = rgb(0.7376, 0.7906, 0.8294, 0.7);
            to = rgb(0.6671, 0.7376, 0.7906, 0.7);
        } else if (context.isPointed) {
            from = to = rgb(0.6671, 0.7376, 0.7906, 0.7);
        } else {
            from = to = grey(1.0, 0.95);
        }
    } else if (_isSelected) {
        from = to = _outlineViewItem ? grey(0.8) : controlColor();
    } else {
        from = to = context.isPointed ? grey(0.925) : controlBackgroundColor();
    }
    fillArea(painter, area, from, to);
}

void ContactListCell::drawWithFrame(QPainter& painter, const QRectF& frame,
                                    const ContactListRowContext& context) const
{
    drawBackground(painter, frame, context);
    if (!_contact)
        return;
    const Layout l = layout(frame);
    // Online contacts get the darker text. The name and blog line share this colour, while the
    // subtitle stays the lighter grey.
    const QColor text = _contact->isOnline() ? grey(0.102) : grey(0.5137);
    if (!l.avatar.isEmpty())
        ControlDrawingHelper::drawImage(painter, _contactImage, l.avatar, true, 5, 1.0);
    if (!l.icon.isEmpty()) {
        // The blink alpha applies only while there is something to draw attention to; otherwise
        // the icon is opaque.
        ControlDrawingHelper::drawImage(painter, _statusImage, l.icon, false, 0,
                                        needStatusImageAlpha() ? _statusImageAlpha : 1.0);
    }
    if (!l.phone.isEmpty())
        ControlDrawingHelper::drawImage(painter, _phoneImage, l.phone, false, 0, 1.0);
    ControlDrawingHelper::drawSimpleTextLine(painter, _contact->nickname(), l.name, text, kNameFontSize,
                                             l.nameFontType);
    if (!l.subtitle.isEmpty()) {
        ControlDrawingHelper::drawSimpleTextLine(painter, l.subtitle, l.subtitleRect, grey(0.5137), kSmallFontSize,
                                                 l.subtitleBold ? ControlDrawingHelper::kFontBold : 0);
    }
    if (!l.blogIcon.isEmpty())
        ControlDrawingHelper::drawImage(painter, _blogImage, l.blogIcon, false, 0, 1.0);
    if (!l.blogText.isEmpty())
        ControlDrawingHelper::drawSimpleTextLine(painter, _contact->blogText(), l.blogText, text, kSmallFontSize, 0);
}

// The photo, icon and subtitle stay in view while the name is edited.
QRectF ContactListCell::editorFrame(const QRectF& frame, qreal editorHeight) const
{
    const QRectF name = layout(frame).name;
    // Empty when there is no contact or the row is too narrow for a name.
    if (name.isEmpty())
        return frame;
    const qreal left = name.x() - 3;
    // No taller than the name's line: the status line below it stays readable.
    const qreal height = std::min({editorHeight, name.height(), frame.height()});
    // Centred on the name line and kept inside the frame. For a name at y 6, height 19, an editor
    // height of 15 gives top 8, and 24 is cut to 19 with top 6. Limiting height to the frame's
    // also keeps the clamp's bounds in order.
    const qreal top = std::clamp(name.top() - (height - name.height()) / 2, frame.top(), frame.bottom() - height);
    return {left, top, frame.right() - 2 - left, height};
}

// ---- ContactListGroupingCell ----

void ContactListGroupingCell::drawWithFrame(QPainter& painter, const QRectF& frame, bool isSelected,
                                            const ContactListRowContext& context) const
{
    if (context.isDragStarting)
        return;
    const QRectF area(0, frame.y() - 1, frame.right(), frame.height() + (isSelected ? 2 : 1));
    if (context.useColorScheme) {
        const double r1 = isSelected ? 0.7376 : 0.8606;
        const double g1 = isSelected ? 0.7906 : 0.9224;
        const double b1 = isSelected ? 0.8294 : 0.9676;
        const double r0 = isSelected ? 0.6671 : 0.7782;
        // The bottom colour reuses r1 and g1 as its green and blue. When selected this yields the
        // same two colours as a selected contact row.
        fillArea(painter, area, rgb(r1, g1, b1, 0.7), rgb(r0, r1, g1, 0.7));
    } else {
        const QColor solid = isSelected ? grey(0.8) : controlColor();
        fillArea(painter, area, solid, solid);
    }
    const QColor line = grey(0.7843);
    // The rules lie just outside the frame: for y 40 and height 20 they are at 38 and 61.
    ControlDrawingHelper::drawHorzLine(painter, frame.y() - 2, 0, frame.right(), line);
    ControlDrawingHelper::drawHorzLine(painter, frame.y() + frame.height() + 1, 0, frame.right(), line);

    const ContactListViewDataItem* item = _outlineViewItem;
    if (item && item->objectType() == kContactListViewDataItemGroup && item->objectAsContactGroup()) {
        // A copy, so that putting the display name in for the title does not rename the group in
        // the data model.
        Zorq::AgentContactGroup group = *item->objectAsContactGroup();
        group.setName(GroupDisplayName(group));
        const ColoredText title =
            AttributedGroupTitle(group, Color::calibratedWhite(0.102), Color::calibratedRgb(0, 0.5373, 0));
        ControlDrawingHelper::drawSimpleAttributedTextLine(painter, title, frame, kNameFontSize, 0);
    } else {
        // Account rows, and a cell with no item, show the text given to setStringValue().
        ControlDrawingHelper::drawSimpleTextLine(painter, _stringValue, frame, grey(0.102), kNameFontSize, 0);
    }
}

QRectF ContactListGroupingCell::editorFrame(const QRectF& frame)
{
    QRectF out = frame.adjusted(0, 0, -2, 0);
    // Moves only the top edge, so the bottom stays put: a frame from 0 to 20 becomes 2 to 20, 18
    // high.
    if (out.top() < 2)
        out.setTop(2);
    return out;
}
