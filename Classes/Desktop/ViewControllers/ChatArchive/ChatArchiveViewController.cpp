/*
 * Shows the stored messages of one contact, with search, a direction filter, and commands to
 * delete, quote and export. setContact keeps its own copy of the contact, finds the matching
 * account, listens to it, and hands the copy to the status holder and the message list. The list
 * controller holds the shown messages and the selection, which the commands read from it when they
 * run. Notices from the list and the account lead back to updateUserInfo for the header and
 * enableControls for the buttons, so a new path that changes messages or selection must end in
 * enableControls too.
 */
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveViewController.h"

#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatMessagesArchiveListViewController.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/WebPages.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QToolButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace Desktop {

namespace {

using Processor = ChatDialogMessagesViewProcessor;

constexpr quint64 kPageSize = 100;
// The limit equals ten full pages of kPageSize.
constexpr quint64 kMaxVisibleItems = 1000;

// One setting shared by all viewers, made on first use. Without a value the site's own address
// applies.
std::optional<QUrl>& portalSetting()
{
    static std::optional<QUrl> url;
    return url;
}

using Platform::loc;

}  // namespace

QUrl ChatArchiveViewController::portalUrl()
{
    // The fallback is worked out on each call, so it follows the current site settings until
    // setPortalUrl stores a value.
    return portalSetting().value_or(QUrl(WebPagesSettings::current().siteBase + QLatin1Char('/')));
}

void ChatArchiveViewController::setPortalUrl(const QUrl& url)
{
    // Viewers already built keep their link, because awakeFromNib reads the address once.
    portalSetting() = url;
}

ChatArchiveViewController::ChatArchiveViewController(const Desktop::ChatArchiveContext& context, QWidget* parent)
    : QWidget(parent), _context(context)
{
    _context.messages.preferences.addDelegate(this);
    awakeFromNib();
}

// The list is a child widget and is destroyed only after this body, by the base class. Its
// delegate is cleared here so that it can't call back into a viewer that is already half gone. The
// preferences and the account must likewise forget this object first.
ChatArchiveViewController::~ChatArchiveViewController()
{
    _context.messages.preferences.removeDelegate(this);
    listenTo(nullptr);
    _messagesController->setDelegate(nullptr);
}

