/*
 * Runs the contact-list pane: a header on top, a main view holding either the panel for an account
 * not yet signed in or the contact list, and a bottom bar with the options menu. The constructor
 * makes the views and the menu; initMembers adds the header and the menu logic, and
 * initOnApplicationStart, which calls it if nobody has, starts listening to the preferences. When
 * the main account's connection goes online its id is remembered, wasAuthorized compares that id
 * with the current main account, and checkVisibleViews picks the view from the answer, sliding one
 * out for the other if both exist. The account and client listened to are kept as pointers so that
 * listening can move when the main account changes. Switching accounts first waits for a running
 * call to end.
 */
#include "IndependentContactListViewController.h"

#include "ContactListHeaderCellViewController.h"
#include "ContactListHeaderViewController.h"
#include "ContactListNonAuthorizedViewController.h"
#include "ContactListViewController.h"
#include "SettingsMenuProcessor.h"

#include "Classes/Desktop/Views/DesktopShell.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/SoundManager.h"

#include "Platform/NotificationCenter.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {


// One factory for the whole process. As a static inside the function it is built at first use, so
// setContactListFactory may run before this file's other statics exist. While it is empty,
// makeContactList falls back to the plain outline.
IndependentContactListViewController::ContactListFactory& listFactory()
{
    static IndependentContactListViewController::ContactListFactory factory;
    return factory;
}

// An empty string stands for "no main account"; callers pass it on without a check of their own.
QString mainConnectionId(ApplicationManager& application)
{
    AccountConnection* main = application.mainAccountConnection();
    return main ? main->accountConnectionId() : QString();
}

QString caption(const QString& key)
{
    return Zorq::loc(key);
}

// Until the list view is wired in: the contact tree in a plain outline.
class StandInContactList final : public QTreeView {
    Q_OBJECT
public:
    // QTreeView does not own a model given to setModel, which is why the model is a member and
    // lives as long as the list.
    explicit StandInContactList(QWidget* parent) : QTreeView(parent)
    {
        setObjectName(QStringLiteral("ContactListView"));
        setHeaderHidden(true);
        setModel(&_model);
        refresh();
    }
    // Expanding comes after the update so that new rows open too. A group the user had collapsed
    // therefore opens again at each refresh.
    void refresh()
    {
        _model.holder().updateData();
        expandAll();
    }

private:
    ContactOutlineItemModel _model;
};

}  // namespace

// Takes effect at the next makeContactList; a list already on show stays. An empty factory brings
// the plain outline back.
void IndependentContactListViewController::setContactListFactory(ContactListFactory factory)
{
    listFactory() = std::move(factory);
}

// buildView has to run first: the popup menu takes the view as its parent and is hung on the menu
// button made there.
IndependentContactListViewController::IndependentContactListViewController(QWidget& window,
                                                                           const Desktop::PaneContext& context)
    : _context(context), _window(&window)
{
    buildView();
    buildPopupMenu();
    // Lets eventFilter catch the window's Close event and turn it into hiding.
    _window->installEventFilter(this);
    // The window manager owns maximising: the docking zoom is a command of its own.
    auto* zoomCommand = new QAction(_window);
    // The action belongs to the window, so the shortcut works wherever the keyboard is inside it;
    // no menu shows the command.
    zoomCommand->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Z));
    connect(zoomCommand, &QAction::triggered, this, &IndependentContactListViewController::zoom);
    _window->addAction(zoomCommand);
    // The lambda holds a bare `this`; the destructor removes the observer under the same key. The
    // notice serves to continue an account switch that waits for a call to end.
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPSessionStateChangedNotification),
        [this](const Platform::Notification& n) { callStateChanged(callStateOf(n.userInfo.value(QStringLiteral("newState")))); });
}

IndependentContactListViewController::~IndependentContactListViewController()
{
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The account or its client may be gone before the pane, so both are looked up as live before
    // the pointer is used.
    if (IsLiveAccountConnection(_registeredAccount))
        _registeredAccount->removeDelegate(this);
    if (IsLiveCommunicationManager(_registeredClient))
        _registeredClient->removeDelegate(this);
    // The preferences are listened to from initOnApplicationStart on, and _started is set there,
    // so it tells whether there is anything to take back.
    if (_started)
        _context.application.dataHolder().removeDelegate(this);
    // Reset by hand so that the order of destruction does not depend on the order the members are
    // declared in.
    _modesMenuProcessor.reset();
    _nonAuthViewController.reset();
    _headerViewController.reset();
}

QWidget* IndependentContactListViewController::view() const
{
    return _view;
}

QWidget* IndependentContactListViewController::window() const
{
    return _window;
}

