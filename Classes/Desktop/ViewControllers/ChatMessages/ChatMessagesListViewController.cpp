/*
 * Shows one contact's chat as an HTML page in a web view and keeps it current. setContact picks
 * the contact and its account, and awake then schedules the first load. loadMessages builds the
 * page from the stored history. The page reports back through navigations to zorq links: its ready
 * signal releases the queued scripts and sets the scroll position. New messages are appended by
 * script, while removals and some contact or preference changes rebuild the page. The generation
 * number ties delayed work to the page it was meant for, and the ready flag decides whether a
 * script runs or waits.
 */
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatInfoPanelViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"
#include "Classes/Desktop/Views/WebPages.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace Desktop {

namespace {

using Processor = ChatDialogMessagesViewProcessor;

constexpr int kReloadDelayMs = 100;
// Pages opened with this method pass through the account's sign-on link.
constexpr int32_t kOpenUrlWithSignOn = 102;
constexpr int kScriptDelayMs = 100;
// Counted from the moment the delayed script is handed on, itself 100 ms after the request, so the
// bottom is sought at 100, 200, 350 and 600 ms.
constexpr int kBottomScrollRepeatsMs[] = {100, 250, 500};

// Where the page's file commands put the message index, and the resent path.
constexpr qsizetype kCancelUploadIndexAt = 27;
// These offsets count characters from the start of the whole fully encoded URL, so a change to the
// form of the page's links must be matched here.
constexpr qsizetype kCancelDownloadIndexAt = 29;
constexpr qsizetype kDownloadIndexAt = 31;

// The decimal number that starts at `position`; none without a digit there.
std::optional<quint64> indexAt(const QString& text, qsizetype position)
{
    // Stopping after 18 digits keeps the value inside 64 bits, so the conversion cannot overflow.
    // With "42/a" at the position the result is 42.
    qsizetype end = position;
    while (end < text.size() && end - position < 18 && text.at(end).isDigit())
        ++end;
    // This also covers a position at or past the end of the text, where the loop never starts.
    if (end == position)
        return std::nullopt;
    return text.mid(position, end - position).toULongLong();
}

// The link a transfer line holds: the text itself before the line was
// rewritten, else its hidden span (the link without "http://").
QString lineFileLink(const Zorq::AgentChatMessage& line)
{
    // The anchors demand that the whole text be one link without blanks; a message that merely
    // contains a link does not match.
    static const QRegularExpression rawLink(QStringLiteral(R"(^https?://\S+$)"));
    if (rawLink.match(line.text()).hasMatch())
        return line.text();
    static const QRegularExpression hidden(QStringLiteral(R"(<span style="display:none"[^>]*>\s*([^<\s]+)\s*</span>)"));
    const QRegularExpressionMatch match = hidden.match(line.text());
    // A hidden span holding "host/a1" gives that text with the http scheme put back in front. A
    // line of neither form gives an empty string, on which the download command does nothing.
    return match.hasMatch() ? QStringLiteral("http://") + match.captured(1) : QString();
}

}  // namespace

ChatMessagesListViewController::ChatMessagesListViewController(const Desktop::ChatMessagesContext& context,
                                                               QWidget* parent)
    : QWidget(parent), _context(context)
{
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _messagesView = new ChatDialogWebView(this);
    _messagesView->setNavigationDecider([this](const QUrl& url, bool) { decidePolicyForNavigation(url); });
    _messagesView->setServices(&_context.services);
    _layout->addWidget(_messagesView, 1);
    // From here on preference changes reach this object, so the destructor has to take the
    // registration back.
    _context.preferences.addDelegate(this);
}

ChatMessagesListViewController::~ChatMessagesListViewController()
{
    // The page goes after this object and runs its pending callbacks as it goes.
    _messagesView->cancelPendingResults();
    _context.preferences.removeDelegate(this);
    listenTo(nullptr);
    if (_contact)
        ChatInfoPanelViewController::resetClosedPanelsCacheForContact(*_contact);
    // The decider captured this object; clearing it keeps the view, which lives a little longer,
    // from calling into a destroyed controller.
    _messagesView->setNavigationDecider({});
}