// The "ChatArchiveView" layout: header (status, nickname, info), the search
// and filter row, the list, and the command row.
void ChatArchiveViewController::awakeFromNib()
{
    auto* layout = new QVBoxLayout(this);
    auto* header = new QHBoxLayout;
    _statusImageView = new QLabel(this);
    _statusImageView->setFixedSize(16, 16);
    _nickTextView = new QLabel(this);
    _nickTextView->setStyleSheet(QStringLiteral("color: rgb(26, 26, 26); font-weight: bold;"));
    _nickTextView->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _infoLink = new HyperLinkLabel(this);
    _infoLink->setStringValue(loc("InfoLabelCaption"));
    _infoLink->setUnderlineLabel(false);
    _infoLink->setTrackAlways(false);
    _infoLink->setHyperLinkUrl(portalUrl());
    _infoLink->setTextColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    _infoLink->setLinkDelegate(this);
    _infoButton = new QToolButton(this);
    _infoButton->setAutoRaise(true);  // the border only under the mouse
    _infoButton->setText(QStringLiteral("i"));
    // The contact's profile, as the chat's own info link opens it.
    connect(_infoButton, &QToolButton::clicked, this, [this] {
        // The button is wired before the list controller is made further down, hence the check at
        // click time.
        if (_messagesController)
            _messagesController->contactInfoAction();
    });
    header->addWidget(_statusImageView);
    header->addWidget(_nickTextView);
    header->addWidget(_infoLink);
    header->addWidget(_infoButton);
    header->addStretch(1);

    // One widget holds the whole search row, so updateNickSize needs just its left edge to know
    // where the nickname must end.
    _findControls = new QWidget(this);
    auto* find = new QHBoxLayout(_findControls);
    find->setContentsMargins(0, 0, 0, 0);
    _searchField = new QLineEdit(_findControls);
    _searchField->setPlaceholderText(loc("ChatArchiveSearchPlaceholder"));
    _searchField->setClearButtonEnabled(true);
    _findUpButton = new QToolButton(_findControls);
    _findUpButton->setArrowType(Qt::UpArrow);
    _findUpButton->setToolTip(loc("ChatArchiveFindUpButtonCaption"));
    _findDownButton = new QToolButton(_findControls);
    _findDownButton->setArrowType(Qt::DownArrow);
    _findDownButton->setToolTip(loc("ChatArchiveFindDownButtonCaption"));
    _caseSensitiveButton = new QCheckBox(loc("ConsiderCaseLabelCaption"), _findControls);
    find->addWidget(_searchField, 1);
    find->addWidget(_findUpButton);
    find->addWidget(_findDownButton);
    find->addWidget(_caseSensitiveButton);
    header->addWidget(_findControls);

    auto* filters = new QHBoxLayout;
    _allRadioButton = new QRadioButton(loc("AllMessagesLabelCaption"), this);
    _incomingRadionButton = new QRadioButton(loc("OnlyIncomingMessagesLabelCaption"), this);
    _outgoingRadionButton = new QRadioButton(loc("OnlyOutcomingMessagesLabelCaption"), this);
    filters->addWidget(_allRadioButton);
    filters->addWidget(_incomingRadionButton);
    filters->addWidget(_outgoingRadionButton);
    filters->addStretch(1);
    _radioButtonManager = new RadioButtonManager(this);
    _radioButtonManager->setButtons({_allRadioButton, _incomingRadionButton, _outgoingRadionButton});
    _radioButtonManager->setDelegate(this);
    _radioButtonManager->selectButton(_allRadioButton);

    _messagesController = new ChatMessagesArchiveListViewController(_context, this);
    // From here on the list reports selection changes and phone number clicks to this object.
    _messagesController->setDelegate(this);
    _messagesController->setPageSize(kPageSize);
    _messagesController->setMaxVisibleItems(kMaxVisibleItems);

    auto* commands = new QHBoxLayout;
    _deleteButton = new QPushButton(loc("DeleteButtonCaption"), this);
    _citeButton = new QPushButton(loc("CiteButtonCaption"), this);
    _exportButton = new QPushButton(loc("ExportButtonCaption"), this);
    _exportAllButton = new QPushButton(loc("ExportAllButtonCaption"), this);
    _closeButton = new QPushButton(loc("CloseButtonCaption"), this);
    commands->addWidget(_deleteButton);
    commands->addWidget(_citeButton);
    commands->addWidget(_exportButton);
    commands->addWidget(_exportAllButton);
    commands->addStretch(1);
    commands->addWidget(_closeButton);
    // Both exports stay hidden; their actions remain.
    _exportButton->hide();
    _exportAllButton->hide();

    // An empty archive says so over the empty page.
    auto* list = new QWidget(this);
    auto* stack = new QStackedLayout(list);
    // StackAll keeps both widgets visible at once; the default mode would hide the page whenever
    // the label is current.
    stack->setStackingMode(QStackedLayout::StackAll);
    _noMessagesLabel = new QLabel(loc("ChatArchiveNoMessagesCaption"), list);
    _noMessagesLabel->setObjectName(QStringLiteral("ChatArchiveNoMessages"));
    _noMessagesLabel->setAlignment(Qt::AlignCenter);
    _noMessagesLabel->setStyleSheet(QStringLiteral("color: rgb(131, 131, 131);"));
    // Clicks pass through the label to the page beneath it.
    _noMessagesLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    _noMessagesLabel->hide();
    stack->addWidget(_noMessagesLabel);
    stack->addWidget(_messagesController);

    layout->addLayout(header);
    layout->addLayout(filters);
    layout->addWidget(list, 1);
    layout->addLayout(commands);

    // Return in the search field does the same as the down button.
    connect(_searchField, &QLineEdit::returnPressed, this, [this] { findDownAction(); });
    connect(_findUpButton, &QToolButton::clicked, this, [this] { findUpAction(); });
    connect(_findDownButton, &QToolButton::clicked, this, [this] { findDownAction(); });
    connect(_deleteButton, &QPushButton::clicked, this, [this] { deleteAction(); });
    connect(_citeButton, &QPushButton::clicked, this, [this] { citeAction(); });
    connect(_exportButton, &QPushButton::clicked, this, [this] { exportAction(); });
    connect(_exportAllButton, &QPushButton::clicked, this, [this] { exportAllAction(); });
    connect(_closeButton, &QPushButton::clicked, this, [this] { closeAction(); });

    // No contact is set yet, so these two calls give the empty state: no nickname, and command
    // buttons that wait for messages and a selection.
    updateUserInfo();
    enableControls();
}

