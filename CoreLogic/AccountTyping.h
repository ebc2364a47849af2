#pragma once
// Who is typing to one account: per contact (a conference, or the contact
// itself) the members typing and when each was last heard of. A notice lives
// ten seconds without a new one; a check every five seconds ends the stale
// ones and those whose contact has left the list. The account hands it the
// contact list and the reporters of a start and a stop. A stop is reported
// also for someone who has left the list since, as they were when last heard
// typing, so that no window keeps showing them typing. Main thread only.
#include "Platform/Date.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

class CoreTimer;

namespace Zorq {
class AgentContact;
class AgentContactList;
}  // namespace Zorq

class AccountTyping final {
public:
    // Contact id -> typing id (a conference member, or the contact itself) -> last notice.
    using TypingContacts = QMap<QString, QMap<QString, Platform::Date>>;

    // Seconds a typing indicator lives without a new notice, and between expiry checks.
    static constexpr double kTypingExpiry = 10.0;
    static constexpr double kTypingCheckInterval = 5.0;

    struct Uses {
        std::function<const Zorq::AgentContactList*()> contactList;
        // The contact, and the conference member who types (null for the contact itself).
        std::function<void(const Zorq::AgentContact& contact, const Zorq::AgentContact* member)> started;
        std::function<void(const Zorq::AgentContact& contact, const Zorq::AgentContact* member)> stopped;
    };

    explicit AccountTyping(Uses uses);
    ~AccountTyping();
    AccountTyping(const AccountTyping&) = delete;
    AccountTyping& operator=(const AccountTyping&) = delete;

    // Null while nobody types.
    const TypingContacts* typingContacts() const { return _typingContacts.get(); }
    bool isContactTypingMessage(const QString& contactId, const QString& childContactId = {}) const;
    // Ignored unless the list has the contact (and the member, when named).
    void startContactIsTypingMessageNotification(const QString& contactId, const QString& childContactId = {});
    // Without a member: everybody typing in the contact's chat stops.
    void stopContactIsTypingMessageNotification(const QString& contactId, const QString& childContactId = {});
    // Everybody stops (the client went offline, the account ends).
    void stopContactIsTypingNotifications();

private:
    void timerFired();
    void dropTimer();
    void reportStopped(const QString& contactId, const QString& childContactId);
    const Zorq::AgentContact* listedOrLastHeard(const QString& id, bool conferenceMember) const;

    Uses _uses;
    std::unique_ptr<TypingContacts> _typingContacts;
    std::unique_ptr<CoreTimer> _typingContactsTimer;
    // Copies of everyone in the table (contacts and members) as last heard typing.
    QHash<QString, std::shared_ptr<const Zorq::AgentContact>> _lastHeard;
};
