/*
 * Keeps a list of buttons in which a click leaves just the clicked one on. setButtons hooks each
 * button's clicked signal to buttonSelected, which clears the group, sets the sender and then
 * calls the delegate. The buttons are held by QPointer, so one destroyed elsewhere leaves a null
 * entry and the indexes of the others don't shift.
 */
#include "Classes/Desktop/Views/RadioButtonManager.h"

#include <QAbstractButton>

RadioButtonManager::RadioButtonManager(QObject* parent) : QObject(parent) {}

QList<QAbstractButton*> RadioButtonManager::buttons() const
{
    QList<QAbstractButton*> list;
    for (const auto& button : _buttons)
        list << button.data();
    return list;
}

void RadioButtonManager::setButtons(const QList<QAbstractButton*>& buttons)
{
    // The old hooks go first, or a button dropped from the group would still report its clicks
    // here.
    for (const auto& button : std::as_const(_buttons))
        if (button)
            disconnect(button, nullptr, this, nullptr);
    _buttons.clear();
    for (QAbstractButton* button : buttons) {
        _buttons << button;
        if (!button)
            continue;
        // Qt's own exclusivity would fight the group's rules.
        button->setCheckable(true);
        button->setAutoExclusive(false);
        connect(button, &QAbstractButton::clicked, this, [this, button] { buttonSelected(button); });
    }
}

void RadioButtonManager::selectButton(QAbstractButton* button)
{
    offButtons();
    if (button && _buttons.contains(button))
        button->setChecked(true);
}

QAbstractButton* RadioButtonManager::selectedButton() const
{
    const int index = indexButtonWithOnState();
    return index < 0 ? nullptr : _buttons.at(index).data();
}

int RadioButtonManager::indexButtonWithOnState() const
{
    for (int i = 0; i < _buttons.size(); ++i)
        if (_buttons.at(i) && _buttons.at(i)->isChecked())
            return i;
    return -1;
}

void RadioButtonManager::offButtons()
{
    for (const auto& button : std::as_const(_buttons))
        if (button)
            button->setChecked(false);
}

void RadioButtonManager::buttonSelected(QAbstractButton* sender)
{
    const int index = sender ? _buttons.indexOf(sender) : -1;
    Q_ASSERT_X(index >= 0, "RadioButtonManager", "button must be in _buttons");
    if (index < 0)
        return;
    // A click on a button already on has just toggled it off; setting it again keeps it on, and
    // the delegate is told even so.
    offButtons();
    sender->setChecked(true);
    if (_delegate)
        _delegate->radioButtonManager(this, sender, index);
}