QWidget* IndependentContactListViewController::mainView() const
{
    return _mainView;
}

QWidget* IndependentContactListViewController::contactListView() const
{
    return _contactList;
}

// The main view has the stretch and so gets the height the other rows leave. The header is not
// here yet: initMembers puts it in at index 0.
void IndependentContactListViewController::buildView()
{
    _view = new ContactListView(_window);
    _view->setObjectName(QStringLiteral("IndependentContactListView"));
    auto* layout = new QVBoxLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _mainView = new QWidget(_view);
    _mainView->setObjectName(QStringLiteral("mainView"));
    // The main view has no layout, since the slide moves its children freely. Its resizes are
    // caught in eventFilter, which places the shown view by hand.
    _mainView->installEventFilter(this);
    layout->addWidget(_mainView, 1);

    auto* bar = new QHBoxLayout;
    _bottomBar = bar;
    bar->setContentsMargins(4, 2, 4, 2);
    _menuButton = new QToolButton(_view);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setPopupMode(QToolButton::InstantPopup);
    _menuButton->setIcon(QIcon::fromTheme(QStringLiteral("open-menu-symbolic")));
    _menuButton->setText(QStringLiteral("\u2630"));
    bar->addWidget(_menuButton);
    // Pushes what follows to the right: the add button, and the status strip that
    // setStatusStripView puts just before it.
    bar->addStretch(1);
    _addFriendsButton = new QPushButton(caption(QStringLiteral("AddFriendLabelCaption")), _view);
    _addFriendsButton->setObjectName(QStringLiteral("addFriendsButton"));
    _addFriendsButton->setFlat(true);
    connect(_addFriendsButton, &QPushButton::clicked, this, [this] { addContactAction(); });
    bar->addWidget(_addFriendsButton);
    layout->addLayout(bar);
}

// The number in a caption key is the item's position: OptMenuItem8Caption is at 8, after the
// hidden title at 0. An item put in or taken out shifts those behind it, so replace it with a
// separator rather than dropping it.
void IndependentContactListViewController::buildPopupMenu()
{
    _popupMenu = new QMenu(_view);
    _popupMenu->setObjectName(QStringLiteral("popupMenu"));
    // The account id is read when the item is chosen, not now, so the item follows a switch of
    // accounts. `name` is kept as a bare pointer and must be a string literal or live as long as
    // one.
    const auto appAction = [this](const char* name) {
        return [this, name] { _context.shell.performApplicationAction(QLatin1String(name), mainConnectionId(_context.application)); };
    };
    // An empty action gives an item that does nothing when chosen. The item is returned so that a
    // caller can mark it with a property.
    const auto add = [this](QMenu& menu, const QString& key, const std::function<void()>& action) {
        QAction* item = menu.addAction(caption(key));
        if (action)
            connect(item, &QAction::triggered, this, action);
        return item;
    };
    // Positions 0 to 22; the gaps are separators.
    QAction* title = _popupMenu->addAction(QString());
    // Holds position 0 without being seen.
    title->setVisible(false);
    add(*_popupMenu, QStringLiteral("OptMenuItem1Caption"), [this] { addContactAction(); });
    _popupMenu->addSeparator();
    _popupMenu->addSeparator();
    add(*_popupMenu, QStringLiteral("OptMenuItem4Caption"), appAction("writeEmailAction"));
    add(*_popupMenu, QStringLiteral("OptMenuItem5Caption"), [this] { addConferenceAction(); });
    // The property is how menuNeedsUpdate recognises this item, which has conditions of its own.
    add(*_popupMenu, QStringLiteral("OptMenuItem6Caption"), [this] { addGroupAction(); })
        ->setProperty("addGroupAction", true);
    _popupMenu->addSeparator();
    add(*_popupMenu, QStringLiteral("OptMenuItem8Caption"), appAction("preferencesAction"));
    // The view modes: the settings-menu logic fills their actions in.
    auto* modes = new QMenu(caption(QStringLiteral("OptMenuItem9Caption")), _popupMenu);
    modes->setObjectName(QStringLiteral("viewModesMenu"));
    SettingsMenuProcessor::fillOptionsViewMenu(*modes);
    // Kept because checkVisibleViews enables it by authorization and initMembers hands its submenu
    // to the settings-menu logic. menuNeedsUpdate leaves items with a submenu alone.
    _viewModesItem = _popupMenu->addMenu(modes);
    _viewModesItem->setData(kViewModesMenuTag);
    _popupMenu->addSeparator();
    add(*_popupMenu, QStringLiteral("OptMenuItem11Caption"), appAction("myPhonesAction"));
    add(*_popupMenu, QStringLiteral("OptMenuItem12Caption"), appAction("myInfoAction"));
    // Runs in step with the captions, which count from 1: index 0, myEmailAction, has
    // OptMenuItem13_1Caption. A new service needs an entry here, a caption and a higher loop
    // bound.
    static constexpr const char* kServices[] = {
        "myEmailAction", "druvoAction", "myPhotosAction", "myBlogAction", "myVideosAction",
        "mySpamAction", "myQuestionsAction", "myChatAction", "myTravelsAction", "myHoroscopeAction",
        "myGarageAction", "myGoodsAction", "myChildrenAction", "myHealthAction"};
    auto* services = new QMenu(caption(QStringLiteral("OptMenuItem13Caption")), _popupMenu);
    for (int i = 0; i < 14; ++i)
        add(*services, QStringLiteral("OptMenuItem13_%1Caption").arg(i + 1), appAction(kServices[i]));
    _popupMenu->addMenu(services);
    for (int i = 14; i < 18; ++i)
        _popupMenu->addSeparator();
    add(*_popupMenu, QStringLiteral("OptMenuItem18Caption"), appAction("showHelp"));
    add(*_popupMenu, QStringLiteral("OptMenuItem19Caption"), appAction("orderFrontStandardAboutPanel"));
    _popupMenu->addSeparator();
    _changeAccountMenu = new QMenu(caption(QStringLiteral("OptMenuItem21Caption")), _popupMenu);
    _changeAccountMenu->setObjectName(QStringLiteral("changeAccountMenu"));
    // Divides the stored accounts above from the fixed entry below. resetChangeAccountMenu finds
    // its place by this separator, so no other may be added after it.
    _changeAccountMenu->addSeparator();
    add(*_changeAccountMenu, QStringLiteral("OptMenuItem21_2Caption"), [this] { addAccountAction(); });
    _popupMenu->addMenu(_changeAccountMenu);
    add(*_popupMenu, QStringLiteral("OptMenuItem22Caption"), appAction("terminate"));
    // Enabling is worked out each time the menu opens, so changes of connection or preferences
    // need not touch its items in between.
    connect(_popupMenu, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(_popupMenu); });
    _menuButton->setMenu(_popupMenu);
}

