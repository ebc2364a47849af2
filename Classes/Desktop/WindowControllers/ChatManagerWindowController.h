#pragma once
// The chat window of the classic layout: one window holding the chats of every
// account in tabs, registered under the main account's connection id.
#include "ChatManagerWindowControllerBase.h"

class ChatManagerWindowController : public ChatManagerWindowControllerBase {
    Q_OBJECT
public:
    static constexpr const char* kClassName = "ChatManagerWindowController";

    explicit ChatManagerWindowController(const Desktop::PaneContext& context,
                                         QString className = QString::fromLatin1(kClassName));
};
