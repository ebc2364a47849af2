// The server's contact list becomes the account's: groups and contacts are
// read by their position in the list's masks, filed into the special groups,
// joined by the temporary entries only this client knows, and handed to the
// account, which stores and announces it.
#include "CoreLogic/QebCommunicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "Platform/LogText.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/QebCommunicationManagerText.h"

#include "ImClient/AgentConnection.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/ContactList.h"
#include "ImClient/ContactListBody.h"
#include "ImClient/TextConversion.h"

#include "Platform/UserDefaults.h"

#include <array>
#include <string_view>

namespace {

using QebText::Encoding;
using Zorq::AgentContact;
using Zorq::AgentContactList;

// Contact positions the client takes (the nested string set at 18 is not read).
enum ContactPosition : std::size_t {
    kFlags, kGroup, kAddress, kNickname, kServerFlags, kStatus, kPhones, kStatusUri, kStatusTitle,
    kStatusDesc, kFeatures, kUserAgent, kPostIdLow, kPostIdHigh, kPostTime, kPostText, kMusicTrack, kPostExtra,
    kContactPositions
};
enum GroupPosition : std::size_t { kGroupFlags, kGroupName, kGroupPositions };

// A list's mask for its records; none without records, so that a plan is
// never made for a mask no record was read by.
std::string_view maskOf(const TolvaneByteStream& mask, const Qeb::ByteRecords& records)
{
    if (records.empty())
        return {};
    return {reinterpret_cast<const char*>(mask.data()), mask.length()};
}

// The fields of one record by position; a position whose letter is not the
// one the list format gives it is left out, as is every position beyond N.
// The plan is the list's mask, read once for all its records.
template <std::size_t N>
class RecordFields final {
public:
    RecordFields(const Qeb::contactlistbody::RecordPlan& plan, Qeb::ByteRecords::Record record)
    {
        const std::uint8_t* begin = record.data();
        plan.read(begin, begin + record.length(), [&](std::size_t pos, const std::uint8_t* p, std::size_t n) {
            if (pos < N) {
                _at[pos] = p;
                _size[pos] = n;
            }
        });
    }

