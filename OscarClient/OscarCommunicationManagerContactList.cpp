// The contact side: the server's list in parts, the server's and the user's
// edits with their acknowledgements, presence notices, temporary contacts,
// authorization requests, profile requests and searches.
#include "OscarClient/OscarCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/ReconnectBackoff.h"
#include "OscarClient/Connection/OscarConnection.h"
#include "OscarClient/Connection/OscarSnacRecords.h"
#include "OscarClient/Connection/OscarWireTypes.h"
#include "OscarClient/OscarText.h"

#include "Platform/StringFormat.h"

#include <QRandomGenerator>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

using OSCAR::Encoding;
using OscarText::assign;
using OscarText::decode;
using Zorq::AgentContact;
using Zorq::AgentContactGroup;
using Zorq::AgentContactList;

namespace {

// Values of an item's type field. processSSIItem returns any other type as it came and fills
// neither record, so its callers pass such items over.
enum : uint16_t { kItemContact = 0, kItemGroup = 1 };
// Bits, not values: one contact can have both, kept together in its _capabilities entry.
enum : uint8_t { kCapServerRelay = 0x1, kCapUnicode = 0x2 };

// {09461349-4C7F-11D1-8222-444553540000} and {0946134E-...}.
const QByteArray kServerRelayGuid = QByteArray::fromHex("094613494C7F11D18222444553540000");
const QByteArray kUnicodeGuid = QByteArray::fromHex("0946134E4C7F11D18222444553540000");



// The QByteArray constructor copies the bytes, so the result does not depend on the stream staying
// alive.
QByteArray bytesOf(const TolvaneByteStream& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.length()));
}