void ChatMessagesListViewController::listenTo(AccountConnection* account)
{
    // The old registration goes before the new one is made, so passing the same account again
    // still leaves one. Null just stops listening.
    if (_accountConnection)
        _accountConnection->removeDelegate(this);
    _accountConnection = account;
    if (_accountConnection)
        _accountConnection->addDelegate(this);
}

void ChatMessagesListViewController::setContact(const Zorq::AgentContact* contact)
{
    if (!contact) {
        // Must run before the copy is reset below, since it reads the contact.
        if (_contact)
            ChatInfoPanelViewController::resetClosedPanelsCacheForContact(*_contact);
        listenTo(nullptr);
        // The view was given a pointer into the stored copy, so it lets go before that copy is
        // destroyed.
        _messagesView->setContact(nullptr);
        _contact.reset();
        return;
    }
    // The contact is copied into the optional's own storage. Later assignments reuse that storage,
    // so the address given to the view and the info panel stays the same while the contact's data
    // changes.
    _contact = *contact;
    _leftContactList = false;
    AccountConnection* account = nullptr;
    // When no connection carries the contact's account id the account stays null. The chat can
    // still be built then, but without history, and the commands that need a history line are
    // refused.
    for (AccountConnection* candidate : _context.application.accountConnections()) {
        if (candidate && candidate->accountConnectionId() == contact->accountId())
            account = candidate;
    }
    listenTo(account);
    _messagesView->setAccountConnection(_accountConnection);
    _messagesView->setContact(&*_contact);
}

void ChatMessagesListViewController::awake()
{
    if (_accountConnection && _contact) {
        // The sum is taken once, here. buildMessagesHtml uses it after the reload delay, so
        // counters that drop in between do not change where the page starts.
        _unreadCntOnOpening = _accountConnection->counters().read(_contact->getId()).unreadChat +
                              _accountConnection->counters().read(_contact->getId()).unreadAuth;
    }
    checkForInfoPanel();
    scheduleReload(kReloadDelayMs);
}

// ---- the page ----

double ChatMessagesListViewController::firstShownDate(const Zorq::AgentChatMessagesList* history, qint64 unread,
                                                      bool loadWholeHistory, double now)
{
    // Zero is the start of the epoch, a date no later than the stored messages of an ordinary
    // history.
    if (loadWholeHistory)
        return 0;
    // A message with children stands for a group, and the last child carries the group's latest
    // time.
    const auto newestPart = [](const Zorq::AgentChatMessage& m) -> const Zorq::AgentChatMessage& {
        return m.childMessages().count() ? *m.childMessages().at(m.childMessages().count() - 1) : m;
    };
    const Zorq::AgentChatMessage* reference = nullptr;
    const qsizetype count = history ? history->count() : 0;
    // With nothing unread the newest message sets the date.
    if (count > 0 && unread < 1) {
        reference = &newestPart(*history->at(count - 1));
    } else if (count > 0) {
        qint64 counted = 0;
        // Walks back from the newest message until the unread ones are used up. With five plain
        // messages and two unread, the fourth step is not needed: the count reaches 3 at the third
        // message from the end, and that newest read message gives the date.
        for (qsizetype k = count - 1; k >= 0 && !reference; --k) {
            const Zorq::AgentChatMessage& m = *history->at(k);
            if (++counted > unread)
                reference = &newestPart(m);
            else
                counted = std::min<qint64>(unread, counted + m.childMessages().count());
        }
        if (!reference)
            return 0;  // every message is unread
    }
    // A reference without a time, or one dated later than now, is not used; like an empty history
    // it falls back to one second ago.
    if (reference && reference->time() && reference->time()->timeIntervalSince1970() <= now)
        return reference->time()->timeIntervalSince1970();
    return now - 1;
}

