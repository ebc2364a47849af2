#pragma once
// Makes a group of ordinary buttons behave as radio buttons: a user click
// turns the others off and tells the delegate; selecting in code does not.
#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractButton;
class RadioButtonManager;

class RadioButtonManagerDelegate {
public:
    virtual ~RadioButtonManagerDelegate() = default;
    virtual void radioButtonManager(RadioButtonManager*, QAbstractButton*, int) {}
};

class RadioButtonManager final : public QObject {
    Q_OBJECT
public:
    explicit RadioButtonManager(QObject* parent = nullptr);

    QList<QAbstractButton*> buttons() const;
    // The buttons become checkable, and their clicks come here.
    void setButtons(const QList<QAbstractButton*>& buttons);
    RadioButtonManagerDelegate* delegate() const { return _delegate; }
    void setDelegate(RadioButtonManagerDelegate* delegate) { _delegate = delegate; }

    // Every button off, then the given one on when it is in the group.
    void selectButton(QAbstractButton* button);
    QAbstractButton* selectedButton() const;
    // -1 when none is on.
    int indexButtonWithOnState() const;
    void offButtons();

    // The buttons' action.
    void buttonSelected(QAbstractButton* sender);

private:
    QList<QPointer<QAbstractButton>> _buttons;
    RadioButtonManagerDelegate* _delegate = nullptr;
};
