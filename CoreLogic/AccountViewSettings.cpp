// The view settings: collapsed groups and the chat dialogs' entries.
#include "CoreLogic/AccountViewSettings.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/Logger.h"

#include "Platform/KeyedArchive.h"

namespace {

const QString kViewSettingsFile = QStringLiteral("viewItems.bin");
// Kept among the text attributes in the same archived entry, so it is stripped when those are read
// and put back when they are replaced.
const QString kConferencePanelHidden = QStringLiteral("ZorqChatDlgConfPanelHidden");

}  // namespace

// The path is asked for at each load, not here, so after an unload() the file follows the login
// folder.
AccountViewSettings::AccountViewSettings(Uses uses)
    : _uses(std::move(uses)),
      _file([this] { return _uses.loginFile(kViewSettingsFile); })
{
}

void AccountViewSettings::removeViewItemSetting(const QString& key)
{
    // The dictionary is loaded before changed() is called: flush() writes only a loaded
    // dictionary, and unload() clears the mark.
    _file.dictionary().remove(key);
    _file.changed();
}

// ---- groups ----

bool AccountViewSettings::isContactGroupViewItemCollapsed(const Zorq::AgentContactGroup& group)
{
    return _file.dictionary().value(group.id()).toBool();
}

void AccountViewSettings::setContactGroupViewItemCollapsedState(const Zorq::AgentContactGroup& group, bool isCollapsed)
{
    // Only collapsed groups have an entry; expanding removes it. Both branches return before
    // changed() when the state already holds, so that no needless write falls due.
    if (isCollapsed) {
        if (_file.dictionary().value(group.id()).toBool())
            return;
        _file.dictionary().insert(group.id(), true);
    } else if (!_file.dictionary().remove(group.id())) {
        return;
    }
    _file.changed();
}

// ---- chat dialogs ----

std::optional<Platform::PlistDictionary> AccountViewSettings::chatDialogEntry(const QString& contactId)
{
    const Platform::PlistValue& stored = _file.dictionary().value(contactId);
    // Group flags and chat entries share one dictionary, so a value that is not data, such as a
    // group's true, is no chat entry.
    if (!stored.isData())
        return std::nullopt;
    const Platform::Plist::ReadResult unarchived = Platform::KeyedArchive::unarchiveData(stored.toData());
    if (!unarchived.ok() || !unarchived.value.isDictionary())
        return std::nullopt;
    return unarchived.value.toDictionary();
}

// An entry that cannot be archived leaves the old one in place.
void AccountViewSettings::storeChatDialogEntry(const QString& contactId,
                                               const std::optional<Platform::PlistDictionary>& entry)
{
    // Neither branch marks the file as due; the callers do that after the store.
    if (!entry) {
        _file.dictionary().remove(contactId);
        return;
    }
    QString error;
    const QByteArray archived = Platform::KeyedArchive::archivedData(*entry, &error);
    if (archived.isEmpty())
        WriteToLog(QStringLiteral("chat dialog settings not stored: %1").arg(error));
    else
        _file.dictionary().insert(contactId, archived);
}

std::optional<Platform::PlistDictionary> AccountViewSettings::chatDialogTextAttributes(const QString& contactId)
{
    std::optional<Platform::PlistDictionary> attributes = chatDialogEntry(contactId);
    if (attributes)
        attributes->remove(kConferencePanelHidden);
    return attributes;
}

void AccountViewSettings::setChatDialogTextAttributes(const QString& contactId,
                                                      const std::optional<Platform::PlistDictionary>& attributes)
{
    // Read before the store below, which replaces the whole entry and the flag with it. When no
    // attributes are given and the panel is hidden, the entry is removed and then made again with
    // the flag alone.
    const bool panelHidden = isChatDialogConferencePanelCollapsed(contactId);
    storeChatDialogEntry(contactId, attributes);
    _file.changed();
    if (panelHidden)
        setChatDialogConferencePanelCollapsedState(contactId, true);
}

bool AccountViewSettings::isChatDialogConferencePanelCollapsed(const QString& contactId)
{
    const std::optional<Platform::PlistDictionary> entry = chatDialogEntry(contactId);
    return entry && entry->value(kConferencePanelHidden).toBool();
}

void AccountViewSettings::setChatDialogConferencePanelCollapsedState(const QString& contactId, bool isCollapsed)
{
    std::optional<Platform::PlistDictionary> entry = chatDialogEntry(contactId);
    if (isCollapsed) {
        if (!entry)
            entry.emplace();
        entry->insert(kConferencePanelHidden, true);
    } else if (entry) {
        entry->remove(kConferencePanelHidden);
        // An entry without content is not kept: one holding just the flag becomes empty here, and
        // the store below then removes the contact's id. With text attributes left, it is archived
        // again without the flag.
        if (entry->isEmpty())
            entry.reset();
    }
    storeChatDialogEntry(contactId, entry);
    _file.changed();
}

// ---- writing ----

bool AccountViewSettings::flush()
{
    return _file.flush();
}

void AccountViewSettings::unload()
{
    _file.unload();
}
