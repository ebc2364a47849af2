// Every control of the windows, chosen in the running application: the main
// menu, the contact-list pane's options menu, the contact menus of a contact,
// a phone contact and a conference, the chat header and the chat info panel.
// A command that only logs that it has nothing to run fails the walk, unless
// its window is on the list of windows still to come; a few effects are
// checked on the way. The tests share one application and run in order; the
// chats a burst opens in the background have an application of their own.
#include "RealApplication.h"

#include "PrivateBus.h"

#include "Classes/Desktop/FakeVOIPSession.h"

#include "ContactRows.h"

#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/FileSharing/FileSharingManager.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatMessagesArchiveListViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogTab.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatDialogConferenceMembers.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatInfoPanelViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ContactInfoToolTipWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListItemModel.h"
#include "Classes/Desktop/ViewControllers/ContactListToolbarViewController.h"
#include "Classes/Desktop/ViewControllers/ConferenceMembersRequestorViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/TabBarItemContactData.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/Views/PendingWindows.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainMenu.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdaterSettings.h"
#include "Classes/Desktop/WindowControllers/UpdaterWindowController.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/Statuses/OnlineStatusToolbarViewController.h"
#include "Classes/Desktop/WindowControllers/MenuCommandsHandler.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/UpdateChecks.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Bundle.h"
#include "Platform/Localized.h"

#include "ImClient/VeskMessageTypes.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWebEnginePage>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

using apptest::RealApplication;

const QString kContact = QStringLiteral("ivan@zorq.test");
// Kept out of the contact menus' walk (whose Ignore takes a contact off the list) for the chat's own checks.
const QString kChatContact = QStringLiteral("anna@zorq.test");
// A phone contact is known by its number.
const QString kPhoneContact = QStringLiteral("79001112233");
const QString kConference = QStringLiteral("1234@chat.zorq.test");
// Not yet authorized by the user: its chat shows the info panel.
const QString kUnauthorized = QStringLiteral("олег@zorq.test");

// The desktop's browser: the pages the application hands it.
class Browser final : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened << url; }

public:
    bool wasOpened(const QString& part) const
    {
        for (const QUrl& url : opened) {
            if (url.toString().contains(part))
                return true;
        }
        return false;
    }
    QList<QUrl> opened;
};

// The visible windows of one kind, by their object name.
QList<QWidget*> shownWindowsNamed(const QString& name)
{
    QList<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            shown << w;
    }
    return shown;
}

class ApplicationWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        browser = new Browser;
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), browser, "open");
        app = new RealApplication;
        started = app->start();
    }
    static void TearDownTestSuite()
    {
        delete app;
        app = nullptr;
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        delete browser;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << app->log().join(u'\n').toStdString();
        _mark = app->log().size();
        // A walk flips the display switches: every test starts from the full grouped list.
        AgentDataHolder& prefs = delegate().manager().dataHolder();
        prefs.setShowOnlineContactsOnly(false);
        prefs.setUseContactGroups(true);
        delegate().menuCommands().showContactListAction();
        app->settle();
    }
    // Nothing the test chose only logged that it has nothing to run.
    void TearDown() override
    {
        for (const QString& line : app->logSince(_mark)) {
            const QString unfinished = apptest::unfinishedCommand(line);
            EXPECT_TRUE(unfinished.isEmpty()) << unfinished.toStdString();
            if (const QString pending = apptest::pendingWindowOf(line); !pending.isEmpty())
                reachedPending.insert(pending);
        }
    }

    KelvorMacOSAppDelegate& delegate() { return app->delegate(); }
    IndependentContactListViewController& pane() { return *delegate().mainWindow().contactListViewController(); }
    ContactListViewController& list()
    {
        ContactListViewController* list = pane().listController();
        EXPECT_TRUE(list);
        return *list;
    }

    // The list's row of the contact, found in its current model.
    QModelIndex rowOf(const QString& contactId) { return listtest::findContactRow(*list().model(), contactId); }

    // The chat of the contact, opened and in front.
    ChatTabDialog* openChat(const QString& contactId)
    {
        const Zorq::AgentContact* contact = app->contact(contactId);
        EXPECT_TRUE(contact) << contactId.toStdString();
        if (!contact)
            return nullptr;
        delegate().chats().openChatForContact(*contact, Desktop::ShowCause::UserAsked, false);
        app->settle();
        IndependentChatManagerViewController* chats = delegate().mainWindow().chatManagerViewController();
        return chats ? chats->dialogForFullId(TabBarItemContactData::fullIdOf(contact->accountId(), contactId)) : nullptr;
    }
    static Desktop::ChatDialogViewController* dialogOf(ChatTabDialog* tab)
    {
        auto* page = tab ? qobject_cast<Desktop::ChatDialogPage*>(tab->view()) : nullptr;
        return page ? page->dialog() : nullptr;
    }
    bool dismissedA(const char* className) const
    {
        for (const QString& d : app->dismissed()) {
            if (d.startsWith(QLatin1String(className)))
                return true;
        }
        return false;
    }

    static RealApplication* app;
    static Browser* browser;
    static bool started;
    static QSet<QString> reachedPending;

private:
    qsizetype _mark = 0;
};

RealApplication* ApplicationWalk::app = nullptr;
Browser* ApplicationWalk::browser = nullptr;
bool ApplicationWalk::started = false;
QSet<QString> ApplicationWalk::reachedPending;

// The pane's toolbar and status strip are in the windows, and the toolbar's search filters the list.
TEST_F(ApplicationWalk, ToolbarAndStatusStripArePlaced)
{
    ContactListToolbarViewController* toolbar = delegate().mainWindow().contactListToolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->toolbar()->parentWidget(), delegate().mainWindow().window());
    EXPECT_TRUE(toolbar->toolbar()->isEnabled());
    OnlineStatusToolbarViewController* strip = delegate().mainWindow().statusStrip();
    ASSERT_TRUE(strip);
    EXPECT_TRUE(pane().view()->isAncestorOf(strip->view()));
    EXPECT_FALSE(strip->onlineStatusesToolbar()->isHidden());
    EXPECT_EQ(strip->onlineStatusMainButtonManager()->accountConnection(), app->mainAccount());

    QTest::keyClicks(toolbar->searchField(), QStringLiteral("iv"));
    EXPECT_EQ(list().searchField()->text(), QStringLiteral("iv"));
    toolbar->searchField()->clear();
    Q_EMIT toolbar->searchField()->textEdited(QString());
    EXPECT_TRUE(list().searchField()->text().isEmpty());
}

// Started with the window, the web engine and the pages' renderer wait for the first chat.
TEST_F(ApplicationWalk, WebEngineWarmedOnceTheWindowIsUp)
{
    EXPECT_TRUE(app->waitFor([] { return Desktop::ChatDialogWebView::isWarm(); }, 20000));
}

// The account's header above the list: mail, social network, micro-post, collapse.
TEST_F(ApplicationWalk, ContactListHeader)
{
    ContactListHeaderCellViewController& cell = *pane().headerViewController()->mainCellController();
    for (QPushButton* button : {cell.inboxButton(), cell.druvoButton(), cell.blogEditButton()}) {
        ASSERT_TRUE(button->isEnabled());
        button->click();
        app->settle();
    }
    QTest::mouseClick(cell.unreadEmailsInfoTextView(), Qt::LeftButton, {},
                      cell.unreadEmailsInfoTextView()->rect().center());
    // The micro-post editor grew out of the header's balloon.
    EXPECT_TRUE(delegate().windows().findWindowControllerForAccount(app->mainAccount()->accountConnectionId(),
                                                          QString::fromLatin1(AccountWindows::kBlogEditorWindow)));
    cell.nickButton()->click();  // collapses the lower part
    app->settle(600);
    cell.nickButton()->click();
    app->settle(600);
    EXPECT_TRUE(app->waitFor([] { return browser->wasOpened(QStringLiteral("start")); }, 20000));
}