QString ChatMessagesListViewController::buildMessagesHtml()
{
    if (!_contact)
        return {};
    const ChatAccountContext account = ChatAccountContext::forAccount(_accountConnection);
    // The start date is worked out for the first page and then kept, so later rebuilds begin at
    // the same point and do not lose messages that came in meanwhile. Resetting it, as the history
    // preference does, forces a new calculation.
    if (!_lastHistoryMessageDate) {
        const bool whole = _context.preferences.loadChatHistoryToDialog();
        std::optional<ChatHistoryLease> lease;
        if (_accountConnection)
            lease.emplace(*_accountConnection, _contact->getId());
        // The pointer is valid while the lease lives, which is to the end of this block; nothing
        // below may keep it.
        Zorq::AgentChatMessagesList* history = lease ? lease->get() : nullptr;
        // The count doubles as the index of the next appended line: with 12 stored messages,
        // numbered from 0 to 11, addMessage gives the next one 12.
        _lastHistoryMessagesCount = history ? quint64(history->count()) : 0;
        _lastHistoryMessageDate =
            firstShownDate(history, _unreadCntOnOpening, whole, _context.services.now());
    }
    return Processor::buildChatMessagesHtml(&*_contact, account,
                                            Platform::Date::fromTimeIntervalSince1970(*_lastHistoryMessageDate),
                                            _ignorePeerTextStyle);
}

void ChatMessagesListViewController::scheduleReload(int delayMs)
{
    // Dropping the waiting timer restarts the delay, so a run of requests less than the delay
    // apart ends in a single load.
    _reloadTimer.reset();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
        // A timer that has been replaced must not load on behalf of its successor.
        if (_reloadTimer != timer)
            return;
        // Ownership is given up first because the timer is still inside its own timeout signal.
        // loadMessages or a later schedule could otherwise delete it there; deleteLater waits for
        // the event loop.
        _reloadTimer.release();
        timer->deleteLater();
        loadMessages();
    });
    _reloadTimer.reset(timer);
    timer->start(delayMs);
}

void ChatMessagesListViewController::reloadMessages()
{
    // A load under way is stopped and a new one scheduled, instead of starting a second load on
    // top of it.
    if (_loading) {
        _messagesView->stop();
        _loading = false;
        scheduleReload(kReloadDelayMs);
        return;
    }
    // This load covers what the waiting timer would have done.
    _reloadTimer.reset();
    loadMessages();
}

// The reload waits for the page's answer: on a busy machine the answer could
// otherwise come after the new page replaced the old one, and the position
// would be lost. A page still loading has no position to keep.
void ChatMessagesListViewController::reloadMessagesPreservingViewState()
{
    if (_loading) {
        _messagesView->stop();
        _loading = false;
        scheduleReload(kReloadDelayMs);
        return;
    }
    currentScrollPos([this](qint64 position) {
        // The first position kept wins until pageIsReady uses it, so a second request before the
        // new page is up does not overwrite it.
        if (_scrollPos == kNoScrollPosition)
            _scrollPos = position;
        scheduleReload(kReloadDelayMs);
    });
}

void ChatMessagesListViewController::loadMessages()
{
    const QString html = buildMessagesHtml();
    // Without a contact the builder returns a null string, and the current page, flags and queue
    // stay untouched.
    if (html.isNull())
        return;
    _historyWasLoaded = true;
    _loading = true;
    // Delayed additions, repeated scrolls and position answers of the earlier page compare this
    // number and give up when it has moved on.
    ++_generation;
    // The new page shows what the waiting calls would have added.
    _pageReady = false;
    std::erase_if(_pendingScripts, [](const PendingScript& p) { return !p.survivesReload; });
    // The flags and the queue are settled before this call, so a script requested from here on
    // waits for the new page's ready signal.
    _messagesView->loadPageHtml(html);
    if (_delegate) {
        _delegate->chatMessagesListViewDidLoad(this);
        _delegate->chatMessagesListViewDidChangeSelection(this);
    }
}

// The page's ready signal ends loading (the engine's own finish signal also
// comes for refused navigations).
void ChatMessagesListViewController::pageIsReady()
{
    _loading = false;
    // A negative position means none was kept, which sends a plain reload to the bottom.
    if (_scrollPos < 0) {
        scrollMessagesToBottom();
    } else {
        scrollMessagesToPosition(_scrollPos);
        // The position serves one page; left in place it would pull the next plain reload back to
        // an old spot.
        _scrollPos = kNoScrollPosition;
    }
}

