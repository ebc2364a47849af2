/*
 * Moves dialog window settings between the data holder and three kinds of controls: a
 * tabs-or-windows choice, seven check boxes and the send keys. The check boxes are driven by a
 * table of getters and setters, paired by position with flagBoxes. The send keys are packed into
 * one bit mask by sendButtonMask and unpacked by updateChatDialogHotKeys. In direct mode a click
 * writes its own setting; otherwise save writes them all. Store notifications refresh the matching
 * control, except that a layout change reloads the whole page.
 */
#include "MessagesListSettingsViewController.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <iterator>

namespace {

// Send-key bits of the stored mask.
constexpr uint32_t kEnter = 1, kCtrlEnter = 2, kDoubleEnter = 4, kCtrlS = 8;

// The check boxes' store values, in the order they are saved.
struct FlagValue {
    // The member pointers let one loop serve all these flags, and the property finds the row when
    // a notification arrives.
    int property;
    bool (AgentDataHolder::*get)() const;
    void (AgentDataHolder::*set)(bool);
};
using D = AgentDataHolder;
// Row i belongs to box i of flagBoxes. A new row needs a box at the same place there and a larger
// array, since the loops run to kFlagCount and index both.
constexpr FlagValue kFlagValues[] = {
    {D::kPropConfirmChatDialogTabsClosing, &D::confirmChatDialogTabsClosing, &D::setConfirmChatDialogTabsClosing},
    {D::kPropConfirmChatDialogUnsentTextClosing, &D::confirmChatDialogUnsentTextClosing,
     &D::setConfirmChatDialogUnsentTextClosing},
    {D::kPropLoadChatHistoryToDialog, &D::loadChatHistoryToDialog, &D::setLoadChatHistoryToDialog},
    {D::kPropOpenChatDialogOnNewMessage, &D::openChatDialogOnNewMessage, &D::setOpenChatDialogOnNewMessage},
    {D::kPropChatDialogHeaderCollapsed, &D::isChatDialogHeaderCollapsed, &D::setChatDialogHeaderCollapsed},
    {D::kPropSendImWritingMessage, &D::sendImWritingMessage, &D::setSendImWritingMessage},
    {D::kPropShowSmiles, &D::showSmiles, &D::setShowSmiles},
};
constexpr int kFlagCount = int(std::size(kFlagValues));

}  // namespace

MessagesListSettingsViewController::MessagesListSettingsViewController(SettingsHost& host, QWidget* parent)
    : SettingsViewControllerBase(host, parent)
{
    setObjectName(QStringLiteral("MessagesListSettingsViewController"));
    auto* layout = new QVBoxLayout(this);
    _dialogWindowLabel = new QLabel(Zorq::loc(QStringLiteral("DialogWindowCaption")), this);
    layout->addWidget(_dialogWindowLabel);
    _usingTabsOrDialogsMatrix = new QButtonGroup(this);
    const char* const matrix[] = {"TabsInOneWindowCaption", "CertainWindowForDialogCaption"};
    for (int tag = 0; tag < 2; ++tag) {
        auto* cell = new QRadioButton(Zorq::loc(QString::fromLatin1(matrix[tag])), this);
        // The id doubles as the stored meaning: 1 is a window per dialog, 0 is tabs.
        _usingTabsOrDialogsMatrix->addButton(cell, tag);
        layout->addWidget(cell);
    }
    // The group itself is passed as the control, which is how buttonStateChaged tells this choice
    // from the other buttons.
    connect(_usingTabsOrDialogsMatrix, &QButtonGroup::idClicked, this,
            [this] { buttonStateChaged(_usingTabsOrDialogsMatrix); });

    // Adds the box to the layout as it is made, so the order of the calls below is the order on
    // the page.
    auto box = [&](const char* key) {
        auto* check = new QCheckBox(Zorq::loc(QString::fromLatin1(key)), this);
        layout->addWidget(check);
        connectButton(check);
        return check;
    };
    _letKnowBeforehandAboutCloseMultyTabsWindowCheckBox = box("LetKnowBeforehandAboutCloseMultyTabsWindowCheckBoxCaption");
    _confirmCloseWithUnsentChatDialogTextCheckBox = box("ConfirmCloseWithUnsentChatDialogTextCheckBoxCaption");
    _loadResentMessagesCheckBox = box("LoadResentMessagesCheckBoxCaption");
    _automaticOpenNewMessagesCheckBox = box("AutomaticOpenNewMessagesCheckBoxCaption");
    _collapseDialogHeaderCheckBox = box("CollapseDialogHeaderCheckBoxCaption");
    _notifContactAboutWritingMessageCheckBox = box("NotifContactAboutWritingMessageCheckBoxCaption");
    _convertTextSmilesToImagesCheckBox = box("ConvertTextSmilesToImagesCheckBoxCaption");
    layout->addSpacing(8);
    _sendingMessageLabel = new QLabel(Zorq::loc(QStringLiteral("SendingMessageCaption")), this);
    layout->addWidget(_sendingMessageLabel);
    // One of Enter, Ctrl+Enter and double Enter sends; Ctrl+S may send besides.
    _sendKeysGroup = new QButtonGroup(this);
    const char* const keys[] = {"SendWithEnterButtonCaption", "SendWithCommandEnterButtonCaption",
                                "SendWithDoubleEnterButtonCaption"};
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(Zorq::loc(QString::fromLatin1(keys[i])), this);
        // The index also stands for a mask bit: 0 is Enter (1), 1 is Ctrl+Enter (2) and 2 is
        // double Enter (4).
        _sendKeysGroup->addButton(radio, i);
        layout->addWidget(radio);
        connectButton(radio);
        _sendKeyButtons[i] = radio;
    }
    layout->addSpacing(4);
    // Stays outside the exclusive group, so it can be ticked along with any of the radio buttons.
    _sendKeyButtons[3] = box("SendWithCommandSButtonCaption");
    layout->addStretch();
}

