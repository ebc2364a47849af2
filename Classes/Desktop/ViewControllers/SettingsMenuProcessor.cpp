/*
 * Ties a menu's tagged items to the stored display preferences, in both directions. The tag in an
 * action's data links an item to its switch: marking, choosing and finding items all go by it.
 * prepareMenu() sets the marks and, on its first call, registers with the preference store; from
 * then on a notice from that store runs it again. A choice goes from the menu's triggered signal
 * to processMenuItemSelection(), which writes the preferences and re-marks the three sort items
 * itself.
 */
#include "SettingsMenuProcessor.h"

#include "ContactMenuProcessor.h"
#include "MenuLayout.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/SoundManager.h"

#include <QMenu>

namespace {

// 0 stands for no tag: a null item, an item without data and data that is no number all give it,
// and callers pass over tags below 1.
int actionTagOf(const QAction* item)
{
    return item ? item->data().toInt() : 0;
}

// Every tagged item of the menu and its sub-menus.
QList<QAction*> taggedItems(const QMenu& menu)
{
    QList<QAction*> out;
    for (QAction* item : menu.actions()) {
        // An item that opens a sub-menu gives way to that sub-menu's items, so its own action is
        // not listed. The order is that of the menu, and with a tag used twice itemWithTag() finds
        // the first.
        if (item->menu())
            out << taggedItems(*item->menu());
        else if (!item->isSeparator() && actionTagOf(item) > 0)
            out << item;
    }
    return out;
}

}  // namespace

namespace {

// The display switches, then the sort order.
constexpr MenuEntry kDisplayItems[] = {
    {"SettingContactListShowOnlineTitle", SettingsMenuProcessor::kOnlineOnly},
    {"SettingContactListShowAwatarsTitle", SettingsMenuProcessor::kAvatars},
    {"SettingContactListUseGroupsTitle", SettingsMenuProcessor::kGroups},
    {"SettingContactListDivideByAccountsTitle", SettingsMenuProcessor::kAccounts},
    {"NotificationsSettingsSoundOnOffTitle", SettingsMenuProcessor::kSounds},
    {"", 0},
    {"SettingContactListSortAlphabeticalTitle", SettingsMenuProcessor::kSortAlphabetical},
    {"SettingContactListSortByStatusTitle", SettingsMenuProcessor::kSortByStatus},
    {"SettingContactListSortByLastMessageTitle", SettingsMenuProcessor::kSortByLastMessage},
};

// The options menu's view modes: the same switches under the menu's own
// captions. Its micro-post caption is left out: no preference hides them.
constexpr MenuEntry kOptionsViewItems[] = {
    {"OptMenuItem9_1Caption", SettingsMenuProcessor::kGroups},
    {"OptMenuItem9_2Caption", SettingsMenuProcessor::kAccounts},
    {"OptMenuItem9_3Caption", SettingsMenuProcessor::kOnlineOnly},
    {"OptMenuItem9_4Caption", SettingsMenuProcessor::kAvatars},
    {"", 0},
    {"OptMenuItem9_7Caption", SettingsMenuProcessor::kSortAlphabetical},
    {"OptMenuItem9_8Caption", SettingsMenuProcessor::kSortByStatus},
    {"OptMenuItem9_9Caption", SettingsMenuProcessor::kSortByLastMessage},
};

}  // namespace

void SettingsMenuProcessor::fillDisplayMenu(QMenu& menu)
{
    FillMenu(menu, kDisplayItems);
}

void SettingsMenuProcessor::fillOptionsViewMenu(QMenu& menu)
{
    FillMenu(menu, kOptionsViewItems);
}

SettingsMenuProcessor::SettingsMenuProcessor(const Desktop::PaneContext& context, QMenu* menu, QWidget* window,
                                             QObject* parent)
    : QObject(parent), _app(context.application), _contactMenus(context.contactMenus), _menu(menu), _window(window)
{
    if (_menu)
        connect(_menu, &QMenu::triggered, this, [this](QAction* item) {
            // Untagged items of the menu raise this signal too; they are left alone, mark
            // included.
            if (actionTagOf(item) < 1)
                return;
            // Qt flips a checkable item before it reports the choice; the choice reads the mark it had.
            if (item->isCheckable())
                item->setChecked(!item->isChecked());
            // For an avatars item that was off: Qt turns it on, the lines above turn it off again,
            // and the call reads off and stores on.
            processMenuItemSelection(item);
        });
}

SettingsMenuProcessor::~SettingsMenuProcessor()
{
    if (_registered)
        _app.dataHolder().removeDelegate(this);
}

QAction* SettingsMenuProcessor::itemWithTag(int tag) const
{
    // The menu is not owned; once it is deleted elsewhere the guarded pointer reads null.
    if (!_menu)
        return nullptr;
    for (QAction* item : taggedItems(*_menu)) {
        if (actionTagOf(item) == tag)
            return item;
    }
    return nullptr;
}

