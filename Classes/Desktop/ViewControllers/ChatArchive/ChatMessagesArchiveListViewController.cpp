/*
 * Shows one contact's stored messages as a paged HTML list, newest at the top, and lets the user
 * filter, select, search and delete them. The first page build reads the archive, oldest message
 * first; a filter adds a second list that borrows the same messages. _startingPos, the newer
 * messages skipped, and _currVisibleItems, the number shown, form the window that a full build
 * renders; paging moves it and then patches the page by script. The selection maps block ids to
 * positions in the shown list, so it is cleared or trimmed when a reload or a page move leaves
 * them behind.
 */
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatMessagesArchiveListViewController.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"

#include <QUrl>

#include <algorithm>

namespace Desktop {

namespace {

using Processor = ChatDialogMessagesViewProcessor;
namespace Script = ChatPageScript;

constexpr int kReloadDelayMs = 100;
constexpr int kReloadWhileLoadingDelayMs = 500;
const QString kNextButtonId = QStringLiteral("zorq_msg_next_button");
const QString kPrevButtonId = QStringLiteral("zorq_msg_prev_button");

QString pageButtonTitle(bool next, quint64 count)
{
    return Platform::StringWithFormat(Zorq::loc(next ? QStringLiteral("ChatArchiveLoadNextBtnCaption")
                                                     : QStringLiteral("ChatArchiveLoadPrevBtnCaption")),
                                      count);
}

bool sameArchivedMessage(const Zorq::AgentChatMessage& a, const Zorq::AgentChatMessage& b)
{
    // An offset of all ones means that the place in the file is unknown. If just one side knows
    // its offset the two count as different; with neither known the times decide, and two messages
    // without a time are equal.
    if (a.archiveOffset() != ~uint64_t(0) || b.archiveOffset() != ~uint64_t(0))
        return a.archiveOffset() == b.archiveOffset();
    return a.time().has_value() == b.time().has_value() &&
           (!a.time() || a.time()->timeIntervalSince1970() == b.time()->timeIntervalSince1970());
}

// Smile tags start with "<" or an escaped "&": most texts have none to remove.
bool textHolds(const QString& messageText, const QString& text, Qt::CaseSensitivity cs)
{
    if (!messageText.contains(QLatin1Char('<')) && !messageText.contains(QLatin1Char('&')))
        return messageText.contains(text, cs);
    return Processor::removeSmileTagsFromText(messageText).contains(text, cs);
}

// What a search reads of a message: a call record as the page shows it
// ("Missed call", "Incoming call: 00:42"), any other its text.
QString searchedText(const Zorq::AgentChatMessage& message)
{
    if (!message.isCallRecord())
        return message.text();
    const QString outcome = message.callOutcome();
    return Zorq::loc(message.callDirectionKey()) + (outcome.isEmpty() ? QString() : QStringLiteral(": ") + outcome);
}

}  // namespace

ChatMessagesArchiveListViewController::ChatMessagesArchiveListViewController(const Desktop::ChatArchiveContext& context,
                                                                             QWidget* parent)
    : ChatMessagesListViewController(context.messages, parent), _services(context.services)
{
    // The newest message is at the top here, so holding the view at the bottom would keep it on
    // the oldest ones.
    setKeepBottomScrolling(false);
}

ChatMessagesArchiveListViewController::~ChatMessagesArchiveListViewController() = default;

void ChatMessagesArchiveListViewController::setContact(const Zorq::AgentContact* contact)
{
    const Zorq::AgentContact* current = ChatMessagesListViewController::contact();
    if (contact && current && current->isSameContact(*contact))
        return;
    // This has to come before the base call: buildMessagesHtml reuses a non-null _archive, so a
    // build for the new contact would otherwise show the old contact's messages.
    dropArchive();
    ChatMessagesListViewController::setContact(contact);
}

// Empties everything tied to the loaded archive, so that the next buildMessagesHtml reads the
// history again. The filtered list goes first because it holds pointers to messages that _archive
// owns. _filterType is left as it is and applies to the next archive too.
void ChatMessagesArchiveListViewController::dropArchive()
{
    _filteredArchive.reset();
    _filteredIndexesMap.clear();
    _filteredMessageIndexes.clear();
    _archive.reset();
    _messageIndexes.clear();
    _selectedMessages.clear();
    _lastSearchCriteria.clear();
    _startingPos = 0;
    _currVisibleItems = 0;
}

// ---- the shown list ----

const Zorq::AgentChatMessagesList* ChatMessagesArchiveListViewController::shownList() const
{
    // A filter chosen before the archive is loaded has no filtered list yet, so this gives
    // _archive, which may be null.
    return _filterType != kFilterAll && _filteredArchive ? _filteredArchive.get() : _archive.get();
}

const Zorq::AgentChatMessagesList* ChatMessagesArchiveListViewController::archive() const
{
    return shownList();
}

quint64 ChatMessagesArchiveListViewController::shownCount() const
{
    const Zorq::AgentChatMessagesList* list = shownList();
    return list ? quint64(list->count()) : 0;
}

const Zorq::AgentChatMessage* ChatMessagesArchiveListViewController::shownMessage(quint64 position) const
{
    const Zorq::AgentChatMessagesList* list = shownList();
    return list && position < quint64(list->count()) ? list->at(qsizetype(position)) : nullptr;
}

// A block id names the position in the full archive, even while a filter is on. With an archive of
// incoming, outgoing, outgoing and the outgoing filter, shown position 0 gets the id built from 1.
QString ChatMessagesArchiveListViewController::blockIdOfShownPosition(quint64 position) const
{
    // The second test matters: with nothing loaded both pointers are null and would compare equal.
    if (shownList() == _filteredArchive.get() && _filteredArchive) {
        const Zorq::AgentChatMessage* message = shownMessage(position);
        return Processor::messageHtmlBlockId(message ? _filteredIndexesMap.value(message) : position);
    }
    return Processor::messageHtmlBlockId(position);
}

// Ids from the page are looked up, never trusted as positions.
std::optional<quint64> ChatMessagesArchiveListViewController::shownPositionOfBlockId(const QString& blockId) const
{
    const QHash<QString, quint64>& map =
        shownList() == _filteredArchive.get() && _filteredArchive ? _filteredMessageIndexes : _messageIndexes;
    const auto it = map.constFind(blockId);
    if (it == map.constEnd() || *it >= shownCount())
        return std::nullopt;
    return *it;
}

QList<const Zorq::AgentChatMessage*> ChatMessagesArchiveListViewController::selectedMessagesInOrder() const
{
    QList<const Zorq::AgentChatMessage*> messages;
    for (const quint64 position : _selectedMessages)
        if (const Zorq::AgentChatMessage* message = shownMessage(position))
            messages << message;
    return messages;
}

bool ChatMessagesArchiveListViewController::passesFilter(const Zorq::AgentChatMessage& message) const
{
    AccountConnection* account = accountConnection();
    const bool outgoing = message.isOutgoing(account ? account->selfContact() : nullptr);
    // A filter other than outgoing is taken as incoming, so this must not be asked while the
    // filter is kFilterAll. Both callers see to that.
    return _filterType == kFilterOutgoing ? outgoing : !outgoing;
}

// One pass fills the filtered list, the map from block id to filtered position and the map from
// message to archive position. For incoming, outgoing, outgoing under the outgoing filter, the
// blocks of archive positions 1 and 2 map to filtered positions 0 and 1. It must run again when
// archive positions shift.
void ChatMessagesArchiveListViewController::rebuildFilter()
{
    _filteredMessageIndexes.clear();
    _filteredIndexesMap.clear();
    if (_filterType == kFilterAll || !_archive) {
        _filteredArchive.reset();
        return;
    }
    _filteredArchive = std::make_unique<Zorq::AgentChatMessagesList>();
    // The messages stay owned by _archive; an owning list would delete them a second time.
    _filteredArchive->setOwner(false);
    for (qsizetype i = 0; i < _archive->count(); ++i) {
        Zorq::AgentChatMessage* message = _archive->at(i);
        if (!passesFilter(*message))
            continue;
        _filteredMessageIndexes.insert(Processor::messageHtmlBlockId(quint64(i)), quint64(_filteredArchive->count()));
        _filteredIndexesMap.insert(message, quint64(i));
        _filteredArchive->append(message);
    }
}

// ---- the page ----

QString ChatMessagesArchiveListViewController::buildMessagesHtml()
{
    const Zorq::AgentContact* shownContact = contact();
    if (!shownContact)
        return {};
    AccountConnection* account = accountConnection();
    // The archive is read on the first build and reused by later ones until dropArchive lets it
    // go. Without an account an empty list stands in, which still counts as loaded.
    if (!_archive) {
        _archive = account ? account->history().getUserChatFullArchive(shownContact->getId())
                           : std::make_unique<Zorq::AgentChatMessagesList>();
        _messageIndexes.clear();
        _messageIndexes.reserve(_archive->count());
        for (qsizetype i = 0; i < _archive->count(); ++i)
            _messageIndexes.insert(Processor::messageHtmlBlockId(quint64(i)), quint64(i));
        _currVisibleItems = _pageSize;
        rebuildFilter();
    }
    // Zero for the page size or the visible count means no limit, so the full count is passed
    // instead.
    const quint64 n = shownCount();
    return Processor::buildChatMessagesHtml(shownContact, ChatAccountContext::forAccount(account), *shownList(),
                                            _filteredArchive ? &_filteredIndexesMap : nullptr, _startingPos,
                                            _currVisibleItems ? _currVisibleItems : n, _pageSize ? _pageSize : n,
                                            true, true, false, std::nullopt, false);
}

void ChatMessagesArchiveListViewController::reloadMessages()
{
    // The selection goes first, so code that wants a message selected after a reload has to insert
    // it after this call, as findArchiveMessage does.
    _selectedMessages.clear();
    ChatMessagesListViewController::reloadMessages();
}

void ChatMessagesArchiveListViewController::pageIsReady()
{
    // Loading has to end first, because markSelectedMessages does nothing while it is set. A
    // selection takes precedence over the remembered scroll position.
    setLoading(false);
    if (!_selectedMessages.isEmpty()) {
        markSelectedMessages();
    } else if (rememberedScrollPos() >= 0) {
        scrollMessagesToPosition(rememberedScrollPos());
        forgetScrollPos();
    }
}

QString ChatMessagesArchiveListViewController::pageBlockScript(quint64 position, bool reversed) const
{
    const Zorq::AgentChatMessage* message = shownMessage(position);
    if (!message || !contact())
        return {};
    const quint64 index = _filteredArchive ? _filteredIndexesMap.value(message) : position;
    return Processor::buildChatMessageBlockAdditionScript(*message, *contact(),
                                                          ChatAccountContext::forAccount(accountConnection()),
                                                          reversed, index, false);
}

// A read of a position and the scroll by it happen in one call of the page:
// the page changes in between otherwise.
void ChatMessagesArchiveListViewController::runPageScript(const QString& body)
{
    // The function wrapper also keeps helper variables such as h and y out of the page's global
    // scope.
    runWhenPageReady(QStringLiteral("(function () {") + body + QStringLiteral("})();"));
}

void ChatMessagesArchiveListViewController::notifyDidLoad()
{
    if (ChatMessagesListViewControllerDelegate* d = delegate()) {
        d->chatMessagesListViewDidLoad(this);
        d->chatMessagesListViewDidChangeSelection(this);
    }
}

void ChatMessagesArchiveListViewController::applyFilter(int32_t type)
{
    if (type == _filterType)
        return;
    _lastSearchCriteria.clear();
    _filterType = type;
    // A window measured in the old list means nothing in the new one, so it returns to the first
    // page. reloadMessages drops the old selection.
    _startingPos = 0;
    _currVisibleItems = _pageSize;
    rebuildFilter();
    reloadMessages();
}

// ---- paging ----

void ChatMessagesArchiveListViewController::nextPageAction()
{
    // Moves towards older messages. The window covers the shown positions from n - s - v up to,
    // but not including, n - s. With n = 100, p = 20, s = 0 and v = 20 that is 80 to 99; i is 80,
    // r is 60, and the blocks for 79 down to 60 are added below.
    const quint64 n = shownCount();
    const quint64 p = _pageSize;
    const quint64 maximum = _maxVisibleItems;
    quint64& s = _startingPos;
    quint64& v = _currVisibleItems;
    if (!_archive || p == 0 || s + v >= n)
        return;  // nothing below the window
    const quint64 i = n - s - v;
    const quint64 r = i > p ? i - p : 0;
    // Position i is the oldest message shown, the last block on the page. Its offset is read
    // before the change and used to place it again afterwards, so the view does not jump away.
    const QString anchor = Script::javaScriptString(blockIdOfShownPosition(i));
    const quint64 oldStart = s;
    bool dropTop = false;
    // At the size limit the window slides instead of growing. With n = 70, p = 20, a limit of 60,
    // s = 0 and v = 60, s becomes 20 and v is cut to 50, which leaves positions 0 to 49.
    if (v + p > maximum) {
        s += p;
        if (s + v > n)
            v = n - s;
        dropTop = true;
    } else {
        v = s + p + v > n ? n - s : v + p;
    }
    // The window has already moved, so an interrupted load needs no script: the reload builds the
    // page from the new numbers.
    if (isLoading()) {
        messagesView()->stop();
        setLoading(false);
        scheduleReload(kReloadDelayMs);
        return;
    }
    QString body = QStringLiteral("var h = chatItemWindowOffset(%1);").arg(anchor);
    if (s > 0 && oldStart > 0 && s < p)
        body += Script::updatePrevNextButtonTitle(pageButtonTitle(false, s), false);
    else if (s > 0 && oldStart == 0)
        body += Script::insertPrevNextButton(Processor::buildPrevNextMessagesButtonHtml(false, s), false);
    // r messages are left below. A full page or more leaves the button text as it is, fewer put
    // the real number on it, and none remove the button.
    if (r > 0 && r < p)
        body += Script::updatePrevNextButtonTitle(pageButtonTitle(true, r), true);
    else if (r == 0)
        body += Script::removeChatItem(kNextButtonId);
    if (dropTop) {
        deselectOutside(0, n - s);
        body += Script::removeTopChatItems(p);
    }
    for (quint64 k = i; k > r; --k)
        body += pageBlockScript(k - 1, false);
    body += QStringLiteral("scrollItemToOffset(%1, h - 10);").arg(anchor);
    runPageScript(body);
    notifyDidLoad();
}

void ChatMessagesArchiveListViewController::prevPageAction()
{
    const quint64 n = shownCount();
    const quint64 p = _pageSize;
    quint64& s = _startingPos;
    quint64& v = _currVisibleItems;
    if (!_archive || s == 0 || p == 0 || s > n)
        return;
    const quint64 s0 = s;
    const quint64 v0 = v;
    s = s0 > p ? s0 - p : 0;
    v = std::min(_maxVisibleItems, n - s);
    const quint64 moved = s0 - s;
    // m is how many blocks leave the bottom. With n = 70, p = 20, a limit of 60, s0 = 20 and v0 =
    // 50, the window goes from positions 0 to 49 to positions 10 to 69: moved is 20, and 50 % 20
    // gives the 10 blocks to remove. moved cannot be zero, as s0 and p are not.
    const quint64 m = std::min(v0 % moved ? v0 % moved : moved, v0);
    // The newest block of the old window is the anchor: new blocks go in above it while others
    // leave at the bottom.
    const QString anchor = Script::javaScriptString(blockIdOfShownPosition(n - s0 - 1));
    if (isLoading()) {
        messagesView()->stop();
        setLoading(false);
        scheduleReload(kReloadDelayMs);
        return;
    }
    deselectOutside(n - s - v, n);
    QString body = QStringLiteral("var y = chatItemYPos(%1);").arg(anchor);
    body += Script::removeBottomChatItems(m);
    if (s > 0)
        body += Script::updatePrevNextButtonTitle(pageButtonTitle(false, std::min(s, p)), false);
    else
        body += Script::removeChatItem(kPrevButtonId);
    // d counts the messages from the top of the window down to the oldest. When it equals v the
    // window reaches the oldest one and needs no next button.
    const quint64 d = n - s;
    if (s0 + v0 < n) {
        if (d == v)
            body += Script::removeChatItem(kNextButtonId);
        else
            body += Script::updatePrevNextButtonTitle(pageButtonTitle(true, std::min(p, d - v)), true);
    } else if (d != v) {
        body += Script::insertPrevNextButton(Processor::buildPrevNextMessagesButtonHtml(true, d - v), true);
    }
    // Oldest first and with the reversed flag, so that each block goes above the one before and
    // the newest ends on top.
    for (quint64 k = n - s0; k < n - s; ++k)
        body += pageBlockScript(k, true);
    body += QStringLiteral("scrollItemToOffset(%1, y + 10);").arg(anchor);
    runPageScript(body);
    notifyDidLoad();
}

// Selected messages outside the positions [lowest, end) are let go.
void ChatMessagesArchiveListViewController::deselectOutside(quint64 lowest, quint64 end)
{
    for (auto it = _selectedMessages.begin(); it != _selectedMessages.end();) {
        if (*it < lowest || *it >= end)
            it = _selectedMessages.erase(it);
        else
            ++it;
    }
}

// ---- selection ----

void ChatMessagesArchiveListViewController::decidePolicyForNavigation(const QUrl& url)
{
    // The links handled here stop here; other links, including zorq ones with an unknown host, go
    // to the base class. A message link carries the block id as the last part of its path.
    if (url.scheme() == QLatin1String("zorq")) {
        const QString host = url.host();
        if (host == QLatin1String("selectmsg")) {
            selectChatMessage(url.path().section(QLatin1Char('/'), -1));
            return;
        }
        if (host == QLatin1String("chatnextpage")) {
            nextPageAction();
            return;
        }
        if (host == QLatin1String("chatprevpage")) {
            prevPageAction();
            return;
        }
    }
    ChatMessagesListViewController::decidePolicyForNavigation(url);
}

void ChatMessagesArchiveListViewController::selectBlock(const QString& blockId, quint64 position)
{
    _selectedMessages.insert(blockId, position);
    runWhenPageReady(Script::highlightChatItem(blockId));
}

// A plain click selects the block alone, or clears everything if it was already selected. Control
// adds or removes one block, and Shift extends the selection to a block not yet in it.
void ChatMessagesArchiveListViewController::selectChatMessage(const QString& blockId)
{
    if (!_archive || blockId.isEmpty())
        return;
    // Read before the criteria are cleared. A click on the found message then selects it as a
    // whole instead of deselecting it.
    const bool searchWasActive = hasSearchResults();
    _lastSearchCriteria.clear();
    const Qt::KeyboardModifiers modifiers = _services.keyboardModifiers();
    const bool toggle = modifiers & Qt::ControlModifier;
    if (!_selectedMessages.contains(blockId) || searchWasActive) {
        const std::optional<quint64> position = shownPositionOfBlockId(blockId);
        // The delegate is told although nothing was selected, because the search result has just
        // been dropped.
        if (!position) {
            if (ChatMessagesListViewControllerDelegate* d = delegate())
                d->chatMessagesListViewDidChangeSelection(this);
            return;
        }
        if (!toggle) {
            if ((modifiers & Qt::ShiftModifier) && !_selectedMessages.isEmpty()) {
                // The ends come from the values, because the map is sorted by block id and not by
                // position.
                const auto [low, high] = std::minmax_element(_selectedMessages.cbegin(), _selectedMessages.cend());
                // Fills the gap between the selection and the clicked block, which itself is added
                // below. With positions 5 to 8 selected, a click on 12 adds 9, 10 and 11, and a
                // click on 2 adds 3 and 4. A click between the two ends gives an empty range.
                const quint64 from = *position > *high ? *high + 1 : *position + 1;
                const quint64 to = *position > *high ? *position : *low;
                for (quint64 k = from; k < to; ++k)
                    selectBlock(blockIdOfShownPosition(k), k);
            } else if (!(modifiers & Qt::ShiftModifier) || _selectedMessages.isEmpty()) {
                clearChatSelection();
            }
        }
        selectBlock(blockId, *position);
    } else if (!toggle) {
        clearChatSelection();
    } else {
        _selectedMessages.remove(blockId);
        runWhenPageReady(Script::unhighlightChatItem(blockId));
    }
    if (ChatMessagesListViewControllerDelegate* d = delegate())
        d->chatMessagesListViewDidChangeSelection(this);
}

void ChatMessagesArchiveListViewController::clearChatSelection()
{
    QString body;
    for (auto it = _selectedMessages.cbegin(); it != _selectedMessages.cend(); ++it)
        body += Script::unhighlightChatItem(it.key());
    if (!body.isEmpty())
        runWhenPageReady(body);
    _selectedMessages.clear();
}

void ChatMessagesArchiveListViewController::markSelectedMessages()
{
    // While the page loads nothing can be marked; pageIsReady calls this again once it is done.
    if (_selectedMessages.isEmpty() || isLoading())
        return;
    QString body;
    if (hasSearchResults()) {
        // A search selects a single message, so the first key is the found one.
        body = Script::highlightChatItemFoundText(_selectedMessages.firstKey(), _lastSearchCriteria,
                                                  !_caseInsensitiveSearch);
    } else {
        for (auto it = _selectedMessages.cbegin(); it != _selectedMessages.cend(); ++it)
            body += Script::highlightChatItem(it.key());
    }
    body += Script::scrollItemToVisibleArea(_selectedMessages.lastKey(), _wasSearchNext);
    runWhenPageReady(body);
}

// ---- search ----

qint64 ChatMessagesArchiveListViewController::findMessagePosition(const Zorq::AgentChatMessagesList& list,
                                                                  qint64 start, bool down, const QString& text,
                                                                  bool caseInsensitive)
{
    const Qt::CaseSensitivity cs = caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Positions grow towards newer messages, so a search down, towards older ones, counts
    // backwards.
    const qint64 step = down ? -1 : 1;
    for (qint64 j = start; j >= 0 && j < list.count(); j += step) {
        const Zorq::AgentChatMessage& message = *list.at(j);
        if (textHolds(searchedText(message), text, cs))
            return j;
        const Zorq::AgentChatMessagesList& children = message.childMessages();
        const qsizetype count = children.count();
        for (qsizetype k = 0; k < count; ++k) {
            const Zorq::AgentChatMessage& child = *children.at(down ? k : count - 1 - k);
            const QString childText = searchedText(child);
            if (childText.isEmpty())
                break;
            // A hit in a child gives the position of its parent, since a group is one entry of the
            // list.
            if (textHolds(childText, text, cs))
                return j;
        }
    }
    return -1;
}

// Looks for the next match, makes it the selection and brings it into the window in one of three
// ways: it is already there, a few page moves reach it, or the window is placed afresh and the
// page reloads. Returns the block id, or an empty string when nothing is found; window and
// selection then stay as they were.
QString ChatMessagesArchiveListViewController::findArchiveMessage(const QString& text, bool down,
                                                                  bool caseInsensitive)
{
    const Zorq::AgentChatMessagesList* list = shownList();
    const quint64 n = shownCount();
    if (!list || n == 0 || text.isEmpty())
        return {};
    _wasSearchNext = down;
    quint64& s = _startingPos;
    quint64& v = _currVisibleItems;
    const quint64 p = _pageSize;
    const quint64 maximum = _maxVisibleItems;
    qint64 start = 0;
    if (!_selectedMessages.isEmpty()) {
        const auto [low, high] = std::minmax_element(_selectedMessages.cbegin(), _selectedMessages.cend());
        // Goes on past the whole selection, so repeating a search moves to the next match.
        start = down ? qint64(*low) - 1 : qint64(*high) + 1;
    } else {
        // Without a selection the search starts at the top edge of the window. With n = 100 and s
        // = 20, down begins at 79, the newest message shown, and up at 80, the first one above it.
        // On the first page up begins at n, which the range test below turns into no result.
        start = down ? qint64(n) - qint64(s) - 1 : qint64(n) - qint64(s);
    }
    const qint64 found = start < 0 || start >= qint64(n) ? -1 : findMessagePosition(*list, start, down, text, caseInsensitive);
    if (found < 0)
        return {};
    const quint64 j = quint64(found);
    _lastSearchCriteria = text;
    _caseInsensitiveSearch = caseInsensitive;
    const QString blockId = blockIdOfShownPosition(j);
    const quint64 l = n - j;  // the found message and every newer one
    const quint64 shown = v ? v : n - s;
    // l counts from the newest message, as s and v do. With n = 100, s = 0 and v = 20, position 85
    // gives l = 15, which is inside the window.
    if (s < l && l <= s + shown) {
        clearChatSelection();
        _selectedMessages.insert(blockId, j);
        markSelectedMessages();
        return blockId;
    }
    // Estimates how many pages the window has to slide; a message it can reach by growing counts
    // as zero. With n = 100, s = 0, p = 20 and a limit of 60, position 30 gives l = 70 and (70 - 0
    // - 60) / 20 + 1 = 1.
    quint64 pages = 0;
    if (p > 0 && l <= s)
        pages = (s - l) / p + 1;
    else if (p > 0 && s + maximum < l)
        pages = (l - s - maximum) / p + 1;
    // Paging is kept for distances under the window limit; beyond it the old blocks would all
    // slide out anyway, and one reload does the same.
    if (p > 0 && pages * p < maximum) {
        clearChatSelection();
        // Each move changes the window or the walk ends: a guard against a
        // window the list no longer fills.
        while (l <= s && s > 0) {
            const quint64 before = s;
            prevPageAction();
            if (s == before)
                break;
        }
        while (s + v < l) {
            const quint64 before = s + v;
            nextPageAction();
            if (s + v == before)
                break;
        }
        _selectedMessages.insert(blockId, j);
        markSelectedMessages();
        return blockId;
    }
    // Too far for paging: the window is placed around the message and the page reloads.
    while (l <= s && s > p)
        s -= p;
    if (l <= s)
        s = 0;
    // The window first grows to its limit and then slides in whole pages. With n = 1000, p = 20, a
    // limit of 60, s = 0 and position 500, l is 500, v grows to 60 and s stops at 440.
    while (s + v < l && v < maximum)
        v = std::min(v + p, n - s);
    while (s + v < l && s + v <= n)
        s += p;
    // Whole steps can overshoot the oldest message, so both numbers are cut back to the list.
    if (s > n)
        s = n;
    if (s + v > n)
        v = n - s;
    // The reload clears the selection, so the found message goes in afterwards; pageIsReady then
    // highlights it.
    reloadMessages();
    _selectedMessages.insert(blockId, j);
    return blockId;
}

// ---- changes of the archive ----

void ChatMessagesArchiveListViewController::onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                                                              Zorq::AgentChatMessage* message)
{
    if (!message || message->isError() || message->isWakeUp() || message->isSystem())
        return;
    ChatMessagesListViewController::onChatMessageCame(account, contact, message);
}

