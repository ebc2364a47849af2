#include "IndependentChatManagerViewController.h"

#include "ChatTabBar.h"
#include "TabBarItemContactData.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/RemovalQuestion.h"
#include "Classes/Desktop/Views/SplashTimerManager.h"
#include "Classes/Desktop/Views/WindowShowing.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Date.h"
#include "Platform/StringFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

QString shownNicknameOf(const Zorq::AgentContact& contact)
{
    return contact.nickname().isEmpty() ? contact.getId() : contact.nickname();
}

QString fullIdOf(const Zorq::AgentContact& contact)
{
    return TabBarItemContactData::fullIdOf(contact.accountId(), contact.getId());
}

QIcon iconWithAlpha(const QImage& image, double alpha)
{
    if (image.isNull())
        return {};
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(alpha);
    painter.drawImage(0, 0, image);
    painter.end();
    return QIcon(QPixmap::fromImage(faded));
}

}  // namespace

struct IndependentChatManagerViewController::Tab {
    std::unique_ptr<TabBarItemContactData> data;
    // The dialog's view, or an empty page while the dialog has a window of its own.
    QPointer<QWidget> page;
};

IndependentChatManagerViewController::IndependentChatManagerViewController(QWidget& window,
                                                                           const Desktop::PaneContext& context,
                                                                           HostKind kind)
    : _context(context), _app(context.application), _kind(kind), _window(&window), _view(new QWidget(&window))
{
    _view->setObjectName(QStringLiteral("IndependentChatManagerView"));
    // Placed by hand, not by a layout: full screen shifts the strip and the
    // pages apart, and a resize must keep that shift.
    _tabStrip = new ChatTabStrip(_view);
    _tabStrip->setObjectName(QStringLiteral("ChatTabStrip"));
    _tabBar = _tabStrip->tabBar();
    _tabBar->setObjectName(QStringLiteral("ChatTabBar"));
    _borderView = new QWidget(_view);
    _borderView->setObjectName(QStringLiteral("ChatBorderView"));
    _borderView->setAutoFillBackground(true);
    _borderView->setBackgroundRole(QPalette::Mid);
    _tablessTabView = new QStackedWidget(_view);
    // With no or one chat the strip is hidden and the border line shows above the pages.
    _tabStrip->setGeometry(0, 0, _view->width(), kTabStripHeight);
    _tabStrip->hide();
    _borderView->setGeometry(0, 0, _view->width(), 1);
    _tablessTabView->setGeometry(0, 1, _view->width(), qMax(0, _view->height() - 1));
    _view->installEventFilter(this);
    _window->installEventFilter(this);

    connect(_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        _tablessTabView->setCurrentIndex(index);
        if (index < 0)
            return;
        endSheets();
        didSelectTabViewItem(index);
    });
    connect(_tabBar, &QTabBar::tabMoved, this, [this](int from, int to) {
        auto tab = std::move(_tabs[size_t(from)]);
        _tabs.erase(_tabs.begin() + from);
        _tabs.insert(_tabs.begin() + to, std::move(tab));
        QWidget* page = _tablessTabView->widget(from);
        _tablessTabView->removeWidget(page);
        _tablessTabView->insertWidget(to, page);
        _tablessTabView->setCurrentIndex(_tabBar->currentIndex());
    });
    connect(_tabBar, &QTabBar::tabCloseRequested, this, [this](int index) {
        TabBarItemContactData* item = tabItem(index);
        if (item && confirmDialogClose(chatDialogForTabViewItem(item)))
            removeTabAt(indexOfFullId(item->contactFullId()));
    });
    _app.dataHolder().addDelegate(this);
}

IndependentChatManagerViewController::~IndependentChatManagerViewController()
{
    leaveEverything();
    _app.dataHolder().removeDelegate(this);
    if (_window)
        _window->removeEventFilter(this);
    if (_view)
        _view->removeEventFilter(this);
    // The dialogs' views live in the stacked widget or in their own windows;
    // each dialog deletes its own view, and their own windows close.
    for (auto& entry : _chatViews) {
        QWidget* own = dialogWindow(entry.second.get());
        if (own && own != _window) {
            own->setProperty(kForcedCloseProperty, true);
            own->close();
        }
    }
    // Hidden first: taking the shown page out of the stack would show the next
    // one, and a page never seen would build its dialog from services that
    // are already gone. The stack is the view's child: gone with a view that
    // went first.
    if (_view && _tablessTabView)
        _tablessTabView->hide();
    for (auto& entry : _chatViews) {
        if (QWidget* page = entry.second->view())
            page->setParent(nullptr);
    }
    _chatViews.clear();
}

