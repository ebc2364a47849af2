#pragma once
// A menu of contact-list display switches: each item's check mark follows the
// preferences (and the sounds switch), and choosing an item changes them. The
// contact-list pane's options menu and the toolbar's More menu use one each.
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/ViewControllers/PaneContext.h"

#include <QObject>
#include <QPointer>

class ApplicationManager;
class QAction;
class QMenu;
class QWidget;

class SettingsMenuProcessor final : public QObject, public PropertyNoticeAdaptor {
    Q_OBJECT
public:
    enum Tag : int {
        kOnlineOnly = 1, kAvatars = 2, kGroups = 3, kAccounts = 4, kSounds = 5,
        kSortAlphabetical = 11, kSortByStatus = 12, kSortByLastMessage = 13,
        kChangeBackground = 21, kScaleBackground = 22, kTileBackground = 23,
        kAllContacts = 101, kNoAvatars = 102,
    };

    // Adds the display switches and the sort orders, tagged, to an empty menu.
    static void fillDisplayMenu(QMenu& menu);
    // The contact-list pane's view-modes submenu: the same switches, tagged, under its captions.
    static void fillOptionsViewMenu(QMenu& menu);
    // Neither the menu nor the window is owned.
    SettingsMenuProcessor(const Desktop::PaneContext& context, QMenu* menu, QWidget* window, QObject* parent = nullptr);
    ~SettingsMenuProcessor() override;

    // Check marks and actions of every tagged item; then follows the preferences.
    void prepareMenu();
    void updateMenuItemState(QAction* item) const;
    void enableItems(bool enable);
    void processMenuItemSelection(QAction* item);

    // Set: choosing a checked item of tags 1, 2, 101 or 102 changes nothing.
    bool dontToggleAdditionalItems() const { return _dontToggleAdditionalItems; }
    void setDontToggleAdditionalItems(bool v) { _dontToggleAdditionalItems = v; }

    QMenu* menu() const;
    // The item with the tag; null when the menu has none.
    QAction* itemWithTag(int tag) const;

    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

private:
    ApplicationManager& _app;
    ContactMenuServices& _contactMenus;
    QPointer<QMenu> _menu;
    QPointer<QWidget> _window;
    bool _dontToggleAdditionalItems = false;
    bool _registered = false;
};