void ChatMessagesArchiveListViewController::addMessage(const Zorq::AgentChatMessage& message)
{
    const Zorq::AgentContact* shownContact = contact();
    if (!_archive || !shownContact)
        return;
    AccountConnection* account = accountConnection();
    const bool outgoing = message.isOutgoing(account ? account->selfContact() : nullptr);
    // While the contact is temporary, incoming messages other than authorization requests are left
    // out.
    if (shownContact->isTemporary() && !outgoing && !message.isAuthRequest())
        return;
    // A message with a parent joins the newest entry of the archive as a child. The list does not
    // get longer, so the maps and the window stay as they are.
    if (message.parentMessage() && !_archive->isEmpty()) {
        Zorq::AgentChatMessage* parent = _archive->last();
        auto* child = new Zorq::AgentChatMessage(message);
        parent->addChildMessage(child);
        // The group's block is the page's first only while the window starts at the newest message.
        if (_startingPos != 0 || (_filteredArchive && !_filteredIndexesMap.contains(parent)))
            return;
        if (isLoading()) {
            messagesView()->stop();
            setLoading(false);
            scheduleReload(kReloadWhileLoadingDelayMs);
            return;
        }
        const QString script = Processor::buildChatMessageBlockAdditionScript(
            *child, *shownContact, ChatAccountContext::forAccount(account), true, quint64(_archive->count() - 1),
            false);
        // A block added at the top can push the rest down, so the scroll position is read first
        // and restored.
        if (!script.isEmpty())
            runPageScript(QStringLiteral("var y = currentScrollPos();") + script +
                          QStringLiteral("scrollMessagesToPosition(y);"));
        return;
    }
    auto* copy = new Zorq::AgentChatMessage(message);
    _archive->append(copy);
    const quint64 position = quint64(_archive->count() - 1);
    _messageIndexes.insert(Processor::messageHtmlBlockId(position), position);
    if (_filteredArchive && passesFilter(*copy)) {
        _filteredMessageIndexes.insert(Processor::messageHtmlBlockId(position), quint64(_filteredArchive->count()));
        _filteredIndexesMap.insert(copy, position);
        _filteredArchive->append(copy);
    }
    if (_pageSize) {
        quint64& v = _currVisibleItems;
        // An uneven window grows by one to take in the new message: with pages of 20, 27 become
        // 28. A full one keeps its size, so with v = 40, s = 0 and a new count of 101 it covers 61
        // to 100, and position 60 is deselected.
        if (v < _maxVisibleItems && v % _pageSize != 0)
            ++v;
        else
            deselectOutside(shownCount() - _startingPos - v, shownCount());
    }
    reloadMessagesPreservingViewState();
}

