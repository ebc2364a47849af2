#pragma once
// What a call leaves behind it: its record in the chat with the peer, the
// busy record of an invitation that found another call under way, and the
// notice of a call that ended unheard. The call session hands each to the
// main thread, where they run.
#include "CoreLogic/Calls/CallRules.h"

#include "Platform/Date.h"

#include <QString>

class AccountConnection;

// The record's text: a talked call's duration, to the nearest second
// ("02:05"), marked when it was cut off; the others say how they ended.
QString callRecordText(CallEnding ending, double seconds);

// Main thread. A call placed here (`initiator`) is the user's own line,
// addressed to the peer; one that came is the peer's.
void addCallRecord(AccountConnection& account, const QString& peerId, bool initiator, Platform::Date time,
                   const QString& text, bool missed);
void addBusyRecord(AccountConnection& account, const QString& callerId);
// Posts kVOIPCallNoticeNotification from `sender`; nothing for CallNotice::None.
void postCallNotice(const void* sender, CallNotice notice, AccountConnection* account, const QString& peerId);