// ---- set-up ----

void IndependentContactListViewController::setWindowSearchField(QLineEdit* field)
{
    // Keeps the window's field and the list's filter showing the same text. A null field is stored
    // and ends the matter; the list's side is connected in followListSearchField.
    _windowSearchField = field;
    if (!field)
        return;
    // textEdited comes from the user's typing and not from setText, so text copied here from the
    // list does not come back. The list is looked up at each edit because it may have been
    // replaced since.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (ContactListViewController* list = listController(); list && list->searchField()->text() != text)
            list->searchField()->setText(text);
    });
    followListSearchField();
}

// Called when the window's field is set and again when a list is made, as either may come first. A
// list field already followed is left alone, or each text change would be handled twice.
void IndependentContactListViewController::followListSearchField()
{
    ContactListViewController* list = listController();
    if (!list || !_windowSearchField || _followedListField == list->searchField())
        return;
    _followedListField = list->searchField();
    // The window's field is the context object, so the connection ends when either field is
    // destroyed. Comparing the texts first keeps the cursor in place while the user types in the
    // window's field.
    connect(_followedListField, &QLineEdit::textChanged, _windowSearchField.data(),
            [field = _windowSearchField](const QString& text) {
                if (field && field->text() != text)
                    field->setText(text);
            });
}

// Sets the state for now; later changes come from checkVisibleViews.
void IndependentContactListViewController::setWindowToolbar(QWidget* toolbar)
{
    _windowToolbar = toolbar;
    if (toolbar)
        toolbar->setEnabled(wasAuthorized());
}

void IndependentContactListViewController::setStatusStripView(QWidget* strip)
{
    if (!_bottomBar || !strip)
        return;
    strip->setObjectName(QStringLiteral("statusStrip"));
    _bottomBar->insertWidget(_bottomBar->indexOf(_addFriendsButton), strip);
}

// May be called again: the header and the menu logic are made once, while the last step runs each
// time and brings the pane in line with the current main account. Without a window nothing is made
// and the pane stays uninitialized.
void IndependentContactListViewController::initMembers()
{
    if (!_window)
        return;
    if (!_headerViewController) {
        _headerViewController = std::make_unique<ContactListHeaderViewController>(_context.application, _context.shell, _view);
        _headerViewController->setNotificationAction(
            [this](ContactListHeaderViewController*, double dy) { didChangeHeaderHeight(dy); });
        if (_context.application.dataHolder().isContactListHeaderCollapsed())
            didChangeHeaderHeight(kCollapsedHeaderDy);
        static_cast<QVBoxLayout*>(_view->layout())->insertWidget(0, _headerViewController->view());
    }
    // The options menu's view modes follow and change the preferences.
    if (!_modesMenuProcessor && _viewModesItem)
        _modesMenuProcessor = std::make_unique<SettingsMenuProcessor>(_context, _viewModesItem->menu(), _window);
    _membersInitialized = true;
    resetOnMainAccountChange();
}

