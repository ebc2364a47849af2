#pragma once
// A page of the preferences window. The page edits the preferences store it is
// given and listens to it; `save` writes every control, `reloadDatas` sets every
// control from the store. With `isToApplyDirectly` a page writes each control
// as it changes; otherwise only on save (Apply, OK, close).
#include "CoreLogic/PropertyNoticeAdaptor.h"

#include <QWidget>

class AgentDataHolder;
class QAbstractButton;
class SettingsHost;

// Check boxes are read and written through these two: only the on state is YES.
struct CellConvertValues {
    static bool getBoolFromState(int state) { return state == 2 /* Qt::Checked */; }
    static int getStateFromBool(bool value) { return value ? 2 : 0; }
    static bool getBool(const QAbstractButton* box);
    static void setBool(QAbstractButton* box, bool value);
};

class SettingsViewControllerBase : public QWidget, public PropertyNoticeAdaptor {
    Q_OBJECT
public:
    explicit SettingsViewControllerBase(SettingsHost& host, QWidget* parent = nullptr);
    ~SettingsViewControllerBase() override;

    AgentDataHolder* dataHolder() const { return _dataHolder; }
    // Leaves the old store's listeners, joins the new one's and reloads.
    void setDataHolder(AgentDataHolder* dataHolder);
    bool isToApplyDirectly() const { return _isToApplyDirectly; }
    void setIsToApplyDirectly(bool v) { _isToApplyDirectly = v; }

    virtual void save() {}
    virtual void reloadDatas() {}
    // The action of every check box, radio button, button group and pop-up.
    virtual void buttonStateChaged(QObject* control) {}

protected:
    SettingsHost& host() const { return _host; }
    // Clicks of the control reach buttonStateChaged.
    void connectButton(QAbstractButton* button);

private:
    SettingsHost& _host;
    AgentDataHolder* _dataHolder = nullptr;
    bool _isToApplyDirectly = false;
};
