/*
 * Builds a grid of captions and values and fills it from one record, either a contact or a
 * profile. Setting one record clears the other and runs updateInterface, which pushes every value
 * into its label again. Sex, age, birthday and location come from ProfileRows and need a profile;
 * a contact alone supplies just the id and its account. Missing values pass through
 * setStringValue, which swaps in the grey placeholder text. A click on the id link comes back
 * through didHyperlinkClick.
 */
#include "UserInfoMetricDatasViewController.h"

#include "ContactInfoLinks.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/Rows/ProfileRows.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "Platform/Localized.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace {

using Platform::loc;

// A widget's palette is read-only in place, so a copy is changed and set back; the label's other
// colours stay as they were.
void setLabelColor(QLabel* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// The gap between the birthday text and the zodiac image.
constexpr int kBDayAndZodiacImageDistance = 6;

}  // namespace

UserInfoMetricDatasViewController::UserInfoMetricDatasViewController(ApplicationManager* application, QWidget* parent)
    : _application(application), _view(new QWidget(parent))
{
    _view->setObjectName(QStringLiteral("UserInfoMetricDatasViewController"));
    auto* grid = new QGridLayout(_view);
    grid->setContentsMargins(0, 0, 0, 0);
    // Both captions are kept, since updateInterface switches between them with the kind of record.
    _emailCaption = loc("EmailCaption");
    _oscarCaption = loc("OscarNumberCaption");
    _emailCaptionLabel = new QLabel(_emailCaption, _view);
    _contactIdHLabel = new HyperLinkLabel(_view);
    _contactIdHLabel->setObjectName(QStringLiteral("contactIdHLabel"));
    grid->addWidget(_emailCaptionLabel, 0, 0);
    grid->addWidget(_contactIdHLabel, 0, 1);
    _emailCaptionLabel->hide();

    _sexAgeCaption = new QLabel(loc("SexAgeLabelCaption"), _view);
    _sexAndAgeLabel = new QLabel(_view);
    _sexAndAgeLabel->setObjectName(QStringLiteral("sexAndAgeLabel"));
    grid->addWidget(_sexAgeCaption, 1, 0);
    grid->addWidget(_sexAndAgeLabel, 1, 1);

    _birthdayCaption = new QLabel(loc("BirthdayLabelCaption"), _view);
    auto* birthdayRow = new QHBoxLayout;
    birthdayRow->setSpacing(kBDayAndZodiacImageDistance);
    _bDayLabel = new QLabel(_view);
    _bDayLabel->setObjectName(QStringLiteral("bDayLabel"));
    _zodiacImageView = new QLabel(_view);
    _zodiacImageView->setObjectName(QStringLiteral("zodiacImageView"));
    _zodiacHLabel = new HyperLinkLabel(_view);
    _zodiacHLabel->setObjectName(QStringLiteral("zodiacHLabel"));
    birthdayRow->addWidget(_bDayLabel);
    birthdayRow->addWidget(_zodiacImageView);
    birthdayRow->addWidget(_zodiacHLabel);
    birthdayRow->addStretch();
    grid->addWidget(_birthdayCaption, 2, 0);
    grid->addLayout(birthdayRow, 2, 1);

    _locationCaption = new QLabel(loc("LocationCaption"), _view);
    _locationLabel = new QLabel(_view);
    _locationLabel->setObjectName(QStringLiteral("locationLabel"));
    _locationLabel->setWordWrap(true);
    grid->addWidget(_locationCaption, 3, 0);
    grid->addWidget(_locationLabel, 3, 1);
    grid->setColumnStretch(1, 1);

    // Must be read before the first updateInterface call below: with no record yet, that call
    // turns the label grey, and grey would then be taken for the normal colour.
    _labelsInitColor = _sexAndAgeLabel->palette().color(QPalette::WindowText);
    // The id stays hidden: the window shows it in its copyable view.
    _contactIdHLabel->setHyperLinkUrl(Desktop::PlaceholderLinkUrl());
    _contactIdHLabel->setUnderlineLabel(false);
    _contactIdHLabel->setLinkDelegate(this);
    _contactIdHLabel->setToolTip(loc("NewLetterForContact"));
    _contactIdHLabel->hide();
    updateInterface();
}

UserInfoMetricDatasViewController::~UserInfoMetricDatasViewController()
{
    // The view goes while this object is still whole, because the id label holds a pointer to it
    // as its link delegate.
    _view.reset();
}

// With a contact and no profile, sex and age, birthday and location all fall back to the
// placeholder. Null is accepted and empties the block.
void UserInfoMetricDatasViewController::setContact(const Zorq::AgentContact* contact)
{
    _contact = contact;
    _contactInfo = nullptr;
    updateInterface();
}

void UserInfoMetricDatasViewController::setContactInfo(const Zorq::AgentContactInfo* contactInfo)
{
    _contactInfo = contactInfo;
    _contact = nullptr;
    updateInterface();
}

// The contact decides when there is one, the same order as in connectionId; with no record the
// answer is false.
bool UserInfoMetricDatasViewController::isOscarRecord() const
{
    if (_contact)
        return _contact->isOscarContact();
    return _contactInfo && _contactInfo->isOscarContact();
}