// Does its work once. The checks for a header and menu logic are needed because initMembers makes
// neither when the window is gone.
void IndependentContactListViewController::initOnApplicationStart()
{
    if (_started)
        return;
    _started = true;
    if (!_membersInitialized)
        initMembers();
    resetChangeAccountMenu();
    _context.application.dataHolder().addDelegate(this);
    registerWithMainAccount();
    if (_headerViewController)
        _headerViewController->reinitConnections(this);
    if (_modesMenuProcessor) {
        _modesMenuProcessor->prepareMenu();
        _modesMenuProcessor->enableItems(wasAuthorized());
    }
    updateWindowLevel();
}

// May be called at any time: it compares with what is already listened to, so a second call for
// the same account adds no second registration. The client is compared apart from the account,
// because the same account may come with another client.
void IndependentContactListViewController::registerWithMainAccount()
{
    AccountConnection* main = _context.application.mainAccountConnection();
    CommunicationManager* client = main ? main->communicationManager() : nullptr;
    if (_registeredAccount != main) {
        if (IsLiveAccountConnection(_registeredAccount))
            _registeredAccount->removeDelegate(this);
        _registeredAccount = main;
        if (main)
            main->addDelegate(this);
    }
    if (_registeredClient != client) {
        if (IsLiveCommunicationManager(_registeredClient))
            _registeredClient->removeDelegate(this);
        _registeredClient = client;
        if (client)
            client->addDelegate(this);
    }
}

// Clearing both pointers matters as much as leaving: the next registerWithMainAccount then
// registers afresh, even for an account at the same address.
void IndependentContactListViewController::releaseMainAccount()
{
    if (IsLiveAccountConnection(_registeredAccount))
        _registeredAccount->removeDelegate(this);
    if (IsLiveCommunicationManager(_registeredClient))
        _registeredClient->removeDelegate(this);
    _registeredAccount = nullptr;
    _registeredClient = nullptr;
    if (_headerViewController)
        _headerViewController->releaseConnections();
}

// checkVisibleViews comes last because it enables the header's controls, which should already
// belong to the new account.
void IndependentContactListViewController::resetOnMainAccountChange()
{
    resetChangeAccountMenu();
    registerWithMainAccount();
    if (_headerViewController)
        _headerViewController->reinitConnections(this);
    checkVisibleViews();
}

// Means "this account has been online", not "is online": a lost connection does not clear the id,
// so the list stays. With main account 1001 online the id is 1001; after a switch to 2002 the
// answer is false until 2002 goes online.
bool IndependentContactListViewController::wasAuthorized() const
{
    AccountConnection* main = _context.application.mainAccountConnection();
    return main && !_lastAuthorizedAccountId.isEmpty() && _lastAuthorizedAccountId == main->accountId();
}

// True as soon as the list exists, so also while it is still hidden before the slide or moving in.
// isExchanging tells those moments apart.
bool IndependentContactListViewController::isContactListShown() const
{
    return wasAuthorized() && _contactList;
}

// Covers both the wait before the slide and the slide itself.
bool IndependentContactListViewController::isExchanging() const
{
    return _exchangePending || _exchange;
}

// ---- panel or list ----

void IndependentContactListViewController::checkVisibleViews()
{
    if (!_mainView)
        return;
    // A view is made only if the wanted one does not exist yet. If the other is there, the new one
    // starts hidden and slides in; if the main view is empty, as at the start, it is placed and
    // shown at once.
    const bool authorized = wasAuthorized();
    if (authorized) {
        if (!_contactList) {
            makeContactList();
            if (_nonAuthViewController) {
                _contactList->hide();
                scheduleExchange(true);
            } else {
                placeShownView();
                _contactList->show();
            }
        }
    } else if (!_nonAuthViewController) {
        _nonAuthViewController = std::make_unique<ContactListNonAuthorizedViewController>(_context.shell, _mainView);
        if (_contactList) {
            _nonAuthViewController->view()->hide();
            scheduleExchange(false);
        } else {
            placeShownView();
            _nonAuthViewController->view()->show();
        }
    }
    // From here on the controls follow the authorization in each call, also when no view had to
    // change.
    if (_viewModesItem)
        _viewModesItem->setEnabled(authorized);
    if (_modesMenuProcessor)
        _modesMenuProcessor->enableItems(authorized);
    if (_windowToolbar)
        _windowToolbar->setEnabled(authorized);
    if (_headerViewController)
        _headerViewController->enableControls(authorized);
}

