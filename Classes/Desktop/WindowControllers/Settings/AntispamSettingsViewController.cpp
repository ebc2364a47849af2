/*
 * Maps one choice of three to two stored flags, allow and confirm, and back. reloadDatas turns the
 * flags into a button tag, and applySelectedAntispamMethod turns the checked tag into flags. A
 * click is written at once when the page applies directly; otherwise the choice waits for save.
 * Without a data holder nothing is written.
 */
#include "AntispamSettingsViewController.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

AntispamSettingsViewController::AntispamSettingsViewController(SettingsHost& host, QWidget* parent)
    : SettingsViewControllerBase(host, parent)
{
    setObjectName(QStringLiteral("AntispamSettingsViewController"));
    auto* layout = new QVBoxLayout(this);
    _dialogsNotFromContactListCaption = new QLabel(Zorq::loc(QStringLiteral("DialogsNotFromContactListCaption")), this);
    _dialogsNotFromContactListCaption->setWordWrap(true);
    layout->addWidget(_dialogsNotFromContactListCaption);
    _typeOfOpenMatrix = new QButtonGroup(this);
    const char* const captions[] = {"AntispamIgnoreCaption", "AntispamAskBeforeOpenCaption", "AntispamUsualCaption"};
    for (int tag = 0; tag < 3; ++tag) {
        auto* cell = new QRadioButton(Zorq::loc(QString::fromLatin1(captions[tag])), this);
        _typeOfOpenMatrix->addButton(cell, tag);
        layout->addWidget(cell);
    }
    layout->addStretch();
    _typeOfOpenMatrix->button(1)->setChecked(true);
    // idClicked comes from user clicks and not from setChecked, so a reload does not write the
    // choice back.
    connect(_typeOfOpenMatrix, &QButtonGroup::idClicked, this, [this] { buttonStateChaged(_typeOfOpenMatrix); });
}

void AntispamSettingsViewController::reloadDatas()
{
    SettingsViewControllerBase::reloadDatas();
    AgentDataHolder* store = dataHolder();
    if (!store)
        return;
    // Disallowed gives 0 whatever the confirm flag says; allowed gives 1 with confirmation and 2
    // without.
    const int tag = !store->allowTmpContactsMessages() ? 0 : store->confirmTmpContactsMessages() ? 1 : 2;
    _typeOfOpenMatrix->button(tag)->setChecked(true);
}

void AntispamSettingsViewController::save()
{
    SettingsViewControllerBase::save();
    if (dataHolder())
        applySelectedAntispamMethod();
}

void AntispamSettingsViewController::buttonStateChaged(QObject* control)
{
    SettingsViewControllerBase::buttonStateChaged(control);
    if (control == _typeOfOpenMatrix && isToApplyDirectly() && dataHolder())
        applySelectedAntispamMethod();
}

void AntispamSettingsViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                         PreferenceValue)
{
    // The tag is derived from both flags, so a change of either one recomputes it.
    if (property == AgentDataHolder::kPropAllowTmpContactsMessages ||
        property == AgentDataHolder::kPropConfirmTmpContactsMessages)
        reloadDatas();
}

void AntispamSettingsViewController::applySelectedAntispamMethod()
{
    // Read once, before the writes: going from 0 to 2, the first write leaves allow off, and a
    // reload at that moment would check button 0 again.
    const int tag = _typeOfOpenMatrix->checkedId();
    if (tag < 0)
        return;
    // Confirm is written first, so that choosing 1 does not allow messages while confirmation is
    // still off.
    dataHolder()->setConfirmTmpContactsMessages(tag != 2);
    dataHolder()->setAllowTmpContactsMessages(tag == 1 || tag == 2);
}
