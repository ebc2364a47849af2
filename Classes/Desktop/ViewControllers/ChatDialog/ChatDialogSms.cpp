// The chat dialog's SMS mode: the mode switch and its controls, the length
// budget and its label, the phone pop-up, transliteration, the limits while
// typing and quoting, and converting the editor's smiles between the modes.
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogViewController.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"
#include "Classes/Desktop/Views/ContactListCell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

namespace Desktop {

namespace {

QString localized(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

// The start is the smaller end whichever way the user dragged: a selection made from 5 back to 2
// gives location 2, length 3.
TextRange selectionOf(const QTextEdit& editor)
{
    const QTextCursor cursor = editor.textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

}  // namespace

// ---- controls ----

void ChatDialogViewController::composeSmsControls(QBoxLayout* layout, QWidget* textControls)
{
    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(4, 0, 0, 0);
    rowLayout->setSpacing(0);
    _modeSegControl = new QButtonGroup(this);
    const char* segments[] = {"TextModeSegControlCaption", "SMSModeSegControlCaption"};
    // The button ids are the mode as a number, 0 for text and 1 for SMS; toggleMode compares them
    // with int(_isSmsMode), so the order of the segments matters.
    for (int k = 0; k < 2; ++k) {
        auto* segment = new QToolButton(row);
        segment->setText(localized(segments[k]));
        segment->setCheckable(true);
        _modeSegControl->addButton(segment, k);
        rowLayout->addWidget(segment);
    }
    // Checking from code does not emit idClicked, so neither this nor the setChecked calls in
    // toggleMode start another mode change.
    _modeSegControl->button(0)->setChecked(true);
    // Either segment toggles the mode.
    connect(_modeSegControl, &QButtonGroup::idClicked, this, [this] { changeModeAction(); });

    _textModeControlsHolder = textControls;
    rowLayout->addWidget(textControls, 1);

    _smsModeControlsHolder = new QWidget(row);
    auto* smsLayout = new QHBoxLayout(_smsModeControlsHolder);
    smsLayout->setContentsMargins(4, 2, 4, 2);
    _phoneNumberButton = new QToolButton(_smsModeControlsHolder);
    _phoneNumberButton->setPopupMode(QToolButton::InstantPopup);
    _phoneNumberButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* phones = new QMenu(_phoneNumberButton);
    // The phones go between these two (setupSmsPhonesButton).
    phones->addAction(localized("NoNumbersCaption"));
    phones->addAction(localized("AddPhoneNumberCaption"), this, [this] { addPhoneAction(); });
    _phoneNumberButton->setMenu(phones);
    _phoneNumberButton->setText(phones->actions().constFirst()->text());
    _smsAutotranslit = new QCheckBox(localized("AutotranslitLabelCaption"), _smsModeControlsHolder);
    _smsAutotranslit->setChecked(_context.preferences.autoTranslitSms());
    // Listens to clicked, not toggled, so that only the user's click writes the preference and
    // setting the box from code does not.
    connect(_smsAutotranslit, &QCheckBox::clicked, this, [this] { autotranslitAction(); });
    // The same picker as in text mode; it inserts text forms in SMS mode.
    _smsSmileButton = new QToolButton(_smsModeControlsHolder);
    // The text and the menu are taken from the text mode's button, which must therefore exist,
    // with its menu set, before these controls are composed.
    _smsSmileButton->setText(_smileButton->text());
    _smsSmileButton->setAutoRaise(true);
    _smsSmileButton->setMenu(_smileButton->menu());
    _smsSmileButton->setPopupMode(QToolButton::InstantPopup);
    _smsLenLabel = new QLabel(_smsModeControlsHolder);
    smsLayout->addWidget(_phoneNumberButton);
    smsLayout->addWidget(_smsAutotranslit);
    smsLayout->addWidget(_smsSmileButton);
    smsLayout->addStretch(1);
    smsLayout->addWidget(_smsLenLabel);
    rowLayout->addWidget(_smsModeControlsHolder, 1);
    layout->addWidget(row);

    _smsInfoLabel = new QLabel(localized("SmsInfoLabelCaption"), this);
    _smsInfoLabel->setWordWrap(true);
    _smsInfoLabel->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(_smsInfoLabel);
}

// ---- the mode ----

void ChatDialogViewController::changeModeAction()
{
    // The focus moves to the editor only when the mode really changed; a refused switch leaves it
    // where it was.
    if (toggleMode())
        makeTextViewFirstResponder();
}

bool ChatDialogViewController::toggleMode()
{
    // SMS mode cannot be entered for a conference, while leaving it is always possible. The button
    // group has already checked the clicked segment by now, so the check has to be put back.
    if (!_isSmsMode && _contact && _contact->isConference()) {
        // A click on the SMS segment leaves it showing text mode.
        _modeSegControl->button(0)->setChecked(true);
        return false;
    }
    // Flipped before anything else, because the conversion, the budget and the control states
    // below all read the new mode.
    _isSmsMode = !_isSmsMode;
    // After a click on the other segment the check is already right. A click on the segment
    // already checked, or a switch from code, still needs it moved.
    if (_modeSegControl->checkedId() != int(_isSmsMode))
        _modeSegControl->button(int(_isSmsMode))->setChecked(true);
    _textModeControlsHolder->setVisible(!_isSmsMode);
    _sendMessageButton->setVisible(!_isSmsMode);
    for (QWidget* control : std::initializer_list<QWidget*>{_smsModeControlsHolder, _smsInfoLabel,
                                                             _stayInSmsModeButton, _sendSmsButton})
        control->setVisible(_isSmsMode);
    // The frame takes a point on every side inside it; without it the editor fills the place.
    _textViewBorder->setFrameShape(_isSmsMode ? QFrame::Box : QFrame::NoFrame);
    if (_isSmsMode)
        stopTypingNotice();
    // Comes before the length label is refreshed: the budget is counted on the editor's text,
    // which the conversion of smiles changes.
    convertTextViewTextForCurrentMode();
    updateSmsMaxLen();
    enableControls();
    _smileButton->setToolTip(localized("SmileViewPageTitle"));
    _smsSmileButton->setToolTip(localized("SmileViewPageTitle"));
    _wakeUpButton->setToolTip(localized("AlarmMessageHeader"));
    return true;
}

void ChatDialogViewController::convertTextViewTextForCurrentMode()
{
    // Marks the edits below as the dialog's own rather than typing. The earlier value returns on
    // leaving the method, whichever branch ran.
    const QScopedValueRollback converting(_changingTextItself, true);
    QTextDocument* document = _textView->document();
    if (!document->isEmpty()) {
        // In place: the processor's smile locations follow the document.
        _smilesProcessor->setIsSecondOnChanging(false);
        _smilesProcessor->changeSmilesRepresentation(*document, !_isSmsMode);
        if (_isSmsMode) {
            // Plain text in the first character's style.
            QTextCursor first(document);
            // A cursor's charFormat describes the character before it, so position 1 reads the
            // first character. The document is not empty here, so that position exists.
            first.setPosition(1);
            QTextCharFormat typing = first.charFormat();
            // An image's format must not become the typing format of plain text, so a leading
            // image falls back to the default one.
            if (typing.isImageFormat())
                typing = QTextCharFormat();
            // Taken before the clear, which empties the document. The character format is set
            // after it, since clearing can reset the format too.
            const QString plain = document->toPlainText();
            _textView->setAcceptRichText(false);
            _textView->clear();
            _textView->setCurrentCharFormat(typing);
            _textView->insertPlainText(plain);
        } else {
            _textView->setAcceptRichText(true);
        }
        _smilesProcessor->setIsSecondOnChanging(false);
        // The smiles may have changed length and the refill moves the cursor, so the processor is
        // given the selection as it stands now.
        _smilesProcessor->setTextSelectionRange(selectionOf(*_textView));
    } else {
        _textView->setAcceptRichText(!_isSmsMode);
        if (_isSmsMode)
            updateSmsMaxLen();
    }
    _textView->setUseSmileImages(!_isSmsMode);
}

// ---- the budget ----

int ChatDialogViewController::smsBudget(const QString& text) const
{
    // The result is the length still left: 0 means exactly full and a negative value is the
    // excess. It depends on the account and on the transliteration setting as well as on the text,
    // so a change to any of them calls for a new count.
    return ChatDialogMessagesViewProcessor::smsRestPartLen(
        text, _accountConnection ? _accountConnection->accountId() : QString(),
        _context.preferences.autoTranslitSms());
}

void ChatDialogViewController::updateSmsMaxLen()
{
    const int budget = smsBudget(_textView->toPlainText());
    // An excess is shown as 0: a budget of -5 gives the same label as a full message.
    _smsLenLabel->setText(Platform::LocalizedString(QStringLiteral("SmsMaxLenLabelCaption"))
                              .replace(QStringLiteral("%@"), QString::number(std::max(0, budget))));
}

// A selection touching an existing smile is refused in both modes; the length counts in SMS mode
// only, where 3 left is enough and 2 is not.
bool ChatDialogViewController::mayPasteSmile() const
{
    if (_smilesProcessor->isSmileInRange(selectionOf(*_textView)))
        return false;
    return !_isSmsMode || smsBudget(_textView->toPlainText()) > 2;
}

bool ChatDialogViewController::allowsSmsChange(int location, int length, const QString& replacement)
{
    // Deletions pass without a count, so that a text already over the limit can still be
    // shortened.
    if (!_isSmsMode || replacement.isEmpty())
        return true;
    // The change is tried on a copy: replacing 2 characters at 1 in "abcd" with "X" gives "aXd",
    // and the budget of that result decides. The editor itself is not touched.
    const QString after = _textView->toPlainText().replace(location, length, replacement);
    if (smsBudget(after) >= 0)
        return true;
    _context.services.beep();
    return false;
}

// Needs a contact to be set, as it is used without a check. The phone is tested before the length,
// so one attempt shows at most one error.
bool ChatDialogViewController::checkSmsBeforeSending(const QString& text)
{
    // Profile phones without a selection among them leave no phone to send to either.
    if (!ContactHasPhones(*_contact) || _contact->getActivePhone().isEmpty()) {
        showInputError(QStringLiteral("ErrorEnterSmsPhoneNumberMsgText"));
        return false;
    }
    const int budget = smsBudget(text);
    if (budget < 0) {
        // The budget is negated to report the excess: -5 is shown as 5 too many.
        _context.services.showError(
            _textView->window(), localized("CannotSendChatMessage"),
            Platform::StringWithFormat(localized("ErrorSmsLenTooLargeMsgText"), -budget));
        return false;
    }
    return true;
}

void ChatDialogViewController::autotranslitAction()
{
    // Stored before the label is refreshed, because smsBudget reads the preference and not the
    // check box.
    _context.preferences.setAutoTranslitSms(_smsAutotranslit->isChecked());
    updateSmsMaxLen();
}

// The clicked number is not used: the click only brings the user to SMS mode with the editor
// focused, and the active phone stays as it was. In a conference the mode switch is refused.
void ChatDialogViewController::chatMessagesListViewDidClickPhoneNumber(ChatMessagesListViewController*,
                                                                       const QString&)
{
    if (_isSmsMode)
        makeTextViewFirstResponder();
    else
        changeModeAction();
}

// ---- phones ----

int ChatDialogViewController::activePhoneItemNumber(const Zorq::AgentContact& contact)
{
    // The phone the SMS goes to (as getActivePhone picks it), so that the
    // mark and the sending agree.
    const int own = int(contact.phones().size());
    // Item numbers run through the contact's own phones first and the profile's after them. With 2
    // own phones and 3 in the profile, profile selection 1 is item 3; a selection past the end,
    // such as 7, falls back to the profile's first, item 2.
    const Zorq::AgentContactInfo* profile = contact.contactInfo();
    if (profile && !profile->phones().isEmpty() && profile->selectedPhoneIndex() >= 0) {
        const int selected = profile->selectedPhoneIndex();
        return own + (selected < profile->phones().size() ? selected : 0);
    }
    if (own == 0)
        return -1;
    // Reached when the profile has no phones or no selection among them. An own selection out of
    // range means the first own phone, item 0.
    const int selected = contact.selectedPhoneIndex();
    return selected >= 0 && selected < own ? selected : 0;
}

// Rebuilds the phone part of the menu from the current contact, then sets the mark and the
// button's text. Without a contact just the fixed items and the separators remain.
void ChatDialogViewController::setupSmsPhonesButton()
{
    QMenu* menu = _phoneNumberButton->menu();
    // The first item and the add item stay; the last build's phones and separators go.
    QList<QAction*> items = menu->actions();
    // Only phone items carry data, which tells them from the two fixed items. Deleting an action
    // also takes it out of the menu.
    for (qsizetype k = items.size() - 1; k >= 0; --k) {
        if (items.at(k)->data().isValid() || items.at(k)->isSeparator())
            delete items.at(k);
    }
    // Whatever else stands between the first and the last item goes as well. The list is fetched
    // anew each round because it is a copy that would keep deleted actions.
    for (items = menu->actions(); items.size() > 2; items = menu->actions())
        delete items.at(1);

    // An index past the end yields a null action, and inserting before null appends.
    const auto insertAt = [menu](int index, QAction* item) { menu->insertAction(menu->actions().value(index), item); };
    const auto separator = [menu] {
        auto* item = new QAction(menu);
        item->setSeparator(true);
        return item;
    };
    const auto phoneItem = [this, menu](const QString& phone, int number) {
        const QString title = FormatPhoneNumber(phone);
        auto* item = new QAction(title.isEmpty() ? QStringLiteral(" ") : title, menu);
        // The number is what phonesMenuItemSelected turns back into a phone, so it must follow the
        // same numbering as activePhoneItemNumber.
        item->setData(number);
        connect(item, &QAction::triggered, this, [this, item] { phonesMenuItemSelected(item); });
        return item;
    };
    // The profile's phones first, then the contact's own.
    const QStringList own = _contact ? _contact->phones() : QStringList();
    const Zorq::AgentContactInfo* profile = _contact ? _contact->contactInfo() : nullptr;
    const QStringList profilePhones = profile ? profile->phones() : QStringList();
    // Own phones go in first and are pushed down by the profile's. With own A, B and profile P the
    // menu goes from A, B, separator to P, separator, A, B, separator between the fixed items,
    // while the numbers stay A 0, B 1, P 2.
    for (int i = 0; i < own.size(); ++i)
        insertAt(i + 1, phoneItem(own.at(i), i));
    insertAt(int(own.size()) + 1, separator());
    for (int j = 0; j < profilePhones.size(); ++j)
        insertAt(j + 1, phoneItem(profilePhones.at(j), int(own.size()) + j));
    insertAt(int(profilePhones.size()) + 1, separator());
    // The check mark is drawn only when the profile has phones; the button's text follows the
    // active phone in either case.
    updatePhonesMenuCheckMark(!profilePhones.isEmpty());
}

void ChatDialogViewController::updatePhonesMenuCheckMark(bool mark)
{
    QMenu* menu = _phoneNumberButton->menu();
    const int active = _contact ? activePhoneItemNumber(*_contact) : -1;
    QAction* shown = nullptr;
    // Every item loses its mark and its checkable state first, so at most the active phone ends up
    // with one.
    for (QAction* item : menu->actions()) {
        item->setChecked(false);
        item->setCheckable(false);
        if (active >= 0 && item->data().isValid() && item->data().toInt() == active)
            shown = item;
    }
    if (shown && mark) {
        shown->setCheckable(true);
        shown->setChecked(true);
    }
    // With no active phone the button shows the first item's caption. That item is never removed
    // by the rebuild, so the list is not empty.
    if (!shown)
        shown = menu->actions().constFirst();
    menu->setActiveAction(shown);
    _phoneNumberButton->setText(shown->text());
}

void ChatDialogViewController::phonesMenuItemSelected(QAction* item)
{
    if (!item || !item->data().isValid() || !_contact || !_accountConnection)
        return;
    const int number = item->data().toInt();
    const QStringList& own = _contact->phones();
    const Zorq::AgentContactInfo* profile = _contact->contactInfo();
    QString phone;
    // Reverses the numbering: with 2 own phones, number 1 is the second own phone and number 3 is
    // the profile's second. A number beyond both lists selects nothing.
    if (number < own.size())
        phone = own.at(number);
    else if (profile && number - own.size() < profile->phones().size())
        phone = profile->phones().at(number - own.size());
    else
        return;
    // The account selects it, saves and reports it back (property 22).
    _accountConnection->contacts().setContactSelectedPhone(_contact->getId(), phone);
}

void ChatDialogViewController::addPhoneAction()
{
    if (_contact)
        _context.services.openContactInfoWindow(_accountConnection, *_contact);
}

}  // namespace Desktop
