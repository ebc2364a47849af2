/*
 * Keeps a table of who is typing to the account and reports starts and stops through the functions
 * handed in. A notice stamps its entry with the current time, stores copies of the people involved
 * and starts the check timer if none runs; an entry ends by an explicit stop, by the timer or when
 * everybody stops. Entries leave the table before their stop is reported, while the copies stay
 * until after it, since the report may need them. Listeners may call back in, so the member table
 * is tested again before it is used after a report.
 */
#include "CoreLogic/AccountTyping.h"

#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

#include <optional>

namespace {

using Zorq::AgentContact;

// Copies of a typing contact and of the conference member who types; nothing
// when the list lacks either.
struct Typers {
    AgentContact contact;
    std::optional<AgentContact> member;
};

// A named member found neither in the list nor among the temporary conference contacts fails the
// whole lookup, so the notice is not pinned on the conference alone.
std::optional<Typers> resolveTypers(const Zorq::AgentContactList& list, const QString& contactId,
                                    const QString& childContactId)
{
    const AgentContact* contact = list.findContact(contactId);
    if (!contact)
        return std::nullopt;
    Typers typers{*contact, std::nullopt};
    if (!childContactId.isEmpty()) {
        const AgentContact* member = list.findContact(childContactId);
        if (!member)
            member = list.findTmpConferenceContact(childContactId);
        if (!member)
            return std::nullopt;
        typers.member = *member;
    }
    return typers;
}

}  // namespace

AccountTyping::AccountTyping(Uses uses) : _uses(std::move(uses)) {}

AccountTyping::~AccountTyping() = default;

bool AccountTyping::isContactTypingMessage(const QString& contactId, const QString& childContactId) const
{
    if (!_typingContacts)
        return false;
    const auto it = _typingContacts->constFind(contactId);
    if (it == _typingContacts->cend())
        return false;
    return childContactId.isEmpty() || it->contains(childContactId);
}

void AccountTyping::startContactIsTypingMessageNotification(const QString& contactId, const QString& childContactId)
{
    const std::optional<Typers> typers = resolveTypers(*_uses.contactList(), contactId, childContactId);
    if (!typers)
        return;
    if (!_typingContacts)
        _typingContacts = std::make_unique<TypingContacts>();
    (*_typingContacts)[contactId][childContactId.isEmpty() ? contactId : childContactId] =
        CoreClock::current().now();
    // Stored before started() runs, so that a stop raised from within it finds the copies.
    _lastHeard.insert(contactId, std::make_shared<const AgentContact>(typers->contact));
    if (typers->member)
        _lastHeard.insert(childContactId, std::make_shared<const AgentContact>(*typers->member));
    _uses.started(typers->contact, typers->member ? &*typers->member : nullptr);
    // One timer serves the whole table. The table is tested again because a listener told of the
    // start may have stopped the typing, which drops the table.
    if (!_typingContactsTimer && _typingContacts)
        _typingContactsTimer =
            CoreClock::current().schedule(kTypingCheckInterval, true, [this] { timerFired(); });
}

void AccountTyping::stopContactIsTypingMessageNotification(const QString& contactId, const QString& childContactId)
{
    if (!_typingContacts || !_typingContacts->contains(contactId))
        return;
    QMap<QString, Platform::Date>& entry = (*_typingContacts)[contactId];
    if (!childContactId.isEmpty()) {
        entry.remove(childContactId);
        // The contact's own id does not keep the row alive once the last member has gone: {conf,
        // m1} without m1 is {conf}, then empty, and the row is removed below.
        if (entry.size() == 1 && entry.contains(contactId))
            entry.remove(contactId);
    }
    // `entry` refers into the row removed here and must not be used after this.
    if (childContactId.isEmpty() || entry.isEmpty())
        _typingContacts->remove(contactId);
    // Reported before the copies go with the table's last entry.
    reportStopped(contactId, childContactId);
    if (_typingContacts && _typingContacts->isEmpty())
        dropTimer();
}

