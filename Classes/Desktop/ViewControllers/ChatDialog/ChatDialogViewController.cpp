#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"

#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SendHotKeysProcessor.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "Platform/Bundle.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountTyping.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManagerInterface.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QBoxLayout>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

namespace Desktop {

namespace {

constexpr int kDeferredStepMs = 100;
constexpr char kTagProperty[] = "tag";
constexpr int32_t kContactInfoMaxAgeHours = 4368;

QString tr_(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

QToolButton* makeToolButton(QWidget* parent, const QString& text, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// A button showing one glyph or one picture needs little more than it: the
// style's padding would make the strip wider than the chat beside the list.
void fitToContent(QToolButton* button)
{
    const int content = button->icon().isNull() ? button->fontMetrics().horizontalAdvance(button->text())
                                                : button->iconSize().width();
    button->setMaximumWidth(qMax(content + 8, 20));
}

// A button that opens its menu at once draws the menu's arrow in its corner,
// over the caption unless the button is wider by the arrow.
void makeRoomForMenuArrow(QToolButton* button)
{
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMinimumWidth(button->sizeHint().width() +
                            button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button));
}

// The picture of a paragraph alignment: four lines of text set that way, in
// the button's text colour.
QIcon alignmentIcon(Qt::Alignment alignment, const QColor& ink)
{
    constexpr int kSide = 16;
    constexpr int kLengths[] = {14, 9, 14, 7};
    QPixmap picture(kSide, kSide);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    for (int k = 0; k < 4; ++k) {
        const int length = alignment == Qt::AlignJustify ? 14 : kLengths[k];
        const int x = alignment == Qt::AlignRight   ? kSide - 1 - length
                      : alignment == Qt::AlignHCenter ? (kSide - length) / 2
                                                      : 1;
        painter.fillRect(x, 2 + k * 3 + (k > 0), length, 2, ink);
    }
    return QIcon(picture);
}

}  // namespace

// ---- rules ----

ChatDialogControlStates ChatDialogControlStatesFor(const ChatDialogControlInputs& in)
{
    ChatDialogControlStates s;
    const bool writable = in.online && !in.conferenceGone;
    s.sendMessage = writable && in.hasText;
    s.sendSms = writable && in.hasText && in.hasPhones;
    s.stayInSms = s.sendSms;
    s.additionalKeys = in.isSmsMode ? s.sendSms : s.sendMessage;
    s.smile = writable && in.mayPasteSmile;
    s.wakeUp = writable && in.contactOnline;
    s.call = writable && in.contactOnline && in.callFree;
    s.sendFile = writable;
    s.callsHidden = in.communicationType != 0;
    return s;
}

QList<ChatDialogViewController::UnreadCounter> ChatDialogViewController::countersToReset(
    const Zorq::AgentChatMessage* message)
{
    if (!message)
        return {kUnreadBlog, kUnreadAuth, kUnreadChat};
    if (message->isBlog())
        return {kUnreadBlog};
    if (message->isAuthRequest())
        return {kUnreadAuth};
    return {kUnreadChat};
}

bool ChatDialogViewController::needsContactInfo(const Zorq::AgentContact& contact)
{
    const Zorq::AgentContactInfo* info = contact.contactInfo();
    if (info && info->getHoursSinceUpdate() <= kContactInfoMaxAgeHours)
        return false;
    return !contact.isPhoneContact() && !contact.isConference();
}

// ---- making ----

ChatDialogViewController::ChatDialogViewController(const Desktop::ChatDialogContext& context,
                                                   const QString& accountConnectionId,
                                                   const Zorq::AgentContact& contact, QWidget* parent,
                                                   bool withMessagesList)
    : QWidget(parent), _context(context), _accountConnectionId(accountConnectionId)
{
    const QScopedValueRollback composing(_changingTextItself, true);
    _smilesProcessor = std::make_unique<ChatDialogSmilesProcessor>();
    _context.preferences.addDelegate(this);
    compose(withMessagesList);
    setContact(&contact);
    _callsAndFiles =
        std::make_unique<ChatDialogCallsAndFiles>(_accountConnection, contact, _context.calls, _context.callWindows);
    if (_messagesController) {
        _callsAndFiles->setLineWriter(
            [this](const QString& html, quint64 index) { _messagesController->setText(html, index); });
        _callsAndFiles->setReloader([this] { _messagesController->reloadMessages(); });
    }
    _callsAndFiles->setControlsUpdater([this] { enableControls(); });
    _textView->setAccountConnection(_accountConnection);
    _textView->setContact(this->contact());
    resetTextAttributes();
    loadTextAttributes();
    enableControls();
    // The keyboard comes when the host shows the dialog to the user
    // (didShowByManagerWindow), not with its making: a chat a message opened
    // in the background leaves it where the user types.
    QTimer::singleShot(kDeferredStepMs, this, [this] {
        resetUnreadMessagesCountWithMessage(nullptr);
        applyTemporaryContactRule();
    });
}

ChatDialogViewController::~ChatDialogViewController()
{
    stopTypingNotice();
    saveTextAttributes();
    _context.preferences.removeDelegate(this);
    listenTo(nullptr);
    _hotKeysProcessor.reset();
    _textView->setSmilesProcessor(nullptr);
    _textView->setContact(nullptr);
    _textView->setAccountConnection(nullptr);
    // The picker belongs to the application, not to this dialog's menu.
    if (_smileItem)
        _smileMenu->removeAction(_smileItem);
}

void ChatDialogViewController::compose(bool withMessagesList)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    _headerSlot = new QWidget(this);
    _headerSlot->setFixedHeight(kHeaderHeight);
    auto* headerLayout = new QVBoxLayout(_headerSlot);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_headerSlot);

