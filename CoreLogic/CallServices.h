#pragma once
// What the core uses of the call layer: the call controller that takes call
// signalling from IM messages, the incoming-call window helper and the call-
// statistics helper. The classes here are the do-nothing stand-ins; the call
// layer registers its implementations over them.
#include <QString>

class AccountConnection;
class TolvaneByteStream;

namespace Qeb {
struct UdpMedia;
}

class VOIPSession {
public:
    virtual ~VOIPSession() = default;

    // The registered controller, else the stand-in. Not owned.
    static VOIPSession& sharedInstance();
    static void setSharedInstance(VOIPSession* session);

    // Each copies what it needs and queues the handling on the controller's queue.
    virtual void udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection* account) {}
    virtual void receivedVoipSession(const Qeb::UdpMedia& answer) {}
    virtual void callAccepted(const TolvaneByteStream& sessionGuid) {}
    virtual void callDeclined(const TolvaneByteStream& sessionGuid) {}
    virtual void jsonReceived(const TolvaneByteStream& json, const TolvaneByteStream& sessionGuid) {}
};

class IncomingCallViewHelper {
public:
    virtual ~IncomingCallViewHelper() = default;

    static IncomingCallViewHelper& shared();
    static void setShared(IncomingCallViewHelper* helper);

    // Closes the contact's incoming-call window, when one is open, and stops the ringing.
    virtual void cancelWindowForContactId(const QString& contactId) {}
};

class VOIPCallStatHelper {
public:
    virtual ~VOIPCallStatHelper() = default;

    static VOIPCallStatHelper& shared();
    static void setShared(VOIPCallStatHelper* helper);

    // Sends the call statistics saved in the account's unsent-statistics file.
    virtual void sendSavedStatsForAccountConnection(AccountConnection* account) {}
};