// The list must be stored before followListSearchField, which finds the search field through
// _contactList. The height is one less than the main view's: 300 by 400 gives a list of 300 by
// 399.
QWidget* IndependentContactListViewController::makeContactList()
{
    QWidget* list = listFactory() ? listFactory()(_mainView) : new StandInContactList(_mainView);
    list->setGeometry(_mainView->rect().adjusted(0, 0, 0, -1));
    _contactList.reset(list);
    followListSearchField();
    return list;
}

// A list from the factory fails the cast and gets nothing from here.
void IndependentContactListViewController::refreshStandInList()
{
    if (auto* standIn = dynamic_cast<StandInContactList*>(_contactList.data()))
        standIn->refresh();
}

// kExchangeDelay is in seconds, the timer takes milliseconds. The pane is the timer's context, so
// a pane destroyed during the wait gets no call.
void IndependentContactListViewController::scheduleExchange(bool towardsList)
{
    _exchangePending = true;
    QTimer::singleShot(int(kExchangeDelay * 1000), this, [this, towardsList] { exchangeMainViews(towardsList); });
}

// A push: the list comes in from the right and the panel leaves to the left; the reverse back.
void IndependentContactListViewController::exchangeMainViews(bool towardsList)
{
    _exchangePending = false;
    QWidget* outgoing = towardsList ? (_nonAuthViewController ? _nonAuthViewController->view() : nullptr)
                                    : _contactList.data();
    QWidget* incoming = towardsList ? _contactList.data()
                                    : (_nonAuthViewController ? _nonAuthViewController->view() : nullptr);
    // The delay has passed since the views were chosen, so the incoming one may be gone; then
    // nothing moves. A missing outgoing view is no obstacle.
    if (!incoming || !_mainView)
        return;
    _outgoing = outgoing;
    const int width = _mainView->width();
    // The list is measured now, as the main view may have been resized during the wait. The panel
    // slides at the geometry it has and gets its centred place from placeShownView at the end.
    const QRect place = incoming == _contactList ? _mainView->rect().adjusted(0, 0, 0, -1) : incoming->geometry();
    incoming->setGeometry(QRect(place.topLeft() + QPoint(towardsList ? width : -width, 0), place.size()));
    incoming->show();
    delete _exchange;
    _exchange = new QVariantAnimation(this);
    _exchange->setDuration(kExchangeDurationMs);
    _exchange->setStartValue(0);
    _exchange->setEndValue(width);
    // With a width of 300 towards the list, a shift of 100 puts the outgoing panel at -100 and the
    // incoming list at 300 - 100 = 200; at 300 they stand at -300 and 0. The other way the signs
    // turn round: the list is at 100, the panel at -200.
    const int sign = towardsList ? -1 : 1;
    const QPoint outgoingStart = outgoing ? outgoing->pos() : QPoint();
    // The width is the one from the start. The incoming view is held by a guarded pointer because
    // it may be destroyed while the animation still runs.
    connect(_exchange, &QVariantAnimation::valueChanged, this,
            [this, incoming = QPointer<QWidget>(incoming), place, outgoingStart, sign, width](const QVariant& v) {
                const int shift = v.toInt();
                if (_outgoing)
                    _outgoing->move(outgoingStart + QPoint(sign * shift, 0));
                if (incoming)
                    incoming->move(place.topLeft() + QPoint(-sign * (width - shift), 0));
            });
    // deleteLater, because the animation is still sending this signal. The pointer has to be
    // cleared before placeShownView, which does nothing while an exchange is set; that call also
    // catches up with a resize made during the slide.
    connect(_exchange, &QVariantAnimation::finished, this, [this, towardsList] {
        _exchange->deleteLater();
        _exchange = nullptr;
        // The outgoing side is released.
        if (towardsList)
            _nonAuthViewController.reset();
        else if (_contactList)
            _contactList.reset();
        placeShownView();
        exchangeFinished();
    });
    _exchange->start();
}