    if (withMessagesList) {
        _messagesController = new ChatMessagesListViewController(_context.messagesContext(), this);
        _messagesController->setDelegate(this);
        _messagesController->setIgnorePeerTextStyle(_context.preferences.ignorePeerTextStyle());
        layout->addWidget(_messagesController, 1);
    } else {
        layout->addStretch(1);
    }
    _leftListNote = ControlUtils::noteLabel(this, QStringLiteral("leftListNote"));
    layout->addWidget(_leftListNote);

    // The style strip above the editor.
    auto* strip = new QWidget(this);
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(4, 2, 4, 2);
    // The buttons' own margins part them: the strip must fit a chat beside the list.
    stripLayout->setSpacing(0);
    _ignorePeerTextStyleButton = makeToolButton(strip, QString(), QString());
    connect(_ignorePeerTextStyleButton, &QToolButton::clicked, this, [this] { ignorePeerTextAttributesAction(); });
    _boldFontButton = makeToolButton(strip, QStringLiteral("B"), tr_("BoldFontCaption"));
    _italicFontButton = makeToolButton(strip, QStringLiteral("I"), tr_("ItalicFontCaption"));
    _underlinedFontButton = makeToolButton(strip, QStringLiteral("U"), tr_("UnderlinedFontCaption"));
    for (QToolButton* b : {_boldFontButton, _italicFontButton, _underlinedFontButton}) {
        b->setCheckable(true);
        connect(b, &QToolButton::clicked, this, [this, b] { fontStyleAction(b); });
    }
    QFont boldFace = _boldFontButton->font();
    boldFace.setBold(true);
    _boldFontButton->setFont(boldFace);
    QFont italicFace = _italicFontButton->font();
    italicFace.setItalic(true);
    _italicFontButton->setFont(italicFace);
    QFont underlineFace = _underlinedFontButton->font();
    underlineFace.setUnderline(true);
    _underlinedFontButton->setFont(underlineFace);

    // No ruler here: the alignment is the dialog's own group of four.
    _paraAlignmentSegControl = new QButtonGroup(this);
    const struct {
        Qt::Alignment alignment;
        const char* tip;
    } segments[] = {{Qt::AlignLeft, "AlignLeftCaption"}, {Qt::AlignHCenter, "AlignCenterCaption"},
                    {Qt::AlignJustify, "AlignJustifiedCaption"}, {Qt::AlignRight, "AlignRightCaption"}};
    stripLayout->addWidget(_ignorePeerTextStyleButton);
    stripLayout->addWidget(_boldFontButton);
    stripLayout->addWidget(_italicFontButton);
    stripLayout->addWidget(_underlinedFontButton);
    for (int k = 0; k < 4; ++k) {
        QToolButton* segment = makeToolButton(strip, QString(), tr_(segments[k].tip));
        segment->setIcon(alignmentIcon(segments[k].alignment, segment->palette().color(QPalette::ButtonText)));
        segment->setCheckable(true);
        _paraAlignmentSegControl->addButton(segment, k);
        stripLayout->addWidget(segment);
    }
    _paraAlignmentSegControl->button(0)->setChecked(true);
    for (QAbstractButton* b : _paraAlignmentSegControl->buttons())
        fitToContent(static_cast<QToolButton*>(b));
    for (QToolButton* b : {_boldFontButton, _italicFontButton, _underlinedFontButton})
        fitToContent(b);
    connect(_paraAlignmentSegControl, &QButtonGroup::idClicked, this, [this](int id) { paraAlignmentAction(id); });

