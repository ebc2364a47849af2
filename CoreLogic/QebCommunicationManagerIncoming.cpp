// Incoming chat messages, typing, SMS, wake-ups, authorization requests and
// conference traffic. Not handled yet: the packet is left unread.
#include "CoreLogic/QebCommunicationManager.h"

void QebCommunicationManager::processMessageAckMsg(const Qeb::MessageAck*, const QString&) {}
