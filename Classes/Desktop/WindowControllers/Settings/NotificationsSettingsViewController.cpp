/*
 * Builds the notification page and moves its values between the controls and the store, an
 * AgentDataHolder. Values come in through reloadDatas and, for changes made elsewhere, through
 * onPreferenceChanged; both use the same update helpers. A user's click goes through
 * buttonStateChaged or the radio manager's callback, which write at once only when
 * isToApplyDirectly holds; otherwise the controls keep the values until save writes them. Several
 * events share one mask in the store, so each box's bit is merged into the current mask instead of
 * the mask being rebuilt from the page.
 */
#include "NotificationsSettingsViewController.h"

#include "DecimalFormatter.h"
#include "SettingsHost.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Single bits of one mask, so they combine with OR: online and conference together give 0x44. A
// bit used with checkBoxForBit or applyBit needs an entry in _bitBoxes as well.
enum : uint32_t {
    kOnlineBit = 0x4,
    kStatusBit = 0x8,
    kConferenceBit = 0x40,
    kFriendsActionBit = 0x80,
    kLocationBit = 0x200,
    kBirthdayBit = 0x400,
};

// The desktops' own notification settings, by the programs that show them.
QList<QStringList>& settingsPrograms()
{
    // Built on the first call and then shared by all pages, so a replaced list stays in force for
    // the rest of the process. The order matters: openNotifierSettings tries the entries from the
    // top.
    static QList<QStringList> programs = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("notifications")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")},
        {QStringLiteral("xfce4-notifyd-config")},
        {QStringLiteral("mate-notification-properties")},
    };
    return programs;
}

}  // namespace

QList<QStringList> NotificationsSettingsViewController::notifierSettingsPrograms()
{
    // Returns a copy, so the caller can keep it and put it back later with the setter.
    return settingsPrograms();
}

void NotificationsSettingsViewController::setNotifierSettingsPrograms(const QList<QStringList>& programs)
{
    settingsPrograms() = programs;
}