// The numbers match those radioButtonManager passes to applyFilter: 1 for incoming, 2 for
// outgoing, and anything else falls back to all messages. Keep the two mappings in step.
QRadioButton* ChatArchiveViewController::filterButton(int type) const
{
    return type == 1 ? _incomingRadionButton : type == 2 ? _outgoingRadionButton : _allRadioButton;
}

// Without a contact there is no status holder, and the answer is a null image; statusText answers
// a null string likewise.
QImage ChatArchiveViewController::statusImage() const
{
    return _statusHolder ? _statusHolder->statusImage() : QImage();
}

QString ChatArchiveViewController::statusText() const
{
    return _statusHolder ? _statusHolder->statusTitle() : QString();
}

// The helper gets the current and the new account in one call. Null means no account, as when the
// contact is cleared or the viewer is destroyed.
void ChatArchiveViewController::listenTo(AccountConnection* account)
{
    ListenToAccountConnection(_accountConnection, account, this, this);
}

void ChatArchiveViewController::setContact(const Zorq::AgentContact* contact)
{
    // Setting the same contact again does nothing, so the list keeps its place and selection.
    // Changed details of that contact arrive through takeChangedContact instead.
    if (contact && _contact && _contact->isSameContact(*contact))
        return;
    listenTo(nullptr);
    // The holder was given a pointer to the stored contact, so it goes before that contact is
    // replaced or reset.
    _statusHolder.reset();
    if (!contact) {
        _contact.reset();
        _messagesController->setContact(nullptr);
        return;
    }
    // The viewer works on its own copy, which later notices update; the caller's object is needed
    // only during this call.
    _contact = *contact;
    // Stays null when no account has the contact's account id. The archive is still shown then,
    // but without the unread and typing marks.
    AccountConnection* account = nullptr;
    for (AccountConnection* candidate : _context.messages.application.accountConnections())
        if (candidate && candidate->accountConnectionId() == contact->accountId())
            account = candidate;
    listenTo(account);
    _statusHolder = std::make_unique<ContactStatusHolder>(&*_contact, account);
    if (account) {
        // Notices tell only of later changes, so the marks that already hold are read once here.
        // For example, two unread chat messages and no unread request set the first mark and clear
        // the second.
        const QString id = _contact->getId();
        _statusHolder->setHasNewMessages(account->counters().read(id).unreadChat > 0);
        _statusHolder->setIsAuthRequest(account->counters().read(id).unreadAuth > 0);
        _statusHolder->setIsTypingMessage(account->typing().isContactTypingMessage(id));
    }
    // The marks must be set before this, and the header is drawn from the result by the call after
    // it.
    _statusHolder->updateStatusInfo();
    updateUserInfo();
    // A conference shows neither the info link nor the info button.
    const bool conference = _contact->flags() & Zorq::kContactFlagConference;
    _infoButton->setHidden(conference);
    _infoLink->setHidden(conference);
    _messagesController->setContact(&*_contact);
    // The list is woken after it has its contact, never before.
    _messagesController->awake();
}

