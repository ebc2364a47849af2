#pragma once
// The base of every person-like record (the contact-list entry and the
// profile): account, id, nickname, presence, phones and extended-status
// texts; the profile itself; and the functions that split a full contact id
// ("<account connection id>|<contact id>").
#include "CoreLogic/DataModel/ManagedList.h"

#include "Platform/Date.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class AgentContactStatus;

namespace Platform {
class PlistDictionary;
}

namespace Zorq {

class AgentContactInfoBase {
public:
    AgentContactInfoBase() = default;
    virtual ~AgentContactInfoBase() = default;

    // The e-mail.
    virtual QString getId() const;
    // Resets every field; the second-service flag keeps its value.
    virtual void clear();

    // Runs this record's own clear, then copies the source's base fields.
    void assign(const AgentContactInfoBase& other);
    void copyIdentity(const AgentContactInfoBase& other);  // e-mail, nickname
    void copyStatus(const AgentContactInfoBase& other);    // status and its three texts

    // True when the id is set and equals `id` ignoring case.
    bool hasId(const QString& id) const;
    // The nickname when not empty, else the id.
    QString getDisplayName() const;
    // The e-mail before / after its first "@"; null without "@".
    QString getEmailName() const;
    QString getEmailDomain() const;
    // The record belongs to the second messenger service: an account's self
    // contact answers by its account's protocol; any other record by its
    // e-mail (no "@", or the pseudo-domain of numeric ids).
    bool isOscarContact() const;
    bool oscarFlag() const { return _isOscar; }
    void setOscar(bool isOscar) { _isOscar = isOscar; }
    // "<domain>/<name>" of the person's page on the service's social network
    // (the service's mail labels cut off the domain); null without "@".
    QString getProfilePath() const;

    const QString& accountId() const { return _accountId; }
    void setAccountId(const QString& accountId) { _accountId = accountId; }
    const QString& email() const { return _email; }
    // Also the nickname while that is empty.
    void setEmail(const QString& email);
    const QString& nickname() const { return _nickname; }
    // Trimmed of U+0001..U+0020; the id when nothing is left.
    void setNickname(const QString& nickname);

    const std::shared_ptr<AgentContactStatus>& status() const { return _status; }
    void setStatus(std::shared_ptr<AgentContactStatus> status) { _status = std::move(status); }
    const QString& statusUri() const { return _statusUri; }
    void setStatusUri(const QString& uri) { _statusUri = uri; }
    const QString& statusTitle() const { return _statusTitle; }
    void setStatusTitle(const QString& title) { _statusTitle = title; }
    const QString& statusDescription() const { return _statusDescription; }
    void setStatusDescription(const QString& description) { _statusDescription = description; }

    // Phones: decimal digits when set from a text; none is an empty list.
    const QStringList& phones() const { return _phones; }
    void setPhones(const QStringList& phones) { _phones = phones; }
    // Joined with ","; null without phones.
    QString getPhonesString() const;
    // Keeps the comma-separated parts that are decimal digits only, trimmed.
    void setPhonesString(const QString& text);
    QString getPhoneAt(int index) const;  // null out of range
    // The selected phone, the first when the selection is out of range.
    QString getSelectedPhone() const;
    bool hasPhone(const QString& phone) const;
    // Replaces the phone at the index (an empty one drops it; a new index
    // appends) and keeps the selection within the phones.
    void setPhoneAt(int index, const QString& phone);
    // Selects the first equal phone and returns its index; -1 (selection 0)
    // when there is none.
    int selectPhone(const QString& phone);
    int32_t selectedPhoneIndex() const { return _selectedPhone; }
    void setSelectedPhoneIndex(int32_t index) { _selectedPhone = index; }

protected:
    // Field by field, with the outcome of assign() on a fresh record: the
    // nickname and phones as their setters would leave them, the
    // second-service flag as the source answers it.
    AgentContactInfoBase(const AgentContactInfoBase& other);
    AgentContactInfoBase& operator=(const AgentContactInfoBase&) = delete;

    void initBase();

