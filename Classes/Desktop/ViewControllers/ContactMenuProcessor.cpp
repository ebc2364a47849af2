/*
 * Builds, prepares and carries out the context menus of contacts and conferences. Layout tables
 * give the items their tags; contactMenu() and conferenceMenu() build each menu once, and the
 * prepare methods then show, enable and title the items for the contact managed at that moment. A
 * chosen item comes back through triggered(), which picks the command by property or tag. The
 * command looks the contact up afresh with managedContact() and passes it to the application, the
 * account or the services. Deleting, ignoring and removing from a conference first ask through
 * runConfirmation(), and alertDidEnd() acts on the answer.
 */
#include "ContactMenuProcessor.h"

#include "MenuLayout.h"

#include "Classes/Desktop/Views/CallPlacement.h"
#include "Classes/Desktop/Views/RemovalQuestion.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// Used while no services are set, so that shared() has something to return a reference to.
ContactMenuServices g_noServices;
// Not owned: the object given to setShared() must stay alive until another one, or null, replaces
// it.
ContactMenuServices* g_services = nullptr;

// Names of dynamic item properties. The first keeps an item's unformatted title; the other two
// mark items made at run time for one group or one conference, which carry an id instead of a tag.
const char* const kTitleProperty = "zorqTitleTemplate";
const char* const kGroupIdProperty = "zorqGroupId";
const char* const kConferenceIdProperty = "zorqConferenceId";

// The contact menu by position. The interface's captions 17 and 18 have no
// command of their own here.
constexpr MenuEntry kContactMenuLayout[] = {
    {"ContextMenuItem1Caption", ContactMenuProcessor::kChat},
    {"ContextMenuItem2Caption", ContactMenuProcessor::kSms},
    {"ContextMenuItem3Caption", ContactMenuProcessor::kMail},
    {"ContextMenuItem4Caption", ContactMenuProcessor::kInviteToConference},
    {"ContextMenuItem5Caption", ContactMenuProcessor::kArchive},
    {"ContextMenuItem6Caption", ContactMenuProcessor::kInfo},
    {"ContextMenuItem7Caption", ContactMenuProcessor::kSendFile},
    {"ContextMenuItem_AddToGroup", ContactMenuProcessor::kMoveToGroup},
    {"ContextMenuItem8Caption", ContactMenuProcessor::kInviteToNetwork},
    {"", 0},
    {"ContextMenuItem9Caption", ContactMenuProcessor::kAuthorize},
    {"ContextMenuItem10Caption", ContactMenuProcessor::kAddToList},
    {"", 0},
    {"ContextMenuItem11Caption", ContactMenuProcessor::kNotifications},
    {"ContextMenuItem12Caption", ContactMenuProcessor::kVisibility},
    {"", 0},
    {"ContextMenuItem13Caption", ContactMenuProcessor::kCall},
    {"ContextMenuItem14Caption", ContactMenuProcessor::kVideoCall},
    {"ContextMenuItem15Caption", ContactMenuProcessor::kRemoveFromConference},
    {"ContextMenuItem16Caption", ContactMenuProcessor::kAddMemberToList},
    {"ContextMenuItem_Rename", ContactMenuProcessor::kRename},
    {"ContextMenuItem_Remove", ContactMenuProcessor::kDelete},
    {"ContextMenuItem_Ignore", ContactMenuProcessor::kIgnore},
};

// These tags have a bit in notificationBit(), except kNotifyNearby, which only shows a sheet. A
// new toggle needs its bit there and a case in prepareContactContextMenu(), or it will neither
// switch anything nor show its state.
constexpr MenuEntry kNotificationsLayout[] = {
    {"ContextMenuItem11-1Caption", ContactMenuProcessor::kNotifyBirthday},
    {"ContextMenuItem11-2Caption", ContactMenuProcessor::kNotifyOnline},
    {"ContextMenuItem11-3Caption", ContactMenuProcessor::kNotifyStatus},
    {"ContextMenuItem11-4Caption", ContactMenuProcessor::kNotifyMessage},
    {"ContextMenuItem11-5Caption", ContactMenuProcessor::kNotifyFriends},
    {"ContextMenuItem11-6Caption", ContactMenuProcessor::kNotifyBlog},
    {"ContextMenuItem11-7Caption", ContactMenuProcessor::kNotifyLocation},
    {"ContextMenuItem11-8Caption", ContactMenuProcessor::kNotifyNearby},
};

constexpr MenuEntry kVisibilityLayout[] = {
    {"ContextMenuItem12-1Caption", ContactMenuProcessor::kAlwaysVisible},
    {"ContextMenuItem12-2Caption", ContactMenuProcessor::kAlwaysInvisible},
    {"", 0},
    {"ContextMenuItem12-3Caption", ContactMenuProcessor::kVisibleLocation},
};

