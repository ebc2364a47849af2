#pragma once
// Page 4: which events give desktop notifications (bits of the store's
// allowed-notifications mask and four flags), how many days ahead birthdays
// are announced, and the notifier choice: both choices go to the desktop's
// notification server, with pictures (tag 0) or without (tag 1).
#include "SettingsViewControllerBase.h"

#include "Classes/Desktop/Views/RadioButtonManager.h"

#include <QList>
#include <QStringList>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class NotificationsSettingsViewController final : public SettingsViewControllerBase,
                                                  public RadioButtonManagerDelegate {
    Q_OBJECT
public:
    explicit NotificationsSettingsViewController(SettingsHost& host, QWidget* parent = nullptr);
    ~NotificationsSettingsViewController() override;

    // Programs that show the desktop's notification settings, each a program
    // and its arguments; the first one installed is started.
    static QList<QStringList> notifierSettingsPrograms();
    static void setNotifierSettingsPrograms(const QList<QStringList>& programs);

    void save() override;
    void reloadDatas() override;
    void buttonStateChaged(QObject* control) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void radioButtonManager(RadioButtonManager* manager, QAbstractButton* button, int index) override;
    // The days field's editing ended.
    void controlTextDidEndEditing();
    // Starts the notification settings program; the error sheet when none starts.
    void openNotifierSettings();

    // The check box of an allowed-notifications bit (0x4 ... 0x400); null for another bit.
    QCheckBox* checkBoxForBit(uint32_t bit) const;
    QCheckBox* notifAboutNewLetters() const { return _notifAboutNewLetters; }
    QCheckBox* notifAboutNewMessagesCheckBox() const { return _notifAboutNewMessagesCheckBox; }
    QCheckBox* showMessageTextCheckBox() const { return _showMessageTextCheckBox; }
    QCheckBox* notifAboutAddRecodToFriendsMicroblogCheckBox() const
    {
        return _notifAboutAddRecodToFriendsMicroblogCheckBox;
    }
    QRadioButton* inDayOfBirthdayRadioButton() const { return _notifAboutBirthdayInDayOfBirthdayRadioButton; }
    QRadioButton* forCountDaysRadioButton() const { return _notifAboutBithdayForCountDaysRadioButton; }
    QLineEdit* daysTextField() const { return _notifAboutBithdayForCountDaysTextField; }
    QLabel* daysLabel() const { return _daysLabel; }
    QComboBox* notificationChooseButton() const { return _notificationChooseButton; }

private:
    struct BitBox {
        uint32_t bit;
        QCheckBox* box;
    };
    void createBirthdayRadioManager();
    void updateAllowedNotificationsPropertyControls();
    void updateEmailNotificationControls();
    void updateChatNotificationControls();
    void updateBlogNotificationControls();
    void updateNotificationProcessorControls();
    void updateBirthdayEnabling();
    void updateChatEnabling();
    void updateDaysLabel(int days);
    void notifAboutBirthdayAction(bool isNeedSave);
    void notifAboutNewMessages(bool isNeedSave);
    void validateNotifyAboutBirthdayFieldValue();
    void applyBit(uint32_t bit);
    void applyNotifAboutBirthdayInDayOrBeforCountDays();
    void applyNotificationProcessor();

    QList<BitBox> _bitBoxes;
    QCheckBox* _notifAboutBirthdayCheckBox = nullptr;
    QCheckBox* _notifAboutNewLetters = nullptr;
    QCheckBox* _notifAboutNewMessagesCheckBox = nullptr;
    QCheckBox* _showMessageTextCheckBox = nullptr;
    QCheckBox* _notifAboutAddRecodToFriendsMicroblogCheckBox = nullptr;
    QRadioButton* _notifAboutBirthdayInDayOfBirthdayRadioButton = nullptr;
    QRadioButton* _notifAboutBithdayForCountDaysRadioButton = nullptr;
    QLineEdit* _notifAboutBithdayForCountDaysTextField = nullptr;
    QLabel* _daysLabel = nullptr;
    QLabel* _chooseNotificationSysemLabel = nullptr;
    QComboBox* _notificationChooseButton = nullptr;
    QPushButton* _openNotifierSettingsButton = nullptr;
    RadioButtonManager* _birthdayRadioButtonsManager = nullptr;
};
