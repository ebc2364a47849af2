// How the windows look in the running application on a virtual display, in
// English and Russian: every window opens wholly on the main window's screen,
// Preferences keeps one size and offers the send keys as one choice, an empty
// archive says so, a conference is neither in the visibility lists nor offered
// SMS, the search results show whole names, the chat tabs show whole tabs and
// point at unread chats out of view, the rename editor leaves its row in view,
// and the smile picker is filled; calls, notices, typing, typed smiles and
// profiles read as one clear phrase each. Each check saves what it looked at
// under build/shots/look/.
#include "RealApplication.h"

#include "ContactRows.h"
#include "PrivateBus.h"

#include "Classes/Desktop/FakeVOIPSession.h"

#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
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
#include "Classes/Desktop/Views/CallWidgets.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "Classes/Desktop/Views/ControlDrawingHelper.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/Settings/MessagesListSettingsViewController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "ImClient/AgentRecords.h"
#include "ImClient/TolvaneByteStream.h"
#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QGridLayout>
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
#include <functional>
#include <memory>
#include <optional>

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

// The texts of the window's labels in view.
QStringList visibleLabels(const QWidget& window)
{
    QStringList texts;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label->isVisible())
            texts << label->text();
    }
    return texts;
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

// A notice as the notification server got it (no server draws it here),
// beside the pictures.
void keepNotice(const QString& name, const QString& notice)
{
    const QString folder = QString::fromLatin1(ZZ_BINARY_DIR) + QStringLiteral("/shots/look");
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name + u'-' + Platform::Bundle::mainBundle().language() + QStringLiteral(".txt"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(notice.toUtf8() + '\n');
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
    ChatTabDialog* openChat(const QString& contactId, Desktop::ShowCause cause = Desktop::ShowCause::UserAsked)
    {
        const Zorq::AgentContact* contact = app->contact(contactId);
        EXPECT_TRUE(contact) << contactId.toStdString();
        if (!contact)
            return nullptr;
        delegate().chats().openChatForContact(*contact, cause, false);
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
    auto* ringing = delegate().calls().incomingCalls();
    ASSERT_TRUE(app->waitFor([&] {
        return ringing && ringing->windowController() && ringing->windowController()->window()->isVisible();
    }));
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
    setup.session = QStringLiteral("ack,clist:crowd");
    setup.readyContact = QStringLiteral("c01@zorq.test");
    start(setup);
    // The burst meets the application signed in, its list slid in (what is
    // unread as the list slides in is brought to the front).
    app->server().play(QStringLiteral("incoming:spread:24:12"));
    IndependentChatManagerViewController& chats = *delegate().mainWindow().chatManagerViewController();
    AccountConnection& account = *app->mainAccount();
    ChatTabStrip& strip = *chats.tabStrip();
    ChatTabBar& bar = *strip.tabBar();
    // Every sender's two messages are in; the first chat is the one in front.
    ASSERT_TRUE(app->waitFor(
        [&] {
            return chats.numberOfChats() == 12 &&
                   account.counters().read(QStringLiteral("c12@zorq.test")).unreadChat > 1;
        },
        30000))
        << chats.numberOfChats();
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

// A window per chat: chats opened by messages in the background and chats
// the user opens in turn each get a window of their own, apart from the
// others (none lies exactly over another) and named after the contact from
// the start, on the main window's screen.
TEST_F(Look, WindowsPerChatOpenApartAndNamed)
{
    RealApplication::ServerSetup setup;
    setup.beforePrepare = [](KelvorMacOSAppDelegate& d) {
        d.manager().dataHolder().setClassicLayout(true);
        d.manager().dataHolder().setUseStandaloneChatDialogs(true);
    };
    start(setup);
    ASSERT_TRUE(app->waitForListShown());
    ASSERT_TRUE(app->waitFor([&] { return !delegate().events().waitForAllOfflineMessages(); }));
    const auto host = [&]() -> IndependentChatManagerViewController* {
        ChatManagerWindowController* window = delegate().windows().mainChatWindowController();
        return window ? window->chatManagerViewController() : nullptr;
    };
    // The contact's own window, once it is up.
    const auto windowOf = [&](const QString& id) -> QWidget* {
        IndependentChatManagerViewController* chats = host();
        ChatTabDialog* dialog =
            chats ? chats->dialogForFullId(TabBarItemContactData::fullIdOf(app->mainAccount()->accountConnectionId(), id))
                  : nullptr;
        QWidget* window = dialog && dialog->view() ? dialog->view()->window() : nullptr;
        return window && window->isVisible() && window->objectName() == QLatin1String("ChatDialogStandaloneWindow")
                   ? window
                   : nullptr;
    };
    const struct {
        const char* how;
        QStringList contacts;
        std::function<void(const QString&)> open;
    } ways[] = {
        {"messages in the background", {kContact, kChatContact},
         [&](const QString& id) { app->server().play(QStringLiteral("incoming:from:0:") + id + QStringLiteral(":hello")); }},
        {"opened in turn", {QStringLiteral("petr@zorq.test"), QStringLiteral("oleg@zorq.test")},
         [&](const QString& id) { delegate().chats().openChatForContact(*app->contact(id), Desktop::ShowCause::UserAsked, false); }},
    };
    QList<QWidget*> opened;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        for (const QString& id : way.contacts) {
            way.open(id);
            QWidget* window = nullptr;
            ASSERT_TRUE(app->waitFor([&] { return (window = windowOf(id)) != nullptr; })) << id.toStdString();
            // Named as it comes up, before anybody activates it.
            EXPECT_TRUE(window->windowTitle().startsWith(app->contact(id)->nickname() + QStringLiteral(" - ")))
                << id.toStdString() << ": " << window->windowTitle().toStdString();
            for (const QWidget* other : opened)
                EXPECT_NE(window->frameGeometry().topLeft(), other->frameGeometry().topLeft())
                    << id.toStdString() << " opened over " << other->windowTitle().toStdString();
            opened << window;
            app->settle();
            expectOnMainScreen(window, qPrintable(id));
        }
    }
    shootScreen(QStringLiteral("windows-per-chat"));
}

// The rename's editor lies over the contact's name: the photo, the status
// icon and the status line stay in view while the user types.
TEST_F(Look, TheRenameEditorLeavesTheRowInView)
{
    start();
    ASSERT_TRUE(delegate().manager().dataHolder().showAvatars());
    // The editor closes when the keyboard goes elsewhere: to the window as it
    // is activated, to the list as it has slid in after the sign-in.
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
        auto* table = results->findChild<QTableView*>();
        ASSERT_TRUE(table);
        // Both people the server finds, and no one else.
        app->waitFor([&] { return table->model()->rowCount() >= 2; });
        ASSERT_EQ(table->model()->rowCount(), 2);
        app->settle();  // painted, for the picture
        shoot(results, QStringLiteral("search-results"));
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

// The real call session rung by a contact, as the client hands it an invitation.
Qeb::UdpMedia invitationFrom(const QString& caller, const QByteArray& guid)
{
    Qeb::UdpMedia invitation;
    invitation.session_guid.writeBytes(guid.constData(), size_t(guid.size()));
    invitation.session_guid_2.writeBytes(guid.constData(), size_t(guid.size()));
    const QByteArray peer = caller.toUtf8();
    invitation.peer.writeBytes(peer.constData(), size_t(peer.size()));
    invitation.session_id = 4242;
    invitation.call_type = 1;
    return invitation;
}

// How often the text holds the part.
int timesIn(const QString& text, const QString& part)
{
    return part.isEmpty() ? 0 : int(text.count(part));
}

// Calls, notices, typing, typed smiles and profiles read as one clear phrase
// each, in both languages, through the running application with a
// notification server: a call hung up while it connects was cancelled, a
// missed call says so once (record and notice), a call's outcome is news and
// not an error, the ringing bar leaves the birthday reminder's links free, a
// conference invitation names the inviter and the conference once each, a
// voice call does not miss the peer's video, the typing line says who does
// what, a typed smile shows as a picture, the profile has no empty phones
// row, and the Russian texts say "she" of a woman.
TEST_F(Look, CallsNoticesAndProfilesReadAsOneClearPhraseEach)
{
    if (!wintest::PrivateBus::toolsPresent())
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    const QString kConferenceInvite = QStringLiteral("night@chat.zorq.test");
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        InLanguage in(language);
        wintest::PrivateBus bus;
        ASSERT_TRUE(bus.startNotificationServer());
        RealApplication::ServerSetup setup;
        setup.notificationBus = bus.address();
        setup.options = {QStringLiteral("--sex"), kChatContact + QStringLiteral("=2")};
        start(setup);
        KelvorMacOSAppDelegate& d = delegate();
        AccountConnection& account = *app->mainAccount();
        VOIPSession& session = VOIPSession::sharedInstance();
        // The notices the server was asked to show since `from`: title and body.
        const auto notices = [&](size_t from) {
            QStringList shown;
            const auto calls = bus.notificationCalls(QStringLiteral("Notify"));
            for (size_t k = from; k < calls.size(); ++k)
                shown << calls[k].value(3).toString() + u'\n' + calls[k].value(4).toString();
            return shown;
        };
        const auto noticeCount = [&] { return bus.notificationCalls(QStringLiteral("Notify")).size(); };
        // The notices are not held back for offline messages any more.
        ASSERT_TRUE(app->waitFor([&] { return !d.events().waitForAllOfflineMessages(); }));
        Desktop::ChatDialogViewController* anna = dialogOf(openChat(kChatContact));
        ASSERT_TRUE(anna);
        const auto annaPage = [&] { return app->pageText(*anna); };
        const QString ivanName = app->contact(kContact)->nickname();
        const auto loc = [](const char* key) { return Platform::LocalizedString(QString::fromLatin1(key)); };
        // A contact's profile window, opened as its menu item does.
        const auto openProfile = [&](const QString& id) {
            return d.contactWindows().openContactInfoWindowForAccountConnection(&account, nullptr, *app->contact(id));
        };

        const struct Case {
            const char* shot;
            std::function<void()> check;
        } cases[] = {
            {"ringing-over-birthday",
             [&] {
                 d.contactWindows().openBirthdayReminderForContact(*app->contact(kContact), &account);
                 QWidget* reminder = app->waitForWindow(QStringLiteral("BirthdayWindowController"));
                 ASSERT_TRUE(reminder);
                 session.udpMediaReceived(invitationFrom(kChatContact, "ring-0123456789a"), &account);
                 auto* ringing = d.calls().incomingCalls();
                 ASSERT_TRUE(app->waitFor([&] {
                     return ringing && ringing->windowController() && ringing->windowController()->window()->isVisible();
                 })) << "call state " << int(session.state());
                 app->settle();
                 shootScreen(QStringLiteral("ringing-over-birthday"));
                 QWidget* bar = ringing->windowController()->window();
                 EXPECT_FALSE(bar->frameGeometry().intersects(reminder->frameGeometry()))
                     << "the bar at " << bar->frameGeometry().x() << "," << bar->frameGeometry().y() << " "
                     << bar->frameGeometry().width() << "x" << bar->frameGeometry().height();
                 expectOnMainScreen(bar, "ringing bar");
                 // Desktop notices come at the top right (or the bottom right):
                 // the bar's buttons stay clear of them.
                 EXPECT_LT(bar->frameGeometry().right(), bar->screen()->availableGeometry().center().x());
                 reminder->close();
             }},
            {"voice-call-window",
             [&] {
                 // Answered by voice: the window shows the contact, and says
                 // nothing of a video nobody turned on.
                 d.calls().incomingCalls()->windowController()->incomingCallViewController()->acceptCallButton()->click();
                 ASSERT_TRUE(app->waitFor([&] {
                     return session.state() == CallState::Connecting && anna->callsAndFiles()->videoController() &&
                            anna->callsAndFiles()->videoController()->window()->isVisible();
                 }));
                 Platform::NotificationCenter::defaultCenter().post(
                     QString::fromLatin1(kVOIPVideoStateChangedNotification), nullptr, {{QStringLiteral("video"), false}});
                 app->settle();
                 ChatVideoWindowController* call = anna->callsAndFiles()->videoController();
                 shoot(call->window(), QStringLiteral("voice-call-window"));
                 EXPECT_FALSE(call->viewController()->avatarViewDimmer()->isVisible());
             }},
            {"cancelled-call",
             [&] {
                 // Hung up while it still connects: the user cancelled it, nothing failed.
                 anna->callsAndFiles()->videoController()->viewController()->stopButton()->click();
                 ASSERT_TRUE(app->waitFor([&] { return session.state() == CallState::Idle; }));
                 ASSERT_TRUE(app->waitFor([&] { return annaPage().contains(loc("_voip_recall")); })) << "no record";
                 app->settle(800);  // the page painted, for the picture
                 shoot(mainWindow(), QStringLiteral("cancelled-call"));
                 EXPECT_TRUE(annaPage().contains(loc("_voip_record_cancelled"))) << annaPage().toStdString();
                 EXPECT_FALSE(annaPage().contains(loc("_voip_record_failed")));
             }},
            {"missed-call",
             [&] {
                 // Ivan rings and gives up: a missed call, said once in the notice and in the record.
                 const size_t from = noticeCount();
                 session.udpMediaReceived(invitationFrom(kContact, "miss-0123456789a"), &account);
                 ASSERT_TRUE(app->waitFor([&] { return session.state() == CallState::Ringing; }));
                 TolvaneByteStream guid;
                 guid.writeBytes("miss-0123456789a", 16);
                 session.callDeclined(guid, kContact);
                 ASSERT_TRUE(app->waitFor([&] { return !notices(from).isEmpty(); })) << "no notice of the missed call";
                 keepNotice(QStringLiteral("missed-call-notice"), notices(from).first());
                 EXPECT_EQ(notices(from).first(), ivanName + u'\n' + loc("_voip_missed_call"));
                 Desktop::ChatDialogViewController* ivan = dialogOf(openChat(kContact));
                 ASSERT_TRUE(ivan);
                 QString page;
                 ASSERT_TRUE(app->waitFor([&] {
                     page = app->pageText(*ivan);
                     return page.contains(loc("_voip_recall"));
                 })) << page.toStdString();
                 EXPECT_EQ(timesIn(page, loc("_voip_missed_call")), 1) << page.toStdString();
                 EXPECT_FALSE(page.contains(loc("_voip_record_not_answered"))) << page.toStdString();
                 EXPECT_FALSE(page.contains(u'!')) << page.toStdString();
                 app->settle(800);
                 shoot(mainWindow(), QStringLiteral("missed-call"));
                 openChat(kChatContact);
             }},
            {"no-answer-notice",
             [&] {
                 // How a call went is information, never titled an error.
                 const size_t from = noticeCount();
                 const QString text = Platform::StringWithFormat(loc("_voip_notice_no_answer"), ivanName);
                 Platform::NotificationCenter::defaultCenter().post(
                     QString::fromLatin1(kVOIPCallNoticeNotification), &session,
                     {{QStringLiteral("contactId"), kContact}, {QStringLiteral("kind"), QStringLiteral("no-answer")},
                      {QStringLiteral("text"), text}});
                 ASSERT_TRUE(app->waitFor([&] { return !notices(from).isEmpty(); }));
                 keepNotice(QStringLiteral("no-answer-notice"), notices(from).first());
                 EXPECT_EQ(notices(from).first(), loc("DesktopNtfName_Information") + u'\n' + text);
             }},
            {"conference-invitation",
             [&] {
                 const size_t from = noticeCount();
                 app->server().play(QStringLiteral("incoming:invite:") + kConferenceInvite + u':' + kContact);
                 ASSERT_TRUE(app->waitFor([&] { return !notices(from).isEmpty(); })) << "no notice of the invitation";
                 const QString notice = notices(from).first();
                 keepNotice(QStringLiteral("conference-invitation-notice"), notice);
                 const Zorq::AgentContact* conference = app->contact(kConferenceInvite);
                 ASSERT_TRUE(conference);
                 EXPECT_EQ(timesIn(notice, conference->nickname()), 1) << notice.toStdString();
                 EXPECT_EQ(timesIn(notice, ivanName), 1) << notice.toStdString();
             }},
            {"typing-line",
             [&] {
                 // Who is typing, and that they type.
                 account.typing().startContactIsTypingMessageNotification(kChatContact);
                 anna->updateTypingNotifications();
                 app->settle();
                 const QString name = app->contact(kChatContact)->nickname();
                 EXPECT_TRUE(anna->typingLineHtml().endsWith(
                     Platform::StringWithFormat(loc("ChatTypingOneCaption"), name.toHtmlEscaped())))
                     << anna->typingLineHtml().toStdString();
                 app->settle(800);
                 shoot(mainWindow(), QStringLiteral("typing-line"));
                 account.typing().stopContactIsTypingMessageNotification(kChatContact);
             }},
            {"typed-smile",
             [&] {
                 // Anna types a smile: it shows as the picker's smiles do.
                 ASSERT_TRUE(d.manager().dataHolder().showSmiles());
                 app->server().play(QStringLiteral("incoming:from:0:") + kChatContact + QStringLiteral(":hello :)"));
                 ASSERT_TRUE(app->waitFor([&] { return annaPage().contains(QStringLiteral("hello")); }));
                 app->settle(800);
                 shoot(mainWindow(), QStringLiteral("typed-smile"));
                 EXPECT_EQ(
                     app->pageAnswer(
                         *anna, QStringLiteral("String(document.querySelectorAll('img.zorqChatSmileImage').length)")),
                     QStringLiteral("1"))
                     << annaPage().toStdString();
             }},
            {"chat-header",
             [&] {
                 // Pyotr takes calls: his chat's header offers a voice and a
                 // video call (a handset and a camera beside it).
                 Desktop::ChatDialogViewController* petr = dialogOf(openChat(QStringLiteral("petr@zorq.test")));
                 ASSERT_TRUE(petr);
                 const auto shownButtons = [&] {
                     const auto buttons = petr->headerSlot()->findChildren<HoverButton*>();
                     return std::count_if(buttons.begin(), buttons.end(),
                                          [](const HoverButton* b) { return b->isVisible(); });
                 };
                 EXPECT_TRUE(app->waitFor([&] { return shownButtons() >= 2; })) << shownButtons() << " call buttons";
                 app->settle();
                 shoot(mainWindow(), QStringLiteral("chat-header"));
             }},
            {"profile",
             [&] {
                 // Anna's profile, a woman's (the server says so) without
                 // phones: no empty phones row, and the Russian text about her
                 // empty micro-post speaks of her.
                 AccountWindowController* window = openProfile(kChatContact);
                 ASSERT_TRUE(window && window->window());
                 const auto visibleTexts = [&] { return visibleLabels(*window->window()); };
                 // What follows her name once the profile came.
                 const QString blog =
                     Zorq::locForSex(QStringLiteral("ChatBlogNoTextCaption"), 2).section(QStringLiteral("%@"), 1);
                 EXPECT_TRUE(app->waitFor([&] { return visibleTexts().join(u'|').contains(blog + u'|'); }))
                     << visibleTexts().join(u'|').toStdString();
                 app->settle();
                 shoot(window->window(), QStringLiteral("profile"));
                 EXPECT_FALSE(visibleTexts().contains(loc("PhoneNumbersCaption"))) << "a phones row without phones";
                 // The blocks of rows one under another read as one table: their values start at one column.
                 const auto valuesAt = [&](const char* block) {
                     auto* view = window->window()->findChild<QWidget*>(QString::fromLatin1(block));
                     auto* grid = view ? qobject_cast<QGridLayout*>(view->layout()) : nullptr;
                     return grid ? view->mapTo(window->window(), grid->cellRect(0, 1).topLeft()).x() : -1;
                 };
                 EXPECT_EQ(valuesAt("ContactCommunicationInfoViewController"),
                           valuesAt("UserInfoMetricDatasViewController"));
                 EXPECT_FALSE(visibleTexts().join(u'|').contains(QStringLiteral("(а)")))
                     << visibleTexts().join(u'|').toStdString();
                 window->window()->close();
             }},
            {"profile-empty",
             [&] {
                 // Pyotr's profile has no values: every empty row reads the
                 // same, the line of his empty micro-post names him as the
                 // list does, and no icon stands before an unknown program or place.
                 const QString petr = QStringLiteral("petr@zorq.test");
                 AccountWindowController* window = openProfile(petr);
                 ASSERT_TRUE(window && window->window());
                 const auto visibleTexts = [&] { return visibleLabels(*window->window()); };
                 const QString post = Platform::StringWithFormat(Zorq::locForSex(QStringLiteral("ChatBlogNoTextCaption"), 0),
                                                                 app->contact(petr)->nickname());
                 EXPECT_TRUE(app->waitFor([&] {
                     return app->contact(petr)->contactInfo() && visibleTexts().contains(post);
                 })) << visibleTexts().join(u'|').toStdString();
                 app->settle();
                 shoot(window->window(), QStringLiteral("profile-empty"));
                 EXPECT_FALSE(visibleTexts().join(u'|').contains(QStringLiteral("- / -"))) << visibleTexts().join(u'|').toStdString();
                 EXPECT_TRUE(visibleTexts().contains(loc("NoData")));
                 for (const char* name : {"clientTypeIcon", "mapIcon"}) {
                     auto* icon = window->window()->findChild<QLabel*>(QString::fromLatin1(name));
                     ASSERT_TRUE(icon) << name;
                     EXPECT_FALSE(icon->isVisible()) << name << " before no data";
                 }
                 window->window()->close();
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.shot);
            c.check();
            app->settle();
        }
        app.reset();
    }
}

}  // namespace
