/*
 * Finds a widget's chat commands by run-time cast; null stays null.
 */
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"

#include <QWidget>

ChatDialogCommands* ChatDialogCommandsOf(QWidget* widget)
{
    return dynamic_cast<ChatDialogCommands*>(widget);
}
