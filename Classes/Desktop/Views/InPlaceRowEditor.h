#pragma once
// A name edited in place over a row of an item view. It belongs to the row's
// key (a role of the model whose value names the row through any rebuild),
// not to the row: a reset, a move or a rebuild of the rows, whatever caused
// it, leaves it open with its text, its selection and the keyboard, and it
// follows its row to wherever the row is drawn again (while the view shows
// no such row it stays where it was). The user ends it: Enter commits the
// text (unless its owner cannot take it yet: then the edit stays open),
// Escape cancels, and so does the keyboard going to another control of the
// window (a click elsewhere). Another window or program taking the keyboard
// leaves it open for the user to come back to. When what it names is gone its
// owner holds it: the user's text stays, greyed and read-only, with the
// keyboard; no key reaches the view behind it (nor opens, filters or moves
// anything there), nothing is committed, and Escape or leaving it ends it.
#include "Platform/QObjectOwner.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QModelIndex>
#include <QObject>
#include <QVariant>

#include <functional>
#include <vector>

class QAbstractItemView;

class InPlaceRowEditor final : public QObject {
    Q_OBJECT
public:
    // The editor's frame for the row's rectangle (viewport coordinates) and the editor's height.
    using Placement = std::function<QRect(const QRect& row, const QModelIndex& index, int editorHeight)>;
    // Enter confirmed `text` for the row named `key`; `row` is where the view
    // shows it now (invalid while it shows no such row).
    using Commit = std::function<void(const QModelIndex& row, const QVariant& key, const QString& text)>;

    InPlaceRowEditor(QAbstractItemView& view, int keyRole, QObject* parent = nullptr);
    ~InPlaceRowEditor() override;

    void setPlacement(Placement placement) { _placement = std::move(placement); }
    void setCommit(Commit commit) { _commit = std::move(commit); }
    // Asked on Enter: false keeps the edit open with its text (nothing committed).
    void setMayCommit(std::function<bool(const QVariant& key)> mayCommit) { _mayCommit = std::move(mayCommit); }
    // Told of each key a held edit takes without acting on it.
    void setHeldKey(std::function<void()> heldKey) { _heldKey = std::move(heldKey); }
    // Told when an edit ends, whichever way, and whether it was held.
    void setEnded(std::function<void(bool wasHeld)> ended) { _ended = std::move(ended); }

    // Opens over the row with the row's edit text, all of it selected, and
    // gives it the keyboard; an edit already open ends first, uncommitted.
    void edit(const QModelIndex& row);
    bool isEditing() const { return !_editor.isNull(); }
    QLineEdit* editor() const { return _editor.get(); }
    // The row of the edit's key as the view shows it now; invalid when none.
    QModelIndex row() const;
    // What the edit names (the key role's value of its row); invalid while none is open.
    const QVariant& key() const { return _key; }
    // Ends the edit uncommitted; the keyboard goes back to the view if the editor had it.
    void cancel() { end(false); }
    // What the edit names is gone: the editor stays as it is, greyed and
    // read-only, until the user leaves it; it commits nothing.
    void hold();
    bool isHeld() const { return _held; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QModelIndex rowOf(const QVariant& key) const;
    void end(bool commit);
    void schedulePlacing();
    void place();
    void disconnectAll();

    QAbstractItemView& _view;
    const int _keyRole;
    Placement _placement;
    Commit _commit;
    std::function<bool(const QVariant& key)> _mayCommit;
    std::function<void()> _heldKey;
    std::function<void(bool)> _ended;
    QObjectOwner<QLineEdit> _editor;
    // Compared with, never called: the filters also see their objects' last events.
    QObject* _watchedEditor = nullptr;
    QObject* _watchedViewport = nullptr;
    QVariant _key;
    bool _placingScheduled = false;
    bool _held = false;
    std::vector<QMetaObject::Connection> _connections;
};
