#pragma once
// The two inputs of a people-search tab: the e-mail (or number) field and the
// profile form. Each turns what the user entered into search criteria
// (numbered key, text value) and into the arrays the per-account search file
// keeps, and reads those arrays back. Stored arrays are outside input: an
// entry of the wrong shape or type is skipped.
#include "CoreLogic/DataModel/KeyValuePair.h"
#include "Platform/PlistValue.h"
#include "Platform/QObjectOwner.h"

#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class InputControllerBase;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QWidget;
class TableListController;

// Criteria keys.
namespace SearchKey {
enum : int {
    kUser = 0, kDomain = 1, kNickname = 2, kFirstName = 3, kLastName = 4, kSex = 5, kAgeFrom = 6, kAgeTo = 7,
    kOnline = 8, kRegion = 9, kZodiac = 10, kCountry = 13, kCity = 14,
};
}

class InputControllerDelegate {
public:
    virtual ~InputControllerDelegate() = default;
    virtual void inputControllerDidBeginEdit(InputControllerBase* controller) {}
    virtual void inputControllerFieldTextDidChange(InputControllerBase* controller, QLineEdit* textField) {}
};

class InputControllerBase : public QObject {
    Q_OBJECT
public:
    explicit InputControllerBase(QObject* parent = nullptr) : QObject(parent) {}

    InputControllerDelegate* delegate() const { return _delegate; }
    // Not owned.
    void setDelegate(InputControllerDelegate* delegate) { _delegate = delegate; }
    const std::optional<QFont>& controlsFont() const { return _controlsFont; }
    void setControlsFont(const QFont& font) { _controlsFont = font; }

    // The controller's controls, made on first call (parentless until placed).
    virtual QWidget* view() = 0;
    // The first field takes the focus / every field gives it up.
    virtual void beginEdit() {}
    virtual void endEdit() {}
    // Whether the widget is one of this controller's fields.
    virtual bool isOwner(const QObject* field) const { return false; }
    // Fills the controls with their defaults.
    virtual void customizationViews() {}
    // The criteria to send; none when the input cannot be searched.
    virtual std::optional<QList<KeyValuePair>> paramsListForSearch() const { return std::nullopt; }
    // What the search file keeps for this input.
    virtual Platform::PlistArray getRetainedDataArray() const;
    virtual void setRetainedDataArrayParams(const Platform::PlistArray& params) {}

    void didBeginEdit();
    static void resignFirstResponderForTextField(QLineEdit* field);
    void controlTextDidChange(QLineEdit* field);

    // Pairs as [integer key, text value] arrays and back; stored entries that
    // are not such arrays are skipped.
    static Platform::PlistArray convertPairArrayToArrayOfArrays(const QList<KeyValuePair>& pairs);
    static QList<KeyValuePair> convertArrayOfArraysToArrayOfPairs(const Platform::PlistArray& arrays);

private:
    InputControllerDelegate* _delegate = nullptr;
    std::optional<QFont> _controlsFont;
};

class FindByMailInputController final : public InputControllerBase {
    Q_OBJECT
public:
    using InputControllerBase::InputControllerBase;
    ~FindByMailInputController() override;

    QWidget* view() override;
    QString emailString() const;
    QLineEdit* emailTextField() { view(); return _emailTextField; }

    void beginEdit() override;
    void endEdit() override;
    bool isOwner(const QObject* field) const override;
    std::optional<QList<KeyValuePair>> paramsListForSearch() const override;
    // One [0, trimmed text] entry, or none for a blank field.
    Platform::PlistArray getRetainedDataArray() const override;
    void setRetainedDataArrayParams(const Platform::PlistArray& params) override;

private:
    QObjectOwner<QWidget> _view;
    QLineEdit* _emailTextField = nullptr;
};

class FindByFormInputController final : public InputControllerBase {
    Q_OBJECT
public:
    explicit FindByFormInputController(QObject* parent = nullptr);
    ~FindByFormInputController() override;

    QWidget* view() override;
    void beginEdit() override;
    void endEdit() override;
    bool isOwner(const QObject* field) const override;
    void customizationViews() override;
    std::optional<QList<KeyValuePair>> paramsListForSearch() const override;
    void setRetainedDataArrayParams(const Platform::PlistArray& params) override;

