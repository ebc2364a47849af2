// The full chat archive of each contact ("<id>.zorq", ChatArchiveFile.h).
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ChatHistoryLease.h"

#include "CoreLogic/ChatArchiveFile.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/Logger.h"
#include "CoreLogic/StorageFailures.h"

#include "Platform/Plist.h"

#include <QFile>
#include <cmath>
#include <QFileInfo>

using Zorq::AgentChatMessage;
using Zorq::AgentChatMessagesList;

// Keeps a contact's complete chat as records in one archive file, where a message is found again
// by the offset of its record. Reading stamps that offset on the message and deletion marks the
// record at it, so a message without a usable offset cannot be removed. Replacing therefore reads
// the whole archive to find the old record, marks it and stores the new message. Adding goes
// through storeMessage rather than writing the file here.
bool AccountConnection::addUserChatMessageToArchive(const QString& contactId, const AgentChatMessage& message)
{
    if (contactFileName(contactId, ".zorq").isEmpty())
        return false;
    storeMessage(contactId, message, false, true);
    return true;
}

std::unique_ptr<AgentChatMessagesList> AccountConnection::getUserChatFullArchive(const QString& contactId)
{
    auto result = std::make_unique<AgentChatMessagesList>();
    settleContact(contactId);
    const QString path = contactFileName(contactId, ".zorq");
    if (path.isEmpty() || !QFile::exists(path))
        return result;
    // The result is unused: the call makes sure the contact list is loaded before messages are
    // built from the records.
    contactList();
    // The payload is wrapped without a copy, so parsing has to finish inside the callback.
    ChatArchive::forEachRecordInFile(path, [&](qint64 offset, QByteArrayView payload) {
        // A deleted record no longer parses and is left out here.
        const Platform::Plist::ReadResult parsed =
            Platform::Plist::read(QByteArray::fromRawData(payload.data(), payload.size()));
        if (!parsed.ok() || !parsed.value.isDictionary())
            return;
        if (AgentChatMessage* message = insertChatMessageToList(*result, true, parsed.value.toDictionary()))
            message->setArchiveOffset(uint64_t(offset));
    });
    return result;
}

bool AccountConnection::removeMessageFromUserChatFullArchiveFile(const QString& contactId,
                                                                 const AgentChatMessage& message)
{
    // The message holds an unsigned offset, the file call takes a signed one. All ones would
    // become -1 and any value above INT64_MAX a negative position, so both are refused.
    if (message.archiveOffset() == ~uint64_t(0) || message.archiveOffset() > uint64_t(INT64_MAX))
        return false;
    const QString path = contactFileName(contactId, ".zorq");
    return !path.isEmpty() && ChatArchive::markDeleted(path, qint64(message.archiveOffset()));
}

bool AccountConnection::replaceMessageInUserChatFullArchive(const QString& contactId, const AgentChatMessage& message)
{
    if (!message.time() || !message.contact())
        return false;
    const std::unique_ptr<AgentChatMessagesList> archive = getUserChatFullArchive(contactId);
    // Times match within a millisecond: 100.0004 and 100.0 are the same line, 100.002 and 100.0
    // are not.
    const auto isLine = [&](const AgentChatMessage& stored) {
        return stored.time() && stored.contact() && stored.contact()->isSameContact(*message.contact()) &&
               std::abs(stored.time()->timeIntervalSinceReferenceDate() -
                        message.time()->timeIntervalSinceReferenceDate()) < 0.001;
    };
    // The newest first: the line is the latest of its time.
    for (qsizetype i = archive->count() - 1; i >= 0; --i) {
        const AgentChatMessage* group = archive->at(i);
        const AgentChatMessage* found = isLine(*group) ? group : nullptr;
        // A matching child takes precedence over its group, and a later child over an earlier one.
        for (const AgentChatMessage* child : group->childMessages())
            found = isLine(*child) ? child : found;
        if (!found)
            continue;
        // Marking comes first; if it fails, nothing is added and the archive does not gain a
        // second copy of the line.
        return removeMessageFromUserChatFullArchiveFile(contactId, *found) &&
               addUserChatMessageToArchive(contactId, message);
    }
    return false;
}

void AccountConnection::removeMessageFromUserChatFullArchive(const QString& contactId,
                                                             const AgentChatMessage& message)
{
    settleContact(contactId);
    // A group's children have records and offsets of their own, so they are marked one by one.
    for (const AgentChatMessage* child : message.childMessages())
        removeMessageFromUserChatFullArchiveFile(contactId, *child);
    removeMessageFromUserChatFullArchiveFile(contactId, message);

    if (const ChatHistoryLease history(*this, contactId); history) {
        for (qsizetype i = history->count() - 1; i >= 0; --i) {
            const AgentChatMessage* candidate = history->at(i);
            const bool sameSender = candidate->contact() && message.contact() &&
                                    candidate->contact()->isSameContact(*message.contact());
            if (candidate->time() == message.time() && sameSender) {
                // takeAt hands over ownership, so the message is deleted here. The loop ends at
                // once, so at most one history entry goes.
                delete history->takeAt(i);
                saveChatMessagesHistory(contactId, *history);
                break;
            }
        }
    }

    const Zorq::AgentContact* contact = contactList()->findContact(contactId);
    if (!contact)
        return;
    const Zorq::AgentContact contactCopy(*contact);
    const AgentChatMessage messageCopy(message);
    _delegates.forEach([&](AgentAccountConnectionDelegate* d) {
        d->onChatMessageRemoved(this, contactCopy, messageCopy);
    });
}
