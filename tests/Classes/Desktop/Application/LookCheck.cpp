// How the windows look in the running application on a virtual display, in
// English and Russian: every window opens wholly on the main window's screen,
// Preferences keeps one size and offers the send keys as one choice, an empty
// archive says so, a conference is neither in the visibility lists nor offered
// SMS, the search results show whole names, the chat tabs show whole tabs and
// point at unread chats out of view, the rename editor leaves its row in view,
// and the smile picker is filled. Each check saves what it looked at under
// build/shots/look/.
#include "RealApplication.h"

#include "ContactRows.h"

#include "Classes/Desktop/FakeVOIPSession.h"

#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogTab.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewControllers/ChatTabBar.h"
#include "Classes/Desktop/ViewControllers/ChatTabDialog.h"
#include "Classes/Desktop/ViewControllers/ContactListItemModel.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/ViewControllers/TabBarItemContactData.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/Settings/MessagesListSettingsViewController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Bundle.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

namespace {

using apptest::RealApplication;

const QString kContact = QStringLiteral("ivan@zorq.test");
const QString kChatContact = QStringLiteral("anna@zorq.test");
const QString kConference = QStringLiteral("1234@chat.zorq.test");

// The picture of a window as the display shows it.
void shoot(QWidget* window, const QString& name)
{
    if (!window || !window->isVisible())
        return;
    QApplication::processEvents();
    const QString folder = QString::fromLatin1(ZZ_BINARY_DIR) + QStringLiteral("/shots/look");
    QDir().mkpath(folder);
    const QImage picture = window->screen()->grabWindow(window->winId()).toImage();
    picture.save(folder + u'/' + name + u'-' + Platform::Bundle::mainBundle().language() + QStringLiteral(".png"));
}

// The whole screen, the windows where they lie.
void shootScreen(const QString& name)
{
    QApplication::processEvents();
    const QString folder = QString::fromLatin1(ZZ_BINARY_DIR) + QStringLiteral("/shots/look");
    QDir().mkpath(folder);
    QApplication::primaryScreen()->grabWindow(0).toImage().save(
        folder + u'/' + name + u'-' + Platform::Bundle::mainBundle().language() + QStringLiteral(".png"));
}

// The application in one interface language; the language before comes back with it.
class InLanguage {
public:
    explicit InLanguage(const char* language) : _before(Platform::Bundle::mainBundle().language())
    {
        Platform::Bundle::mainBundle().setLanguage(QLatin1String(language));
    }
    ~InLanguage() { Platform::Bundle::mainBundle().setLanguage(_before); }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;

private:
    QString _before;
};

class Look : public ::testing::Test {
protected:
    void start(const RealApplication::ServerSetup& setup = {})
    {
        app = std::make_unique<RealApplication>();
        ASSERT_TRUE(app->start(setup)) << app->log().join(u'\n').toStdString();
        app->settle();
    }
    KelvorMacOSAppDelegate& delegate() { return app->delegate(); }
    QWidget* mainWindow() { return delegate().mainWindow().window(); }
    // The chat of the contact, opened and in front.
    ChatTabDialog* openChat(const QString& contactId, int activation = 1)
    {
        const Zorq::AgentContact* contact = app->contact(contactId);
        EXPECT_TRUE(contact) << contactId.toStdString();
        if (!contact)
            return nullptr;
        delegate().chats().openChatForContact(*contact, activation, false);
        app->settle();
        IndependentChatManagerViewController* chats = delegate().mainWindow().chatManagerViewController();
        return chats ? chats->dialogForFullId(TabBarItemContactData::fullIdOf(contact->accountId(), contactId))
                     : nullptr;
    }
    static Desktop::ChatDialogViewController* dialogOf(ChatTabDialog* tab)
    {
        auto* page = tab ? qobject_cast<Desktop::ChatDialogPage*>(tab->view()) : nullptr;
        return page ? page->dialog() : nullptr;
    }
    // The window lies wholly on the screen that holds the main window.
    void expectOnMainScreen(QWidget* window, const char* what)
    {
        ASSERT_TRUE(window) << what;
        ASSERT_TRUE(window->isVisible()) << what;
        QScreen* screen = mainWindow()->screen();
        const QRect available = screen->availableGeometry();
        EXPECT_EQ(window->screen(), screen) << what;
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << what << ": " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
            << available.width() << "x" << available.height();
    }