QWidget* IndependentChatManagerViewController::view() const
{
    return _view;
}

QWidget* IndependentChatManagerViewController::window() const
{
    return _window;
}

// ---- finding and creating chats ----

ChatTabDialog* IndependentChatManagerViewController::addUserChat(const Zorq::AgentContact& contact,
                                                                 Desktop::ShowCause cause, bool isAuthRequest)
{
    if (contact.accountId().isEmpty())
        return nullptr;
    const QString fullId = fullIdOf(contact);
    int index = indexOfFullId(fullId);
    ChatTabDialog* dialog = nullptr;
    if (index < 0) {
        std::unique_ptr<ChatTabDialog> made = MakeChatTabDialog(_context, contact, isAuthRequest);
        dialog = made.get();
        dialog->setDelegate(this);
        if (AccountConnection* account = dialog->accountConnection())
            account->addDelegate(this);
        _chatViews[fullId] = std::move(made);
        auto tab = std::make_unique<Tab>();
        tab->data = std::make_unique<TabBarItemContactData>(fullId, contact.getId());
        TabBarItemContactData* item = tab->data.get();
        QWidget* standalone = nullptr;
        if (_app.dataHolder().useStandaloneChatDialogs() && _hooks.createWindowWithDialog)
            standalone = _hooks.createWindowWithDialog(*dialog, cause);
        tab->page = standalone ? new QWidget : dialog->view();
        _tabs.push_back(std::move(tab));
        _tablessTabView->addWidget(_tabs.back()->page);
        // The first tab is selected as it is added: its data must be there already.
        const QScopedValueRollback background(_addingInBackground, cause != Desktop::ShowCause::UserAsked);
        index = _tabBar->addTab(shownNicknameOf(contact));
        updateTabItem(item, true);
        // A window of its own carries the contact's name from the start, in
        // the background too.
        if (standalone)
            updateWindowTitle(fullId);
        if (_kind == HostKind::SingleWindow)
            _context.shell.processFullscreenIncreaseTabsNumber(numberOfTabItems(), true);
    } else {
        dialog = chatDialogForTabViewItem(tabItem(index));
    }
    if (numberOfTabItems() > 1 && cause == Desktop::ShowCause::UserAsked)
        _tabBar->setCurrentIndex(index);
    updateTabBar();
    if (QWidget* window = dialogWindow(dialog)) {
        if (cause == Desktop::ShowCause::UserAsked)
            _context.shell.showAndActivateWindow(window, true);
        else  // in the background: the window as the user left it, the keyboard where the user types
            Desktop::ShowWindow(*window, Desktop::ShowCause::Event,
                                {_context.shell.mainWindow(), _app.dataHolder().isApplicationHidden()});
    }
    return dialog;
}

int IndependentChatManagerViewController::indexOfFullId(const QString& fullId) const
{
    for (size_t i = 0; i < _tabs.size(); ++i) {
        if (_tabs[i]->data->isEqual(fullId))
            return int(i);
    }
    return -1;
}

int IndependentChatManagerViewController::indexOfDialog(const ChatTabDialog* dialog) const
{
    if (!dialog || !dialog->contact())
        return -1;
    return indexOfFullId(fullIdOf(*dialog->contact()));
}

TabBarItemContactData* IndependentChatManagerViewController::tabItem(int index) const
{
    return index >= 0 && size_t(index) < _tabs.size() ? _tabs[size_t(index)]->data.get() : nullptr;
}

ChatTabDialog* IndependentChatManagerViewController::chatDialogForTabViewItem(const TabBarItemContactData* item) const
{
    return item ? dialogForFullId(item->contactFullId()) : nullptr;
}

ChatTabDialog* IndependentChatManagerViewController::dialogForFullId(const QString& fullId) const
{
    const auto it = _chatViews.find(fullId);
    return it == _chatViews.end() ? nullptr : it->second.get();
}

ChatTabDialog* IndependentChatManagerViewController::selectedDialog() const
{
    return chatDialogForTabViewItem(tabItem(_tabBar->currentIndex()));
}

ChatTabDialog* IndependentChatManagerViewController::chatDialogAtIndex(int index) const
{
    return chatDialogForTabViewItem(tabItem(index));
}

