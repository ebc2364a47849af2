/*
 * Passes the pane context and the class name to the base.
 */
#include "ChatManagerWindowController.h"

ChatManagerWindowController::ChatManagerWindowController(const Desktop::PaneContext& context, QString className)
    : ChatManagerWindowControllerBase(context, std::move(className))
{
}