    // Made before the application, which hands it to its call windows, and gone after it.
    std::unique_ptr<FakeVOIPSession> callSession;
    std::unique_ptr<RealApplication> app;
};

// Each window the user opens lies wholly on the main window's screen, the
// call windows too.
TEST_F(Look, WindowsOpenWhollyOnTheMainWindowsScreen)
{
    // The call windows over a call session that only records.
    callSession = std::make_unique<FakeVOIPSession>();
    start();
    expectOnMainScreen(mainWindow(), "main window");
    AccountWindowController* settings = delegate().windows().openSettingsWindow();
    app->settle();
    expectOnMainScreen(settings ? settings->window() : nullptr, "preferences");
    settings->close();

    AccountWindowController* visibility = delegate().contactWindows().openVisibilityListWindow();
    app->settle();
    expectOnMainScreen(visibility ? visibility->window() : nullptr, "visibility lists");
    visibility->close();

    QWidget* archive = delegate().chats().openChatFullArchiveForContact(*app->contact(kContact));
    app->settle();
    expectOnMainScreen(archive ? archive->window() : nullptr, "archive");
    archive->window()->close();

    FakeVOIPSession* session = callSession.get();
    session->setAccount(app->mainAccount());
    Desktop::ChatDialogViewController* dialog = dialogOf(openChat(kChatContact));
    ASSERT_TRUE(dialog);
    // As an answered call shows it.
    dialog->callsAndFiles()->prepareVideoWindow();
    app->settle();
    ChatVideoWindowController* call = dialog->callsAndFiles()->videoController();
    ASSERT_TRUE(call);
    shoot(call->window(), QStringLiteral("call-window"));
    shootScreen(QStringLiteral("call-window-screen"));
    expectOnMainScreen(call->window(), "call window");
    call->closeWithoutStop();

    session->setBuddyUID(kChatContact);
    session->setState(CallState::Ringing);
    app->settle();
    auto* ringing = delegate().calls().incomingCalls();
    ASSERT_TRUE(ringing && ringing->windowController());
    expectOnMainScreen(ringing->windowController()->window(), "incoming call");
    ringing->windowController()->incomingCallViewController()->cancelButton()->click();
    session->setState(CallState::Idle);
    app->settle();
}

// Preferences keeps one size on every page; the send keys are radio buttons
// of one group, Ctrl+S a box beside them, and they store the mask as before.
TEST_F(Look, PreferencesKeepOneSizeAndOfferTheSendKeysAsOneChoice)
{
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        InLanguage in(language);
        start();
        AgentDataHolder& prefs = delegate().manager().dataHolder();
        prefs.setChatDialogHotKey(1 | 8);
        AccountWindowController* settings = delegate().windows().openSettingsWindow();
        ASSERT_TRUE(settings);
        app->settle();
        QWidget* window = settings->window();
        const QSize size = window->size();
        for (const char* page : {"AccountsSettingsViewController", "ContactListSettingsViewController",
                                 "NotificationsSettingsViewController", "AntispamSettingsViewController",
                                 "GeneralSettingsViewController", "MessagesListSettingsViewController"}) {
            settings->selectPage(QString::fromLatin1(page));
            app->settle();
            EXPECT_EQ(window->size(), size) << page;
            shoot(window, QStringLiteral("preferences-") + QString::fromLatin1(page));
        }
        auto* messages = window->findChild<MessagesListSettingsViewController*>();
        ASSERT_TRUE(messages);
        for (int i = 0; i < 3; ++i) {
            auto* radio = qobject_cast<QRadioButton*>(messages->sendKeyButton(i));
            ASSERT_TRUE(radio) << i;
            EXPECT_TRUE(radio->isVisible()) << i;
        }
        ASSERT_TRUE(messages->sendKeysGroup());
        EXPECT_TRUE(messages->sendKeysGroup()->exclusive());
        EXPECT_TRUE(messages->sendKeyButton(0)->isChecked());
        messages->sendKeyButton(2)->click();
        EXPECT_FALSE(messages->sendKeyButton(0)->isChecked());
        EXPECT_TRUE(messages->sendKeyButton(2)->isChecked());
        EXPECT_TRUE(messages->sendKeyButton(3)->isChecked());
        window->close();
        app->settle();
        EXPECT_EQ(prefs.chatDialogHotKey(), 4u | 8u) << "double Enter and Ctrl+S, stored as before";
        app.reset();
    }
}