void IndependentContactListViewController::exchangeFinished()
{
    // A slide towards the panel ends here: the keyboard and the unread chats concern a signed-in
    // account.
    if (!isContactListShown())
        return;
    // The keyboard leaves the pane's own panel for where the user types next
    // (the chat in front, else the list's filter), but not a chat of the same
    // window the user may be typing in (a sign-in after a lost connection
    // comes at any time), nor the list itself, its filter clicked while it
    // slid in. The window's own focus counts, whether the window is active or
    // not.
    const auto nobodys = [this] {
        const QWidget* focus = _contactList->window()->focusWidget();
        const bool inList = focus && (focus == _contactList || _contactList->isAncestorOf(focus));
        return !focus || (_view && _view->isAncestorOf(focus) && !inList);
    };
    if (nobodys())
        _context.shell.giveKeyboardToFront();
    // Asked a second time because the shell may have moved the keyboard just now. If it is still
    // nowhere, or still on the pane outside the list, the list takes it.
    if (nobodys())
        _contactList->setFocus();
    // Nobody asked for a chat: what is unread opens behind the one in front.
    if (_context.application.dataHolder().openChatDialogOnNewMessage())
        _context.shell.openUnreadChatsInBackground();
}

// The list fills the main view but its last line; the panel keeps its height, centred.
void IndependentContactListViewController::placeShownView()
{
    // During a slide the animation places both views; a resize would pull them out of it.
    if (!_mainView || _exchange)
        return;
    const QRect bounds = _mainView->rect();
    if (_contactList)
        _contactList->setGeometry(bounds.adjusted(0, 0, 0, -1));
    if (_nonAuthViewController) {
        QWidget* panel = _nonAuthViewController->view();
        // The panel never gets higher than the main view. A hint of 200 in a height of 500 gives y
        // = 150; in a height of 150 the panel is cut to 150 and y is 0.
        const int height = std::min(panel->sizeHint().height(), bounds.height());
        panel->setGeometry(0, (bounds.height() - height) / 2, bounds.width(), height);
    }
}

// ---- account switch menu ----

void IndependentContactListViewController::resetChangeAccountMenu()
{
    if (!_changeAccountMenu)
        return;
    // A copy of the list, so that removing actions does not shift the indexes. With two accounts,
    // the separator and the add entry, the separator is at 2 and items 0 and 1 go; without a
    // separator all would go.
    const QList<QAction*> items = _changeAccountMenu->actions();
    qsizetype lastSeparator = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i]->isSeparator())
            lastSeparator = i;
    }
    const qsizetype removeCount = lastSeparator < 0 ? items.size() : lastSeparator;
    for (qsizetype i = 0; i < removeCount; ++i) {
        _changeAccountMenu->removeAction(items[i]);
        delete items[i];
    }
    ApplicationManager* app = &_context.application;
    // What is first now is the separator, so the accounts go in above it in stored order. For an
    // empty menu this is null and insertAction appends.
    QAction* before = _changeAccountMenu->actions().value(0);
    AccountConnection* main = app->mainAccountConnection();
    const QString mainId = main ? main->accountId() : QString();
    const QIcon icon(QPixmap::fromImage(OnlineStatusButtonManager::preparedStatusImage(StatusImageForType(1, false, true))));
    for (const QString& accountId : app->storedAccountIds()) {
        // Loaded just to read the account's name and dropped at the end of the round. An account
        // that does not load or has no name gets no entry.
        const std::unique_ptr<AccountConnection> stored = app->loadMainAccountConnection(accountId);
        if (!stored || stored->userAccount().isEmpty())
            continue;
        auto* item = new QAction(icon, stored->userAccount(), _changeAccountMenu);
        item->setData(accountId);
        // The current main account is listed but cannot be chosen.
        item->setEnabled(accountId != mainId);
        connect(item, &QAction::triggered, this, [this, accountId] { changeAccountAction(accountId); });
        _changeAccountMenu->insertAction(before, item);
    }
}

// The id is stored before the call is stopped, since the notice of its end is what finishes the
// switch. Another choice made while waiting replaces the first.
void IndependentContactListViewController::changeAccountAction(const QString& accountId)
{
    _accountToSwitchTo = accountId;
    VOIPSession& call = _context.calls;
    if (isCallFree(call.state()))
        finishChangeAccount();
    else
        call.stopCall();  // the switch finishes when the call has ended
}

// A hang-up ends in EndedLocally and a peer's in EndedByPeer: either lets a waiting switch go on.
void IndependentContactListViewController::callStateChanged(CallState newState)
{
    if (!_accountToSwitchTo.isEmpty() && isCallFree(newState))
        finishChangeAccount();
}

// The id is taken and cleared in one step before the work starts, so a call notice that arrives
// during the switch finds nothing waiting and does not start it again.
void IndependentContactListViewController::finishChangeAccount()
{
    const QString accountId = std::exchange(_accountToSwitchTo, QString());
    if (accountId.isEmpty())
        return;
    DesktopShell& shell = _context.shell;
    // The shell's work is stopped around the change of account and begun again after it, now for
    // the new one.
    shell.stopWork();
    shell.switchToMainAccount(accountId);
    shell.beginWork();
}

