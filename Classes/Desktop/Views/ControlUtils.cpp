/*
 * Adds colours, sizing, key handling, notes and inline images to stock Qt widgets from outside,
 * without subclassing them. Enter is caught by an event filter on the window, which sees the key
 * presses its controls ignored; Escape is handled by shortcuts. The filter and the shortcuts are
 * children of the widget they serve and are deleted with it. The only state shared between calls
 * is the counter that names images.
 */
#include "Classes/Desktop/Views/ControlUtils.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>

namespace ControlUtils {
namespace {

constexpr int kTitleMargin = 5;

// Watches the window for the Enter keys its controls let pass.
class DefaultButtonOnEnter final : public QObject {
    Q_OBJECT
public:
    explicit DefaultButtonOnEnter(QWidget* window) : QObject(window), _window(window), _watched(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != _watched || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is masked out so that the numeric pad's Enter counts; Shift+Enter or
        // Ctrl+Enter passes on.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A window an event brought up holds its own focus until the user
        // picks one of its controls: Enter presses nothing then.
        if (_window->focusWidget() == _window)
            return false;
        for (QPushButton* button : _window->findChildren<QPushButton*>()) {
            // findChildren also finds buttons in dialogs parented to this window; comparing
            // window() leaves those out.
            if (button->isDefault() && button->isVisible() && button->isEnabled() && button->window() == _window->window()) {
                // Return straight after the click without touching members: the handler may delete
                // the window, and this filter with it.
                button->click();
                return true;
            }
        }
        return false;
    }

private:
    QWidget* const _window;  // the filter's parent: it goes first
    // Compared with, never called: the filter also sees the window's last events.
    QObject* const _watched;
};

void setTextColor(QWidget* widget, const QColor& color)
{
    // Kinds of control read different roles: push buttons ButtonText, labels WindowText, line
    // edits Text. Setting all three serves them all, and the copied palette keeps the other
    // colours.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QString titleOf(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(control))
        return field->text();
    if (const auto* popUp = qobject_cast<const QComboBox*>(control))
        return popUp->currentText();
    // For another kind of control, optimizeWidth then keeps the width from adjustSize().
    return {};
}

} // namespace

void setTitle(QAbstractButton* button, const QString& title, const QColor& color)
{
    setTextColor(button, color);
    button->setText(title);
}

void setTitle(QComboBox* popUp, const QString& title, const QColor& color)
{
    setTextColor(popUp, color);
    const int index = popUp->currentIndex();
    // With nothing selected only the palette colour changes and the title is dropped.
    if (index < 0)
        return;
    popUp->setItemText(index, title);
    // The palette colours the closed control; this role colours the item in the open list.
    popUp->setItemData(index, color, Qt::ForegroundRole);
}

void createColorizedTitle(QAbstractButton* button, const QColor& color)
{
    setTitle(button, button->text(), color);
}

void setTextValue(QLabel* field, const QString& text)
{
    field->setText(text.isNull() ? QStringLiteral("") : text);
}

void setTextValue(QLineEdit* field, const QString& text)
{
    field->setText(text.isNull() ? QStringLiteral("") : text);
}

void optimizeWidth(QWidget* control)
{
    control->adjustSize();
    const QWidget* parent = control->parentWidget();
    if (!parent)
        return;
    const int x = control->x();
    const int height = control->height();
    const int parentWidth = parent->width();
    int width = control->width();
    const QString title = titleOf(control);
    if (!title.isEmpty()) {
        const QRect bounds(0, 0, std::max(0, parentWidth - x), height);
        const int measured =
            QFontMetrics(control->font()).boundingRect(bounds, Qt::TextWordWrap, title).width();
        width = std::max(width, measured + kTitleMargin);
    }
    // With x 200, a parent 260 wide and a title measured at 70, the width of 75 would end past the
    // margin, so it becomes 260 - 200 - 5 = 55. If x lies beyond the parent's edge the result is
    // negative, and the resize below uses 0.
    if (x + width + kTitleMargin > parentWidth)
        width = parentWidth - x - kTitleMargin;
    control->resize(std::max(0, width), height);
}

// The shortcut belongs to the button: hidden or disabled, it does not
// answer, so a window whose views each have a Cancel has one in force.
void clickOnEscape(QAbstractButton* button)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), button);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, button, [button] {
        if (button->isVisible() && button->isEnabled())
            button->click();
    });
}

void closeOnEscape(QWidget* window)
{
    // Don't combine this with a shown clickOnEscape button in the same window: with two active
    // shortcuts on one key Qt emits activatedAmbiguously, and neither handler runs.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, [window] { window->close(); });
}

QWidget* firstControl(QWidget* within)
{
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // start and must skip widgets outside it.
    for (QWidget* next = within->nextInFocusChain(); next && next != within; next = next->nextInFocusChain()) {
        if (!within->isAncestorOf(next))
            continue;
        // isVisibleTo() also holds before the window is shown, so this can choose the initial
        // focus.
        if (next->isEnabled() && (next->focusPolicy() & Qt::TabFocus) && next->isVisibleTo(within->window()))
            return next;
    }
    return nullptr;
}

void clickDefaultOnEnter(QWidget* window)
{
    window->installEventFilter(new DefaultButtonOnEnter(window));
}

QTextImageFormat textAttachmentWithImage(QTextDocument& document, const QImage& image)
{
    // Counts across all documents, since adding a resource under a name already used would replace
    // the earlier image. The counter isn't synchronized, so calls belong on one thread.
    static quint64 serial = 0;
    const QUrl name(QStringLiteral("attachment:image-%1").arg(++serial));
    document.addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat format;
    // The format carries just the name and size, so it must be inserted into the same document
    // that received the resource.
    format.setName(name.toString());
    format.setWidth(image.width());
    format.setHeight(image.height());
    return format;
}

QLabel* noteLabel(QWidget* parent, const QString& objectName)
{
    auto* note = new QLabel(parent);
    note->setObjectName(objectName);
    // Keeps a text that contains markup from being rendered as rich text.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setContentsMargins(6, 4, 6, 4);
    note->setStyleSheet(QStringLiteral("QLabel { background: #fefede; }"));
    note->hide();
    return note;
}

} // namespace ControlUtils

#include "ControlUtils.moc"
