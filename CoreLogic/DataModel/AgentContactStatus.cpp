/*
 * Reads presence statuses from plist resources into lists and finds entries in them. A standard
 * look-up picks the shared list for its type, which is loaded on first need, and passes it to the
 * matching find function, a scan that returns the first hit or null. The entries returned are the
 * shared objects themselves, so a setter called on one is seen by every holder; copy() gives a
 * separate one. Filling a shared list takes no lock, so the first use belongs on one thread.
 */
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include "CoreLogic/DataModel/ZorqDictionary.h"

#include "Platform/Bundle.h"
#include "Platform/Plist.h"
#include "Platform/StringFormat.h"

#include <array>

namespace {

constexpr uint32_t kCodeMask = 0x7FFFFFFF;
// Bit 30 lies in both masks: the word 0x80000001 splits into code 1 and flag 0x80000000, while
// 0x40000001 gives code 0x40000001 and flag 0x40000000.
constexpr uint32_t kFlagMask = 0xC0000000;

// The shared lists of types 0 and 1; they live for the rest of the run.
std::array<AgentContactStatusList, 2>& sharedLists()
{
    static std::array<AgentContactStatusList, 2> lists;
    return lists;
}

// Any type other than 0 is turned into 1 first, so the pointer is never null here and can be
// dereferenced.
const AgentContactStatusList& listForSearch(int type)
{
    return *AgentContactStatus::statusListForCommunicationType(type == 0 ? 0 : 1);
}

}  // namespace

std::shared_ptr<AgentContactStatus> AgentContactStatus::fromDictionary(const QVariantMap& entry)
{
    auto status = std::make_shared<AgentContactStatus>();
    status->_code = Zorq::unsignedIntForKey(entry, QStringLiteral("code"));
    status->_flag = Zorq::unsignedIntForKey(entry, QStringLiteral("flag"));
    status->_zorqcode = Zorq::intForKey(entry, QStringLiteral("zorqcode"));
    status->_title = entry.value(QStringLiteral("title")).toString();
    const QVariant description = entry.value(QStringLiteral("description"));
    // Only an absent key gets the generated text; a description that is present but empty stays
    // empty. Title and both codes must be set before this step.
    status->_description = description.isValid()
                               ? description.toString()
                               : Platform::StringWithFormat(QStringLiteral("%@, code %d, zorqcode %d"), status->_title,
                                                            status->_code, status->_zorqcode);
    status->_uri = entry.value(QStringLiteral("uri")).toString();
    status->_image = entry.value(QStringLiteral("image")).toString();
    return status;
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::extendedFromDictionary(const QVariantMap& entry)
{
    auto status = std::make_shared<AgentContactStatus>();
    // Code, flag and description keep their defaults (0, 0 and empty), as the extended entries are
    // told apart by title, URI and image.
    status->_zorqcode = kExtendedZorqCode;
    status->_title = entry.value(QStringLiteral("title")).toString();
    status->_uri = entry.value(QStringLiteral("uri")).toString();
    status->_image = entry.value(QStringLiteral("image")).toString();
    return status;
}

AgentContactStatusList AgentContactStatus::loadList(const QString& resourceName, int type, bool extended)
{
    AgentContactStatusList list;
    const QString path = Platform::Bundle::mainBundle().pathForResource(resourceName, QStringLiteral("plist"));
    if (path.isEmpty())
        return list;
    const Platform::Plist::ReadResult catalogue = Platform::Plist::readFile(path);
    if (!catalogue.ok())
        return list;
    // Sections are keyed by the type written as decimal text, so type 1 reads the section "1".
    // File order is kept, which the offline look-up relies on.
    for (const Platform::PlistValue& entry : catalogue.value[QString::number(type)].toArray()) {
        if (!entry.isDictionary())
            continue;
        const QVariantMap fields = entry.toVariant().toMap();
        list.append(extended ? extendedFromDictionary(fields) : fromDictionary(fields));
    }
    return list;
}

const AgentContactStatusList* AgentContactStatus::statusListForCommunicationType(int type)
{
    if (type != 0 && type != 1)
        return nullptr;
    // The list is filled in place and only while it is empty, so pointers given out earlier stay
    // valid and see the loaded entries.
    AgentContactStatusList& list = sharedLists()[size_t(type)];
    if (list.isEmpty())
        list = loadList(QStringLiteral("statusList"), type, false);
    return &list;
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::findByCode(const AgentContactStatusList& list,
                                                                   uint32_t statusWord)
{
    for (const auto& status : list) {
        // Both halves must match: an entry with the right code but another flag is passed over.
        if (status->_code == (statusWord & kCodeMask) && status->_flag == (statusWord & kFlagMask))
            return status;
    }
    return nullptr;
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::findByZorqCode(const AgentContactStatusList& list,
                                                                       int32_t zorqcode)
{
    // The offline entry is the last one; other entries may share its number.
    if (zorqcode == 0)
        return list.isEmpty() ? nullptr : list.constLast();
    for (const auto& status : list) {
        if (status->_zorqcode == zorqcode)
            return status;
    }
    return nullptr;
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::findByUri(const AgentContactStatusList& list,
                                                                  const QString& uri)
{
    if (uri.isEmpty())
        return nullptr;
    for (const auto& status : list) {
        if (status->_uri == uri)
            return status;
    }
    return nullptr;
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::standardStatusForCode(uint32_t statusWord, int type)
{
    return findByCode(listForSearch(type), statusWord);
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::standardStatusForZorqCode(int32_t zorqcode, int type)
{
    // Unlike the code and URI look-ups, a type other than 0 or 1 finds nothing here instead of
    // falling back to list 1.
    const AgentContactStatusList* list = statusListForCommunicationType(type);
    return list ? findByZorqCode(*list, zorqcode) : nullptr;
}

std::shared_ptr<AgentContactStatus> AgentContactStatus::standardStatusForUri(const QString& uri, int type)
{
    // Tested before the list is chosen, so an empty URI does not trigger loading.
    if (uri.isEmpty())
        return nullptr;
    return findByUri(listForSearch(type), uri);
}