NotificationsSettingsViewController::NotificationsSettingsViewController(SettingsHost& host, QWidget* parent)
    : SettingsViewControllerBase(host, parent)
{
    setObjectName(QStringLiteral("NotificationsSettingsViewController"));
    auto* layout = new QVBoxLayout(this);
    // Creates a box owned by the page, places it in the given layout and routes its clicks to
    // buttonStateChaged. A box made without this helper would need its own connectButton call to
    // be stored directly.
    auto box = [this](const char* key, QLayout* into) {
        auto* check = new QCheckBox(Zorq::loc(QString::fromLatin1(key)), this);
        into->addWidget(check);
        connectButton(check);
        return check;
    };
    _notifAboutNewMessagesCheckBox = box("NotifAboutNewMessagesCheckBoxCaption", layout);
    auto* chatChildren = new QVBoxLayout;
    // The left margin of 20 sets the two boxes below under the new-messages box, which also
    // enables and disables them in updateChatEnabling.
    chatChildren->setContentsMargins(20, 0, 0, 0);
    layout->addLayout(chatChildren);
    _showMessageTextCheckBox = box("ShowMessageTextCheckBoxCaption", chatChildren);
    QCheckBox* conference = box("NotifAboutNewMessagesFromConferencesCheckBoxCaption", chatChildren);
    _notifAboutNewLetters = box("NotifAboutNewLettersCaption", layout);
    _notifAboutAddRecodToFriendsMicroblogCheckBox = box("NotifAboutAddRecodToFriendsMicroblogCheckBoxCaption", layout);
    QCheckBox* online = box("NotifAboutFriendBecomeOnlineCheckBoxCaption", layout);
    QCheckBox* status = box("NotifAboutFriendChangedStatusCheckBoxCaption", layout);
    QCheckBox* actions = box("NotifyAboutFriendActionsCheckBoxCaption", layout);
    QCheckBox* location = box("NotifAboutChangeFriendLocationCheckboxCaption", layout);
    _notifAboutBirthdayCheckBox = box("NotifAboutBirthdayCheckBoxCaption", layout);
    // Ties each mask bit to its box, for checkBoxForBit and for the loop in buttonStateChaged. It
    // has to be filled after the boxes exist and before anything loads or saves, because the
    // update helpers use the looked-up boxes without a null check.
    _bitBoxes = {{kOnlineBit, online},        {kStatusBit, status},     {kConferenceBit, conference},
                 {kFriendsActionBit, actions}, {kLocationBit, location}, {kBirthdayBit, _notifAboutBirthdayCheckBox}};

    auto* birthday = new QVBoxLayout;
    birthday->setContentsMargins(20, 0, 0, 0);
    layout->addLayout(birthday);
    _notifAboutBirthdayInDayOfBirthdayRadioButton =
        new QRadioButton(Zorq::loc(QStringLiteral("NotifAboutBirthdayInDayOfBirthdayRadioButtonCaption")), this);
    birthday->addWidget(_notifAboutBirthdayInDayOfBirthdayRadioButton);
    auto* count = new QHBoxLayout;
    _notifAboutBithdayForCountDaysRadioButton =
        new QRadioButton(Zorq::loc(QStringLiteral("NotifAboutBithdayForCountDaysRadioButtonCaption")), this);
    _notifAboutBithdayForCountDaysTextField = new QLineEdit(this);
    _notifAboutBithdayForCountDaysTextField->setObjectName(QStringLiteral("birthdayDaysField"));
    _notifAboutBithdayForCountDaysTextField->setValidator(new DecimalFormatter(_notifAboutBithdayForCountDaysTextField));
    _notifAboutBithdayForCountDaysTextField->setMaximumWidth(60);
    _daysLabel = new QLabel(Zorq::loc(QStringLiteral("DaysLabelCaption")), this);
    count->addWidget(_notifAboutBithdayForCountDaysRadioButton);
    count->addWidget(_notifAboutBithdayForCountDaysTextField);
    count->addWidget(_daysLabel);
    count->addStretch();
    birthday->addLayout(count);
    connect(_notifAboutBithdayForCountDaysTextField, &QLineEdit::editingFinished, this,
            &NotificationsSettingsViewController::controlTextDidEndEditing);

    layout->addSpacing(8);
    auto* chooser = new QHBoxLayout;
    _chooseNotificationSysemLabel = new QLabel(Zorq::loc(QStringLiteral("ChooseNotificationSysemLabel")), this);
    _notificationChooseButton = new QComboBox(this);
    // The second argument is the item's data, and that number, not the position in the list, is
    // what loading and storing go by. The captions can be reordered without changing the stored
    // meaning.
    _notificationChooseButton->addItem(Zorq::loc(QStringLiteral("NotifierCaption")), 0);
    _notificationChooseButton->addItem(Zorq::loc(QStringLiteral("NotificationCenterCaption")), 1);
    _openNotifierSettingsButton = new QPushButton(Zorq::loc(QStringLiteral("OpenNotifierSettingsCaption")), this);
    chooser->addWidget(_chooseNotificationSysemLabel);
    chooser->addWidget(_notificationChooseButton);
    chooser->addWidget(_openNotifierSettingsButton);
    chooser->addStretch();
    layout->addLayout(chooser);
    layout->addStretch();
    // The activated signal comes only from the user's choice, not from setCurrentIndex, so loading
    // the stored value does not write it back.
    connect(_notificationChooseButton, &QComboBox::activated, this,
            [this] { buttonStateChaged(_notificationChooseButton); });
    connect(_openNotifierSettingsButton, &QPushButton::clicked, this,
            &NotificationsSettingsViewController::openNotifierSettings);
    // Needs both birthday radio buttons, so it runs after they are created.
    createBirthdayRadioManager();
}

NotificationsSettingsViewController::~NotificationsSettingsViewController()
{
    // The manager is a child object and is deleted only in the QWidget destructor, after this
    // class's part is gone. Clearing the delegate keeps it from calling back into a partly
    // destroyed page.
    if (_birthdayRadioButtonsManager)
        _birthdayRadioButtonsManager->setDelegate(nullptr);
}

void NotificationsSettingsViewController::createBirthdayRadioManager()
{
    if (_birthdayRadioButtonsManager)
        return;
    _birthdayRadioButtonsManager = new RadioButtonManager(this);
    _birthdayRadioButtonsManager->setButtons(
        {_notifAboutBirthdayInDayOfBirthdayRadioButton, _notifAboutBithdayForCountDaysRadioButton});
    _birthdayRadioButtonsManager->setDelegate(this);
    _birthdayRadioButtonsManager->selectButton(_notifAboutBirthdayInDayOfBirthdayRadioButton);
}