int IndependentChatManagerViewController::numberOfTabItems() const
{
    return int(_tabs.size());
}

QStringList IndependentChatManagerViewController::openedChatsContactIds() const
{
    return openedChatsContactIds({});
}

QStringList IndependentChatManagerViewController::openedChatsContactIds(const QString& accountConnectionId) const
{
    QStringList ids;
    for (const auto& tab : _tabs) {
        const ChatTabDialog* dialog = chatDialogForTabViewItem(tab->data.get());
        if (!dialog || !dialog->contact())
            continue;
        if (accountConnectionId.isEmpty() || dialog->contact()->accountId() == accountConnectionId)
            ids << tab->data->contactId();
    }
    return ids;
}

QString IndependentChatManagerViewController::accountConnectionIdOfDialog(const ChatTabDialog& dialog)
{
    return dialog.contact() ? dialog.contact()->accountId() : QString();
}

QString IndependentChatManagerViewController::contactIdOfDialog(const ChatTabDialog& dialog)
{
    return dialog.contact() ? dialog.contact()->getId() : QString();
}

void IndependentChatManagerViewController::selectNextOrPrevTab(bool next)
{
    const int count = _tabBar->count();
    if (count < 2)
        return;
    _tabBar->setCurrentIndex((_tabBar->currentIndex() + (next ? 1 : count - 1)) % count);
}

// ---- closing ----

void IndependentChatManagerViewController::closeTabViewItemForDialog(ChatTabDialog* dialog, bool closeDialogWindow)
{
    if (!dialog)
        dialog = selectedDialog();
    if (!dialog)
        return;
    if (closeDialogWindow) {
        QWidget* own = dialogWindow(dialog);
        if (own && own != _window) {
            own->setProperty(kForcedCloseProperty, true);
            own->close();
            return;
        }
    }
    const int index = indexOfDialog(dialog);
    if (index >= 0)
        removeTabAt(index);
}

void IndependentChatManagerViewController::closeChatsOfAccounts(
    const std::function<bool(const AccountConnection*)>& going)
{
    std::vector<ChatTabDialog*> closing;
    for (const auto& entry : _chatViews) {
        if (going(entry.second->accountConnection()))
            closing.push_back(entry.second.get());
    }
    for (ChatTabDialog* dialog : closing) {
        if (indexOfDialog(dialog) >= 0)
            closeTabViewItemForDialog(dialog, true);
        else if (dialog->contact())
            closeChatDialog(
                TabBarItemContactData::fullIdOf(dialog->contact()->accountId(), dialog->contact()->getId()));
    }
}

void IndependentChatManagerViewController::removeTabAt(int index)
{
    if (index < 0 || size_t(index) >= _tabs.size())
        return;
    std::unique_ptr<Tab> tab = std::move(_tabs[size_t(index)]);
    _tabs.erase(_tabs.begin() + index);
    if (tab->page)
        _tablessTabView->removeWidget(tab->page);
    _tabBar->removeTab(index);
    ChatTabDialog* dialog = chatDialogForTabViewItem(tab->data.get());
    if (tab->page && (!dialog || tab->page != dialog->view()))
        delete tab->page;  // the empty page of a standalone dialog
    didCloseTabViewItem(tab->data.get());
}

void IndependentChatManagerViewController::didCloseTabViewItem(TabBarItemContactData* item)
{
    removePendingTabItem(item);
    closeChatDialog(item->contactFullId());
    if (_kind == HostKind::SingleWindow)
        _context.shell.processFullscreenIncreaseTabsNumber(numberOfTabItems(), false);
}

void IndependentChatManagerViewController::closeChatDialog(const QString& fullId)
{
    auto it = _chatViews.find(fullId);
    if (it == _chatViews.end())
        return;
    ChatTabDialog* dialog = it->second.get();
    dialog->willCloseByManagerWindow();
    leaveAccountUnlessUsed(dialog->accountConnection(), dialog);
    std::unique_ptr<ChatTabDialog> closing = std::move(it->second);
    _chatViews.erase(it);
    closing.reset();
    updateSplashRegistration();
    if (!_chatViews.empty()) {
        updateTabBar();
    } else if (_kind == HostKind::ChatWindow && _hooks.closeHostWindow) {
        QTimer::singleShot(kTitleDelayMs, this, [this] {
            if (_chatViews.empty() && _hooks.closeHostWindow)
                _hooks.closeHostWindow();
        });
    } else {
        updateTabBar();
    }
}