// A tag added here needs its case in conferenceMenuItemAction(); the switch for contacts does not
// see items of this menu.
constexpr MenuEntry kConferenceMenuLayout[] = {
    {"ConferenceContextMenu_Send", ContactMenuProcessor::kConfSend},
    {"ConferenceContextMenu_Archive", ContactMenuProcessor::kConfArchive},
    {"ConferenceContextMenu_Rename", ContactMenuProcessor::kConfRename},
    {"ConferenceContextMenu_Leave", ContactMenuProcessor::kConfLeave},
    {"ConferenceContextMenu_Ignore", ContactMenuProcessor::kConfIgnore},
    {"ContextMenuItem7Caption", ContactMenuProcessor::kConfSendFile},
};

// The allowed-notification bit of each notify item.
uint32_t notificationBit(int tag)
{
    switch (tag) {
    case ContactMenuProcessor::kNotifyBirthday: return 0x400;
    case ContactMenuProcessor::kNotifyOnline: return 0x4;
    case ContactMenuProcessor::kNotifyStatus: return 0x8;
    case ContactMenuProcessor::kNotifyMessage: return 0x20;
    case ContactMenuProcessor::kNotifyFriends: return 0x80;
    case ContactMenuProcessor::kNotifyBlog: return 0x100;
    case ContactMenuProcessor::kNotifyLocation: return 0x200;
    // Zero means the tag is no notification toggle. contactMenuItemAction() relies on this to
    // ignore tags it has no case for.
    default: return 0;
    }
}

int tagOf(const QAction* item)
{
    // An item without data gives 0 as well, which is how the run-time items for groups and
    // conferences come out.
    return item ? item->data().toInt() : 0;
}

// The titles keep their "%@" for every contact the menu opens for.
void fillMenu(QMenu& menu, std::span<const MenuEntry> layout)
{
    FillMenu(menu, layout);
    for (QAction* item : menu.actions())
        item->setProperty(kTitleProperty, item->text());
}

QAction* itemWithTag(const QMenu& menu, int tag)
{
    for (QAction* item : menu.actions()) {
        if (!item->isSeparator() && tagOf(item) == tag)
            return item;
    }
    return nullptr;
}

// Formats from the stored template and not from the current text: "Info on %@" becomes "Info on
// Ann" for one contact and "Info on Bob" for the next. Reading the current text would stick at
// Ann, because "%@" is gone after the first use. Titles without "%@" are left alone.
void formatTitle(QAction* item, const Zorq::AgentContact& contact)
{
    const QString title = item->property(kTitleProperty).toString();
    if (title.contains(QLatin1String("%@")))
        item->setText(Platform::StringWithFormat(title, contact.getDisplayName()));
}

// The contact number is a decimal text; a temporary contact's is negative.
bool hasNegativeNumber(const Zorq::AgentContact& contact)
{
    bool ok = false;
    // Text that is no number leaves ok false and counts as not negative: "-7" gives true, while
    // "12" and "abc" give false.
    const qlonglong number = contact.contactNumber().toLongLong(&ok);
    return ok && number < 0;
}

// A sub-menu's placeholder: the one item it came with, kept on first use.
QAction* keepPlaceholder(QMenu& menu, QAction*& placeholder, const char* titleKey)
{
    // placeholder refers to the caller's field, so the action made or taken over here is found
    // again at the next call.
    if (!placeholder) {
        // A sub-menu with exactly one item gives up that item as the placeholder. An empty one, as
        // contactMenu() creates it, gets a new action with the text of titleKey.
        const QList<QAction*> items = menu.actions();
        if (items.size() == 1) {
            placeholder = items.first();
            menu.removeAction(placeholder);
        } else {
            placeholder = new QAction(Platform::LocalizedString(QString::fromLatin1(titleKey)), &menu);
        }
        // The menu owns the placeholder even while it is not listed there, so it is deleted
        // together with the menu.
        placeholder->setParent(&menu);
        placeholder->setEnabled(false);
    }
    return placeholder;
}

// Deletes the items of the last rebuild, but only takes out the one to keep, so it can be added
// again. actions() returns its own list, so removing items inside the loop does not disturb it.
void clearMenu(QMenu& menu, const QAction* keep)
{
    for (QAction* item : menu.actions()) {
        menu.removeAction(item);
        if (item != keep)
            delete item;
    }
}

}  // namespace

ContactMenuServices& ContactMenuServices::shared()
{
    return g_services ? *g_services : g_noServices;
}

void ContactMenuServices::setShared(ContactMenuServices* services)
{
    g_services = services;
}

// The services come from the given context, not from ContactMenuServices::shared().
ContactMenuProcessor::ContactMenuProcessor(const Desktop::PaneContext& context, QObject* parent)
    : QObject(parent), _app(context.application), _services(context.contactMenus)
{
}

ContactMenuProcessor::~ContactMenuProcessor()
{
    _alert.reset();
}

