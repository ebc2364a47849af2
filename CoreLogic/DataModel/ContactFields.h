#pragma once
// Contact-profile fields, statuses and group counters as texts and images,
// through the localized string table.
#include "CoreLogic/DataModel/Color.h"
#include "CoreLogic/DataModel/KeyValuePair.h"

#include <QList>
#include <QString>

class AgentContactStatus;
class QImage;

namespace Zorq {
class AgentContact;
class AgentContactGroup;
class AgentContactInfoBase;
}  // namespace Zorq

// Pairs (1..12, localized sign name).
QList<KeyValuePair> ZodiacSignList();
// Null outside 1..12.
QString ZodiacSignTitle(int sign);
QImage ZodiacImage(int sign);

// 1 male, 2 female (full or short caption); "-" for anything else.
QString SexCaption(int sex, bool shortCaption);

// "+" before a phone of more than 10 characters that lacks one.
QString PhoneWithPlus(const QString& phone);
// "+7 916 123-45-67" for 11 characters or more; shorter phones unchanged.
QString FormatPhoneNumber(const QString& phone);

// Status types: 0 offline, 1 online, 2 away, 3 do not disturb, 5 invisible,
// 6 extended status.
QString StatusUriForType(int type);  // null for types without a URI
QString StatusTitleForType(int type);
// A catalogue status's title in the interface's language: the catalogue is
// written in one language, its titles come from the string tables (an extended
// status's from "ExtStatuses"; its catalogue title where the table lacks it).
// Windows show it and the own status goes out with it.
QString LocalizedStatusTitle(const AgentContactStatus& status);
// A contact's or profile's status title: a catalogue status's title in the
// interface's language, a title of the peer's (or the user's) own as it stands,
// none as none.
QString StatusTitleInInterfaceLanguage(const Zorq::AgentContactInfoBase& record);
// The second service's images whenever the account is one of its accounts.
QString StatusImageNameForType(int type, bool oscarAccount, bool secondStyle);
QImage StatusImageForType(int type, bool oscarAccount, bool secondStyle);
// An extended status's own image (from the preferences store), the mobile
// status's image, else the second-style image of the type.
QString StatusImageNameForStatus(int type, const QString& uri, bool oscarAccount, bool large);

// The group's name; a group the server lists without one still has a title.
QString GroupDisplayName(const Zorq::AgentContactGroup& group);

// "<name> (<online>/<all>)", or "<name> (<all>)" for a special group, with
// the counts of the merged contact list.
QString GroupTitle(const Zorq::AgentContactGroup& group);

// A text whose runs say which colour each part is drawn in.
struct ColoredText {
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        Color color;
    };
    QString text;
    QList<Run> runs;  // a later run draws over an earlier one
};
// The group title in the title colour; its counters, split off by a tab
// where the "(" stood and without the ")", with the first counter in the
// counter colour.
ColoredText AttributedGroupTitle(const Zorq::AgentContactGroup& group, const Color& titleColor,
                                 const Color& counterColor);

// "<nickname> has a birthday in <n> days" / "... today|tomorrow|..."; null
// without a profile or a birthday.
QString BirthdayReminderText(const Zorq::AgentContact& contact);

// The day word for a count (Russian plural rules), or with `relative` and up
// to 2 days, today / tomorrow / the day after tomorrow.
QString DaysCaption(int days, bool relative);
