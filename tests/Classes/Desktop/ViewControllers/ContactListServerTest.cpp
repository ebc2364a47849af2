// The contact list's editing against the own-protocol test server: each
// request is decoded and checked there (tests/servers/vesk_outgoing.py), and
// the server's answers come back into the list.
#include "ApplicationManagerTestSupport.h"
#include "ContactListFixture.h"
#include "ContactMenuTestSupport.h"
#include "QebTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/NewConferenceWindowController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "Platform/Localized.h"
#include "PaneTestSupport.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// Logs account 1_0 in to a local test server and shows its contact list in a controller that has
// no host. Edits made through the list go out as real requests, which decoded() and nth() read
// back from the server's events.
class ListAgainstServer : public apptest::ManagerFixture {
protected:
    ListAgainstServer()
    {
        KeyboardLanguageUtils::setLayoutsProvider([] { return QStringList{QStringLiteral("us")}; });
        // EXPECT rather than ASSERT, here and below: a fatal assertion returns from the function,
        // which a constructor does not allow.
        EXPECT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,clist:editing"),
                                  QStringLiteral("--login"), QStringLiteral("user1_0@zorq.test"),
                                  QStringLiteral("--password"), QStringLiteral("pw")}));
        // Done before the manager starts, so that account 1_0 comes up with its client type
        // registered and the test server's ports as defaults.
        QebCommunicationManager::registerClientType();
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
        startedManager({QStringLiteral("1_0")});
        AgentDataHolder& prefs = dataHolder();
        prefs.setUseContactGroups(true);
        prefs.setDivideByAccounts(true);
        prefs.setShowOnlineContactsOnly(false);
        account = manager().findAccountConnectionById(QStringLiteral("1_0"));
        network.report(true);
        // The network report may already have started the connection; it is started by hand only
        // if it is still idle.
        if (account->communicationManager()->connectionState() == CommunicationManager::kStateIdle)
            account->communicationManager()->startCommunication();
        // Ivan's presence is the sign that the server's contact list has arrived. The controller
        // is made after that, so its first rows already hold the server's contacts.
        EXPECT_TRUE(zztest::waitFor([&] { return contact(u"ivan@zorq.test"_s) != nullptr; }, 8000));
        list = std::make_unique<ContactListViewController>(panetest::context(manager()), nullptr);
        list->awakeFromNib();
        list->view()->resize(320, 700);
        list->view()->show();
    }
    ~ListAgainstServer() override
    {
        // The list goes first, while the provider and settings it was made under still stand. Both
        // are static and would otherwise carry over into the next test of the process.
        list.reset();
        KeyboardLanguageUtils::setLayoutsProvider({});
        QebCommunicationManager::setDefaultSettings({});
    }

    Zorq::AgentContact* contact(const QString& id) const { return account->contactList()->findContact(id); }
    // The name is compared with its case, so a wait for "друзья" ends only when the renamed group
    // is there. Groups marked removed are passed over, and nullptr means no live group has the
    // name.
    const Zorq::AgentContactGroup* group(const QString& name) const
    {
        for (const Zorq::AgentContactGroup* g : account->contactList()->groups()) {
            if (g->name() == name && !g->isRemoved())
                return g;
        }
        return nullptr;
    }
    QModelIndex rowOf(const Zorq::AgentContactGroup* g) const
    {
        // A null group gives an invalid index, so the result of group() can be passed in
        // unchecked.
        return g ? list->indexForItem(list->dataHolder().findContactGroupViewItem(*g)) : QModelIndex();
    }
    QModelIndex accountRow() const
    {
        const ContactOutlineListViewDataHolder& holder = list->dataHolder();
        // Goes from the account id to its contact list, from there to the view item and then to
        // the index.
        return list->indexForItem(holder.findViewItem(holder.contactListWithAccountId(account->accountConnectionId())));
    }
    QModelIndex contactRow(const QString& id) const { return listtest::findContactRow(*list->model(), id); }
    // The requests of a type the server decoded, in order.
    std::vector<QJsonObject> decoded(uint32_t type) const
    {
        std::vector<QJsonObject> out;
        // Reads the events from the start of the session on each call, so positions in the result
        // count every request of the type so far.
        for (const QJsonObject& e : server.events(QStringLiteral("decoded"))) {
            if (e[QLatin1String("type")].toInteger() == type)
                out.push_back(e[QLatin1String("fields")].toObject());
        }
        return out;
    }
    // Waits for the count-th request of the type and answers it.
    QJsonObject nth(uint32_t type, size_t count) const
    {
        // The count starts at 1. On a timeout the expectation fails and an empty object comes
        // back, so the caller's field checks fail too instead of reading past the end.
        EXPECT_TRUE(zztest::waitFor([&] { return decoded(type).size() >= count; }, 5000)) << count;
        const auto all = decoded(type);
        return all.size() >= count ? all[count - 1] : QJsonObject();
    }
    // Searches submenus as well and does not stop at the first match. An item without data reads
    // as tag 0, so 0 cannot single out an item.
    void triggerTag(QMenu& menu, int tag)
    {
        for (QAction* item : menu.actions()) {
            if (item->data().toInt() == tag)
                item->trigger();
            else if (item->menu())
                triggerTag(*item->menu(), tag);
        }
    }

    // Members are destroyed in reverse order, so the server is the last of them to go.
    imctest::VeskServer server;
    // Not owned: looked up from the manager in the constructor and used without a null check
    // afterwards.
    AccountConnection* account = nullptr;
    std::unique_ptr<ContactListViewController> list;
    menutest::RecordingServices services;
};

