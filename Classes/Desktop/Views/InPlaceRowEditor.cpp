/*
 * Lays a line edit over a row of an item view and keeps it there by the row's key. edit opens it,
 * installs event filters on the editor and the viewport, and connects the signals of the model and
 * the scroll bars to schedulePlacing, which moves the editor once control is back in the event
 * loop. The event filter turns Enter, Escape and loss of focus into calls of end, which drops the
 * edit's state first and then calls the commit and ended callbacks.
 */
#include "Classes/Desktop/Views/InPlaceRowEditor.h"

#include "Classes/Desktop/Views/HeldEdit.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <utility>

namespace {

bool isEnter(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

}  // namespace

InPlaceRowEditor::InPlaceRowEditor(QAbstractItemView& view, int keyRole, QObject* parent)
    : QObject(parent), _view(view), _keyRole(keyRole)
{
}

InPlaceRowEditor::~InPlaceRowEditor()
{
    disconnectAll();
    if (_editor)
        _editor->removeEventFilter(this);
    // The viewport is compared by address and reached through the view, because the one watched
    // may have been replaced and deleted.
    if (_watchedViewport && _view.viewport() == _watchedViewport)
        _view.viewport()->removeEventFilter(this);
}

void InPlaceRowEditor::edit(const QModelIndex& row)
{
    cancel();
    QAbstractItemModel* model = _view.model();
    // An index of another model, such as the source behind a proxy, is refused: its key would be
    // looked up in the wrong rows.
    if (!row.isValid() || row.model() != model)
        return;
    auto* editor = new QLineEdit(_view.viewport());
    // A slim editor: it takes the name's line alone.
    editor->setFrame(false);
    editor->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(highlight); padding: 0 1px; }"));
    editor->setText(row.data(Qt::EditRole).toString());
    editor->selectAll();
    _editor.reset(editor);
    _key = row.data(_keyRole);
    _watchedEditor = editor;
    editor->installEventFilter(this);
    if (!_watchedViewport) {
        _watchedViewport = _view.viewport();
        _view.viewport()->installEventFilter(this);
    }
    // Wherever the rows change, the editor finds its row again once the change is done.
    const auto later = [this] { schedulePlacing(); };
    _connections = {
        connect(model, &QAbstractItemModel::modelReset, this, later),
        connect(model, &QAbstractItemModel::layoutChanged, this, later),
        connect(model, &QAbstractItemModel::rowsInserted, this, later),
        connect(model, &QAbstractItemModel::rowsRemoved, this, later),
        connect(model, &QAbstractItemModel::rowsMoved, this, later),
        connect(_view.verticalScrollBar(), &QScrollBar::valueChanged, this, later),
        connect(_view.horizontalScrollBar(), &QScrollBar::valueChanged, this, later),
    };
    if (auto* tree = qobject_cast<QTreeView*>(&_view)) {
        _connections.push_back(connect(tree, &QTreeView::expanded, this, later));
        _connections.push_back(connect(tree, &QTreeView::collapsed, this, later));
    }
    place();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
}

QModelIndex InPlaceRowEditor::row() const
{
    return rowOf(_key);
}

QModelIndex InPlaceRowEditor::rowOf(const QVariant& key) const
{
    const QAbstractItemModel* model = _view.model();
    if (!model || !key.isValid() || model->rowCount() == 0)
        return {};
    // One hit is enough, so the key must be unique in the model; children are searched too, so a
    // row under a group is found. No hit gives an invalid index through value(0).
    return model->match(model->index(0, 0), _keyRole, key, 1, Qt::MatchExactly | Qt::MatchRecursive).value(0);
}

void InPlaceRowEditor::schedulePlacing()
{
    // A burst of signals leads to one placing: ten inserted rows in ten signals start one timer.
    if (_placingScheduled)
        return;
    _placingScheduled = true;
    // Bound to this object: a pending call is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] { place(); });
}

void InPlaceRowEditor::place()
{
    _placingScheduled = false;
    if (!_editor)
        return;
    const QModelIndex shown = row();
    const QRect rect = shown.isValid() ? _view.visualRect(shown) : QRect();
    if (!rect.isValid())
        return;
    const int height = _editor->sizeHint().height();
    _editor->setGeometry(_placement ? _placement(rect, shown, height) : QRect(rect.topLeft(), QSize(rect.width(), height)));
}

void InPlaceRowEditor::hold()
{
    if (!_editor || _held)
        return;
    _held = true;
    Desktop::HoldEdit(*_editor);
}

void InPlaceRowEditor::end(bool commit)
{
    disconnectAll();
    const bool wasHeld = std::exchange(_held, false);
    if (!_editor)
        return;
    QLineEdit* editor = _editor.release();
    // The filter goes before the focus moves and the editor hides, else the FocusOut they cause
    // would call end again.
    editor->removeEventFilter(this);
    _watchedEditor = nullptr;
    const QVariant key = std::exchange(_key, QVariant());
    const QString text = editor->text();
    // Ended by the user's key: the view has the keyboard again, as before the edit.
    if (editor->hasFocus())
        _view.setFocus(Qt::OtherFocusReason);
    editor->hide();
    // end may be running inside the editor's own event, so the editor is deleted after that event
    // is done.
    editor->deleteLater();
    // _editor and _key are already empty here, so the callback may open another edit.
    if (commit && _commit)
        _commit(rowOf(key), key, text);
    if (_ended)
        _ended(wasHeld);
}

void InPlaceRowEditor::disconnectAll()
{
    for (const QMetaObject::Connection& connection : _connections)
        disconnect(connection);
    _connections.clear();
}

bool InPlaceRowEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _watchedViewport && event->type() == QEvent::Resize && _editor) {
        schedulePlacing();
        return false;
    }
    if (watched != _watchedEditor || !_editor)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // The edit's keys are the editor's, not a shortcut's of the window.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt send the key as an ordinary KeyPress, which the case
        // below handles.
        if (isEnter(*key) || key->key() == Qt::Key_Escape || (_held && Desktop::IsKeyTakenWhileHeld(*key)))
            event->accept();
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tested before Enter: a held edit swallows Enter as well, so it cannot commit.
        if (_held && Desktop::IsKeyTakenWhileHeld(*key)) {
            if (_heldKey)
                _heldKey();
            return true;
        }
        if (isEnter(*key) || key->key() == Qt::Key_Escape) {
            // Taken here: the view would open the row's chat on it.
            if (isEnter(*key) && _mayCommit && !_mayCommit(_key))
                return true;
            end(isEnter(*key));
            return true;
        }
        return false;
    }
    case QEvent::FocusOut: {
        // Another window or a menu has the keyboard for now: the edit waits.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            end(false);
        return false;
    }
    default:
        return false;
    }
}