    int32_t _selectedPhone = 0;

private:
    QString _accountId;
    QString _email;
    QString _nickname = QStringLiteral("");
    std::shared_ptr<AgentContactStatus> _status;
    QStringList _phones;
    QString _statusUri;
    QString _statusTitle;
    QString _statusDescription;
    bool _isOscar = false;
};

// A person's profile as the server returns it for a profile request or a
// search, with the time it was fetched.
class AgentContactInfo final : public AgentContactInfoBase {
public:
    AgentContactInfo() { init(); }
    // The outcome of assign() on a new profile, copied field by field.
    AgentContactInfo(const AgentContactInfo& other);
    AgentContactInfo& operator=(const AgentContactInfo& other)
    {
        assign(other);
        return *this;
    }
    ~AgentContactInfo() override = default;

    void clear() override;
    void assign(const AgentContactInfo& other);

    const QString& firstName() const { return _firstName; }
    void setFirstName(const QString& v) { _firstName = v; }
    const QString& lastName() const { return _lastName; }
    void setLastName(const QString& v) { _lastName = v; }
    int32_t sex() const { return _sex; }  // 1 male, 2 female, 0 not given
    void setSex(int32_t v) { _sex = v; }
    const std::optional<Platform::Date>& birthday() const { return _birthday; }
    void setBirthday(const std::optional<Platform::Date>& v) { _birthday = v; }
    int32_t cityId() const { return _cityId; }
    void setCityId(int32_t v) { _cityId = v; }
    const QString& location() const { return _location; }
    // Trimmed of U+0001..U+0020; none when empty.
    void setLocation(const QString& v);
    int32_t zodiac() const { return _zodiac; }
    void setZodiac(int32_t v) { _zodiac = v; }
    int32_t birthDayOfMonth() const { return _birthDay; }
    void setBirthDayOfMonth(int32_t v) { _birthDay = v; }
    int32_t birthMonth() const { return _birthMonth; }
    void setBirthMonth(int32_t v) { _birthMonth = v; }
    int32_t countryId() const { return _countryId; }
    void setCountryId(int32_t v) { _countryId = v; }
    bool authorizationRequired() const { return _authorizationRequired; }
    void setAuthorizationRequired(bool v) { _authorizationRequired = v; }
    const std::optional<Platform::Date>& updateTime() const { return _updateTime; }
    void setUpdateTime(const std::optional<Platform::Date>& v) { _updateTime = v; }

    // Whole years on the given day (today when none); 0 without a birthday.
    // The birthday is a calendar day (kept at midnight GMT); the given date is
    // read as a local calendar day.
    int getAge(const std::optional<Platform::Date>& date = std::nullopt) const;
    // Whole hours since the update time; INT32_MAX without one or when it
    // lies in the future.
    int32_t getHoursSinceUpdate() const;
    // Calendar days from today to the next birthday, 0 on the day itself; -1
    // without a birthday. In common years a 29 February birthday falls on
    // 28 February.
    int getDaysToBirthday() const;

    // Stored form: "e", "cf", "cl", "ca" when not empty; "cs", "cc", "cz",
    // "cd", "cm", "co" when not 0; "cb", "ct" when set; "p" and "i" with phones.
    Platform::PlistDictionary toDictionary() const;
    // False (after clearing) when the dictionary has no e-mail.
    bool fromDictionary(const Platform::PlistDictionary& d);

private:
    void init();

    QString _firstName;
    QString _lastName;
    int32_t _sex = 0;
    std::optional<Platform::Date> _birthday;
    int32_t _cityId = 0;
    QString _location;
    int32_t _zodiac = 0;
    int32_t _birthDay = 0;
    int32_t _birthMonth = 0;
    int32_t _countryId = 0;
    bool _authorizationRequired = false;
    std::optional<Platform::Date> _updateTime;
};

// Search results and pending profile requests.
class AgentContactInfos final : public IMC::ManagedListT<AgentContactInfo> {
public:
    // The first profile whose id equals `id` ignoring case; -1 when none.
    qsizetype indexOfId(const QString& id) const;
};

}  // namespace Zorq

// The text before / after the first "|"; null without one.
QString AccountIdFromContactFullId(const QString& fullId);
QString ContactIdFromContactFullId(const QString& fullId);
