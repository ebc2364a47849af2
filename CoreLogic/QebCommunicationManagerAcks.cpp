// Answers to the client's requests: delivery and operation results,
// authorization grants, profile and search replies, file-transfer answers and
// call signalling. Not handled yet: the packets are left unread.
#include "CoreLogic/QebCommunicationManager.h"

void QebCommunicationManager::processMessageStatusMsg() {}
void QebCommunicationManager::processSmsStatusMsg() {}
void QebCommunicationManager::processAddOrModifyContactAckMsg(bool) {}
void QebCommunicationManager::processAuthorizeAckMsg() {}
void QebCommunicationManager::processAnketaInfoMsg() {}
void QebCommunicationManager::processFileTransferMsg() {}
void QebCommunicationManager::processFileTransferAckMsg() {}
void QebCommunicationManager::processProxyAckMsg() {}
void QebCommunicationManager::processPutUaDataStatusMsg() {}
void QebCommunicationManager::processUdpMedia() {}
void QebCommunicationManager::processUdpMediaAck() {}
void QebCommunicationManager::processVOIPSession() {}