    _stylesButton = makeToolButton(strip, tr_("StyleButtonCaption"), QString());
    _fontOptions = new QMenu(_stylesButton);
    _fontOptions->addAction(tr_("BackgrounfColorCaption"), this, [this] { showBgColorSelector(); });
    _fontOptions->addAction(tr_("RestoreDefaultDecorationCaption"), this,
                            [this] { restoreDefaultTextAttributesAction(); });
    _fontOptions->addSeparator();
    _shadowItem = _fontOptions->addAction(tr_("ShadowStyleCaption"), this, [this] { shadowStyleAction(); });
    _strikeItem = _fontOptions->addAction(tr_("StrikeThroughStyleCaption"), this, [this] { strikeTroughStyleAction(); });
    _fontOptions->addSeparator();
    _ignorePeerItem = _fontOptions->addAction(tr_("DoNotShowDecorationForCompanionCaption"), this,
                                              [this] { ignorePeerTextAttributesAction(); });
    for (QAction* item : {_shadowItem, _strikeItem, _ignorePeerItem})
        item->setCheckable(true);
    connect(_fontOptions, &QMenu::aboutToShow, this, [this] { validateStyleMenu(); });
    _stylesButton->setMenu(_fontOptions);
    makeRoomForMenuArrow(_stylesButton);
    stripLayout->addWidget(_stylesButton);

    _smileButton = makeToolButton(strip, QStringLiteral("\u263A"), tr_("SmileViewPageTitle"));
    _smileMenu = new QMenu(_smileButton);
    connect(_smileMenu, &QMenu::aboutToShow, this, [this] { prepareSmileMenu(_smileMenu); });
    _smileButton->setMenu(_smileMenu);
    makeRoomForMenuArrow(_smileButton);
    stripLayout->addWidget(_smileButton);
    _wakeUpButton = makeToolButton(strip, QStringLiteral("\u266B"), tr_("WakeupMessageOriginalText"));
    _wakeUpButton->setProperty(kTagProperty, 0);
    connect(_wakeUpButton, &QToolButton::clicked, this, [this] { wakeUpAction(); });
    fitToContent(_wakeUpButton);
    stripLayout->addWidget(_wakeUpButton);
    stripLayout->addStretch(1);

    _callButton = makeToolButton(strip, QStringLiteral("\u260E"), tr_("CallButtonCaption"));
    _videoCallButton = makeToolButton(strip, QStringLiteral("\u25B6"), tr_("VideoCallButtonCaption"));
    _sendFileButton = makeToolButton(strip, QStringLiteral("\u2191"), tr_("SendFileButtonCaption"));
    for (QToolButton* b : {_callButton, _videoCallButton, _sendFileButton}) {
        fitToContent(b);
        connect(b, &QToolButton::clicked, this, [this, b] {
            if (!_callsAndFiles)
                return;
            if (b == _sendFileButton)
                _callsAndFiles->sendFileAction();
            else
                _callsAndFiles->call(b == _videoCallButton);
        });
        stripLayout->addWidget(b);
    }
    composeSmsControls(layout, strip);

    // The editor and the send buttons.
    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(4, 2, 4, 4);
    // The frame shows around the editor in SMS mode only (changeModeAction).
    _textViewBorder = new QFrame(bottom);
    _textViewBorder->setFrameShadow(QFrame::Plain);
    QPalette borderColor = _textViewBorder->palette();
    borderColor.setColor(QPalette::WindowText, QColor::fromRgbF(1.0, 0.8, 0.6));
    _textViewBorder->setPalette(borderColor);
    auto* borderLayout = new QVBoxLayout(_textViewBorder);
    borderLayout->setContentsMargins(0, 0, 0, 0);
    _textView = new ChatTextEditor(_context.preferences, _context.services, _textViewBorder);
    borderLayout->addWidget(_textView);
    _textView->installEventFilter(this);
    _textView->setSmilesProcessor(_smilesProcessor.get());
    _textView->setUseSmileImages(!_isSmsMode);
    _textView->setMinimumHeight(60);
    _textView->setAcceptRichText(true);
    _textView->contextMenuHook = [this](QMenu* menu) {
        // Formatted paste after the paste item, the background colour at the end.
        QAction* formatted = new QAction(tr_("PasteFormattedTextMenuItemCaption"), menu);
        connect(formatted, &QAction::triggered, this, [this] { pasteFormattedTextAction(); });
        QAction* paste = nullptr;
        const QList<QAction*> items = menu->actions();
        for (qsizetype k = 0; k < items.size(); ++k) {
            if (items.at(k)->objectName() == QLatin1String("edit-paste")) {
                paste = items.at(k);
                formatted->setEnabled(paste->isEnabled());
                if (k + 1 < items.size())
                    menu->insertAction(items.at(k + 1), formatted);
                else
                    menu->addAction(formatted);
                break;
            }
        }
        if (!paste)
            delete formatted;
        menu->addSeparator();
        menu->addAction(tr_("ChatBgColorMenuItemCaption"), this, [this] { showBgColorSelector(); });
    };
    connect(_textView, &CustomTextView::textDidChange, this, &ChatDialogViewController::textDidChange);
    connect(_textView, &ChatTextEditor::selectionDidChange, this, &ChatDialogViewController::textViewDidChangeSelection);
    connect(_textView, &QTextEdit::currentCharFormatChanged, this, [this] { updateStyleButtons(); });
    bottomLayout->addWidget(_textViewBorder, 1);

