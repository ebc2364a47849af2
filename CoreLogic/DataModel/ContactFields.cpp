/*
 * Turns the data model's codes and records into what windows show: titles, captions, phone numbers
 * and images. The functions keep no state of their own; most texts come from a key sent through
 * loc(), and images from a file name passed to ImageNamed. Status titles and image names start
 * from the richer data, a status record or a URI, and fall back to the bare type. Group counts and
 * extended status images come from dataModelServices().
 */
#include "CoreLogic/DataModel/ContactFields.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/DataModelServices.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QImage>

#include <cstdlib>

using Platform::StringWithFormat;
using Zorq::loc;

QList<KeyValuePair> ZodiacSignList()
{
    QList<KeyValuePair> signs;
    for (unsigned sign = 1; sign <= 12; ++sign)
        signs.append(KeyValuePair(sign, loc(StringWithFormat(QStringLiteral("ZodiacSign%uTitle"), sign))));
    return signs;
}

QString ZodiacSignTitle(int sign)
{
    // Out-of-range signs return before a key such as ZodiacSign0Title is built.
    if (sign < 1 || sign > 12)
        return {};
    return loc(StringWithFormat(QStringLiteral("ZodiacSign%iTitle"), sign));
}

QImage ZodiacImage(int sign)
{
    return Zorq::ImageNamed(StringWithFormat(QStringLiteral("Zodiac_%iMac.png"), sign));
}

QString SexCaption(int sex, bool shortCaption)
{
    switch (sex) {
    case 1: return loc(shortCaption ? QStringLiteral("ContactSexMaleShortCaption") : QStringLiteral("ContactSexMaleCaption"));
    case 2:
        return loc(shortCaption ? QStringLiteral("ContactSexFemaleShortCaption")
                                : QStringLiteral("ContactSexFemaleCaption"));
    default: return QStringLiteral("-");
    }
}

QString PhoneWithPlus(const QString& phone)
{
    // The length test comes first, so an empty phone never reaches at(0). 79161234567 has 11
    // characters and gains the plus; a 10-character number stays as it is.
    if (phone.size() > 10 && phone.at(0) != u'+')
        return u'+' + phone;
    return phone;
}

QString FormatPhoneNumber(const QString& phone)
{
    if (phone.size() < 11)
        return phone;
    QString out = PhoneWithPlus(phone);
    // Each insert shifts what follows, so the order matters: +79161234567 becomes +7 9161234567,
    // then +7 916 1234567. The last two count from the end, giving +7 916 12345-67 and +7 916
    // 123-45-67; a longer number keeps its extra digits in the middle.
    out.insert(2, u' ');
    out.insert(6, u' ');
    out.insert(out.size() - 2, u'-');
    out.insert(out.size() - 5, u'-');
    return out;
}

QString StatusUriForType(int type)
{
    switch (type) {
    case 1: return QStringLiteral("STATUS_ONLINE");
    case 2: return QStringLiteral("STATUS_AWAY");
    case 3: return QStringLiteral("status_dnd");
    default: return {};
    }
}

QString StatusTitleForType(int type)
{
    switch (type) {
    case 0: return loc(QStringLiteral("StatusTitleOffline"));
    case 1:
    // A bare type carries no URI, so an extended status can only be named as online here;
    // LocalizedStatusTitle looks for its own title first.
    case 6: return loc(QStringLiteral("StatusTitleOnlain"));
    case 2: return loc(QStringLiteral("StatusTitleAway"));
    case 3: return loc(QStringLiteral("StatusTitleDnd"));
    case 5: return loc(QStringLiteral("StatusTitleInvisible"));
    default: return loc(QStringLiteral("StatusTitleUnknown"));
    }
}

QString LocalizedStatusTitle(const AgentContactStatus& status)
{
    constexpr int32_t kExtendedZorqCode = 6;
    // An extended status without a URI has no table key and falls through to the last line, where
    // type 6 gets the online title.
    if (status.zorqcode() == kExtendedZorqCode && !status.uri().isEmpty())
        return Platform::Bundle::mainBundle().localizedString(QStringLiteral("ExtStatus_") + status.uri(),
                                                              QStringLiteral("ExtStatuses"), status.title());
    // The second service's statuses beyond the own protocol's five, by their codes there.
    struct Named {
        int32_t zorqcode;
        uint32_t code;
        const char* key;
    };
    static constexpr Named kOscarOnly[] = {{1, 32, "StatusTitleFreeForChat"},
                                           {2, 5, "StatusTitleNotAvailable"},
                                           {3, 17, "StatusTitleOccupied"}};
    // Both codes must match: zorqcode 2 with code 5 gives StatusTitleNotAvailable, while 2 with
    // another code reads as away. This has to precede StatusTitleForType, which sees only the
    // zorqcode.
    for (const Named& named : kOscarOnly) {
        if (status.zorqcode() == named.zorqcode && status.code() == named.code)
            return Platform::LocalizedString(QString::fromLatin1(named.key));
    }
    return StatusTitleForType(status.zorqcode());
}

QString StatusTitleInInterfaceLanguage(const Zorq::AgentContactInfoBase& record)
{
    const QString& title = record.statusTitle();
    // Equality with the catalogue title is the only mark of a catalogue status, so a typed title
    // that happens to match it is translated too.
    if (!title.isEmpty() && record.status() && title == record.status()->title())
        return LocalizedStatusTitle(*record.status());
    return title;
}

