#pragma once
// Page 3: how chats open and close, what a chat shows, typing notices and the
// send keys. The window never makes it apply directly: its values are written
// on Apply, OK or close only.
#include "SettingsViewControllerBase.h"

#include <array>
#include <cstdint>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;

class MessagesListSettingsViewController final : public SettingsViewControllerBase {
    Q_OBJECT
public:
    explicit MessagesListSettingsViewController(SettingsHost& host, QWidget* parent = nullptr);

    void save() override;
    void reloadDatas() override;
    void buttonStateChaged(QObject* control) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

    QButtonGroup* usingTabsOrDialogsMatrix() const { return _usingTabsOrDialogsMatrix; }
    QCheckBox* letKnowBeforehandAboutCloseMultyTabsWindowCheckBox() const
    {
        return _letKnowBeforehandAboutCloseMultyTabsWindowCheckBox;
    }
    QCheckBox* convertTextSmilesToImagesCheckBox() const { return _convertTextSmilesToImagesCheckBox; }
    // Enter, Ctrl+Enter, double Enter (radio buttons: one of them sends), Ctrl+S (a check box beside them).
    QAbstractButton* sendKeyButton(int index) const { return _sendKeyButtons[index]; }
    QButtonGroup* sendKeysGroup() const { return _sendKeysGroup; }

private:
    void didSelectUsingOrNotTabsAction(bool isNeedSave);
    void updateUsingTabsOrDialogs();
    void updateCloseTabsEnabling();
    void updateChatDialogHotKeys();
    // What the send-key buttons store.
    uint32_t sendButtonMask() const;
    std::array<QCheckBox*, 7> flagBoxes() const;

    QCheckBox* _letKnowBeforehandAboutCloseMultyTabsWindowCheckBox = nullptr;
    QCheckBox* _confirmCloseWithUnsentChatDialogTextCheckBox = nullptr;
    QCheckBox* _loadResentMessagesCheckBox = nullptr;
    QCheckBox* _automaticOpenNewMessagesCheckBox = nullptr;
    QCheckBox* _collapseDialogHeaderCheckBox = nullptr;
    QCheckBox* _notifContactAboutWritingMessageCheckBox = nullptr;
    QCheckBox* _convertTextSmilesToImagesCheckBox = nullptr;
    QButtonGroup* _usingTabsOrDialogsMatrix = nullptr;
    // _sendWithEnterButton, _sendWithCommandEnterButton, _sendWithDoubleEnterButton, _sendWithCommandSButton.
    QAbstractButton* _sendKeyButtons[4] = {};
    QButtonGroup* _sendKeysGroup = nullptr;
    QLabel* _dialogWindowLabel = nullptr;
    QLabel* _sendingMessageLabel = nullptr;
};