// Timer, table and copies go together. Call it only after the last stop is reported, since
// reportStopped() may need the copies.
void AccountTyping::dropTimer()
{
    _typingContactsTimer.reset();
    _typingContacts.reset();
    _lastHeard.clear();
}

void AccountTyping::timerFired()
{
    if (!_typingContacts) {
        _typingContactsTimer.reset();
        return;
    }
    const Zorq::AgentContactList* list = _uses.contactList();
    const Platform::Date now = CoreClock::current().now();
    // The ids are copied because listeners can change the table during the loop; each is looked up
    // again before use.
    const QList<QString> contactIds = _typingContacts->keys();
    for (const QString& contactId : contactIds) {
        if (!_typingContacts || !_typingContacts->contains(contactId))
            continue;
        if (!list->findContact(contactId)) {
            _typingContacts->remove(contactId);
            reportStopped(contactId, QString());
            continue;
        }
        const QList<QString> typingIds = _typingContacts->value(contactId).keys();
        for (const QString& typingId : typingIds) {
            if (!_typingContacts || !_typingContacts->contains(contactId))
                break;
            QMap<QString, Platform::Date>& entry = (*_typingContacts)[contactId];
            if (!entry.contains(typingId))
                continue;
            const bool known = typingId == contactId || list->findContact(typingId) ||
                               list->findTmpConferenceContact(typingId);
            // An age of exactly ten seconds ends the entry. With checks at 5, 10 and 15 s, a
            // notice from second 0 ends at 10, while one from second 1 is 9 s old at 10 and ends
            // at 15.
            if (known && now.timeIntervalSince(entry.value(typingId)) < kTypingExpiry)
                continue;
            entry.remove(typingId);
            if (entry.size() == 1 && entry.contains(contactId))
                entry.remove(contactId);
            if (entry.isEmpty())
                _typingContacts->remove(contactId);
            reportStopped(contactId, typingId);
        }
    }
    if (_typingContacts && _typingContacts->isEmpty())
        dropTimer();
}

void AccountTyping::stopContactIsTypingNotifications()
{
    _typingContactsTimer.reset();
    // Moved out first, so that a listener asking during the reports finds nobody typing and a stop
    // it calls returns at once.
    const std::unique_ptr<TypingContacts> typing = std::move(_typingContacts);
    if (!typing)
        return;
    for (auto it = typing->cbegin(); it != typing->cend(); ++it) {
        for (const QString& typingId : it->keys())
            reportStopped(it.key(), typingId == it.key() ? QString() : typingId);
    }
    _lastHeard.clear();
}

const Zorq::AgentContact* AccountTyping::listedOrLastHeard(const QString& id, bool conferenceMember) const
{
    // The listed contact is preferred as the current one; the copy only stands in for someone
    // gone. The pointer belongs to the list or to _lastHeard, so copy the contact before either
    // changes.
    const Zorq::AgentContactList& list = *_uses.contactList();
    const AgentContact* contact = list.findContact(id);
    if (!contact && conferenceMember)
        contact = list.findTmpConferenceContact(id);
    if (!contact) {
        const auto it = _lastHeard.constFind(id);
        if (it != _lastHeard.cend())
            contact = it->get();
    }
    return contact;
}

void AccountTyping::reportStopped(const QString& contactId, const QString& childContactId)
{
    // Copied: the listeners may change the list, and the table's copies go with the last entry.
    const AgentContact* contact = listedOrLastHeard(contactId, false);
    if (!contact)
        return;
    const AgentContact contactCopy(*contact);
    std::optional<AgentContact> member;
    if (!childContactId.isEmpty()) {
        const AgentContact* found = listedOrLastHeard(childContactId, true);
        // Without the member no stop is reported, since a null member would say that the contact
        // itself stopped.
        if (!found)
            return;
        member = *found;
    }
    _uses.stopped(contactCopy, member ? &*member : nullptr);
}