void ChatMessagesListViewController::setText(const QString& html, quint64 index)
{
    // The index must be the one the line was built with, because it forms the id of the block
    // whose text is replaced.
    runWhenPageReady(ChatPageScript::setTextToBlock(html, Processor::messageHtmlBlockId(index)));
}

// The page script needs no library for the placeholder. The typing notice
// and the chosen colour are state the next page needs too.
void ChatMessagesListViewController::setToPlaceholderText(const QString& html)
{
    runWhenPageReady(ChatPageScript::setToPlaceholderText(html), true);
}

void ChatMessagesListViewController::changeBgColor(const std::optional<Color>& color)
{
    runWhenPageReady(Processor::buildViewBackgroundColorChangeScript(color), true);
}

void ChatMessagesListViewController::scrollMessagesToBottom()
{
    runWhenPageReady(ChatPageScript::scrollMessagesToBottom());
}

void ChatMessagesListViewController::scrollMessagesToPosition(qint64 position)
{
    runWhenPageReady(ChatPageScript::scrollMessagesToPosition(int(position)));
}

void ChatMessagesListViewController::runWhenPageReady(const QString& script, bool survivesReload)
{
    if (script.isEmpty())
        return;
    // Once the page has reported its script, calls go straight through and the queue is not used.
    if (_pageReady) {
        _messagesView->runScript(script);
        return;
    }
    if (survivesReload) {
        // Only the latest of a state call counts: the one before it goes.
        const QString name = script.left(script.indexOf(QLatin1Char('(')));
        // Calls are matched by the text before the first parenthesis. With f(1) and g(3) waiting,
        // adding f(2) removes f(1) and leaves g(3), then f(2). Calls that do not survive a reload
        // are left alone, since each of them may add something different.
        std::erase_if(_pendingScripts, [&](const PendingScript& p) {
            return p.survivesReload && p.script.left(p.script.indexOf(QLatin1Char('('))) == name;
        });
    }
    _pendingScripts.push_back({script, survivesReload});
}

void ChatMessagesListViewController::pageScriptDidLoad()
{
    _pageReady = true;
    // The flag is set first and the queue is emptied by the exchange before the loop, so the
    // scripts run once, in the order they were queued, and a new call made meanwhile runs
    // directly.
    for (const PendingScript& pending : std::exchange(_pendingScripts, {}))
        _messagesView->runScript(pending.script);
}

void ChatMessagesListViewController::currentScrollPos(std::function<void(qint64)> result)
{
    // The answer comes later, never within this call. If a new page has been loaded or this object
    // is gone by then, the callback is not called at all, so callers must not count on it.
    const quint64 generation = _generation;
    QPointer<ChatMessagesListViewController> self(this);
    if (!_pageReady) {
        // A page without its script has no position to tell.
        QTimer::singleShot(0, this, [self, generation, result = std::move(result)] {
            if (self && self->_generation == generation && result)
                result(kNoScrollPosition);
        });
        return;
    }
    _messagesView->evaluateInteger(ChatPageScript::currentScrollPos(),
                                   [self, generation, result = std::move(result)](qint64 position) {
                                       if (self && self->_generation == generation && result)
                                           result(position);
                                   });
}

void ChatMessagesListViewController::enableControls()
{
    if (!_infoPanelViewController)
        return;
    // No account, no manager or any state other than online leaves the panel's buttons disabled.
    const CommunicationManager* client = _accountConnection ? _accountConnection->communicationManager() : nullptr;
    _infoPanelViewController->enableControls(client && client->connectionState() == CommunicationManager::kStateOnline);
}