// Takes the message out of the archive if it is among the selected ones, then hands the removal to
// the base class. The argument may be a copy, so sameArchivedMessage compares contents and not
// pointers.
void ChatMessagesArchiveListViewController::removeMessage(const Zorq::AgentChatMessage& message)
{
    for (auto it = _selectedMessages.begin(); _archive && it != _selectedMessages.end(); ++it) {
        const Zorq::AgentChatMessage* selected = shownMessage(*it);
        if (!selected || !sameArchivedMessage(*selected, message))
            continue;
        // The selection holds shown positions, which differ from archive positions under a filter,
        // so the archive position comes from the map. The pointer is compared before anything is
        // deleted.
        const quint64 position = _messageIndexes.value(it.key(), ~quint64(0));
        if (position >= quint64(_archive->count()) || _archive->at(qsizetype(position)) != selected)
            break;  // the maps are stale; nothing is taken on a guess
        if (_filteredArchive) {
            // The filtered list and its map borrow this pointer, so they let go of it before the
            // archive's object is deleted.
            _filteredArchive->takeItem(selected);
            _filteredIndexesMap.remove(selected);
        }
        delete _archive->takeAt(qsizetype(position));
        _selectedMessages.erase(it);
        if (_pageSize) {
            const quint64 n = shownCount();
            quint64& s = _startingPos;
            quint64& v = _currVisibleItems;
            // The window now reaches past the oldest message. With p = 20, a limit of 60, s = 80
            // and v = 20, going from 100 to 99 messages gives v = 19, then s = 60 and v = 39.
            if (s + v > n) {
                v = v > 0 ? v - 1 : 0;
                if (_pageSize + v < _maxVisibleItems) {
                    s = s > _pageSize ? s - _pageSize : 0;
                    v = std::min(_maxVisibleItems, n - std::min(s, n));
                }
            }
        }
        if (!_isPacketChange)
            finishPacketChange();
        break;
    }
    ChatMessagesListViewController::removeMessage(message);
}

