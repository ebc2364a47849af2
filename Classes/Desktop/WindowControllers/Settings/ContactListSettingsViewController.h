/*
 * Declares a page whose check boxes and sort buttons report by two routes. Check boxes arrive in
 * buttonStateChaged, sort buttons in radioButtonManager, and both end in the apply methods that
 * write the store. reloadDatas and onPreferenceChanged carry values the other way.
 */
#pragma once
// Page 2: how the contact list looks (on top, hover card, online only,
// avatars, groups) and how it sorts (alphabetical with sections, status, last
// dialog).
#include "SettingsViewControllerBase.h"

#include "Classes/Desktop/Views/RadioButtonManager.h"

class QCheckBox;
class QLabel;
class QRadioButton;

// The page is its own radio manager's delegate, which ties the manager's use of it to the page's
// lifetime.
class ContactListSettingsViewController final : public SettingsViewControllerBase, public RadioButtonManagerDelegate {
    Q_OBJECT
public:
    explicit ContactListSettingsViewController(SettingsHost& host, QWidget* parent = nullptr);
    // Clears the manager's delegate before the page's parts are destroyed.
    ~ContactListSettingsViewController() override;

    void save() override;
    void reloadDatas() override;
    void buttonStateChaged(QObject* control) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    // Writes the sort order in direct mode; otherwise the selection waits for save.
    void radioButtonManager(RadioButtonManager* manager, QAbstractButton* button, int index) override;

    QCheckBox* overWindowsCheckBox() const { return _overWindowsCheckBox; }
    QCheckBox* showToolTipWithContactInfoCheckBox() const { return _showToolTipWithContactInfoCheckBox; }
    QCheckBox* viewOnlyOnlineContactsCheckBox() const { return _viewOnlyOnlineContactsCheckBox; }
    QCheckBox* viewAvatarsCheckBox() const { return _viewAvatarsCheckBox; }
    QCheckBox* viewGroupsCheckBox() const { return _viewGroupsCheckBox; }
    QRadioButton* sortAlphaRadioButton() const { return _sortAlphaRadioButton; }
    QRadioButton* sortStatusRadioButton() const { return _sortStatusRadioButton; }
    QRadioButton* sortLastDialogRadioButton() const { return _sortLastDialogRadioButton; }

private:
    void createSortButtonsRadioManager();
    // Requires a data holder, as do the apply methods below.
    void updateSelectedTypeOfSort();
    void applyOverContactListWindows();
    void applyShowToolTipWithContactInfo();
    void applyViewOnlyOnlineContacts();
    void applyViewAvatars();
    void applyViewGroups();
    // Writes two flags for one selection, in a fixed order.
    void applySort();

    QCheckBox* _overWindowsCheckBox = nullptr;
    QCheckBox* _showToolTipWithContactInfoCheckBox = nullptr;
    QCheckBox* _viewOnlyOnlineContactsCheckBox = nullptr;
    QCheckBox* _viewAvatarsCheckBox = nullptr;
    QCheckBox* _viewGroupsCheckBox = nullptr;
    QRadioButton* _sortAlphaRadioButton = nullptr;
    QRadioButton* _sortStatusRadioButton = nullptr;
    QRadioButton* _sortLastDialogRadioButton = nullptr;
    QLabel* _listLabel = nullptr;
    QLabel* _orderLabel = nullptr;
    // Created once by createSortButtonsRadioManager, and used without a null check after
    // construction.
    RadioButtonManager* _sortButtonsRadioManager = nullptr;
};
