#pragma once
// 10,000 contacts in 5 accounts, like large real ones, behind the contact
// tree's services: the fixture of the contact-list benchmarks.
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "CoreLogic/DataModel/SystemUtils.h"

#include "tests/CoreLogic/DataModel/ContactListFixtures.h"

#include <array>

namespace benchtree {

constexpr int kAccounts = 5;
constexpr int kContactsPerAccount = 2000;
constexpr int kGroupsPerAccount = 10;

// Names made of syllables, Latin in ids and Cyrillic in nicknames, so that a
// two-letter search matches a realistic share of the contacts.
constexpr const char* kLatin[] = {"ka", "lo", "mi", "ra", "sve", "ta", "no", "vi", "le", "da",
                                  "ser", "gei", "an", "na", "ol", "ga", "ik", "pe", "tro", "ma"};
constexpr const char* kCyrillic[] = {"ка", "ло", "ми", "ра", "све", "та", "но", "ви", "ле", "да",
                                     "сер", "гей", "ан", "на", "ол", "га", "ик", "пе", "тро", "ма"};
constexpr int kSyllables = 20;
constexpr const char* kDomains[] = {"zorq.zu", "inbox.zu", "list.zu", "bk.zu"};

inline QString name(const char* const* syllables, int seed, int count)
{
    QString out;
    for (int k = 0; k < count; ++k) {
        out += QString::fromUtf8(syllables[seed % kSyllables]);
        seed = seed / kSyllables + seed * 7 + 3;
    }
    return out;
}

// Accounts like large real ones: ordinary groups, a third of the contacts
// online, some with an extended status, some phone contacts, conferences and
// contacts waiting for authorization, recent chats scattered over the list.
class Accounts final : public ContactTreeServices {
public:
    Accounts()
    {
        // The heap as the client sets it up at start-up.
        KeepFreedHeapMemoryForReuse();
        const auto online = dmtest::statusWithZorqCode(1);
        const auto offline = dmtest::statusWithZorqCode(0);
        const auto extended = dmtest::statusWithZorqCode(6);
        for (int a = 0; a < kAccounts; ++a) {
            Zorq::AgentContactList& list = _lists[size_t(a)];
            list.setAccountId(QStringLiteral("%1_0").arg(a + 1));
            for (int g = 0; g < kGroupsPerAccount; ++g) {
                const auto group = dmtest::makeGroup(QString::number(g), QStringLiteral("Group %1").arg(g), uint8_t(g + 1));
                list.addGroup(&group);
            }
            list.getPhoneContactsGroup();
            list.getConferencesGroup();
            list.getWaitAuthorizationGroup();
            for (int i = 0; i < kContactsPerAccount; ++i) {
                Zorq::AgentContact c;
                c.setContactNumber(QStringLiteral("%1").arg(i + 1, 10, 10, QLatin1Char('0')));
                c.setGroupId(QString::number(i % kGroupsPerAccount));
                if (i % 97 == 0) {
                    c.setFlags(Zorq::kContactFlagPhone);
                    c.setPhonesString(QStringLiteral("7916%1%2").arg(a).arg(i, 6, 10, QLatin1Char('0')));
                } else {
                    c.setEmail(QStringLiteral("%1.%2%3@%4")
                                   .arg(name(kLatin, i * 31 + a, 2), name(kLatin, i * 17 + 5, 2))
                                   .arg(i % 1000)
                                   .arg(QString::fromLatin1(kDomains[i % 4])));
                }
                c.setNickname(name(kCyrillic, i * 31 + a, 2) + QLatin1Char(' ') + name(kCyrillic, i * 13 + 1, 3));
                if (i % 53 == 0)
                    c.setFlags(c.flags() | Zorq::kContactFlagConference);
                if (i % 71 == 0)
                    c.setServerFlags(Zorq::kServerFlagNotAuthorized);
                c.setStatus(i % 3 == 0 ? online : i % 11 == 0 ? extended : offline);
                if (i % 5 == 0)
                    c.setLastMessageTime(Platform::Date::fromTimeIntervalSinceReferenceDate(double((i * 31) % 9973)));
                list.addOrUpdateContact(&c);
            }
            _merged.append(&list);
        }
        setContactTreeServices(this);
    }
    ~Accounts() override { setContactTreeServices(nullptr); }

    const Zorq::CompositeContactList* compositeContactList() const override { return &_merged; }
    const Zorq::AgentContactList* accountContactList(const QString& id) const override
    {
        return _merged.findContactList(id);
    }

private:
    std::array<Zorq::AgentContactList, kAccounts> _lists;
    Zorq::CompositeContactList _merged;
};

inline Accounts& accounts()
{
    static Accounts shared;
    return shared;
}

}  // namespace benchtree