// The check boxes in the order of kFlagValues.
std::array<QCheckBox*, 7> MessagesListSettingsViewController::flagBoxes() const
{
    return {_letKnowBeforehandAboutCloseMultyTabsWindowCheckBox, _confirmCloseWithUnsentChatDialogTextCheckBox,
            _loadResentMessagesCheckBox, _automaticOpenNewMessagesCheckBox, _collapseDialogHeaderCheckBox,
            _notifContactAboutWritingMessageCheckBox, _convertTextSmilesToImagesCheckBox};
}

// The tabs-or-windows choice depends on the layout as well as on its own stored flag, so it has a
// method of its own beside the table loop.
void MessagesListSettingsViewController::reloadDatas()
{
    SettingsViewControllerBase::reloadDatas();
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    updateUsingTabsOrDialogs();
    const auto boxes = flagBoxes();
    for (int i = 0; i < kFlagCount; ++i)
        CellConvertValues::setBool(boxes[i], (store->*kFlagValues[i].get)());
    updateChatDialogHotKeys();
}

void MessagesListSettingsViewController::save()
{
    SettingsViewControllerBase::save();
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    // Read every control first: a write reports back and may refresh the others.
    const bool standalone = _usingTabsOrDialogsMatrix->checkedId() == 1;
    const auto boxes = flagBoxes();
    bool flags[kFlagCount];
    for (int i = 0; i < kFlagCount; ++i)
        flags[i] = CellConvertValues::getBool(boxes[i]);
    const uint32_t hotKey = sendButtonMask();
    store->setUseStandaloneChatDialogs(standalone);
    for (int i = 0; i < kFlagCount; ++i)
        (store->*kFlagValues[i].set)(flags[i]);
    // Written as one value, so the radio choice and Ctrl+S are stored together.
    store->setChatDialogHotKey(hotKey);
}

void MessagesListSettingsViewController::buttonStateChaged(QObject* control)
{
    SettingsViewControllerBase::buttonStateChaged(control);
    if (!dataHolder())
        return;
    if (control == _usingTabsOrDialogsMatrix) {
        // Runs in both modes because the tab-closing box must follow the choice at once; the
        // argument decides whether the choice is also stored.
        didSelectUsingOrNotTabsAction(isToApplyDirectly());
        return;
    }
    if (!isToApplyDirectly())
        return;
    const auto boxes = flagBoxes();
    for (int i = 0; i < kFlagCount; ++i) {
        // The table loop writes just the clicked box, so other settings are not stored again.
        if (control == boxes[i])
            (dataHolder()->*kFlagValues[i].set)(CellConvertValues::getBool(boxes[i]));
    }
    for (QAbstractButton* key : _sendKeyButtons) {
        // A click on one key rewrites the whole mask, because the store holds the combination and
        // not single keys.
        if (control == key)
            dataHolder()->setChatDialogHotKey(sendButtonMask());
    }
}

void MessagesListSettingsViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                             PreferenceValue)
{
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    // The layout decides whether separate windows can be chosen, so this property affects a
    // control other than its own.
    if (property == AgentDataHolder::kPropClassicLayout) {
        reloadDatas();
        return;
    }
    if (property == AgentDataHolder::kPropUseStandaloneChatDialogs) {
        _usingTabsOrDialogsMatrix->button(store->useStandaloneChatDialogs() ? 1 : 0)->setChecked(true);
        updateCloseTabsEnabling();
        return;
    }
    if (property == AgentDataHolder::kPropChatDialogHotKey) {
        updateChatDialogHotKeys();
        return;
    }
    const auto boxes = flagBoxes();
    for (int i = 0; i < kFlagCount; ++i) {
        // A property outside the table matches no row, and the page stays as it is.
        if (kFlagValues[i].property == property)
            CellConvertValues::setBool(boxes[i], (store->*kFlagValues[i].get)());
    }
}

// Expects the caller to have checked the data holder, which is used when saving is asked for.
void MessagesListSettingsViewController::didSelectUsingOrNotTabsAction(bool isNeedSave)
{
    updateCloseTabsEnabling();
    if (isNeedSave)
        dataHolder()->setUseStandaloneChatDialogs(_usingTabsOrDialogsMatrix->checkedId() == 1);
}

// A window per dialog is offered only in the classic layout, and not before
// the restart that follows a layout change.
void MessagesListSettingsViewController::updateUsingTabsOrDialogs()
{
    AgentDataHolder* store = dataHolder();
    QAbstractButton* windows = _usingTabsOrDialogsMatrix->button(1);
    // Enabled again first, because an earlier call may have disabled it under another layout.
    windows->setEnabled(true);
    _usingTabsOrDialogsMatrix->button(store->useStandaloneChatDialogs() ? 1 : 0)->setChecked(true);
    // Overrides only what is shown. With separate windows stored but a restart pending, the tabs
    // button is checked and the other disabled, while the store keeps its value.
    if (!store->classicLayout() || store->needReboot()) {
        _usingTabsOrDialogsMatrix->button(0)->setChecked(true);
        windows->setEnabled(false);
    }
    updateCloseTabsEnabling();
}

// The warning about closing several tabs has a meaning only with tabs. Disabling the box keeps its
// tick, so save still stores it.
void MessagesListSettingsViewController::updateCloseTabsEnabling()
{
    _letKnowBeforehandAboutCloseMultyTabsWindowCheckBox->setEnabled(_usingTabsOrDialogsMatrix->checkedId() == 0);
}

// Enter wins over Ctrl+Enter, which wins over double Enter; a stored mask
// without any of them shows no radio button on.
void MessagesListSettingsViewController::updateChatDialogHotKeys()
{
    // A mask of 9 shows Enter and Ctrl+S. A mask of 6 holds two exclusive keys and shows
    // Ctrl+Enter; the next write from these controls stores 2.
    const uint32_t k = dataHolder()->chatDialogHotKey();
    const int shown = (k & kEnter) ? 0 : (k & kCtrlEnter) ? 1 : (k & kDoubleEnter) ? 2 : -1;
    // An exclusive group keeps its checked button: it lets go of it only while not exclusive.
    _sendKeysGroup->setExclusive(false);
    // With -1 no index matches, so all three buttons are cleared.
    for (int i = 0; i < 3; ++i)
        _sendKeyButtons[i]->setChecked(i == shown);
    // Exclusive again before the user can click, so that choosing one key releases the others.
    _sendKeysGroup->setExclusive(true);
    _sendKeyButtons[3]->setChecked(k & kCtrlS);
}

// The inverse of updateChatDialogHotKeys. The group allows one checked radio button at most, so
// the order of the tests does not matter; with none checked the result is 0, or 8 with Ctrl+S
// ticked.
uint32_t MessagesListSettingsViewController::sendButtonMask() const
{
    uint32_t mask = _sendKeyButtons[2]->isChecked()   ? kDoubleEnter
                    : _sendKeyButtons[1]->isChecked() ? kCtrlEnter
                    : _sendKeyButtons[0]->isChecked() ? kEnter
                                                      : 0u;
    // Added to the radio key's bit: double Enter with Ctrl+S gives 4 + 8 = 12.
    if (_sendKeyButtons[3]->isChecked())
        mask |= kCtrlS;
    return mask;
}
