// Contacts' presence, extended statuses and micro-posts, the account's own
// information, mail counters, alerts and the web session key. Not handled
// yet: the packets are left unread.
#include "CoreLogic/QebCommunicationManager.h"

void QebCommunicationManager::processUserStatusMsg() {}
void QebCommunicationManager::processUserExtStatusMsg() {}
void QebCommunicationManager::processUserBlogStatusMsg() {}
void QebCommunicationManager::processUserInfoMsg() {}
void QebCommunicationManager::processMailBoxStatusMsg() {}
void QebCommunicationManager::processMailBoxStatus2Msg() {}
void QebCommunicationManager::processAlertsMsg() {}
void QebCommunicationManager::processMpopSessionMsg() {}
