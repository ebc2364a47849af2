#pragma once
// Listener of an account connection: numbered property changes (shared space
// with the preferences store) plus chat, authorization and typing callbacks.
// Every operation is optional. Records passed as pointers to non-const are the
// account's own (valid during the call); const ones are copies made for the call.
#include "CoreLogic/AgentPropertyHolderDelegate.h"

class AccountConnection;

namespace Zorq {
class AgentChatMessage;
class AgentContact;
}  // namespace Zorq

// Property numbers an account reports, with what the value points at.
enum AccountProperty : int32_t {
    kAccountPropUserAccount = 0,          // const QString (the new login)
    kAccountPropPassword = 1,             // const QString
    kAccountPropSelfStatus = 2,           // the own Zorq::AgentContact
    kAccountPropSelfNick = 3,             // the own Zorq::AgentContact
    kAccountPropSelfBlog = 4,             // the own Zorq::AgentContact
    kAccountPropUnreadEmailCount = 5,     // const int64_t
    kAccountPropContactList = 19,         // the Zorq::AgentContactList
    kAccountPropContactStatus = 21,       // a Zorq::AgentContact copy
    kAccountPropContactSelectedPhone = 22,// a Zorq::AgentContact copy
    kAccountPropContact = 23,             // a Zorq::AgentContact (record or copy)
    kAccountPropContactInfos = 24,        // the Zorq::AgentContactInfos
    kAccountPropHistoryCleared = 25,      // the cached Zorq::AgentChatMessagesList, or null
    kAccountPropUnreadChat = 26,          // a Zorq::AgentContact copy
    kAccountPropUnreadAuth = 27,          // a Zorq::AgentContact copy
    kAccountPropUnreadBlog = 28,          // a Zorq::AgentContact copy
    kAccountPropGroup = 29,               // the caller's Zorq::AgentContactGroup
    kAccountPropHasDruvo = 31,            // const bool
    kAccountPropAuthKey = 32,             // const QString, or null when none came
    kAccountPropCustomStatuses = 34,      // the custom status list
    kAccountPropContactLocation = 37,     // a Zorq::AgentContact copy
};

class AgentAccountConnectionDelegate : public AgentPropertyHolderDelegate {
public:
    // A message was stored in the history: every listener gets the first
    // call, then every listener the second.
    virtual void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                                   Zorq::AgentChatMessage* message)
    {
    }
    virtual void onChatMessageProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                        Zorq::AgentChatMessage* message)
    {
    }
    virtual void onChatMessageRemoved(AccountConnection* account, const Zorq::AgentContact& contact,
                                      const Zorq::AgentChatMessage& message)
    {
    }
    // The same two passes for an authorization request.
    virtual void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                                   Zorq::AgentChatMessage* message)
    {
    }
    virtual void onAuthRequestProcessed(AccountConnection* account, Zorq::AgentContact* contact,
                                        Zorq::AgentChatMessage* message)
    {
    }
    // `childContact` is the conference member who types, or null.
    virtual void onUserDidStartTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                             const Zorq::AgentContact* childContact)
    {
    }
    virtual void onUserDidStopTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                            const Zorq::AgentContact* childContact)
    {
    }
};