// Accepts ASCII digits only. Empty text passes too, since all_of holds for an empty range; in
// findContacts a blank number therefore stays blank and the search goes by details.
bool allDigits(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

// ---- temporary contacts ----

void OscarCommunicationManager::setUpTemporaryContact(AgentContact& contact, const AgentContactList&) const
{
    contact.setContactNumber(contact.getId());
    contact.setStatus(AgentContactStatus::standardStatusForZorqCode(0, kOscarCommunicationType));
    contact.setOscar(true);
}

// ---- the server's list ----

int OscarCommunicationManager::processSSIItem(OSCARByteStream& item, AgentContact& contact,
                                              AgentContactGroup& group) const
{
    // The stream moves on with each read, so these reads must keep the item's order: name length,
    // name, group id, item id, type, TLV length, TLVs. A 5-byte name with 4 bytes of TLVs makes
    // 2+5+2+2+2+2+4 = 19 bytes.
    const uint16_t nameLength = item.readUInt16BE();
    const std::unique_ptr<OSCARByteStream> name = item.ReadBytes(nameLength);
    const uint16_t groupId = item.readUInt16BE();
    const uint16_t itemId = item.readUInt16BE();
    const uint16_t type = item.readUInt16BE();
    const uint16_t tlvLength = item.readUInt16BE();
    std::unique_ptr<OSCARByteStream> tlvs = item.ReadBytes(tlvLength);
    bool awaitingAuthorization = false;
    // Kept as a copy and decoded only after the loop, because the log label for the nickname needs
    // the contact's id. If the TLV came twice, the later one would win.
    std::optional<OSCARByteStream> nickname;
    while (tlvs->ReadTlv()) {
        const OSCAR::_oscar_tlv_t& tlv = tlvs->tlv();
        if (tlv.type == OSCAR::ListItemTlv::kAwaitingAuthorization)
            awaitingAuthorization = true;
        else if (tlv.type == OSCAR::ListItemTlv::kNickname && tlv.data)
            nickname.emplace(*tlv.data);
    }
    if (type == kItemGroup) {
        // Group ids are held as decimal text, so 12 on the wire becomes "12"; sendListEdit turns
        // it back with toUInt(). The item id of a group is not kept.
        group.setId(QString::number(groupId));
        group.setName(OscarText::read(*name, Encoding::Utf8, "name of group", QString::number(groupId)));
    } else if (type == kItemContact) {
        // sendListEdit writes contact names in this same encoding. The two must agree, or an edit
        // would name a different contact from the one the server listed.
        const QString id = decode(*name, Encoding::Windows1251);
        contact.setItemId(itemId);
        contact.setGroupId(QString::number(groupId));
        contact.setContactNumber(id);
        contact.setEmail(id);
        const QString nick = nickname ? OscarText::read(*nickname, Encoding::Utf8, "nickname of", id) : QString();
        // A missing, empty or unreadable-to-empty nickname falls back to the id, so the contact
        // has something to be shown by.
        contact.setNickname(nick.isEmpty() ? id : nick);
        contact.setAuthorizationRequired(awaitingAuthorization);
        // Shown as not authorized, with the request in its menu, until the
        // server's list says otherwise.
        contact.setServerFlags(awaitingAuthorization ? uint32_t(Zorq::kServerFlagNotAuthorized) : 0u);
        contact.setOscar(true);
    }
    return type;
}

// Gathers the parts in _contactList and hands them to the account only with the last one, so the
// account's list is not touched by a half-received one.
void OscarCommunicationManager::processContactList(OSCAR::_oscar_ssi_list_part_t& part)
{
    AccountConnection* account = accountConnection();
    // Repeated for every part because _contactList is replaced by a blank one after a complete
    // list, on a new request and on a change of session.
    _contactList->setAccountId(account->accountConnectionId());
    for (OSCARByteStream& item : part.items) {
        AgentContact contact;
        AgentContactGroup group;
        // Each item is a stream of its own, so a damaged one is skipped without losing the reading
        // position of those after it.
        try {
            const int type = processSSIItem(item, contact, group);
            if (type == kItemContact) {
                contact.setStatus(AgentContactStatus::standardStatusForZorqCode(0, kOscarCommunicationType));
                _contactList->addOrUpdateContact(&contact);
            } else if (type == kItemGroup) {
                _contactList->addGroup(&group);
            }
        } catch (const std::exception&) {
            WriteToLog(QStringLiteral("second-service list item damaged; skipped"));
        }
    }
    if (!part.last)
        return;
    statSetForKey(QStringLiteral("kZorqStatContactsCnt"), uint64_t(_contactList->countServerContacts()));
    // Only a raw pointer is passed. The next line destroys this list, so the account must not hold
    // on to the pointer itself.
    account->setContactList(_contactList.get());
    _contactList = std::make_unique<AgentContactList>();
    // The list asked for again came whole: the next loss waits the first
    // delay, once the session has stayed up (till then the outage's delays
    // stand, and the session's trial resets them).
    if (std::exchange(_listAskedAgain, false) && isSessionProven())
        _reconnect->reset();
}

// The list stays as it was until the server's whole list comes: a part
// missing would show its contacts as strangers, a part taken alone would drop
// the others. Repeated losses wait longer, as failed attempts do.
void OscarCommunicationManager::askForTheListAgain()
{
    // Parts already gathered are dropped at once, even when a request is already waiting.
    _contactList = std::make_unique<AgentContactList>();
    // One waiting request serves all losses until it fires. The check stands before nextDelay(),
    // so that several losses within one wait do not lengthen the backoff several times.
    if (_listRequestTimer)
        return;
    AccountConnection* account = accountConnection();
    const QString id = account ? account->accountConnectionId() : QString();
    const double delay = _reconnect->nextDelay();
    _listRequestTimer = CoreClock::current().schedule(delay, false, [this, id] {
        // Moving the timer into a local frees the member, so a later loss can schedule again, and
        // keeps the timer object alive until this callback returns.
        const std::unique_ptr<CoreTimer> fired = std::move(_listRequestTimer);
        // The connection may have gone or started over during the wait; a request makes sense only
        // in a signed-on session.
        if (!_connection || !_connection->isSignedOn())
            return;
        WriteToLog(QStringLiteral("second-service account %1 asks for its contact list again").arg(id));
        // Cleared again, since parts may have come in during the wait and would mix with the
        // answer to the new request.
        _contactList = std::make_unique<AgentContactList>();
        // True only if the request went out. processContactList clears it when the last part
        // arrives, so one request can reset the backoff once at most.
        _listAskedAgain = _connection->SendSsiListRequest();
    });
    WriteToLog(QStringLiteral("second-service account %1 asks for its contact list again in %2 s")
                   .arg(id)
                   .arg(delay, 0, 'f', 1));
}

// Applies one batch of server edits to a copy of the account's list and sets it back once at the
// end, so observers of the account do not see a half-applied batch. Any type other than add or
// modify is taken as a removal.
void OscarCommunicationManager::processSSIChange(uint32_t type, std::vector<OSCARByteStream>& items)
{
    AccountConnection* account = accountConnection();
    AgentContactList list(*account->contactList());
    bool changed = false;
    for (OSCARByteStream& item : items) {
        AgentContact contact;
        AgentContactGroup group;
        int kind = -1;
        try {
            kind = processSSIItem(item, contact, group);
        } catch (const std::exception&) {
            WriteToLog(QStringLiteral("second-service list change damaged; dropped"));
            // Stops the batch here, unlike processContactList, which goes on to the next item.
            // Changes from the items before the damaged one are still applied below.
            break;
        }
        if (kind == kItemContact) {
            const QString id = contact.getId();
            if (type == OSCAR::kSnacListAdd) {
                // Not yet seen online: offline until a notice says otherwise.
                AgentContact* present = list.findContact(id);
                // An add can name a contact already in the list. The status it shows is carried
                // over, because the freshly read record has none and would turn an online contact
                // offline.
                contact.setStatus(present && present->status()
                                      ? present->status()
                                      : AgentContactStatus::standardStatusForZorqCode(0, kOscarCommunicationType));
                list.addOrUpdateContact(&contact);
            } else if (type == OSCAR::kSnacListModify) {
                if (AgentContact* present = list.findContact(id)) {
                    // The item carries only list data, so the stored contact is copied and just
                    // those fields are overwritten; its status and everything else survive. A
                    // modify for an unknown id adds nothing.
                    AgentContact copy(*present);
                    copy.setItemId(contact.itemId());
                    copy.setGroupId(contact.groupId());
                    copy.setNickname(contact.nickname());
                    copy.setAuthorizationRequired(contact.authorizationRequired());
                    // Clears the one authorization bit and takes it from the item. If the stored
                    // flags hold that bit and another, and the item has neither, only the other
                    // remains.
                    copy.setServerFlags((copy.serverFlags() & ~uint32_t(Zorq::kServerFlagNotAuthorized))
                                        | (contact.serverFlags() & Zorq::kServerFlagNotAuthorized));
                    list.updateContact(copy);
                }
            } else {
                list.removeContact(id);
            }
            changed = true;
        } else if (kind == kItemGroup) {
            if (type == OSCAR::kSnacListAdd) {
                list.addGroup(&group);
            } else if (type == OSCAR::kSnacListModify) {
                if (AgentContactGroup* present = list.findGroup(group.id())) {
                    // Same approach as for contacts: only the name comes from the item, the rest
                    // of the group stays.
                    AgentContactGroup copy(*present);
                    copy.setName(group.name());
                    list.updateGroup(copy);
                }
            } else {
                list.removeGroup(group.id());
            }
            changed = true;
        }
    }
    if (changed)
        account->setContactList(&list);
}

// Announces the list at the end of the server's edits. The changes themselves were already set by
// processSSIChange; nothing is altered here.
void OscarCommunicationManager::processSSIEditStop()
{
    AccountConnection* account = accountConnection();
    account->notifyDelegatesOnPropertyChange(kAccountPropContactList, account->contactList());
}

// ---- the user's edits ----

uint16_t OscarCommunicationManager::generateNewId() const
{
    // Group ids and item ids share one set, because the same draw serves both a new group and a
    // new contact. A group id that is not a number counts as 0, which is below the range drawn.
    std::set<uint32_t> used;
    if (AccountConnection* account = accountConnection()) {
        const AgentContactList* list = account->contactList();
        for (const AgentContactGroup* group : list->groups())
            used.insert(group->id().toUInt());
        for (const AgentContact* contact : list->users())
            used.insert(contact->itemId());
    }
    // 28671 values: a list cannot hold them all, so the draw ends.
    for (;;) {
        // bounded(0x6FFF) yields 0 to 28670, so the id lies between 15 and 28685 and fits 16 bits.
        // It is never 0, which sendListEdit reads as "no item id yet".
        const uint16_t id = uint16_t(15 + QRandomGenerator::global()->bounded(0x6FFF));
        if (!used.count(id))
            return id;
    }
}

// Returns the key under which the acknowledgement will be reported, or a null string if nothing
// was sent. A removal arrives as a modify whose contact has the removed flag; an authorize is sent
// as an add.
QString OscarCommunicationManager::performContactAdditionOrModification(const AgentContact& contact,
                                                                        int32_t operationId, const QVariant&)
{
    if (!_connection)
        return QString();
    const bool isGroup = contact.flags() & Zorq::kContactFlagGroup;
    const bool removed = contact.flags() & Zorq::kContactFlagRemoved;
    const bool add = operationId == kOperationAdd || operationId == kOperationAuthorize;
    if (!add && operationId != kOperationModify)
        return QString();
    // Only a plain modify of a contact can be a move. Groups and removals go straight to
    // sendListEdit, as does a contact the account's list does not hold.
    if (!isGroup && operationId == kOperationModify && !removed) {
        AccountConnection* account = accountConnection();
        const AgentContact* stored = account->contactList()->findContact(contact.getId());
        if (stored && stored->groupId() != contact.groupId()) {
            // A move is an add in the new group and a removal from the old one.
            AgentContact moved(contact);
            // The old item still exists while the new one is added, so the new one needs an id of
            // its own.
            moved.setItemId(generateNewId());
            const QString key = sendListEdit(moved, kOperationAdd);
            // The add goes first, and the removal only if it was sent: otherwise a failed add
            // would leave the contact in no group.
            if (key.isNull())
                return key;
            // Built from the stored contact, so it names the old place. Moving item 40 from group
            // 10 to group 20 sends an add with group 20 and a new id, then a removal with group 10
            // and item 40. Each edit sent queues its own entry, so the move takes up two
            // acknowledgement codes.
            AgentContact old(*stored);
            old.setFlags(old.flags() | Zorq::kContactFlagRemoved);
            sendListEdit(old, kOperationModify);
            return key;
        }
    }
    return sendListEdit(contact, operationId);
}

// Sends one item and records what its acknowledgement will settle.
QString OscarCommunicationManager::sendListEdit(const AgentContact& contact, int32_t operationId)
{
    const bool isGroup = contact.flags() & Zorq::kContactFlagGroup;
    const bool removed = contact.flags() & Zorq::kContactFlagRemoved;
    const bool add = operationId == kOperationAdd || operationId == kOperationAuthorize;
    OSCAR::_oscar_ssi_item_t item;
    QString key;
    QString groupId = contact.groupId();
    bool sent = false;
    if (isGroup) {
        // A group travels as a contact record: its name in the nickname, its id in the group id.
        key = contact.nickname();
        assign(item.name, key, Encoding::Utf8);
        item.type = kItemGroup;
        // Groups are told apart by their group id; the item id stays 0.
        item.itemId = 0;
        if (add) {
            // Written back to groupId too, so the pending entry below reports the id the new group
            // was given, not the one the caller passed.
            groupId = QString::number(generateNewId());
            item.groupId = uint16_t(groupId.toUInt());
            sent = _connection->SendSsiAdd(item);
        } else {
            item.groupId = uint16_t(groupId.toUInt());
            if (removed) {
                sent = _connection->SendSsiRemove(item);
            } else {
                // A modify sends the group's record with the item ids of its present members,
                // collected from the account's list; adds and removals go without them.
                for (const AgentContact* member : accountConnection()->contactList()->users()) {
                    if (member->groupId() == groupId)
                        item.members.push_back(member->itemId());
                }
                sent = _connection->SendSsiModify(item);
            }
        }
    } else {
        key = contact.getId();
        assign(item.name, key, Encoding::Windows1251);
        if (item.name.length() == 0)
            return QString();  // a name read with U+FFFD cannot be written: nothing would name it
        item.groupId = uint16_t(groupId.toUInt());
        item.type = kItemContact;
        item.awaitingAuthorization = contact.authorizationRequired();
        assign(item.nickname, contact.nickname(), Encoding::Utf8);
        if (add) {
            // An id already set is kept, as for the contact performContactAdditionOrModification
            // prepares for a move; 0 means none, and one is drawn.
            item.itemId = contact.itemId() ? contact.itemId() : generateNewId();
            sent = _connection->SendSsiAdd(item);
        } else {
            item.itemId = contact.itemId();
            sent = removed ? _connection->SendSsiRemove(item) : _connection->SendSsiModify(item);
        }
    }
    // An edit that was not sent gets no acknowledgement, so it must not be queued: a stray entry
    // would shift every later result onto the wrong edit.
    if (!sent)
        return QString();
    // Appended in sending order, which is the only link between an edit and its result;
    // processSSIAck takes entries from the front.
    _pendingContactsUins.emplace_back(key, groupId);
    return key;
}

// The contact passed in makes no difference: the result is the status for code 0.
std::shared_ptr<AgentContactStatus> OscarCommunicationManager::statusAfterContactOperation(const AgentContact&) const
{
    return AgentContactStatus::standardStatusForZorqCode(0, kOscarCommunicationType);
}

// Pairs each code with the oldest pending edit. With two edits waiting, results {0, 3} report the
// first as done and the second as refused with the common error text. Codes beyond the queue are
// ignored.
void OscarCommunicationManager::processSSIAck(const std::vector<uint16_t>& results)
{
    for (const uint16_t code : results) {
        if (_pendingContactsUins.empty())
            break;
        // Copied, not referenced, because pop_front() destroys the entry. It is removed before the
        // callback, so an edit sent from there queues behind the remaining ones.
        const auto [key, groupId] = _pendingContactsUins.front();
        _pendingContactsUins.pop_front();
        // A refusal is reported too, so that the operation and its spinner end.
        onContactOperationStatusGotten(key, groupId, code == 0,
                                       code == 0 ? QString()
                                                 : Zorq::loc(QStringLiteral("SvrErrorContactOperationCommonError")));
    }
}

void OscarCommunicationManager::requestAuthorizationByContact(const AgentContact& contact, const QString& authMessage,
                                                              bool)
{
    if (!_connection)
        return;
    OSCAR::_oscar_auth_request_t request;
    assign(request.screenName, contact.getId(), Encoding::Ascii);
    if (request.screenName.length() == 0)
        return;  // a name read with U+FFFD names nobody
    // Counted before sending and whatever the send returns, but not for a request dropped above
    // for want of a name.
    statIncForKey(QStringLiteral("kZorqStatAuthSendCnt"));
    assign(request.message, authMessage, Encoding::Utf8);
    _connection->SendAuthorizationRequest(request);
}

// ---- presence ----

bool OscarCommunicationManager::hasServerRelayCapability(const QString& contactId) const
{
    // value() gives 0 for a contact with no entry and adds none, so an unknown contact has no
    // capability.
    return _capabilities.value(contactId) & kCapServerRelay;
}

bool OscarCommunicationManager::hasUnicodeCapability(const QString& contactId) const
{
    return _capabilities.value(contactId) & kCapUnicode;
}

void OscarCommunicationManager::processContactOffline(const OSCARByteStream& screenName)
{
    AccountConnection* account = accountConnection();
    const AgentContact* found = account->contactList()->findContact(decode(screenName, Encoding::Windows1251));
    if (!found)
        return;
    // The stored contact is const here; the change is made on a copy and goes through
    // contacts().updateContact().
    AgentContact copy(*found);
    copy.setStatus(account->standartStatusForZorqCode(0));
    account->contacts().updateContact(copy);
}

void OscarCommunicationManager::processContactOnline(const OSCAR::_oscar_user_status_t& notice)
{
    AccountConnection* account = accountConnection();
    const QString id = decode(notice.screenName, Encoding::Windows1251);
    const AgentContact* found = account->contactList()->findContact(id);
    // A notice for someone not in the list is dropped before _capabilities is touched, so
    // strangers get no entry.
    if (!found)
        return;
    AgentContact copy(*found);
    QString uri;
    if (notice.statusTextLength > 0 && notice.statusText[0] != 0) {
        // The stated length comes from the notice and may exceed the fixed buffer, so the smaller
        // of the two is used.
        const QByteArray text(reinterpret_cast<const char*>(notice.statusText.data()),
                              std::min<int>(notice.statusTextLength, int(notice.statusText.size())));
        uri = QString::fromLatin1(text);
    }
    copy.setStatus(statusOfNotice(notice.status, uri));
    const QByteArray caps = bytesOf(notice.capabilities);
    // Creates the entry with 0 at the first notice. Bits are only added below, so a later notice
    // without a capability leaves an earlier one standing.
    uint8_t& flags = _capabilities[id];
    // Capabilities come as 16-byte GUIDs, and a shorter tail is ignored: in 40 bytes the blocks at
    // 0 and 16 are read, and the 8 bytes left at 32 are not.
    for (qsizetype at = 0; at + 16 <= caps.size(); at += 16) {
        const QByteArray guid = caps.mid(at, 16);
        if (guid == kServerRelayGuid)
            flags |= kCapServerRelay;
        else if (guid == kUnicodeGuid)
            flags |= kCapUnicode;
    }
    // Comes last, so anything reacting to the update already finds the new capability bits.
    account->contacts().updateContact(copy);
}

// ---- profiles and searches ----

void OscarCommunicationManager::searchFailed(const QVariant& context, const QString& reasonKey)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;
    // Ends the visible wait before the error is reported. The context tells delegates what failed:
    // a contact's id for a profile request, an empty QVariant for a search.
    account->appManager()->hideActivityIndicator();
    const QString reason = Platform::StringWithFormat(Zorq::loc(reasonKey), 0u);
    account->notifyDelegatesOnPropertyError(
        kAccountPropContactInfos, context,
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("ErrorFindingContacts")), reason));
}