// Looks the contact up by id on each call, so someone the list has dropped yields null, as does a
// missing id, account or list. The result points into the list and may not outlive a change to it,
// which is why commands work on a copy. A non-null result also proves that _accountConnection is
// set, and the commands count on that.
const Zorq::AgentContact* ContactMenuProcessor::managedContact() const
{
    if (_contactId.isEmpty() || !_accountConnection || !_accountConnection->contactList())
        return nullptr;
    const Zorq::AgentContactList& list = *_accountConnection->contactList();
    if (const Zorq::AgentContact* contact = list.findContact(_contactId))
        return contact;
    // Members known only through a conference are searched only while a parent conference is set.
    // An entry of the contact list with the same id wins.
    return _parentConferenceId.isEmpty() ? nullptr : list.findTmpConferenceContact(_contactId);
}

bool ContactMenuProcessor::isTmpConferenceContact() const
{
    // Without a parent conference the answer is false, even if the temporary store knows the id.
    return !_parentConferenceId.isEmpty() && _accountConnection && !_contactId.isEmpty() &&
           _accountConnection->contactList() &&
           _accountConnection->contactList()->findTmpConferenceContact(_contactId);
}

bool ContactMenuProcessor::isOnline() const
{
    // An account that is missing or has no communication manager counts as offline, which greys
    // most commands.
    return _accountConnection && _accountConnection->communicationManager() &&
           _accountConnection->communicationManager()->connectionState() == CommunicationManager::kStateOnline;
}

// ---- menus ----

QMenu* ContactMenuProcessor::contactMenu()
{
    // Built once and then reused, so prepareContactMenu() has to run before each showing; until
    // then the titles still hold their raw templates and the states of the last contact.
    if (_contactMenu)
        return _contactMenu.get();
    _contactMenu = std::make_unique<QMenu>();
    fillMenu(*_contactMenu, kContactMenuLayout);
    // The item is used unchecked below, so these four tags must stay in kContactMenuLayout, or
    // itemWithTag() returns null. The sub-menus for groups and conferences start empty and are
    // filled during preparation.
    for (int tag : {int(kNotifications), int(kVisibility), int(kMoveToGroup), int(kInviteToConference)}) {
        QAction* item = itemWithTag(*_contactMenu, tag);
        auto* sub = new QMenu(_contactMenu.get());
        if (tag == kNotifications)
            fillMenu(*sub, kNotificationsLayout);
        else if (tag == kVisibility)
            fillMenu(*sub, kVisibilityLayout);
        item->setMenu(sub);
    }
    // QMenu reports the actions of its sub-menus through the parent menu too, so one connection is
    // enough. Connecting the sub-menus as well would run their commands twice.
    connect(_contactMenu.get(), &QMenu::triggered, this, [this](QAction* item) { triggered(item, false); });
    return _contactMenu.get();
}

QMenu* ContactMenuProcessor::conferenceMenu()
{
    if (_conferenceMenu)
        return _conferenceMenu.get();
    _conferenceMenu = std::make_unique<QMenu>();
    fillMenu(*_conferenceMenu, kConferenceMenuLayout);
    connect(_conferenceMenu.get(), &QMenu::triggered, this, [this](QAction* item) { triggered(item, true); });
    return _conferenceMenu.get();
}

void ContactMenuProcessor::triggered(QAction* item, bool conference)
{
    // The properties are tested first because run-time items have no tag and would match no case
    // in the switches. Items from the layouts have neither property and go by the kind of menu.
    if (!item->property(kGroupIdProperty).isNull())
        moveContactToGroupAction(item);
    else if (!item->property(kConferenceIdProperty).isNull())
        inviteContactToConferenceAction(item);
    else if (conference)
        conferenceMenuItemAction(item, _context);
    else
        contactMenuItemAction(item, _context);
}

// Someone the list no longer holds (the server took her out): every command
// would act on nobody, so none is offered.
void ContactMenuProcessor::hideEverything(QMenu& menu)
{
    for (QAction* item : menu.actions())
        item->setVisible(false);
}

void ContactMenuProcessor::prepareContactMenu(QMenu& menu, const QVariant& context)
{
    // Kept for the time an item is chosen: triggered() passes it on, and the rename command
    // receives it.
    _context = context;
    const Zorq::AgentContact* contact = managedContact();
    if (!contact) {
        hideEverything(menu);
        return;
    }
    const Zorq::AgentContact copy(*contact);
    for (QAction* item : menu.actions())
        item->setVisible(prepareContactContextMenu(copy, item));
    // Needs the final visibility of the other items, so it follows the loop. The loop has also
    // made each separator visible again, so one hidden for the last contact gets a new chance.
    removeExtraSeparators(menu);
}

void ContactMenuProcessor::prepareConferenceMenu(QMenu& menu, const QVariant& context)
{
    _context = context;
    const Zorq::AgentContact* conference = managedContact();
    if (!conference) {
        hideEverything(menu);
        return;
    }
    const Zorq::AgentContact copy(*conference);
    for (QAction* item : menu.actions())
        item->setVisible(prepareConferenceContextMenu(copy, item));
    removeExtraSeparators(menu);
}