void IndependentChatManagerViewController::leaveAccountUnlessUsed(AccountConnection* account,
                                                                  const ChatTabDialog* closing)
{
    if (!account)
        return;
    for (const auto& entry : _chatViews) {
        if (entry.second.get() != closing && entry.second->accountConnection() == account)
            return;
    }
    if (IsLiveAccountConnection(account))
        account->removeDelegate(this);
}

void IndependentChatManagerViewController::leaveEverything()
{
    stopTabItemsUpdationTimer();
    if (_registeredWithSplash) {
        if (SplashTimerManager* splash = _context.shell.splashTimerManager())
            splash->removeSplashDelegate(this);
        _registeredWithSplash = false;
    }
    for (const auto& entry : _chatViews) {
        AccountConnection* account = entry.second->accountConnection();
        if (account && IsLiveAccountConnection(account))
            account->removeDelegate(this);
    }
}

bool IndependentChatManagerViewController::windowShouldClose()
{
    return confirmDialogClose(nullptr);
}

void IndependentChatManagerViewController::windowWillClose()
{
    if (_closingWindow)
        return;
    _closingWindow = true;
    for (const auto& entry : _chatViews) {
        entry.second->willCloseByManagerWindow();
        entry.second->setDelegate(nullptr);
    }
    leaveEverything();
    _app.dataHolder().removeDelegate(this);
    for (const auto& entry : _chatViews)
        entry.second->setContact(nullptr);
}

// ---- the closing question ----

bool IndependentChatManagerViewController::confirmDialogClose(ChatTabDialog* dialog)
{
    AgentDataHolder& prefs = _app.dataHolder();
    bool unsent = false;
    bool tabs = false;
    if (prefs.confirmChatDialogUnsentTextClosing()) {
        ChatTabDialog* withText = nullptr;
        if (dialog) {
            const std::optional<bool> has = dialog->hasUnsentText();
            if (!has)
                return true;
            if (*has)
                withText = dialog;
        } else {
            for (const auto& entry : _chatViews) {
                if (entry.second->hasUnsentText().value_or(false)) {
                    withText = entry.second.get();
                    break;
                }
            }
        }
        if (withText) {
            const int index = indexOfDialog(withText);
            if (index >= 0) {
                _tabBar->setCurrentIndex(index);
                unsent = true;
            }
        }
    }
    if (!dialog)
        tabs = _chatViews.size() >= 2 && prefs.confirmChatDialogTabsClosing();
    if (!unsent && !tabs)
        return true;

    QString informative = Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationHeader"));
    informative += unsent && tabs ? QStringLiteral(":\n\n-") : QStringLiteral(" ");
    if (tabs)
        informative += Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationTabs"));
    if (unsent && tabs)
        informative += QStringLiteral(";\n-");
    if (unsent)
        informative += Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationUnsentText"));
    informative += Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationFooter"));

    // Closing loses the unsent text: Enter keeps the chats.
    const Desktop::RemovalQuestion question = Desktop::MakeRemovalQuestion(
        dialogWindow(dialog), Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationCaption")), informative,
        Zorq::loc(QStringLiteral("YesButtonTitle")), Zorq::loc(QStringLiteral("NoButtonTitle")));
    const std::unique_ptr<QMessageBox> alert(question.box);
    alert->setObjectName(QStringLiteral("ChatDialogCloseConfirmation"));
    auto* dontAsk = new QCheckBox(Zorq::loc(QStringLiteral("ChatDialogCloseConfirmationDontAskAgain")));
    alert->setCheckBox(dontAsk);
    // Waited for here, as a sheet the caller's answer depends on.
    QEventLoop loop;
    connect(alert.get(), &QMessageBox::finished, &loop, &QEventLoop::quit);
    alert->open();
    loop.exec();
    const bool confirmed = alert->clickedButton() == static_cast<QAbstractButton*>(question.confirm);
    if (dontAsk->isChecked()) {
        if (tabs)
            prefs.setConfirmChatDialogTabsClosing(false);
        if (unsent)
            prefs.setConfirmChatDialogUnsentTextClosing(false);
    }
    return confirmed;
}

// ---- selection and visibility ----

