/*
 * Sorts key presses for a text edit into passed-on Enters, double Enters and ordinary edits. With
 * either Enter option on, a plain Return is held back or handed to a callback, while one with a
 * line-break modifier becomes text. A first Enter leaves its time stamp and a single-shot timer
 * behind; the next key press stops that timer, otherwise its firing replays the Enter as a shifted
 * Return. Edits typed by key are worked out in advance and offered to proposeChange, and only
 * accepted ones reach QTextEdit.
 */
#include "Classes/Desktop/ViewControllers/ChatDialog/CustomTextView.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QTimer>

namespace {

// Modifiers that make Return a typed line break: Shift, Control, Alt, Meta.
// Keypad does not count.
constexpr Qt::KeyboardModifiers kLineBreakModifiers =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool isReturn(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

CustomTextView::CustomTextView(QWidget* parent) : QTextEdit(parent)
{
    // QTextEdit emits textChanged for changes made by code as well as by keys, so textDidChange
    // follows both.
    connect(this, &QTextEdit::textChanged, this, &CustomTextView::textDidChange);
}

CustomTextView::~CustomTextView() = default;

void CustomTextView::keyPressEvent(QKeyEvent* event)
{
    // A new key settles the wait, so the old timer must not also type a line break. The time stamp
    // stays for the comparison below.
    if (_enterKeyTimer) {
        _enterKeyTimer->stop();
        _enterKeyTimer->deleteLater();
        _enterKeyTimer = nullptr;
    }
    const bool watchesEnter = _skipEnterKey || _dblEnterAction;
    if (watchesEnter && isReturn(event->key())) {
        if (event->modifiers() & kLineBreakModifiers) {
            _prevEnterPressTime = 0;
            // The text edit types only Shift+Return itself.
            if (!(event->modifiers() & Qt::ShiftModifier) && !isReadOnly()) {
                QTextCursor cursor = textCursor();
                const int from = cursor.selectionStart();
                if (proposeChange(from, cursor.selectionEnd() - from, QStringLiteral("\n")))
                    cursor.insertText(QStringLiteral("\n"));
                // Accepted even when the change was refused, so the key does not travel on to a
                // parent widget.
                event->accept();
                return;
            }
        } else {
            bool passOn = _skipEnterKey;
            if (_dblEnterAction) {
                if (_prevEnterPressTime) {
                    // With a first Enter at 1000 ms, a second at 1549 is a double Enter and one at
                    // 1550 is not. Either way the stamp is cleared first, so a third Enter starts
                    // afresh.
                    const bool inTime = event->timestamp() - _prevEnterPressTime < quint64(kDoubleEnterMs);
                    _prevEnterPressTime = 0;
                    if (inTime) {
                        _dblEnterAction();
                        return;
                    }
                } else {
                    // A stamp of 0 would read as "none".
                    _prevEnterPressTime = qMax<quint64>(event->timestamp(), 1);
                    _enterKeyTimer = new QTimer(this);
                    _enterKeyTimer->setSingleShot(true);
                    connect(_enterKeyTimer, &QTimer::timeout, this, &CustomTextView::enterKeyTimerFired);
                    _enterKeyTimer->start(kDoubleEnterMs);
                    return;
                }
            }
            if (passOn) {
                if (_passedEnterHandler)
                    _passedEnterHandler();
                event->accept();
                return;
            }
        }
    } else if (watchesEnter) {
        _prevEnterPressTime = 0;
    }

    // The change a key makes, proposed before it is made.
    QTextCursor cursor = textCursor();
    QString replacement;
    bool changes = true;
    if (event == QKeySequence::Undo || event == QKeySequence::Redo || event == QKeySequence::Paste) {
        changes = false;  // their own paths propose
    } else if (event == QKeySequence::Cut) {
        changes = cursor.hasSelection();
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // The cursor is a copy, so extending it shows what would be removed without moving the
        // visible caret. At the edge of the text it selects nothing, and nothing is proposed.
        if (!cursor.hasSelection()) {
            const bool back = event->key() == Qt::Key_Backspace;
            const bool word = event->modifiers() & Qt::ControlModifier;
            cursor.movePosition(back ? (word ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter)
                                     : (word ? QTextCursor::NextWord : QTextCursor::NextCharacter),
                                QTextCursor::KeepAnchor);
        }
        changes = cursor.hasSelection();
    } else if (isReturn(event->key())) {
        replacement = QStringLiteral("\n");
    } else {
        replacement = event->text();
        // Arrows, function keys and shortcuts change no text here, so they go to the base class
        // unproposed.
        changes = !replacement.isEmpty() && replacement.at(0).isPrint() &&
                  !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    }
    if (changes && !isReadOnly()) {
        const int from = cursor.selectionStart();
        if (!proposeChange(from, cursor.selectionEnd() - from, replacement)) {
            event->accept();
            return;
        }
    }
    QTextEdit::keyPressEvent(event);
}

// Sends the waiting Enter back through keyPressEvent with Shift set, which takes the line-break
// branch, clears the stamp and still goes through proposeChange. Without a waiting Enter it does
// nothing.
void CustomTextView::enterKeyTimerFired()
{
    if (_enterKeyTimer) {
        _enterKeyTimer->deleteLater();
        _enterKeyTimer = nullptr;
    }
    if (!_prevEnterPressTime)
        return;
    // A shifted Return: typed as a line break.
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    shifted.setTimestamp(_prevEnterPressTime + kDoubleEnterMs);
    keyPressEvent(&shifted);
}