    // ---- actions ----
    void onLineCheckedAction();
    void webCameraCheckAction();
    // The sex menu's item, by its tag.
    void selectedSexAction(int sex);

    // ---- selections ----
    int selectedSex() const { return _selectedSex; }
    // 0 any, 1 male, 2 female; anything else is refused and changes nothing.
    void setSelectedSex(int sex);
    const std::optional<KeyValuePair>& selectedCountry() const { return _selectedCountry; }
    const std::optional<KeyValuePair>& selectedRegion() const { return _selectedRegion; }
    const std::optional<KeyValuePair>& selectedCity() const { return _selectedCity; }
    const std::optional<KeyValuePair>& selectedZodiac() const { return _selectedZodiac; }
    void setSelectedCountry(const std::optional<KeyValuePair>& country);
    void setSelectedRegion(const std::optional<KeyValuePair>& region);
    void setSelectedCity(const std::optional<KeyValuePair>& city);
    void setSelectedZodiac(const std::optional<KeyValuePair>& zodiac);
    // A pick in one of the choice lists (the list's own entry).
    void tableListControllerUserSelectObject(TableListController* controller, const QVariant& entry, int index);

    // ---- the controls, for the window and the tests ----
    QLineEdit* nameTextField() const { return _nameTextField; }
    QLineEdit* secondNameTextField() const { return _secondNameTextField; }
    QLineEdit* aliasTextField() const { return _aliasTextField; }
    QLineEdit* ageBeginTextField() const { return _ageBeginTextField; }
    QLineEdit* ageEndTextField() const { return _ageEndTextField; }
    QPushButton* sexPopUpButton() const { return _sexPopUpButton; }
    QPushButton* countryPopUpButton() const { return _countryPopUpButton; }
    QPushButton* regionPopUpButton() const { return _regionPopUpButton; }
    QPushButton* townPopUpButton() const { return _townPopUpButton; }
    QPushButton* zodiacPopUpButton() const { return _zodiacPopUpButton; }
    QCheckBox* onlineCheckButton() const { return _onlineCheckButton; }
    QCheckBox* webCameraCheckButton() const { return _webCameraCheckButton; }
    TableListController* countrysListController() const { return _countrysListController.get(); }
    TableListController* regionsListController() const { return _regionsListController.get(); }
    TableListController* citysListController() const { return _citysListController.get(); }
    TableListController* zodiacListController() const { return _zodiacListController.get(); }

private:
    void fillListPopUp(QPushButton* popUp, std::unique_ptr<TableListController>& slot, const QList<KeyValuePair>& list,
                       bool withImage);
    void updateRegionsList();
    void updateCitysList();
    void rebuildSexMenu();
    QList<QLineEdit*> textFields() const;

    QObjectOwner<QWidget> _view;
    QLineEdit* _nameTextField = nullptr;
    QLineEdit* _secondNameTextField = nullptr;
    QLineEdit* _aliasTextField = nullptr;
    QLineEdit* _ageBeginTextField = nullptr;
    QLineEdit* _ageEndTextField = nullptr;
    QPushButton* _sexPopUpButton = nullptr;
    QPushButton* _countryPopUpButton = nullptr;
    QPushButton* _regionPopUpButton = nullptr;
    QPushButton* _townPopUpButton = nullptr;
    QPushButton* _zodiacPopUpButton = nullptr;
    QCheckBox* _onlineCheckButton = nullptr;
    QCheckBox* _webCameraCheckButton = nullptr;

    int _selectedSex = 0;
    std::optional<KeyValuePair> _selectedCountry;
    std::optional<KeyValuePair> _selectedRegion;
    std::optional<KeyValuePair> _selectedCity;
    std::optional<KeyValuePair> _selectedZodiac;
    std::unique_ptr<TableListController> _countrysListController;
    std::unique_ptr<TableListController> _regionsListController;
    std::unique_ptr<TableListController> _citysListController;
    std::unique_ptr<TableListController> _zodiacListController;
};
