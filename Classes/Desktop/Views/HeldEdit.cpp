/*
 * Turns a line edit into a held one and decides which keys such a field swallows.
 */
#include "Classes/Desktop/Views/HeldEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>

namespace Desktop {

void HoldEdit(QLineEdit& field)
{
    field.setReadOnly(true);
    const QColor grey = field.palette().color(QPalette::Disabled, QPalette::Text);
    field.setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px dashed palette(mid); padding: 0 1px; color: %1; }").arg(grey.name()));
}

bool IsKeyTakenWhileHeld(const QKeyEvent& key)
{
    // Ctrl+C yields false and so still copies; Shift is not tested, so Shift+A counts as taken.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return key.key() != Qt::Key_Tab && key.key() != Qt::Key_Backtab && key.key() != Qt::Key_Escape;
}

}  // namespace Desktop