// An archive without messages says so, in either language.
TEST_F(Look, AnEmptyArchiveSaysSoInBothLanguages)
{
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        InLanguage in(language);
        start();
        QWidget* archive = delegate().chats().openChatFullArchiveForContact(*app->contact(kContact));
        ASSERT_TRUE(archive);
        auto* view = archive->window()->findChild<Desktop::ChatArchiveViewController*>();
        ASSERT_TRUE(view);
        ASSERT_TRUE(app->waitFor([&] { return view->noMessagesLabel() && view->noMessagesLabel()->isVisible(); }));
        EXPECT_EQ(view->noMessagesLabel()->text(), Zorq::loc(QStringLiteral("ChatArchiveNoMessagesCaption")));
        EXPECT_FALSE(view->noMessagesLabel()->text().startsWith(QLatin1String("ChatArchive")));
        shoot(archive->window(), QStringLiteral("empty-archive"));
        app.reset();
    }
}

// A conference has no presence to choose and no phones: it is in none of the
// visibility lists, and its chat offers no SMS mode.
TEST_F(Look, AConferenceIsNeitherInTheVisibilityListsNorOfferedSms)
{
    start();
    ASSERT_TRUE(app->contact(kConference));
    AccountWindowController* visibility = delegate().contactWindows().openVisibilityListWindow();
    ASSERT_TRUE(visibility);
    app->settle();
    QWidget* window = visibility->window();
    shoot(window, QStringLiteral("visibility-lists"));
    auto* table = window->findChild<QTableView*>();
    ASSERT_TRUE(table);
    const QList<QRadioButton*> filters = window->findChildren<QRadioButton*>();
    ASSERT_EQ(filters.size(), 4);
    for (QRadioButton* filter : filters) {
        filter->click();
        app->settle();
        for (int row = 0; row < table->model()->rowCount(); ++row)
            EXPECT_NE(table->model()->index(row, 0).data().toString(), kConference) << filter->text().toStdString();
    }
    filters.first()->click();
    EXPECT_GT(table->model()->rowCount(), 0);
    visibility->close();

    Desktop::ChatDialogViewController* conference = dialogOf(openChat(kConference));
    ASSERT_TRUE(conference);
    shoot(mainWindow(), QStringLiteral("conference-chat"));
    EXPECT_FALSE(conference->modeSegControl()->button(1)->isVisible());
    Desktop::ChatDialogViewController* chat = dialogOf(openChat(kChatContact));
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->modeSegControl()->button(1)->isVisible());
}