// Returns whether the item is shown. A false return leaves state and title as they were, which
// does not matter for a hidden item. A case that just breaks gets the common treatment at the end:
// enabled while online, unchecked, title formatted.
bool ContactMenuProcessor::prepareContactContextMenu(const Zorq::AgentContact& contact, QAction* item)
{
    const int tag = tagOf(item);
    // Separators stay in for now; removeExtraSeparators() decides about them once the other items
    // are settled.
    if (item->isSeparator() || tag < 1)
        return true;
    const bool tmp = isTmpConferenceContact();
    const bool special = Zorq::IsSpecialGroupContact(contact);
    const bool oscar = contact.isOscarContact();
    const AgentDataHolder& prefs = _app.dataHolder();
    // The starting value for the cases below. Notification items narrow it further, and the
    // archive overrides it.
    bool enabled = isOnline();
    bool checked = false;
    switch (tag) {
    case kChat:
        if (contact.isPhoneContact() || tmp)
            return false;
        break;
    case kSms:
    case kRename:
    case kDelete:
    case kIgnore:
        if (tmp)
            return false;
        break;
    case kMail:
    case kInviteToNetwork:
        if (special || tmp || oscar)
            return false;
        break;
    case kSendFile:
        if (special || tmp)
            return false;
        break;
    case kInviteToConference:
        if (_isConferenceMembersMode || special || tmp)
            return false;
        // Refilled on each preparation, since conferences may have come or gone since the last
        // one.
        if (item->menu())
            rebuildInviteMenu(contact, *item->menu());
        break;
    case kArchive:
        if (tmp || hasNegativeNumber(contact))
            return false;
        // The archive is the one command of this switch that stays enabled while offline.
        enabled = true;
        break;
    case kInfo:
        break;
    case kNotifications:
    case kVisibility:
        if (special || tmp)
            return false;
        break;
    case kMoveToGroup:
        // Someone reached through a conference gets no move command, even if she is in the contact
        // list as well.
        if (!_parentConferenceId.isEmpty() || tmp || special)
            return false;
        if (item->menu())
            rebuildMoveToGroupMenu(contact, *item->menu());
        break;
    case kAuthorize:
        if (!contact.isNotAuthorized() || tmp)
            return false;
        break;
    case kAddToList:
        if (!contact.isTemporary() || tmp)
            return false;
        break;
    case kRemoveFromConference:
        if (_isConferenceMembersMode || _parentConferenceId.isEmpty())
            return false;
        break;
    case kAddMemberToList:
        // Offered for every member outside the list, whatever its client can do.
        if (_parentConferenceId.isEmpty() || !tmp)
            return false;
        break;
    case kNotifyBirthday:
    case kNotifyOnline:
    case kNotifyStatus:
    case kNotifyFriends:
    case kNotifyLocation:
        // The general preference decides whether the item can be used, the contact's own bit
        // whether it is marked. With preferences 0x4 and contact bits 0x8, kNotifyStatus (0x8)
        // comes out disabled but checked.
        enabled = enabled && (prefs.allowedNotifications() & notificationBit(tag));
        checked = contact.allowedNotifications() & notificationBit(tag);
        break;
    case kNotifyMessage:
        // Messages, like the blog below, have a preference of their own instead of a bit in the
        // general mask. The mark still comes from the contact's bit.
        enabled = enabled && prefs.notifyAboutNewChatMsg();
        checked = contact.allowedNotifications() & notificationBit(tag);
        break;
    case kNotifyBlog:
        enabled = enabled && prefs.notifyAboutNewContactBlogMsg();
        checked = contact.allowedNotifications() & notificationBit(tag);
        break;
    case kAlwaysVisible:
        checked = (contact.flags() & Zorq::kContactFlagVisibleList) || tmp;
        break;
    case kAlwaysInvisible:
        checked = (contact.flags() & Zorq::kContactFlagInvisibleList) || tmp;
        break;
    case kCall:
    case kVideoCall:
        if (!Desktop::CallPlacement::takesCalls(_accountConnection, contact))
            return false;
        break;
    default:
        break;
    }
    item->setEnabled(enabled);
    // An item becomes checkable the first time it needs a mark and stays so. Plain commands never
    // get a mark and so remain ordinary items.
    item->setCheckable(checked || item->isCheckable());
    item->setChecked(checked);
    formatTitle(item, contact);
    // The two fixed sub-menus are prepared by calling this method again for each of their items.
    // If the parent item is not shown, the early return above skips them. The sub-menus for groups
    // and conferences were already filled in the switch.
    if ((tag == kNotifications || tag == kVisibility) && item->menu()) {
        // Never left out inside the sub-menus.
        for (QAction* sub : item->menu()->actions()) {
            prepareContactContextMenu(contact, sub);
            sub->setVisible(true);
        }
    }
    return true;
}