    auto* buttons = new QVBoxLayout;
    _sendColumn = buttons;
    _sendMessageButton = new QPushButton(tr_("SendMessageButtonCaption"), bottom);
    connect(_sendMessageButton, &QPushButton::clicked, this, [this] { sendMessageAction(); });
    _sendSmsButton = new QPushButton(QIcon(Zorq::ImagePathNamed(QStringLiteral("SendSMSMac.png"))),
                                     tr_("SendSmsButtonCaption"), bottom);
    connect(_sendSmsButton, &QPushButton::clicked, this, [this] { sendMessageAction(); });
    _stayInSmsModeButton = new QCheckBox(tr_("StayInSmsModeButtonCaption"), bottom);
    _textView->changeLimit = [this](int location, int length, const QString& replacement) {
        return allowsSmsChange(location, length, replacement);
    };
    buttons->addWidget(_sendMessageButton);
    buttons->addWidget(_sendSmsButton);
    buttons->addWidget(_stayInSmsModeButton);
    buttons->addStretch(1);
    bottomLayout->addLayout(buttons);
    layout->addWidget(bottom);

    _hotKeysProcessor = std::make_unique<SendHotKeysProcessor>(_context.preferences, _textView, _sendMessageButton,
                                                               _sendSmsButton, this);
    updateIgnorePeerTextStyleButton();
    updateParaAlignmentControl();
    updateStyleButtons();
    // Every dialog opens in text mode, its controls laid out for it.
    _isSmsMode = true;
    toggleMode();
}

void ChatDialogViewController::setHeaderView(QWidget* header)
{
    if (_headerView)
        _headerView->deleteLater();
    _headerView = header;
    if (!header) {
        _headerSlot->setFixedHeight(kHeaderHeight);
        return;
    }
    _headerSlot->setMinimumHeight(0);
    _headerSlot->setMaximumHeight(QWIDGETSIZE_MAX);
    _headerSlot->layout()->addWidget(header);
}

// ---- the contact ----

void ChatDialogViewController::listenTo(AccountConnection* account)
{
    ListenToAccountConnection(_accountConnection, account, this, this);
}

void ChatDialogViewController::setContact(const Zorq::AgentContact* contact)
{
    if (_contact && contact && _contact->isSameContact(*contact))
        return;
    listenTo(nullptr);
    if (!contact) {
        _contact.reset();
        if (_messagesController)
            _messagesController->setContact(nullptr);
        setupSmsPhonesButton();
        return;
    }
    _contact = *contact;
    // A conference has no phones: its chat offers text mode alone.
    for (QAbstractButton* segment : _modeSegControl->buttons())
        segment->setHidden(_contact->isConference());
    if (_callsAndFiles)
        _callsAndFiles->setContact(*contact);
    const QString connectionId = _accountConnectionId.isEmpty() ? contact->accountId() : _accountConnectionId;
    AccountConnection* account = nullptr;
    for (AccountConnection* candidate : _context.application.accountConnections()) {
        if (candidate && candidate->accountConnectionId() == connectionId)
            account = candidate;
    }
    listenTo(account);
    if (_messagesController) {
        _messagesController->setContact(&*_contact);
        _messagesController->awake();
    }
    _textView->setContact(&*_contact);
    _textView->setAccountConnection(_accountConnection);
    setupSmsPhonesButton();
    requestContactInfo();
}

bool ChatDialogViewController::hasUnsentText() const
{
    return !_textView->document()->isEmpty();
}

void ChatDialogViewController::makeTextViewFirstResponder()
{
    _textView->setFocus(Qt::OtherFocusReason);
}

void ChatDialogViewController::didShowByManagerWindow()
{
    makeTextViewFirstResponder();
    // A wake-up that came while hidden sounds again and shakes now.
    QTimer::singleShot(kDeferredStepMs, this, [this] { checkForWakeUp(true); });
}

void ChatDialogViewController::willCloseByManagerWindow()
{
    didHideByManagerWindow();
    saveTextAttributes();
}

void ChatDialogViewController::chatArchiveAction()
{
    if (_contact)
        _context.services.openChatFullArchive(*_contact);
}

void ChatDialogViewController::contactInfoAction()
{
    if (_messagesController)
        _messagesController->contactInfoAction();
}

void ChatDialogViewController::contactDruvoAction()
{
    if (_messagesController)
        _messagesController->contactDruvoAction();
}