void ChatMessagesArchiveListViewController::deleteSelectedMessages()
{
    AccountConnection* account = accountConnection();
    const Zorq::AgentContact* shownContact = contact();
    if (!_archive || !account || !shownContact)
        return;
    const QList<const Zorq::AgentChatMessage*> messages = selectedMessagesInOrder();
    const QString contactId = shownContact->getId();
    // Has to come before the deletions: the copies handed to the history take their offsets from
    // these messages.
    learnArchiveOffsets(messages);
    // Puts off rebuilding the maps, which walks the whole archive, to a single time after the
    // loop.
    _isPacketChange = true;
    // From the newest: the positions of the ones still to go stay valid.
    for (qsizetype k = messages.count() - 1; k >= 0; --k) {
        // A copy, because removeMessage deletes the archive's own object while it still needs the
        // message it was given.
        const Zorq::AgentChatMessage copy(*messages.at(k));
        // A smaller selection afterwards shows that removeMessage has already run through a
        // listener call; otherwise it is called here.
        const qsizetype before = _selectedMessages.size();
        account->history().removeMessageFromUserChatFullArchive(contactId, copy);
        // The account tells its listeners only about contacts of its list.
        if (_selectedMessages.size() == before)
            removeMessage(copy);
    }
    _isPacketChange = false;
    finishPacketChange();
}