void ChatArchiveViewController::updateUserInfo()
{
    if (_statusHolder) {
        // The holder gets the contact anew before its image and title are read, so both belong to
        // the contact now stored.
        _statusHolder->setContact(_contact ? &*_contact : nullptr);
        _statusImageView->setPixmap(QPixmap::fromImage(_statusHolder->statusImage()));
        _statusImageView->setToolTip(_statusHolder->statusTitle());
    }
    _nickTextView->setText(_contact ? _contact->getDisplayName() : QString());
    _nickTextView->setToolTip(_contact ? _contact->getId() : QString());
    updateNickSize();
}

// The nickname is as wide as its text but stops before the find controls,
// leaving room for the info link and button when they show.
void ChatArchiveViewController::updateNickSize()
{
    // With the search row at x 400 and the nickname at x 30, room is 362. An info link 60 wide and
    // a button 20 wide leave 274. A text 150 wide then gets 154, while one 300 wide is cut to 274.
    int room = _findControls->x() - _nickTextView->x() - 8;
    // isHidden tells of an explicit hide only, so the room is counted correctly even before the
    // window is first shown.
    if (!_infoButton->isHidden())
        room -= _infoLink->sizeHint().width() + _infoButton->sizeHint().width() + 8;
    const int wanted = _nickTextView->fontMetrics().horizontalAdvance(_nickTextView->text()) + 4;
    // Before the first layout the positions are still 0 and room is negative; the text then gets
    // its full width until a resize brings real numbers.
    _nickTextView->setMaximumWidth(std::max(0, room > 0 ? std::min(wanted, room) : wanted));
}

void ChatArchiveViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The search row moves with the window's width, so the nickname's limit is worked out again.
    updateNickSize();
}

void ChatArchiveViewController::enableControls()
{
    // There are three cases: no archive at all shows no note and disables the commands, an empty
    // archive shows the note, and a filled one enables commands according to the selection.
    const Zorq::AgentChatMessagesList* shown = _messagesController->archive();
    const bool hasMessages = shown && shown->count() > 0;
    _noMessagesLabel->setVisible(shown && !hasMessages);
    // The label shares its place with the page, so it must lie on top to be seen.
    if (_noMessagesLabel->isVisible())
        _noMessagesLabel->raise();
    // A found message is selected as a clicked one is: the commands serve it too.
    const bool canAct = hasMessages && !_messagesController->selectedMessages().isEmpty();
    // Exporting everything needs messages but no selection, unlike the three commands below.
    _exportAllButton->setEnabled(hasMessages);
    _deleteButton->setEnabled(canAct);
    _citeButton->setEnabled(canAct);
    _exportButton->setEnabled(canAct);
}

// ---- actions ----

void ChatArchiveViewController::performSearch(bool down)
{
    ChatArchiveServices& services = _context.services;
    // An empty search text gives just a beep and leaves the selection alone.
    const QString text = _searchField->text();
    if (text.isEmpty()) {
        services.beep();
        return;
    }
    // The last argument asks to ignore case, the opposite of what the check box says, hence the
    // negation.
    const QString found =
        _messagesController->findArchiveMessage(text, down, !_caseSensitiveButton->isChecked());
    // Null is the sign for not found, which is why the test is not for an empty string.
    if (found.isNull()) {
        services.showErrorSheet(window(), loc("ErrorMessageNotFound"),
                                Platform::StringWithFormat(loc("ErrorMessageNotFoundDesc"),
                                                           _contact ? _contact->getDisplayName() : QString()),
                                true);
    }
    // A hit becomes the selection, so the commands may be usable now.
    enableControls();
}