bool ContactMenuProcessor::prepareConferenceContextMenu(const Zorq::AgentContact& conference, QAction* item)
{
    const int tag = tagOf(item);
    if (item->isSeparator() || tag < 1)
        return true;
    // Nothing is left out of this menu; being offline only disables the items other than the
    // archive.
    item->setEnabled(isOnline() || tag == kConfArchive);
    formatTitle(item, conference);
    return true;
}

// Hides a visible separator that has nothing visible below it, nothing visible above it, or
// another separator as its nearest visible neighbour above. For A, separator 1, hidden B,
// separator 2, C: separator 2 finds separator 1 above it and is hidden, while separator 1 has A
// above and C below and stays.
void ContactMenuProcessor::removeExtraSeparators(QMenu& menu)
{
    const QList<QAction*> items = menu.actions();
    // Goes from the bottom up, so separators further down are already settled. One that is still
    // visible there has a visible item after it and may count as a follower.
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        QAction* separator = items[i];
        if (!separator->isSeparator() || !separator->isVisible())
            continue;
        bool followed = false;
        for (qsizetype j = i + 1; j < items.size() && !followed; ++j)
            followed = items[j]->isVisible();
        const QAction* before = nullptr;
        // Stops at the nearest visible entry above; hidden ones in between do not count.
        for (qsizetype j = i - 1; j >= 0 && !before; --j) {
            if (items[j]->isVisible())
                before = items[j];
        }
        if (!followed || i == 0 || !before || before->isSeparator())
            separator->setVisible(false);
    }
}

void ContactMenuProcessor::rebuildMoveToGroupMenu(const Zorq::AgentContact& contact, QMenu& menu)
{
    // Has to come before clearMenu(), which would otherwise delete the single item that is to
    // become the placeholder.
    QAction* placeholder = keepPlaceholder(menu, _noGroupsMenuItem, "ContextMenuItem_NoGroups");
    clearMenu(menu, placeholder);
    const Zorq::AgentContactList* list = _app.composite().findContactList(contact.accountId());
    bool any = false;
    if (list) {
        for (const Zorq::AgentContactGroup* group : list->groups()) {
            // Leaves the ordinary, still existing groups the contact is not in. With groups
            // Friends and Work and the contact in Friends, only Work is offered.
            if (group->isRemoved() || group->type() != Zorq::kGroupTypeOrdinary || group->containsContact(contact))
                continue;
            QAction* item = menu.addAction(GroupDisplayName(*group));
            // The id and not the pointer is stored, because the group may be gone by the time the
            // item is chosen. triggered() also recognises the item by this property.
            item->setProperty(kGroupIdProperty, group->id());
            any = true;
        }
    }
    // With no list for the account or no fitting group, the disabled placeholder shows in place of
    // an empty sub-menu.
    if (!any)
        menu.addAction(placeholder);
}

void ContactMenuProcessor::rebuildInviteMenu(const Zorq::AgentContact& contact, QMenu& menu)
{
    QAction* placeholder = keepPlaceholder(menu, _noConferencesMenuItem, "ContextMenuItem_NoConferences");
    // Same order as in rebuildMoveToGroupMenu(): the placeholder is secured first, then the old
    // items are deleted.
    clearMenu(menu, placeholder);
    const Zorq::AgentContactList* list = _app.composite().findContactList(contact.accountId());
    bool any = false;
    if (list) {
        for (const Zorq::AgentContact* conference : list->users()) {
            // Besides ordinary contacts and removed conferences, this leaves out the conference
            // through which the contact was reached.
            if (!conference->isConference() || conference->isRemoved() ||
                (!_parentConferenceId.isEmpty() && conference->getId() == _parentConferenceId))
                continue;
            QAction* item = menu.addAction(conference->nickname());
            item->setProperty(kConferenceIdProperty, conference->getId());
            any = true;
        }
    }
    if (!any)
        menu.addAction(placeholder);
}

// ---- commands ----