void ChatDialogViewController::contactDruvoPhotosAction()
{
    if (_messagesController)
        _messagesController->contactDruvoPhotosAction();
}

void ChatDialogViewController::keyPressEvent(QKeyEvent* event)
{
    // Keys that reach the dialog itself go no further.
    event->accept();
}

// ---- sending ----

void ChatDialogViewController::showInputError(const QString& descriptionKey)
{
    _context.services.showError(_textView->window(), tr_("CannotSendChatMessage"),
                                           Platform::LocalizedString(descriptionKey));
}

void ChatDialogViewController::sendMessageAction()
{
    if (!_contact || !_accountConnection || !_sendMessageButton->isEnabled())
        return;
    if (_textView->document()->isEmpty()) {
        showInputError(QStringLiteral("ErrorEnterChatMsgText"));
        return;
    }
    if (_isSmsMode && !checkSmsBeforeSending(_textView->toPlainText()))
        return;
    // An SMS is the plain text, its smiles already in their text forms; a
    // chat message carries its smile tags and its rich text, links dropped.
    QTextDocument rich;
    QString text;
    if (_isSmsMode) {
        text = _textView->toPlainText();
        if (_context.preferences.autoTranslitSms())
            text = TransliterateCyrillic(text);
    } else {
        rich.setDefaultFont(_textView->document()->defaultFont());
        QTextCursor(&rich).insertFragment(QTextDocumentFragment(_textView->document()));
        _smilesProcessor->encodedTextWithSmileTags(rich, {0, rich.characterCount() - 1});
        QTextCursor all(&rich);
        all.select(QTextCursor::Document);
        QTextCharFormat noLink;
        noLink.setAnchor(false);
        noLink.setAnchorHref(QString());
        all.mergeCharFormat(noLink);
        text = rich.toPlainText();
    }
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text = text.trimmed();
    // A text of blanks only is not sent: it would go out empty.
    if (text.isEmpty()) {
        showInputError(QStringLiteral("ErrorEnterChatMsgText"));
        return;
    }
    stopTypingNotice();
    Zorq::AgentChatMessage message;
    message.setFlags(0);
    message.setText(text);
    if (!_isSmsMode) {
        QTextCursor end(&rich);
        end.movePosition(QTextCursor::End);
        end.insertText(QStringLiteral("\r\n"));
        message.setAttributedText(rich, _bgColor);
    }
    message.contacts().add(new Zorq::AgentContact(*_contact));
    if (_isSmsMode) {
        message.setIsSms(true);
        message.setSmsPhone(_contact->getActivePhone());
    }
    if (CommunicationManager* client = _accountConnection->communicationManager())
        client->sendChatOrSmsMessage(&message);
    if (_isSmsMode && !_stayInSmsModeButton->isChecked())
        changeModeAction();
    resetTextViewText();
}

void ChatDialogViewController::resetTextViewText()
{
    const QScopedValueRollback clearing(_changingTextItself, true);
    _smilesProcessor->resetText();
    {
        // Clearing keeps the typing attributes.
        const QTextCharFormat typing = _textView->currentCharFormat();
        _textView->clear();
        _textView->setCurrentCharFormat(typing);
    }
    _smilesProcessor->setIsSecondOnChanging(false);
    enableControls();
}

// Smile tags in the text come in as smiles (as text forms in SMS mode).
void ChatDialogViewController::appendTextToEditor(const QString& text)
{
    QString added = text;
    if (!_textView->document()->isEmpty())
        added.prepend(QLatin1Char('\n'));
    QTextDocument quoted;
    quoted.setPlainText(added);
    SmileRangesPtr smiles;
    ChatDialogSmilesProcessor::parseSmileTaggedText(quoted, _isSmsMode ? nullptr : &smiles,
                                                    !_isSmsMode && _textView->useSmileImages());
    if (_isSmsMode && smsBudget(_textView->toPlainText() + quoted.toPlainText()) < 0) {
        _context.services.beep();
        return;
    }
    QTextCursor cursor = _textView->textCursor();
    cursor.movePosition(QTextCursor::End);
    _textView->setTextCursor(cursor);
    _textView->pasteAttributedText(quoted, smiles.get());
}

// ---- counters, enabling, profile ----