// The caller must have checked _connection. A filled number decides the kind of search, whatever
// other fields are set.
bool OscarCommunicationManager::sendSearch(const OSCAR::_oscar_search_t& search, QVariant context)
{
    // State is set before sending and undone if that fails, so a request that never left does not
    // block a repeat in requestContactInfo.
    _isSearching = true;
    _searchContext = std::move(context);
    const bool sent = search.number.length() > 0 ? _connection->SendSearchByNumber(search)
                                                 : _connection->SendSearchByDetails(search);
    if (!sent) {
        _isSearching = false;
        // Uses the member because the parameter was moved from above.
        searchFailed(_searchContext, QStringLiteral("ErrorFindingContactsUnkError"));
    }
    return sent;
}

void OscarCommunicationManager::requestContactInfo(const Zorq::AgentContactInfoBase& contact)
{
    const QString id = contact.getId();
    if (!_connection) {
        searchFailed(id, QStringLiteral("ErrorFindingContactsUnkError"));
        return;
    }
    // The profile already asked for (a stranger's, when its first message
    // came) answers the chat that opens for it too.
    if (_isSearching && _searchContext == QVariant(id))
        return;
    CommunicationManager::requestContactInfo(contact);
    // An id with other characters cannot be a number on this service, so the failure is reported
    // at once and nothing is sent.
    if (!allDigits(id)) {
        searchFailed(id, QStringLiteral("ErrorFindingContactsNoUser"));
        return;
    }
    OSCAR::_oscar_search_t search;
    assign(search.number, id, Encoding::Windows1251);
    search.ageFrom = 0;
    search.ageTo = 255;
    sendSearch(search, id);
}