void ChatMessagesListViewController::checkForInfoPanel()
{
    int type = _contact ? ChatInfoPanelViewController::requiredPanelTypeForContact(_context.preferences, *_contact,
                                                                                   _accountConnection)
                        : 0;
    // Authorizing, ignoring or reporting someone the server took out of the
    // list acts on nobody: the chat's own note says what became of her.
    if (_leftContactList && type != ChatInfoPanelViewController::kBirthday)
        type = ChatInfoPanelViewController::kNone;
    if (type == 0) {
        // Later: the panel's own button may have asked for this.
        if (_infoPanelViewController) {
            // Hiding takes the panel off the screen at once, while the object itself lives until
            // control is back in the event loop.
            _infoPanelViewController->hide();
            _infoPanelViewController.release()->deleteLater();
        }
        return;
    }
    if (!_infoPanelViewController) {
        _infoPanelViewController = std::make_unique<ChatInfoPanelViewController>(_context, this);
        // The panel keeps this pointer without owning it, and sees later changes because the
        // stored copy is assigned in place.
        _infoPanelViewController->setContact(&*_contact, _accountConnection);
        _layout->insertWidget(0, _infoPanelViewController.get());
    }
    // An unchanged type keeps the present view, so a contact update does not rebuild buttons the
    // user may be about to press.
    if (_infoPanelViewController->panelType() != type)
        _infoPanelViewController->setPanelType(type);
    // Runs even when the type stays the same, since the contact's name may be what changed.
    _infoPanelViewController->updateNick();
    enableControls();
}

// ---- appending ----

void ChatMessagesListViewController::addMessage(const Zorq::AgentChatMessage& message)
{
    const bool outgoing = message.isOutgoing(_accountConnection ? _accountConnection->selfContact() : nullptr);
    // Incoming messages are dropped before the first page, which will read them from the history,
    // and while the contact's number is negative. Outgoing messages and authorization requests
    // pass. onContactChanged reloads the page once the number is no longer negative.
    if (!_contact || !_historyWasLoaded || _contact->contactNumber().toLongLong() < 0) {
        if (!outgoing && !message.isAuthRequest())
            return;
    }
    // A page still loading was built without this message: the addition waits
    // for its script (a reload per message would keep a burst's pages loading).
    if (_contact) {
        bool isNumber = false;
        const quint64 fileIndex = message.id().toULongLong(&isNumber, 16);
        // A file transfer is addressed by its own id, read as hexadecimal: "1f" gives 31. Other
        // messages, and transfers whose id is not such a number, take the next line index.
        const quint64 index = message.isFileTransfer() && isNumber ? fileIndex : _lastHistoryMessagesCount;
        const QString script = Processor::buildChatMessageBlockAdditionScript(
            message, *_contact, ChatAccountContext::forAccount(_accountConnection), false, index,
            _ignorePeerTextStyle);
        // A message with a parent belongs to an existing group and takes no line of its own, so
        // the next index stays.
        if (!message.parentMessage())
            ++_lastHistoryMessagesCount;
        if (!script.isEmpty())
            performDelayedScript(script);
        // The page background follows the latest message, but with the contact's text style
        // ignored only the user's own messages may change it.
        if (!_ignorePeerTextStyle || outgoing)
            performDelayedScript(Processor::buildViewBackgroundColorChangeScript(Processor::pageBackgroundOf(message)));
        if (_delegate)
            _delegate->chatMessagesListViewDidLoad(this);
    }
    checkForInfoPanel();
}

void ChatMessagesListViewController::performDelayedScript(const QString& script)
{
    const quint64 generation = _generation;
    QTimer::singleShot(kScriptDelayMs, this, [this, script, generation] {
        if (generation != _generation)
            return;  // a newer page shows it by itself
        runWhenPageReady(script);
        // The addition itself is shown in either case; a recent scroll by the user only keeps the
        // view from jumping to the bottom.
        if (scrollHeld())
            return;
        scrollMessagesToBottom();
        // A scroll away in the meantime stops the repeats too, and so does a newer page.
        for (const int delay : kBottomScrollRepeatsMs)
            QTimer::singleShot(delay, this, [this, generation] {
                if (generation == _generation && !scrollHeld())
                    scrollMessagesToBottom();
            });
    });
}

bool ChatMessagesListViewController::scrollHeld() const
{
    // The hold ends by itself once the set number of seconds has passed, or at once when the page
    // reports a positive scroll value, which clears the time.
    return _lastScrollTime && _context.services.now() - *_lastScrollTime <= kScrollHoldSeconds;
}

void ChatMessagesListViewController::removeMessage(const Zorq::AgentChatMessage&)
{
    // The page is rebuilt as a whole instead of having one line cut out, so the message itself is
    // not needed here.
    reloadMessagesPreservingViewState();
    checkForInfoPanel();
}

void ChatMessagesListViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Nothing is scrolled before the first page or during a load, when pageIsReady will set the
    // position anyway. The first scroll away reported by the page turns this following off.
    if (_keepBottomScrolling && _historyWasLoaded && !_loading)
        scrollMessagesToBottom();
}

// ---- links ----

void ChatMessagesListViewController::decidePolicyForNavigation(const QUrl& url)
{
    ChatMessagesServices& services = _context.services;
    // Set anew for each navigation, so a link clicked without Ctrl also clears what an earlier
    // Ctrl click chose.
    services.setOpenLinksInBackground(QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    const QString scheme = url.scheme();
    // The page's own address and blank pages are part of loading and carry no command.
    if (scheme == QLatin1String(ChatDialogWebView::pageScheme()) || scheme.compare(QLatin1String("about"), Qt::CaseInsensitive) == 0)
        return;
    if (scheme == QLatin1String("zorq")) {
        runOwnCommand(url);
        return;
    }
    if (scheme == QLatin1String("qallo") && url.host() == QLatin1String("call")) {
        // A page link never starts a call by itself: the user confirms.
        if (_contact &&
            services.confirm(window(),
                             Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatCallConfirmMessage")),
                                                        _contact->getDisplayName()),
                             QString(), Zorq::loc(QStringLiteral("ChatCallConfirmButton")), false))
            services.startCall(*_contact, true);
        // Returns after a refusal too, so a declined call link is not handed on to
        // applicationHandler.
        return;
    }
    applicationHandler(url);
}

void ChatMessagesListViewController::runOwnCommand(const QUrl& url)
{
    const QString host = url.host();
    // The argument is the path without its leading slash: "/authorize" becomes "authorize".
    QString param = url.path();
    if (param.size() > 1 && param.startsWith(QLatin1Char('/')))
        param.remove(0, 1);
    if (host == QLatin1String("file")) {
        runFileCommand(url);
    } else if (host == QLatin1String("chatpageready")) {
        // The order matters: the waiting additions run first, so the scroll that follows is asked
        // for after the content it has to reach.
        pageScriptDidLoad();
        pageIsReady();
    } else if (host == QLatin1String("chatonscroll")) {
        // Zero or less means the user has moved away from the bottom; text that is not a number
        // reads as 0 and counts the same.
        if (param.toLongLong() <= 0) {
            _lastScrollTime = _context.services.now();
            _keepBottomScrolling = false;
        } else {
            _lastScrollTime.reset();
        }
    } else if (host == QLatin1String("sms")) {
        if (_delegate && !param.isEmpty()) {
            // The chosen number is stored as the contact's selected phone only if a different one
            // is active now. The delegate is told in either case.
            if (_accountConnection && _contact && !_contact->getActivePhone().isEmpty() &&
                _contact->getActivePhone() != param)
                _accountConnection->contacts().setContactSelectedPhone(_contact->getId(), param);
            _delegate->chatMessagesListViewDidClickPhoneNumber(this, param);
        }
    } else if (host == QLatin1String("chatauthrequest")) {
        runAuthRequestCommand(param);
    } else if (host == QLatin1String("selectmsg") || host == QLatin1String("chatnextpage") ||
               host == QLatin1String("chatprevpage")) {
        // The archive list's; nothing to select or page here.
    } else {
        applicationHandler(url);
    }
}

void ChatMessagesListViewController::runAuthRequestCommand(const QString& answer)
{
    // The answers work through the panel's own actions, so without a panel the page's link does
    // nothing, and an unknown answer is ignored.
    if (!_infoPanelViewController)
        return;
    if (answer == QLatin1String("authorize"))
        _infoPanelViewController->authorizeAction();
    else if (answer == QLatin1String("reject"))
        _infoPanelViewController->rejectAuthRequestAction();
    else if (answer == QLatin1String("spam"))
        _infoPanelViewController->spamAction();
}

