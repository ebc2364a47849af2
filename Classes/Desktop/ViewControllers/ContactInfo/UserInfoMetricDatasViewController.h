#pragma once
// The profile window's detail block: sex and age, birthday with the zodiac
// sign (a link to its horoscope page) and image, and location, each "NoData"
// in grey when missing; and the person's id as a hidden link that writes a
// letter to it. It shows the window's profile, else its contact (not owned:
// the window keeps both alive while the block shows them).
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Platform/QObjectOwner.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>

class ApplicationManager;
class QLabel;
class QWidget;

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}  // namespace Zorq

class UserInfoMetricDatasViewController final : public QObject, public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    // `application` opens the mail link and tells the server's time; null for a view shown alone.
    explicit UserInfoMetricDatasViewController(ApplicationManager* application, QWidget* parent = nullptr);
    ~UserInfoMetricDatasViewController() override;

    QWidget* view() const { return _view; }
    const Zorq::AgentContact* contact() const { return _contact; }
    const Zorq::AgentContactInfo* contactInfo() const { return _contactInfo; }
    // Each drops the other record and refreshes.
    void setContact(const Zorq::AgentContact* contact);
    void setContactInfo(const Zorq::AgentContactInfo* contactInfo);
    void updateInterface();

    // ---- values ----
    // The contact's, else the profile's: the number before "@" for a second-service record; "-" without one.
    QString getContactId() const { return contactIdShown(_contact, _contactInfo); }
    static QString contactIdShown(const Zorq::AgentContact* contact, const Zorq::AgentContactInfo* info);
    // The account connection of the record.
    QString connectionId() const;
    // Empty without a birthday.
    QString getBirthdayString() const;
    QString getZodiacString() const;
    QImage getZodiacImage() const;
    // Empty without a profile with a birthday.
    QString getZodiacSightURLString() const;
    // "-" without a location.
    QString getLocationString() const;
    // "left / right", "-" for a missing part, "-" alone when both are missing.
    static QString getFormatValueStringWithLeftPart(const QString& left, const QString& right);

    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;

    // ---- the block's parts, for the window and the tests ----
    QLabel* emailCaptionLabel() const { return _emailCaptionLabel; }
    HyperLinkLabel* contactIdHLabel() const { return _contactIdHLabel; }
    QLabel* sexAndAgeLabel() const { return _sexAndAgeLabel; }
    QLabel* bDayLabel() const { return _bDayLabel; }
    HyperLinkLabel* zodiacHLabel() const { return _zodiacHLabel; }
    QLabel* zodiacImageView() const { return _zodiacImageView; }
    QLabel* locationLabel() const { return _locationLabel; }
    QLabel* sexAgeCaption() const { return _sexAgeCaption; }
    QLabel* birthdayCaption() const { return _birthdayCaption; }
    QLabel* locationCaption() const { return _locationCaption; }

private:
    void setStringValue(const QString& value, QLabel* label);
    void setBithdayString(const QString& birthday, const QString& zodiac, const QImage& zodiacImage);
    bool isOscarRecord() const;

    ApplicationManager* _application;
    QObjectOwner<QWidget> _view;
    const Zorq::AgentContact* _contact = nullptr;
    const Zorq::AgentContactInfo* _contactInfo = nullptr;
    QLabel* _emailCaptionLabel = nullptr;
    QString _emailCaption;
    QString _oscarCaption;
    HyperLinkLabel* _contactIdHLabel = nullptr;
    QLabel* _sexAgeCaption = nullptr;
    QLabel* _birthdayCaption = nullptr;
    QLabel* _locationCaption = nullptr;
    QLabel* _sexAndAgeLabel = nullptr;
    QLabel* _bDayLabel = nullptr;
    QLabel* _locationLabel = nullptr;
    HyperLinkLabel* _zodiacHLabel = nullptr;
    QLabel* _zodiacImageView = nullptr;
    QColor _labelsInitColor;
};
