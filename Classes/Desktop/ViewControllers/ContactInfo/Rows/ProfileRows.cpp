/*
 * Turns profile records into display texts through their getters, changing nothing in them.
 * searchResult() and details() share ageText(), and details() joins its result with the sex
 * caption through leftAndRight(), which supplies the dashes. shownId() works alone and prefers the
 * listed contact to the profile record.
 */
#include "Classes/Desktop/ViewControllers/ContactInfo/Rows/ProfileRows.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DateFunctions.h"

namespace ProfileRows {

namespace {

// An age of 0 counts as unknown and gives an empty text, which leftAndRight() then shows as "-".
QString ageText(const Zorq::AgentContactInfo& info, const std::optional<Platform::Date>& today)
{
    const int age = info.getAge(today);
    return age == 0 ? QString() : QString::number(age);
}

}  // namespace

SearchResult searchResult(const Zorq::AgentContactInfo& info, const std::optional<Platform::Date>& today)
{
    QString id = info.email();
    if (info.isOscarContact()) {
        const qsizetype at = id.indexOf(u'@');
        // "12345@host" is cut to "12345"; an id without "@" stays whole.
        if (at >= 0)
            id = id.left(at);
    }
    return {info.nickname(), id, ageText(info, today)};
}

Details details(const Zorq::AgentContactInfo& info, const std::optional<Platform::Date>& today)
{
    Details out;
    out.sexAndAge = leftAndRight(SexCaption(info.sex(), false), ageText(info, today));
    if (info.birthday())
        out.birthday = LongDateString(info.birthday());
    out.zodiac = ZodiacSignTitle(info.zodiac());
    out.location = info.location().isEmpty() ? QStringLiteral("-") : info.location();
    return out;
}

QString shownId(const Zorq::AgentContact* contact, const Zorq::AgentContactInfo* info)
{
    if (contact) {
        if (contact->isOscarContact()) {
            const QString name = contact->getEmailName();
            // Only a null name falls back to the full e-mail; an empty one that is not null is
            // returned as it is.
            return name.isNull() ? contact->email() : name;
        }
        return contact->getId();
    }
    if (info)
        return info->isOscarContact() ? info->getEmailName() : info->getId();
    return QStringLiteral("-");
}

QString leftAndRight(const QString& left, const QString& right)
{
    // A part may come as "-" already (an unknown sex).
    const auto missing = [](const QString& part) { return part.isEmpty() || part == u"-"; };
    if (missing(left) && missing(right))
        return QStringLiteral("-");
    // At least one part is present here: an empty left and "25" give "- / 25".
    return (missing(left) ? QStringLiteral("-") : left) + QStringLiteral(" / ") +
           (missing(right) ? QStringLiteral("-") : right);
}

}  // namespace ProfileRows