// Our own links are commands, web and mail links open in the browser, and
// nothing else leaves the client.
void ChatMessagesListViewController::applicationHandler(const QUrl& url)
{
    ChatMessagesServices& services = _context.services;
    const QString connectionId = _accountConnection ? _accountConnection->accountConnectionId() : QString();
    // The command handler is asked first, whatever the scheme, and the browser is considered only
    // when it declines.
    if (services.performZorqCommand(url, connectionId, _contact ? _contact->getId() : QString()))
        return;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        services.openUrl(url, 101, connectionId);
    else
        qInfo("zorq: chat link of scheme \"%s\" ignored", qPrintable(url.scheme().left(32)));
}

void ChatMessagesListViewController::contactInfoAction()
{
    if (_contact)
        _context.services.openContactInfoWindow(_accountConnection, *_contact);
}

void ChatMessagesListViewController::contactDruvoAction()
{
    openContactPage(WebPagesSettings::current().socialBase);
}

void ChatMessagesListViewController::contactDruvoPhotosAction()
{
    openContactPage(WebPagesSettings::current().photoBase);
}

void ChatMessagesListViewController::openContactPage(const QString& serviceBase)
{
    if (!_contact || !_accountConnection)
        return;
    // A profile path that gives no valid page address opens nothing.
    const QUrl page = WebPagesSettings::profilePage(serviceBase, _contact->getProfilePath());
    if (page.isValid())
        _context.services.openUrl(page, kOpenUrlWithSignOn, _accountConnection->accountConnectionId());
}

bool ChatMessagesListViewController::withHistoryMessage(
    quint64 index, const std::function<void(const Zorq::AgentChatMessage&, qsizetype)>& use)
{
    if (!_accountConnection || !_contact)
        return false;
    // The lease is held while the callback runs, so the line passed to it is valid just for that
    // time and must not be kept.
    const ChatHistoryLease history(*_accountConnection, _contact->getId());
    // The index comes from a page link and may be stale. With 8 messages 7 is the last one
    // accepted, and an empty history accepts none.
    const bool found = history && index < quint64(history->count());
    if (found)
        use(*history->at(qsizetype(index)), history->count());
    return found;
}

// The transfer commands of a line: the line's index must be in the history,
// and what the URL says besides the index is not trusted: the download link
// is the line's own, a resent file the line's upload record, and shown files
// stay inside the downloads folder.
void ChatMessagesListViewController::runFileCommand(const QUrl& url)
{
    ChatMessagesServices& services = _context.services;
    // In the fully encoded form each escape keeps its three characters, which the fixed index
    // positions rely on.
    const QString t = url.toString(QUrl::FullyEncoded);
    const QString contactId = _contact ? _contact->getId() : QString();
    const auto lineCommand = [&](const char* name, qsizetype at,
                                 const std::function<void(quint64, const Zorq::AgentChatMessage&, qsizetype)>& run) {
        // The commands are told apart by their name appearing in the URL, and each is tested on
        // its own; one that does not match returns without a log line.
        if (!t.contains(QLatin1String(name)))
            return;
        const std::optional<quint64> index = indexAt(t, at);
        if (!index || !withHistoryMessage(*index, [&](const Zorq::AgentChatMessage& line, qsizetype count) {
                run(*index, line, count);
            }))
            qInfo("zorq: %s for a line outside the history ignored", name);
    };
    lineCommand("cancelUpload", kCancelUploadIndexAt, [&](quint64 index, const Zorq::AgentChatMessage&, qsizetype) {
        services.cancelTransfer(_accountConnection, contactId, index, true);
    });
    lineCommand("cancelDownload", kCancelDownloadIndexAt, [&](quint64 index, const Zorq::AgentChatMessage&, qsizetype) {
        services.cancelTransfer(_accountConnection, contactId, index, false);
    });
    lineCommand("performDownload", kDownloadIndexAt, [&](quint64 index, const Zorq::AgentChatMessage& line, qsizetype) {
        const QString link = lineFileLink(line);
        if (!link.isEmpty())
            services.downloadFile(_accountConnection, contactId, index, link);
    });
    lineCommand("resendFile", kDownloadIndexAt, [&](quint64 index, const Zorq::AgentChatMessage&, qsizetype count) {
        // The contact can be dereferenced here because withHistoryMessage has already refused a
        // missing one. The last argument tells whether the line is the newest: index 7 of 8
        // messages gives true.
        services.resendFile(_accountConnection, *_contact, index, quint64(count) == index + 1);
    });
    for (const char* name : {"previewImage", "goToFile"}) {
        if (!t.contains(QLatin1String(name)))
            continue;
        const QString encoded = t.mid(t.lastIndexOf(QLatin1Char('/')) + 1);
        // Decoding comes before the checks below, so an escaped slash is seen as a slash: "..%2Fx"
        // becomes "../x" and is refused, while "a%20b.png" becomes "a b.png" and goes on.
        const QString fileName = QUrl::fromPercentEncoding(encoded.toUtf8());
        const QDir downloads(services.downloadsFolder());
        const QString path = downloads.absoluteFilePath(fileName);
        // Besides the plain name checks, the folder of the resulting path must equal the downloads
        // folder, so a file in a subfolder is refused as well.
        if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".") ||
            fileName == QLatin1String("..") || QFileInfo(path).absolutePath() != downloads.absolutePath()) {
            qInfo("zorq: %s outside the downloads folder ignored", name);
            continue;
        }
        if (QByteArray(name) == "previewImage")
            services.previewImage(path);
        else
            services.openLocationOfFile(path);
    }
}

