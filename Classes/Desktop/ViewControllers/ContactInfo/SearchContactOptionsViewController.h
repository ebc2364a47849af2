#pragma once
// One account's tab of the people search: a radio pair choosing between the
// e-mail field and the profile form, the two inputs, and what the tab keeps in
// the account's search file. Editing a field of one mode selects that mode.
// The Find button is the window's; the tab enables it (e-mail mode only when
// the text can be searched) on its own mode changes and e-mail edits.
#include "SearchInputControllers.h"

#include "Classes/Desktop/Views/RadioButtonManager.h"
#include "Platform/PlistValue.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QLabel;
class QPushButton;
class QRadioButton;
class QWidget;

class SearchContactOptionsViewController final : public QObject,
                                                 public RadioButtonManagerDelegate,
                                                 public InputControllerDelegate {
    Q_OBJECT
public:
    // The search file's keys.
    static constexpr const char* kFormInputParamsKey = "FORM_INPUT_PARAMS_KEY";
    static constexpr const char* kMailInputParamsKey = "MAIL_INPUT_PARAMS_KEY";
    static constexpr const char* kActiveMailFindBoolKey = "ACTIVE_MAIL_FIND_BOOL_KEY";

    explicit SearchContactOptionsViewController(QObject* parent = nullptr);
    ~SearchContactOptionsViewController() override;

    // The tab's page (owned by the tab widget once placed).
    QWidget* view() const;

    bool isEmailSearch() const;
    // The active input's criteria.
    std::optional<QList<KeyValuePair>> getSearchParams() const;
    Platform::PlistDictionary getRetainedViewsDatas() const;
    void setRetainedViewsDatas(const Platform::PlistDictionary& datas);

    // Not owned.
    void setFindButton(QPushButton* button);
    void enableFindButton();
    // The selected mode's first field takes the keyboard (as the window opens).
    void beginEdit();
    // A field of the window took the focus: its mode becomes the selected one.
    void checkFirstResponderForm(const QObject* field);

    void radioButtonManager(RadioButtonManager* manager, QAbstractButton* button, int index) override;
    void inputControllerDidBeginEdit(InputControllerBase* controller) override;
    void inputControllerFieldTextDidChange(InputControllerBase* controller, QLineEdit* textField) override;

    FindByFormInputController* formInputController() const { return _formInputController.get(); }
    FindByMailInputController* mailInputController() const { return _mailInputController.get(); }
    QRadioButton* findTypeFormRadioButton() const { return _findTypeFormRadioButton; }
    QRadioButton* findTypeMailRadioButton() const { return _findTypeMailRadioButton; }

private:
    void selectMode(InputControllerBase* chosen, bool moveEditing);
    QAbstractButton* radioOf(const InputControllerBase* controller) const;
    InputControllerBase* otherThan(const InputControllerBase* controller) const;

    std::unique_ptr<FindByFormInputController> _formInputController;
    std::unique_ptr<FindByMailInputController> _mailInputController;
    std::unique_ptr<RadioButtonManager> _findTypeRadionButtonsManager;
    QPointer<QPushButton> _findButton;
    QPointer<QWidget> _view;
    QRadioButton* _findTypeFormRadioButton = nullptr;
    QRadioButton* _findTypeMailRadioButton = nullptr;
    QLabel* _searchNoticeLabel = nullptr;
};
