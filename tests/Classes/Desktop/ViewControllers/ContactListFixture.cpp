/*
 * Builds the two-account setting the list tests run in and turns the outline into text they can
 * compare. The constructor starts the accounts, fixes the preferences and fills both contact
 * lists, but the controller is made only by the first call of list(), so a test can still set
 * conference, picker or beforeSetUp until then. shown(), selectedId() and rowOf() read through
 * that controller and need list() to have been called first.
 */
#include "ContactListFixture.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"
#include "PaneTestSupport.h"

#include <QWidget>

namespace listtest {

using dmtest::Kind;

ListFixture::ListFixture()
{
    startedManager({kFirst, kSecond});
    // The layouts provider and the avatar source are set through static calls and outlive this
    // object, so the destructor has to put both back.
    KeyboardLanguageUtils::setLayoutsProvider([] { return QStringList{QStringLiteral("us")}; });
    ContactAvatarHolder::setAvatarSource(&avatars);
    AgentDataHolder& prefs = dataHolder();
    prefs.setUseContactGroups(true);
    prefs.setDivideByAccounts(true);
    prefs.setShowOnlineContactsOnly(false);
    prefs.setShowAvatars(true);
    prefs.setShowContactInfoToolTipWindow(true);
    setList(kFirst, {{"bob@z", Kind::Online, "1", {}, "Bob"},
                     {"cat@z", Kind::Offline, "1", {}, "Cat"},
                     {"bea@z", Kind::Online, "1", {}, "Bea"},
                     {"dan@z", Kind::Online, "2", {}, "Dan"},
                     {"conf@z", Kind::Conference, {}, {}, "Chat", {"bob@z", "ann@z"}}});
    setList(kSecond, {{"bill@z", Kind::Online, "1", {}, "Bill"}, {"fay@z", Kind::NotAuthorized, {}, {}, "Fay"}});
}

ListFixture::~ListFixture()
{
    // The tester watches the list's model, so it goes before the list; the avatar source points at
    // a member and is cleared before that member dies.
    _tester.reset();
    _list.reset();
    ContactAvatarHolder::setAvatarSource(nullptr);
    KeyboardLanguageUtils::setLayoutsProvider({});
}

void ListFixture::setList(const QString& accountId, std::initializer_list<dmtest::Person> people)
{
    Zorq::AgentContactList list;
    dmtest::fill(list, accountId, people);
    // Replaces the account's list as a whole: a person left out of the call is no longer found.
    account(accountId).setContactList(&list);
}

ContactListViewController& ListFixture::list()
{
    if (_list)
        return *_list;
    _list = std::make_unique<ContactListViewController>(panetest::context(manager()), &host);
    _list->setParentConference(conference.get());
    _list->setAccountConnectionToSelectContacts(picker);
    _list->setAvatarRequester([this](const QString& id, int type) {
        avatarRequests << id + QLatin1Char(':') + QString::number(type);
    });
    // The last chance to configure the controller before awakeFromNib() sets it up.
    if (beforeSetUp)
        beforeSetUp(*_list);
    _list->awakeFromNib();
    _tester = std::make_unique<QAbstractItemModelTester>(_list->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    _list->view()->resize(320, 700);
    _list->view()->show();
    return *_list;
}

namespace {

// Walks the model depth first, not the painted rows, so children of a collapsed row are listed
// too: "> <1_0:Work>" is still followed by "  dan@z".
void render(const ContactListViewController& c, const QModelIndex& parent, int depth, QStringList& out)
{
    const ContactOutlineItemModel& model = *c.model();
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const ContactListViewDataItem* item = model.itemForIndex(index);
        QString line;
        switch (item->objectType()) {
        case kContactListViewDataItemContactList:
            line = QLatin1Char('[') + item->objectId() + QLatin1Char(']');
            break;
        case kContactListViewDataItemGroup:
            line = QLatin1Char('<') + item->objectAsContactGroup()->accountId() + QLatin1Char(':') +
                   item->objectAsContactGroup()->name() + QLatin1Char('>');
            break;
        case kContactListViewDataItemContact:
            line = item->objectAsContact()->getId();
            break;
        }
        if (item->isExpandable())
            line.prepend(c.listView()->isExpanded(index) ? QStringLiteral("v ") : QStringLiteral("> "));
        out << QString(depth * 2, QLatin1Char(' ')) + line;
        render(c, index, depth + 1, out);
    }
}

}  // namespace

QStringList ListFixture::shown() const
{
    QStringList out;
    render(*_list, {}, 0, out);
    return out;
}

QString ListFixture::selectedId() const
{
    // Empty both when nothing is selected and when the selected row is a group or an account.
    const ContactListViewDataItem* item = _list->model()->itemForIndex(_list->listView()->selectedItem());
    return item && item->objectType() == kContactListViewDataItemContact ? item->objectAsContact()->getId()
                                                                          : QString();
}

QModelIndex ListFixture::rowOf(const QString& contactId) const
{
    return findContactRow(*_list->model(), contactId);
}

}  // namespace listtest