void IndependentChatManagerViewController::didSelectTabViewItem(int index, bool giveKeyboard)
{
    TabBarItemContactData* item = tabItem(index);
    ChatTabDialog* dialog = chatDialogForTabViewItem(item);
    if (!item || !dialog)
        return;
    const bool visible = isChatDialogVisible(dialog);
    if (visible) {
        if (_kind == HostKind::ChatWindow) {
            dialog->resetUnreadMessagesCount();
        } else {
            const QString fullId = item->contactFullId();
            QTimer::singleShot(kUnreadResetDelayMs, this, [this, fullId] {
                if (ChatTabDialog* d = dialogForFullId(fullId))
                    d->resetUnreadMessagesCount();
            });
        }
    }
    for (const auto& entry : _chatViews) {
        if (entry.second.get() != dialog)
            entry.second->didHideByManagerWindow();
    }
    if (giveKeyboard && (visible || numberOfTabItems() > 1) && !_addingInBackground)
        dialog->didShowByManagerWindow();
    addPendingTabItem(item);
    const QString fullId = item->contactFullId();
    QTimer::singleShot(kTitleDelayMs, this, [this, fullId] { updateWindowTitle(fullId); });
    if (const Zorq::AgentContact* contact = dialog->contact())
        ApplicationManager::deleteNotificationsFromContact(*contact);
}

// A sheet on the window belongs to the chat that was in front. Only a new
// selection ends it: the window becoming key again while a sheet shows does not.
void IndependentChatManagerViewController::endSheets()
{
    if (!_window)
        return;
    for (QDialog* sheet : _window->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (sheet->isVisible() && sheet->windowModality() == Qt::WindowModal)
            sheet->done(0);
    }
}

void IndependentChatManagerViewController::activateTabViewItemForDialog(ChatTabDialog* dialog)
{
    const int index = indexOfDialog(dialog);
    if (index < 0)
        return;
    if (index == _tabBar->currentIndex())
        didSelectTabViewItem(index);
    else
        _tabBar->setCurrentIndex(index);
}

void IndependentChatManagerViewController::windowDidBecomeKey()
{
    const int index = _tabBar->currentIndex();
    if (index < 0)
        return;
    // A field of the window outside the chats (the single window's contact
    // filter, say) that the user left the keyboard in gets it back.
    const QWidget* left = _window->focusWidget();
    didSelectTabViewItem(index, !left || left == _view || _view->isAncestorOf(left));
}

bool IndependentChatManagerViewController::isChatDialogVisible(const ChatTabDialog* dialog) const
{
    const QWidget* window = dialogWindow(dialog);
    // A minimized window stays "visible" and may keep the focus on some desktops.
    if (!window || !window->isVisible() || window->isMinimized() || !window->isActiveWindow())
        return false;
    const bool focused = _kind == HostKind::ChatWindow
                             ? _context.shell.isApplicationFocused()
                             : QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (!dialog || !focused)
        return focused;
    const int index = indexOfDialog(dialog);
    return index >= 0 && index == _tabBar->currentIndex();
}

QWidget* IndependentChatManagerViewController::dialogWindow(const ChatTabDialog* dialog) const
{
    if (!dialog)
        return _window;
    QWidget* page = dialog->view();
    if (_kind == HostKind::SingleWindow && _view && _view->window())
        return _view->window();
    if (page && page->parentWidget())
        return page->window();
    return _window;
}

QString IndependentChatManagerViewController::dialogTitle(const ChatTabDialog& dialog) const
{
    const QString nickname = dialog.contact() ? shownNicknameOf(*dialog.contact()) : QString();
    return Platform::StringWithFormat(QStringLiteral("%@ - %@%@ - %@"), nickname, dialog.statusText(), QString(),
                                      Zorq::loc(QStringLiteral("ApplicationTitle")));
}

void IndependentChatManagerViewController::updateWindowTitle(const QString& fullId)
{
    if (_kind != HostKind::ChatWindow)
        return;  // the single window keeps its own title
    ChatTabDialog* dialog = dialogForFullId(fullId);
    if (!dialog || !_window)
        return;
    const QString title = dialogTitle(*dialog);
    // The tab window names the chat in front; a dialog's own window its own chat.
    if (indexOfFullId(fullId) == _tabBar->currentIndex())
        _window->setWindowTitle(title);
    QWidget* own = dialogWindow(dialog);
    if (own && own != _window)
        own->setWindowTitle(title);
}

// ---- standalone windows ----

