#include "ChatManagerWindowController.h"

ChatManagerWindowController::ChatManagerWindowController(ApplicationManager& app, QString className)
    : ChatManagerWindowControllerBase(app, std::move(className))
{
}
