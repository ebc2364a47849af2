#include "ChatDialogTab.h"

#include "ChatTextEditor.h"

#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatDialogConferenceMembers.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatDialogUserPhoto.h"
#include "CoreLogic/ApplicationManager.h"

#include <QEvent>
#include <QImage>
#include <QVBoxLayout>

#include <utility>

namespace Desktop {

ChatDialogPage::ChatDialogPage(std::function<ChatDialogViewController*(ChatDialogPage& page)> build)
    : _build(std::move(build))
{
    setObjectName(QStringLiteral("ChatDialogPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

ChatDialogViewController* ChatDialogPage::dialog()
{
    if (_built)
        return _dialog;
    _built = true;
    const auto build = std::move(_build);
    _build = nullptr;
    _dialog = build ? build(*this) : nullptr;
    if (_dialog) {
        layout()->addWidget(_dialog);
        // Children made after the page was shown show only when told.
        if (isVisible())
            _dialog->show();
    }
    return _dialog;
}

void ChatDialogPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (_built)
        return;
    QWidget* top = window();
    if (top == this || !top->isMinimized()) {
        dialog();
        return;
    }
    // The page of a minimized window is built as the window comes back.
    if (_waitingOn != top) {
        if (_waitingOn)
            _waitingOn->removeEventFilter(this);
        _waitingOn = top;
        top->installEventFilter(this);
    }
}

bool ChatDialogPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _waitingOn && event->type() == QEvent::WindowStateChange && !_waitingOn->isMinimized()) {
        _waitingOn->removeEventFilter(this);
        _waitingOn = nullptr;
        if (isVisible())
            dialog();
    }
    return QWidget::eventFilter(watched, event);
}

void ChatDialogPage::appendTextToEditor(const QString& text)
{
    if (ChatDialogViewController* built = dialog())
        built->appendTextToEditor(text);
}

void ChatDialogPage::withDialog(void (ChatDialogViewController::*command)())
{
    if (ChatDialogViewController* built = dialog())
        (built->*command)();
}

void ChatDialogPage::changeModeAction()
{
    withDialog(&ChatDialogViewController::changeModeAction);
}

void ChatDialogPage::requestWakeUp()
{
    withDialog(&ChatDialogViewController::requestWakeUp);
}

ChatDialogTab::ChatDialogTab(const PaneContext& context, const ChatDialogContext& chat,
                             const Zorq::AgentContact& contact)
    : _context(context), _chat(chat), _app(context.application), _page(new ChatDialogPage([this](ChatDialogPage& page) { return buildDialog(page); })),
      _contact(contact)
{
    const QPointer<ChatDialogPage> page = _page.get();
    // Until the dialog is built the header waits on the page, unshown. Its
    // phone buttons start the call in this chat, building its dialog if need be.
    _header = std::make_unique<ChatDialogHeaderViewController>(context, *_page, [page](bool withVideo) {
        ChatDialogViewController* dialog = page ? page->dialog() : nullptr;
        if (!dialog || !dialog->callsAndFiles())
            return false;
        dialog->callsAndFiles()->startCallWithWindow(withVideo);
        return true;
    });
    _header->view()->hide();
    _header->setContact(&contact);
    // The header's links run the dialog's commands.
    const auto command = [page](void (ChatDialogViewController::*action)()) {
        return [page, action] {
            if (ChatDialogViewController* dialog = page ? page->dialog() : nullptr)
                (dialog->*action)();
        };
    };
    _header->setLinkCommand(_header->photosLink(), command(&ChatDialogViewController::contactDruvoPhotosAction));
    _header->setLinkCommand(_header->druvoLink(), command(&ChatDialogViewController::contactDruvoAction));
    _header->setLinkCommand(_header->infoLink(), command(&ChatDialogViewController::contactInfoAction));
    _header->setLinkCommand(_header->archiveLink(), command(&ChatDialogViewController::chatArchiveAction));
    _header->setRenameNoteAction([page](const QString& note) {
        if (ChatDialogViewController* dialog = page ? page->dialog() : nullptr)
            dialog->setRenameNote(note);
    });
}

// The header goes first: its view lives in the dialog's slot.
ChatDialogTab::~ChatDialogTab()
{
    _conferenceMembers.reset();
    _userPhoto.reset();
    _header.reset();
    _page.reset();
}

ChatDialogViewController* ChatDialogTab::buildDialog(ChatDialogPage& page)
{
    if (!_contact)
        return nullptr;
    const Zorq::AgentContact contact = *std::exchange(_contact, std::nullopt);
    auto* dialog = new ChatDialogViewController(_chat, contact.accountId(), contact, &page);
    dialog->setHeaderView(_header->view());
    _header->view()->show();
    dialog->setDelegate(this);
    _userPhoto = std::make_unique<ChatDialogUserPhoto>(_app, dialog->sendColumn());
    _userPhoto->setContact(&contact);
    if (contact.isConference()) {
        _conferenceMembers = std::make_unique<ChatDialogConferenceMembers>(_context, *_header, *dialog);
        _conferenceMembers->createConferenceContactsView(contact);
    }
    if (std::exchange(_shownBeforeBuilt, false))
        dialog->didShowByManagerWindow();
    return dialog;
}

ChatDialogViewController* ChatDialogTab::dialog() const
{
    return _page ? _page->builtDialog() : nullptr;
}

QWidget* ChatDialogTab::view() const
{
    return _page;
}

const Zorq::AgentContact* ChatDialogTab::contact() const
{
    if (!_page)
        return nullptr;
    if (_page->isBuilt())
        return dialog() ? dialog()->contact() : nullptr;
    return _contact ? &*_contact : nullptr;
}

void ChatDialogTab::setContact(const Zorq::AgentContact* contact)
{
    if (ChatDialogViewController* built = dialog())
        built->setContact(contact);
    else if (_page && !_page->isBuilt())
        _contact = contact ? std::optional<Zorq::AgentContact>(*contact) : std::nullopt;
    _header->setContact(contact);
    if (_userPhoto)
        _userPhoto->setContact(contact);
}

AccountConnection* ChatDialogTab::accountConnection() const
{
    if (_page && !_page->isBuilt())
        return _contact ? _header->accountConnection() : nullptr;
    return dialog() ? dialog()->accountConnection() : nullptr;
}

QImage ChatDialogTab::statusImage() const
{
    return _header->statusImage();
}

QString ChatDialogTab::statusText() const
{
    return _header->statusText();
}

std::optional<bool> ChatDialogTab::hasUnsentText() const
{
    if (_page && !_page->isBuilt())
        return false;
    if (!dialog())
        return std::nullopt;
    return dialog()->hasUnsentText();
}

void ChatDialogTab::willCloseByManagerWindow()
{
    ifBuilt(&ChatDialogViewController::willCloseByManagerWindow);
}

void ChatDialogTab::didShowByManagerWindow()
{
    // A page still waiting for its minimized window takes the keyboard once built.
    _shownBeforeBuilt = !dialog();
    ifBuilt(&ChatDialogViewController::didShowByManagerWindow);
}

void ChatDialogTab::didHideByManagerWindow()
{
    _shownBeforeBuilt = false;
    ifBuilt(&ChatDialogViewController::didHideByManagerWindow);
}

void ChatDialogTab::ifBuilt(void (ChatDialogViewController::*hook)())
{
    if (ChatDialogViewController* built = dialog())
        (built->*hook)();
}

void ChatDialogTab::resetUnreadMessagesCount()
{
    if (ChatDialogViewController* built = dialog())
        built->resetUnreadMessagesCountWithMessage(nullptr);
}

void ChatDialogTab::updateTypingNotifications()
{
    ifBuilt(&ChatDialogViewController::updateTypingNotifications);
}

bool ChatDialogTab::isChatDialogVisible(ChatDialogViewController*)
{
    ::ChatDialogViewControllerDelegate* host = delegate();
    return !host || host->isChatDialogVisible(this);
}

void InstallChatDialogTabs(ChatDialogServices& services, ChatMessagesServices& messages, SmilePicker& smiles,
                           const CallWindowContext& callWindows)
{
    SetChatManagerDialogFactory([&services, &messages, &smiles, &callWindows](const PaneContext& context,
                                                                              const Zorq::AgentContact& contact, bool) {
        const ChatDialogContext chat{context.application, context.application.dataHolder(), services, messages, smiles,
                                     context.calls, callWindows};
        return std::make_unique<ChatDialogTab>(context, chat, contact);
    });
}

}  // namespace Desktop
