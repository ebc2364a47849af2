/*
 * Keeps the archives of several contacts as tabs of one window. addUserChat loads the window, then
 * either brings forward the tab whose contact matches or adds a new archive view. The tab's close
 * button, the view's own close action and a departing account all lead to
 * closeTabViewItemForDialog, which removes the tab, deletes its view at a later turn and may close
 * the window after the last one. _tabs is null until loadWindow has run, so the methods that can
 * be called earlier test it.
 */
#include "ChatArchiveManagerWindowController.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"
#include "Classes/Desktop/Views/ControlUtils.h"

#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>

using Desktop::ChatArchiveViewController;

ChatArchiveManagerWindowController::ChatArchiveManagerWindowController(const Desktop::ChatArchiveContext& context)
    : AccountWindowController(QString::fromLatin1(kClassName)), _context(context)
{
}

ChatArchiveManagerWindowController::~ChatArchiveManagerWindowController() = default;

std::unique_ptr<QWidget> ChatArchiveManagerWindowController::loadWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(className());
    window->resize(kInitialWidth, kInitialHeight);
    window->setMinimumSize(kMinimumWidth, kMinimumHeight);
    _tabs = new QTabWidget(window.get());
    _tabs->setDocumentMode(true);
    _tabs->setTabsClosable(true);
    _tabs->setMovable(true);
    // The tab widget is also the context object of both connections, so they end together with it.
    QObject::connect(_tabs, &QTabWidget::currentChanged, _tabs, [this](int) { updateTitle(); });
    QObject::connect(_tabs, &QTabWidget::tabCloseRequested, _tabs, [this](int index) {
        closeTabViewItemForDialog(dialogAt(index), true);
    });
    window->setCentralWidget(_tabs);
    ControlUtils::closeOnEscape(window.get());
    windowDidLoad(*window);
    return window;
}

// The archive's controls need room beside the list: wider than a chat window.
void ChatArchiveManagerWindowController::windowDidLoad(QWidget& window)
{
    // With the constants, 600 by 520 and a minimum of 450 by 320 become 650 by 520 and a minimum
    // of 600 by 320.
    window.resize(window.width() + 50, window.height());
    window.setMinimumWidth(window.minimumWidth() + 150);
}

ChatArchiveViewController* ChatArchiveManagerWindowController::dialogAt(int index) const
{
    return _tabs ? qobject_cast<ChatArchiveViewController*>(_tabs->widget(index)) : nullptr;
}

bool ChatArchiveManagerWindowController::letGoOfAccounts(const AccountsGoing& going)
{
    // Goes from the last tab to the first, because closing one moves those after it down: of tabs
    // 0, 1 and 2, taking out 2 leaves 0 and 1 in place.
    for (int index = numberOfTabs() - 1; index >= 0; --index) {
        ChatArchiveViewController* dialog = dialogAt(index);
        if (!dialog || !dialog->contact() || !going(dialog->contact()->accountId()))
            continue;
        // Let go now: the tab goes at a later turn, and its pending reload must not read the account.
        dialog->setContact(nullptr);
        closeTabViewItemForDialog(dialog, true);
    }
    return true;
}

int ChatArchiveManagerWindowController::numberOfTabs() const
{
    return _tabs ? _tabs->count() : 0;
}

ChatArchiveViewController* ChatArchiveManagerWindowController::createDialog(const Zorq::AgentContact& contact, bool)
{
    auto* dialog = new ChatArchiveViewController(_context);
    dialog->setContact(&contact);
    dialog->setCloseAction([this](ChatArchiveViewController* d, bool close) { closeTabViewItemForDialog(d, close); });
    return dialog;
}

QString ChatArchiveManagerWindowController::dialogTitle(const ChatArchiveViewController* dialog) const
{
    const QString nick = dialog && dialog->contact() ? dialog->contact()->getDisplayName() : QString();
    // One arg call with three strings fills the places in a single pass, so a nick containing %2
    // is shown as it is.
    return QStringLiteral("%1 - %2 - %3")
        .arg(nick, Zorq::loc(QStringLiteral("ChatArchiveDialogCaption")), Zorq::loc(QStringLiteral("ApplicationTitle")));
}

QWidget* ChatArchiveManagerWindowController::addUserChat(const Zorq::AgentContact& contact, Desktop::ShowCause,
                                                         bool isAuthRequest)
{
    // Called for its effect: the lines below use _tabs unchecked, and loadWindow is what sets it.
    window();
    for (int k = 0; k < _tabs->count(); ++k) {
        ChatArchiveViewController* dialog = dialogAt(k);
        if (dialog && dialog->contact() && dialog->contact()->isSameContact(contact)) {
            _tabs->setCurrentIndex(k);
            return dialog;
        }
    }
    ChatArchiveViewController* dialog = createDialog(contact, isAuthRequest);
    _tabs->setCurrentIndex(_tabs->addTab(dialog, contact.getDisplayName()));
    // The user opened it to look for something: the keyboard goes to its search.
    dialog->searchField()->setFocus(Qt::OtherFocusReason);
    updateTitle();
    return dialog;
}

void ChatArchiveManagerWindowController::closeTabViewItemForDialog(ChatArchiveViewController* dialog,
                                                                   bool closeDialogWindow)
{
    // A dialog already taken out is not found, so a second close does nothing and deletion is not
    // asked for twice.
    const int index = _tabs ? _tabs->indexOf(dialog) : -1;
    if (index < 0)
        return;
    // removeTab does not delete the page, hence the separate deletion below.
    _tabs->removeTab(index);
    dialog->deleteLater();  // it may be calling us
    if (_tabs->count() == 0 && closeDialogWindow)
        close();
    else
        updateTitle();
}

void ChatArchiveManagerWindowController::updateTitle()
{
    if (isWindowLoaded() && _tabs)
        window()->setWindowTitle(dialogTitle(dialogAt(_tabs->currentIndex())));
}