// Chats of a burst open in the background beyond the strip's room: only
// whole tabs show, the first one from its left edge, and the unread chats out
// of view are pointed at; the overflow menu brings one into view, and the
// strip, scrolled to it, still starts with a whole tab.
TEST_F(Look, ManyTabsShowWholeTabsAndPointAtUnreadChatsOutOfView)
{
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:crowd,incoming:spread:24:12");
    setup.readyContact = QStringLiteral("c01@zorq.test");
    start(setup);
    IndependentChatManagerViewController& chats = *delegate().mainWindow().chatManagerViewController();
    AccountConnection& account = *app->mainAccount();
    ChatTabStrip& strip = *chats.tabStrip();
    ChatTabBar& bar = *strip.tabBar();
    // Every sender's two messages are in; the first chat is the one in front.
    ASSERT_TRUE(app->waitFor([&] {
        return chats.numberOfChats() == 12 && account.numberOfContactUnreadChatMessages(QStringLiteral("c12@zorq.test")) > 1;
    }, 30000)) << chats.numberOfChats();
    // The list, shown once signed in, opened what was unread behind the
    // first chat: none came forward on its own (nor lost its unread mark).
    IndependentContactListViewController& pane = *delegate().mainWindow().contactListViewController();
    ASSERT_TRUE(app->waitFor([&] { return pane.isContactListShown() && !pane.isExchanging(); }));
    EXPECT_EQ(bar.currentIndex(), 0) << "chat " << bar.currentIndex() << " came forward on its own";
    bar.setCurrentIndex(0);
    app->settle();
    const auto expectWholeTabs = [&](const char* when) {
        const QRect view = strip.rect().adjusted(strip.previousButton()->width(), 0,
                                                 -strip.nextButton()->width() - strip.overflowButton()->width(), 0);
        const QList<int> shown = strip.shownTabs();
        ASSERT_FALSE(shown.isEmpty()) << when;
        for (int i : shown) {
            const QRect tab(bar.mapTo(&strip, bar.tabRect(i).topLeft()), bar.tabRect(i).size());
            EXPECT_TRUE(tab.left() >= view.left() && tab.right() <= view.right())
                << when << ": tab " << i << " at " << tab.left() << ".." << tab.right() << " in " << view.left() << ".." << view.right();
            // What the strip shows of the tab is the tab itself, not a part of it.
            EXPECT_TRUE(bar.visibleRegion().contains(bar.tabRect(i))) << when << ": tab " << i;
        }
        EXPECT_EQ(bar.mapTo(&strip, bar.tabRect(shown.first()).topLeft()).x(), view.left()) << when;
    };
    shoot(mainWindow(), QStringLiteral("tabs-background"));
    ASSERT_FALSE(strip.hiddenTabs().isEmpty()) << "twelve chats fill more than the strip";
    expectWholeTabs("the first chat in front");
    EXPECT_GT(strip.hiddenUnreadAfter(), 0);
    EXPECT_TRUE(strip.nextButton()->isVisible());
    EXPECT_FALSE(strip.nextButton()->styleSheet().isEmpty()) << "the arrow towards unread chats stands out";
    EXPECT_TRUE(strip.overflowButton()->isVisible());
    EXPECT_NE(strip.overflowButton()->text(), QString(QChar(0x00BB))) << "the overflow button counts them";

    QMenu* menu = strip.overflowMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    menu->actions().last()->trigger();
    app->settle();
    EXPECT_EQ(bar.currentIndex(), bar.count() - 1);
    EXPECT_TRUE(strip.shownTabs().contains(bar.count() - 1));
    shoot(mainWindow(), QStringLiteral("tabs-scrolled"));
    expectWholeTabs("the last chat in front");
}

// The rename's editor lies over the contact's name: the photo, the status
// icon and the status line stay in view while the user types.
TEST_F(Look, TheRenameEditorLeavesTheRowInView)
{
    start();
    ASSERT_TRUE(delegate().manager().dataHolder().showAvatars());
    // The editor closes when the keyboard goes elsewhere: to the window as it
    // is activated, to the list as it has slid in after the sign-in.
    IndependentContactListViewController& pane = *delegate().mainWindow().contactListViewController();
    ASSERT_TRUE(app->waitFor([&] { return pane.isContactListShown() && !pane.isExchanging(); }));
    mainWindow()->activateWindow();
    ASSERT_TRUE(app->waitFor([&] { return mainWindow()->isActiveWindow(); }));
    app->settle();
    ContactListViewController& list = *delegate().mainWindow().contactListViewController()->listController();
    const QModelIndex row = listtest::findContactRow(*list.model(), kChatContact);
    ASSERT_TRUE(row.isValid());
    list.renameContactAction(list.model()->itemForIndex(row));
    app->settle();
    auto* editor = list.listView()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor) << "no editor in the row";
    shoot(mainWindow(), QStringLiteral("rename-editor"));
    const QModelIndex edited = listtest::findContactRow(*list.model(), kChatContact);
    const QRect rowRect = list.listView()->visualRect(edited);
    const ContactListCell::Layout drawn = list.dataCellForContactItem(*list.model()->itemForIndex(edited)).layout(rowRect);
    const QRect at = editor->geometry();
    EXPECT_FALSE(at.intersects(drawn.avatar.toRect()));
    EXPECT_FALSE(at.intersects(drawn.icon.toRect()));
    EXPECT_LT(at.bottom(), drawn.subtitleRect.center().y()) << "the status line stays readable";
    EXPECT_TRUE(at.intersects(drawn.name.toRect()));
    QTest::keyClick(editor, Qt::Key_Escape);
}

