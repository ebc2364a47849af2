/*
 * Keeps a conference's member list together with changes that have not been carried out yet:
 * contacts to add and contacts to remove, held in two lists of the data holder. A request to add
 * or remove goes into one list and takes the same contact out of the other, so that the two do not
 * contradict each other. When the conference itself changes, entries that have come true are
 * dropped. The shown list is reloaded after a change, and the resulting ids are worked out afresh
 * on request.
 */
#include "ConferenceModifiedMembersViewController.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"

#include <QAbstractScrollArea>
#include <QWidget>

namespace {

// Drops every entry with the id (and account); true when any went.
bool removeMatching(Zorq::AgentContacts& list, const QString& id, const QString& accountId)
{
    // takeAt() hands the entry over, so it has to be deleted here. The search starts again after
    // each hit because the later indexes have moved.
    bool removed = false;
    for (qsizetype i = list.indexOfId(id, accountId); i >= 0; i = list.indexOfId(id, accountId)) {
        delete list.takeAt(i);
        removed = true;
    }
    return removed;
}

}  // namespace

void ConferenceModifiedMembersViewController::awakeFromNib()
{
    ContactListViewController::awakeFromNib();
    hideTopView();
    hideBottomView();
}

Zorq::AgentContacts* ConferenceModifiedMembersViewController::addedConferenceMembers() const
{
    return dataHolder().addedConferenceMembers();
}

Zorq::AgentContacts* ConferenceModifiedMembersViewController::removedConferenceMembers() const
{
    return dataHolder().removedConferenceMembers();
}

QStringList ConferenceModifiedMembersViewController::realMemberIds() const
{
    const Zorq::AgentContact* conference = parentConference();
    if (!conference || !conference->hasConferenceMembers() || conference->hasPlaceholderMembers())
        return {};
    return conference->conferenceMembers();
}

QStringList ConferenceModifiedMembersViewController::currentConferenceMemberIds() const
{
    QStringList ids;
    const Zorq::AgentContact* conference = parentConference();
    const Zorq::AgentContacts* removed = removedConferenceMembers();
    for (const QString& id : realMemberIds()) {
        // The conference is not null here: without one realMemberIds() is empty and the body does
        // not run. With members a, b, c, a pending removal of b and a pending addition of d, the
        // result is a, c, d.
        if (!removed || removed->indexOfId(id, conference->accountId()) < 0)
            ids << id;
    }
    if (const Zorq::AgentContacts* added = addedConferenceMembers()) {
        for (const Zorq::AgentContact* contact : *added)
            ids << contact->getId();
    }
    return ids;
}

void ConferenceModifiedMembersViewController::addConferenceContacts(const Zorq::AgentContacts& contacts)
{
    changePendingMembers(contacts, true);
}

void ConferenceModifiedMembersViewController::removeConferenceContacts(const Zorq::AgentContacts& contacts)
{
    changePendingMembers(contacts, false);
}

void ConferenceModifiedMembersViewController::changePendingMembers(const Zorq::AgentContacts& contacts, bool adding)
{
    Zorq::AgentContacts* added = addedConferenceMembers();
    Zorq::AgentContacts* removed = removedConferenceMembers();
    if (!added || !removed)
        return;
    Zorq::AgentContacts& into = adding ? *added : *removed;
    Zorq::AgentContacts& undone = adding ? *removed : *added;
    const QStringList members = realMemberIds();
    // With members a and b, adding c copies it into the additions, and removing c again just takes
    // that copy out. Removing a puts it into the removals, and adding a back clears it from there.
    // An id already in the list is not entered twice.
    for (const Zorq::AgentContact* contact : contacts) {
        // An addition of a member, or a removal of someone who is none, only undoes the opposite.
        if (members.contains(contact->getId()) != adding &&
            into.indexOfId(contact->getId(), contact->accountId()) < 0)
            into.add(new Zorq::AgentContact(*contact));
        removeMatching(undone, contact->getId(), contact->accountId());
    }
    reloadDataPreservingState();
}

void ConferenceModifiedMembersViewController::hideTopView()
{
    // The list takes the search field's place.
    searchView()->hide();
}

void ConferenceModifiedMembersViewController::onContactChanged(AccountConnection& account,
                                                               const Zorq::AgentContact& changed,
                                                               AccountProperty property)
{
    ContactListViewController::onContactChanged(account, changed, property);
    const Zorq::AgentContact* conference = parentConference();
    if (property != kAccountPropContact || !conference || !conference->isSameContact(changed))
        return;
    Zorq::AgentContacts* added = addedConferenceMembers();
    Zorq::AgentContacts* removed = removedConferenceMembers();
    if (!added || !removed)
        return;
    const QStringList members = realMemberIds();
    bool changedAny = false;
    // The ids are also empty while the conference has placeholder members. Pending removals then
    // have no member to apply to and are dropped; pending additions stay.
    if (members.isEmpty()) {
        changedAny = removed->count() > 0;
        removed->clear();
    } else {
        // Both loops run backwards, so that taking an entry out does not shift the ones still to
        // be looked at.
        for (qsizetype i = added->count() - 1; i >= 0; --i) {
            if (members.contains(added->at(i)->getId())) {
                delete added->takeAt(i);
                changedAny = true;
            }
        }
        for (qsizetype i = removed->count() - 1; i >= 0; --i) {
            if (!members.contains(removed->at(i)->getId())) {
                delete removed->takeAt(i);
                changedAny = true;
            }
        }
    }
    if (changedAny)
        reloadDataPreservingState();
}