QCheckBox* NotificationsSettingsViewController::checkBoxForBit(uint32_t bit) const
{
    for (const BitBox& entry : _bitBoxes) {
        if (entry.bit == bit)
            return entry.box;
    }
    // CellConvertValues accepts this null: getBool reads it as false and setBool ignores it.
    // Direct calls on the result, as in updateChatEnabling, do not.
    return nullptr;
}

// ---- shown ----

void NotificationsSettingsViewController::reloadDatas()
{
    SettingsViewControllerBase::reloadDatas();
    // The base class also reloads when the store is set to null; the controls then keep what they
    // showed.
    if (!dataHolder())
        return;
    updateAllowedNotificationsPropertyControls();
    updateEmailNotificationControls();
    updateChatNotificationControls();
    updateBlogNotificationControls();
    updateNotificationProcessorControls();
}

void NotificationsSettingsViewController::updateAllowedNotificationsPropertyControls()
{
    const uint32_t mask = dataHolder()->allowedNotifications();
    CellConvertValues::setBool(_notifAboutBirthdayCheckBox, mask & kBirthdayBit);
    const int days = dataHolder()->birthDayNotificationDays();
    // One stored number carries both the choice and the count: 0 selects the day-of-birthday
    // button, while 3 selects the count button and puts 3 in the field.
    _birthdayRadioButtonsManager->selectButton(days < 1 ? _notifAboutBirthdayInDayOfBirthdayRadioButton
                                                        : _notifAboutBithdayForCountDaysRadioButton);
    if (days > 0) {
        _notifAboutBithdayForCountDaysTextField->setText(QString::number(days));
        updateDaysLabel(days);
    }
    // Runs after the box and the radio buttons are set, since it reads both to decide what is
    // enabled.
    updateBirthdayEnabling();
    // The conference bit is left out here because updateChatNotificationControls sets its box
    // along with the other chat controls.
    for (uint32_t bit : {kOnlineBit, kStatusBit, kFriendsActionBit, kLocationBit})
        CellConvertValues::setBool(checkBoxForBit(bit), mask & bit);
}

void NotificationsSettingsViewController::updateEmailNotificationControls()
{
    CellConvertValues::setBool(_notifAboutNewLetters, dataHolder()->notifyAboutNewEmailMsg());
}

void NotificationsSettingsViewController::updateChatNotificationControls()
{
    CellConvertValues::setBool(_notifAboutNewMessagesCheckBox, dataHolder()->notifyAboutNewChatMsg());
    CellConvertValues::setBool(checkBoxForBit(kConferenceBit), dataHolder()->allowedNotifications() & kConferenceBit);
    CellConvertValues::setBool(_showMessageTextCheckBox, dataHolder()->showChatMsgTextInNotifications());
    updateChatEnabling();
}

void NotificationsSettingsViewController::updateBlogNotificationControls()
{
    CellConvertValues::setBool(_notifAboutAddRecodToFriendsMicroblogCheckBox, dataHolder()->notifyAboutNewContactBlogMsg());
}

void NotificationsSettingsViewController::updateNotificationProcessorControls()
{
    // Finds the row by its data, 1 for the notification center and 0 otherwise, to match what
    // applyNotificationProcessor reads back.
    _notificationChooseButton->setCurrentIndex(
        _notificationChooseButton->findData(dataHolder()->useNotificationCenter() ? 1 : 0));
}

void NotificationsSettingsViewController::updateBirthdayEnabling()
{
    const bool on = CellConvertValues::getBool(_notifAboutBirthdayCheckBox);
    _notifAboutBirthdayInDayOfBirthdayRadioButton->setEnabled(on);
    _notifAboutBithdayForCountDaysRadioButton->setEnabled(on);
    // The field and its label need both the ticked box and the count button. With the box ticked
    // and the day-of-birthday button chosen, both radio buttons are enabled but the field stays
    // disabled.
    const bool field = on && _notifAboutBithdayForCountDaysRadioButton->isChecked();
    _notifAboutBithdayForCountDaysTextField->setEnabled(field);
    _daysLabel->setEnabled(field);
}

