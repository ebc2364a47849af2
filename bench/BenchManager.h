/*
 * Answers the core's application callbacks from fields built under one folder; the contact and
 * activity notices do nothing, and there is no main communication manager.
 */
#pragma once
// The least application a core benchmark needs: preferences and a data root
// in a scratch folder, no windows, no notices.
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "Platform/UserDefaults.h"

#include <QString>

class BenchManager final : public ApplicationManagerInterface {
public:
    explicit BenchManager(const QString& folder)
        : _root(folder + QStringLiteral("/data")), _defaults(folder + QStringLiteral("/defaults.plist")),
          _holder(_defaults)
    {
    }
    AgentDataHolder& dataHolder() override { return _holder; }
    QString dataRootPath() const override { return _root; }
    CommunicationManager* mainCommunicationManager() override { return nullptr; }
    void showActivityIndicator(bool) override {}
    void wakeUp(const Zorq::AgentContact&) override {}
    void notifyOnContactBecameOnline(const Zorq::AgentContact&) override {}
    void notifyOnContactOnlineStatusChanged(const Zorq::AgentContact&) override {}
    QList<AccountConnection*> accountConnections() const override { return accounts; }

    // Plain pointers that this class neither fills nor deletes.
    QList<AccountConnection*> accounts;

private:
    QString _root;
    // Must stay declared before _holder, which is constructed from it: members are built in
    // declaration order and destroyed in reverse.
    Platform::UserDefaults _defaults;
    AgentDataHolder _holder;
};
