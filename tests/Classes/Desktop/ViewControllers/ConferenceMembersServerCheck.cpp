// A conference chat's members against the own-protocol test server (its
// "members" list, tests/servers/vesk_outgoing.py): "loading" until the server
// answers, known members at once while a refresh runs, "cannot get" offline
// and a new request once online, the closed text for a conference the server
// no longer knows, and the popover from the members button,
// closed by a click elsewhere. Writes the open popover over its dialog to the
// build folder (conference_members_check.png).
#include "ApplicationManagerTestSupport.h"
#include "ContactListFixture.h"
#include "QebTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialogConferenceMembers.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ConferenceMembersRequestorViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"
#include "ImClient/VeskServer.h"
#include "Platform/StringFormat.h"
#include "PaneTestSupport.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

constexpr int kWaitMs = 8000;

class ConferenceMembersServerCheck : public apptest::ManagerFixture {
protected:
    ConferenceMembersServerCheck()
    {
        EXPECT_TRUE(server.start({u"--session"_s, u"ack,clist:members"_s, u"--login"_s, u"user1_0@zorq.test"_s,
                                  u"--password"_s, u"pw"_s}));
        QebCommunicationManager::registerClientType();
        QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
        startedManager({u"1_0"_s});
        account = manager().findAccountConnectionById(u"1_0"_s);
        goOnline();
        EXPECT_TRUE(zztest::waitFor([&] { return contact(u"5001@chat.zorq.test"_s) != nullptr; }, kWaitMs));
    }
    ~ConferenceMembersServerCheck() override { QebCommunicationManager::setDefaultSettings({}); }

    const Zorq::AgentContact* contact(const QString& id) const { return account->contactList()->findContact(id); }
    ConnectionState state() const { return account->communicationManager()->connectionState(); }
    void goOnline()
    {
        network.report(true);
        if (state() == CommunicationManager::kStateIdle)
            account->communicationManager()->startCommunication();
        EXPECT_TRUE(zztest::waitFor([&] { return state() == CommunicationManager::kStateOnline; }, kWaitMs));
    }
    // The member-list requests the server decoded for a conference.
    int requestsFor(const QString& id) const
    {
        int n = 0;
        for (const QJsonObject& e : server.events(u"decoded"_s)) {
            const QJsonObject fields = e[u"type"_s].toInteger() == Qeb::VESK_CS_MESSAGE ? e[u"fields"_s].toObject()
                                                                                       : QJsonObject();
            n += fields[u"to"_s].toString() == id && fields[u"multichat_type"_s].toInteger() == 1;
        }
        return n;
    }
    std::unique_ptr<PlainChatTabDialog> dialogFor(const QString& id)
    {
        const Zorq::AgentContact* c = contact(id);
        EXPECT_NE(c, nullptr) << id.toStdString();
        auto dialog = std::make_unique<PlainChatTabDialog>(panetest::context(manager()), *c);
        dialog->view()->resize(560, 460);
        dialog->view()->show();
        return dialog;
    }
    static ConferenceMembersRequestorViewController* requestorOf(const PlainChatTabDialog& dialog)
    {
        return dialog.conferenceMembers() ? dialog.conferenceMembers()->conferenceContactsController() : nullptr;
    }
    static QWidget* popover()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("ConferenceMembersPopover") && w->isVisible())
                return w;
        }
        return nullptr;
    }

    imctest::VeskServer server;
    AccountConnection* account = nullptr;
};

// The member view of a dialog, found in the popover once it shows.
struct Seen {
    QString label;
    bool list;
    bool spinner;
};

Seen seen(ConferenceMembersRequestorViewController& r)
{
    return {r.infoLabel()->text(), !r.membersController()->view()->isHidden(), r.isActivityAnimating()};
}