    bool has(std::size_t pos) const { return _at[pos] != nullptr; }
    uint32_t u32(std::size_t pos) const { return has(pos) ? Qeb::contactlistbody::loadU32(_at[pos]) : 0; }
    // An LPS field's text: an id or URI, null when it does not decode.
    QString text(std::size_t pos, Encoding encoding) const
    {
        return has(pos) ? QebText::decode(_at[pos] + 4, _size[pos] - 4, encoding) : QString();
    }
    // An LPS field in code page 1251, what does not decode read as U+FFFD.
    QString replaced(std::size_t pos) const
    {
        return has(pos) ? Qeb::decodeReplacing(_at[pos] + 4, _size[pos] - 4, Qeb::Charset::Windows1251) : QString();
    }
    // An LPS field people wrote, as QebText::read keeps it.
    QString read(std::size_t pos, Encoding encoding, const char* what, QStringView whose) const
    {
        return has(pos) ? QebText::read(_at[pos] + 4, _size[pos] - 4, encoding, what, whose) : QString();
    }

private:
    std::array<const std::uint8_t*, N> _at{};
    std::array<std::size_t, N> _size{};
};

// Titles that only name the standard status they stand for.
bool isStandardTitle(const QString& statusUri, const QString& title)
{
    static const QStringList uris = {QStringLiteral("status_online"), QStringLiteral("status_away"),
                                     QStringLiteral("status_dnd")};
    static const QStringList titles = {QStringLiteral("онлайн"), QStringLiteral("отошел"),
                                       QStringLiteral("не беспокоить"), QStringLiteral("online"),
                                       QStringLiteral("away")};
    return uris.contains(statusUri.toLower()) || titles.contains(title.toLower());
}

int protocolTypeOf(const AgentContact& contact)
{
    return contact.isOscarContact() ? 1 : 0;
}

// The server's groups and contacts in a new list of the account.
std::unique_ptr<AgentContactList> serverList(const QebCommunicationManager& client, AccountConnection& account,
                                             const Qeb::ContactListRecords& records)
{
    auto list = std::make_unique<AgentContactList>();
    list->setAccountId(account.accountConnectionId());

    const Qeb::contactlistbody::RecordPlan groupPlan(maskOf(records.group_mask, records.groups),
                                                      Qeb::kGroupMaskLetters);
    for (std::size_t n = 0; n < records.groups.size(); ++n) {
        const RecordFields<kGroupPositions> fields(groupPlan, records.groups[n]);
        if (!fields.has(kGroupName))
            continue;  // addGroup drops it anyway; a list may hold any number of them
        Zorq::AgentContactGroup group;
        group.setId(QString::number(n));
        if (fields.has(kGroupFlags))
            group.setFlags(QebCommunicationManager::qebContactFlagToZorq(fields.u32(kGroupFlags)));
        if (fields.has(kGroupName))
            group.setName(fields.read(kGroupName, Encoding::Utf16LE, "name of group", group.id()));
        // Kept without a name too: its contacts would have no group to be shown in.
        list->addGroup(&group, true);
    }

    const Qeb::contactlistbody::RecordPlan contactPlan(maskOf(records.contact_mask, records.contacts),
                                                        Qeb::kContactMaskLetters);
    const std::size_t groupCount = records.groups.size();
    // Entries whose address does not decode name nobody the client could
    // reach: left out, and said so once for the list.
    std::size_t unreadable = 0;
    QString firstUnreadable;
    for (std::size_t n = 0; n < records.contacts.size(); ++n) {
        const RecordFields<kContactPositions> fields(contactPlan, records.contacts[n]);
        if (!fields.has(kAddress))
            continue;  // dropped below anyway, as cheaply as possible
        AgentContact contact;
        if (fields.has(kFlags))
            contact.setFlags(QebCommunicationManager::qebContactFlagToZorq(fields.u32(kFlags)));
        if (fields.has(kGroup)) {
            // A number beyond the last group (a special group's, say) files the contact in the first.
            const uint32_t group = fields.u32(kGroup);
            contact.setGroupId(QString::number(groupCount != 0 && group <= groupCount - 1 ? group : 0));
            contact.setContactNumber(QStringLiteral("%1").arg(n + 0xFFFF, 10, 10, QLatin1Char('0')));
        }
        if (fields.has(kAddress)) {
            const QString address = fields.text(kAddress, Encoding::Windows1251);
            if (address.isNull() && unreadable++ == 0)
                firstUnreadable = fields.replaced(kAddress);
            contact.setEmail(address);
        }
        if (fields.has(kNickname))
            contact.setNickname(fields.read(kNickname, Encoding::Utf16LE, "nickname of", contact.email()));
        if (fields.has(kServerFlags))
            contact.setServerFlags(QebCommunicationManager::qebServerFlagToZorq(fields.u32(kServerFlags)));
        const uint32_t wireStatus = fields.u32(kStatus);
        if (fields.has(kStatus))
            contact.setStatus(AgentContactStatus::standardStatusForCode(wireStatus, protocolTypeOf(contact)));
        if (fields.has(kPhones))
            contact.setPhonesString(fields.text(kPhones, Encoding::Ascii));
        if (fields.has(kStatusUri)) {
            contact.setStatusUri(fields.text(kStatusUri, Encoding::Windows1251));
            if (!contact.isOscarContact())
                contact.setStatus(client.qebOnlineStatusToZorq(wireStatus, contact.statusUri()));
        }
        if (fields.has(kStatusTitle)) {
            const QString title = fields.read(kStatusTitle, Encoding::Utf16LE, "status title of", contact.email());
            const bool useStatusTitle = title.isEmpty() || isStandardTitle(contact.statusUri(), title);
            contact.setStatusTitle(useStatusTitle ? (contact.status() ? contact.status()->title() : QString()) : title);
        }
        if (fields.has(kStatusDesc))
            contact.setStatusDescription(fields.read(kStatusDesc, Encoding::Utf16LE, "status description of", contact.email()));
        if (fields.has(kFeatures))
            contact.setFeatureFlags(fields.u32(kFeatures));
        if (fields.has(kUserAgent))
            contact.setUserAgent(fields.read(kUserAgent, Encoding::Windows1251, "client name of", contact.email()));
        QString postId;
        if (const uint64_t number = uint64_t(fields.u32(kPostIdHigh)) << 32 | fields.u32(kPostIdLow))
            postId = QString::number(number, 16);
        if (const uint32_t time = fields.u32(kPostTime))
            contact.setBlogTime(Platform::Date::fromTimeIntervalSince1970(time));
        if (fields.has(kPostText)) {
            const QString text = fields.read(kPostText, Encoding::Utf16LE, "micro-post of", contact.email());
            if (text.isEmpty())
                postId = QString();
            else
                contact.setBlogText(text);
        }
        contact.setBlogId(postId);  // a null id leaves none
        const QString track = fields.read(kMusicTrack, Encoding::Utf16LE, "music track of", contact.email());
        if (!track.isEmpty())
            contact.setMusicTrack(track);
        const QString extra = fields.read(kPostExtra, Encoding::Utf16LE, "micro-post extra of", contact.email());
        if (!extra.isEmpty())
            contact.setBlogExtra(extra);

        if (contact.email().isEmpty())
            continue;
        if (!contact.isIgnored() && !contact.isRemoved()) {
            if (contact.isPhoneContact()) {
                contact.setGroupId(list->getPhoneContactsGroup()->id());
            } else if (contact.isConference()) {
                contact.setGroupId(list->getConferencesGroup()->id());
            } else if (contact.isNotAuthorized()) {
                list->getWaitAuthorizationGroup();
                contact.setStatus(account.standartStatusForZorqCode(1));
            }
        }
        list->addOrUpdateContact(&contact);
    }
    if (unreadable != 0)
        WriteToLog(QStringLiteral("own-service contact list of %1: %2 entries left out, their address does not "
                                  "decode (the first read as %3)")
                       .arg(account.accountConnectionId())
                       .arg(unreadable)
                       .arg(PeerText(firstUnreadable)));
    return list;
}

// Entries this client added on its own are not on the server's list: they
// stay unless the new list holds or ignores them.
void carryOverTemporaryEntries(const AgentContactList& current, AgentContactList& list)
{
    for (const AgentContact* held : current.users()) {
        if (held->isRemoved() || !held->isTemporary() || list.findSameContact(*held) ||
            list.findIgnoredContact(held->getId()))
            continue;
        AgentContact copy(*held);
        if (copy.isConference())
            copy.setStatus(AgentContactStatus::standardStatusForZorqCode(1, protocolTypeOf(copy)));
        else if (!list.findTemporaryGroup())
            list.getTemporaryGroup();
        list.addOrUpdateContact(&copy);
    }
    for (const AgentContact* held : current.tmpConferenceUsers()) {
        if (!list.findSameContact(*held) && !list.findIgnoredContact(held->getId()))
            list.addTemporaryConferenceContact(*held);
    }
}

}  // namespace