void SettingsMenuProcessor::prepareMenu()
{
    if (_menu) {
        for (QAction* item : taggedItems(*_menu))
            updateMenuItemState(item);
    }
    // The marks are redone on each call, but the store gets this object only once, as the
    // destructor removes it once.
    if (!_registered) {
        _app.dataHolder().addDelegate(this);
        _registered = true;
    }
}

void SettingsMenuProcessor::updateMenuItemState(QAction* item) const
{
    const int tag = actionTagOf(item);
    if (tag < 1)
        return;
    const AgentDataHolder& prefs = _app.dataHolder();
    const SoundManager* sounds = _app.soundManager();
    bool on = false;
    switch (tag) {
    case kOnlineOnly: on = prefs.showOnlineContactsOnly(); break;
    case kAvatars: on = prefs.showAvatars(); break;
    case kGroups: on = prefs.useContactGroups(); break;
    case kAccounts: on = prefs.divideByAccounts(); break;
    case kSounds: on = sounds && sounds->enableSounds(); break;
    // Two flags hold three orders: sections on is alphabetical, last-message time on is by last
    // message, both off is by status. The choices below never leave both on, which would mark two
    // orders.
    case kSortAlphabetical: on = prefs.useContactListSections(); break;
    case kSortByStatus: on = !prefs.useContactListSections() && !prefs.useLastMsgTimeSort(); break;
    case kSortByLastMessage: on = prefs.useLastMsgTimeSort(); break;
    case kAllContacts: on = !prefs.showOnlineContactsOnly(); break;
    case kNoAvatars: on = !prefs.showAvatars(); break;
    default:
        break;
    }
    item->setCheckable(true);
    item->setChecked(on);
}

void SettingsMenuProcessor::enableItems(bool enable)
{
    if (!_menu)
        return;
    for (QAction* item : taggedItems(*_menu))
        item->setEnabled(enable);
}

void SettingsMenuProcessor::processMenuItemSelection(QAction* item)
{
    const int tag = actionTagOf(item);
    if (tag < 1)
        return;
    // The mark before the choice, not the stored preference, decides the new value, so a caller
    // must pass the item with its old mark.
    const bool was = item->isChecked();
    item->setCheckable(true);
    item->setChecked(!was);
    AgentDataHolder& prefs = _app.dataHolder();
    const bool refuse = _dontToggleAdditionalItems && was;
    auto notImplemented = [this](const char* message) {
        _contactMenus.showErrorSheet(_window, QString::fromLatin1(message),
                                                     QStringLiteral("Still not implemented."), true);
    };
    switch (tag) {
    case kOnlineOnly:
    case kAllContacts:
    case kAvatars:
    case kNoAvatars:
        if (refuse) {
            // Takes back the flip made above; no preference is written.
            item->setChecked(true);
            return;
        }
        // Tags 1 and 101 are two sides of one preference, as are 2 and 102. Choosing 101 while
        // unmarked stores online-only as false; choosing it while marked stores true.
        if (tag == kOnlineOnly || tag == kAllContacts)
            prefs.setShowOnlineContactsOnly(tag == kOnlineOnly ? !was : was);
        else
            prefs.setShowAvatars(tag == kAvatars ? !was : was);
        break;
    case kGroups: prefs.setUseContactGroups(!was); break;
    case kAccounts: prefs.setDivideByAccounts(!was); break;
    case kSounds:
        if (SoundManager* sounds = _app.soundManager())
            sounds->setEnableSounds(!was);
        break;
    case kSortAlphabetical:
        // Choosing the alphabetical order while it is marked turns both flags off, which is the
        // order by status.
        prefs.setUseLastMsgTimeSort(false);
        prefs.setUseContactListSections(!was);
        break;
    case kSortByStatus:
        prefs.setUseLastMsgTimeSort(false);
        // Unmarked, this stores false and leaves both flags off; already marked, it stores true
        // and so goes over to alphabetical.
        prefs.setUseContactListSections(was);
        break;
    case kSortByLastMessage:
        prefs.setUseLastMsgTimeSort(!was);
        prefs.setUseContactListSections(false);
        break;
    case kChangeBackground:
        item->setChecked(was);
        notImplemented("Change Background");
        break;
    case kScaleBackground:
        item->setChecked(false);
        notImplemented("Scale or Tile Background");
        break;
    case kTileBackground:
        notImplemented("Scale or Tile Background");
        break;
    default:
        break;
    }
    // The last-message sort sends no notice of its own: the three sort marks are set here.
    if (tag >= kSortAlphabetical && tag <= kSortByLastMessage) {
        for (int sort : {int(kSortAlphabetical), int(kSortByStatus), int(kSortByLastMessage)}) {
            if (QAction* other = itemWithTag(sort))
                updateMenuItemState(other);
        }
    }
}

// Whichever property changed, all marks are read anew, so opposite items and the sort orders stay
// in step.
void SettingsMenuProcessor::onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property, PreferenceValue)
{
    // The sound manager reports its switches through the store.
    if (&store == &_app.dataHolder())
        prepareMenu();
}

QMenu* SettingsMenuProcessor::menu() const
{
    return _menu;
}