QString StatusImageNameForType(int type, bool oscarAccount, bool secondStyle)
{
    struct Names {
        const char* second;
        const char* first;
        const char* oscar;
    };
    static constexpr Names kOffline{"StatusOffline2Mac.png", "StatusOfflineMac.png", "pexa_offline-mac.png"};
    static constexpr Names kOnline{"StatusOnline2Mac.png", "StatusOnlineMac.png", "pexa_online-mac.png"};
    static constexpr Names kAway{"StatusAway2Mac.png", "StatusAwayMac.png", "pexa_away-mac.png"};
    static constexpr Names kDnd{"StatusDontDisturb2Mac", "StatusDontDisturbMac", "pexa_dnd-mac.png"};
    static constexpr Names kInvisible{"StatusInvisible2Mac.png", "StatusInvisibleMac.png", "pexa_invisible-mac.png"};
    static constexpr Names kOther{"StatusGrayMac.png", "StatusGrayMac.png", "pexa_gray-mac.png"};
    // Types without a case, such as 4, keep the grey images.
    const Names* names = &kOther;
    switch (type) {
    case 0: names = &kOffline; break;
    case 1:
    case 6: names = &kOnline; break;
    case 2: names = &kAway; break;
    case 3: names = &kDnd; break;
    case 5: names = &kInvisible; break;
    default: break;
    }
    // The second service has one image per type, so secondStyle counts only for other accounts.
    return QLatin1String(oscarAccount ? names->oscar : secondStyle ? names->second : names->first);
}

QImage StatusImageForType(int type, bool oscarAccount, bool secondStyle)
{
    return Zorq::ImageNamed(StatusImageNameForType(type, oscarAccount, secondStyle));
}

QString StatusImageNameForStatus(int type, const QString& uri, bool oscarAccount, bool large)
{
    QString name;
    // The mobile URI wins over the type, even over type 6. An extended status whose path comes
    // back empty ends, still as type 6, at the online image.
    if (uri == QLatin1String("status_mobile"))
        name = QStringLiteral("status_vesk_mobile");
    else if (type == 6)
        name = Zorq::dataModelServices().extendedStatusImagePath(uri, large);
    return name.isEmpty() ? StatusImageNameForType(type, oscarAccount, true) : name;
}

QString GroupDisplayName(const Zorq::AgentContactGroup& group)
{
    return group.name().isEmpty() ? loc(QStringLiteral("UnnamedContactGroupTitle")) : group.name();
}

QString GroupTitle(const Zorq::AgentContactGroup& group)
{
    const auto counts = Zorq::dataModelServices().groupContactCounts(group);
    if (Zorq::AgentContactList::isSpecialGroupId(group.id()))
        return StringWithFormat(loc(QStringLiteral("GroupSpecTitleFormat")), group.name(), counts.contacts);
    return StringWithFormat(loc(QStringLiteral("GroupTitleFormat")), group.name(), counts.online, counts.contacts);
}

ColoredText AttributedGroupTitle(const Zorq::AgentContactGroup& group, const Color& titleColor,
                                 const Color& counterColor)
{
    ColoredText title{GroupTitle(group), {}};
    // Searching from the end passes over brackets in the group's own name. The close > 0 test
    // matters because lastIndexOf would take a start of -1 as the last character.
    const qsizetype close = title.text.lastIndexOf(u')');
    const qsizetype open = close > 0 ? title.text.lastIndexOf(u'(', close - 1) : -1;
    if (open >= 0) {
        // The closing bracket goes first; it lies after open, so open stays valid. "Friends
        // (3/10)" has open 8 and close 13 and ends up 13 characters long, with the tab at 8.
        title.text.remove(close, 1);
        title.text[open] = u'\t';
    }
    // Added after the edits so that its length fits the final text, and before the counter run,
    // which must come later to show over it.
    title.runs.append({0, title.text.size(), titleColor});
    if (open >= 0) {
        const qsizetype start = open + 1;
        // Starting after the tab ignores a slash in the group's name. For "Friends (3/10)" the run
        // is start 9, length 1; without a slash it covers the single count up to the end.
        const qsizetype slash = title.text.indexOf(u'/', start);
        const qsizetype end = slash < 0 ? title.text.size() : slash;
        title.runs.append({start, end - start, counterColor});
    }
    return title;
}

QString DaysCaption(int days, bool relative)
{
    // A negative count would read as today here; BirthdayReminderText returns before passing one.
    if (relative && days <= 2) {
        if (days == 2)
            return loc(QStringLiteral("AfterTomorrowCaption"));
        return loc(days == 1 ? QStringLiteral("TomorrowCaption") : QStringLiteral("TodayCaption"));
    }
    // 11 to 14 take the plural of many, whatever their last digit.
    const int lastTwo = std::abs(days) % 100;
    const int last = lastTwo % 10;
    // 21 passes this test and takes the one-day form by its last digit; 112 has lastTwo 12 and
    // takes the form of many.
    if (lastTwo >= 11 && lastTwo <= 14)
        return loc(QStringLiteral("MoreDaysCaption"));
    if (last >= 2 && last <= 4)
        return loc(QStringLiteral("TwoThreeFourDaysCaption"));
    if (last == 1)
        return loc(QStringLiteral("OneDayCaption"));
    return loc(QStringLiteral("MoreDaysCaption"));
}

QString BirthdayReminderText(const Zorq::AgentContact& contact)
{
    const Zorq::AgentContactInfo* profile = contact.contactInfo();
    if (!profile)
        return {};
    const int days = profile->getDaysToBirthday();
    if (days < 0)
        return {};  // no birthday: nothing to remind of
    const QString caption = DaysCaption(days, true);
    // This limit must match the one in DaysCaption: up to 2 the caption is a word such as tomorrow
    // and stands alone, from 3 on it is a plural that needs the number.
    if (days > 2)
        return StringWithFormat(loc(QStringLiteral("DesktopNtfBirthDayInDays")), contact.nickname(), days, caption);
    return StringWithFormat(loc(QStringLiteral("DesktopNtfBirthDayTodayOrTomorrow")), contact.nickname(), caption);
}