void OscarCommunicationManager::findContacts(const QList<KeyValuePair>& searchParameters)
{
    if (!_connection) {
        searchFailed(QVariant(), QStringLiteral("ErrorFindingContactsUnkError"));
        return;
    }
    CommunicationManager::findContacts(searchParameters);
    try {
        OSCAR::_oscar_search_t search;
        // The widest range, so age excludes nobody unless keys 6 and 7 narrow it.
        search.ageFrom = 0;
        search.ageTo = 255;
        for (const KeyValuePair& pair : searchParameters) {
            const QString value = pair.value().toString();
            switch (pair.key().toInt()) {
            case 0:
                // The service takes the number as a number: anything else would go out as 0.
                if (!allDigits(value)) {
                    searchFailed(QVariant(), QStringLiteral("ErrorFindingContactsNoUser"));
                    return;
                }
                assign(search.number, value, Encoding::Windows1251);
                break;
            case 2:
                assign(search.nickname, value, Encoding::Utf8);
                break;
            case 3:
                assign(search.firstName, value, Encoding::Utf8);
                break;
            case 4:
                assign(search.lastName, value, Encoding::Utf8);
                break;
            case 5:
                search.gender = uint8_t(value.toInt());
                break;
            case 6:
                search.ageFrom = uint16_t(value.toInt());
                break;
            case 7:
                search.ageTo = uint16_t(value.toInt());
                break;
            case 8:
                search.onlineOnly = value.toInt() != 0;
                break;
            default:
                break;  // 1, a mail domain, has no meaning here
            }
        }
        // processMetaResponse adds search results to the account's list of profiles, so the
        // previous ones are dealt with before the new search goes out.
        accountConnection()->profiles().setContactInfos(nullptr);
        sendSearch(search, QVariant());
    } catch (const std::exception& e) {
        handleMsgAccessError(e, QStringLiteral("Error requesting contact info: %@."));
    }
}

