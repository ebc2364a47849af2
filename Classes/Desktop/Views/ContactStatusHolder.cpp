/*
 * Turns the state of a contact or profile into a cached icon, icon name, title and tag. An update
 * does the image first, then the title; the boolean setters start one through setNewBoolValue,
 * while a new contact, profile or set of message flags waits for the next update. When both
 * pointers are set, the contact wins. The pointers are held raw and read at each update, so their
 * objects must still be alive then.
 */
#include "Classes/Desktop/Views/ContactStatusHolder.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/ImageUtils.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "Platform/Localized.h"

#include <QDir>

namespace {

constexpr int kIconSize = 16;

// A record without a status object counts as code 0.
int32_t recordZorqcode(const Zorq::AgentContactInfoBase& record)
{
    return record.status() ? record.status()->zorqcode() : 0;
}

}  // namespace

QString ShownStatusTitle(const Zorq::AgentContactInfoBase& record)
{
    const QString title = StatusTitleInInterfaceLanguage(record);
    return title.isEmpty() ? StatusTitleForType(recordZorqcode(record)) : title;
}

ContactStatusHolder::ContactStatusHolder(const Zorq::AgentContact* contact, AccountConnection* account)
    : _contact(contact), _accountConnection(account)
{
}

ContactStatusHolder::ContactStatusHolder(const Zorq::AgentContactInfo* contactInfo, AccountConnection* account)
    : _contactInfo(contactInfo), _accountConnection(account)
{
}

void ContactStatusHolder::setNewBoolValue(bool value, bool& variable)
{
    // The reference is to one of the holder's own flags. It must be stored before
    // updateStatusInfo(), because the image and title code read the members.
    if (variable == value)
        return;
    variable = value;
    updateStatusInfo();
}

void ContactStatusHolder::updateStatusInfo()
{
    updateStatusImage();
    updateStatusTitle();
}

QString ContactStatusHolder::getStatusImagePathForContact()
{
    // Reset first, so that each early return below leaves -1 and only a plain status sets a code.
    // The order of the tests is the priority: an authorization request hides new messages, and
    // those hide typing.
    _statusTag = -1;
    const Zorq::AgentContact& c = *_contact;
    if (_isAuthRequest)
        return QStringLiteral("AuthRequestMac.png");
    if (c.isNotAuthorized())
        return QStringLiteral("StatusGrayMac.png");
    if (_hasNewMessages) {
        // The flags must be set before setHasNewMessages(true), since setting them alone
        // recomputes nothing.
        if (Zorq::IsWakeUpSignal(_lastChatMessageFlags))
            return QStringLiteral("WakeUpMac.png");
        return QStringLiteral("ChatMessageMac.png");
    }
    if (_isTypingMessage)
        return c.isConference() ? QStringLiteral("ConferenceTypingMsgMac.png")
                                : QStringLiteral("ContactTypingMsgMac.png");
    if (c.isPhoneContact())
        return QStringLiteral("status_phone.png");
    if (c.isConference())
        return QStringLiteral("ConferenceMac.png");
    const int32_t zorqcode = recordZorqcode(c);
    // Stored before the mobile test, so the mobile icon carries the code too.
    _statusTag = zorqcode;
    if (c.statusUri() == QLatin1String("status_mobile"))
        return QStringLiteral("status_vesk_mobile");
    return StatusImageNameForType(zorqcode, c.isOscarContact(), true);
}

QString ContactStatusHolder::getStatusImagePathforContactInfo() const
{
    const Zorq::AgentContactInfo& info = *_contactInfo;
    return StatusImageNameForStatus(recordZorqcode(info), info.statusUri(), info.isOscarContact(), false);
}

void ContactStatusHolder::updateStatusImage()
{
    QString name;
    if (_contact)
        name = getStatusImagePathForContact();
    else if (_contactInfo)
        name = getStatusImagePathforContactInfo();
    // An unchanged name skips loading and scaling again; a file rewritten under the same path is
    // therefore not reread.
    if (name == _statusImageName)
        return;
    _statusImageName = name;
    _statusImage = loadImageFromPath(name);
}

QImage ContactStatusHolder::loadImageFromPath(const QString& path)
{
    QImage image;
    if (path.isEmpty())
        image = Zorq::ImageNamed(QStringLiteral("StatusGrayMac.png"));
    else if (QDir::isAbsolutePath(path))
        image = QImage(path);
    else
        image = Zorq::ImageNamed(path);
    // Only the width is tested: 32 x 32 is scaled, while 16 x 20 stays as it is.
    if (!image.isNull() && image.width() != kIconSize)
        image = ScaledImage(image, kIconSize, kIconSize, 0, 0);
    return image;
}

QString ContactStatusHolder::getStatusTitleFromContact() const
{
    // The order differs from that of the icons: phone and conference come before authorization. A
    // phone contact with an authorization request shows the request icon beside its number. Typing
    // and new messages leave the title alone.
    const Zorq::AgentContact& c = *_contact;
    if (c.isPhoneContact()) {
        const QString phone = c.getSelectedPhone();
        return phone.isEmpty() ? Platform::LocalizedString(QStringLiteral("NoPhoneContactCellCaption"))
                               : FormatPhoneNumber(phone);
    }
    if (c.isConference())
        return StatusTitleForType(recordZorqcode(c));
    if (_isAuthRequest)
        return Platform::LocalizedString(QStringLiteral("ContactCellSubtitleAuthRequest"));
    if (c.isNotAuthorized())
        return Platform::LocalizedString(QStringLiteral("ContactCellSubtitleUnauthorized"));
    if (c.isTemporary())
        return Platform::LocalizedString(QStringLiteral("StatusTitleTemporary"));
    return ShownStatusTitle(c);
}

QString ContactStatusHolder::getStatusTitleFromContactInfo() const
{
    return ShownStatusTitle(*_contactInfo);
}

void ContactStatusHolder::updateStatusTitle()
{
    if (_contact)
        _statusTitle = getStatusTitleFromContact();
    else if (_contactInfo)
        _statusTitle = getStatusTitleFromContactInfo();
    else
        _statusTitle = QString();
}