TEST_F(ConferenceMembersServerCheck, MembersLoadFromTheServerAndTheViewFollowsConnectionAndClosing)
{
    const QString team = u"5001@chat.zorq.test"_s;
    const QString loading = Zorq::loc(u"ConferenceMembersLoadingLabelCaption"_s);
    const QStringList members{u"ivan@zorq.test"_s, u"anna@zorq.test"_s, u"olga@zorq.test"_s};

    // Unknown members: "loading" until the server answers, then the list.
    auto first = dialogFor(team);
    ConferenceMembersRequestorViewController* r = requestorOf(*first);
    ASSERT_NE(r, nullptr);
    Seen now = seen(*r);
    EXPECT_EQ(now.label, loading);
    EXPECT_FALSE(now.list);
    EXPECT_TRUE(now.spinner);
    ASSERT_TRUE(zztest::waitFor([&] { return seen(*r).list; }, kWaitMs));
    // Asked once, and once more as the list took the member it did not hold.
    EXPECT_GE(requestsFor(team), 1);
    EXPECT_EQ(r->infoLabel()->text(), QString());
    EXPECT_FALSE(r->isActivityAnimating());
    EXPECT_EQ(contact(team)->conferenceMembers(), members);
    ASSERT_TRUE(zztest::waitFor(
        [&] { return listtest::findContactRow(*r->membersController()->model(), u"olga@zorq.test"_s).isValid(); },
        kWaitMs));
    for (const QString& id : members)
        EXPECT_TRUE(listtest::findContactRow(*r->membersController()->model(), id).isValid()) << id.toStdString();

    // The popover from the members button, written out over its dialog.
    ChatDialogHeaderViewController& header = *first->header();
    QTest::mouseClick(header.conferenceMembersButton(), Qt::LeftButton);
    QWidget* shown = popover();
    ASSERT_NE(shown, nullptr);
    QTest::qWait(100);
    const QRect dialogRect(first->view()->mapToGlobal(QPoint(0, 0)), first->view()->size());
    const QRect popoverRect(shown->mapToGlobal(QPoint(0, 0)), shown->size());
    const QRect canvas = dialogRect.united(popoverRect);
    QPixmap shot(canvas.size());
    shot.fill(Qt::darkGray);
    {
        QPainter painter(&shot);
        painter.drawPixmap(dialogRect.topLeft() - canvas.topLeft(), first->view()->grab());
        painter.drawPixmap(popoverRect.topLeft() - canvas.topLeft(), shown->grab());
    }
    const QString path = QStringLiteral(ZZ_BINARY_DIR) + u"/conference_members_check.png"_s;
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    // A click elsewhere (the window system hands it to the popup) closes it and the button comes back.
    QTest::mouseClick(shown, Qt::LeftButton, {}, shown->mapFromGlobal(first->messagesView()->mapToGlobal(QPoint(8, 8))));
    EXPECT_EQ(popover(), nullptr);
    EXPECT_FALSE(header.isConferenceMembersShown());
    first.reset();

    // Known members show at once while the refresh runs.
    int asked = requestsFor(team);
    auto second = dialogFor(team);
    r = requestorOf(*second);
    now = seen(*r);
    EXPECT_EQ(now.label, QString());
    EXPECT_TRUE(now.list);
    EXPECT_TRUE(now.spinner);
    ASSERT_TRUE(zztest::waitFor([&] { return requestsFor(team) > asked && !r->isActivityAnimating(); }, kWaitMs));

    // Offline: known members stay, unknown ones cannot be got; online again asks again.
    network.report(false);
    clock.advance(10);  // the core stops its connections a moment after the network goes
    ASSERT_TRUE(zztest::waitFor([&] { return state() != CommunicationManager::kStateOnline; }, kWaitMs));
    EXPECT_EQ(seen(*r).label, QString());
    EXPECT_TRUE(seen(*r).list);
    const QString fresh = u"5003@chat.zorq.test"_s;
    auto third = dialogFor(fresh);
    ConferenceMembersRequestorViewController* unknown = requestorOf(*third);
    now = seen(*unknown);
    EXPECT_EQ(now.label, Zorq::loc(u"ConferenceMembersCannotGetLabelCaption"_s));
    EXPECT_FALSE(now.list);
    EXPECT_FALSE(now.spinner);
    EXPECT_EQ(requestsFor(fresh), 0);
    asked = requestsFor(team);
    goOnline();
    ASSERT_TRUE(zztest::waitFor([&] { return requestsFor(fresh) >= 1 && requestsFor(team) > asked; }, kWaitMs));
    EXPECT_EQ(seen(*unknown).label, loading);
    EXPECT_TRUE(seen(*unknown).spinner);

    // Closed: the server no longer knows the conference, which is marked
    // closed; the view then shows only the closed text, and asks nothing more.
    const QString gone = u"gone@chat.zorq.test"_s;
    const QString closedText = Platform::StringWithFormat(Zorq::loc(u"ChatConferenceNotExistsText"_s), u"Ушедшая"_s);
    for (int opened = 1; opened <= 2; ++opened) {
        SCOPED_TRACE(opened);
        auto dialog = dialogFor(gone);
        ConferenceMembersRequestorViewController* closed = requestorOf(*dialog);
        ASSERT_TRUE(zztest::waitFor([&] { return closed->infoLabel()->text() == closedText; }, kWaitMs));
        EXPECT_FALSE(seen(*closed).list);
        EXPECT_FALSE(seen(*closed).spinner);
        EXPECT_EQ(requestsFor(gone), 1);
    }
    EXPECT_TRUE(contact(gone)->serverFlags() & 0x10000);
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
}

}  // namespace