void OscarCommunicationManager::processMetaResponse(const OSCAR::_oscar_meta_response_t& response)
{
    AccountConnection* account = accountConnection();
    const OSCAR::_oscar_meta_reply_t& reply = response.reply;
    // The code packs two 16-bit values: 0x00120034 would give 0x0012 to compare with kReply and
    // 0x0034 as the subtype.
    const uint16_t subtype = uint16_t(response.code & 0xFFFF);
    if (response.code >> 16 != OSCAR::Meta::kReply)
        return;
    const auto profileOf = [&] {
        auto profile = std::make_unique<Zorq::AgentContactInfo>();
        profile->setAccountId(account->accountConnectionId());
        // The number as decimal text has the same form as the id that requestContactInfo sends.
        profile->setEmail(QString::number(reply.number));
        const QString whose = profile->email();
        profile->setNickname(OscarText::read(reply.nickname, Encoding::Windows1251, "nickname in the profile of", whose));
        profile->setFirstName(OscarText::read(reply.firstName, Encoding::Windows1251, "first name in the profile of", whose));
        profile->setLastName(OscarText::read(reply.lastName, Encoding::Windows1251, "last name in the profile of", whose));
        return profile;
    };
    if (subtype == OSCAR::Meta::kBasicInfo) {
        Zorq::AgentContactInfos infos;
        infos.append(profileOf().release());
        account->profiles().setContactInfos(&infos);
        return;
    }
    if (subtype != OSCAR::Meta::kSearchResult && subtype != OSCAR::Meta::kLastSearchResult)
        return;
    Zorq::AgentContactInfos* list = account->profiles().contactInfos();
    // A reply with number 0 carries no person, yet it may still be the last one, so it must reach
    // the end-of-search check below.
    if (reply.number != 0) {
        std::unique_ptr<Zorq::AgentContactInfo> profile = profileOf();
        // The sense is reversed: 0 in the reply means that authorization is required.
        profile->setAuthorizationRequired(reply.authorization == 0);
        profile->setUpdateTime(CoreClock::current().now());
        profile->setOscar(true);
        // Shifts the reply's 0, 1, 2 to -1, 0, 1; the cast comes first so that the result is
        // signed.
        profile->setSex(int32_t(reply.gender) - 1);
        if (reply.status == 1)
            profile->setStatus(AgentContactStatus::standardStatusForZorqCode(1, kOscarCommunicationType));
        else if (reply.status != 0)
            profile->setStatus(account->standartStatusForZorqCode(4));
        else
            profile->setStatus(AgentContactStatus::standardStatusForZorqCode(0, kOscarCommunicationType));
        // A replaced profile keeps its place. In a list of three, a repeat of the one at index 1
        // goes back to 1, while a new person goes to index 3.
        const qsizetype present = list->indexOfId(profile->getId());
        if (present >= 0)
            delete list->takeAt(present);  // a second reply for the same person replaces the first
        list->insert(present >= 0 ? present : list->count(), profile.release());
    }
    // Results are added to the list even with no search under way, but only the last result of a
    // pending search is announced.
    if (subtype != OSCAR::Meta::kLastSearchResult || !_isSearching)
        return;
    // Cleared before the delegates are told, so a search they start in response is not marked as
    // finished here.
    _isSearching = false;
    if (list->isEmpty()) {
        searchFailed(_searchContext, QStringLiteral("ErrorFindingContactsNoUser"));
        return;
    }
    account->notifyDelegatesOnPropertyChange(kAccountPropContactInfos, list);
}
