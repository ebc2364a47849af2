// Messages the server kept while the account was offline. Not handled yet:
// the packet is left unread (and the message stays on the server).
#include "CoreLogic/QebCommunicationManager.h"

void QebCommunicationManager::processOfflineMessageAckMsg() {}
