#pragma once
// One chat with one contact of one account: the header slot on top, the
// message list in the middle, the style controls, the editor with its smiles
// and send keys, and the send button at the bottom. It builds and sends the
// outgoing message, resets the contact's unread counters while it is seen,
// keeps its controls in step with the connection and keeps the editor's
// style per contact. The tab or window that hosts it uses view(), the
// editor, hasUnsentText(), the show/hide/close calls and setHeaderView().
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogCommands.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "CoreLogic/PropertyNoticeAdaptor.h"
#include "CoreLogic/CommunicationManagerDelegate.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/Color.h"
#include "Platform/PlistValue.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ChatDialogSmilesProcessor;
class ChatTextEditor;
class CoreTimer;
class QAbstractButton;
class QAction;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QPushButton;
class QTextCharFormat;
class SendHotKeysProcessor;

namespace Zorq {
class AgentChatMessage;
}

namespace Desktop {

class ChatDialogCallsAndFiles;
class ChatDialogViewController;

class ChatDialogViewControllerDelegate {
public:
    virtual ~ChatDialogViewControllerDelegate() = default;
    // This dialog is the front tab of a visible window.
    virtual bool isChatDialogVisible(ChatDialogViewController* dialog) = 0;
};

// What the controls' enabling depends on, and what follows from it.
struct ChatDialogControlInputs {
    bool online = false;  // the account's state is 4 and there is a contact
    bool hasText = false;
    bool callFree = true;
    bool contactOnline = false;
    bool hasPhones = false;
    bool mayPasteSmile = true;
    bool isSmsMode = false;
    // A conference no longer in the account's list: nobody is there to write to.
    bool conferenceGone = false;
    int32_t communicationType = 0;
};
struct ChatDialogControlStates {
    bool sendMessage = false;
    bool sendSms = false;
    bool stayInSms = false;
    bool additionalKeys = false;  // the extra send keys press a button that is enabled
    bool smile = false;
    bool wakeUp = false;
    bool call = false;
    bool sendFile = false;
    bool callsHidden = false;
    friend bool operator==(const ChatDialogControlStates&, const ChatDialogControlStates&) = default;
};
ChatDialogControlStates ChatDialogControlStatesFor(const ChatDialogControlInputs& in);

class ChatDialogViewController final : public QWidget,
                                       public PropertyNoticeAdaptor,
                                       public CommunicationManagerDelegate,
                                       public ChatMessagesListViewControllerDelegate,
                                       public ChatDialogCommands {
    Q_OBJECT
public:
    // The counters a shown message clears.
    enum UnreadCounter { kUnreadBlog, kUnreadAuth, kUnreadChat };
    static QList<UnreadCounter> countersToReset(const Zorq::AgentChatMessage* message);
    // The contact's profile is due for a refresh (whatever the connection).
    static bool needsContactInfo(const Zorq::AgentContact& contact);
    // Saved-style key of the editor's background.
    static constexpr const char* kBgColorKey = "ChatTextEditorBgColor";
    // Height the header slot keeps until the header is set.
    static constexpr int kHeaderHeight = 64;

    // `withMessagesList` false leaves out the web view (tests of the controls).
    ChatDialogViewController(const Desktop::ChatDialogContext& context, const QString& accountConnectionId,
                             const Zorq::AgentContact& contact, QWidget* parent = nullptr,
                             bool withMessagesList = true);
    ~ChatDialogViewController() override;

    QWidget* view() { return this; }
    ChatTextEditor* textView() const { return _textView; }
    // The send buttons' column beside the editor.
    QBoxLayout* sendColumn() const { return _sendColumn; }
    ChatMessagesListViewController* messagesController() const { return _messagesController; }
    ChatDialogSmilesProcessor* smilesProcessor() const { return _smilesProcessor.get(); }
    // Puts the chat header in the slot at the top (not owned before, owned after).
    void setHeaderView(QWidget* header);
    QWidget* headerSlot() const { return _headerSlot; }

    void setContact(const Zorq::AgentContact* contact);
    const Zorq::AgentContact* contact() const { return _contact ? &*_contact : nullptr; }
    AccountConnection* accountConnection() const { return _accountConnection; }
    void setDelegate(ChatDialogViewControllerDelegate* delegate) { _delegate = delegate; }
    bool isSmsMode() const override { return _isSmsMode; }

    bool hasUnsentText() const;
    // The server's list no longer holds the contact: the chat stays with its
    // text, and its note says what sending does now.
    bool hasLeftContactList() const { return _leftContactList; }
    QLabel* leftListNote() const { return _leftListNote; }
    // Said in the same note: a rename of the header that the contact's removal ended (empty: none).
    void setRenameNote(const QString& note);
    void appendTextToEditor(const QString& text) override;
    void makeTextViewFirstResponder();
    void resetUnreadMessagesCountWithMessage(const Zorq::AgentChatMessage* message);
    void didShowByManagerWindow();
    void didHideByManagerWindow() {}
    void willCloseByManagerWindow();
    void enableControls();
    void enableControls(ConnectionState connectionState);
    void requestContactInfo();
    void sendMessageAction();
    void chatArchiveAction();
    // The contact's profile, social-network page and photos: the message list's commands.
    void contactInfoAction();
    void contactDruvoAction();
    void contactDruvoPhotosAction();

    // ---- typing notices ----
    // Seconds between the notices while the user keeps typing.
    static constexpr double kTypingNoticeInterval = 10.0;
    // Rebuilds the line of who is typing in this chat from the account's table.
    void updateTypingNotifications();
    // What the typing line holds now (empty: no line).
    const QString& typingLineHtml() const { return _typingLineHtml; }
    bool isTypingNoticeRunning() const { return bool(_notificationTimer); }
    // The pencil followed by the names, each escaped for HTML.
    static QString typingLineFor(const QStringList& nicknames);
    static QString getPencilImgTag();

    // ---- SMS mode ----
    // Toggles text and SMS mode (a conference stays in text mode), the editor
    // taking the keyboard.
    void changeModeAction() override;
    // Characters an SMS of `text` has left (negative: too long by that many).
    int smsBudget(const QString& text) const;
    void updateSmsMaxLen();
    // Smiles may go in: never into a smile, always in text mode, in SMS mode
    // while more than 2 are left.
    bool mayPasteSmile() const;
    // Smiles become their text forms in SMS mode and images again in text mode.
    void convertTextViewTextForCurrentMode();
    // The transliteration check box was clicked.
    void autotranslitAction();
    // Opens the contact's profile window, where phones are added.
    void addPhoneAction();
    // Rebuilds the phone pop-up from the contact's own and profile phones.
    void setupSmsPhonesButton();
    // A phone of the pop-up was chosen: the account selects it.
    void phonesMenuItemSelected(QAction* item);
    // The menu number of the phone an SMS goes to (profile phones after the
    // own ones), -1 for none.
    static int activePhoneItemNumber(const Zorq::AgentContact& contact);
    QLabel* smsLenLabel() const { return _smsLenLabel; }
    QLabel* smsInfoLabel() const { return _smsInfoLabel; }
    QToolButton* phoneNumberButton() const { return _phoneNumberButton; }
    QCheckBox* smsAutotranslitButton() const { return _smsAutotranslit; }
    QCheckBox* stayInSmsModeButton() const { return _stayInSmsModeButton; }
    QToolButton* smsSmileButton() const { return _smsSmileButton; }
    QButtonGroup* modeSegControl() const { return _modeSegControl; }
    QWidget* textModeControlsHolder() const { return _textModeControlsHolder; }
    QWidget* smsModeControlsHolder() const { return _smsModeControlsHolder; }
    QFrame* textViewBorder() const { return _textViewBorder; }

    // ---- wake-ups ----
    void wakeUpAction();
    // Shows a wake-up received for this chat: the sound now, the shake once visible.
    void requestWakeUp() override;
    void checkForWakeUp(bool playSound);
    bool isWakeUpPending() const;
    QToolButton* wakeUpButton() const { return _wakeUpButton; }

    // ---- styles ----
    void fontStyleAction(QAbstractButton* sender);
    void shadowStyleAction();
    void strikeTroughStyleAction();
    void paraAlignmentAction(int segment);
    void restoreDefaultTextAttributesAction();
    void ignorePeerTextAttributesAction();
    void showBgColorSelector();
    void changeBgColor(const std::optional<Color>& color);
    void pasteFormattedTextAction();
    void insertSmileAction(const QString& smileId);
    void resetTextAttributes();
    void loadTextAttributes();
    void saveTextAttributes();
    void updateStyleButtons();
    void updateParaAlignmentControl();
    void updateIgnorePeerTextStyleButton();
    const std::optional<Color>& bgColor() const { return _bgColor; }
    // The family has a face of that weight and slant.
    static bool familyHasFace(const QString& family, bool bold, bool italic);
    // Arial 12, else Helvetica 12, else Tahoma 12, else the system font.
    static QFont defaultFont();
    // The typing attributes as plain values, and back.
    static Platform::PlistDictionary dictionaryFromFormat(const QTextCharFormat& format, int alignment);
    static QTextCharFormat formatFromDictionary(const Platform::PlistDictionary& attributes, int* alignment);

    // ---- controls (the host and tests reach them) ----
    QPushButton* sendMessageButton() const { return _sendMessageButton; }
    QPushButton* sendSmsButton() const { return _sendSmsButton; }
    QToolButton* boldButton() const { return _boldFontButton; }
    QToolButton* italicButton() const { return _italicFontButton; }
    QToolButton* underlineButton() const { return _underlinedFontButton; }
    QToolButton* ignorePeerTextStyleButton() const { return _ignorePeerTextStyleButton; }
    QToolButton* stylesButton() const { return _stylesButton; }
    QToolButton* smileButton() const { return _smileButton; }
    QToolButton* callButton() const { return _callButton; }
    QToolButton* videoCallButton() const { return _videoCallButton; }
    QToolButton* sendFileButton() const { return _sendFileButton; }
    // Calls, their video window and the lines of files sent to this contact.
    ChatDialogCallsAndFiles* callsAndFiles() const { return _callsAndFiles.get(); }
    QButtonGroup* paraAlignmentControl() const { return _paraAlignmentSegControl; }
    QMenu* stylesMenu() const { return _fontOptions; }
    SendHotKeysProcessor* hotKeysProcessor() const { return _hotKeysProcessor.get(); }

    // ---- notices ----
    void onChatMessageCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onAuthRequestCame(AccountConnection* account, Zorq::AgentContact* contact,
                           Zorq::AgentChatMessage* message) override;
    void onContactChanged(AccountConnection& account, const Zorq::AgentContact& contact,
                          AccountProperty property) override;
    void onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list) override;
    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;
    void onConnectionStateChanged(CommunicationManager* client, ConnectionState state) override;
    void chatMessagesListViewDidClickPhoneNumber(ChatMessagesListViewController*, const QString&) override;
    void chatMessagesListViewDidLoad(ChatMessagesListViewController*) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void compose(bool withMessagesList);
    // changeModeAction without the keyboard; false when a conference stays in text mode.
    bool toggleMode();
    // The mode switch beside the text tools, the SMS tools and the SMS note.
    void composeSmsControls(QBoxLayout* layout, QWidget* textControls);
    // The SMS-mode checks before sending; false when an error was shown.
    bool checkSmsBeforeSending(const QString& text);
    void updatePhonesMenuCheckMark(bool mark);
    void listenTo(AccountConnection* account);
    void textDidChange();
    void notificationTimerHandler(quint64 serial);
    void stopTypingNotice();
    bool allowsSmsChange(int location, int length, const QString& replacement);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void textViewDidChangeSelection();
    void applyTemporaryContactRule();
    // The note over the editor: the contact left the list, or the conference ended.
    void updateLeftListNote();
    // The conference closed or took this account out: nothing is sent to it.
    bool conferenceEnded() const;
    // ... or it ended or left the list: it cannot be written to, nor told of typing.
    bool conferenceGone() const;
    void showInputError(const QString& descriptionKey);
    void resetTextViewText();
    void applyBgColor();
    void prepareSmileMenu(QMenu* menu);
    void validateStyleMenu();