TEST_F(ApplicationWalk, MainMenu)
{
    MainMenu& menu = *delegate().menuCommands().mainMenu();
    QStringList walked;
    for (int top = 0; top < MainMenu::kTopCount; ++top) {
        // Quitting ends the session the walk runs in.
        walked << app->walkMenu(menu.topMenu(top), [](QAction* item) {
            return MainMenu::commandOf(item) == QLatin1String("terminate:");
        });
        delegate().menuCommands().showContactListAction();
    }
    EXPECT_GT(walked.size(), 40) << walked.join(u'\n').toStdString();
    EXPECT_TRUE(delegate().windows().settingsWindowController());
    EXPECT_TRUE(dismissedA("QMessageBox"));  // about
    EXPECT_TRUE(app->waitFor([] { return browser->wasOpened(QStringLiteral("/help/")); }));
    // The visibility lists are open, listing the contacts.
    AccountWindowController* visibility = delegate().windows().findWindowControllerForAccount(
        app->mainAccount()->accountConnectionId(), QString::fromLatin1(AccountWindows::kVisibilityListsWindow));
    ASSERT_TRUE(visibility);
    EXPECT_TRUE(visibility->window()->isVisible());
    auto* table = visibility->window()->findChild<QTableView*>();
    ASSERT_TRUE(table);
    EXPECT_GT(table->model()->rowCount(), 0);
}

TEST_F(ApplicationWalk, PaneOptionsMenu)
{
    QMenu* options = pane().popupMenu();
    // Quitting, another account and a switch to one replace the session the walk runs in.
    const auto skip = [this](QAction* item) {
        return item->text() == Zorq::loc(QStringLiteral("OptMenuItem22Caption")) ||
               pane().changeAccountMenu()->actions().contains(item);
    };
    const bool avatars = delegate().manager().dataHolder().showAvatars();
    const QStringList walked = app->walkMenu(options, skip);
    EXPECT_GT(walked.size(), 20) << walked.join(u'\n').toStdString();
    // Each view mode was chosen once: the photos switch flipped.
    EXPECT_NE(delegate().manager().dataHolder().showAvatars(), avatars);
    EXPECT_TRUE(walked.contains(QLatin1String(" > ") + Zorq::loc(QStringLiteral("OptMenuItem6Caption"))));  // add group
    EXPECT_TRUE(app->waitFor([] { return browser->wasOpened(QStringLiteral("/help/")); }));
    // The account's pages go through its sign-on link.
    EXPECT_TRUE(app->waitFor([] { return browser->wasOpened(QStringLiteral("anketa")); }, 20000));
    EXPECT_TRUE(dismissedA("QMessageBox"));  // about

    // Search contact focuses the filter.
    app->trigger(delegate().menuCommands().mainMenu()->item({MainMenu::kContactsMenu, 6}));
    EXPECT_TRUE(list().searchField()->hasFocus() || QApplication::focusWidget() == list().searchField());
}

TEST_F(ApplicationWalk, ContactMenus)
{
    for (const QString& id : {kPhoneContact, kConference, kContact}) {
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(rowOf(id).isValid());
        const auto open = [this, id]() -> QMenu* {
            const QModelIndex row = rowOf(id);
            return row.isValid() ? list().contextMenuForItem(row) : nullptr;
        };
        // Ignoring would take the contact off the list: it comes last, and asks first.
        const bool conference = app->contact(id)->isConference();
        const int ignoreTag = conference ? int(ContactMenuProcessor::kConfIgnore) : int(ContactMenuProcessor::kIgnore);
        const auto isIgnore = [ignoreTag](QAction* item) { return item->data().toInt() == ignoreTag; };
        const QStringList walked = app->walkMenu(open, isIgnore);
        EXPECT_GT(walked.size(), 3) << walked.join(u'\n').toStdString();
        if (id == kPhoneContact) {
            // SMS opened the chat in SMS mode.
            Desktop::ChatDialogViewController* sms = dialogOf(openChat(kPhoneContact));
            ASSERT_TRUE(sms);
            EXPECT_TRUE(sms->isSmsMode());
        }
        QAction* ignore = nullptr;
        for (QAction* item : open()->actions())
            ignore = isIgnore(item) && item->isVisible() && item->isEnabled() ? item : ignore;
        ASSERT_TRUE(ignore);
        app->trigger(ignore);
        const QString asked = QStringLiteral("QMessageBox: ") +
                              Zorq::loc(conference ? QStringLiteral("ConferenceIgnoringAlertCaption")
                                                   : QStringLiteral("ContactIgnoringAlertCaption"));
        EXPECT_TRUE(app->dismissed().contains(asked)) << app->dismissed().join(u'\n').toStdString();
    }
    // Send file asked for the files; the contact's profile is open.
    EXPECT_TRUE(dismissedA("QFileDialog"));
    AccountWindowController* profile = delegate().windows().findWindowControllerForAccount(
        app->mainAccount()->accountConnectionId(), QString::fromLatin1(AccountWindows::kContactInfoWindow));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->window()->objectName(), QStringLiteral("ContactInfoQuestionnaireWindow"));
    EXPECT_TRUE(profile->window()->isVisible());
    EXPECT_TRUE(delegate().windows().findWindowControllerForAccount(app->mainAccount()->accountConnectionId(),
                                                          QString::fromLatin1(AccountWindows::kChatArchiveWindow)));
}

// Move to group offers the contact's other groups, the one the server names
// nothing by the title the list gives it.
TEST_F(ApplicationWalk, MoveToGroupOffersTheUnnamedGroup)
{
    QMenu* menu = list().contextMenuForItem(rowOf(QStringLiteral("petr@zorq.test")));
    ASSERT_TRUE(menu);
    QMenu* groups = nullptr;
    for (QAction* item : menu->actions())
        groups = item->data().toInt() == ContactMenuProcessor::kMoveToGroup && item->menu() ? item->menu() : groups;
    ASSERT_TRUE(groups);
    QStringList titles;
    for (const QAction* item : groups->actions())
        titles << item->text();
    EXPECT_TRUE(titles.contains(Zorq::loc(QStringLiteral("UnnamedContactGroupTitle")))) << titles.join(u'|').toStdString();
    EXPECT_FALSE(titles.contains(QString())) << titles.join(u'|').toStdString();
    menu->close();
}

TEST_F(ApplicationWalk, ChatHeader)
{
    ChatTabDialog* tab = openChat(kChatContact);
    ASSERT_TRUE(tab && tab->header());
    ChatDialogHeaderViewController& header = *tab->header();
    AccountWindowController* archive = nullptr;
    for (HyperLinkLabel* link : {header.photosLink(), header.druvoLink(), header.infoLink(), header.archiveLink()}) {
        ASSERT_TRUE(link->isVisible());
        // A link follows a click in the active window only; the window the
        // link before opened has taken that place, so the user clicks back first.
        link->window()->activateWindow();
        ASSERT_TRUE(app->waitFor([link] { return link->window()->isActiveWindow(); }));
        QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        app->settle();
    }
    archive = delegate().windows().findWindowControllerForAccount(app->mainAccount()->accountConnectionId(),
                                                        QString::fromLatin1(AccountWindows::kChatArchiveWindow));
    EXPECT_TRUE(archive);
    EXPECT_TRUE(app->waitFor([] { return browser->wasOpened(QStringLiteral("foto.")); }, 20000));

    // The ▾ button holds the contact menu, with the rename in place.
    ASSERT_TRUE(header.menuButton()->menu());
    EXPECT_EQ(header.menuButton()->menu(), header.contactMenu());
    QAction* rename = nullptr;
    Q_EMIT header.contactMenu()->aboutToShow();
    for (QAction* item : header.contactMenu()->actions()) {
        if (item->data().toInt() == 53 && item->isVisible())
            rename = item;
    }
    ASSERT_TRUE(rename);
    app->trigger(rename);
    EXPECT_TRUE(header.nickEditField()->isVisible());
    header.nickEditField()->clearFocus();
    app->settle();
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(header.collapseHeaderButton()),
                                    static_cast<QAbstractButton*>(header.blogEditButton())}) {
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            app->settle(400);
        }
    }
    // The rest of the menu; Ignore (walked in the list's menus) would close this chat.
    const QStringList walked = app->walkMenu(header.contactMenu(), [](QAction* item) {
        return item->data().toInt() == ContactMenuProcessor::kIgnore;
    });
    EXPECT_GT(walked.size(), 3) << walked.join(u'\n').toStdString();
}

