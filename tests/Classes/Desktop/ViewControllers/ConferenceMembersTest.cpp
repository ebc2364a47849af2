// A conference chat's members over a started core with a recording client:
// the member view's four states and what moves it between them, the popover
// dropping from the header's members button and every way it closes, and the
// user's own photo beside the editor.
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatDialogConferenceMembers.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialogUserPhoto.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ConferenceMembersRequestorViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AvatarSubsystem/AvatarDiskCacheManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"
#include "PaneTestSupport.h"
#include "support/TestSupport.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QTest>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace {

using accounttest::makeContact;
using Requestor = ConferenceMembersRequestorViewController;

const QString kTeam = QStringLiteral("1234@chat.z");
const QStringList kMembers{QStringLiteral("anna@z"), QStringLiteral("bob@z")};

Zorq::AgentContact conference(const QStringList& members = {}, bool closed = false)
{
    Zorq::AgentContact c = makeContact(kTeam);
    c.setFlags(c.flags() | Zorq::kContactFlagConference);
    c.setNickname(QStringLiteral("Team"));
    c.setConferenceMembers(members);
    if (closed)
        c.setServerFlags(c.serverFlags() | 0x10000);
    return c;
}

Zorq::AgentContact placeholder()
{
    Zorq::AgentContact c = conference();
    c.resetConferenceMembers();
    return c;
}

QString closedText()
{
    return Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceNotExistsText")), QStringLiteral("Team"));
}

// What the member view shows: its label, whether the list and the spinner run.
struct State {
    QString label;
    bool listShown;
    bool spinning;
    friend bool operator==(const State&, const State&) = default;
};

void PrintTo(const State& s, std::ostream* os)
{
    *os << "{\"" << s.label.toStdString() << "\", list " << s.listShown << ", spinner " << s.spinning << "}";
}

class ConferenceMembersTest : public apptest::ManagerFixture {
protected:
    ConferenceMembersTest() { startedManager(); }

    AccountConnection& account() { return *manager().mainAccountConnection(); }
    apptest::RecordingClient& client() { return mainClient(); }
    void list(const QList<Zorq::AgentContact>& contacts)
    {
        Zorq::AgentContactList l = accounttest::makeList(contacts);
        account().setContactList(&l);
    }
    qsizetype requests() const
    {
        return const_cast<ConferenceMembersTest*>(this)->client().calls.count(QStringLiteral("members:") + kTeam);
    }
    std::unique_ptr<Requestor> requestor(const Zorq::AgentContact& c)
    {
        auto r = std::make_unique<Requestor>(panetest::context(manager()));
        r->membersController()->setParentConference(&c);
        r->view();
        return r;
    }
    static State stateOf(const Requestor& r)
    {
        return {r.infoLabel()->text(), !r.membersController()->view()->isHidden(), r.isActivityAnimating()};
    }
};