// The smile picker is as large as its sets' smiles need: its grid cells are
// smile-sized and fill the panel above the tabs.
TEST_F(Look, TheSmilePickerIsFilledWithItsSmiles)
{
    start();
    Desktop::ChatDialogViewController* dialog = dialogOf(openChat(kChatContact));
    ASSERT_TRUE(dialog);
    QMenu* menu = dialog->smileButton()->menu();
    ASSERT_TRUE(menu);
    menu->popup(dialog->smileButton()->mapToGlobal(QPoint(0, dialog->smileButton()->height())));
    auto* picker = menu->findChild<SmileSelectorsManagerViewController*>();
    ASSERT_TRUE(picker);
    const QString folder = QString::fromLatin1(ZZ_BINARY_DIR) + QStringLiteral("/shots/look");
    QDir().mkpath(folder);
    picker->grab().save(folder + QStringLiteral("/smile-picker-en.png"));
    menu->close();
    SmileItemSelectorView* page = picker->page(picker->selectedIndex());
    ASSERT_TRUE(page);
    const QList<QLabel*> cells = page->cells();
    ASSERT_FALSE(cells.isEmpty());
    int bottom = 0;
    for (QLabel* cell : cells) {
        EXPECT_LE(cell->height(), 2 * SmileSelectorsManagerViewController::kCellSide) << "a cell far taller than its smile";
        bottom = std::max(bottom, cell->geometry().bottom());
    }
    const int grid = picker->height() - SmileSelectorsManagerViewController::kStripHeight;
    EXPECT_GE(bottom + 1 + SmileItemSelectorView::kInset, grid) << "the grid fills the panel";
}

// The results' Name column shows whole names in either language, however
// long the other columns' titles are.
TEST_F(Look, SearchResultsShowWholeNamesInBothLanguages)
{
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        InLanguage in(language);
        start();
        AccountWindowController* search =
            delegate().contactWindows().openSearchContactParamsWindowForAccount(app->mainAccount());
        ASSERT_TRUE(search);
        app->settle();
        QWidget* window = search->window();
        auto* name = window->findChild<QLineEdit*>(QStringLiteral("nameTextField"));
        ASSERT_TRUE(name);
        QTest::keyClicks(name, QStringLiteral("long"));  // the test server's people with long names
        QPushButton* find = RealApplication::buttonTitled(*window, QStringLiteral("FindButtonCaption"));
        ASSERT_TRUE(find && find->isEnabled());
        find->click();
        QWidget* results = app->waitForWindow(QStringLiteral("ContactsSearchResultsWindowController"));
        ASSERT_TRUE(results);
        app->settle();
        shoot(results, QStringLiteral("search-results"));
        auto* table = results->findChild<QTableView*>();
        ASSERT_TRUE(table);
        ASSERT_EQ(table->model()->rowCount(), 2);
        const int nameColumn = 1;
        // The names as the cell draws them, right of the status icon.
        const QFontMetrics metrics(ControlDrawingHelper::fontForTextDrawing(12, 0));
        for (const QString& shown : {QStringLiteral("Екатерина Константинопольская (Катя)"),
                                     QStringLiteral("Максимилиан Александров-Петровский (Макс)")})
            EXPECT_GE(table->columnWidth(nameColumn), 24 + metrics.horizontalAdvance(shown)) << shown.toStdString();
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible()) << "the window is wide enough for every column";
        const QString title = table->model()->headerData(nameColumn, Qt::Horizontal).toString();
        EXPECT_GE(table->columnWidth(nameColumn), table->horizontalHeader()->fontMetrics().horizontalAdvance(title));
        EXPECT_TRUE(results->screen()->availableGeometry().contains(results->frameGeometry()));
        app.reset();
    }
}

}  // namespace
