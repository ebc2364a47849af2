#pragma once
// Small helpers over stock controls: coloured button titles, text values that
// treat a null string as empty, widening a control to fit its title, Escape
// for a window's Cancel button or the window itself, Enter for a plain
// window's default button, and windows shown without taking the keyboard.
class QAbstractButton;
class QColor;
class QComboBox;
class QLabel;
class QLineEdit;
class QImage;
class QString;
class QTextDocument;
class QTextImageFormat;
class QWidget;

namespace ControlUtils {

// The button shows the text in the colour, in its own font.
void setTitle(QAbstractButton* button, const QString& title, const QColor& color);
// A pop-up button: its selected item gets the title, shown in the colour.
void setTitle(QComboBox* popUp, const QString& title, const QColor& color);
void createColorizedTitle(QAbstractButton* button, const QColor& color);

void setTextValue(QLabel* field, const QString& text);
void setTextValue(QLineEdit* field, const QString& text);

// Sizes the control to fit and widens it to its title, but never past 5
// pixels before its parent's right edge.
void optimizeWidth(QWidget* control);

// A hidden line that tells the user what changed under a field (a contact
// gone from the list, an account offline): plain text, wrapped, on the pale
// background of the chat's info panel.
QLabel* noteLabel(QWidget* parent, const QString& objectName);

// Escape in the button's window clicks the button while it is shown and
// enabled, as a Cancel or Close button's key equivalent does.
void clickOnEscape(QAbstractButton* button);

// Escape in the window closes it as its title bar's close button does (the
// window's own close handling runs), as the platform's dialogs do.
void closeOnEscape(QWidget* window);

// Enter or Return that no control of the window took (a line edit lets it
// pass, a multi-line editor keeps it) clicks the window's default button, a
// shown and enabled push button set as default, as a dialog's Enter does: a
// plain window (no QDialog) otherwise leaves it to nobody. Not while the
// window holds its own focus (one an event brought up, until the user picks
// a control).
void clickDefaultOnEnter(QWidget* window);

// The first control of the widget's children that the Tab key reaches (an
// enabled one shown with its window); null when none.
QWidget* firstControl(QWidget* within);

// An image to insert in a rich text: the image is added to the document's
// resources under a name of its own, and the format shows it.
QTextImageFormat textAttachmentWithImage(QTextDocument& document, const QImage& image);

} // namespace ControlUtils