void NotificationsSettingsViewController::updateChatEnabling()
{
    // The two dependent boxes are only disabled, not unticked, so their values survive turning
    // chat notices off and are still saved.
    const bool on = CellConvertValues::getBool(_notifAboutNewMessagesCheckBox);
    checkBoxForBit(kConferenceBit)->setEnabled(on);
    _showMessageTextCheckBox->setEnabled(on);
}

void NotificationsSettingsViewController::updateDaysLabel(int days)
{
    _daysLabel->setText(DaysCaption(days, false));
}

// ---- events ----

void NotificationsSettingsViewController::buttonStateChaged(QObject* control)
{
    SettingsViewControllerBase::buttonStateChaged(control);
    if (!dataHolder())
        return;
    // This box and the new-messages box come before the direct-apply check because other controls
    // depend on them: enabling must follow the click even when nothing is stored until save.
    if (control == _notifAboutBirthdayCheckBox) {
        notifAboutBirthdayAction(isToApplyDirectly());
        return;
    }
    if (control == _notifAboutNewMessagesCheckBox) {
        notifAboutNewMessages(isToApplyDirectly());
        return;
    }
    if (!isToApplyDirectly())
        return;
    AgentDataHolder* store = dataHolder();
    // Covers the mask boxes not handled above; the flags and the chooser have setters of their own
    // in the chain below.
    for (const BitBox& entry : std::as_const(_bitBoxes)) {
        if (control == entry.box)
            applyBit(entry.bit);
    }
    if (control == _notifAboutNewLetters)
        store->setNotifyAboutNewEmailMsg(CellConvertValues::getBool(_notifAboutNewLetters));
    else if (control == _showMessageTextCheckBox)
        store->setShowChatMsgTextInNotifications(CellConvertValues::getBool(_showMessageTextCheckBox));
    else if (control == _notifAboutAddRecodToFriendsMicroblogCheckBox)
        store->setNotifyAboutNewContactBlogMsg(CellConvertValues::getBool(_notifAboutAddRecodToFriendsMicroblogCheckBox));
    else if (control == _notificationChooseButton)
        applyNotificationProcessor();
}

void NotificationsSettingsViewController::radioButtonManager(RadioButtonManager*, QAbstractButton*, int)
{
    // Brings the field to at least 1 before it may be stored, since a count of 0 would be read
    // back as the day-of-birthday choice.
    validateNotifyAboutBirthdayFieldValue();
    if (isToApplyDirectly() && dataHolder())
        applyNotifAboutBirthdayInDayOrBeforCountDays();
    // Must come before the focus step: the field is enabled here, and a disabled widget cannot
    // take the focus.
    updateBirthdayEnabling();
    if (_notifAboutBithdayForCountDaysTextField->isEnabled())
        _notifAboutBithdayForCountDaysTextField->setFocus();
}

void NotificationsSettingsViewController::controlTextDidEndEditing()
{
    validateNotifyAboutBirthdayFieldValue();
    // Reads the text again after validation, so the label goes with the corrected number: an
    // entered 0 has become 1 by now.
    updateDaysLabel(DecimalFormatter::intValue(_notifAboutBithdayForCountDaysTextField->text()));
    if (isToApplyDirectly() && dataHolder())
        applyNotifAboutBirthdayInDayOrBeforCountDays();
}

void NotificationsSettingsViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                              PreferenceValue)
{
    if (!dataHolder())
        return;
    switch (property) {
    // The mask holds the conference bit too, and its box belongs to the chat group, so both groups
    // are refreshed.
    case AgentDataHolder::kPropAllowedNotifications:
        updateAllowedNotificationsPropertyControls();
        updateChatNotificationControls();
        break;
    case AgentDataHolder::kPropNotifyAboutNewChatMsg:
    case AgentDataHolder::kPropShowChatMsgTextInNotifications:
        updateChatNotificationControls();
        break;
    case AgentDataHolder::kPropNotifyAboutNewEmailMsg: updateEmailNotificationControls(); break;
    case AgentDataHolder::kPropNotifyAboutNewContactBlogMsg: updateBlogNotificationControls(); break;
    case AgentDataHolder::kPropUseNotificationCenter: updateNotificationProcessorControls(); break;
    default: break;
    }
}

void NotificationsSettingsViewController::notifAboutBirthdayAction(bool isNeedSave)
{
    updateBirthdayEnabling();
    if (isNeedSave)
        applyBit(kBirthdayBit);
}

