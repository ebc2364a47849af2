#pragma once
// One account's view settings, "viewItems.bin" in the login folder: a group
// id -> true while the group is collapsed in the contact list; a contact id
// -> the keyed archive of its chat dialog's text attributes (plain values),
// with "ZorqChatDlgConfPanelHidden" while its conference panel is hidden.
// Read on first use, changed in memory and written in batches when the
// account flushes.
//
// Handed the path of a file in the current login folder.
#include "CoreLogic/AccountStorage.h"

#include "Platform/PlistValue.h"

#include <QString>

#include <functional>
#include <optional>

namespace Zorq {
class AgentContactGroup;
}  // namespace Zorq

class AccountViewSettings final {
public:
    struct Uses {
        // The path of the named file in the current login folder.
        std::function<QString(const QString& fileName)> loginFile;
    };

    explicit AccountViewSettings(Uses uses);
    AccountViewSettings(const AccountViewSettings&) = delete;
    AccountViewSettings& operator=(const AccountViewSettings&) = delete;

    bool isContactGroupViewItemCollapsed(const Zorq::AgentContactGroup& group);
    void setContactGroupViewItemCollapsedState(const Zorq::AgentContactGroup& group, bool isCollapsed);
    // Without the panel key; nothing when the contact has no entry.
    std::optional<Platform::PlistDictionary> chatDialogTextAttributes(const QString& contactId);
    // Nothing removes them; a hidden panel stays hidden.
    void setChatDialogTextAttributes(const QString& contactId,
                                     const std::optional<Platform::PlistDictionary>& attributes);
    bool isChatDialogConferencePanelCollapsed(const QString& contactId);
    void setChatDialogConferencePanelCollapsedState(const QString& contactId, bool isCollapsed);
    // A group or contact gone from the list takes its entry with it.
    void removeViewItemSetting(const QString& key);

    // Writes the file when something changed; a failed write stays due, so
    // the next flush tries again. True when nothing is left to write.
    bool flush();
    // Lets go of what is in memory: the next use reads the file of the login
    // folder then current. What is still to write is kept and written into
    // its own folder by a later flush.
    void unload();

private:
    // The contact's unarchived chat-dialog entry; nothing when it has none
    // (or it does not read back as a dictionary).
    std::optional<Platform::PlistDictionary> chatDialogEntry(const QString& contactId);
    void storeChatDialogEntry(const QString& contactId, const std::optional<Platform::PlistDictionary>& entry);

    Uses _uses;
    AccountStorage::LoginDictionaryFile _file;
};
