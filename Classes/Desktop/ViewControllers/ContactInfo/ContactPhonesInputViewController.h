#pragma once
// Three fields for a listed contact's own phone numbers (for SMS), each kept
// as "+" and digits by a shared PhoneFormatter. The numbers given with
// setPhonesArray() are the reference for isPhonesChanged(); edits the user
// makes (never the setter's) are reported to the delegate.
//
// The profile window's communication block places the view; the formatter is
// attached 0.1 s after the view is made, as the fields settle.
#include "Platform/QObjectOwner.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <optional>

class PhoneFormatter;
class QLabel;
class QLineEdit;
class QWidget;

class ContactPhonesInputViewController;

class ContactPhonesInputViewControllerDelegate {
public:
    virtual ~ContactPhonesInputViewControllerDelegate() = default;
    virtual void contactPhonesInputViewControllerPhoneDidChange(ContactPhonesInputViewController* controller) {}
};

class ContactPhonesInputViewController final : public QObject {
    Q_OBJECT
public:
    // A number, or none for an empty slot; always three.
    using PhoneEntry = std::optional<QString>;
    using PhoneEntries = std::array<PhoneEntry, 3>;
    static constexpr int kFormatterDelayMs = 100;

    explicit ContactPhonesInputViewController(QWidget* parent = nullptr);
    ~ContactPhonesInputViewController() override;

    QWidget* view() const;
    ContactPhonesInputViewControllerDelegate* delegate() const { return _delegate; }
    // Not owned.
    void setDelegate(ContactPhonesInputViewControllerDelegate* delegate) { _delegate = delegate; }

    // Fills the fields without reporting a change and keeps the entries as the reference.
    void setPhonesArray(const PhoneEntries& phones);
    // The fields' texts; a text shorter than 2 characters (a lone "+") is an empty slot.
    PhoneEntries phonesArray() const;
    // False until setPhonesArray(); then whether any slot differs from the reference.
    bool isPhonesChanged() const;
    void takeFocus();
    std::array<QLineEdit*, 3> fieldsArray() const { return {_phoneInput1, _phoneInput2, _phoneInput3}; }
    // Attaches the formatter to the three fields (run by the load timer).
    void setFormatter();
    bool hasFormatter() const { return _formatter != nullptr; }

private:
    void controlTextDidChange();
    void controlTextDidEndEditing(QLineEdit* field);

    QObjectOwner<QWidget> _view;
    QLineEdit* _phoneInput1 = nullptr;
    QLineEdit* _phoneInput2 = nullptr;
    QLineEdit* _phoneInput3 = nullptr;
    QLabel* _declarePhonesLabel = nullptr;
    QLabel* _phone1Label = nullptr;
    QLabel* _phone2Label = nullptr;
    QLabel* _phone3Label = nullptr;
    QLabel* _exampleStringLabel = nullptr;
    PhoneFormatter* _formatter = nullptr;
    std::optional<PhoneEntries> _settedPhones;
    bool _isInSetterNow = false;
    ContactPhonesInputViewControllerDelegate* _delegate = nullptr;
};