// Messages that came while the viewer was open do not know where the file
// keeps them; without that they would stay in the file. The file is read once
// for them and its records matched by time and text.
void ChatMessagesArchiveListViewController::learnArchiveOffsets(const QList<const Zorq::AgentChatMessage*>& messages)
{
    QList<Zorq::AgentChatMessage*> unknown;
    for (const Zorq::AgentChatMessage* message : messages) {
        // Ours: the archive copy owns them.
        auto* own = const_cast<Zorq::AgentChatMessage*>(message);
        if (own->archiveOffset() == ~uint64_t(0))
            unknown << own;
        for (qsizetype k = 0; k < own->childMessages().count(); ++k)
            if (own->childMessages().at(k)->archiveOffset() == ~uint64_t(0))
                unknown << own->childMessages().at(k);
    }
    if (unknown.isEmpty() || !accountConnection() || !contact())
        return;
    // Builds the match key: a time of 12.5 and the text hi give 12.500000|hi, and a missing time
    // counts as 0. Records with the same key share one entry, and the last one read wins.
    const auto key = [](const Zorq::AgentChatMessage& m) {
        return QStringLiteral("%1|").arg(m.time() ? m.time()->timeIntervalSince1970() : 0.0, 0, 'f', 6) + m.text();
    };
    QHash<QString, uint64_t> offsets;
    const std::unique_ptr<Zorq::AgentChatMessagesList> stored =
        accountConnection()->history().getUserChatFullArchive(contact()->getId());
    for (qsizetype i = 0; i < stored->count(); ++i) {
        const Zorq::AgentChatMessage& m = *stored->at(i);
        offsets.insert(key(m), m.archiveOffset());
        for (qsizetype k = 0; k < m.childMessages().count(); ++k)
            offsets.insert(key(*m.childMessages().at(k)), m.childMessages().at(k)->archiveOffset());
    }
    // A message without a matching record keeps the all-ones value.
    for (Zorq::AgentChatMessage* message : unknown)
        message->setArchiveOffset(offsets.value(key(*message), ~uint64_t(0)));
}