void ContactMenuProcessor::contactMenuItemAction(QAction* item, const QVariant& context)
{
    // Looked up again and not taken from the preparation: the contact may have left the list while
    // the menu was open, and then the command does nothing.
    const Zorq::AgentContact* found = managedContact();
    if (!item || !found)
        return;
    const Zorq::AgentContact contact(*found);  // a command may rebuild the list that owns it
    ContactMenuServices& services = _services;
    const int tag = tagOf(item);
    switch (tag) {
    case kChat:
        services.openChatForContact(contact, Desktop::ShowCause::UserAsked, false);
        return;
    case kSms:
        services.openSmsChatForContact(contact);
        return;
    case kMail:
        // _accountConnection needs no check in these cases, because managedContact() finds nobody
        // without it.
        _app.confirmAndOpenUrl(webMailUrl(_settings.webMailBase, contact.getId()), ApplicationManager::kOpenUrlWithAuth,
                               _accountConnection->accountConnectionId());
        return;
    case kInviteToNetwork:
        _app.confirmAndOpenUrl(invitationUrl(_settings.socialNetworkBase, contact.getId()),
                               ApplicationManager::kOpenUrlWithAuth, contact.accountId());
        return;
    case kSendFile:
        services.pickupFileAndSend(_accountConnection, contact);
        return;
    case kArchive:
        services.openChatFullArchiveForContact(contact);
        return;
    case kInfo:
        services.openContactInfoWindow(_accountConnection, contact);
        return;
    case kAuthorize:
    case kAddToList:
        // Both commands open the same window; it receives the contact but not which of the two was
        // chosen.
        services.openContactAdditionWindow(_accountConnection, contact);
        return;
    case kRename:
        // Renaming is left to the callback, which gets the context from the last preparation
        // unchanged. Without a callback the command does nothing.
        if (_renameCommand)
            _renameCommand(context);
        return;
    case kDelete:
        // This only asks. The deletion itself happens in alertDidEnd() after a yes.
        confirmContactDeletion(contact);
        return;
    case kIgnore:
        confirmContactIgnoring(contact);
        return;
    case kRemoveFromConference:
        confirmContactConferenceRemoval(contact);
        return;
    case kAddMemberToList:
        requestContactAddition();
        return;
    case kNotifyNearby:
        showSheet(QStringLiteral("Notify On Nearby Location"), QStringLiteral("Still not implemented."), false);
        return;
    case kVisibleLocation:
        showSheet(QStringLiteral("Visible Location"), QStringLiteral("Still not implemented."), false);
        return;
    case kAlwaysVisible:
        _app.changeVisibilityForContact(contact, Zorq::kContactFlagVisibleList);
        return;
    case kAlwaysInvisible:
        _app.changeVisibilityForContact(contact, Zorq::kContactFlagInvisibleList);
        return;
    case kCall:
    case kVideoCall:
        _services.placeCall(_accountConnection, contact, tag == kVideoCall);
        return;
    default:
        // The toggles share this branch: a tag with a bit flips it, and a tag without one, such as
        // kNotifications, does nothing.
        if (const uint32_t bit = notificationBit(tag))
            toggleContactAllowedNotification(contact, bit);
        return;
    }
}

void ContactMenuProcessor::conferenceMenuItemAction(QAction* item, const QVariant& context)
{
    const Zorq::AgentContact* found = managedContact();
    if (!item || !found)
        return;
    const Zorq::AgentContact conference(*found);
    ContactMenuServices& services = _services;
    switch (tagOf(item)) {
    case kConfSend:
        services.openChatForContact(conference, Desktop::ShowCause::UserAsked, false);
        return;
    case kConfArchive:
        services.openChatFullArchiveForContact(conference);
        return;
    case kConfRename:
        if (_renameCommand)
            _renameCommand(context);
        return;
    case kConfLeave:
        // Leaving runs through the deletion of contacts: confirmContactDeletion() sees that it has
        // a conference and only chooses other texts, and the answer arrives as kDelete.
        confirmContactDeletion(conference);
        return;
    case kConfIgnore:
        confirmContactIgnoring(conference);
        return;
    case kConfSendFile:
        services.pickupFileAndSend(_accountConnection, conference);
        return;
    default:
        return;
    }
}

void ContactMenuProcessor::moveContactToGroupAction(QAction* item)
{
    const Zorq::AgentContact* contact = managedContact();
    const QString groupId = item ? item->property(kGroupIdProperty).toString() : QString();
    // Choosing the group the contact is already in ends here, so no change is passed on.
    if (!contact || groupId.isEmpty() || groupId == contact->groupId())
        return;
    const Zorq::AgentContactList* list = _app.composite().findContactList(contact->accountId());
    // The item can be older than the list, so the group is checked again before the contact is
    // moved into it.
    if (!list || !list->findGroup(groupId))
        return;
    // Only the copy gets the new group; the contact in the list is not touched here.
    Zorq::AgentContact copy(*contact);
    copy.setGroupId(groupId);
    _app.modifyContact(copy);
}

void ContactMenuProcessor::inviteContactToConferenceAction(QAction* item)
{
    const Zorq::AgentContact* contact = managedContact();
    const QString conferenceId = item ? item->property(kConferenceIdProperty).toString() : QString();
    // Repeats the tests for special and temporary contacts that hide the parent item, so the
    // command holds to them on its own.
    if (!contact || conferenceId.isEmpty() || Zorq::IsSpecialGroupContact(*contact) || isTmpConferenceContact())
        return;
    const Zorq::AgentContactList* list = _app.composite().findContactList(contact->accountId());
    const Zorq::AgentContact* conference = list ? list->findContact(conferenceId) : nullptr;
    if (!conference)
        return;
    const Zorq::AgentContact target(*conference);
    _app.addConferenceMembers(target, {contact->getId()});
}

