/*
 * Declares a Qt widget that joins the controls for one contact's stored messages to the list
 * controller that shows them. The widget keeps its own copy of the contact and a pointer to the
 * account connection, and outside code reaches its controls through plain getters. Button presses
 * and searches enter through the action methods; news from the account, the message list, the
 * filter buttons and the info link enters through the overridden delegate methods. The two find
 * actions share one method, as do the two export actions, and a flag tells them apart.
 */
#pragma once
// One tab of the archive window: the contact's status and nickname, the
// search and filter controls, the archive list and the command buttons
// (delete, quote, export, close).
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/Views/RadioButtonManager.h"

#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "Classes/Desktop/ViewControllers/ChatArchive/ChatArchiveServices.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ContactStatusHolder;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace Desktop {

class ChatMessagesArchiveListViewController;

// QWidget has to stay first among the bases, because Qt's moc expects the QObject-derived base
// there. The other bases are the interfaces through which the list, the filter buttons, the link
// and the account logic report back, so this object can be handed to them as their delegate.
class ChatArchiveViewController final : public QWidget,
                                        public PropertyNoticeAdaptor,
                                        public CommunicationManagerDelegate,
                                        public ChatMessagesListViewControllerDelegate,
                                        public RadioButtonManagerDelegate,
                                        public HyperLinkLabelDelegate {
    Q_OBJECT
public:
    // The address behind the info link; the default is the service's portal.
    static QUrl portalUrl();
    // Static like its getter, so one address serves all tabs at once.
    static void setPortalUrl(const QUrl& url);

    explicit ChatArchiveViewController(const Desktop::ChatArchiveContext& context, QWidget* parent = nullptr);
    // Defined out of line because ContactStatusHolder is just forward-declared here: unique_ptr
    // needs the complete type where the destructor is compiled.
    ~ChatArchiveViewController() override;

    // A copy is kept; null forgets the contact.
    void setContact(const Zorq::AgentContact* contact);
    // Points into the kept copy, so it must not be held across setContact; null means that no
    // contact is set.
    const Zorq::AgentContact* contact() const { return _contact ? &*_contact : nullptr; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    QImage statusImage() const;
    QString statusText() const;
    // What the close button calls: the controller and true.
    using CloseAction = std::function<void(ChatArchiveViewController*, bool)>;
    // Replaces the earlier action. Whatever the function captures has to stay valid for as long as
    // this tab may call it.
    void setCloseAction(CloseAction action) { _closeAction = std::move(action); }

    ChatMessagesArchiveListViewController* messagesController() const { return _messagesController; }
    QLineEdit* searchField() const { return _searchField; }
    QCheckBox* caseSensitiveButton() const { return _caseSensitiveButton; }
    QPushButton* deleteButton() const { return _deleteButton; }
    QPushButton* citeButton() const { return _citeButton; }
    QPushButton* exportButton() const { return _exportButton; }
    QPushButton* exportAllButton() const { return _exportAllButton; }
    QToolButton* infoButton() const { return _infoButton; }
    HyperLinkLabel* infoLink() const { return _infoLink; }
    QRadioButton* filterButton(int type) const;
    QLabel* nickLabel() const { return _nickTextView; }
    // Over the list while the shown list is loaded and empty.
    QLabel* noMessagesLabel() const { return _noMessagesLabel; }

    void updateUserInfo();
    void updateNickSize();
    void enableControls();
    void findDownAction() { performSearch(true); }
    void findUpAction() { performSearch(false); }
    void performSearch(bool down);
    void deleteAction();
    void citeAction();
    void exportAction() { exportMessages(false); }
    void exportAllAction() { exportMessages(true); }
    void exportMessages(bool all);
    void closeAction();

    // ---- notices ----
    bool didHyperlinkClick(HyperLinkLabel* label, const QUrl& url) override;
    void radioButtonManager(RadioButtonManager* manager, QAbstractButton* button, int index) override;
    void chatMessagesListViewDidClickPhoneNumber(ChatMessagesListViewController* view, const QString& phone) override;
    void chatMessagesListViewDidChangeSelection(ChatMessagesListViewController* view) override;
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onUserDidStartTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                     const Zorq::AgentContact* childContact) override;
    void onUserDidStopTypingMessage(AccountConnection* account, const Zorq::AgentContact& contact,
                                    const Zorq::AgentContact* childContact) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Held by value: the object passed to the constructor need not outlive the widget.
    Desktop::ChatArchiveContext _context;
    void awakeFromNib();
    void listenTo(AccountConnection* account);
    void contactChanged();
    void takeChangedContact(const Zorq::AgentContact& changed);
    void setTyping(const Zorq::AgentContact& contact, bool typing);

    // A value and not a pointer into the contact list, so the tab keeps its contact even when the
    // list drops or replaces its own object. Changes to the contact therefore have to be copied in
    // when a notice reports them.
    std::optional<Zorq::AgentContact> _contact;
    AccountConnection* _accountConnection = nullptr;
    std::unique_ptr<ContactStatusHolder> _statusHolder;
    CloseAction _closeAction;
    // Starts null like the widget pointers below, so anything that can run before the controls
    // exist has to allow for null.
    ChatMessagesArchiveListViewController* _messagesController = nullptr;
    RadioButtonManager* _radioButtonManager = nullptr;
    QLabel* _statusImageView = nullptr;
    QLabel* _nickTextView = nullptr;
    QLabel* _noMessagesLabel = nullptr;
    QToolButton* _infoButton = nullptr;
    HyperLinkLabel* _infoLink = nullptr;
    QLineEdit* _searchField = nullptr;
    QToolButton* _findUpButton = nullptr;
    QToolButton* _findDownButton = nullptr;
    QCheckBox* _caseSensitiveButton = nullptr;
    QRadioButton* _allRadioButton = nullptr;
    QRadioButton* _incomingRadionButton = nullptr;
    QRadioButton* _outgoingRadionButton = nullptr;
    QPushButton* _deleteButton = nullptr;
    QPushButton* _citeButton = nullptr;
    QPushButton* _exportButton = nullptr;
    QPushButton* _exportAllButton = nullptr;
    QPushButton* _closeButton = nullptr;
    QWidget* _findControls = nullptr;
};

}  // namespace Desktop