TEST_F(ApplicationWalk, ChatInfoPanel)
{
    Desktop::ChatDialogViewController* dialog = dialogOf(openChat(kUnauthorized));
    ASSERT_TRUE(dialog && dialog->messagesController());
    Desktop::ChatMessagesListViewController& messages = *dialog->messagesController();
    ASSERT_TRUE(app->waitFor([&] { return messages.infoPanel() != nullptr; }));
    Desktop::ChatInfoPanelViewController& panel = *messages.infoPanel();
    EXPECT_EQ(panel.panelType(), 4);
    int clicked = 0;
    for (QPushButton* button : panel.buttons()) {
        if (button->isEnabled()) {
            button->click();
            app->settle();
            ++clicked;
        }
    }
    EXPECT_GT(clicked, 0);

    // The anti-spam button opens the preferences on their anti-spam page.
    panel.setPanelType(3);
    app->settle();
    QPushButton* antiSpam = nullptr;
    for (QPushButton* button : panel.buttons()) {
        if (button->text() == Zorq::loc(QStringLiteral("SetupAntiSpamCaption")))
            antiSpam = button;
    }
    ASSERT_TRUE(antiSpam);
    antiSpam->click();
    app->settle();
    ASSERT_TRUE(delegate().windows().settingsWindowController());
    EXPECT_EQ(delegate().windows().settingsWindowController()->currentPage(), QStringLiteral("AntispamSettingsViewController"));
}

// A file dropped on the editor or on the messages goes out to the chat's contact.
TEST_F(ApplicationWalk, FileDroppedOnTheEditorOrTheMessagesUploads)
{
    Desktop::ChatDialogViewController* dialog = dialogOf(openChat(kChatContact));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->messagesController());
    const struct {
        const char* name;
        QWidget* target;
    } drops[] = {{"zorq-walk-drop.txt", dialog->textView()->viewport()},
                 {"zorq-walk-drop-on-messages.txt", dialog->messagesController()->messagesView()}};
    for (const auto& d : drops) {
        QFile file(QDir::temp().filePath(QLatin1String(d.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("dropped");
        file.close();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file.fileName())});
        // As a drag from a file manager ends over it.
        const QPointF at = d.target->rect().center();
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.target, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.target, &move);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(d.target, &drop);
        EXPECT_TRUE(drop.isAccepted()) << d.name;
        // The upload's line is in the chat's history.
        const auto hasLine = [this, &d] {
            const Zorq::AgentChatMessagesList* history = app->mainAccount()->history().getUserChatHistory(kChatContact);
            bool found = false;
            for (qsizetype i = 0; history && i < history->count(); ++i)
                found = found || history->at(i)->text().contains(QLatin1String(d.name));
            app->mainAccount()->history().releaseUserChatHistory(kChatContact);
            return found;
        };
        EXPECT_TRUE(app->waitFor(hasLine)) << d.name;
        file.remove();
    }
}

// The user's own photo fills the send buttons' column, beside the editor.
TEST_F(ApplicationWalk, UserPhotoUnderTheSendButton)
{
    Desktop::ChatDialogViewController* dialog = dialogOf(openChat(kChatContact));
    ASSERT_TRUE(dialog);
    QWidget* photo = dialog->findChild<QWidget*>(QStringLiteral("ChatDialogUserPhoto"));
    ASSERT_TRUE(photo && photo->isVisible());
    const auto inDialog = [dialog](const QWidget* w) { return QRect(w->mapTo(dialog, QPoint()), w->size()); };
    const QRect send = inDialog(dialog->sendMessageButton());
    const QRect own = inDialog(photo);
    const QRect editor = inDialog(dialog->textView());
    EXPECT_GE(own.top(), send.bottom());
    EXPECT_GT(own.left(), editor.right());
    EXPECT_LT(own.left(), send.right());
    // The editor starts at the top of its row, level with the button.
    EXPECT_LT(editor.top(), send.bottom());
}

// The pane's add button and both "add contact" items of the main menu open the
// people search; an e-mail search lists the person, and Cancel closes both windows.
TEST_F(ApplicationWalk, PeopleSearch)
{
    const QString main = app->mainAccount()->accountConnectionId();
    const QString kind = QString::fromLatin1(AccountWindows::kSearchContactParamsWindow);
    const auto search = [&] { return delegate().windows().findWindowControllerForAccount(main, kind); };
    const std::function<void()> openers[] = {
        [&] { pane().addFriendsButton()->click(); },
        [&] { app->trigger(delegate().menuCommands().mainMenu()->item({MainMenu::kContactsMenu, 0})); },
        [&] { app->trigger(delegate().menuCommands().mainMenu()->item({MainMenu::kContactsMenu, 7})); },
    };
    for (const auto& open : openers) {
        if (search())
            search()->close();
        app->settle();
        ASSERT_FALSE(search());
        open();
        app->settle();
        ASSERT_TRUE(search());
        EXPECT_EQ(search()->window()->objectName(), kind);
        EXPECT_TRUE(search()->window()->isVisible());
    }
    QWidget* window = search()->window();
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("emailTextField"));
    ASSERT_TRUE(field);
    field->setText(QStringLiteral("olga@zorq.test"));
    QPushButton* find = RealApplication::buttonTitled(*window, QStringLiteral("FindButtonCaption"));
    ASSERT_TRUE(find && find->isEnabled());
    find->click();
    QWidget* results = app->waitForWindow(QStringLiteral("ContactsSearchResultsWindowController"));
    ASSERT_TRUE(results);
    EXPECT_FALSE(window->isVisible());
    QPushButton* cancel = RealApplication::buttonTitled(*results, QStringLiteral("CancelButtonCaption"));
    ASSERT_TRUE(cancel);
    cancel->click();
    app->settle();
    EXPECT_FALSE(search());
}

// Resting on a contact row opens its card beside the list; its profile
// button opens the profile, its reply link the micro-post editor, and the
// card goes half a second after the pointer left.
TEST_F(ApplicationWalk, HoverCard)
{
    delegate().manager().dataHolder().setShowContactInfoToolTipWindow(true);
    const QString main = app->mainAccount()->accountConnectionId();
    const auto hover = [&]() -> ContactInfoToolTipWindowController* {
        const QModelIndex row = rowOf(kChatContact);
        EXPECT_TRUE(row.isValid());
        list().listView()->scrollTo(row);
        QWidget* viewport = list().listView()->viewport();
        const QPoint at = list().listView()->visualRect(row).center();
        QHelpEvent tip(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &tip);
        app->settle();
        ContactInfoToolTipWindowController* card = list().toolTipWindowController();
        if (card)
            card->setPointerLocationProvider([] { return QPoint(-1000, -1000); });
        return card;
    };
    ContactInfoToolTipWindowController* card = hover();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->window()->objectName(), QStringLiteral("ContactInfoToolTipWindowController"));
    EXPECT_EQ(card->contact()->getId(), kChatContact);
    const Zorq::AgentContact* shown = app->contact(kChatContact);
    EXPECT_EQ(card->userNickLabel()->text(), shown->nickname().isEmpty() ? kChatContact : shown->nickname());
    // The status in words, and the window in the balloon's shape.
    EXPECT_FALSE(card->statusTextLabel()->text().isEmpty());
    EXPECT_TRUE(card->statusTextLabel()->text().startsWith(ShownStatusTitle(*shown)));
    EXPECT_FALSE(card->window()->mask().isEmpty());
    // The card keeps inside the screen's visible frame.
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(card->window()->frameGeometry()));

    const auto profile = [&] {
        return delegate().windows().findWindowControllerForAccount(main, QString::fromLatin1(AccountWindows::kContactInfoWindow));
    };
    if (profile())
        profile()->close();
    card->contactInfoButton()->click();
    app->settle();
    ASSERT_TRUE(profile());
    EXPECT_TRUE(profile()->window()->isVisible());
    profile()->close();
    app->settle();

    card = hover();
    ASSERT_TRUE(card);
    const auto editor = [&] {
        return delegate().windows().findWindowControllerForAccount(main, QString::fromLatin1(AccountWindows::kBlogEditorWindow));
    };
    EXPECT_TRUE(card->didHyperlinkClick(card->answerBlogLabel(), card->answerBlogLabel()->hyperLinkUrl()));
    app->settle();
    EXPECT_FALSE(list().toolTipWindowController() && list().toolTipWindowController()->isVisible());
    ASSERT_TRUE(editor());
    editor()->close();
    app->settle();

    card = hover();
    ASSERT_TRUE(card);
    // The close is put off, not done at once; then it comes.
    card->performClose();
    EXPECT_TRUE(list().toolTipWindowController());
    EXPECT_TRUE(app->waitFor([&] { return list().toolTipWindowController() == nullptr; }, 3000));
}