void ContactMenuProcessor::toggleContactAllowedNotification(const Zorq::AgentContact& contact, uint32_t bit)
{
    if (!_accountConnection)
        return;
    Zorq::AgentContact copy(contact);
    // Exclusive or flips this one bit and keeps the others: 0x24 with bit 0x20 becomes 0x4, and a
    // second call brings back 0x24.
    copy.setAllowedNotifications(copy.allowedNotifications() ^ bit);
    _accountConnection->contacts().updateContactAllowedNotifications(copy);
}

void ContactMenuProcessor::confirmContactDeletion(const Zorq::AgentContact& contact)
{
    if (!_accountConnection)
        return;
    QString message;
    QString text;
    // Both texts take the nickname first. The second value is the user's own id for a conference
    // and the contact's id otherwise, so the localized strings must expect this order.
    if (contact.isConference()) {
        message = Platform::LocalizedString(QStringLiteral("ConferenceDeletionAlertCaption"));
        text = Platform::StringWithFormat(Platform::LocalizedString(QStringLiteral("ConferenceDeleteConfirmation")),
                                          contact.nickname(), _accountConnection->selfContact()->getId());
    } else {
        message = Platform::LocalizedString(QStringLiteral("ContactDeletionAlertCaption"));
        text = Platform::StringWithFormat(
            Platform::LocalizedString(QStringLiteral("ContactSettingsActionDeleteConfirmation")), contact.nickname(),
            contact.getId());
    }
    // The setting says "don't clear" while the check box says "clear", so the value is inverted
    // here and back again in alertDidEnd(). A setting of true gives an unchecked box.
    runConfirmation(message, text, Platform::LocalizedString(QStringLiteral("ClearHistoryOnContactDeletionConfirmation")),
                    !_accountConnection->contacts().dontClearUserChatHistoryOnDeletion(), kDelete);
}

void ContactMenuProcessor::confirmContactIgnoring(const Zorq::AgentContact& contact)
{
    if (!_accountConnection)
        return;
    const bool conference = contact.isConference();
    const QString text = Platform::StringWithFormat(
        Platform::LocalizedString(conference ? QStringLiteral("ConferenceIgnoreConfirmation")
                                             : QStringLiteral("ContactIgnoreConfirmation")),
        contact.nickname(), conference ? _accountConnection->selfContact()->getId() : contact.getId());
    // The empty check box text means the question has no check box, so the false after it has no
    // effect.
    runConfirmation(Platform::LocalizedString(conference ? QStringLiteral("ConferenceIgnoringAlertCaption")
                                                         : QStringLiteral("ContactIgnoringAlertCaption")),
                    text, {}, false, kIgnore);
}

void ContactMenuProcessor::confirmContactConferenceRemoval(const Zorq::AgentContact& contact)
{
    if (!confirmAbilityConferenceMembersChanging())
        return;
    // A yes from the check above also proves that the account, its list and this conference exist,
    // so they are used without further tests.
    const Zorq::AgentContact* conference = _accountConnection->contactList()->findContact(_parentConferenceId);
    const QString text =
        Platform::StringWithFormat(Platform::LocalizedString(QStringLiteral("ConferenceContactRemovalConfirmation")),
                                   contact.getDisplayName(), conference->nickname());
    runConfirmation(Platform::LocalizedString(QStringLiteral("ConferenceContactRemovalAlertCaption")), text, {}, false,
                    kRemoveFromConference);
}

// Returns true if the user may change the members. A refusal because of the server flag or the
// owner is explained in a sheet; a missing account, list or conference is refused silently.
bool ContactMenuProcessor::confirmAbilityConferenceMembersChanging()
{
    if (!_accountConnection || _parentConferenceId.isEmpty() || !_accountConnection->contactList())
        return false;
    const Zorq::AgentContactList& list = *_accountConnection->contactList();
    const Zorq::AgentContact* conference = list.findContact(_parentConferenceId);
    if (!conference)
        return false;
    const QString caption = Platform::LocalizedString(QStringLiteral("ErrorConferenceContactRemovalOnlyOwnerCaption"));
    // Comes before the test for the owner, so with this flag set even the owner is refused.
    if (conference->serverFlags() & 0x10000) {
        showSheet(caption,
                  Platform::StringWithFormat(Platform::LocalizedString(QStringLiteral("ChatConferenceNotExistsText")),
                                             conference->getDisplayName()),
                  false);
        return false;
    }
    const QString owner = conference->conferenceOwner();
    // A conference without a known owner is open to change; otherwise the owner must be the
    // account's own user.
    if (owner.isEmpty() || owner == _accountConnection->selfContact()->getId())
        return true;
    // The message falls back on the owner's id. The search ends at the first store that knows the
    // owner, so an empty nickname there leaves the id in place, even if a later store has a name.
    QString ownerName = owner;
    const Zorq::AgentContact* known = list.findContact(owner);
    if (!known)
        known = list.findIgnoredContact(owner);
    if (!known)
        known = list.findTmpConferenceContact(owner);
    if (known && !known->nickname().isEmpty())
        ownerName = known->nickname();
    showSheet(caption,
              Platform::StringWithFormat(
                  Platform::LocalizedString(QStringLiteral("ErrorConferenceContactRemovalOnlyOwnerDesc")), ownerName),
              false);
    return false;
}

