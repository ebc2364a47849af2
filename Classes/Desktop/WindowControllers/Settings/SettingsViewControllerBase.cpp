/*
 * Gives the settings pages their common link to the store: a page is registered as delegate of at
 * most one store, its controls are reloaded whenever that store is set, and button clicks are
 * passed to the virtual buttonStateChaged. The CellConvertValues helpers read and set boxes and
 * accept null.
 */
#include "SettingsViewControllerBase.h"

#include "CoreLogic/AgentDataHolder.h"

#include <QAbstractButton>

bool CellConvertValues::getBool(const QAbstractButton* box)
{
    return box && getBoolFromState(box->isChecked() ? 2 : 0);
}

void CellConvertValues::setBool(QAbstractButton* box, bool value)
{
    if (box)
        box->setChecked(getStateFromBool(value) == 2);
}

SettingsViewControllerBase::SettingsViewControllerBase(SettingsHost& host, QWidget* parent)
    : QWidget(parent), _host(host)
{
}

SettingsViewControllerBase::~SettingsViewControllerBase()
{
    // The store keeps no pointer to a destroyed page this way, but it must itself outlive the page
    // or be replaced first.
    if (_dataHolder)
        _dataHolder->removeDelegate(this);
}

void SettingsViewControllerBase::setDataHolder(AgentDataHolder* dataHolder)
{
    if (_dataHolder)
        _dataHolder->removeDelegate(this);
    _dataHolder = dataHolder;
    if (_dataHolder)
        _dataHolder->addDelegate(this);
    // Runs for a null store too, so overrides have to check dataHolder() before reading.
    reloadDatas();
}

void SettingsViewControllerBase::connectButton(QAbstractButton* button)
{
    // Uses clicked, which setChecked does not emit, so loading values into the boxes does not
    // count as a user's change.
    connect(button, &QAbstractButton::clicked, this, [this, button] { buttonStateChaged(button); });
}