TEST_F(ConferenceMembersTest, SetUpPicksTheStateFromTheConferenceAndTheConnection)
{
    const QString loading = Zorq::loc(QStringLiteral("ConferenceMembersLoadingLabelCaption"));
    const QString cannotGet = Zorq::loc(QStringLiteral("ConferenceMembersCannotGetLabelCaption"));
    struct Case {
        const char* name;
        Zorq::AgentContact conference;
        bool online;
        State state;
        qsizetype requests;
    };
    const Case cases[] = {
        // Known members show at once while the refresh runs.
        {"KnownOnline", conference(kMembers), true, {QString(), true, true}, 1},
        {"UnknownOnline", conference(), true, {loading, false, true}, 1},
        {"PlaceholderOnline", placeholder(), true, {loading, false, true}, 1},
        {"KnownOffline", conference(kMembers), false, {QString(), true, false}, 0},
        {"UnknownOffline", conference(), false, {cannotGet, false, false}, 0},
        // Closed shows only its text, whatever the connection.
        {"ClosedOnline", conference(kMembers, true), true, {closedText(), false, false}, 0},
        {"ClosedOffline", conference({}, true), false, {closedText(), false, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        client().calls.clear();
        client().state = c.online ? CommunicationManager::kStateOnline : CommunicationManager::kStateFailed;
        list({c.conference});
        auto r = requestor(c.conference);
        EXPECT_EQ(stateOf(*r), c.state);
        EXPECT_EQ(requests(), c.requests);
    }
}

TEST_F(ConferenceMembersTest, ChangesOfTheConferenceListAndConnectionMoveTheState)
{
    client().state = CommunicationManager::kStateOnline;
    const Zorq::AgentContact bare = conference();
    list({bare, makeContact(QStringLiteral("anna@z"))});
    auto r = requestor(bare);
    const State loading{Zorq::loc(QStringLiteral("ConferenceMembersLoadingLabelCaption")), false, true};
    ASSERT_EQ(stateOf(*r), loading);

    // Someone else's change leaves the state.
    Zorq::AgentContact anna = makeContact(QStringLiteral("anna@z"));
    anna.setNickname(QStringLiteral("Anna"));
    account().contacts().updateContact(anna);
    EXPECT_EQ(stateOf(*r), loading);
    // An unanswered request leaves the placeholder: cannot get.
    account().contacts().updateContact(placeholder());
    EXPECT_EQ(stateOf(*r), (State{Zorq::loc(QStringLiteral("ConferenceMembersCannotGetLabelCaption")), false, false}));
    // The server's answer.
    account().contacts().updateContact(conference(kMembers));
    EXPECT_EQ(stateOf(*r), (State{QString(), true, false}));

    // The list changes under a held conference: asked again, the label stays.
    client().calls.clear();
    list({conference(kMembers), makeContact(QStringLiteral("anna@z")), makeContact(QStringLiteral("carl@z"))});
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(r->infoLabel()->text(), QString());
    // Not when the list lost it, nor while offline.
    list({makeContact(QStringLiteral("anna@z"))});
    client().state = CommunicationManager::kStateFailed;
    list({conference(kMembers)});
    EXPECT_EQ(requests(), 1);

    // Offline keeps the known members; online again asks again.
    client().reach(CommunicationManager::kStateFailed);
    EXPECT_EQ(stateOf(*r), (State{QString(), true, false}));
    client().reach(CommunicationManager::kStateOnline);
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(stateOf(*r), (State{QString(), true, true}));

    // Closed stays closed: a new connection asks nothing.
    account().contacts().updateContact(conference(kMembers, true));
    EXPECT_EQ(stateOf(*r), (State{closedText(), false, false}));
    client().calls.clear();
    client().reach(CommunicationManager::kStateOnline);
    EXPECT_EQ(requests(), 0);
}

TEST_F(ConferenceMembersTest, PopoverDropsFromTheMembersButtonAndEveryCloseRestoresTheButton)
{
    client().state = CommunicationManager::kStateOnline;
    const Zorq::AgentContact team = conference(kMembers);
    list({team, makeContact(QStringLiteral("anna@z")), makeContact(QStringLiteral("bob@z"))});
    PlainChatTabDialog dialog(panetest::context(manager()), team);
    dialog.view()->resize(640, 480);
    dialog.view()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.view()));
    ChatDialogHeaderViewController& header = *dialog.header();
    QToolButton* button = header.conferenceMembersButton();
    // The members were asked for at composition; nothing shows until the button says so.
    EXPECT_EQ(requests(), 1);
    EXPECT_FALSE(header.isConferenceMembersShown());
    EXPECT_EQ(button->toolTip(), Zorq::loc(QStringLiteral("ChatShowConferenceMembersTip")));

    auto popover = [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("ConferenceMembersPopover") && w->isVisible())
                return w;
        }
        return static_cast<QWidget*>(nullptr);
    };
    // Under a popup the window system hands every press to the popup, wherever it is.
    auto clickAt = [&](QWidget* target, QPoint pos) {
        QWidget* grab = popover();
        if (grab)
            QTest::mouseClick(grab, Qt::LeftButton, {}, grab->mapFromGlobal(target->mapToGlobal(pos)));
        else
            QTest::mouseClick(target, Qt::LeftButton, {}, pos);
    };
    auto open = [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(header.isConferenceMembersShown());
        return popover();
    };

    QWidget* shown = open();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowType(), Qt::Popup);
    auto* content = shown->findChild<QWidget*>(QStringLiteral("ConferenceMembersRequestorView"));
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->findChild<QWidget*>(QStringLiteral("ContactListView"))->isVisible());
    const QRect anchor(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_EQ(shown->width(), int(std::ceil(0.8 * Requestor::kViewWidth)));
    EXPECT_EQ(shown->geometry().top(), anchor.bottom() + 1);
    EXPECT_NEAR(shown->geometry().center().x(), anchor.center().x(), 1);
    EXPECT_LE(shown->height(), dialog.view()->height());

    // A click elsewhere closes it and puts the button back.
    clickAt(dialog.messagesView(), QPoint(5, 5));
    EXPECT_EQ(popover(), nullptr);
    EXPECT_FALSE(header.isConferenceMembersShown());
    // The closed popover goes; the member view it held stays for the next one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), QLatin1String("ConferenceMembersPopover"));

    // A click on the button itself only closes it.
    ASSERT_NE(open(), nullptr);
    clickAt(button, button->rect().center());
    EXPECT_EQ(popover(), nullptr);
    EXPECT_FALSE(header.isConferenceMembersShown());

    // Full screen, either way, closes it.
    for (bool full : {true, false}) {
        ASSERT_NE(open(), nullptr);
        dialog.view()->setWindowState(full ? Qt::WindowFullScreen : Qt::WindowNoState);
        EXPECT_TRUE(zztest::waitFor([&] { return popover() == nullptr; }, 5000)) << full;
        EXPECT_FALSE(header.isConferenceMembersShown()) << full;
    }

    // A dialog leaving the screen takes the popover along.
    ASSERT_NE(open(), nullptr);
    dialog.view()->hide();
    EXPECT_EQ(popover(), nullptr);
    EXPECT_FALSE(header.isConferenceMembersShown());
    dialog.view()->show();

    // The dialog can go while it shows.
    ASSERT_NE(open(), nullptr);
}

