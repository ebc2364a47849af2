#include "Classes/Desktop/Views/ControlUtils.h"

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>

namespace ControlUtils {
namespace {

constexpr int kTitleMargin = 5;

void setTextColor(QWidget* widget, const QColor& color)
{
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
    if (index < 0)
        return;
    popUp->setItemText(index, title);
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
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, [window] { window->close(); });
}

QTextImageFormat textAttachmentWithImage(QTextDocument& document, const QImage& image)
{
    static quint64 serial = 0;
    const QUrl name(QStringLiteral("attachment:image-%1").arg(++serial));
    document.addResource(QTextDocument::ImageResource, name, image);
    QTextImageFormat format;
    format.setName(name.toString());
    format.setWidth(image.width());
    format.setHeight(image.height());
    return format;
}

} // namespace ControlUtils
