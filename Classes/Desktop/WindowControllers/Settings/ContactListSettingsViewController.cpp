/*
 * Moves contact list settings between the data holder and the page's controls. Five check boxes
 * stand for one stored flag each, while three sort buttons together stand for two flags.
 * reloadDatas fills the controls; in direct mode buttonStateChaged and radioButtonManager write
 * the changed setting, and otherwise save writes them all. Changes in the store return through
 * onPreferenceChanged, which refreshes just the control concerned. The apply methods and
 * updateSelectedTypeOfSort use the data holder unchecked, so their callers test it first.
 */
#include "ContactListSettingsViewController.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The parent owns the returned button. The key looks up the visible caption, while the name
// becomes the object name and does not depend on the language.
template <typename Button>
Button* captioned(QWidget* parent, const char* key, const char* name)
{
    auto* button = new Button(Zorq::loc(QString::fromLatin1(key)), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

ContactListSettingsViewController::ContactListSettingsViewController(SettingsHost& host, QWidget* parent)
    : SettingsViewControllerBase(host, parent)
{
    setObjectName(QStringLiteral("ContactListSettingsViewController"));
    _listLabel = new QLabel(Zorq::loc(QStringLiteral("ListCaption")), this);
    _overWindowsCheckBox = captioned<QCheckBox>(this, "OverWindowsCheckBoxCaption", "overWindowsCheckBox");
    _showToolTipWithContactInfoCheckBox = captioned<QCheckBox>(this, "ShowToolTipWithContactInfoCheckBoxCaption",
                                                               "showToolTipWithContactInfoCheckBox");
    _viewOnlyOnlineContactsCheckBox =
        captioned<QCheckBox>(this, "ViewOnlyOnlineContactsCheckBoxCaption", "viewOnlyOnlineContactsCheckBox");
    _viewAvatarsCheckBox = captioned<QCheckBox>(this, "ViewAvatarsCheckBoxCaption", "viewAvatarsCheckBox");
    _viewGroupsCheckBox = captioned<QCheckBox>(this, "ViewGroupsCheckBoxCaption", "viewGroupsCheckBox");
    _orderLabel = new QLabel(Zorq::loc(QStringLiteral("OrderCaption")), this);
    _sortAlphaRadioButton = captioned<QRadioButton>(this, "SortAlphaRadioButtonCaption", "sortAlphaRadioButton");
    _sortStatusRadioButton = captioned<QRadioButton>(this, "SortStatusRadioButtonCaption", "sortStatusRadioButton");
    _sortLastDialogRadioButton =
        captioned<QRadioButton>(this, "SortLastDialogRadioButtonCaption", "sortLastDialogRadioButton");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_listLabel);
    // The sort buttons are left out of this loop: their changes arrive through the radio manager
    // and its delegate call instead.
    for (QCheckBox* box : {_overWindowsCheckBox, _showToolTipWithContactInfoCheckBox, _viewOnlyOnlineContactsCheckBox,
                           _viewAvatarsCheckBox, _viewGroupsCheckBox}) {
        layout->addWidget(box);
        connectButton(box);
    }
    layout->addSpacing(8);
    layout->addWidget(_orderLabel);
    layout->addWidget(_sortAlphaRadioButton);
    layout->addWidget(_sortStatusRadioButton);
    layout->addWidget(_sortLastDialogRadioButton);
    layout->addStretch();
    // Runs last because the manager is handed the three sort buttons, which must exist by then.
    createSortButtonsRadioManager();
}

// Detaches the page while it is still whole. The delegate is a base part of this object, and a
// manager that outlived it would otherwise keep a pointer to a destroyed part.
ContactListSettingsViewController::~ContactListSettingsViewController()
{
    if (_sortButtonsRadioManager)
        _sortButtonsRadioManager->setDelegate(nullptr);
}

void ContactListSettingsViewController::createSortButtonsRadioManager()
{
    // A second call keeps the existing manager together with its selection.
    if (_sortButtonsRadioManager)
        return;
    _sortButtonsRadioManager = new RadioButtonManager(this);
    _sortButtonsRadioManager->setButtons({_sortAlphaRadioButton, _sortStatusRadioButton, _sortLastDialogRadioButton});
    _sortButtonsRadioManager->setDelegate(this);
    // Alphabetical order is what the page shows until reloadDatas finds a store and selects the
    // stored order.
    _sortButtonsRadioManager->selectButton(_sortAlphaRadioButton);
}

void ContactListSettingsViewController::reloadDatas()
{
    SettingsViewControllerBase::reloadDatas();
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    CellConvertValues::setBool(_overWindowsCheckBox, store->contactListWindowIsAlwaysOnTop());
    CellConvertValues::setBool(_showToolTipWithContactInfoCheckBox, store->showContactInfoToolTipWindow());
    CellConvertValues::setBool(_viewGroupsCheckBox, store->useContactGroups());
    CellConvertValues::setBool(_viewOnlyOnlineContactsCheckBox, store->showOnlineContactsOnly());
    CellConvertValues::setBool(_viewAvatarsCheckBox, store->showAvatars());
    updateSelectedTypeOfSort();
}

// Each apply method reads its own control just before writing it. A notification caused by one
// write refreshes only the control of that property, so choices further down the list are still
// intact when their turn comes.
void ContactListSettingsViewController::save()
{
    SettingsViewControllerBase::save();
    if (!dataHolder())
        return;
    applyOverContactListWindows();
    applyShowToolTipWithContactInfo();
    applyViewOnlyOnlineContacts();
    applyViewAvatars();
    applyViewGroups();
    applySort();
}

void ContactListSettingsViewController::buttonStateChaged(QObject* control)
{
    SettingsViewControllerBase::buttonStateChaged(control);
    // In deferred mode the control simply keeps its new state until save reads it.
    if (!isToApplyDirectly() || !dataHolder())
        return;
    if (control == _overWindowsCheckBox)
        applyOverContactListWindows();
    else if (control == _showToolTipWithContactInfoCheckBox)
        applyShowToolTipWithContactInfo();
    else if (control == _viewOnlyOnlineContactsCheckBox)
        applyViewOnlyOnlineContacts();
    else if (control == _viewAvatarsCheckBox)
        applyViewAvatars();
    else if (control == _viewGroupsCheckBox)
        applyViewGroups();
}

// The arguments are ignored because applySort asks the manager for the selected button itself.
void ContactListSettingsViewController::radioButtonManager(RadioButtonManager*, QAbstractButton*, int)
{
    if (isToApplyDirectly() && dataHolder())
        applySort();
}

// Reads the current value from the page's own data holder, not from the arguments. Refreshing a
// single control leaves unsaved changes in the others alone.
void ContactListSettingsViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                            PreferenceValue)
{
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    switch (property) {
    case AgentDataHolder::kPropUseContactGroups:
        CellConvertValues::setBool(_viewGroupsCheckBox, store->useContactGroups());
        break;
    case AgentDataHolder::kPropShowOnlineContactsOnly:
        CellConvertValues::setBool(_viewOnlyOnlineContactsCheckBox, store->showOnlineContactsOnly());
        break;
    case AgentDataHolder::kPropShowAvatars:
        CellConvertValues::setBool(_viewAvatarsCheckBox, store->showAvatars());
        break;
    case AgentDataHolder::kPropContactListWindowIsAlwaysOnTop:
        CellConvertValues::setBool(_overWindowsCheckBox, store->contactListWindowIsAlwaysOnTop());
        break;
    case AgentDataHolder::kPropShowContactInfoToolTipWindow:
        CellConvertValues::setBool(_showToolTipWithContactInfoCheckBox, store->showContactInfoToolTipWindow());
        break;
    // The sort buttons follow this property alone. applySort writes it after the last-message
    // flag, so both flags are final when the selection is worked out here.
    case AgentDataHolder::kPropUseContactListSections:
        updateSelectedTypeOfSort();
        break;
    default:
        break;
    }
}