void IndependentChatManagerViewController::showAndActivateDialodWindows()
{
    std::vector<std::pair<ChatTabDialog*, QWidget*>> windows;
    for (const auto& entry : _chatViews) {
        QWidget* own = dialogWindow(entry.second.get());
        if (own && own != _window)
            windows.emplace_back(entry.second.get(), own);
    }
    // The most relevant ends in front: something unread first, then the latest message.
    auto rank = [](const ChatTabDialog* d) {
        const Zorq::AgentContact* c = d->contact();
        AccountConnection* account = d->accountConnection();
        const bool unread = c && account &&
                            (account->counters().read(c->getId()).unreadChat > 0 ||
                             account->counters().read(c->getId()).unreadAuth > 0);
        return std::make_pair(unread, c ? c->lastMessageTime() : std::optional<Platform::Date>());
    };
    std::stable_sort(windows.begin(), windows.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    for (const auto& entry : windows)
        _context.shell.showAndActivateWindow(entry.second, true);
}

void IndependentChatManagerViewController::notifyKeyDialogWindowOnActivation()
{
    for (const auto& entry : _chatViews) {
        QWidget* own = dialogWindow(entry.second.get());
        if (own && own != _window && own->isActiveWindow()) {
            activateTabViewItemForDialog(entry.second.get());
            return;
        }
    }
}

QRect IndependentChatManagerViewController::availableGeometry(const QWidget& window) const
{
    if (_hooks.availableGeometry)
        return _hooks.availableGeometry(window);
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void IndependentChatManagerViewController::standaloneModeChanged(bool on)
{
    if (!_window)
        return;
    if (!on) {
        if (_window->isVisible())
            return;
        for (auto& tab : _tabs) {
            ChatTabDialog* dialog = chatDialogForTabViewItem(tab->data.get());
            if (!dialog)
                continue;
            QWidget* own = dialogWindow(dialog);
            QWidget* page = dialog->view();
            // The view leaves the window before it closes, so the window no longer closes the tab.
            const int index = _tablessTabView->indexOf(tab->page);
            QWidget* placeholder = tab->page;
            _tablessTabView->insertWidget(index, page);
            _tablessTabView->removeWidget(placeholder);
            if (placeholder != page)
                delete placeholder;
            tab->page = page;
            if (own && own != _window) {
                own->setProperty(kForcedCloseProperty, true);
                own->close();
            }
        }
        _tablessTabView->setCurrentIndex(_tabBar->currentIndex());
        const QRect screen = availableGeometry(*_window);
        QRect frame = _window->geometry();
        frame.moveCenter(screen.center());
        _window->setGeometry(frame);
        _window->show();
        if (QWidget* main = _context.shell.mainWindow(); main && main->isVisible() && main != _window)
            main->raise();
        return;
    }
    if (!_window->isVisible() || !_hooks.createWindowWithDialog)
        return;
    _window->hide();
    const QRect v = availableGeometry(*_window);
    const QRect w = _window->geometry();
    const int n = int(_chatViews.size());
    const int right = v.x() + v.width() - w.width();
    const int last = w.x() + kCascadeStep * (n - 1);
    const int half = int(std::ceil((last - w.x()) * 0.5));
    int x = std::max(v.x() + kCascadeMargin, w.x() - half);
    const int step = n > 1 ? int(std::ceil(double(std::min(right - kCascadeMargin, last - half) - x) / (n - 1))) : 0;
    for (const auto& entry : _chatViews) {
        ChatTabDialog* dialog = entry.second.get();
        const int index = indexOfFullId(entry.first);
        if (index < 0)
            continue;
        Tab& tab = *_tabs[size_t(index)];
        auto* placeholder = new QWidget;
        _tablessTabView->insertWidget(index, placeholder);
        _tablessTabView->removeWidget(dialog->view());
        tab.page = placeholder;
        QWidget* own = _hooks.createWindowWithDialog(*dialog, Desktop::ShowCause::Event);
        if (!own)
            continue;
        updateWindowTitle(entry.first);
        own->setGeometry(x, w.y(), w.width(), w.height());
        own->show();
        if (QWidget* main = _context.shell.mainWindow(); main && main->isVisible())
            main->raise();
        x += step;
    }
}

// ---- tabs ----

void IndependentChatManagerViewController::updateTabBar()
{
    const int count = numberOfTabItems();
    const bool hidden = _tabStrip->isHidden();
    if ((hidden && count < 2) || (!hidden && count > 1))
        return;
    const int d = _tabStrip->height() - 1;
    _tabStrip->setHidden(!hidden);
    _borderView->setHidden(hidden);
    if (hidden) {
        _borderView->move(_borderView->x(), _borderView->y() + d);
        _tablessTabView->setGeometry(_tablessTabView->x(), _tablessTabView->y() + d, _tablessTabView->width(),
                                     _tablessTabView->height() - d);
    } else {
        _borderView->move(_borderView->x(), _borderView->y() - d);
        _tablessTabView->setGeometry(_tablessTabView->x(), _tablessTabView->y() - d, _tablessTabView->width(),
                                     _tablessTabView->height() + d);
    }
}

void IndependentChatManagerViewController::updateTabItem(TabBarItemContactData* item, bool redisplayTabBar)
{
    ChatTabDialog* dialog = chatDialogForTabViewItem(item);
    if (!dialog || !dialog->contact())
        return;
    const Zorq::AgentContact& contact = *dialog->contact();
    const int index = indexOfFullId(item->contactFullId());
    item->setIcon(dialog->statusImage());
    int64_t count = 0;
    if (AccountConnection* account = dialog->accountConnection()) {
        const ContactCounters counters = account->counters().read(contact.getId());
        count = counters.unreadAuth + counters.unreadChat;
    }
    item->setObjectCount(int32_t(count));
    SplashTimerManager* splash = _context.shell.splashTimerManager();
    if (count < 1) {
        item->setUseIconAlpha(false);
        item->setIconAlpha2(1.0);
        updateSplashRegistration();
    } else {
        item->setUseIconAlpha(true);
        item->setIconAlpha2(splash ? splash->indicationAlpha() : 1.0);
        if (splash) {
            QPointer<IndependentChatManagerViewController> self(this);
            splash->addSplashDelegate(this, [self](SplashTimerManager*) {
                if (self)
                    self->indicationTimerFired();
            });
            _registeredWithSplash = true;
        }
    }
    if (index >= 0) {
        // Plain text: a nickname is the peer's and never markup. Setting the
        // text lays the whole strip out again, so only a new one is set.
        if (const QString nickname = shownNicknameOf(contact); _tabBar->tabText(index) != nickname)
            _tabBar->setTabText(index, nickname);
        _tabBar->setTabToolTip(index, contact.getId());
        _tabBar->setTabIcon(index, iconWithAlpha(item->icon(), item->iconAlpha2()));
        _tabBar->setUnreadCount(index, int(std::min<int64_t>(count, INT32_MAX)));
    }
    if (redisplayTabBar)
        QTimer::singleShot(0, _tabBar, qOverload<>(&QWidget::update));
}

void IndependentChatManagerViewController::updateSplashRegistration()
{
    if (!_registeredWithSplash)
        return;
    for (const auto& tab : _tabs) {
        if (tab->data->useIconAlpha())
            return;
    }
    if (SplashTimerManager* splash = _context.shell.splashTimerManager())
        splash->removeSplashDelegate(this);
    _registeredWithSplash = false;
}

void IndependentChatManagerViewController::indicationTimerFired()
{
    SplashTimerManager* splash = _context.shell.splashTimerManager();
    if (!splash)
        return;
    for (size_t i = 0; i < _tabs.size(); ++i) {
        TabBarItemContactData* item = _tabs[i]->data.get();
        if (!item->useIconAlpha())
            continue;
        item->setIconAlpha2(splash->indicationAlpha());
        _tabBar->setTabIcon(int(i), iconWithAlpha(item->icon(), item->iconAlpha2()));
    }
    if (!_tabStrip->isHidden())
        _tabBar->update();
}

void IndependentChatManagerViewController::addPendingTabItem(TabBarItemContactData* item)
{
    if (std::find(_pendingTabItems.begin(), _pendingTabItems.end(), item) == _pendingTabItems.end())
        _pendingTabItems.push_back(item);
    if (_tabItemsUpdationTimer)
        return;
    _tabItemsUpdationTimer = new QTimer(this);
    _tabItemsUpdationTimer->setSingleShot(true);
    QTimer* timer = _tabItemsUpdationTimer;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        if (timer == _tabItemsUpdationTimer)
            tabItemsUpdationTimerFired();
    });
    timer->start(kRefreshDelayMs);
}