void UserInfoMetricDatasViewController::updateInterface()
{
    _contactIdHLabel->setStringValue(getContactId());
    const bool oscar = isOscarRecord();
    _emailCaptionLabel->setText(oscar ? _oscarCaption : _emailCaption);
    // A record of this kind gets an empty link instead of the mail placeholder.
    _contactIdHLabel->setHyperLinkUrl(oscar ? QUrl() : Desktop::PlaceholderLinkUrl());

    // Stays at its defaults when there is no profile, so the setters below also wipe what the
    // previous record showed.
    ProfileRows::Details shown;
    QImage zodiacImage;
    if (_contactInfo) {
        // Remains unset without an application or a main account connection, and details() is then
        // called without a time.
        std::optional<Platform::Date> serverTime;
        if (ApplicationManager* app = _application) {
            if (AccountConnection* main = app->mainAccountConnection())
                serverTime = main->serverTime();
        }
        shown = ProfileRows::details(*_contactInfo, serverTime);
        zodiacImage = getZodiacImage();
    }
    setStringValue(shown.sexAndAge, _sexAndAgeLabel);
    setBithdayString(shown.birthday, shown.zodiac, zodiacImage);
    setStringValue(shown.location, _locationLabel);
}

void UserInfoMetricDatasViewController::setStringValue(const QString& value, QLabel* label)
{
    // "-" counts as missing just like an empty string, because the value getters use it for a
    // missing part.
    if (value.isEmpty() || value == u"-") {
        label->setText(loc("NoData"));
        setLabelColor(label, Desktop::EmptyValueColor());
    } else {
        label->setText(value);
        // The colour is set back each time, as the label may still be grey from an earlier empty
        // value.
        setLabelColor(label, _labelsInitColor);
    }
}

void UserInfoMetricDatasViewController::setBithdayString(const QString& birthday, const QString& zodiac,
                                                         const QImage& zodiacImage)
{
    // The sign is shown only beside a birthday. For example, "1 May" with "Taurus" gives "1 May /"
    // followed by image and link; "1 May" alone has no slash, and "Taurus" alone shows the
    // placeholder and no sign.
    const bool withZodiac = !birthday.isEmpty() && !zodiac.isEmpty();
    if (birthday.isEmpty())
        setStringValue(QString(), _bDayLabel);
    else
        setStringValue(withZodiac ? birthday + QStringLiteral(" /") : birthday, _bDayLabel);
    _zodiacHLabel->setVisible(withZodiac);
    _zodiacImageView->setVisible(withZodiac);
    if (!withZodiac) {
        // Clears the link too, so the hidden label does not keep the previous person's horoscope
        // page.
        _zodiacHLabel->setHyperLinkUrl(QUrl());
        return;
    }
    _zodiacHLabel->setStringValue(zodiac);
    _zodiacHLabel->setTextColor(Desktop::AccessedLinkColor());
    _zodiacHLabel->setUnderlineLabel(false);
    _zodiacHLabel->setHyperLinkUrl(QUrl(getZodiacSightURLString()));
    _zodiacImageView->setPixmap(QPixmap::fromImage(zodiacImage));
}

QString UserInfoMetricDatasViewController::contactIdShown(const Zorq::AgentContact* contact,
                                                          const Zorq::AgentContactInfo* info)
{
    return ProfileRows::shownId(contact, info);
}

// Names the account that didHyperlinkClick opens the letter with; empty when no record is set.
QString UserInfoMetricDatasViewController::connectionId() const
{
    if (_contact)
        return _contact->accountId();
    return _contactInfo ? _contactInfo->accountId() : QString();
}

QString UserInfoMetricDatasViewController::getBirthdayString() const
{
    // Works out the whole set of details and takes one field, leaving out the server time that
    // updateInterface passes.
    return _contactInfo ? ProfileRows::details(*_contactInfo, {}).birthday : QString();
}

QString UserInfoMetricDatasViewController::getZodiacString() const
{
    return _contactInfo ? ProfileRows::details(*_contactInfo, {}).zodiac : QString();
}

QImage UserInfoMetricDatasViewController::getZodiacImage() const
{
    // Uses the sign stored in the profile, not one worked out here from the birthday.
    return _contactInfo ? ZodiacImage(_contactInfo->zodiac()) : QImage();
}

QString UserInfoMetricDatasViewController::getZodiacSightURLString() const
{
    // The birthday is optional and is dereferenced below, so it has to be checked along with the
    // profile.
    if (!_contactInfo || !_contactInfo->birthday())
        return {};
    // Fully encoded, because setBithdayString parses this text back into a QUrl.
    return Desktop::HoroscopeUrl(*_contactInfo->birthday()).toString(QUrl::FullyEncoded);
}

QString UserInfoMetricDatasViewController::getLocationString() const
{
    return _contactInfo ? ProfileRows::details(*_contactInfo, {}).location : QStringLiteral("-");
}

QString UserInfoMetricDatasViewController::getFormatValueStringWithLeftPart(const QString& left, const QString& right)
{
    return ProfileRows::leftAndRight(left, right);
}

bool UserInfoMetricDatasViewController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    // Clicks on other labels, or without a record, open nothing. The result is true on every path,
    // including when there is no application to open the link.
    if (label != _contactIdHLabel || (!_contact && !_contactInfo))
        return true;
    if (ApplicationManager* app = _application)
        app->confirmAndOpenUrl(Desktop::MailComposeUrl(getContactId()), ApplicationManager::kOpenUrlWithAuth,
                               connectionId());
    return true;
}
