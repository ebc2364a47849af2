#pragma once
// A contact list over two accounts of a started application manager, with a
// host that records the chats it is asked to open, a fake avatar cache and
// the item-model tester watching the outline's model throughout.
//
// Account 1_0: groups "1" Friends (Bob, Cat offline, Bea) and "2" Work (Dan),
// a conference conf@z with members bob@z and ann@z. Account 2_1: group "1"
// (Bill, Fay not authorized).
#include "Classes/Desktop/Views/WindowShowing.h"
#include "ApplicationManagerTestSupport.h"
#include "ContactRows.h"

#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "CoreLogic/DataModel/ContactListFixtures.h"

#include <QAbstractItemModelTester>

#include <functional>

namespace listtest {

inline const QString kFirst = QStringLiteral("1_0");
inline const QString kSecond = QStringLiteral("2_1");

class RecordingHost final : public ContactListViewHost {
public:
    void openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool) override
    {
        opened << contact.getId() + QLatin1Char(':') + QString::number(cause == Desktop::ShowCause::UserAsked ? 1 : 0);
    }
    void openSearchContactParamsWindowForAccount(AccountConnection*) override { opened << QStringLiteral("search"); }
    SplashTimerManager* splashTimerManager() const override { return splash; }
    QStringList opened;
    SplashTimerManager* splash = nullptr;
};

// Ids with a cached avatar record but no photo; every other id has nothing cached.
class FakeAvatarCache final : public ContactAvatarSource {
public:
    bool isAvatarInfoExist(const QString& id, int) const override { return withoutPhoto.contains(id); }
    bool isAvatarPhotoPresent(const QString&, int) const override { return false; }
    QByteArray getAvatarById(const QString&, int) const override { return {}; }
    QStringList withoutPhoto;
};

class ListFixture : public apptest::ManagerFixture {
protected:
    ListFixture();
    ~ListFixture() override;

    AccountConnection& account(const QString& id) { return *manager().findAccountConnectionById(id); }
    // Made and set up once, in the mode the test gave before.
    ContactListViewController& list();
    // The outline: one line per row, "  " per level; "[account]" and
    // "<account:group name>" after "v " when expanded, "> " when collapsed;
    // a contact as its id.
    QStringList shown() const;
    QString selectedId() const;
    // The row showing the contact id (the first one).
    QModelIndex rowOf(const QString& contactId) const;
    void setList(const QString& accountId, std::initializer_list<dmtest::Person> people);
    // The model tester walks every row on a reset, which hides rows the view itself never asked for.
    void detachModelTester() { _tester.reset(); }

    RecordingHost host;
    FakeAvatarCache avatars;
    QStringList avatarRequests;
    std::unique_ptr<Zorq::AgentContact> conference;  // members mode when set
    AccountConnection* picker = nullptr;              // picker mode when set
    std::function<void(ContactListViewController&)> beforeSetUp;

private:
    std::unique_ptr<ContactListViewController> _list;
    std::unique_ptr<QAbstractItemModelTester> _tester;
};

}  // namespace listtest