void ChatDialogViewController::resetUnreadMessagesCountWithMessage(const Zorq::AgentChatMessage* message)
{
    if (!_contact || !_accountConnection)
        return;
    const QString id = _contact->getId();
    AccountConnection& account = *_accountConnection;
    if (!_delegate || _delegate->isChatDialogVisible(this)) {
        for (UnreadCounter counter : countersToReset(message)) {
            switch (counter) {
            case kUnreadBlog:
                if (account.counters().write(id, &ContactCounters::unreadBlog, 0))
                    account.counters().updateContactUnreadBlogMessages(id);
                break;
            case kUnreadAuth:
                if (account.counters().write(id, &ContactCounters::unreadAuth, 0))
                    account.counters().updateContactUnreadAuthRequests(id);
                break;
            case kUnreadChat:
                if (account.counters().write(id, &ContactCounters::unreadChat, 0))
                    account.counters().updateContactUnreadChatMessages(id);
                break;
            }
        }
    }
    if (_messagesController) {
        _messagesController->setKeepBottomScrolling(account.counters().read(id).unreadChat > 0 ||
                                                    account.counters().read(id).unreadAuth > 0);
    }
}

void ChatDialogViewController::enableControls()
{
    CommunicationManager* client = _accountConnection ? _accountConnection->communicationManager() : nullptr;
    enableControls(client ? client->connectionState() : ConnectionState::kStateIdle);
}

void ChatDialogViewController::enableControls(ConnectionState connectionState)
{
    if (_messagesController)
        _messagesController->enableControls();
    ChatDialogControlInputs in;
    in.online = connectionState == CommunicationManager::kStateOnline && _contact;
    in.hasText = !_textView->document()->isEmpty();
    in.callFree = isCallFree(_context.calls.state());
    in.contactOnline = _contact && _contact->isOnline();
    in.hasPhones = _contact && ContactHasPhones(*_contact);
    in.isSmsMode = _isSmsMode;
    in.conferenceGone = conferenceGone();
    in.mayPasteSmile = mayPasteSmile();
    in.communicationType = _accountConnection ? _accountConnection->selfCommunicationType() : 0;
    const ChatDialogControlStates s = ChatDialogControlStatesFor(in);
    _sendMessageButton->setEnabled(s.sendMessage);
    _sendSmsButton->setEnabled(s.sendSms);
    _hotKeysProcessor->setActiveButton(_isSmsMode ? _sendSmsButton : _sendMessageButton);
    _smileButton->setEnabled(s.smile);
    _smsSmileButton->setEnabled(s.smile);
    _stayInSmsModeButton->setEnabled(s.stayInSms);
    _callButton->setEnabled(s.call);
    _videoCallButton->setEnabled(s.call);
    _callButton->setVisible(!s.callsHidden);
    _videoCallButton->setVisible(!s.callsHidden);
    _sendFileButton->setEnabled(s.sendFile);
    _wakeUpButton->setEnabled(s.wakeUp);
}

void ChatDialogViewController::requestContactInfo()
{
    if (!_contact || !_accountConnection || !needsContactInfo(*_contact))
        return;
    CommunicationManager* client = _accountConnection->communicationManager();
    if (client && client->connectionState() == CommunicationManager::kStateOnline)
        client->requestContactInfo(*_contact);
}

void ChatDialogViewController::applyTemporaryContactRule()
{
    if (!_contact || !_accountConnection || !_contact->contactNumber().startsWith(QLatin1Char('-')))
        return;
    const AgentDataHolder& holder = _context.preferences;
    if (!holder.allowTmpContactsMessages() || holder.confirmTmpContactsMessages())
        return;
    Zorq::AgentContact confirmed(*_contact);
    confirmed.setMessagesConfirmed(true);
    _accountConnection->contacts().updateContact(confirmed);
}

// ---- notices ----

void ChatDialogViewController::onChatMessageCame(AccountConnection*, Zorq::AgentContact* contact,
                                                 Zorq::AgentChatMessage* message)
{
    if (!_contact || !contact || !_contact->isSameContact(*contact))
        return;
    if (_context.services.isApplicationActive())
        resetUnreadMessagesCountWithMessage(message);
}

void ChatDialogViewController::onAuthRequestCame(AccountConnection*, Zorq::AgentContact* contact,
                                                 Zorq::AgentChatMessage* message)
{
    if (_contact && contact && _contact->isSameContact(*contact))
        resetUnreadMessagesCountWithMessage(message);
}

void ChatDialogViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState state)
{
    if (!_accountConnection || client != _accountConnection->communicationManager())
        return;
    enableControls(state);
    if (state == CommunicationManager::kStateOnline)
        requestContactInfo();
}

void ChatDialogViewController::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list)
{
    if (!_contact || &account != _accountConnection)
        return;
    const Zorq::AgentContact* same = list.findSameContact(*_contact);
    if (same)
        *_contact = *same;
    // Gone from the list, the chat keeps its contact and the user's words:
    // what the user sends still goes to that address, as to a stranger's.
    _leftContactList = !same;
    // Nobody is told any more what the user types to a conference that cannot be written to.
    if (conferenceGone())
        stopTypingNotice();
    updateLeftListNote();
    setupSmsPhonesButton();
    enableControls();
}

bool ChatDialogViewController::conferenceEnded() const
{
    return _contact && _contact->isConference() && (_contact->serverFlags() & Zorq::kServerFlagConferenceGone);
}

