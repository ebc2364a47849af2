/*
 * Holds a text view to _maxLength UTF-16 units by asking proposeChange before pasted, dropped or
 * input-method text goes in. True lets the base class insert it; false means the base must not,
 * since the text was either refused or already inserted in shortened form.
 */
#include "BlogTextView.h"

#include <QInputMethodEvent>
#include <QMimeData>
#include <QTextCursor>

BlogTextView::BlogTextView(QWidget* parent) : CustomTextView(parent)
{
    setAcceptRichText(false);
}

bool BlogTextView::proposeChange(int location, int length, const QString& replacement)
{
    const QString old = toPlainText();
    // The replaced selection is credited back: with a limit of 10, 8 characters, none selected and
    // 5 pasted, rest is -3, so the first 2 go in.
    const int rest = _maxLength - int(old.size() - length + replacement.size());
    if (rest >= 0)
        return true;
    const int overflow = -rest;
    if (overflow >= replacement.size())
        return false;
    // Only what fits goes in; the view makes the change itself.
    const QString part = replacement.left(replacement.size() - overflow);
    const QString text = old.left(location) + part + old.mid(location + length);
    // Replaces the whole document, which resets the undo history and the cursor, so the cursor is
    // set again below.
    setPlainText(text);
    QTextCursor cursor = textCursor();
    if (location + part.size() > old.size() && location != old.size()) {
        cursor.setPosition(location);
    } else {
        // Leaves the inserted part selected.
        cursor.setPosition(location);
        cursor.setPosition(location + int(part.size()), QTextCursor::KeepAnchor);
    }
    setTextCursor(cursor);
    if (_didCutInsertion)
        _didCutInsertion();
    return false;
}

void BlogTextView::insertFromMimeData(const QMimeData* source)
{
    if (!source || !source->hasText())
        return;
    const QString text = source->text();
    const QTextCursor cursor = textCursor();
    const int from = cursor.selectionStart();
    if (!proposeChange(from, cursor.selectionEnd() - from, text))
        return;
    // A fresh copy carrying text alone keeps other formats from the base class.
    QMimeData plain;
    plain.setText(text);
    CustomTextView::insertFromMimeData(&plain);
}

void BlogTextView::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    if (!commit.isEmpty()) {
        const QTextCursor cursor = textCursor();
        const int from = cursor.selectionStart();
        if (!proposeChange(from, cursor.selectionEnd() - from, commit)) {
            // The preedit text still shows; the commit is dropped.
            QInputMethodEvent rest(event->preeditString(), event->attributes());
            CustomTextView::inputMethodEvent(&rest);
            return;
        }
    }
    CustomTextView::inputMethodEvent(event);
}
