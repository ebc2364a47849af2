#pragma once
// A name the user was typing whose object an event took away (the server
// removed the contact or the group): the field stays where the user typed,
// with the text and the keyboard, greyed and read-only, until the user leaves
// it. Ending it on the event would hand the next keys to whatever control
// comes next (a list's type-to-filter, a menu button), which would act on
// them. Its owner says in a note that the edit was not sent.
class QKeyEvent;
class QLineEdit;

namespace Desktop {

// Greyed and read-only; the keyboard stays (a disabled field would pass it on).
void HoldEdit(QLineEdit& field);
// Whether a held field takes the key without acting on it: any key but those
// that leave the field (Tab, Escape) and the application's commands (with
// Ctrl, Alt or Meta). A read-only field would pass the rest on to its parent.
bool IsKeyTakenWhileHeld(const QKeyEvent& key);

}  // namespace Desktop