bool ChatDialogViewController::conferenceGone() const
{
    return _contact && _contact->isConference() && (_leftContactList || conferenceEnded());
}

void ChatDialogViewController::setRenameNote(const QString& note)
{
    _renameNote = note;
    updateLeftListNote();
}

void ChatDialogViewController::updateLeftListNote()
{
    // One note under the messages says all there is to say of the contact's place.
    QStringList said;
    if (_contact && (_leftContactList || conferenceEnded())) {
        const QString name = _contact->getDisplayName().isEmpty() ? _contact->getId() : _contact->getDisplayName();
        // What becomes of the contact's replies: a stranger's, as the anti-spam settings say.
        const AgentDataHolder& prefs = _context.preferences;
        const char* contactKey = !prefs.allowTmpContactsMessages()    ? "ChatContactLeftListDroppedNote"
                                 : prefs.confirmTmpContactsMessages() ? "ChatContactLeftListHeldNote"
                                                                      : "ChatContactLeftListNote";
        const char* key = !_contact->isConference() ? contactKey
                          : _leftContactList        ? "ChatConferenceLeftListNote"
                                                    : "ChatConferenceEndedNote";
        said << Platform::StringWithFormat(tr_(key), name);
    }
    if (!_renameNote.isEmpty())
        said << _renameNote;
    _leftListNote->setText(said.join(QLatin1Char('\n')));
    _leftListNote->setVisible(!said.isEmpty());
}

void ChatDialogViewController::onContactChanged(AccountConnection& account, const Zorq::AgentContact& changed,
                                                AccountProperty property)
{
    if (property != kAccountPropContactSelectedPhone && property != kAccountPropContact)
        return;
    if (!_contact || &account != _accountConnection || !_contact->isSameContact(changed))
        return;
    const bool wasTemporary = _contact->contactNumber().startsWith(QLatin1Char('-'));
    *_contact = changed;
    // Reported by the account, it is in the list again (a stranger's reply
    // brings it back as a temporary contact): its own note says what that means.
    if (_leftContactList && account.contactList() && account.contactList()->findSameContact(changed))
        _leftContactList = false;
    if (property == kAccountPropContactSelectedPhone) {
        updatePhonesMenuCheckMark(true);
    } else {
        setupSmsPhonesButton();
        if (conferenceGone())
            stopTypingNotice();
        updateLeftListNote();
        enableControls();
        if (wasTemporary && !_contact->contactNumber().startsWith(QLatin1Char('-')))
            resetUnreadMessagesCountWithMessage(nullptr);
    }
}

void ChatDialogViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                   PreferenceValue)
{
    switch (property) {
    case AgentDataHolder::kPropAllowTmpContactsMessages:
    case AgentDataHolder::kPropConfirmTmpContactsMessages:
        applyTemporaryContactRule();
        updateLeftListNote();
        break;
    case AgentDataHolder::kPropAutoTranslitSms: {
        const QSignalBlocker quiet(_smsAutotranslit);
        _smsAutotranslit->setChecked(_context.preferences.autoTranslitSms());
        updateSmsMaxLen();
        enableControls();
        break;
    }
    case AgentDataHolder::kPropSendImWritingMessage:
        if (!_context.preferences.sendImWritingMessage())
            stopTypingNotice();
        break;
    case AgentDataHolder::kPropIgnorePeerTextStyle: {
        const bool ignore = _context.preferences.ignorePeerTextStyle();
        if (ignore) {
            _bgColor.reset();
            applyBgColor();
        }
        if (_messagesController) {
            _messagesController->setIgnorePeerTextStyle(ignore);
            _messagesController->reloadMessagesPreservingViewState();
        }
        updateIgnorePeerTextStyleButton();
        break;
    }
    default:
        break;
    }
}

// ---- editor changes ----

void ChatDialogViewController::textDidChange()
{
    // The processor has had the change (the editor tells it first); the rest
    // waits for the main connection.
    QString text = _textView->toPlainText();
    const bool typed = !_changingTextItself && text != _textAtLastChange;
    _textAtLastChange = std::move(text);
    if (typed)
        _wasTextChangedSinceLastNotification = true;
    if (_isSmsMode)
        updateSmsMaxLen();
    CommunicationManager* main = _context.application.mainCommunicationManager();
    if (!main || main->connectionState() != CommunicationManager::kStateOnline)
        return;
    if (typed && !_isSmsMode && _context.preferences.sendImWritingMessage() && !_notificationTimer &&
        !conferenceGone()) {
        const quint64 serial = ++_notificationTimerSerial;
        _notificationTimer = CoreClock::current().schedule(kTypingNoticeInterval, true,
                                                           [this, serial] { notificationTimerHandler(serial); });
        // The first notice goes with the first keystroke.
        notificationTimerHandler(serial);
    }
    enableControls();
}