// A contact's birthday opens a reminder of its own each time; its message button opens the chat.
TEST_F(ApplicationWalk, BirthdayReminder)
{
    const auto reminders = [] { return shownWindowsNamed(QStringLiteral("BirthdayWindowController")); };
    const qsizetype before = reminders().size();
    delegate().manager().notifyOnContactBirthDay(*app->contact(kChatContact));
    delegate().manager().notifyOnContactBirthDay(*app->contact(kChatContact));
    app->settle();
    ASSERT_EQ(reminders().size(), before + 2);
    QPushButton* message = nullptr;
    for (QPushButton* button : reminders().last()->findChildren<QPushButton*>())
        message = button->text() == Zorq::loc(QStringLiteral("MessageButtonCaption")) ? button : message;
    ASSERT_TRUE(message);
    message->click();
    app->settle();
    EXPECT_EQ(reminders().size(), before + 1);
    IndependentChatManagerViewController* chats = delegate().mainWindow().chatManagerViewController();
    ASSERT_TRUE(chats);
    EXPECT_TRUE(chats->dialogForFullId(
        TabBarItemContactData::fullIdOf(app->contact(kChatContact)->accountId(), kChatContact)));

    // Congratulating reuses the account's reminder.
    AccountWindowController* congratulation =
        delegate().contactWindows().openCongratulationWindowForContact(*app->contact(kChatContact), app->mainAccount());
    ASSERT_TRUE(congratulation);
    EXPECT_EQ(congratulation->window()->objectName(), QStringLiteral("BirthdayWindowController"));
    EXPECT_EQ(delegate().contactWindows().openCongratulationWindowForContact(*app->contact(kUnauthorized), app->mainAccount()),
              congratulation);
    congratulation->close();
}

// Escape does what the window's Close or Cancel does: the birthday
// reminder, Software Update (its check refused here) and My statuses close.
TEST_F(ApplicationWalk, EscapeClosesTheSmallWindows)
{
    const QString main = app->mainAccount()->accountConnectionId();
    // Bound and never listening for the whole test: a port given back could be taken by another test's server.
    QTcpSocket closed;
    ASSERT_TRUE(closed.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    const int closedPort = closed.localPort();
    UpdaterSettings updates;
    updates.updateServer = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    delegate().updates().setSettings(updates);

    // The account's window of a kind (a walk may have opened it before), or
    // the reminder a birthday opens: the one that was not there before.
    const auto accountWindow = [&](const char* kind) -> QWidget* {
        AccountWindowController* controller = delegate().windows().findWindowControllerForAccount(main, QString::fromLatin1(kind));
        return controller ? controller->window() : nullptr;
    };
    const auto reminders = [] { return shownWindowsNamed(QStringLiteral("BirthdayWindowController")); };
    const QList<QWidget*> remindersBefore = reminders();
    struct Case {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> window;
    };
    const Case cases[] = {
        {"birthday reminder", [&] { delegate().manager().notifyOnContactBirthDay(*app->contact(kChatContact)); },
         [&]() -> QWidget* {
             for (QWidget* w : reminders()) {
                 if (!remindersBefore.contains(w))
                     return w;
             }
             return nullptr;
         }},
        {"Software Update", [&] { delegate().updates().checkForUpdatesAction(); },
         [&] { return accountWindow(UpdaterWindowController::kClassName); }},
        {"My statuses", [&] { delegate().windows().openCustomStatusWindowForAccount(app->mainAccount()); },
         [&] { return accountWindow(AccountWindows::kCustomStatusesWindow); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QPointer<QWidget> window;
        // Software Update first checks; its error view has the Cancel.
        ASSERT_TRUE(app->waitFor([&] {
            window = c.window();
            const QList<QPushButton*> buttons = window ? window->findChildren<QPushButton*>() : QList<QPushButton*>();
            return window && window->isVisible() &&
                   std::any_of(buttons.begin(), buttons.end(), [](const QPushButton* b) { return b->isVisible(); });
        }));
        window->activateWindow();
        app->waitFor([&] { return window->isActiveWindow(); }, 2000);
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_TRUE(app->waitFor([&] { return !window || !window->isVisible(); }, 3000));
    }
    EXPECT_FALSE(delegate().windows().findWindowControllerForAccount(main, QString::fromLatin1(UpdaterWindowController::kClassName)));
    delegate().updates().setSettings({});
}

// Quit, left out of the walks, ends the running event loop (the executable's
// then stops the application).
// A walk of its own application, made with a session standing in for the call
// layer's: registered before the application starts, it is the session the
// application hands its call windows.
class CallWindowsWalk : public ApplicationWalk {
protected:
    static void SetUpTestSuite()
    {
        session = new FakeVOIPSession;
        ApplicationWalk::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        ApplicationWalk::TearDownTestSuite();
        delete session;
        session = nullptr;
    }
    static FakeVOIPSession* session;
};

FakeVOIPSession* CallWindowsWalk::session = nullptr;

// The chat's call button opens the call window. A ringing call (its state
// told by the stand-in session) opens the incoming-call window, whose answer
// opens the chat and prepares its call window once the session answered, and
// whose decline reaches the session.
TEST_F(CallWindowsWalk, FromTheChatAndARingingCall)
{
    // The server's list names no contact on a client that takes calls.
    Zorq::AgentContact* callee = app->mainAccount()->contactList()->findContact(kChatContact);
    ASSERT_TRUE(callee);
    callee->setFeatureFlags(callee->featureFlags() | Zorq::kFeatureCallsA);
    FakeVOIPSession& session = *this->session;
    session.setAccount(app->mainAccount());
    Desktop::ChatDialogViewController* dialog = dialogOf(openChat(kChatContact));
    ASSERT_TRUE(dialog);
    dialog->callsAndFiles()->setContact(*callee);
    ASSERT_TRUE(dialog->callButton()->isEnabled());
    dialog->callButton()->click();
    app->settle();
    ChatVideoWindowController* callWindow = dialog->callsAndFiles()->videoController();
    ASSERT_TRUE(callWindow);
    EXPECT_TRUE(callWindow->window()->isVisible());
    EXPECT_EQ(session.recorded().value(0), QStringLiteral("startCall %1 0").arg(kChatContact));
    callWindow->closeWithoutStop();
    {
        session.calls.clear();
        session.setBuddyUID(kChatContact);
        session.setState(CallState::Ringing);
        app->settle();
        DesktopIncomingCallViewHelper* helper = delegate().calls().incomingCalls();
        ASSERT_TRUE(helper);
        ASSERT_TRUE(helper->windowController());
        IncomingCallViewController* ringing = helper->windowController()->incomingCallViewController();
        EXPECT_TRUE(helper->windowController()->window()->isVisible());
        EXPECT_EQ(ringing->fromTextField()->text(), QStringLiteral("Анна"));
        ringing->cancelButton()->click();
        EXPECT_FALSE(helper->windowController()->window()->isVisible());
        EXPECT_EQ(session.recorded(), QStringList{QStringLiteral("stopCall")});

        session.calls.clear();
        session.setState(CallState::Idle);
        session.setState(CallState::Ringing);
        app->settle();
        ASSERT_TRUE(helper->windowController()->window()->isVisible());
        ringing->acceptVideoButton()->click();
        app->settle();
        EXPECT_EQ(session.recorded(), QStringList{QStringLiteral("accept 1")});
        ASSERT_TRUE(session.acceptSuccess);
        session.acceptSuccess();
        app->settle();
        EXPECT_TRUE(callWindow->window()->isVisible());
        EXPECT_EQ(session.videoView, callWindow->videoView());
        // The call's account knows the contact: the title names it.
        EXPECT_EQ(callWindow->window()->windowTitle(),
                  Platform::LocalizedString(QStringLiteral("_voip_call_window_title")) + QStringLiteral(" Анна"));
        callWindow->closeWithoutStop();
    }
    session.setState(CallState::Idle);
}

TEST_F(ApplicationWalk, QuitFromTheOptionsMenu)
{
    QAction* quit = nullptr;
    for (QAction* item : pane().popupMenu()->actions())
        quit = item->text() == Zorq::loc(QStringLiteral("OptMenuItem22Caption")) ? item : quit;
    ASSERT_TRUE(quit);
    // The application's own loop, as the executable runs it.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    limit.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
}

// The list of pending windows holds nothing the walk could not reach any more.
// The contact menu's Call places the call: the application's call session
// asks the server for a call session, and hanging up frees it again.
TEST_F(ApplicationWalk, CallItemStartsTheCall)
{
    const QString petr = QStringLiteral("petr@zorq.test");
    ASSERT_TRUE(rowOf(petr).isValid());
    QMenu* menu = list().contextMenuForItem(rowOf(petr));
    ASSERT_TRUE(menu);
    QAction* call = nullptr;
    for (QAction* item : menu->actions())
        call = item->data().toInt() == ContactMenuProcessor::kCall && item->isVisible() && item->isEnabled() ? item : call;
    ASSERT_TRUE(call);
    VOIPSession& session = VOIPSession::sharedInstance();
    app->trigger(call);
    EXPECT_TRUE(app->waitFor([&] { return session.state() != CallState::Idle; }));
    EXPECT_EQ(session.buddyUID(), petr);
    // 0x1097: the call-session request.
    EXPECT_TRUE(app->waitFor([this] { return !app->server().packets(0x1097).empty(); }));
    session.stopCall();
    EXPECT_TRUE(app->waitFor([&] { return session.state() == CallState::Idle; }));
}

TEST_F(ApplicationWalk, PendingWindowsMet)
{
    for (const Desktop::PendingWindow& pending : Desktop::kPendingWindows) {
        if (!reachedPending.contains(QString::fromLatin1(pending.name)))
            std::printf("pending window not reached by the walk: %s (%s)\n", pending.name, pending.what);
    }
}

// A burst reaching a minimized window opens its chats without building their
// pages; each page, built once its chat comes into view, shows every message
// of its contact, once and in order. Its own application: the burst is the
// server's script.
TEST(BackgroundChats, PagesBuiltWhenInViewShowEveryMessageInOrder)
{
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:crowd");
    setup.readyContact = QStringLiteral("c01@zorq.test");
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    d.mainWindow().window()->showMinimized();
    // "spread K" from c01 and c02 in turn, once the window is minimized.
    app.server().play(QStringLiteral("incoming:spread:6:2"));
    IndependentChatManagerViewController& chats = *d.mainWindow().chatManagerViewController();
    AccountConnection& account = *app.mainAccount();
    const QStringList senders{QStringLiteral("c01@zorq.test"), QStringLiteral("c02@zorq.test")};
    ASSERT_TRUE(app.waitFor(
        [&] {
            return chats.openedChatsContactIds() == senders && account.counters().read(senders[0]).unreadChat == 3 &&
                   account.counters().read(senders[1]).unreadChat == 3;
        },
        30000))
        << chats.openedChatsContactIds().join(u' ').toStdString();
    const auto pageOf = [&](int tab) { return qobject_cast<Desktop::ChatDialogPage*>(chats.chatDialogAtIndex(tab)->view()); };
    for (int tab : {0, 1}) {
        ASSERT_TRUE(pageOf(tab)) << tab;
        EXPECT_FALSE(pageOf(tab)->isBuilt()) << tab;
    }

    struct Case {
        const char* name;
        std::function<void()> bringIntoView;
        int tab;
        QList<int> shown;
        QList<int> others;
    };
    const Case cases[] = {
        {"the selected chat as the window comes back", [&] { d.mainWindow().window()->showNormal(); }, 0, {1, 3, 5}, {2, 4, 6}},
        {"the other chat as its tab is selected", [&] { chats.tabView()->setCurrentIndex(1); }, 1, {2, 4, 6}, {1, 3, 5}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(pageOf(c.tab)->isBuilt()) << c.name;
        c.bringIntoView();
        app.settle();
        Desktop::ChatDialogViewController* dialog = pageOf(c.tab)->builtDialog();
        ASSERT_TRUE(dialog) << c.name;
        const auto at = [](const QString& text, int k) {
            return text.indexOf(QRegularExpression(QStringLiteral("\\bspread %1\\b").arg(k)));
        };
        QString text;
        app.waitFor(
            [&] {
                text = app.pageText(*dialog);
                return at(text, c.shown.last()) >= 0;
            },
            20000);
        int previous = -1;
        for (int k : c.shown) {
            const int position = at(text, k);
            EXPECT_GT(position, previous) << c.name << ": spread " << k << " in\n" << text.toStdString();
            EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("\\bspread %1\\b").arg(k))), 1) << c.name << ": " << k;
            previous = position;
        }
        for (int k : c.others)
            EXPECT_LT(at(text, k), 0) << c.name << ": spread " << k;
    }
}


// Counts the widgets it watches being shown.
class ShowCounter final : public QObject {
    Q_OBJECT
public:
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++shown;
        return QObject::eventFilter(watched, event);
    }
};