void ContactMenuProcessor::requestContactAddition()
{
    const Zorq::AgentContact* contact = managedContact();
    if (contact)
        _services.openContactAdditionRequest(_accountConnection, *contact, _window);
}

// Shows the question without waiting for it: open() returns at once, and the answer reaches
// alertDidEnd() through the finished signal. context is the tag of the command, kDelete, kIgnore
// or kRemoveFromConference, and tells that method what was asked.
void ContactMenuProcessor::runConfirmation(const QString& message, const QString& text, const QString& checkBox,
                                           bool checked, int context)
{
    // An earlier question is let go before the new one is made, so only one is pending at a time.
    _alert.reset();
    const Desktop::RemovalQuestion question =
        Desktop::MakeRemovalQuestion(_window, message, text, Platform::LocalizedString(QStringLiteral("YesButtonTitle")),
                                     Platform::LocalizedString(QStringLiteral("NoButtonTitle")));
    QMessageBox* box = question.box;
    QPushButton* yes = question.confirm;
    if (!checkBox.isEmpty()) {
        box->setCheckBox(new QCheckBox(checkBox, box));
        box->checkBox()->setChecked(checked);
    }
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With this object as receiver, the connection ends when it is destroyed. Only a click on the
    // confirming button counts as yes; closing the box with Escape gives kSecondButton like a no.
    connect(box, &QMessageBox::finished, this, [this, box, yes, context] {
        const bool first = box->clickedButton() == yes;
        // Stays false for questions without a check box.
        const bool boxChecked = box->checkBox() && box->checkBox()->isChecked();
        alertDidEnd(first ? kFirstButton : kSecondButton, context, boxChecked);
    });
    _alert.reset(box);
    box->open();
}

void ContactMenuProcessor::alertDidEnd(int returnCode, int context, bool boxChecked)
{
    // The list may have changed while the question was open, so the contact is looked up again. If
    // it is gone, even a yes does nothing.
    const Zorq::AgentContact* found = managedContact();
    if (returnCode != kFirstButton || !found || !_accountConnection)
        return;
    const Zorq::AgentContact contact(*found);
    if (context == kDelete) {
        // Stored before the deletion, so that deleteContact() runs with the new choice in place. A
        // checked box stores false, and the next question then starts checked.
        _accountConnection->contacts().setDontClearUserChatHistoryOnDeletion(!boxChecked);
        _app.deleteContact(contact);
    } else if (context == kIgnore) {
        _app.ignoreContact(contact);
    } else if (context == kRemoveFromConference) {
        // The conference may have vanished since the question was asked; in that case nobody is
        // removed.
        const Zorq::AgentContact* conference = _accountConnection->contactList()->findContact(_parentConferenceId);
        if (conference)
            _app.removeConferenceMembers(Zorq::AgentContact(*conference), {contact.getId()});
    }
}

void ContactMenuProcessor::showSheet(const QString& message, const QString& description, bool playSound)
{
    _services.showErrorSheet(_window, message, description, playSound);
}

QUrl ContactMenuProcessor::webMailUrl(const QString& base, const QString& contactId)
{
    // Encoding the id keeps its special characters from breaking up the query: "a+b&c" becomes
    // "a%2Bb%26c" and stays one value.
    const QByteArray id = QUrl::toPercentEncoding(contactId);
    // The id is already encoded, so the text is parsed as an encoded URL. In strict mode a
    // malformed base gives an invalid URL instead of a repaired one.
    return QUrl::fromEncoded(base.toUtf8() + "/sentmsg?To=" + id + "&lang=ru", QUrl::StrictMode);
}

QUrl ContactMenuProcessor::invitationUrl(const QString& base, const QString& contactId)
{
    // Encoded for the same reason as in webMailUrl(); an "&" in the id would otherwise start a new
    // parameter.
    const QByteArray id = QUrl::toPercentEncoding(contactId);
    return QUrl::fromEncoded(base.toUtf8() + "/my/invitation?single=1&email=" + id, QUrl::StrictMode);
}

QWidget* ContactMenuProcessor::window() const
{
    return _window;
}

void ContactMenuProcessor::setWindow(QWidget* window)
{
    // Applies to questions, sheets and addition requests opened from now on; a question already
    // open keeps the window it was made with.
    _window = window;
}

QMessageBox* ContactMenuProcessor::pendingAlert() const
{
    return _alert;
}
