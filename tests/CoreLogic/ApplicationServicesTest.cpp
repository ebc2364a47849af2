// What the contact tree, the avatars and the data model ask of the
// application's accounts: the part built alone from the accounts it is
// handed, the main one first, and a merged list that may not be there yet.
#include "CoreLogic/ApplicationServices.h"

#include "AccountTestSupport.h"

#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/CompositeContactList.h"

using namespace accounttest;

namespace {

const QString kOwnId = QStringLiteral("user@mail.example");
const QString kListedId = QStringLiteral("bob@mail.example");

class ApplicationServicesTest : public AccountFixture {
protected:
    ApplicationServices services{{
        .accounts =
            [this] {
                QList<AccountConnection*> list;
                for (const auto& a : accounts)
                    list << a.get();
                return list;
            },
        .account = [this](const QString& id) -> AccountConnection* {
            for (const auto& a : accounts) {
                if (a->accountConnectionId() == id)
                    return a.get();
            }
            return nullptr;
        },
        .mergedList = [this] { return merged; },
        .preferences = [this] { return &app.dataHolder(); },
    }};
    std::vector<std::unique_ptr<AccountConnection>> accounts;
    const Zorq::CompositeContactList* merged = nullptr;
};

// "<contact ids>|<own id when the list lacks it>" per account.
QStringList avatarLines(const QList<AvatarAccountsSource::Account>& accounts)
{
    QStringList lines;
    for (const AvatarAccountsSource::Account& account : accounts) {
        QStringList ids;
        for (const AvatarAccountsSource::Contact& contact : account.contacts)
            ids << contact.id;
        lines << ids.join(u',') + u'|' + account.ownContactId;
    }
    return lines;
}

TEST_F(ApplicationServicesTest, WithoutAccountsNothingIsAnsweredAndNothingChanges)
{
    EXPECT_EQ(services.compositeContactList(), nullptr);
    EXPECT_EQ(services.accountContactList("1_0"), nullptr);
    EXPECT_TRUE(services.ownContactId("1_0").isNull());
    EXPECT_TRUE(services.accountTitle("1_0").isNull());
    EXPECT_TRUE(services.avatarAccounts().isEmpty());
    EXPECT_EQ(services.lastAvatarsCheckTime(), std::nullopt);
    services.setLastAvatarsCheckTime(clock.now());
    Zorq::AgentContactGroup group;
    group.setId("0");
    EXPECT_EQ(services.groupContactCounts(group).contacts, 0) << "no merged list yet";
    EXPECT_TRUE(services.extendedStatusImagePath({}, false).isEmpty());
}

TEST_F(ApplicationServicesTest, EachAnswerComesFromTheAccountItNames)
{
    // The main account holds bob and its own contact; the second, of the other
    // service, holds bob only.
    accounts.push_back(makeOnlineAccountWith({makeContact(kListedId, true), makeContact(kOwnId)}));
    writeUserPlist({{"name", "second"}, {"domain", "mail.example"}, {"protocol", "oscar"}}, "2_1");
    accounts.push_back(makeAccount("2_1", false));
    const Zorq::AgentContactList list = makeList({makeContact(kListedId)});
    accounts[1]->setContactList(&list);
    Zorq::CompositeContactList composite;
    composite.append(accounts[0]->contactList());
    merged = &composite;

    EXPECT_EQ(services.compositeContactList(), &composite);
    struct Row {
        QString connection;
        const Zorq::AgentContactList* list;
        QString own, title;
    };
    for (const Row& row : {Row{"1_0", accounts[0]->contactList(), kOwnId, kOwnId},
                           Row{"2_1", accounts[1]->contactList(), "second@mail.example", "second@mail.example"},
                           Row{"9_9", nullptr, QString(), QString()}}) {
        SCOPED_TRACE(row.connection.toStdString());
        EXPECT_EQ(services.accountContactList(row.connection), row.list);
        EXPECT_EQ(services.ownContactId(row.connection), row.own);
        EXPECT_EQ(services.accountTitle(row.connection), row.title);
    }
    EXPECT_EQ(avatarLines(services.avatarAccounts()),
              (QStringList{kListedId + u',' + kOwnId + u'|', kListedId + "|second@mail.example"}));

    // The check time is the main account's.
    const Platform::Date later = clock.now().addingTimeInterval(3600);
    services.setLastAvatarsCheckTime(later);
    EXPECT_EQ(services.lastAvatarsCheckTime(), later);
    EXPECT_EQ(accounts[0]->lastAvatarsCheckTime(), later);
    EXPECT_NE(accounts[1]->lastAvatarsCheckTime(), later);

    // A self contact is known by the record itself, not by its id.
    EXPECT_EQ(services.selfContactProtocol(*accounts[1]->selfContact()), "oscar");
    EXPECT_TRUE(services.selfContactProtocol(Zorq::AgentContact(*accounts[1]->selfContact())).isNull());

    Zorq::AgentContactGroup group;
    group.setAccountId("1_0");
    group.setId("0");
    EXPECT_EQ(services.groupContactCounts(group).contacts, 2);
    EXPECT_EQ(services.groupContactCounts(group).online, 1);
}

}  // namespace
