/*
 * Declares a page that pairs update methods, from store to controls, with apply methods, from
 * controls to store. reloadDatas runs the updates and save runs the applies; a click or a store
 * notification runs those for one setting.
 */
#pragma once
// Page 0: sounds, whether the client platform is sent, the window layout,
// going away on idle, lock and screen saver, and automatic file download.
// The layout and automatic-download check boxes are written at once in
// either apply mode.
#include "SettingsViewControllerBase.h"

class QCheckBox;
class QLabel;
class QLineEdit;

class GeneralSettingsViewController final : public SettingsViewControllerBase {
    Q_OBJECT
public:
    // Builds the controls; stored values are not read until reloadDatas.
    explicit GeneralSettingsViewController(SettingsHost& host, QWidget* parent = nullptr);

    void save() override;
    // Leaves the controls unchanged when there is no data holder.
    void reloadDatas() override;
    // Also keeps the minutes field in step with its check box, in either apply mode.
    void buttonStateChaged(QObject* control) override;
    // Refreshes the control of the changed property and leaves unsaved edits elsewhere alone.
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    // The minutes field's editing ended.
    void controlTextDidEndEditing();

    QCheckBox* sendVersionButton() const { return _sendVersionButton; }
    QCheckBox* soundsOnButton() const { return _soundsOnButton; }
    QCheckBox* callSoundOnButton() const { return _callSoundOnButton; }
    QCheckBox* classicLayoutButton() const { return _classicLayoutButton; }
    QCheckBox* becomeAwayWithTimeButton() const { return _becomeAwayWithTimeButton; }
    // Holds digits or nothing while the user types; an empty field counts as the default minutes
    // when applied.
    QLineEdit* becomeAwayTimeTextField() const { return _becomeAwayTimeTextField; }
    QCheckBox* becomeAwayWhenLocked() const { return _becomeAwayWhenLocked; }
    QCheckBox* becomeAwayWhenScreenSaverStartButton() const { return _becomeAwayWhenScreenSaverStartButton; }
    QCheckBox* autoDownloadButton() const { return _autoDownloadButton; }

private:
    // The update methods, like the apply methods, expect the caller to have checked the data
    // holder.
    void updateSendVersion();
    void updateSoundsOn();
    void updateCallSoundOn();
    void updateClassicLayout();
    void updateBecomeAwayWithTime();
    void updateBecomeAwayWhenLocked();
    void updateBecomeAwayWhenScreenSaverStart();
    // Stores the negation of the box, because the store records hiding.
    void applySendVersion();
    void applySoundsOn();
    void applyClassicLayout();
    // Combines the box and the minutes field into one number, where 0 means off.
    void applyBecomeAwayWithTime();
    void applyBecomeAwayWhenLocked();
    void applyBecomeAwayWhenScreenSaverStart();
    void applyCallSoundOn();
    // Changes the field only and does not write to the store.
    void becomeAwayWithTimeClicked();

    QCheckBox* _sendVersionButton = nullptr;
    QLabel* _noticeForSendVersionButton = nullptr;
    QCheckBox* _soundsOnButton = nullptr;
    QCheckBox* _callSoundOnButton = nullptr;
    QCheckBox* _classicLayoutButton = nullptr;
    QLabel* _noticeForClassicLayoutButton = nullptr;
    QCheckBox* _becomeAwayWithTimeButton = nullptr;
    QLineEdit* _becomeAwayTimeTextField = nullptr;
    QLabel* _becomeAwayWithTimeButtonLast = nullptr;
    QCheckBox* _becomeAwayWhenLocked = nullptr;
    QCheckBox* _becomeAwayWhenScreenSaverStartButton = nullptr;
    QLabel* _goAwayLabel = nullptr;
    QCheckBox* _autoDownloadButton = nullptr;
};
