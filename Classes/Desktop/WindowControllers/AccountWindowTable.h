#pragma once
// The application's window table: connection id -> the account
// windows open for it, found by kind, and the factories of the kinds by name.
// It holds its controllers by QPointer: a controller lives until its window
// closes (see AccountWindowController.h); only deleteAll() deletes them. A
// controller taken out as it closes is still held until its own deletion runs,
// so none outlives the table's owner and the store its pages watch.
// Main thread only.
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AccountWindowController;
class QWidget;

class AccountWindowTable final {
public:
    using Factory = std::function<AccountWindowController*()>;

    void registerClass(const QString& className, Factory factory);
    bool hasClass(const QString& className) const { return _factories.contains(className); }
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
    // Takes the controller out of the table (an id left without one goes too)
    // and holds it as closing.
    void remove(AccountWindowController* controller);
    // Held only for deleteAll(): a closing controller kept outside the table.
    void holdClosing(AccountWindowController* controller);
    // Visits every live controller, the last id's last one first. The visit
    // may close windows: an id's list is read as it is reached, and a
    // controller gone by then is skipped.
    void forEachNewestFirst(const std::function<void(AccountWindowController&)>& visit) const;
    void clear() { _windows.clear(); }
    // Empties the table first, then deletes what it held, the closing ones too.
    void deleteAll();

private:
    QMap<QString, QList<QPointer<AccountWindowController>>> _windows;
    // Closed, their deferred deletion still pending.
    QList<QPointer<AccountWindowController>> _closing;
    QMap<QString, Factory> _factories;
};