// Block ids are built from archive positions, and a removal moves each newer message down by one,
// so the id maps are built anew.
void ChatMessagesArchiveListViewController::finishPacketChange()
{
    ++_indexMapRebuilds;
    _messageIndexes.clear();
    if (_archive) {
        for (qsizetype i = 0; i < _archive->count(); ++i)
            _messageIndexes.insert(Processor::messageHtmlBlockId(quint64(i)), quint64(i));
    }
    if (_filteredArchive)
        rebuildFilter();
}

void ChatMessagesArchiveListViewController::onContactChanged(AccountConnection& account,
                                                             const Zorq::AgentContact& changed,
                                                             AccountProperty property)
{
    const Zorq::AgentContact* shownContact = contact();
    // Tested before the base class gets the notice, because the test needs the held contact to be
    // still the temporary one.
    if (property == kAccountPropContact && _archive && shownContact && &account == accountConnection() &&
        shownContact->isSameContact(changed) && shownContact->isTemporary() && !changed.isTemporary())
        updateConfirmedContact(changed);
    ChatMessagesListViewController::onContactChanged(account, changed, property);
}

void ChatMessagesArchiveListViewController::onPreferenceChanged(AgentDataHolder& store,
                                                                AgentDataHolder::Property property,
                                                                PreferenceValue value)
{
    if (property != AgentDataHolder::kPropLoadChatHistoryToDialog)
        ChatMessagesListViewController::onPreferenceChanged(store, property, value);
}