TEST_F(ConferenceMembersTest, UserPhotoBesideTheEditorFollowsTheAvatarCache)
{
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* send = new QPushButton(&column);
    layout->addWidget(send);
    layout->addStretch(1);
    ChatDialogUserPhoto photo(manager(), layout);
    EXPECT_EQ(layout->indexOf(send), 0);
    EXPECT_EQ(layout->indexOf(photo.userImageView()), 1);
    EXPECT_EQ(photo.userImageView()->parentWidget(), &column);

    AvatarManager& avatars = *manager().avatarManager();
    // Requests for the picture go nowhere: a closed port on loopback.
    avatars.network().setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9));
    const QString email = QStringLiteral("me@zorq.zu");  // a domain that has avatars
    account().selfContact()->setEmail(email);
    const QString url = avatars.avatarUrl(email, ChatDialogUserPhoto::kAvatarType);
    ASSERT_FALSE(url.isEmpty());
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    const QString meta = url + QStringLiteral("\nMon, 01 Jan 2024 00:00:00 GMT");

    const QImage wait = Zorq::ImageNamed(QStringLiteral("wait_photo.png"));
    const QImage none = Zorq::ImageNamed(QStringLiteral("no_photo_large.png"));
    struct Case {
        const char* name;
        std::optional<AvatarCacheEntry> entry;
        QImage shown;
    };
    const Case cases[] = {
        {"NoEntry", std::nullopt, wait},
        {"Photo", AvatarCacheEntry{png, meta}, red},
        // Asked again; the cache answers at once and the photo stays waiting, no endless asking.
        {"EmptyData", AvatarCacheEntry{QByteArray(), meta}, wait},
        {"Undecodable", AvatarCacheEntry{QByteArray("not a picture"), meta}, none},
        {"NoPhoto", AvatarCacheEntry{QByteArray(), QString()}, none},
    };
    const Zorq::AgentContact anna = makeContact(QStringLiteral("anna@z"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        avatars.cacheManager().removeObject(url);
        if (c.entry)
            avatars.cacheManager().pushObject(*c.entry, url);
        photo.setContact(&anna);
        EXPECT_EQ(photo.userImageView()->contentImage().convertToFormat(QImage::Format_RGB32),
                  c.shown.convertToFormat(QImage::Format_RGB32));
    }

    // An answered request for the user's own avatar shows what came.
    avatars.cacheManager().pushObject(AvatarCacheEntry{png, meta}, url);
    photo.amDidFinishRequest(true, QStringLiteral("someone@z"), ChatDialogUserPhoto::kAvatarType);
    EXPECT_EQ(photo.userImageView()->contentImage().convertToFormat(QImage::Format_RGB32),
              none.convertToFormat(QImage::Format_RGB32));
    photo.amDidFinishRequest(true, email, ChatDialogUserPhoto::kAvatarType);
    EXPECT_EQ(photo.userImageView()->contentImage().convertToFormat(QImage::Format_RGB32), red);

    // A dialog whose account is gone shows no photo.
    Zorq::AgentContact stranger = anna;
    stranger.setAccountId(QStringLiteral("9_0"));
    photo.setContact(&stranger);
    EXPECT_EQ(photo.userImageView()->contentImage().convertToFormat(QImage::Format_RGB32),
              none.convertToFormat(QImage::Format_RGB32));
}

}  // namespace
