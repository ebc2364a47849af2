/*
 * Picks and shows the strip in a chat that asks the user to act on a contact, such as answering an
 * authorization request or closing a birthday reminder. A static check turns the contact's state
 * into a panel type; setting that type rebuilds the view from a fixed table of captions and button
 * actions. The contact and account are set beforehand, since the caption and most actions read
 * them. Button clicks call member functions that work through the services or the account. Closed
 * birthday panels are remembered in a table shared by all instances, which the static check
 * consults.
 */
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatInfoPanelViewController.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesServices.h"
#include "Classes/Desktop/Views/RoundedGradientView.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactGroup.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>

#include <functional>

namespace Desktop {

namespace {

// Tested in both the user's preferences and the contact's own settings; the birthday panel needs
// the bit in each.
constexpr uint32_t kBirthdayNotification = 0x400;
// Must differ from 0, which the table's lookup gives for a contact that has no entry.
constexpr int kClosedMark = 5;
// Two bits set together with OR, so flags of 0x01 become 0x31 and the other bits survive.
constexpr uint32_t kIgnoreFlags = 0x30;

// Contacts whose birthday panel the user closed in this run.
QHash<QString, int>& closedPanels()
{
    static QHash<QString, int> table;
    return table;
}

// The account id is part of the key, so closing the panel under one account leaves it open for the
// same contact id under another.
QString closedPanelKey(const Zorq::AgentContact& contact)
{
    return Platform::StringWithFormat(QStringLiteral("%@%@%@"), contact.accountId(), QStringLiteral("|"),
                                      contact.getId());
}

struct PanelButton {
    const char* titleKey;
    void (ChatInfoPanelViewController::*action)();
};

// The buttons appear in the order listed, and enableControls pairs them with the widgets by
// position.
struct PanelLayout {
    const char* captionKey;  // null: the birthday text
    std::vector<PanelButton> buttons;
};

const PanelLayout& panelLayout(int type)
{
    using P = ChatInfoPanelViewController;
    // Rows follow the numeric panel types, so a reordered type needs its row moved too.
    static const PanelLayout layouts[] = {
        {"AuthRequestMessageHeader",
         {{"AuthorAndAddCaption", &P::authorizeAction},
          {"IgnoreCaption", &P::rejectAuthRequestAction},
          {"SpamCaption", &P::spamAction}}},
        {"ChatTmpContactInfoPanelCaption",
         {{"AuthorAndAddCaption", &P::authorizeAction},
          {"IgnoreCaption", &P::rejectAuthRequestAction},
          {"SpamCaption", &P::spamAction}}},
        {"ChatDisallowedContactInfoPanelCaption",
         {{"ShowMessageCaption", &P::openMessagesAction},
          {"SpamCaption", &P::spamAction},
          {"SetupAntiSpamCaption", &P::openAntiSpamAction}}},
        {"ChatReRequestAuthInfoPanelCaption", {{"RequestAuthCaption", &P::requestAuthAction}}},
        {nullptr, {{"CloseButtonCaption", &P::closePanelAction}}},
    };
    // Type 1 takes row 0 and type 5 row 4. The clamp keeps the index in range for other values: 0
    // gives row 0 and 9 gives row 4.
    return layouts[std::clamp(type, 1, 5) - 1];
}

// Closing, reading the message and the anti-spam page work without the account's connection.
bool followsConnection(void (ChatInfoPanelViewController::*action)())
{
    // A new action counts as needing the connection unless it is added here.
    return action != &ChatInfoPanelViewController::closePanelAction &&
           action != &ChatInfoPanelViewController::openAntiSpamAction &&
           action != &ChatInfoPanelViewController::openMessagesAction;
}

// The newest message of the history that is not the user's own.
const Zorq::AgentChatMessage* newestIncoming(const Zorq::AgentChatMessagesList& history, const Zorq::AgentContact* self)
{
    // The index is signed, so an empty history starts at -1 and the loop is skipped.
    for (qsizetype k = history.count() - 1; k >= 0; --k) {
        if (!history.at(k)->isOutgoing(self))
            return history.at(k);
    }
    return nullptr;
}

// The message a spam report names: the newest the peer wrote, not a service
// line, or the last of its follow-ups.
const Zorq::AgentChatMessage* reportedMessage(const Zorq::AgentChatMessagesList& history,
                                              const Zorq::AgentContact* self)
{
    for (qsizetype k = history.count() - 1; k >= 0; --k) {
        const Zorq::AgentChatMessage* m = history.at(k);
        // Stricter than newestIncoming, which passes over the user's own messages alone.
        if (m->isError() || m->isBlog() || m->isWakeUp() || m->isSystem() || (m->flags() & Zorq::kMessageInternalFlags) ||
            m->isConference() || m->isOutgoing(self))
            continue;
        const auto& children = m->childMessages();
        // The result points into the history, so the caller must keep its lease while using it.
        return children.count() ? children.at(children.count() - 1) : m;
    }
    return nullptr;
}

}  // namespace

ChatInfoPanelViewController::ChatInfoPanelViewController(const Desktop::ChatMessagesContext& context, QWidget* parent)
    : QWidget(parent), _context(context)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // As high as the wrapped caption needs at the chat's width (height for width).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

ChatInfoPanelViewController::~ChatInfoPanelViewController() = default;

// The order of the checks is the priority: a temporary contact never reaches the authorization or
// birthday tests. Conferences skip the first two checks.
int ChatInfoPanelViewController::requiredPanelTypeForContact(const AgentDataHolder& preferences,
                                                             const Zorq::AgentContact& contact, AccountConnection* account)
{
    if (contact.isTemporary() && !contact.isConference()) {
        bool authRequest = false;
        if (account) {
            if (const ChatHistoryLease history(*account, contact.getId()); history) {
                // Only the newest incoming message counts: a request followed by another message
                // from the peer no longer gives the request panel.
                const Zorq::AgentChatMessage* newest = newestIncoming(*history, account->selfContact());
                authRequest = newest && newest->isAuthRequest();
            }
        }
        if (authRequest)
            return kAuthRequest;
        // The sign of the number decides: -12 gives kDisallowed, while 0 or 12 gives kTemporary.
        // Having no account or no history also ends here.
        return contact.contactNumber().toLongLong() < 0 ? kDisallowed : kTemporary;
    }
    if (contact.isNotAuthorized() && !contact.isConference())
        return kWaitingAuth;
    if ((preferences.allowedNotifications() & kBirthdayNotification) &&
        (contact.allowedNotifications() & kBirthdayNotification) && contact.contactInfo()) {
        if (closedPanels().value(closedPanelKey(contact)) == kClosedMark)
            return kNone;
        // The conditional covers the whole && expression, so a missing account gives kNone, as
        // does a count of 1 day or more.
        return account && account->counters().lastBirthDayNtfDaysAgo(contact.getId()) == 0 ? kBirthday : kNone;
    }
    return kNone;
}

void ChatInfoPanelViewController::resetClosedPanelsCacheForContact(const Zorq::AgentContact& contact)
{
    // Lets the birthday panel appear again; a contact without an entry changes nothing.
    closedPanels().remove(closedPanelKey(contact));
}

void ChatInfoPanelViewController::setContact(const Zorq::AgentContact* contact, AccountConnection* account)
{
    // Both pointers are kept without ownership and may be null. Nothing is redrawn here: the
    // caption changes at the next updateNick or setPanelType.
    _contact = contact;
    _account = account;
}

void ChatInfoPanelViewController::setPanelType(int type)
{
    _panelType = type;
    createRequiredView();
}

void ChatInfoPanelViewController::createRequiredView()
{
    // Later: the change may come from a click on one of its buttons.
    if (_currentView) {
        _currentView->hide();
        _currentView->deleteLater();
    }
    // Cleared at once, so that updateNick, buttons and captionText don't touch the old view while
    // it waits for deletion.
    _currentView = nullptr;
    _captionLabel = nullptr;
    // A type outside the range leaves the strip empty; without this test the table's clamp would
    // pick a row for it.
    if (_panelType < kAuthRequest || _panelType > kBirthday)
        return;
    auto* view = new RoundedGradientView(this);
    view->setStartColor(QColor::fromRgbF(0.996f, 0.996f, 0.871f));
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(8, 4, 8, 4);
    _captionLabel = new QLabel(view);
    _captionLabel->setTextFormat(Qt::PlainText);
    _captionLabel->setWordWrap(true);
    // The stretch gives the caption the spare width, and the buttons stay at its right.
    row->addWidget(_captionLabel, 1);
    for (const PanelButton& entry : panelLayout(_panelType).buttons) {
        auto* button = new QPushButton(Zorq::loc(QString::fromLatin1(entry.titleKey)), view);
        connect(button, &QPushButton::clicked, this, [this, action = entry.action] { (this->*action)(); });
        // The last enableControls state is applied here, so a rebuilt panel doesn't enable buttons
        // while the account is offline.
        button->setEnabled(_controlsEnabled || !followsConnection(entry.action));
        row->addWidget(button);
    }
    layout()->addWidget(view);
    _currentView = view;
    // Comes last because it fills the label made above.
    updateNick();
}

// The caption shows the contact's name as plain text (never as markup).
void ChatInfoPanelViewController::updateNick()
{
    if (!_contact || !_captionLabel)
        return;
    const QString name = _contact->getDisplayName().isEmpty() ? _contact->getId() : _contact->getDisplayName();
    const char* key = panelLayout(_panelType).captionKey;
    const QString format = key ? Zorq::loc(QString::fromLatin1(key)) : BirthdayReminderText(*_contact);
    const QString text = Platform::StringWithFormat(format, name);
    // Setting the same text again would cause a needless layout pass.
    if (_captionLabel->text() != text)
        _captionLabel->setText(text);
}

QString ChatInfoPanelViewController::captionText() const
{
    return _captionLabel ? _captionLabel->text() : QString();
}

QList<QPushButton*> ChatInfoPanelViewController::buttons() const
{
    // Children are found in the order they were created, which is the table's order.
    return _currentView ? _currentView->findChildren<QPushButton*>() : QList<QPushButton*>();
}

// Only the buttons that act on the account follow its connection.
void ChatInfoPanelViewController::enableControls(bool enabled)
{
    _controlsEnabled = enabled;
    const auto& entries = panelLayout(_panelType).buttons;
    const QList<QPushButton*> all = buttons();
    // With no panel the list is empty and nothing happens, although the table still returns a row
    // for the clamped type.
    for (qsizetype i = 0; i < all.size() && i < qsizetype(entries.size()); ++i) {
        if (followsConnection(entries[size_t(i)].action))
            all[i]->setEnabled(enabled);
    }
}

// ---- actions ----

void ChatInfoPanelViewController::authorizeAction()
{
    if (_contact)
        _context.services.showAuthorizationSheet(window(), *_contact);
}

void ChatInfoPanelViewController::requestAuthAction()
{
    // Same sheet as authorizing; the two actions differ in the button's caption.
    authorizeAction();
}

// Ignoring puts the contact into the default group with the ignore flags;
// without an ordinary group there is nowhere to put it, and nothing changes.
void ChatInfoPanelViewController::rejectAuthRequestAction()
{
    if (!_contact || !_account)
        return;
    const Zorq::AgentContactList* list = _account->contactList();
    const Zorq::AgentContactGroup* group = list ? list->getDefaultGroup() : nullptr;
    if (!group) {
        _context.services.showError(window(), Zorq::loc(QStringLiteral("ChatIgnoreNoGroupError")),
                                                 Zorq::loc(QStringLiteral("ChatIgnoreNoGroupErrorDescription")));
        return;
    }
    // The changes are made on a copy, since the contact held here is const, and reach the account
    // through addContact.
    Zorq::AgentContact ignored = *_contact;
    ignored.setFlags(ignored.flags() | kIgnoreFlags);
    ignored.setGroupId(group->id());
    // Clears the temporary bit alone; the other server flags stay.
    ignored.setServerFlags(ignored.serverFlags() & ~uint32_t(Zorq::kServerFlagTemporary));
    _context.services.addContact(ignored);
}

// Reporting deletes the contact with its history and archive: the user
// confirms first.
void ChatInfoPanelViewController::spamAction()
{
    if (!_contact || !_account)
        return;
    ChatMessagesServices& services = _context.services;
    const QString name = _contact->getDisplayName().isEmpty() ? _contact->getId() : _contact->getDisplayName();
    if (!services.confirm(window(),
                          Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatSpamConfirmMessage")), name),
                          Zorq::loc(QStringLiteral("ChatSpamConfirmInformative")),
                          Zorq::loc(QStringLiteral("SpamCaption")), true))
        return;
    const Zorq::AgentContact contact = *_contact;  // the list's copy may change below
    AccountConnection* account = _account;
    if (const ChatHistoryLease history(*account, contact.getId()); history) {
        // Finding no suitable message skips the report, but the contact is still deleted below.
        if (const Zorq::AgentChatMessage* message = reportedMessage(*history, account->selfContact())) {
            if (CommunicationManager* client = account->communicationManager())
                client->reportOnSpamMessage(*message);
        }
    }  // given back before the history is cleared
    // Must follow the report, because the reported message belongs to the history being cleared.
    account->history().clearUserChatHistory(contact.getId());
    services.deleteContact(contact);
}

void ChatInfoPanelViewController::openMessagesAction()
{
    if (!_contact || !_account)
        return;
    Zorq::AgentContact confirmed = *_contact;
    // Sends a changed copy to the account's contacts; the panel itself is not touched here.
    confirmed.setMessagesConfirmed(true);
    _account->contacts().updateContact(confirmed);
}

void ChatInfoPanelViewController::openAntiSpamAction()
{
    _context.services.openAntiSpamSettings();
}

void ChatInfoPanelViewController::closePanelAction()
{
    if (!_contact)
        return;
    // The mark is stored before the notification, so a listener that asks for the panel type again
    // already gets kNone for the birthday. Without an account the mark is kept but nobody is told.
    closedPanels().insert(closedPanelKey(*_contact), kClosedMark);
    if (_account)
        _account->notifyDelegatesOnPropertyChange(kAccountPropContact, _contact);
}

}  // namespace Desktop