// ---- typing notices ----

void ChatDialogViewController::notificationTimerHandler(quint64 serial)
{
    if (!_notificationTimer || serial != _notificationTimerSerial)
        return;
    if (_wasTextChangedSinceLastNotification && _context.preferences.sendImWritingMessage() && !conferenceGone()) {
        _wasTextChangedSinceLastNotification = false;
        if (_contact && _accountConnection)
            if (CommunicationManager* client = _accountConnection->communicationManager())
                client->notifyAboutWritingChatMessage(&*_contact);
        return;
    }
    // The first quiet tick ends the notices.
    _notificationTimer.reset();
}

void ChatDialogViewController::stopTypingNotice()
{
    _wasTextChangedSinceLastNotification = false;
    _notificationTimer.reset();
}

bool ChatDialogViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The editor ending its editing ends the notices; a menu or pop-up over
    // it (the smiles, the styles) does not.
    if (watched == _textView && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        stopTypingNotice();
    return QWidget::eventFilter(watched, event);
}

QString ChatDialogViewController::getPencilImgTag()
{
    // A bundle file URL: the page serves it from the bundle like its other images.
    const QString path = Platform::Bundle::mainBundle().pathForResource(QStringLiteral("ContactTypingMsgMac"),
                                                                        QStringLiteral("png"), QStringLiteral("Images"));
    return QStringLiteral("<img src=\"%1\" />")
        .arg(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toHtmlEscaped());
}

QString ChatDialogViewController::typingLineFor(const QStringList& nicknames)
{
    if (nicknames.isEmpty())
        return QString();
    QStringList escaped;
    escaped.reserve(nicknames.size());
    for (const QString& name : nicknames)
        escaped << name.toHtmlEscaped();
    // Who and what they do: "Anna is typing…".
    const QString format = Platform::LocalizedString(escaped.size() == 1 ? QStringLiteral("ChatTypingOneCaption")
                                                                         : QStringLiteral("ChatTypingManyCaption"));
    return getPencilImgTag() + QLatin1Char(' ') + Platform::StringWithFormat(format, escaped.join(QStringLiteral(", ")));
}

// ---- wake-ups ----

void ChatDialogViewController::wakeUpAction()
{
    if (!_contact || !_accountConnection)
        return;
    if (CommunicationManager* client = _accountConnection->communicationManager())
        client->wakeUpUser(&*_contact);
}

bool ChatDialogViewController::isWakeUpPending() const
{
    return _wakeUpButton->property(kTagProperty).toInt() == 1;
}

void ChatDialogViewController::requestWakeUp()
{
    if (!_context.preferences.shouldIgnoreIncomingWakeUpSound())
        _context.services.playWakeUpSound();
    _wakeUpButton->setProperty(kTagProperty, 1);
    QTimer::singleShot(kDeferredStepMs, this, [this] { checkForWakeUp(false); });
}

void ChatDialogViewController::checkForWakeUp(bool playSound)
{
    if (!_contact || (_delegate && !_delegate->isChatDialogVisible(this)) || !isWakeUpPending())
        return;
    if (playSound && !_context.preferences.shouldIgnoreIncomingWakeUpSound())
        _context.services.playWakeUpSound();
    _wakeUpButton->setProperty(kTagProperty, 0);
    _context.services.shakeWindow(window());
}

void ChatDialogViewController::chatMessagesListViewDidLoad(ChatMessagesListViewController*)
{
    QTimer::singleShot(kDeferredStepMs, this, [this] { updateTypingNotifications(); });
}

void ChatDialogViewController::updateTypingNotifications()
{
    if (!_contact || !_accountConnection)
        return;
    QStringList nicknames;
    if (const AccountTyping::TypingContacts* table = _accountConnection->typing().typingContacts()) {
        const Zorq::AgentContactList* list = _accountConnection->contactList();
        const auto entry = table->constFind(_contact->getId());
        if (entry != table->cend()) {
            for (const QString& id : entry->keys()) {
                // Members of a conference may be known only as its temporary contacts.
                const Zorq::AgentContact* typer = list ? list->findContact(id) : nullptr;
                if (!typer && list && _contact->isConference())
                    typer = list->findTmpConferenceContact(id);
                // One unknown typer leaves the line as it was.
                if (!typer)
                    return;
                nicknames << typer->nickname();
            }
        }
    }
    _typingLineHtml = typingLineFor(nicknames);
    if (_messagesController)
        _messagesController->setToPlaceholderText(_typingLineHtml);
}

void ChatDialogViewController::textViewDidChangeSelection()
{
    updateParaAlignmentControl();
    updateStyleButtons();
    enableControls();
}

}  // namespace Desktop