void NotificationsSettingsViewController::notifAboutNewMessages(bool isNeedSave)
{
    updateChatEnabling();
    if (isNeedSave)
        dataHolder()->setNotifyAboutNewChatMsg(CellConvertValues::getBool(_notifAboutNewMessagesCheckBox));
}

// ---- written ----

void NotificationsSettingsViewController::validateNotifyAboutBirthdayFieldValue()
{
    // Text that reads as less than 1 is replaced by 1; larger numbers stay as typed.
    if (DecimalFormatter::intValue(_notifAboutBithdayForCountDaysTextField->text()) < 1)
        _notifAboutBithdayForCountDaysTextField->setText(QStringLiteral("1"));
}

void NotificationsSettingsViewController::applyBit(uint32_t bit)
{
    const uint32_t mask = dataHolder()->allowedNotifications();
    const bool on = CellConvertValues::getBool(checkBoxForBit(bit));
    // Starts from the store's current mask, so bits without a box on this page are kept. With mask
    // 0x44, ticking the 0x8 box stores 0x4C, and unticking the 0x40 box stores 0x4. A bit without
    // a box would read as unticked and be cleared.
    dataHolder()->setAllowedNotifications(on ? mask | bit : mask & ~bit);
}

void NotificationsSettingsViewController::applyNotifAboutBirthdayInDayOrBeforCountDays()
{
    // The day-of-birthday choice is stored as 0 whatever the field holds. Callers validate the
    // field first, so the count choice gives at least 1.
    const int days = _notifAboutBirthdayInDayOfBirthdayRadioButton->isChecked()
                         ? 0
                         : DecimalFormatter::intValue(_notifAboutBithdayForCountDaysTextField->text());
    dataHolder()->setBirthDayNotificationDays(days);
}

void NotificationsSettingsViewController::applyNotificationProcessor()
{
    dataHolder()->setUseNotificationCenter(_notificationChooseButton->currentData().toInt() == 1);
}

// Not a delegate while saving: the mask notices of its own bit writes would
// reset the boxes not yet written.
void NotificationsSettingsViewController::save()
{
    SettingsViewControllerBase::save();
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    store->removeDelegate(this);
    applyBit(kBirthdayBit);
    validateNotifyAboutBirthdayFieldValue();
    applyNotifAboutBirthdayInDayOrBeforCountDays();
    applyBit(kOnlineBit);
    applyBit(kStatusBit);
    store->setNotifyAboutNewEmailMsg(CellConvertValues::getBool(_notifAboutNewLetters));
    store->setNotifyAboutNewChatMsg(CellConvertValues::getBool(_notifAboutNewMessagesCheckBox));
    applyBit(kConferenceBit);
    store->setShowChatMsgTextInNotifications(CellConvertValues::getBool(_showMessageTextCheckBox));
    applyBit(kFriendsActionBit);
    store->setNotifyAboutNewContactBlogMsg(CellConvertValues::getBool(_notifAboutAddRecodToFriendsMicroblogCheckBox));
    applyBit(kLocationBit);
    applyNotificationProcessor();
    // Registers again so that later store changes reach the page. A return added between the
    // removal and this line would leave the page deaf to them.
    store->addDelegate(this);
}

void NotificationsSettingsViewController::openNotifierSettings()
{
    // Has the host ask again for the notification server when it was not answering. The result
    // does not decide what follows: the programs are tried either way.
    if (!host().canNotify())
        host().checkNotifierInstalledState();
    for (const QStringList& command : std::as_const(settingsPrograms())) {
        if (command.isEmpty())
            continue;
        const QString program = QStandardPaths::findExecutable(command.first());
        // An entry counts only if its program is found and really starts; otherwise the next one
        // is tried. The rest of the entry is passed as arguments, which is an empty list for a
        // one-word entry.
        if (!program.isEmpty() && QProcess::startDetached(program, command.mid(1)))
            return;
    }
    // Reached only when no entry could be started, which includes an empty list.
    host().showErrorSheetForWindow(window(), Zorq::loc(QStringLiteral("CannotOpenNotifierPreferences")),
                                   Zorq::loc(QStringLiteral("CannotOpenNotifierPreferencesDesc")));
}
