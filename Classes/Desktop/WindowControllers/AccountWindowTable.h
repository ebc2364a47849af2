#pragma once
// The application's window table: connection id -> the account
// windows open for it, found by kind, and the factories of the kinds by name.
// It owns its controllers, but a controller lives until its window closes
// (see AccountWindowController.h) and deletes itself then; the table deletes
// the ones still there in deleteAll(). A controller taken out as it closes is
// still owned until its own deletion runs, so none outlives the table's owner
// and the store its pages watch. Main thread only.
#include "Platform/QObjectOwner.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class AccountWindowController;
class QWidget;

class AccountWindowTable final {
public:
    using Factory = std::function<AccountWindowController*()>;

    void registerClass(const QString& className, Factory factory);
    bool hasClass(const QString& className) const { return _factories.contains(className); }
    // Every kind registered, by name.
    QStringList classes() const { return _factories.keys(); }
    // A new controller of the kind; null (and a log line) when none is registered.
    AccountWindowController* make(const QString& className) const;

    // The first controller of the kind under the id that is not closing; null when none.
    AccountWindowController* find(const QString& connectionId, const QString& className) const;
    QList<AccountWindowController*> controllersFor(const QString& connectionId) const;
    QStringList ids() const { return _windows.keys(); }
    // The windows of the controllers that have loaded theirs.
    QList<QWidget*> loadedWindows() const;

    // False (and nothing added) for null or a controller already under the id.
    bool add(const QString& connectionId, AccountWindowController* controller);
    // Takes the controller out of the table (an id left without one goes too);
    // it stays owned until it is gone.
    void remove(AccountWindowController* controller);
    // Owned only for deleteAll(): a closing controller kept outside the table.
    void holdClosing(AccountWindowController* controller);
    // Visits every live controller, the last id's last one first. The visit
    // may close windows: an id's list is read as it is reached, and a
    // controller gone by then is skipped.
    void forEachNewestFirst(const std::function<void(AccountWindowController&)>& visit) const;
    void clear() { _windows.clear(); }
    // Empties the table first, then deletes what it owned, the closing ones too.
    void deleteAll();

private:
    void own(AccountWindowController* controller);

    QMap<QString, QList<QPointer<AccountWindowController>>> _windows;
    // Every controller added or held, in that order; the closed ones until
    // their deferred deletion runs.
    std::vector<QObjectOwner<AccountWindowController>> _owned;
    QMap<QString, Factory> _factories;
};