// Quitting with chats opened behind the one in front and never seen shows
// none of their pages, so none builds its dialog: the services a dialog is
// built from (the call session first) are gone by then. Its own application:
// it is torn down in the middle of the test.
TEST(BackgroundChats, QuittingBuildsNoPageLeftUnseen)
{
    auto app = std::make_unique<RealApplication>();
    ASSERT_TRUE(app->start()) << app->log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app->delegate();
    d.chats().openChatForContact(*app->contact(kChatContact), Desktop::ShowCause::UserAsked, false);
    for (const char* behind : {"ivan@zorq.test", "petr@zorq.test", "oleg@zorq.test"})
        d.chats().openChatForContact(*app->contact(QString::fromLatin1(behind)), Desktop::ShowCause::Event, false);
    app->settle();
    IndependentChatManagerViewController& chats = *d.mainWindow().chatManagerViewController();
    ShowCounter counter;
    int unseen = 0;
    for (int tab = 0; tab < chats.tabView()->count(); ++tab) {
        auto* page = qobject_cast<Desktop::ChatDialogPage*>(chats.chatDialogAtIndex(tab)->view());
        ASSERT_TRUE(page) << tab;
        if (!page->isBuilt()) {
            page->installEventFilter(&counter);
            ++unseen;
        }
    }
    ASSERT_EQ(unseen, 3);
    app.reset();
    EXPECT_EQ(counter.shown, 0);
}


// A row double-clicked as a user does it, on the row's centre.
void doubleClickRow(ContactListViewController& list, const QModelIndex& row)
{
    list.listView()->scrollTo(row);
    const QPoint at = list.listView()->visualRect(row).center();
    QTest::mouseClick(list.listView()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list.listView()->viewport(), Qt::LeftButton, {}, at);
}

