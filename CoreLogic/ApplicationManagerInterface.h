#pragma once
// What accounts and protocol clients ask of the application manager: its
// preferences store, where the per-login folders live, the main client, and
// the user-interface hooks the application delegate replaces. The manager is
// also a listener of every client. Until the manager exists, and in tests, a
// headless delegate answers (HeadlessApplicationDelegate.h).
#include "CoreLogic/CommunicationManagerDelegate.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class AccountConnection;
class AgentContactStatus;
class AgentDataHolder;

namespace Zorq {
class AgentContact;
}

class ApplicationManagerInterface : public CommunicationManagerDelegate {
public:
    virtual AgentDataHolder& dataHolder() = 0;
    // The data root: the folders named by logins lie in it. Empty: none.
    virtual QString dataRootPath() const = 0;
    // The main connection's client; null while there is none.
    virtual CommunicationManager* mainCommunicationManager() = 0;

    // ---- hooks ----
    // Nested activity: each show is matched by a hide or a time-out.
    virtual void showActivityIndicator(bool preferSpinner) = 0;
    // A wake-up was sent to or received from the contact.
    virtual void wakeUp(const Zorq::AgentContact& contact) = 0;
    virtual void notifyOnContactBecameOnline(const Zorq::AgentContact& contact) = 0;
    virtual void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact& contact) = 0;
    // A contact's birthday is near (the account has checked the preferences).
    virtual void notifyOnContactBirthDay(const Zorq::AgentContact& contact) {}

    // ---- what the protocol clients tell the manager (nothing in a bare manager) ----
    // The main connection's server list arrived.
    virtual void setContactListWasReceived(bool received) {}
    // Applies the status to the client's account and every view of it.
    virtual void changeOnlineStatus(const std::shared_ptr<AgentContactStatus>& status, const QString& statusUri,
                                    int32_t statusIndex, CommunicationManager* client)
    {
    }
    // Every account connection, in the manager's order.
    virtual QList<AccountConnection*> accountConnections() const { return {}; }
    // The account's login is about to change (nothing in a bare manager).
    virtual void accountLoginWillChange(AccountConnection& account) {}

    // ---- what the own protocol's incoming packets ask of the manager ----
    // Ends one activity begun by showActivityIndicator.
    virtual void hideActivityIndicator() {}
    // The contact of that account an incoming SMS from the phone belongs to;
    // null when none (a bare manager knows none).
    virtual const Zorq::AgentContact* findSmsContact(const QString& phone, const QString& accountConnectionId)
    {
        return nullptr;
    }
    // New-mail counters of the account's mailbox; sender, subject and message
    // id are null for a mere count.
    virtual void setUnreadEmailsCount(int64_t count, const QString& accountConnectionId, bool updateMailBoxStatus,
                                      const QString& from, const QString& subject, const QString& msgId)
    {
    }
    // A server alert (an XML document), valid during the call only.
    virtual void notifyOnAlertXml(const QByteArray& xml, const QString& accountConnectionId) {}
    // Closes the desktop notifications shown about the contact; nothing
    // without a notifications service.
    virtual void removeDeliveredNotificationsFromContact(const Zorq::AgentContact& contact) {}
};

// The registered manager, else the headless delegate.
ApplicationManagerInterface& SharedApplicationManager();
// Not owned; null returns to the headless delegate.
void SetSharedApplicationManager(ApplicationManagerInterface* manager);