void IndependentContactListViewController::addAccountAction()
{
    DesktopShell& shell = _context.shell;
    shell.stopWork();
    shell.createNewMainAccount();
    shell.beginWork();
}

// ---- other actions ----

void IndependentContactListViewController::addContactAction()
{
    // The bottom button stays clickable when nobody is signed in, so the check is made here.
    if (wasAuthorized())
        _context.shell.openSearchContactParamsWindowForAccount(_context.application.mainAccountConnection());
}

void IndependentContactListViewController::addSmsContactAction()
{
    _context.shell.showErrorSheetForWindow(_window, QStringLiteral("Add SMS Contact"),
                                                   QStringLiteral("Still not implemented"));
}

void IndependentContactListViewController::addConferenceAction()
{
    _context.shell.openNewConferenceWindowForAccountConnection(_context.application.mainAccountConnection());
}

void IndependentContactListViewController::addGroupAction()
{
    // The window comes forward first, as it may have been hidden by its close button. With the
    // plain outline there is no controller and nothing more happens.
    _context.shell.showAndActivateWindow(_window, false);
    if (ContactListViewController* list = listController())
        list->addNewGroup(mainConnectionId(_context.application));
}

void IndependentContactListViewController::visibilityAction()
{
    _context.shell.openVisibilityListWindow();
}

void IndependentContactListViewController::showOnlyOnlineContactsAction()
{
    AgentDataHolder& preferences = _context.application.dataHolder();
    preferences.setShowOnlineContactsOnly(!preferences.showOnlineContactsOnly());
}

void IndependentContactListViewController::showAvatarsAction()
{
    AgentDataHolder& preferences = _context.application.dataHolder();
    preferences.setShowAvatars(!preferences.showAvatars());
}

void IndependentContactListViewController::soundOnOffAction()
{
    if (auto* sounds = _context.application.soundManager())
        sounds->setEnableSounds(!sounds->enableSounds());
}

void IndependentContactListViewController::searchContactAction()
{
    _context.shell.showAndActivateWindow(_window, false);
    // A list without a controller has no search field to open, so the list itself takes the
    // keyboard.
    if (ContactListViewController* list = listController())
        list->activateSearchField();
    else if (_contactList)
        _contactList->setFocus();
}

// Looked up each time, because the list is replaced with each exchange. Null without a list and
// also for the plain outline, so callers must check.
ContactListViewController* IndependentContactListViewController::listController() const
{
    return _contactList ? _contactList->findChild<ContactListViewController*>() : nullptr;
}

void IndependentContactListViewController::menuNeedsUpdate(QMenu* menu)
{
    if (!menu)
        return;
    AccountConnection* main = _context.application.mainAccountConnection();
    const bool online = main && main->communicationManager() &&
                        main->communicationManager()->connectionState() == CommunicationManager::kStateOnline;
    const bool groups = _context.application.dataHolder().useContactGroups();
    const bool shown = isContactListShown();
    for (QAction* item : menu->actions()) {
        if (item->isSeparator() || item->data().toInt() >= 1 || item->menu())
            continue;
        const bool search = item->property("searchAction").toBool();
        bool enabled = shown && (search || online);
        // Adding a group also needs groups switched on in the preferences and no new group still
        // pending in the list.
        if (item->property("addGroupAction").toBool()) {
            const ContactListViewController* list = listController();
            enabled = enabled && groups && !(list && list->isPendingContactGroup());
        }
        item->setEnabled(enabled);
    }
}

// ---- window ----