// ---- notices ----

void ChatMessagesListViewController::onChatMessageCame(AccountConnection*, Zorq::AgentContact* contact,
                                                       Zorq::AgentChatMessage* message)
{
    // Notices arrive for the account's other contacts too, so the message is added only if it
    // belongs to this chat.
    if (_contact && contact && message && _contact->isSameContact(*contact))
        addMessage(*message);
}

void ChatMessagesListViewController::onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                                                       Zorq::AgentChatMessage* message)
{
    onChatMessageCame(account, contact, message);
}

void ChatMessagesListViewController::onChatMessageRemoved(AccountConnection*, const Zorq::AgentContact& contact,
                                                          const Zorq::AgentChatMessage& message)
{
    if (_contact && _contact->isSameContact(contact))
        removeMessage(message);
}

void ChatMessagesListViewController::onContactListChanged(AccountConnection& account,
                                                          const Zorq::AgentContactList& list)
{
    if (&account != _accountConnection || !_contact)
        return;
    const Zorq::AgentContact* found = list.findSameContact(*_contact);
    // If the contact is missing from the list the last copy is kept, because the open chat and its
    // panel still show it.
    if (found)
        _contact = *found;
    _leftContactList = !found;
    checkForInfoPanel();
    enableControls();
}

void ChatMessagesListViewController::onContactChanged(AccountConnection& account, const Zorq::AgentContact& changed,
                                                      AccountProperty property)
{
    if (property != kAccountPropContact || &account != _accountConnection || !_contact ||
        !_contact->isSameContact(changed))
        return;
    // Both states are read before the copy is overwritten, as the reloads below depend on the
    // change between old and new.
    const bool wasTemporary = _contact->isTemporary();
    const bool wasHeld = _contact->contactNumber().toLongLong() < 0;
    _contact = changed;
    // Back in the list (a stranger's reply brings her back as a temporary contact).
    if (_leftContactList && account.contactList() && account.contactList()->findSameContact(changed))
        _leftContactList = false;
    checkForInfoPanel();
    enableControls();
    // Leaving the temporary state rebuilds the page where the user was reading. A number that goes
    // from negative to zero or more, say -5 to 120, takes a plain reload instead, which brings in
    // the messages addMessage held back and ends at the bottom.
    if (wasTemporary && !_contact->isTemporary())
        reloadMessagesPreservingViewState();
    else if (wasHeld && _contact->contactNumber().toLongLong() >= 0)
        reloadMessages();
}

void ChatMessagesListViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                         PreferenceValue)
{
    if (property == AgentDataHolder::kPropShowSmiles) {
        reloadMessagesPreservingViewState();
    } else if (property == AgentDataHolder::kPropLoadChatHistoryToDialog &&
               _context.preferences.loadChatHistoryToDialog()) {
        // Only switching the preference on gets here. Without the reset the rebuilt page would
        // keep its old start date and the whole history would not appear.
        _lastHistoryMessageDate.reset();
        reloadMessages();
    }
}

}  // namespace Desktop