void ChatArchiveViewController::deleteAction()
{
    const qsizetype count = _messagesController->selectedMessages().size();
    if (count == 0)
        return;
    const bool yes = _context.services.confirm(
        window(), loc("ChatArchiveDeleteAlertCaption"),
        Platform::StringWithFormat(loc("ChatArchiveDeleteAlertConfirmation"), quint64(count)), loc("YesButtonTitle"),
        loc("NoButtonTitle"));
    // The question runs its own event loop, in which messages and selection can change, so the
    // selection is read again rather than relied on from before.
    if (yes && !_messagesController->selectedMessages().isEmpty())
        _messagesController->deleteSelectedMessages();
    enableControls();
}

// The selection goes into the chat's editor oldest first, as plain text with
// the smiles' text forms.
void ChatArchiveViewController::citeAction()
{
    // Takes the messages in order, turns them into HTML with the processor that also serves the
    // chat views, and reduces that to plain text for the editor.
    const QList<const Zorq::AgentChatMessage*> selected = _messagesController->selectedMessagesInOrder();
    if (selected.isEmpty() || !_contact)
        return;
    Zorq::AgentChatMessagesList newestFirst;
    // The messages still belong to the archive, so this list must only borrow them. The same holds
    // for the list in exportMessages.
    newestFirst.setOwner(false);
    // Walks backwards because the list is to start with the newest: A, B, C selected oldest first
    // are appended as C, B, A.
    for (qsizetype k = selected.count() - 1; k >= 0; --k)
        newestFirst.append(const_cast<Zorq::AgentChatMessage*>(selected.at(k)));
    const quint64 count = quint64(newestFirst.count());
    const QString html = Processor::buildChatMessagesHtml(&*_contact, ChatAccountContext::forAccount(_accountConnection),
                                                          newestFirst, nullptr, 0, count, count, true, true, true,
                                                          std::nullopt, false);
    // The document serves only to strip the markup; trimming removes the blank space around the
    // quote, not the line breaks within it.
    QTextDocument document;
    document.setHtml(html);
    // The smiles written in their text forms go to the editor as smiles.
    const QString text = ChatDialogSmilesProcessor::smileTagsForTextForms(document.toPlainText().trimmed());
    ChatArchiveServices& services = _context.services;
    // When no chat opens, the text is dropped and the archive stays as it was.
    if (QWidget* dialog = services.openChatForContact(*_contact, Desktop::ShowCause::UserAsked, false))
        services.appendTextToEditor(dialog, text);
}

void ChatArchiveViewController::exportMessages(bool all)
{
    const Zorq::AgentChatMessagesList* shown = _messagesController->archive();
    const QList<const Zorq::AgentChatMessage*> selected = _messagesController->selectedMessagesInOrder();
    // Exporting all needs a non-empty archive and ignores the selection; exporting the selection
    // needs at least one message. Without a contact neither runs, and no dialog appears.
    if (!_contact || (all ? !shown || shown->count() == 0 : selected.isEmpty()))
        return;
    ChatArchiveServices& services = _context.services;
    const QString path = services.chooseExportFile(window(), SanitizedFileName(_contact->getDisplayName()),
                                                   loc("ChatArchiveExportDialogCaption"));
    // A cancelled dialog ends the export without a message.
    if (path.isEmpty())
        return;
    Zorq::AgentChatMessagesList chosen;
    chosen.setOwner(false);
    for (const Zorq::AgentChatMessage* message : selected)
        chosen.append(const_cast<Zorq::AgentChatMessage*>(message));
    // With all set, the shown archive itself is written and the borrowed selection is left unused.
    const Zorq::AgentChatMessagesList& list = all ? *shown : chosen;
    const QString error = Processor::exportChatMessagesHtml(&*_contact, ChatAccountContext::forAccount(_accountConnection),
                                                            list, 0, quint64(list.count()), true, true, path);
    // Only a null error counts as success; any other string, even an empty one, brings up the
    // sheet.
    if (!error.isNull())
        services.showErrorSheet(window(), loc("ErrorMessageArchiveExporting"), error, false);
}

void ChatArchiveViewController::closeAction()
{
    // The viewer doesn't close itself: it asks whoever set the callback, and without one the
    // button does nothing.
    if (_closeAction)
        _closeAction(this, true);
}