void QebCommunicationManager::processContactListMsg(const Qeb::ContactListRecords& records)
{
    AccountConnection* account = accountConnection();
    if (!account)
        return;

    statIncForKey(QStringLiteral("kZorqStatLoginCnt"));
    Platform::UserDefaults& defaults = account->appManager()->dataHolder().userDefaults();
    defaults.setInteger(defaults.integerForKey(QStringLiteral("login_cnt")) + 1, QStringLiteral("login_cnt"));
    defaults.synchronize();

    std::unique_ptr<AgentContactList> list;
    if (records.status == 0) {
        list = serverList(*this, *account, records);
        carryOverTemporaryEntries(*account->contactList(), *list);
    } else {
        // A refused list carries nothing: replacing would wipe the user's list.
        WriteToLog(QStringLiteral("contact list refused by the server (status %1); the stored list stays")
                       .arg(records.status));
    }
    if (account->isMainConnection())
        account->appManager()->setContactListWasReceived(true);
    if (list)
        account->setContactList(list.get());
    statSetForKey(QStringLiteral("kZorqStatContactsCnt"), uint64_t(account->contactList()->countContacts()));
    if (account->selfCommunicationType() == kQebCommunicationType)
        VOIPCallStatHelper::shared().sendSavedStatsForAccountConnection(account);
}
