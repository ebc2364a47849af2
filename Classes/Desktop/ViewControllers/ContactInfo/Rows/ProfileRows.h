#pragma once
// What the contact windows show of a profile record, as texts: a row of the
// search results and the profile window's detail block. Empty where the
// record has no value, unless said otherwise.
#include "Platform/Date.h"

#include <QString>

#include <optional>

namespace Zorq {
class AgentContact;
class AgentContactInfo;
}  // namespace Zorq

namespace ProfileRows {

// A search result's row: the name, the e-mail (the number before "@" of a
// second-service record) and the age in years on `today`.
struct SearchResult {
    QString name;
    QString id;
    QString age;
};
SearchResult searchResult(const Zorq::AgentContactInfo& info, const std::optional<Platform::Date>& today = {});

// The detail block: "sex / age" ("-" for a missing part, "-" alone when both
// are), the birthday, its zodiac sign's title, the location ("-" without one).
struct Details {
    QString sexAndAge;
    QString birthday;
    QString zodiac;
    QString location;
};
Details details(const Zorq::AgentContactInfo& info, const std::optional<Platform::Date>& today);

// The id the detail block shows: the contact's, else the profile's; the
// number before "@" of a second-service record; "-" without either.
QString shownId(const Zorq::AgentContact* contact, const Zorq::AgentContactInfo* info);
// "left / right", "-" for a missing part (empty or "-"), "-" alone when both are missing.
QString leftAndRight(const QString& left, const QString& right);

}  // namespace ProfileRows