    std::optional<Zorq::AgentContact> _contact;
    Desktop::ChatDialogContext _context;
    QString _accountConnectionId;
    AccountConnection* _accountConnection = nullptr;
    ChatDialogViewControllerDelegate* _delegate = nullptr;
    ChatMessagesListViewController* _messagesController = nullptr;
    std::unique_ptr<ChatDialogSmilesProcessor> _smilesProcessor;
    std::unique_ptr<SendHotKeysProcessor> _hotKeysProcessor;
    bool _isSmsMode = false;
    std::optional<Color> _bgColor;  // none: the control background
    std::unique_ptr<CoreTimer> _notificationTimer;
    quint64 _notificationTimerSerial = 0;  // a tick of an older timer is ignored
    bool _wasTextChangedSinceLastNotification = false;
    bool _changingTextItself = false;  // the dialog's own edits are no typing
    // The editor's text at its last change: a change that leaves it alone (a
    // format, an input method's empty composition as the editor takes the
    // keyboard) is no typing either.
    QString _textAtLastChange;
    QString _typingLineHtml;
    bool _leftContactList = false;

    QWidget* _headerSlot = nullptr;
    QLabel* _leftListNote = nullptr;
    QString _renameNote;
    QPointer<QWidget> _headerView;
    ChatTextEditor* _textView = nullptr;
    QPushButton* _sendMessageButton = nullptr;
    QPushButton* _sendSmsButton = nullptr;
    QToolButton* _boldFontButton = nullptr;
    QToolButton* _italicFontButton = nullptr;
    QToolButton* _underlinedFontButton = nullptr;
    QToolButton* _ignorePeerTextStyleButton = nullptr;
    QToolButton* _stylesButton = nullptr;
    QToolButton* _smileButton = nullptr;
    QToolButton* _callButton = nullptr;
    QToolButton* _videoCallButton = nullptr;
    QToolButton* _sendFileButton = nullptr;
    QToolButton* _wakeUpButton = nullptr;
    QLabel* _smsLenLabel = nullptr;
    QLabel* _smsInfoLabel = nullptr;
    QButtonGroup* _modeSegControl = nullptr;  // 0 text, 1 SMS
    QWidget* _textModeControlsHolder = nullptr;
    QWidget* _smsModeControlsHolder = nullptr;
    QToolButton* _phoneNumberButton = nullptr;
    QCheckBox* _smsAutotranslit = nullptr;
    QToolButton* _smsSmileButton = nullptr;
    QCheckBox* _stayInSmsModeButton = nullptr;
    QBoxLayout* _sendColumn = nullptr;
    QFrame* _textViewBorder = nullptr;  // framed in SMS mode only
    std::unique_ptr<ChatDialogCallsAndFiles> _callsAndFiles;
    QButtonGroup* _paraAlignmentSegControl = nullptr;
    QMenu* _fontOptions = nullptr;
    QMenu* _smileMenu = nullptr;
    QAction* _shadowItem = nullptr;
    QAction* _strikeItem = nullptr;
    QAction* _ignorePeerItem = nullptr;
    QAction* _smileItem = nullptr;
};

}  // namespace Desktop