// The stored copies of a contact that stopped being temporary become the confirmed one.
void ChatMessagesArchiveListViewController::updateConfirmedContact(const Zorq::AgentContact& confirmed)
{
    AccountConnection* account = accountConnection();
    const Zorq::AgentContact* self = account ? account->selfContact() : nullptr;
    const auto update = [&](Zorq::AgentChatMessage& message) {
        // In an outgoing message the contact is among the recipients, so just the matching entries
        // are overwritten.
        if (message.isOutgoing(self)) {
            Zorq::AgentContacts& recipients = message.contacts();
            for (qsizetype k = 0; k < recipients.count(); ++k)
                if (recipients.at(k)->isSameContact(confirmed))
                    recipients.at(k)->assign(confirmed);
            return;
        }
        // Read before setContact replaces the sender, and put back after it, so the message keeps
        // the user agent it was stored with.
        const QString userAgent = message.contact() ? message.contact()->userAgent() : QString();
        message.setContact(&confirmed);
        if (!userAgent.isEmpty())
            message.setContactUserAgent(userAgent);
    };
    for (qsizetype i = 0; i < _archive->count(); ++i) {
        Zorq::AgentChatMessage& message = *_archive->at(i);
        update(message);
        for (qsizetype k = 0; k < message.childMessages().count(); ++k)
            update(*message.childMessages().at(k));
    }
}

}  // namespace Desktop