// Sections take precedence: with both flags set the alphabetical button is selected. With sections
// off, the last-message flag decides between last dialog and status, so status is the case where
// both flags are off.
void ContactListSettingsViewController::updateSelectedTypeOfSort()
{
    AgentDataHolder* store = dataHolder();
    if (store->useContactListSections())
        _sortButtonsRadioManager->selectButton(_sortAlphaRadioButton);
    else if (store->useLastMsgTimeSort())
        _sortButtonsRadioManager->selectButton(_sortLastDialogRadioButton);
    else
        _sortButtonsRadioManager->selectButton(_sortStatusRadioButton);
}

void ContactListSettingsViewController::applyOverContactListWindows()
{
    dataHolder()->setContactListWindowIsAlwaysOnTop(CellConvertValues::getBool(_overWindowsCheckBox));
}

void ContactListSettingsViewController::applyShowToolTipWithContactInfo()
{
    dataHolder()->setShowContactInfoToolTipWindow(CellConvertValues::getBool(_showToolTipWithContactInfoCheckBox));
}

void ContactListSettingsViewController::applyViewOnlyOnlineContacts()
{
    dataHolder()->setShowOnlineContactsOnly(CellConvertValues::getBool(_viewOnlyOnlineContactsCheckBox));
}

void ContactListSettingsViewController::applyViewAvatars()
{
    dataHolder()->setShowAvatars(CellConvertValues::getBool(_viewAvatarsCheckBox));
}

void ContactListSettingsViewController::applyViewGroups()
{
    dataHolder()->setUseContactGroups(CellConvertValues::getBool(_viewGroupsCheckBox));
}

// The last-message flag first: the sections setter always reports 11, and the
// list re-sorts on that with both flags in place.
void ContactListSettingsViewController::applySort()
{
    // The selection is taken once, so a refresh set off by the first write cannot change what the
    // second one stores.
    QAbstractButton* selected = _sortButtonsRadioManager->selectedButton();
    // Alphabetical stores last-message off and sections on, last dialog stores on and off, and
    // status stores off for both. At most one flag is on, and updateSelectedTypeOfSort leads back
    // to the same button.
    dataHolder()->setUseLastMsgTimeSort(selected == _sortLastDialogRadioButton);
    dataHolder()->setUseContactListSections(selected == _sortAlphaRadioButton);
}
