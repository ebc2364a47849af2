/*
 * Implements the base contact record (address, nickname, phones, status) and the profile built on
 * it, with copying, stored form, and age and birthday arithmetic. Copies give the result of the
 * setters: a blank nickname becomes the id and phones are reduced to digit-only entries, so the
 * address has to be in place before the nickname. The selected phone is only an index into the
 * phone list; it may lie outside the list, and the readers here allow for that. Two free functions
 * at the end split a full contact id at its bar.
 */
#include "CoreLogic/DataModel/AgentContactInfo.h"

#include "CoreLogic/DataModel/DataModelServices.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/ServiceDomains.h"
#include "CoreLogic/DataModel/StoredForm.h"
#include "CoreLogic/DataModel/TextFunctions.h"

#include "Platform/PlistValue.h"
#include "Platform/StringFormat.h"

#include <QDate>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Zorq {
namespace {

using Stored::key;

// Cuts `text` before the last ".<label>" in it, ignoring case; unchanged
// when absent.
bool cutBeforeLastLabel(QString& text, const char* label)
{
    // The search runs from the end, and everything after the match goes too: with label "example",
    // "mail.example.com" becomes "mail".
    const qsizetype at = text.lastIndexOf(u'.' + QString::fromLatin1(label), -1, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    text.truncate(at);
    return true;
}

// The anniversary of a birthday (month, day) in a year; a 29 February
// birthday falls on 28 February in common years.
QDate anniversary(const QDate& birthday, int year)
{
    // Asking for day 29 in a 28-day February would give an invalid QDate, so the day is capped at
    // the month's length in that year.
    const int day = std::min(birthday.day(), QDate(year, birthday.month(), 1).daysInMonth());
    return QDate(year, birthday.month(), day);
}

// What setNickname leaves on a record whose id is `id`.
QString acceptedNickname(const QString& nickname, const QString& id)
{
    QString trimmed = TrimmedText(nickname);
    return trimmed.isEmpty() ? id : trimmed;
}

// Phones that setPhonesString would give back unchanged from their joined
// text: each one non-empty and digits only (so free of commas and blanks).
bool phonesSurviveTheirText(const QStringList& phones)
{
    // An empty list passes, so a record without phones takes the direct copy.
    return std::all_of(phones.cbegin(), phones.cend(),
                       [](const QString& phone) { return !phone.isEmpty() && IsAllDigits(phone); });
}

}  // namespace

// ---- base record ----

// assign() would clear this record (its id is then the plain e-mail), set the
// e-mail and nickname through their setters and the phones through their
// joined text; the result is the same.
AgentContactInfoBase::AgentContactInfoBase(const AgentContactInfoBase& other)
    : _selectedPhone(other._selectedPhone),
      _accountId(other._accountId),
      _email(other._email),
      _nickname(acceptedNickname(other._nickname, other._email)),
      _status(other._status),
      _statusUri(other._statusUri),
      _statusTitle(other._statusTitle),
      _statusDescription(other._statusDescription),
      _isOscar(other.isOscarContact())
{
    // The direct copy is only a shortcut for lists the text form would not change. Otherwise the
    // text route applies its rules: a single entry "12,34" becomes the two phones "12" and "34",
    // and an entry "4a" is dropped.
    if (phonesSurviveTheirText(other._phones))
        _phones = other._phones;
    else
        setPhonesString(other.getPhonesString());
}

void AgentContactInfoBase::initBase()
{
    _accountId = QString();
    _email = QString();
    // Empty, so the next setEmail also fills the nickname.
    _nickname = QStringLiteral("");
    _status.reset();
    _phones.clear();
    _statusUri = QString();
    _statusTitle = QString();
    _statusDescription = QString();
    _selectedPhone = 0;
}

QString AgentContactInfoBase::getId() const
{
    return _email;
}

void AgentContactInfoBase::clear()
{
    initBase();
}

void AgentContactInfoBase::assign(const AgentContactInfoBase& other)
{
    // Without this check clear() would wipe the source before it is read.
    if (this == &other)
        return;
    // The call is virtual, so a derived record also resets its own fields here; derived code must
    // copy those fields after this method, not before.
    clear();
    _accountId = other._accountId;
    if (_status != other._status)
        _status = other._status;
    // The address goes first because setNickname falls back to getId(), which for a plain record
    // is the address.
    setEmail(other._email);
    setNickname(other._nickname);
    setPhonesString(other.getPhonesString());
    _selectedPhone = other._selectedPhone;
    _statusUri = other._statusUri;
    _statusTitle = other._statusTitle;
    _statusDescription = other._statusDescription;
    // Worked out from the source now instead of copying its stored flag. getProfilePath reads the
    // stored result and does not work it out again.
    _isOscar = other.isOscarContact();
}

void AgentContactInfoBase::copyIdentity(const AgentContactInfoBase& other)
{
    // Same order as in assign(): a blank source nickname then falls back to this record's id,
    // built from the new address.
    setEmail(other._email);
    setNickname(other._nickname);
}

void AgentContactInfoBase::copyStatus(const AgentContactInfoBase& other)
{
    _status = other._status;
    _statusUri = other._statusUri;
    _statusTitle = other._statusTitle;
    _statusDescription = other._statusDescription;
}

bool AgentContactInfoBase::hasId(const QString& id) const
{
    const QString own = getId();
    // A null id matches nothing, not even another null one. Since getId() is virtual, a phone
    // contact is compared by its phones or contact number, not by its address.
    return !own.isNull() && !id.isNull() && own.compare(id, Qt::CaseInsensitive) == 0;
}

QString AgentContactInfoBase::getDisplayName() const
{
    return _nickname.isEmpty() ? getId() : _nickname;
}

QString AgentContactInfoBase::getEmailName() const
{
    // The first "@" divides the address, here and in getEmailDomain: "a@b@c" gives the name "a"
    // and the domain "b@c". Without an "@" both return null, which getProfilePath tests.
    const qsizetype at = _email.indexOf(u'@');
    return at < 0 ? QString() : _email.left(at);
}

QString AgentContactInfoBase::getEmailDomain() const
{
    const qsizetype at = _email.indexOf(u'@');
    return at < 0 ? QString() : _email.mid(at + 1);
}

bool AgentContactInfoBase::isOscarContact() const
{
    // A protocol known to the services settles the question; the form of the address counts only
    // when they return null.
    const QString protocol = dataModelServices().selfContactProtocol(*this);
    if (!protocol.isNull())
        return protocol == QLatin1String("oscar");
    qsizetype at = _email.indexOf(u'@');
    // A bare id such as "12345" counts as an OSCAR contact.
    if (at < 0)
        return true;
    // Whether "@<pseudo-domain>" occurs, without building that text per call.
    const QLatin1String pseudoDomain(kOscarPseudoDomain);
    // Tries each "@" in turn, not just the first. The position after an "@" is at most the text's
    // length, so sliced() stays in range even for a trailing "@".
    for (; at >= 0; at = _email.indexOf(u'@', at + 1)) {
        if (QStringView(_email).sliced(at + 1).startsWith(pseudoDomain))
            return true;
    }
    return false;
}

QString AgentContactInfoBase::getProfilePath() const
{
    QString domain = getEmailDomain();
    const QString name = getEmailName();
    if (domain.isNull())
        return {};
    if (!cutBeforeLastLabel(domain, kMailTopLabel) && _isOscar)
        cutBeforeLastLabel(domain, kOscarTopLabel);
    cutBeforeLastLabel(domain, kMainMailLabel);
    return Platform::StringWithFormat(QStringLiteral("%@/%@"), domain, name);
}

void AgentContactInfoBase::setEmail(const QString& email)
{
    _email = email;
    // Only an empty nickname follows the address. Once filled, it stays as it is when the address
    // changes later.
    if (_nickname.isEmpty())
        setNickname(email);
}

void AgentContactInfoBase::setNickname(const QString& nickname)
{
    const QString trimmed = TrimmedText(nickname);
    // The fallback is a copy of the id taken now, so a later change of id does not reach the
    // nickname.
    _nickname = trimmed.isEmpty() ? getId() : trimmed;
}

QString AgentContactInfoBase::getPhonesString() const
{
    return _phones.isEmpty() ? QString() : _phones.join(u',');
}

void AgentContactInfoBase::setPhonesString(const QString& text)
{
    // The old list goes even when the new text is blank. The text "7901, abc,,7902" leaves "7901"
    // and "7902"; the selected index is not touched.
    _phones.clear();
    const QString trimmed = TrimmedText(text);
    if (trimmed.isEmpty())
        return;
    for (const QString& part : trimmed.split(u',')) {
        const QString phone = TrimmedText(part);
        if (!phone.isEmpty() && IsAllDigits(phone))
            _phones.append(phone);
    }
}

QString AgentContactInfoBase::getPhoneAt(int index) const
{
    return index >= 0 && index < _phones.size() ? _phones.at(index) : QString();
}

QString AgentContactInfoBase::getSelectedPhone() const
{
    if (_phones.isEmpty())
        return {};
    // The index can be -1 in a cleared profile, or past the end after the list was replaced; the
    // first phone then stands in.
    return _selectedPhone >= 0 && _selectedPhone < _phones.size() ? _phones.at(_selectedPhone) : _phones.first();
}

bool AgentContactInfoBase::hasPhone(const QString& phone) const
{
    return _phones.contains(phone);
}

void AgentContactInfoBase::setPhoneAt(int index, const QString& phone)
{
    // Builds a new list and leaves the old one intact while it is being read. With phones "1" and
    // "2", index 1 and an empty text give just "1", while index 5 and "3" give "1", "2", "3".
    QStringList phones;
    bool matched = false;
    for (qsizetype i = 0; i < _phones.size(); ++i) {
        const bool here = i == index;
        matched = matched || here;
        const QString& entry = here ? phone : _phones.at(i);
        if (!entry.isEmpty())
            phones.append(entry);
    }
    // An index outside the list means append. A matched index with an empty phone has already
    // removed its entry, so nothing is added.
    if (!matched && !phone.isEmpty())
        phones.append(phone);
    _phones = phones;
    // An index left outside the list moves to the last phone, or to 0 when the list is empty:
    // removing the second of two phones while it is selected (index 1) selects index 0.
    if (_selectedPhone < 0 || _selectedPhone >= _phones.size())
        _selectedPhone = std::max<int32_t>(int32_t(_phones.size()) - 1, 0);
}

int AgentContactInfoBase::selectPhone(const QString& phone)
{
    // Reset before the search, so a failed call returns -1 but leaves the first phone selected.
    _selectedPhone = 0;
    if (phone.isEmpty())
        return -1;
    const qsizetype at = _phones.indexOf(phone);
    if (at < 0)
        return -1;
    _selectedPhone = int32_t(at);
    return _selectedPhone;
}

// ---- profile ----

void AgentContactInfo::init()
{
    _firstName = QString();
    _lastName = QString();
    _sex = 0;
    _birthday.reset();
    _cityId = 0;
    _location = QString();
    _zodiac = 0;
    _birthDay = 0;
    _birthMonth = 0;
    _countryId = 0;
    _authorizationRequired = false;
    _updateTime.reset();
    // Marks "no selection", unlike the base record, which clears to 0.
    _selectedPhone = -1;
}

// Gives the same result as assign() on a new profile; the location is trimmed here because
// setLocation is bypassed.
AgentContactInfo::AgentContactInfo(const AgentContactInfo& other)
    : AgentContactInfoBase(other),
      _firstName(other._firstName),
      _lastName(other._lastName),
      _sex(other._sex),
      _birthday(other._birthday),
      _cityId(other._cityId),
      _location(TrimmedOrNil(other._location)),
      _zodiac(other._zodiac),
      _birthDay(other._birthDay),
      _birthMonth(other._birthMonth),
      _countryId(other._countryId),
      _authorizationRequired(other._authorizationRequired),
      _updateTime(other._updateTime)
{
}

void AgentContactInfo::clear()
{
    // The base goes first: it sets the selected phone to 0, and init() must then replace that with
    // -1.
    AgentContactInfoBase::clear();
    init();
}

void AgentContactInfo::assign(const AgentContactInfo& other)
{
    if (this == &other)
        return;
    // Has to come before the copies below, because it calls the virtual clear(), which resets the
    // profile's fields too.
    AgentContactInfoBase::assign(other);
    _firstName = other._firstName;
    _lastName = other._lastName;
    _sex = other._sex;
    _authorizationRequired = other._authorizationRequired;
    _birthday = other._birthday;
    _cityId = other._cityId;
    setLocation(other._location);
    _zodiac = other._zodiac;
    _birthDay = other._birthDay;
    _birthMonth = other._birthMonth;
    _countryId = other._countryId;
    _updateTime = other._updateTime;
}

void AgentContactInfo::setLocation(const QString& v)
{
    _location = TrimmedOrNil(v);
}

int AgentContactInfo::getAge(const std::optional<Platform::Date>& date) const
{
    if (!_birthday)
        return 0;
    // The birthday is read as a GMT day and the reference date as a local one. Reading the
    // birthday in local time could move it to the day before or after.
    const QDate born = GmtCalendarDay(*_birthday);
    const QDate on = LocalCalendarDay(date.value_or(Platform::Date::now()));
    if (!born.isValid() || !on.isValid())
        return 0;
    int age = on.year() - born.year();
    // Leaving here for the birth year or an earlier one keeps the subtraction below from producing
    // -1.
    if (age <= 0)
        return 0;
    // Takes a year off before the birthday: born 15 June 1990, the age on 14 June 2020 is 30 - 1 =
    // 29, and a day later it is 30.
    if (on.month() < born.month() || (on.month() == born.month() && on.day() < born.day()))
        --age;
    return age;
}

int32_t AgentContactInfo::getHoursSinceUpdate() const
{
    constexpr int32_t kNever = std::numeric_limits<int32_t>::max();
    if (!_updateTime)
        return kNever;
    const double seconds = Platform::Date::now().timeIntervalSince(*_updateTime);
    // Written as a negation so that NaN is caught as well as an update time in the future; both
    // count as never updated.
    if (!(seconds >= 0))
        return kNever;
    const double hours = std::floor(seconds / 3600.0);
    // Compared as double before the cast, since converting a value beyond the int32_t range is
    // undefined. For example, 7199 seconds give 1 hour.
    return hours >= double(kNever) ? kNever : int32_t(hours);
}

int AgentContactInfo::getDaysToBirthday() const
{
    if (!_birthday)
        return -1;
    // Both ends as calendar days: the birthday was stored at midnight GMT,
    // today is the user's local day.
    const QDate born = GmtCalendarDay(*_birthday);
    const QDate today = LocalCalendarDay(Platform::Date::now());
    if (!born.isValid() || !today.isValid())
        return -1;
    QDate next = anniversary(born, today.year());
    // A birthday today is not earlier than today, so it gives 0. Born 29 February 1992 and asked
    // on 1 March 2023, this year's 28 February has passed, the next date is 29 February 2024, and
    // the result is 365.
    if (next < today)
        next = anniversary(born, today.year() + 1);
    return int(today.daysTo(next));
}

// The nickname, status, account id and authorization flag are not written; after loading, the
// nickname is the address again.
Platform::PlistDictionary AgentContactInfo::toDictionary() const
{
    Platform::PlistDictionary d;
    Stored::insertText(d, "e", email(), true);
    Stored::insertText(d, "cf", _firstName, true);
    Stored::insertText(d, "cl", _lastName, true);
    Stored::insertText(d, "ca", _location, true);
    const std::pair<const char*, int32_t> numbers[] = {{"cs", _sex},       {"cc", _cityId},     {"cz", _zodiac},
                                                       {"cd", _birthDay},  {"cm", _birthMonth}, {"co", _countryId}};
    for (const auto& [k, v] : numbers) {
        if (v != 0)
            d.insert(key(k), v);
    }
    Stored::insertDate(d, "cb", _birthday);
    Stored::insertDate(d, "ct", _updateTime);
    if (!phones().isEmpty()) {
        d.insert(key("p"), Stored::fromTexts(phones()));
        // A selection of -1 is written as 4294967295. The index is stored only together with
        // phones, as it means nothing without them.
        d.insert(key("i"), uint32_t(_selectedPhone));
    }
    return d;
}

bool AgentContactInfo::fromDictionary(const Platform::PlistDictionary& d)
{
    clear();
    // Needs the cleared record: with the nickname empty, this call fills it too. If the address is
    // missing, the other fields stay at their cleared values.
    setEmail(Stored::text(d.value(key("e"))));
    if (email().isEmpty())
        return false;
    _firstName = Stored::text(d.value(key("cf")));
    _lastName = Stored::text(d.value(key("cl")));
    _sex = Stored::int32(d.value(key("cs")));
    _cityId = Stored::int32(d.value(key("cc")));
    _zodiac = Stored::int32(d.value(key("cz")));
    _countryId = Stored::int32(d.value(key("co")));
    _birthDay = Stored::int32(d.value(key("cd")));
    _birthMonth = Stored::int32(d.value(key("cm")));
    setLocation(Stored::text(d.value(key("ca"))));
    _birthday = Stored::date(d.value(key("cb")));
    _updateTime = Stored::date(d.value(key("ct")));
    if (const Platform::PlistValue* phones = d.find(key("p")))
        setPhones(Stored::texts(*phones));
    if (const Platform::PlistValue* selected = d.find(key("i")))
        _selectedPhone = Stored::int32(*selected);
    return true;
}

qsizetype AgentContactInfos::indexOfId(const QString& id) const
{
    for (qsizetype i = 0; i < count(); ++i) {
        // Null entries are skipped, and the first match wins. A null id gives -1, because hasId
        // refuses it.
        if (at(i) && at(i)->hasId(id))
            return i;
    }
    return -1;
}

}  // namespace Zorq

QString AccountIdFromContactFullId(const QString& fullId)
{
    // Only the first bar separates: "acc|12|3" gives the account "acc" here and the contact "12|3"
    // in the function below. Without a bar both return null.
    const qsizetype bar = fullId.indexOf(u'|');
    return bar < 0 ? QString() : fullId.left(bar);
}

QString ContactIdFromContactFullId(const QString& fullId)
{
    const qsizetype bar = fullId.indexOf(u'|');
    return bar < 0 ? QString() : fullId.mid(bar + 1);
}
