#pragma once
// Contact lists in one line per contact, for the ordering, merged-list and
// contact-tree tests: a contact is an id, a kind and optionally a group, a
// last message time and a nickname.
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>

namespace dmtest {

enum class Kind {
    Online,               // the plain online status
    Extended,             // an extended status (online, not plainly)
    Offline,              // the offline status
    NoStatus,             // no status known
    Phone,                // a phone contact (id = its phone)
    NotAuthorized,        // not authorized, no status
    NotAuthorizedOnline,  // not authorized, online status
    Temporary,            // temporary, no status
    Conference,           // a conference without status
    ConferenceOnline,     // a conference with the online status
};

struct Person {
    QString id;
    Kind kind = Kind::Online;
    QString group = {};  // by kind when empty: "1" or the special group
    std::optional<double> lastMessage = {};
    QString nick = {};  // the id when empty
    QStringList members = {};  // of a conference
};

inline std::shared_ptr<AgentContactStatus> statusWithZorqCode(int32_t zorqcode)
{
    if (auto s = AgentContactStatus::standardStatusForZorqCode(zorqcode, 0))
        return s;
    auto s = std::make_shared<AgentContactStatus>();
    s->setZorqcode(zorqcode);
    return s;
}

inline QString groupOfKind(Kind kind)
{
    switch (kind) {
    case Kind::Phone:
        return QStringLiteral("65537");
    case Kind::NotAuthorized:
    case Kind::NotAuthorizedOnline:
        return QStringLiteral("65535");
    case Kind::Temporary:
        return QStringLiteral("65536");
    case Kind::Conference:
    case Kind::ConferenceOnline:
        return QStringLiteral("65538");
    default:
        return QStringLiteral("1");
    }
}

inline std::unique_ptr<Zorq::AgentContact> makeContact(const Person& p, int number = 1)
{
    auto c = std::make_unique<Zorq::AgentContact>();
    if (p.kind == Kind::Phone) {
        c->setFlags(Zorq::kContactFlagPhone);
        c->setPhonesString(p.id);
    } else {
        c->setEmail(p.id);
    }
    c->setNickname(p.nick.isEmpty() ? p.id : p.nick);
    c->setGroupId(p.group.isEmpty() ? groupOfKind(p.kind) : p.group);
    c->setContactNumber(QStringLiteral("%1").arg(number, 10, 10, QLatin1Char('0')));
    switch (p.kind) {
    case Kind::Online:
    case Kind::NotAuthorizedOnline:
    case Kind::ConferenceOnline:
        c->setStatus(statusWithZorqCode(1));
        break;
    case Kind::Extended:
        c->setStatus(statusWithZorqCode(6));
        break;
    case Kind::Offline:
        c->setStatus(statusWithZorqCode(0));
        break;
    default:
        break;
    }
    if (p.kind == Kind::NotAuthorized || p.kind == Kind::NotAuthorizedOnline)
        c->setServerFlags(Zorq::kServerFlagNotAuthorized);
    if (p.kind == Kind::Temporary)
        c->setServerFlags(Zorq::kServerFlagTemporary);
    if (p.kind == Kind::Conference || p.kind == Kind::ConferenceOnline) {
        c->setFlags(Zorq::kContactFlagConference);
        c->setConferenceMembers(p.members);
    }
    if (p.lastMessage)
        c->setLastMessageTime(Platform::Date::fromTimeIntervalSinceReferenceDate(*p.lastMessage));
    return c;
}

inline Zorq::AgentContactGroup makeGroup(const QString& id, const QString& name, uint8_t index)
{
    Zorq::AgentContactGroup g;
    g.setId(id);
    g.setName(name);
    g.setIndex(index);
    return g;
}

// Adds the contacts in the given order, with the special groups they need;
// contact numbers go on from the list's count.
inline void addPeople(Zorq::AgentContactList& list, std::initializer_list<Person> people)
{
    int number = int(list.users().count()) + 1;
    for (const Person& p : people) {
        switch (p.kind) {
        case Kind::Phone:
            list.getPhoneContactsGroup();
            break;
        case Kind::NotAuthorized:
        case Kind::NotAuthorizedOnline:
            list.getWaitAuthorizationGroup();
            break;
        case Kind::Temporary:
            list.getTemporaryGroup();
            break;
        case Kind::Conference:
        case Kind::ConferenceOnline:
            list.getConferencesGroup();
            break;
        default:
            break;
        }
        list.addOrUpdateContact(makeContact(p, number++).get());
    }
}

// An account's list with the ordinary groups "1" ("Friends", index 1) and
// "2" ("Work", index 2) and the given contacts.
inline void fill(Zorq::AgentContactList& list, const QString& accountId, std::initializer_list<Person> people)
{
    list.setAccountId(accountId);
    for (const auto& g : {makeGroup(QStringLiteral("1"), QStringLiteral("Friends"), 1),
                          makeGroup(QStringLiteral("2"), QStringLiteral("Work"), 2)})
        list.addGroup(&g);
    addPeople(list, people);
}

inline QStringList ids(const Zorq::AgentContacts& contacts)
{
    QStringList out;
    for (const Zorq::AgentContact* c : contacts)
        out << c->getId();
    return out;
}

inline QStringList names(const Zorq::AgentContactGroups& groups)
{
    QStringList out;
    for (const Zorq::AgentContactGroup* g : groups)
        out << g->name();
    return out;
}

}  // namespace dmtest