// ---- notices ----

bool ChatArchiveViewController::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    if (label != _infoLink)
        return false;
    // The link presses the button, so both share one path to the contact's profile. The address
    // set on the link is not used here.
    _infoButton->click();
    return true;
}

void ChatArchiveViewController::radioButtonManager(RadioButtonManager*, QAbstractButton* button, int)
{
    // Filtering changes which messages are shown, and with them the empty note and the buttons.
    _messagesController->applyFilter(button == _incomingRadionButton ? 1 : button == _outgoingRadionButton ? 2 : 0);
    enableControls();
}

void ChatArchiveViewController::chatMessagesListViewDidClickPhoneNumber(ChatMessagesListViewController*,
                                                                        const QString&)
{
    if (!_contact)
        return;
    ChatArchiveServices& services = _context.services;
    QWidget* dialog = services.openChatForContact(*_contact, Desktop::ShowCause::UserAsked, false);
    // The mode is changed only when the chat isn't in SMS mode yet, so one already there is left
    // in it.
    if (dialog && !services.isSmsMode(dialog))
        services.changeModeAction(dialog);
}

void ChatArchiveViewController::chatMessagesListViewDidChangeSelection(ChatMessagesListViewController*)
{
    enableControls();
}

void ChatArchiveViewController::onChatMessageCame(AccountConnection*, Zorq::AgentContact* contact,
                                                  Zorq::AgentChatMessage*)
{
    // The account's contact is a different object from the stored copy, so they are matched with
    // isSameContact, not by address. A first message can end the empty state.
    if (_contact && contact && _contact->isSameContact(*contact))
        enableControls();
}

void ChatArchiveViewController::onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                                                  Zorq::AgentChatMessage* message)
{
    onChatMessageCame(account, contact, message);
}

void ChatArchiveViewController::setTyping(const Zorq::AgentContact& contact, bool typing)
{
    // The account reports typing for its other contacts too; those are ignored here.
    if (!_contact || !_statusHolder || !_contact->isSameContact(contact))
        return;
    _statusHolder->setIsTypingMessage(typing);
    updateUserInfo();
}

void ChatArchiveViewController::onUserDidStartTypingMessage(AccountConnection*, const Zorq::AgentContact& contact,
                                                            const Zorq::AgentContact*)
{
    setTyping(contact, true);
}

void ChatArchiveViewController::onUserDidStopTypingMessage(AccountConnection*, const Zorq::AgentContact& contact,
                                                           const Zorq::AgentContact*)
{
    setTyping(contact, false);
}

void ChatArchiveViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState)
{
    // Other clients' changes don't concern this viewer.
    if (_accountConnection && client == _accountConnection->communicationManager())
        enableControls();
}

void ChatArchiveViewController::onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                                                 AccountProperty property)
{
    // Accounts are compared by address, and property changes that don't touch the contact are
    // skipped before the contacts are compared.
    if (_contact && &account == _accountConnection && IsContactChange(property) && _contact->isSameContact(contact))
        takeChangedContact(contact);
}

void ChatArchiveViewController::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list)
{
    if (!_contact || &account != _accountConnection)
        return;
    // A contact missing from the new list leaves the stored copy as it is, so its archive stays
    // open under the last known name.
    if (const Zorq::AgentContact* changed = list.findSameContact(*_contact))
        takeChangedContact(*changed);
}

void ChatArchiveViewController::takeChangedContact(const Zorq::AgentContact& changed)
{
    // Assigning in place keeps the address of the stored contact, so pointers to it handed out
    // earlier stay valid and see the new details.
    _contact = changed;
    if (_statusHolder) {
        _statusHolder->setContact(&*_contact);
        // The status is worked out again before updateUserInfo draws it; the other way round the
        // header would show the old one.
        _statusHolder->updateStatusInfo();
    }
    updateUserInfo();
    enableControls();
}

}  // namespace Desktop