// Opening a contact's chat takes its desktop notices off the screen, and no
// one else's: Ivan writes while Anna's chat is in front, his notice shows on
// the notification server, and a double click on his row closes it.
TEST(ChatOpening, ClosesTheNoticesOfItsContact)
{
    if (!wintest::PrivateBus::toolsPresent())
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    wintest::PrivateBus bus;
    ASSERT_TRUE(bus.startNotificationServer());
    RealApplication app;
    RealApplication::ServerSetup setup;
    // Ivan writes once the user has written "ready" to Anna.
    setup.session = QStringLiteral("ack,clist:login,said:ready,incoming:burst:1");
    setup.notificationBus = bus.address();
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    // Signed in: the list has taken the signed-out panel's place (which then
    // brings forward what is unread) and notices are no longer held for offline messages.
    ASSERT_TRUE(app.waitFor([&] {
        const auto running = [](const QAbstractAnimation* a) { return a->state() == QAbstractAnimation::Running; };
        const auto animations = d.mainWindow().contactListViewController()->findChildren<QAbstractAnimation*>();
        return !d.events().waitForAllOfflineMessages() && std::none_of(animations.begin(), animations.end(), running);
    }));

    d.chats().openChatForContact(*app.contact(kChatContact), Desktop::ShowCause::UserAsked, false);
    app.settle();
    IndependentChatManagerViewController& chats = *d.mainWindow().chatManagerViewController();
    auto* page = qobject_cast<Desktop::ChatDialogPage*>(
        chats.dialogForFullId(TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), kChatContact))->view());
    ASSERT_TRUE(page && page->dialog());
    Desktop::ChatDialogViewController& anna = *page->dialog();
    QTest::keyClicks(anna.textView(), QStringLiteral("ready"));
    ASSERT_TRUE(app.waitFor([&] { return anna.sendMessageButton()->isEnabled(); }));
    anna.sendMessageButton()->click();

    // The server numbers its notices from 1 in the order they come.
    uint noticeId = 0;
    ASSERT_TRUE(app.waitFor([&] {
        const auto calls = bus.notificationCalls(QStringLiteral("Notify"));
        for (size_t k = 0; k < calls.size(); ++k)
            noticeId = calls[k].value(4).toString().contains(QLatin1String("burst 1")) ? uint(k + 1) : noticeId;
        return noticeId != 0;
    }, 20000));
    const auto closed = [&] {
        QList<uint> ids;
        for (const QVariantList& call : bus.notificationCalls(QStringLiteral("CloseNotification")))
            ids << call.value(0).toUInt();
        return ids;
    };
    app.settle(300);
    EXPECT_TRUE(closed().isEmpty());

    ContactListViewController& list = *d.mainWindow().contactListViewController()->listController();
    const QModelIndex ivan = listtest::findContactRow(*list.model(), kContact);
    ASSERT_TRUE(ivan.isValid());
    doubleClickRow(list, ivan);
    EXPECT_TRUE(app.waitFor([&] { return closed().contains(noticeId); }));
    EXPECT_EQ(closed(), QList<uint>{noticeId});
}

// A conference member the list does not hold, double-clicked in the
// conference's members, opens the add-contact window for that member.
TEST(ConferenceMembers, DoubleClickOnATemporaryMemberOffersToAddIt)
{
    RealApplication app;
    RealApplication::ServerSetup setup;
    // The conference 5001 has ivan, anna and olga, who is not on the list.
    setup.session = QStringLiteral("ack,clist:members");
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    const QString team = QStringLiteral("5001@chat.zorq.test");
    const QString olga = QStringLiteral("olga@zorq.test");
    d.chats().openChatForContact(*app.contact(team), Desktop::ShowCause::UserAsked, false);
    app.settle();
    auto* tab = dynamic_cast<Desktop::ChatDialogTab*>(d.mainWindow().chatManagerViewController()->dialogForFullId(
        TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), team)));
    ASSERT_TRUE(tab && tab->dialog() && tab->header() && tab->conferenceMembers());
    // The members button shows them.
    QTest::mouseClick(tab->header()->conferenceMembersButton(), Qt::LeftButton);
    ConferenceMembersRequestorViewController* members = tab->conferenceMembers()->conferenceContactsController();
    ASSERT_TRUE(members);
    ContactListViewController& list = *members->membersController();
    ASSERT_TRUE(app.waitFor([&] { return listtest::findContactRow(*list.model(), olga).isValid(); }));

    doubleClickRow(list, listtest::findContactRow(*list.model(), olga));
    // The window opens modal for the chat's window; looked at before the dismisser of modal windows sees it.
    QDialog* addition = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("ContactAdditionRequestWindowController") && w->isVisible())
            addition = qobject_cast<QDialog*>(w);
    }
    ASSERT_TRUE(addition);
    EXPECT_EQ(addition->parentWidget(), d.mainWindow().window());
    auto* who = addition->findChild<QLabel*>(QStringLiteral("contactInfoLabel"));
    ASSERT_TRUE(who);
    EXPECT_TRUE(who->text().contains(olga)) << who->text().toStdString();
    // No chat opened for the member.
    EXPECT_FALSE(d.mainWindow().chatManagerViewController()->dialogForFullId(
        TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), olga)));
}