void IndependentChatManagerViewController::removePendingTabItem(TabBarItemContactData* item)
{
    _pendingTabItems.erase(std::remove(_pendingTabItems.begin(), _pendingTabItems.end(), item),
                           _pendingTabItems.end());
    if (_pendingTabItems.empty())
        stopTabItemsUpdationTimer();
}

void IndependentChatManagerViewController::stopTabItemsUpdationTimer()
{
    if (_tabItemsUpdationTimer) {
        _tabItemsUpdationTimer->stop();
        _tabItemsUpdationTimer->deleteLater();
        _tabItemsUpdationTimer = nullptr;
    }
    _pendingTabItems.clear();
}

void IndependentChatManagerViewController::tabItemsUpdationTimerFired()
{
    const std::vector<TabBarItemContactData*> pending = std::move(_pendingTabItems);
    _pendingTabItems.clear();
    _tabItemsUpdationTimer->deleteLater();
    _tabItemsUpdationTimer = nullptr;
    ++_tabRefreshCount;
    for (TabBarItemContactData* item : pending)
        updateTabItem(item, false);
    _tabBar->update();
}

// ---- notices ----

void IndependentChatManagerViewController::updateContactInfo(const Zorq::AgentContact& contact)
{
    const int index = indexOfFullId(fullIdOf(contact));
    if (index < 0)
        return;
    addPendingTabItem(tabItem(index));
    const QString fullId = tabItem(index)->contactFullId();
    QTimer::singleShot(kTitleDelayMs, this, [this, fullId] { updateWindowTitle(fullId); });
}

