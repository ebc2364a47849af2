// The view settings: collapsed groups and the chat dialogs' entries.
#include "CoreLogic/AccountViewSettings.h"

#include "CoreLogic/AccountStorage.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/Logger.h"

#include "Platform/KeyedArchive.h"

namespace {

const QString kViewSettingsFile = QStringLiteral("viewItems.bin");
const QString kConferencePanelHidden = QStringLiteral("ZorqChatDlgConfPanelHidden");

}  // namespace

AccountViewSettings::AccountViewSettings(Uses uses) : _uses(std::move(uses)) {}

void AccountViewSettings::loadViewItemsSettingsDictionary()
{
    if (_viewItemsSettings)
        return;
    const std::optional<Platform::PlistValue> stored =
        AccountStorage::loadPropertyListObjectFromFile(_uses.loginFile(kViewSettingsFile));
    _viewItemsSettings = stored && stored->isDictionary() ? stored->toDictionary() : Platform::PlistDictionary();
}

void AccountViewSettings::removeViewItemSetting(const QString& key)
{
    loadViewItemsSettingsDictionary();
    _viewItemsSettings->remove(key);
    _needSaveViewItemsSettings = true;
}

// ---- groups ----

bool AccountViewSettings::isContactGroupViewItemCollapsed(const Zorq::AgentContactGroup& group)
{
    loadViewItemsSettingsDictionary();
    return _viewItemsSettings->value(group.id()).toBool();
}

void AccountViewSettings::setContactGroupViewItemCollapsedState(const Zorq::AgentContactGroup& group, bool isCollapsed)
{
    loadViewItemsSettingsDictionary();
    if (isCollapsed) {
        if (_viewItemsSettings->value(group.id()).toBool())
            return;
        _viewItemsSettings->insert(group.id(), true);
    } else if (!_viewItemsSettings->remove(group.id())) {
        return;
    }
    _needSaveViewItemsSettings = true;
}

// ---- chat dialogs ----

std::optional<Platform::PlistDictionary> AccountViewSettings::chatDialogEntry(const QString& contactId)
{
    loadViewItemsSettingsDictionary();
    const Platform::PlistValue& stored = _viewItemsSettings->value(contactId);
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
    if (!entry) {
        _viewItemsSettings->remove(contactId);
        return;
    }
    QString error;
    const QByteArray archived = Platform::KeyedArchive::archivedData(*entry, &error);
    if (archived.isEmpty())
        WriteToLog(QStringLiteral("chat dialog settings not stored: %1").arg(error));
    else
        _viewItemsSettings->insert(contactId, archived);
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
    loadViewItemsSettingsDictionary();
    const bool panelHidden = isChatDialogConferencePanelCollapsed(contactId);
    storeChatDialogEntry(contactId, attributes);
    _needSaveViewItemsSettings = true;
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
        if (entry->isEmpty())
            entry.reset();
    }
    storeChatDialogEntry(contactId, entry);
    _needSaveViewItemsSettings = true;
}

// ---- writing ----

bool AccountViewSettings::flush()
{
    if (_needSaveViewItemsSettings && _viewItemsSettings &&
        AccountStorage::savePropertyListObject(*_viewItemsSettings, _uses.loginFile(kViewSettingsFile)))
        _needSaveViewItemsSettings = false;
    return !_needSaveViewItemsSettings;
}

void AccountViewSettings::unload()
{
    _viewItemsSettings.reset();
    _needSaveViewItemsSettings = false;
}
