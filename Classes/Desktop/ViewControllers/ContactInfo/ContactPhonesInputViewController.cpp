/*
 * Builds a small form of three phone fields and compares what they hold with the last numbers
 * loaded into it. Loading stores the entries as the reference and fills the fields, while reading
 * turns the texts back into optional entries. The change check reads the fields afresh instead of
 * keeping a dirty flag, so undoing an edit by hand makes the form unchanged again. Validation and
 * edit signals are hooked up by a delayed call after construction, and until then no edit reaches
 * the delegate.
 */
#include "ContactPhonesInputViewController.h"

#include "PhoneFormatter.h"

#include "Platform/Localized.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

namespace {

using Platform::loc;

}  // namespace

ContactPhonesInputViewController::ContactPhonesInputViewController(QWidget* parent)
    : _view(new QWidget(parent))
{
    _view->setObjectName(QStringLiteral("ContactPhonesInputViewController"));
    auto* layout = new QGridLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    _declarePhonesLabel = new QLabel(loc("DeclarePhonesCaption"), _view);
    _declarePhonesLabel->setWordWrap(true);
    layout->addWidget(_declarePhonesLabel, 0, 0, 1, 2);
    // Pointers to the members let one loop create each label and field pair in place; all three
    // arrays must keep the same order.
    QLabel** labels[] = {&_phone1Label, &_phone2Label, &_phone3Label};
    QLineEdit** fields[] = {&_phoneInput1, &_phoneInput2, &_phoneInput3};
    const char* captions[] = {"Phone1Label", "Phone2Label", "Phone3Label"};
    for (int i = 0; i < 3; ++i) {
        *labels[i] = new QLabel(loc(captions[i]), _view);
        *fields[i] = new QLineEdit(_view);
        (*fields[i])->setObjectName(QStringLiteral("phoneInput%1").arg(i + 1));
        (*labels[i])->setBuddy(*fields[i]);
        layout->addWidget(*labels[i], i + 1, 0);
        layout->addWidget(*fields[i], i + 1, 1);
    }
    _exampleStringLabel = new QLabel(loc("ExampleStringLabel"), _view);
    layout->addWidget(_exampleStringLabel, 4, 1);
    // With this object as the timer's context, Qt drops the call if the controller is destroyed
    // first.
    QTimer::singleShot(kFormatterDelayMs, this, &ContactPhonesInputViewController::setFormatter);
}

ContactPhonesInputViewController::~ContactPhonesInputViewController()
{
    // Resets the view while the formatter, a child of this object, and the other members still
    // exist.
    _view.reset();
}

QWidget* ContactPhonesInputViewController::view() const
{
    return _view;
}

void ContactPhonesInputViewController::setFormatter()
{
    // A second call must stop here, or each edit would be reported twice.
    if (_formatter || !_view)
        return;
    _formatter = new PhoneFormatter(this);
    for (QLineEdit* field : fieldsArray()) {
        field->setValidator(_formatter);
        // User edits only: the setter's texts come through setText.
        connect(field, &QLineEdit::textEdited, this, &ContactPhonesInputViewController::controlTextDidChange);
        connect(field, &QLineEdit::editingFinished, this, [this, field] { controlTextDidEndEditing(field); });
    }
}

void ContactPhonesInputViewController::setPhonesArray(const PhoneEntries& phones)
{
    // An empty slot must be passed as none: an empty string would differ from the none that
    // phonesArray() reads back, and count as a change.
    _settedPhones = phones;
    _isInSetterNow = true;
    const auto fields = fieldsArray();
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->setText(phones[i].value_or(QString()));
    _isInSetterNow = false;
}

ContactPhonesInputViewController::PhoneEntries ContactPhonesInputViewController::phonesArray() const
{
    PhoneEntries entries;
    const auto fields = fieldsArray();
    for (size_t i = 0; i < fields.size(); ++i) {
        const QString text = fields[i]->text();
        if (text.size() >= 2)
            entries[i] = text;
    }
    return entries;
}

bool ContactPhonesInputViewController::isPhonesChanged() const
{
    if (!_settedPhones)
        return false;
    const PhoneEntries now = phonesArray();
    for (size_t i = 0; i < now.size(); ++i) {
        // Slots are compared by position, so swapping two different numbers is a change. With a
        // reference of none, typing "+" still reads as none, but "+4" differs.
        if (now[i] != (*_settedPhones)[i])
            return true;
    }
    return false;
}

void ContactPhonesInputViewController::takeFocus()
{
    _phoneInput1->setFocus(Qt::OtherFocusReason);
}

void ContactPhonesInputViewController::controlTextDidChange()
{
    if (_isInSetterNow || !_delegate)
        return;
    _delegate->contactPhonesInputViewControllerPhoneDidChange(this);
}

void ContactPhonesInputViewController::controlTextDidEndEditing(QLineEdit* field)
{
    // A text that converts clears the tooltip left by an earlier failure.
    field->setToolTip(PhoneFormatter::objectValueForString(field->text()) ? QString()
                                                                          : PhoneFormatter::errorDescription());
}