void IndependentContactListViewController::updateWindowLevel()
{
    if (!_window)
        return;
    const bool onTop = _context.application.dataHolder().contactListWindowIsAlwaysOnTop();
    // Changing a window flag hides the window, so nothing is touched when the flag is already
    // right.
    if (_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Read before the change, which would make the answer false. A window that was hidden stays
    // hidden.
    const bool visible = _window->isVisible();
    _window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (visible)
        _window->show();  // a flag change hides the window
}

// Gives a full-height column at the nearer side of the screen. On a screen 1920 wide starting at
// 0, a window at x = 1000 and 300 wide gives 2300 against 1920 and goes right; at x = 800 it gives
// 1900 and goes left. Equal centres go right.
QRect IndependentContactListViewController::standardFrame(const QRect& windowFrame, int minimumWidth,
                                                          const QRect& defaultFrame)
{
    const int width = std::max(kZoomWidth, minimumWidth);
    // Centres compared doubled, so that half points count.
    const bool rightHalf = 2 * windowFrame.x() + windowFrame.width() >= 2 * defaultFrame.x() + defaultFrame.width();
    const int x = rightHalf ? defaultFrame.x() + defaultFrame.width() - width : defaultFrame.x();
    return QRect(x, defaultFrame.y(), width, defaultFrame.height());
}

// A repeated command does not bring the former frame back: the window already stands at its side
// and gets the same frame again.
void IndependentContactListViewController::zoom()
{
    if (!_window || !_window->screen())
        return;
    _window->setGeometry(
        standardFrame(_window->geometry(), _window->minimumWidth(), _window->screen()->availableGeometry()));
}

void IndependentContactListViewController::didChangeHeaderHeight(double)
{
    // The layout gives the main view what the header leaves.
    if (_view && _view->layout())
        _view->layout()->activate();
}

// The resize is passed on after the shown view is placed. The close is held back: returning true
// keeps the event from the window, and ignoring it makes close() report that the window did not
// close.
bool IndependentContactListViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _mainView && event->type() == QEvent::Resize) {
        placeShownView();
    } else if (watched == _window && event->type() == QEvent::Close) {
        // The pane's window is only ordered out: it comes back from the launcher or the tray.
        event->ignore();
        _window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- listeners ----

void IndependentContactListViewController::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    if (&account == _context.application.mainAccountConnection() && notice.property() == kAccountPropSelfStatus)
        resetChangeAccountMenu();
}

void IndependentContactListViewController::onContactListChanged(AccountConnection& account,
                                                                const Zorq::AgentContactList&)
{
    // Lists of the other accounts do not refresh the outline.
    if (&account == _context.application.mainAccountConnection())
        refreshStandInList();
}

void IndependentContactListViewController::onPreferenceChanged(AgentDataHolder& store,
                                                               AgentDataHolder::Property property, PreferenceValue)
{
    // The store is not compared here, and need not be: updateWindowLevel reads the application's
    // own preferences whichever store sent the notice.
    if (property == AgentDataHolder::kPropContactListWindowIsAlwaysOnTop)
        updateWindowLevel();
    else if (&store == &_context.application.dataHolder() && property == AgentDataHolder::kPropMergedContactList)
        refreshStandInList();
}

void IndependentContactListViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    AccountConnection* main = _context.application.mainAccountConnection();
    // Drops a late notice from the client of a former main account, and state values outside the
    // known range.
    if (!main || client != main->communicationManager() || int(state) < 0 || state > CommunicationManager::kStateFailed)
        return;
    if (state == CommunicationManager::kStateOnline) {
        // Has to come before checkVisibleViews: this id makes wasAuthorized true, and without it
        // the panel would stay.
        _lastAuthorizedAccountId = main->accountId();
        checkVisibleViews();
        resetChangeAccountMenu();
    } else if (_headerViewController) {
        // A lost connection switches the header's controls off but leaves the list;
        // checkVisibleViews switches them on again at the next online state.
        _headerViewController->enableControls(false);
    }
}

// The header's status menu is the tray's: a status at its top is for every
// account. Each button of the status strip serves its own account.
bool IndependentContactListViewController::buttonManager(OnlineStatusButtonManager* manager,
                                                         const std::shared_ptr<AgentContactStatus>& status,
                                                         const QString& statusUri, int statusIndex,
                                                         AccountConnection* account)
{
    // Tells the header's status button from those of the strip, since all report here. The header
    // and its main cell may be missing, hence the checks before the comparison.
    const bool header = manager && _headerViewController && _headerViewController->mainCellController()
        && manager == _headerViewController->mainCellController()->onlineStatusButtonManager();
    if (header && manager->isChoiceForEveryAccount())
        return OnlineStatusButtonManager::applyChoiceToEveryAccount(status, [this] { _context.shell.beginWork(); });
    if (!account || !account->communicationManager())
        return false;
    // The top of every status menu lists the own protocol's statuses: an
    // account of the other protocol takes its own status of that kind.
    if (manager && manager->isChoiceForEveryAccount() && status) {
        // Looks for the account's own status with the same code. If it has none, the chosen status
        // is applied below as it came, with its own uri and index.
        if (const std::shared_ptr<AgentContactStatus> own = account->standartStatusForZorqCode(status->zorqcode())) {
            _context.application.changeOnlineStatus(own, own->uri(), -1, account->communicationManager());
            return true;
        }
    }
    _context.application.changeOnlineStatus(status, statusUri, statusIndex, account->communicationManager());
    return true;
}

void IndependentContactListViewController::buttonManagerEditOnlineStatuses(OnlineStatusButtonManager*,
                                                                           AccountConnection* account)
{
    _context.shell.openCustomStatusWindowForAccount(account);
}

#include "IndependentContactListViewController.moc"