// Every question asked before something goes for good keeps it when the user
// presses Enter: its default button is the one that removes nothing. Each row
// asks the question as the user does and answers it with Enter, where the
// keyboard is in the question; nothing changes on the server or on disk.
TEST(RemovalQuestions, EnterKeepsWhatEachWouldRemove)
{
    RealApplication app;
    ASSERT_TRUE(app.start()) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    AccountConnection& account = *app.mainAccount();
    ContactListViewController& list = *d.mainWindow().contactListViewController()->listController();
    IndependentChatManagerViewController& chats = *d.mainWindow().chatManagerViewController();
    d.manager().dataHolder().setConfirmChatDialogUnsentTextClosing(true);
    // A message of Anna's for her archive.
    app.server().play(QStringLiteral("incoming:from:0:anna@zorq.test:keep me"));
    ASSERT_TRUE(app.waitFor([&] {
        return chats.dialogForFullId(TabBarItemContactData::fullIdOf(account.accountConnectionId(), kChatContact));
    })) << "the message opened no chat";

    QStringList asked;
    QList<QMessageBox::ButtonRole> defaults;
    app.setDialogAnswer([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box || !box->isVisible())
            return false;
        asked << box->text();
        defaults << (box->defaultButton() ? box->buttonRole(box->defaultButton()) : QMessageBox::InvalidRole);
        QWidget* keys = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(keys, Qt::Key_Return);
        return true;
    });
    // The contact's list menu item with the tag, triggered.
    const auto fromMenu = [&](const QString& id, int tag) {
        return [&, id, tag] {
            QMenu* menu = list.contextMenuForItem(listtest::findContactRow(*list.model(), id));
            ASSERT_TRUE(menu) << id.toStdString();
            QAction* item = nullptr;
            for (QAction* action : menu->actions())
                item = action->data().toInt() == tag && action->isEnabled() ? action : item;
            ASSERT_TRUE(item) << id.toStdString() << " has no item " << tag;
            app.trigger(item);
        };
    };
    // The contact's chat, opened and in front.
    const auto openChat = [&](const QString& id) -> Desktop::ChatDialogViewController* {
        d.chats().openChatForContact(*app.contact(id), Desktop::ShowCause::UserAsked, false);
        app.settle();
        ChatTabDialog* tab = chats.dialogForFullId(TabBarItemContactData::fullIdOf(account.accountConnectionId(), id));
        auto* page = tab ? qobject_cast<Desktop::ChatDialogPage*>(tab->view()) : nullptr;
        return page ? page->dialog() : nullptr;
    };
    const auto listed = [&](const QString& id) {
        return [&, id] { return app.contact(id) && !(app.contact(id)->flags() & 0x10); };
    };
    AccountWindowController* profile = nullptr;
    Desktop::ChatArchiveViewController* archive = nullptr;
    ChatTabDialog* anna = nullptr;
    const struct {
        const char* question;
        std::function<void()> ask;
        std::function<bool()> kept;
    } rows[] = {
        {"delete a contact", fromMenu(kContact, ContactMenuProcessor::kDelete), listed(kContact)},
        {"leave a conference", fromMenu(kConference, ContactMenuProcessor::kConfLeave), listed(kConference)},
        {"ignore a contact", fromMenu(kContact, ContactMenuProcessor::kIgnore), listed(kContact)},
        {"ignore a conference", fromMenu(kConference, ContactMenuProcessor::kConfIgnore), listed(kConference)},
        {"remove a conference member",
         [&] {
             ContactMenuProcessor& members = list.menuProcessor();
             members.setAccountConnection(&account);
             members.setParentConferenceId(kConference);
             members.setContactId(kContact);
             members.setWindow(d.mainWindow().window());
             members.confirmContactConferenceRemoval(*app.contact(kContact));
             app.settle();
             members.setParentConferenceId(QString());
         },
         listed(kContact)},
        {"delete a contact from the profile",
         [&] {
             profile = d.contactWindows().openContactInfoWindowForAccountConnection(&account, nullptr,
                                                                                   *app.contact(kContact));
             ASSERT_TRUE(profile);
             QPushButton* remove = RealApplication::buttonTitled(*profile->window(), QStringLiteral("RemoveContactCaption"));
             ASSERT_TRUE(app.waitFor([&] { return remove && remove->isVisible(); }));
             remove->click();
             app.settle();
         },
         [&] { return listed(kContact)() && profile && profile->window()->isVisible(); }},
        {"take a person off the ignore list to add them",
         [&] {
             Zorq::AgentContactInfo ignored;
             ignored.setEmail(QStringLiteral("spam@zorq.test"));
             ignored.setAccountId(account.accountConnectionId());
             profile = d.contactWindows().openContactInfoWindowForAccountConnection(&account, &ignored,
                                                                                   Zorq::AgentContact());
             ASSERT_TRUE(profile);
             QPushButton* add = RealApplication::buttonTitled(*profile->window(), QStringLiteral("AddContactCaption"));
             ASSERT_TRUE(app.waitFor([&] { return add && add->isVisible(); }));
             add->click();
             app.settle();
         },
         [&] { return account.contactList()->findIgnoredContact(QStringLiteral("spam@zorq.test")) != nullptr; }},
        {"report spam, which deletes the contact",
         [&] {
             Desktop::ChatDialogViewController* chat = openChat(kUnauthorized);
             ASSERT_TRUE(chat && chat->messagesController());
             ASSERT_TRUE(app.waitFor([&] { return chat->messagesController()->infoPanel() != nullptr; }));
             Desktop::ChatInfoPanelViewController& panel = *chat->messagesController()->infoPanel();
             panel.setPanelType(2);
             app.settle();
             QPushButton* spam = nullptr;
             for (QPushButton* button : panel.buttons())
                 spam = button->text() == Zorq::loc(QStringLiteral("SpamCaption")) ? button : spam;
             ASSERT_TRUE(spam);
             spam->click();
             app.settle();
         },
         [&] { return app.contact(kUnauthorized) != nullptr; }},
        {"delete messages from the archive",
         [&] {
             QWidget* window = d.chats().openChatFullArchiveForContact(*app.contact(kChatContact));
             ASSERT_TRUE(window);
             archive = window->window()->findChild<Desktop::ChatArchiveViewController*>();
             ASSERT_TRUE(archive);
             ASSERT_TRUE(app.waitFor([&] { return archive->messagesController()->currVisibleItems() > 0; }));
             archive->messagesController()->selectChatMessage(
                 Desktop::ChatDialogMessagesViewProcessor::messageHtmlBlockId(0));
             ASSERT_TRUE(app.waitFor([&] { return !archive->messagesController()->selectedMessages().isEmpty(); }));
             archive->deleteAction();
             app.settle();
         },
         [&] { return archive && archive->messagesController()->selectedMessages().size() == 1 &&
                      archive->messagesController()->currVisibleItems() > 0; }},
        {"close a chat with unsent text",
         [&] {
             Desktop::ChatDialogViewController* chat = openChat(kChatContact);
             ASSERT_TRUE(chat);
             const QString fullId = TabBarItemContactData::fullIdOf(account.accountConnectionId(), kChatContact);
             anna = chats.dialogForFullId(fullId);
             chat->textView()->setPlainText(QStringLiteral("not sent yet"));
             // As the tab's close button does.
             emit chats.tabStrip()->tabBar()->tabCloseRequested(chats.indexOfFullId(fullId));
             app.settle();
         },
         [&] {
             ChatTabDialog* open =
                 chats.dialogForFullId(TabBarItemContactData::fullIdOf(account.accountConnectionId(), kChatContact));
             auto* page = open ? qobject_cast<Desktop::ChatDialogPage*>(open->view()) : nullptr;
             return open == anna && page && page->dialog() &&
                    page->dialog()->textView()->toPlainText() == QLatin1String("not sent yet");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.question);
        const size_t changes = app.server().packets(Qeb::VESK_CS_MODIFY_CONTACT).size() +
                               app.server().packets(Qeb::VESK_CS_ADD_CONTACT).size();
        asked.clear();
        defaults.clear();
        row.ask();
        ASSERT_TRUE(app.waitFor([&] { return !asked.isEmpty(); })) << "nothing was asked";
        app.settle(300);
        // One question, whose default button refuses.
        EXPECT_EQ(defaults.size(), 1) << asked.join(u'|').toStdString();
        for (QMessageBox::ButtonRole role : defaults)
            EXPECT_TRUE(role == QMessageBox::NoRole || role == QMessageBox::RejectRole) << asked.join(u'|').toStdString();
        EXPECT_TRUE(row.kept()) << asked.join(u'|').toStdString();
        EXPECT_EQ(app.server().packets(Qeb::VESK_CS_MODIFY_CONTACT).size() +
                      app.server().packets(Qeb::VESK_CS_ADD_CONTACT).size(),
                  changes)
            << "Enter changed the list: " << asked.join(u'|').toStdString();
        if (profile) {
            profile->window()->close();
            profile = nullptr;
        }
    }
    app.setDialogAnswer({});
}

// What the account tells of one contact, notice by notice: its nickname and status.
class ContactNotices final : public PropertyNoticeAdaptor {
public:
    explicit ContactNotices(QString id) : _id(std::move(id)) {}
    void onContactChanged(AccountConnection&, const Zorq::AgentContact& contact, AccountProperty) override
    {
        if (contact.getId() == _id)
            seen.append({contact.nickname(), contact.status() ? contact.status()->zorqcode() : -1});
    }
    QList<QPair<QString, int>> seen;

private:
    QString _id;
};

// Renaming an away contact in place: the server's acknowledgement brings the
// new name, and the contact stays away. (The test server answers the profile
// request that follows with do-not-disturb: what counts is the notice that
// brought the name.) Its own application: no chat has asked for her profile yet.
TEST(ListEdits, RenameKeepsAnAwayContactAway)
{
    RealApplication app;
    ASSERT_TRUE(app.start()) << app.log().join(u'\n').toStdString();
    ContactListViewController& list = *app.delegate().mainWindow().contactListViewController()->listController();
    ASSERT_EQ(app.contact(kChatContact)->status()->zorqcode(), 2) << "the list's contact is away";
    ContactNotices notices(kChatContact);
    app.mainAccount()->addDelegate(&notices);

    const QString name = QStringLiteral("Анна К.");
    list.renameContactAction(list.model()->itemForIndex(listtest::findContactRow(*list.model(), kChatContact)));
    app.settle();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor) << "no editor in the row";
    editor->selectAll();
    editor->insert(name);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(app.waitFor([&] { return app.contact(kChatContact)->nickname() == name; }));
    app.mainAccount()->removeDelegate(&notices);
    const auto renamed = std::find_if(notices.seen.cbegin(), notices.seen.cend(),
                                      [&](const QPair<QString, int>& n) { return n.first == name; });
    ASSERT_NE(renamed, notices.seen.cend());
    EXPECT_EQ(renamed->second, 2) << "the rename's notice turned the away contact to " << renamed->second;
}

// A refused phone save on the profile window says so and keeps the window and
// the edit, also when the profile's answer (here a refresh asked just before)
// comes while the save is in flight: that answer reports the contact too.
TEST(ListEdits, ARefusedPhoneSaveSaysSoWhileTheProfileIsAnswered)
{
    RealApplication app;
    ASSERT_TRUE(app.start()) << app.log().join(u'\n').toStdString();
    QStringList sheets;
    app.setDialogAnswer([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog); box && box->objectName() == QLatin1String("ErrorSheet"))
            sheets << box->informativeText();
        return false;
    });
    const Zorq::AgentContact& ivan = *app.contact(kContact);
    AccountWindowController* profile =
        app.delegate().contactWindows().openContactInfoWindowForAccountConnection(app.mainAccount(), nullptr, ivan);
    ASSERT_TRUE(profile);
    QWidget* window = profile->window();
    auto* busy = window->findChild<QProgressBar*>();
    auto* phone = window->findChild<QLineEdit*>(QStringLiteral("phoneInput3"));
    QPushButton* save = RealApplication::buttonTitled(*window, QStringLiteral("SaveButtonCaption"));
    ASSERT_TRUE(busy && phone && save);
    // The profile is in and the field takes phones.
    ASSERT_TRUE(app.waitFor([&] { return window->isVisible() && busy->isHidden() && phone->validator(); }, 60000));
    QTest::keyClicks(phone, QStringLiteral("70000000000"));
    ASSERT_TRUE(save->isEnabled());
    app.mainAccount()->communicationManager()->requestContactInfo(ivan);
    save->click();
    // The indicator runs until the save's own answer; the sheet comes with it.
    ASSERT_TRUE(app.waitFor([&] { return busy->isHidden(); }, 60000));
    ASSERT_TRUE(app.waitFor([&] { return !sheets.isEmpty() || !window->isVisible(); }));
    EXPECT_EQ(sheets.size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(phone->text(), QStringLiteral("+70000000000"));
    app.setDialogAnswer({});
}

