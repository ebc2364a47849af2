#pragma once
// The member list of the conference window: the conference's members plus
// the pending additions minus the pending removals, kept by the list model.
#include "ContactListViewController.h"

#include <QStringList>

class ConferenceModifiedMembersViewController final : public ContactListViewController {
    Q_OBJECT
public:
    using ContactListViewController::ContactListViewController;

    // Set-up, then hides the search field and the add button.
    void awakeFromNib();

    // The model's pending lists (copies owned by it); null before set-up.
    Zorq::AgentContacts* addedConferenceMembers() const;
    Zorq::AgentContacts* removedConferenceMembers() const;
    // The members that stay, then the added ones, in order.
    QStringList currentConferenceMemberIds() const;
    void addConferenceContacts(const Zorq::AgentContacts& contacts);
    void removeConferenceContacts(const Zorq::AgentContacts& contacts);
    void hideTopView();

    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;

private:
    void changePendingMembers(const Zorq::AgentContacts& contacts, bool adding);
    // The conference's real member ids; empty for the placeholder list.
    QStringList realMemberIds() const;
};