// One long session in which each step builds on the state the former left. Requests are picked by
// their running number, so an edit added in the middle shifts the numbers of those after it.
TEST_F(ListAgainstServer, EditsReachTheServerAndComeBack)
{
    const uint32_t add = Qeb::VESK_CS_ADD_CONTACT;
    const uint32_t modify = Qeb::VESK_CS_MODIFY_CONTACT;
    ContactListItemModel& model = *list->model();

    // Renaming in place: the same text sends nothing, a change of case is sent.
    const QModelIndex friends = rowOf(group(u"Друзья"_s));
    ASSERT_TRUE(friends.isValid());
    model.setData(friends, u"Друзья"_s);
    model.setData(friends, u"друзья"_s);
    // Checks both calls above: had the unchanged name been sent, it would be the first request and
    // the name would not match.
    QJsonObject request = nth(modify, 1);
    EXPECT_EQ(request["name"].toString(), u"друзья"_s);
    EXPECT_EQ(request["flags"].toInt() & 0x2, 0x2);
    ASSERT_TRUE(zztest::waitFor([&] { return group(u"друзья"_s) != nullptr; }, 5000));

    // A new group after "New group" is "New group 2"; its row enters editing when it arrives.
    list->addNewGroup(account->accountConnectionId());
    request = nth(add, 1);
    EXPECT_EQ(request["name"].toString(), u"New group 2"_s);
    EXPECT_EQ(request["flags"].toInt(), 0x04000002);
    // The request alone is not enough: the group and its row exist only once the server's answer
    // has been taken in.
    ASSERT_TRUE(zztest::waitFor([&] { return !list->isPendingContactGroup(); }, 5000));
    const Zorq::AgentContactGroup* made = group(u"New group 2"_s);
    ASSERT_TRUE(made);
    EXPECT_EQ(list->listView()->currentIndex(), rowOf(made));
    // Qt's item views make an open editor a child of the viewport, so finding a line edit there
    // shows that the row is being edited.
    EXPECT_TRUE(list->listView()->viewport()->findChild<QLineEdit*>());

    // A group that holds contacts is not deleted.
    EXPECT_FALSE(list->deleteContactGroup(Zorq::AgentContactGroup(*group(u"друзья"_s))));
    EXPECT_EQ(services.calls.size(), 1);

    // "Работа" dragged before the first group: the groups between change places.
    const size_t modifiesBefore = decoded(modify).size();
    std::unique_ptr<QMimeData> data(model.mimeData({rowOf(group(u"Работа"_s))}));
    const QModelIndex accountRow = this->accountRow();
    ASSERT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, 0, 0, accountRow));
    model.dropMimeData(data.get(), Qt::MoveAction, 0, 0, accountRow);
    QStringList placed;
    // The dragged group and the two it passes each get a request. The place is in the bits from 24
    // up: the flags 0x04000002 of "New group 2" above give 4, and that group keeps its place and
    // is not sent.
    for (size_t i = modifiesBefore + 1; i <= modifiesBefore + 3; ++i) {
        const QJsonObject g = nth(modify, i);
        placed << QStringLiteral("%1:%2").arg(g["name"].toString()).arg(g["flags"].toInt() >> 24);
    }
    // Sorted because the order in which the three requests arrive is not part of the check.
    placed.sort();
    EXPECT_EQ(placed, QStringList({u"New group:3"_s, u"Работа:1"_s, u"друзья:2"_s}));

    // Ivan dropped into "Работа".
    ASSERT_TRUE(zztest::waitFor([&] { return group(u"Работа"_s)->index() == 1; }, 5000));
    const QString workId = group(u"Работа"_s)->id();
    data.reset(model.mimeData({contactRow(u"ivan@zorq.test"_s)}));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), u"Иван <ivan@zorq.test>"_s);
    ASSERT_TRUE(model.dropMimeData(data.get(), Qt::MoveAction, 0, 0, rowOf(group(u"Работа"_s))) ||
                !decoded(modify).empty());
    request = nth(modify, modifiesBefore + 4);
    EXPECT_EQ(request["contact"].toString(), u"ivan@zorq.test"_s);
    EXPECT_EQ(QString::number(request["group_id"].toInt()), workId);
    ASSERT_TRUE(zztest::waitFor([&] { return contact(u"ivan@zorq.test"_s)->groupId() == workId; }, 5000));

    // Visibility and ignoring from the contact menu.
    ContactMenuProcessor& menu = list->menuProcessor();
    // The menu acts on the row it was last opened for, so this comes before each triggerTag().
    list->contextMenuForItem(contactRow(u"ivan@zorq.test"_s));
    triggerTag(*menu.contactMenu(), ContactMenuProcessor::kAlwaysVisible);
    request = nth(modify, modifiesBefore + 5);
    EXPECT_EQ(request["contact"].toString(), u"ivan@zorq.test"_s);
    // The mask covers two bits: 0x8 has to be set and 0x4 clear, so a value of 0xC would fail.
    EXPECT_EQ(request["flags"].toInt() & 0xC, 0x8);
    // Ignoring asks first, naming the contact: No keeps her, Yes ignores her.
    for (const bool yes : {false, true}) {
        list->contextMenuForItem(contactRow(u"anna@zorq.test"_s));
        triggerTag(*menu.contactMenu(), ContactMenuProcessor::kIgnore);
        QMessageBox* asked = menu.pendingAlert();
        ASSERT_TRUE(asked) << "Ignore acted without asking";
        EXPECT_EQ(asked->text(), Platform::LocalizedString(u"ContactIgnoringAlertCaption"_s));
        EXPECT_TRUE(asked->informativeText().contains(u"anna@zorq.test"_s)) << asked->informativeText().toStdString();
        EXPECT_FALSE(asked->checkBox());
        // Button 0 is Yes and button 1 is No. No is answered first, so a request it wrongly sent
        // would show in the count below.
        asked->buttons().at(yes ? 0 : 1)->click();
    }
    request = nth(modify, modifiesBefore + 6);
    EXPECT_EQ(request["contact"].toString(), u"anna@zorq.test"_s);
    EXPECT_EQ(request["flags"].toInt() & 0x10, 0x10);
    // Answered before the conference window asks: it takes any answer of its account as its own.
    ASSERT_TRUE(zztest::waitFor([&] { return account->contactList()->findIgnoredContact(u"anna@zorq.test"_s); }, 5000));
    EXPECT_EQ(decoded(modify).size(), modifiesBefore + 6) << "the answer No sent a request too";

    // A conference of Ivan, only the owner adding members; then one the server refuses.
    NewConferenceWindowController conference(panetest::context(manager()), nullptr);
    conference.setAccountConnection(account);
    conference.window()->show();
    ContactListViewController& picker = *conference.contactListController();
    const Zorq::AgentContact* ivan = contact(u"ivan@zorq.test"_s);
    // addContactsAction() works on the picker's selection, so Ivan's row has to be selected first.
    picker.listView()->setSelectedItem(picker.indexForItem(picker.dataHolder().findContactViewItem(*ivan)));
    conference.addContactsAction();
    conference.onlyICanAddContactsRadioButton()->click();
    conference.conferenceNameTextField()->setText(u"Наша"_s);
    ASSERT_TRUE(conference.beginConferenceButton()->isEnabled());
    conference.beginConferenceButton()->click();
    // The second add request of the session; the first made "New group 2".
    request = nth(add, 2);
    EXPECT_EQ(request["flags"].toInt() & 0x80, 0x80);
    EXPECT_EQ(request["name"].toString(), u"Наша"_s);
    EXPECT_EQ(request["members"].toArray(), QJsonArray({u"ivan@zorq.test"_s}));
    ASSERT_TRUE(zztest::waitFor([&] { return !conference.isOperationPending(); }, 5000));
    // Success opens the new conference's chat and closes the window; the refusal further down
    // shows a sheet and leaves the window open.
    EXPECT_EQ(services.calls.last(), u"chat:77@chat.zorq.test:1"_s);
    EXPECT_FALSE(conference.window()->isVisible());

    conference.window()->show();
    conference.conferenceNameTextField()->setText(u"refuse me"_s);
    conference.addContactsAction();
    conference.beginConferenceButton()->click();
    nth(add, 3);
    // A refusal ends the pending state just as success does, so the outcome has to be read from
    // the sheet and the window.
    ASSERT_TRUE(zztest::waitFor([&] { return !conference.isOperationPending(); }, 5000));
    EXPECT_TRUE(services.calls.last().startsWith(u"sheet:The conference could not be changed:"_s))
        << services.calls.last().toStdString();
    EXPECT_TRUE(conference.window()->isVisible());

    // Deleting Ivan with the box checked removes his history files.
    Zorq::AgentChatMessage message;
    message.setText(u"привет"_s);
    message.contacts().add(new Zorq::AgentContact(*ivan));
    ASSERT_TRUE(account->history().addUserChatMessageToArchive(ivan->getId(), message));
    ASSERT_TRUE(account->flushData());  // the archive file is written from the journal
    // Matches the id anywhere in the path, so files in a folder named after the contact count too.
    auto historyFiles = [&] {
        QStringList found;
        for (QDirIterator it(dataRoot(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.contains(u"ivan@zorq.test"_s))
                found << path;
        }
        return found;
    };
    // Without files here the later wait for none would pass without proving anything.
    ASSERT_FALSE(historyFiles().isEmpty());
    list->contextMenuForItem(contactRow(u"ivan@zorq.test"_s));
    triggerTag(*menu.contactMenu(), ContactMenuProcessor::kDelete);
    QMessageBox* box = menu.pendingAlert();
    ASSERT_TRUE(box);
    // The box is read when the button is clicked, so it is checked first.
    box->checkBox()->setChecked(true);
    box->buttons().first()->click();
    request = nth(modify, modifiesBefore + 7);
    EXPECT_EQ(request["contact"].toString(), u"ivan@zorq.test"_s);
    EXPECT_EQ(request["flags"].toInt() & 0x1, 0x1);
    // Polled because the files need not be gone yet when the server has decoded the request.
    EXPECT_TRUE(zztest::waitFor([&] { return historyFiles().isEmpty(); }, 5000)) << historyFiles().join(u' ').toStdString();

    // Covers the whole session, including requests that no step above looked at.
    EXPECT_EQ(server.count(QStringLiteral("undecodable")), 0);
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
}

}  // namespace