// A second-service profile added while the application runs gets its status
// button in the main window at once, and a sign-in that fails shows there as
// offline. Its own application: the profile stays.
TEST(SecondService, AnAddedProfileShowsItsButtonAndItsFailedSignIn)
{
    RealApplication app;
    ASSERT_TRUE(app.start()) << app.log().join(u'\n').toStdString();
    OscarClientSettings settings = OscarCommunicationManager::defaultSettings();
    settings.connection.loginHost = QStringLiteral("127.0.0.1");
    settings.connection.loginPort = app.server().closedPort();  // nobody answers: the sign-in fails
    OscarCommunicationManager::setDefaultSettings(settings);
    const auto restore = qScopeGuard([] { OscarCommunicationManager::setDefaultSettings({}); });
    KelvorMacOSAppDelegate& d = app.delegate();
    const qsizetype logged = app.log().size();

    // As the accounts page adds one.
    AccountConnection* added = d.manager().connectAccountConnectionForAccountId(app.mainAccount()->accountId(), QStringLiteral("2_1"));
    ASSERT_TRUE(added);
    added->setUserName(QStringLiteral("123456789"));
    added->setRememberUserPassword(true);
    added->setUserPassword(QStringLiteral("secret"));
    ASSERT_TRUE(d.mainWindow().statusStrip());
    OnlineStatusButtonManager* button = d.mainWindow().statusStrip()->findButtonManagerForAccountConnection(added);
    ASSERT_TRUE(button) << "no status button for the new profile";
    added->communicationManager()->startCommunication();
    ASSERT_TRUE(app.waitFor([&] { return !app.logSince(logged).filter(QStringLiteral("connection 2_1 state 6")).isEmpty(); }))
        << app.logSince(logged).join(u'\n').toStdString();
    app.settle();
    EXPECT_TRUE(button->onlineStatusButton()->isVisible());
    EXPECT_EQ(button->onlineStatus()->zorqcode(), 0) << "the failed profile shows offline";
    EXPECT_EQ(button->shownTag(), 0);
}

// The own status goes out in one form whichever way it was set: at sign-in,
// from the header's chooser, going away on idle and coming back; the same in
// either interface language (a status's title as the catalogue has it, never
// translated). Online and away by their codes alone, do-not-disturb by its URI.
TEST(OwnStatus, OneFormOnEveryPathInBothLanguages)
{
    Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    const QString before = bundle.language();
    const auto restore = qScopeGuard([&] { bundle.setLanguage(before); });
    QMap<int, QStringList> forms;  // status code: "uri|title|description", in every language
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(bundle.setLanguage(QLatin1String(language)));
        RealApplication app;
        ASSERT_TRUE(app.start()) << app.log().join(u'\n').toStdString();
        KelvorMacOSAppDelegate& d = app.delegate();
        const auto sent = [&] { return app.server().packets(0x1022); };
        ASSERT_TRUE(app.waitFor([&] { return !sent().empty(); }));  // sign-in
        OnlineStatusButtonManager& chooser =
            *d.mainWindow().contactListViewController()->headerViewController()->mainCellController()->onlineStatusButtonManager();
        const auto choose = [&](int zorqcode) {
            const std::size_t count = sent().size();
            for (QAction* action : chooser.menu()->actions()) {
                if (!action->menu() && action->data().toInt() == zorqcode) {
                    action->trigger();
                    break;
                }
            }
            ASSERT_TRUE(app.waitFor([&] { return sent().size() > count; })) << zorqcode;
        };
        choose(3);
        choose(1);
        std::size_t count = sent().size();
        d.manager().goAwayOnDeactivating();
        ASSERT_TRUE(app.waitFor([&] { return sent().size() > count; }));
        count = sent().size();
        d.manager().leaveAwayOnActivating();
        ASSERT_TRUE(app.waitFor([&] { return sent().size() > count; }));
        const std::vector<QJsonObject> packets = sent();
        ASSERT_EQ(packets.size(), 5u);
        QList<int> codes;
        for (const QJsonObject& packet : packets) {
            const QJsonObject f = packet.value(QStringLiteral("fields")).toObject();
            const int code = f.value(QStringLiteral("status")).toInt();
            codes << code;
            forms[code] << QStringList{f.value(QStringLiteral("spec_status_uri")).toString(),
                                       f.value(QStringLiteral("status_title")).toString(),
                                       f.value(QStringLiteral("status_desc")).toString()}.join(u'|');
        }
        EXPECT_EQ(codes, (QList<int>{1, 4, 1, 2, 1}));
    }
    const QMap<int, QString> expected{{1, QStringLiteral("||")}, {2, QStringLiteral("||")},
                                      {4, QStringLiteral("status_dnd|") + AgentContactStatus::standardStatusForZorqCode(3, 0)->title() + u'|'}};
    for (auto it = forms.cbegin(); it != forms.cend(); ++it) {
        for (const QString& form : it.value())
            EXPECT_EQ(form, expected.value(it.key())) << "status " << it.key();
    }
}

// Six chats with unread messages, then ten: every tab shows its name (elided
// only past its first letters, never covered) with its counter beside it;
// what the strip cannot hold scrolls.
TEST(ChatTabs, SixAndTenChatsKeepReadableTitles)
{
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:crowd");
    setup.readyContact = QStringLiteral("c01@zorq.test");
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    // "spread K": two messages from each of c01..c06, in the background once signed in.
    app.server().play(QStringLiteral("incoming:spread:12:6"));
    KelvorMacOSAppDelegate& d = app.delegate();
    IndependentChatManagerViewController& chats = *d.mainWindow().chatManagerViewController();
    AccountConnection& account = *app.mainAccount();
    ASSERT_TRUE(app.waitFor(
        [&] {
            return chats.numberOfChats() == 6 &&
                   account.counters().read(QStringLiteral("c06@zorq.test")).unreadChat > 0;
        },
        30000))
        << chats.openedChatsContactIds().join(u' ').toStdString();

    const auto checkTabs = [&](int expected) {
        app.settle();
        ChatTabBar& tabs = *chats.tabView();
        ASSERT_EQ(tabs.count(), expected);
        int counters = 0;
        for (int i = 0; i < tabs.count(); ++i) {
            const QString name = tabs.tabText(i);
            QString shown = tabs.shownText(i);
            shown.remove(QChar(0x2026));
            const QString readable = name.left(ChatTabBar::kReadableLetters);
            EXPECT_TRUE(shown.startsWith(readable)) << expected << " chats, tab " << i << ": " << shown.toStdString();
            const QRect counter = tabs.counterRect(i);
            if (counter.isEmpty())
                continue;
            ++counters;
            const QRect text = tabs.shownTextRect(i);
            EXPECT_FALSE(counter.intersects(text)) << expected << " chats, tab " << i;
            EXPECT_GE(counter.left(), text.left() + tabs.fontMetrics().horizontalAdvance(tabs.shownText(i)))
                << "the counter is right of the name";
        }
        EXPECT_GE(counters, 5) << "the chats not in front hold unread messages";
    };
    checkTabs(6);
    for (int n = 7; n <= 10; ++n) {
        const Zorq::AgentContact* contact = app.contact(QStringLiteral("c%1@zorq.test").arg(n, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(contact);
        d.chats().openChatForContact(*contact, Desktop::ShowCause::UserAsked, false);
    }
    checkTabs(10);
}

}  // namespace

#include "ApplicationWalkCheck.moc"