void IndependentChatManagerViewController::onContactChanged(AccountConnection&, const Zorq::AgentContact& contact,
                                                            AccountProperty property)
{
    if (IsContactChange(property) && dialogForFullId(fullIdOf(contact)))
        updateContactInfo(contact);
}

void IndependentChatManagerViewController::onPreferenceChanged(AgentDataHolder& store,
                                                               AgentDataHolder::Property property,
                                                               PreferenceValue value)
{
    if (&store == &_app.dataHolder() && property == AgentDataHolder::kPropUseStandaloneChatDialogs && value.flag())
        standaloneModeChanged(*value.flag());
}

void IndependentChatManagerViewController::onContactListChanged(AccountConnection& account,
                                                                const Zorq::AgentContactList& list)
{
    // A chat whose contact left the list stays open: the user's words are
    // the user's, and closing it would hand the keyboard to another chat.
    // Its dialog says what became of the contact.
    for (const auto& entry : _chatViews) {
        ChatTabDialog* dialog = entry.second.get();
        const Zorq::AgentContact* contact = dialog->contact();
        // The list is the sender's: only that account's dialogs can lose their contact.
        if (!contact || dialog->accountConnection() != &account)
            continue;
        const Zorq::AgentContact* same = list.findSameContact(*contact);
        updateContactInfo(same ? *same : *contact);
    }
}

void IndependentChatManagerViewController::typingChanged(const Zorq::AgentContact& contact)
{
    const int index = indexOfFullId(fullIdOf(contact));
    if (index < 0)
        return;
    ChatTabDialog* dialog = chatDialogForTabViewItem(tabItem(index));
    if (_kind == HostKind::ChatWindow) {
        addPendingTabItem(tabItem(index));
        if (dialog)
            dialog->updateTypingNotifications();
    } else {
        if (dialog)
            dialog->updateTypingNotifications();
        addPendingTabItem(tabItem(index));
    }
}

void IndependentChatManagerViewController::onUserDidStartTypingMessage(AccountConnection*,
                                                                       const Zorq::AgentContact& contact,
                                                                       const Zorq::AgentContact*)
{
    typingChanged(contact);
}

void IndependentChatManagerViewController::onUserDidStopTypingMessage(AccountConnection*,
                                                                      const Zorq::AgentContact& contact,
                                                                      const Zorq::AgentContact*)
{
    typingChanged(contact);
}

// ---- window events ----

bool IndependentChatManagerViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view && event->type() == QEvent::Resize) {
        layoutViews();
    } else if (watched == _window && event->type() == QEvent::WindowActivate) {
        windowDidBecomeKey();
    } else if (watched == _window && event->type() == QEvent::Close && _kind == HostKind::SingleWindow &&
               _app.dataHolder().classicLayout()) {
        windowWillClose();
    }
    return false;
}

// Widths follow the view; the strip and the border keep their place and
// height, the pages their top edge, and the pages reach the view's bottom.
void IndependentChatManagerViewController::layoutViews()
{
    const int width = _view->width();
    _tabStrip->setGeometry(0, _tabStrip->y(), width, kTabStripHeight);
    _borderView->setGeometry(0, _borderView->y(), width, 1);
    const int top = _tablessTabView->y();
    _tablessTabView->setGeometry(0, top, width, qMax(0, _view->height() - top));
}

