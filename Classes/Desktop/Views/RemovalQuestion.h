#pragma once
// The question asked before something goes for good (a contact, a
// conference, a member, messages, unsent text, a place on the ignore list):
// the button that keeps everything is the default and the Escape button, so
// that Enter, or a key typed for another window, removes nothing.
class QMessageBox;
class QPushButton;
class QString;
class QWidget;

namespace Desktop {

struct RemovalQuestion {
    QMessageBox* box = nullptr;
    QPushButton* confirm = nullptr;  // removes
    QPushButton* keep = nullptr;     // the default
};

// A warning box, not yet shown, owned by the caller: `message` over
// `informative`, the buttons `confirmTitle` (Yes role) and `keepTitle` (No
// role). Modal to `parent`'s window, or to the application without one.
RemovalQuestion MakeRemovalQuestion(QWidget* parent, const QString& message, const QString& informative,
                                    const QString& confirmTitle, const QString& keepTitle);

}  // namespace Desktop
