#pragma once
// An own-protocol account in a scratch folder with one peer, whose archive the
// archive benchmarks fill and read.
#include "BenchManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QTemporaryDir>

#include <memory>

struct BenchArchiveAccount {
    QTemporaryDir dir;
    BenchManager manager{dir.path()};
    std::unique_ptr<AccountConnection> account;
    Zorq::AgentContact peer;

    explicit BenchArchiveAccount(const QString& peerId)
    {
        account = std::make_unique<AccountConnection>(&manager, 0, QStringLiteral("bench"), QStringLiteral("1_0"),
                                                      dir.path() + QStringLiteral("/Accounts"), true);
        account->setUserName(QStringLiteral("me"));
        account->setUserDomain(QStringLiteral("zorq.zu"));
        peer.setAccountId(QStringLiteral("1_0"));
        peer.setEmail(peerId);
        peer.setNickname(QStringLiteral("Друг"));
    }
};
