#pragma once
// Page 5: what happens with messages from people outside the contact list:
// ignored (tag 0), accepted after confirmation (1), accepted (2).
#include "SettingsViewControllerBase.h"

class QButtonGroup;
class QLabel;

class AntispamSettingsViewController final : public SettingsViewControllerBase {
    Q_OBJECT
public:
    explicit AntispamSettingsViewController(SettingsHost& host, QWidget* parent = nullptr);

    void save() override;
    void reloadDatas() override;
    void buttonStateChaged(QObject* control) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

    // The matrix: its buttons' ids are the tags.
    QButtonGroup* typeOfOpenMatrix() const { return _typeOfOpenMatrix; }

private:
    void applySelectedAntispamMethod();

    QLabel* _dialogsNotFromContactListCaption = nullptr;
    QButtonGroup* _typeOfOpenMatrix = nullptr;
};
