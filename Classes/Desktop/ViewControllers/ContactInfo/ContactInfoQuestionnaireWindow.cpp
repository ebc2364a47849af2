/*
 * Runs the profile window of one person, held as a private copy of a list contact, of a profile,
 * or of both. The setters replace these copies and look the account up by id; once the window is
 * built they also refill it, and account notices do the same through the on... handlers. Most
 * refreshes go through updateTheInterface and updateAddButton, which read just the held copies and
 * the account. Saving phones is asynchronous: a changed copy is sent, its phones are remembered in
 * _savingPhones, and the window closes when a contact notice brings the same phones back. Failures
 * clear that state and leave the window open.
 */
#include "ContactInfoQuestionnaireWindow.h"

#include "BlogEditorWindowController.h"
#include "ContactInfoLinks.h"
#include "ContactWindowsServices.h"
#include "UserInfoMetricDatasViewController.h"

#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/ContactAvatarHolder.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/ControlUtils.h"
#include "Classes/Desktop/Views/DesktopShell.h"
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"
#include "Classes/Desktop/Views/RemovalQuestion.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

using Platform::loc;

// Sets both roles because the helper serves labels, which draw with WindowText, and push buttons,
// which draw with ButtonText.
void setTextColor(QWidget* label, const QColor& color)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    label->setPalette(p);
}

QLabel* caption(const char* key, QWidget* parent)
{
    return new QLabel(loc(key), parent);
}

// A name row shows only with a value: a caption over nothing says nothing.
void setRowValue(QLabel* caption, QLabel* value, const QString& text)
{
    const bool shown = !text.trimmed().isEmpty();
    value->setText(shown ? text : QString());
    caption->setVisible(shown);
    value->setVisible(shown);
}

// Blocks of captions and values one under another read as one table: the
// captions' column of each grid is as wide as the widest caption of them all.
void alignCaptionColumns(std::initializer_list<QWidget*> blocks)
{
    // Two passes are needed: the common width is known only after all the grids are measured.
    // Widest captions of 80 and 120 give both grids a first column of at least 120.
    int width = 0;
    std::vector<QGridLayout*> grids;
    for (QWidget* block : blocks) {
        auto* grid = block ? qobject_cast<QGridLayout*>(block->layout()) : nullptr;
        if (!grid)
            continue;
        grids.push_back(grid);
        for (int k = 0; k < grid->count(); ++k) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(k, &row, &column, &rows, &columns);
            // Just widgets lying in column 0 alone are measured; one that spans several columns
            // would make the caption column too wide.
            if (column == 0 && columns == 1 && grid->itemAt(k)->widget())
                width = std::max(width, grid->itemAt(k)->widget()->sizeHint().width());
        }
    }
    for (QGridLayout* grid : grids)
        grid->setColumnMinimumWidth(0, width);
}

}  // namespace

ContactInfoQuestionnaireWindow::ContactInfoQuestionnaireWindow(Desktop::ContactWindowsServices& services, QObject* parent)
    : QObject(parent), _services(services)
{
}

ContactInfoQuestionnaireWindow::~ContactInfoQuestionnaireWindow()
{
    // The open question goes first, since its finished handler works on this object's members.
    _alert.reset();
    // The editor can outlive this window, so its signals are cut before the members that
    // blogEditorDidHide uses are gone.
    if (_blogEditor)
        disconnect(_blogEditor, nullptr, this, nullptr);
    // The flag is set only where windowDidLoad registered the delegate, so a window that was never
    // built has nothing to remove.
    if (_avatarListening) {
        if (ApplicationManager* app = _services.application(); app && app->avatarManager())
            app->avatarManager()->removeEventDelegate(this);
    }
    ListenToAccountConnection(_listened, nullptr, this, this);
    _contactAddManager.reset();
    if (_communicationInfoViewController)
        _communicationInfoViewController->setDelegate(nullptr);
    // With the filter gone, a close event during teardown no longer reaches windowShouldClose,
    // which could open a question.
    if (_window) {
        _window->removeEventFilter(this);
        // The blocks' views live in the window.
        _communicationInfoViewController.reset();
        _metricInfoViewController.reset();
        deleteWindow();
    }
}

// Looked up by id on each call instead of keeping a pointer, so an account that has been removed
// yields null. Callers have to check for null.
AccountConnection* ContactInfoQuestionnaireWindow::accountConnection() const
{
    ApplicationManager* app = _services.application();
    return app && !_accountConnectionId.isEmpty() ? app->findAccountConnectionById(_accountConnectionId) : nullptr;
}

void ContactInfoQuestionnaireWindow::setAccountConnection(const QString& accountId)
{
    _accountConnectionId = accountId;
    AccountConnection* account = accountConnection();
    // An id without an account is forgotten, so the window stays without an account until a setter
    // supplies an id again, even if such an account appears later.
    if (!account)
        _accountConnectionId.clear();
    ListenToAccountConnection(_listened, account, this, this);
}

// Uses the contact when there is one and otherwise the profile pointer, which is null when neither
// record is held.
void ContactInfoQuestionnaireWindow::makeStatusHolder()
{
    if (_contact)
        _statusHolder = std::make_unique<ContactStatusHolder>(_contact.get(), accountConnection());
    else
        _statusHolder = std::make_unique<ContactStatusHolder>(_contactInfo.get(), accountConnection());
}

// ---- records ----

void ContactInfoQuestionnaireWindow::setContact(const Zorq::AgentContact* contact)
{
    // For a new record updateAddButton goes back to matching the contact itself instead of just
    // its id.
    _isChangeAccountList = false;
    // Null drops the contact and the account binding but leaves the profile copy and the widgets
    // as they are.
    if (!contact) {
        _contact.reset();
        setAccountConnection(QString());
        return;
    }
    // A pending save belongs to the previous person. If it were kept, a notice with equal phones
    // could close the window that now shows somebody else.
    if (_contact && !_contact->isSameContact(*contact))
        _savingPhones.reset();
    // Assigned in place when a copy exists, so the address obtained from _contact.get() stays the
    // same.
    if (_contact)
        *_contact = *contact;
    else
        _contact = std::make_unique<Zorq::AgentContact>(*contact);
    setAccountConnection(contact->accountId());
    // Before the window is built there are no widgets to fill; windowDidLoad requests the profile
    // and does the first refresh from the records stored here.
    if (!_window) {
        makeStatusHolder();
        return;
    }
    // The old profile may describe another person. It is dropped before the refresh, so the name
    // rows stay hidden until the requested profile arrives in onAccountChanged.
    _contactInfo.reset();
    makeStatusHolder();
    requestContactInfo();
    updateTheInterface();
    updateAddButton();
    hidePexaExtraButtons();
}

void ContactInfoQuestionnaireWindow::setContactInfo(const Zorq::AgentContactInfo* contactInfo)
{
    _isChangeAccountList = false;
    // As in setContact, null releases this record and the account binding without refreshing; the
    // contact copy stays.
    if (!contactInfo) {
        _contactInfo.reset();
        setAccountConnection(QString());
        return;
    }
    if (_contactInfo)
        *_contactInfo = *contactInfo;
    else
        _contactInfo = std::make_unique<Zorq::AgentContactInfo>(*contactInfo);
    // A contact with another id is a different person, so it goes together with its pending save.
    // With a matching id both records stay and complement each other.
    if (_contact && !_contact->hasId(contactInfo->getId())) {
        _contact.reset();
        _savingPhones.reset();
    }
    // Bound before the status holder is made and the buttons are updated, because both ask
    // accountConnection().
    setAccountConnection(contactInfo->accountId());
    makeStatusHolder();
    if (!_window)
        return;
    updateTheInterface();
    updateAddButton();
    hidePexaExtraButtons();
}

// ---- values ----

QString ContactInfoQuestionnaireWindow::getContactFirstName() const
{
    // First and last names come from the profile alone, so they are empty until one is held, and
    // setRowValue then hides their rows.
    return _contactInfo ? _contactInfo->firstName() : QString();
}

QString ContactInfoQuestionnaireWindow::getContactLastName() const
{
    return _contactInfo ? _contactInfo->lastName() : QString();
}

QString ContactInfoQuestionnaireWindow::getContactNickName() const
{
    // A held contact decides even when its nickname is empty; the profile's nickname is used just
    // without a contact. The e-mail follows the same rule.
    if (_contact)
        return _contact->nickname();
    return _contactInfo ? _contactInfo->nickname() : QString();
}

QString ContactInfoQuestionnaireWindow::getContactEmail() const
{
    if (_contact)
        return _contact->email();
    return _contactInfo ? _contactInfo->email() : QString();
}

QString ContactInfoQuestionnaireWindow::getContactId() const
{
    // Shares the metric block's choice of id, so the header and that block agree.
    return UserInfoMetricDatasViewController::contactIdShown(_contact.get(), _contactInfo.get());
}

QString ContactInfoQuestionnaireWindow::getContactBlogName() const
{
    // By the name the list, the chat's tab and the menus give the contact.
    if (_contact)
        return !_contact->nickname().isEmpty() ? _contact->nickname() : _contact->getId();
    if (_contactInfo)
        return !_contactInfo->firstName().isEmpty() ? _contactInfo->firstName() : _contactInfo->getId();
    return QString();
}

// ---- the window ----


void ContactInfoQuestionnaireWindow::showWindow()
{
    QWidget* w = window();
    _services.showAndActivateWindow(w, true);
    // Should the service leave the window hidden, it is shown directly.
    if (!w->isVisible())
        w->show();
}

// Builds the widgets, connects them and fills them last. The order matters: updateTheInterface
// uses the labels, the buttons and both block controllers without checking them for null.
void ContactInfoQuestionnaireWindow::windowDidLoad()
{
    setWindow(new QWidget(nullptr, Qt::Window));
    _window->setObjectName(QStringLiteral("ContactInfoQuestionnaireWindow"));
    // Through the window's close, which asks about phones not saved yet.
    ControlUtils::closeOnEscape(_window);
    _window->setWindowTitle(loc("ContactInfoCaption"));
    _services.prepareWindowBackground(_window);
    auto* layout = new QVBoxLayout(_window.data());

    // Header: photo, names, id, status.
    auto* header = new QHBoxLayout;
    _avatarView = new PhotoViewWithFrame(_window);
    _avatarView->setFixedSize(96, 96);
    header->addWidget(_avatarView, 0, Qt::AlignTop);
    auto* names = new QGridLayout;
    _contactNameLabel = new QLabel(_window);
    _contactLastNameLabel = new QLabel(_window);
    _contactNickLabel = new QLabel(_window);
    for (QLabel* label : {_contactNameLabel, _contactLastNameLabel, _contactNickLabel})
        setTextColor(label, QColor(26, 26, 26));
    _nameLabel = caption("NameCaption", _window);
    _surnameLabel = caption("SurnameCaption", _window);
    _nicknameLabel = caption("NicknameCaption", _window);
    names->addWidget(_nameLabel, 0, 0);
    names->addWidget(_contactNameLabel, 0, 1);
    names->addWidget(_surnameLabel, 1, 0);
    names->addWidget(_contactLastNameLabel, 1, 1);
    names->addWidget(_nicknameLabel, 2, 0);
    names->addWidget(_contactNickLabel, 2, 1);
    _contactIdHLabelCopyable = new QLabel(_window);
    _contactIdHLabelCopyable->setObjectName(QStringLiteral("contactIdView"));
    // Rich text is needed for the anchor that updateTheInterface writes here. The interaction
    // flags allow both selecting the id for copying and clicking it.
    _contactIdHLabelCopyable->setTextFormat(Qt::RichText);
    _contactIdHLabelCopyable->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    _contactIdHLabelCopyable->setCursor(Qt::PointingHandCursor);
    names->addWidget(_contactIdHLabelCopyable, 3, 0, 1, 2);
    auto* status = new QHBoxLayout;
    _statusImageView = new QLabel(_window);
    _statusTitleLabel = new QLabel(_window);
    status->addWidget(_statusImageView);
    status->addWidget(_statusTitleLabel, 1);
    names->addLayout(status, 4, 0, 1, 2);
    names->setColumnStretch(1, 1);
    header->addLayout(names, 1);
    layout->addLayout(header);

    auto* pages = new QHBoxLayout;
    _photoButton = new QPushButton(loc("PhotoButtonCaption"), _window);
    _druvoButton = new QPushButton(loc("DruvoCaption"), _window);
    for (QPushButton* button : {_photoButton, _druvoButton}) {
        button->setFlat(true);  // the border only while the pointer is inside
        setTextColor(button, Desktop::AccessedLinkColor());
        pages->addWidget(button);
    }
    pages->addStretch();
    layout->addLayout(pages);

    // The micro-post balloon, its pointer on the left.
    _blogBaloonBackgroundView = new BaloonView(_window);
    _blogBaloonBackgroundView->setObjectName(QStringLiteral("blogBaloonView"));
    _blogBaloonBackgroundView->setPointerPos(BaloonView::kPointerLeft);
    _blogBaloonBackgroundView->setPointerHeight(6.0);
    _blogBaloonBackgroundView->setPointerWidth(6.0);
    _blogBaloonBackgroundView->setBorderColor(Qt::lightGray);
    _blogBaloonBackgroundView->setBordered(true);
    _blogBaloonBackgroundView->setEndColor(QColor::fromRgbF(0.925f, 0.925f, 0.925f));
    // 0.925 * 1.075 is about 0.994, so the gradient runs from nearly white to light grey and stays
    // within the 0 to 1 range that fromRgbF accepts.
    _blogBaloonBackgroundView->setStartColor(QColor::fromRgbF(0.925f * 1.075f, 0.925f * 1.075f, 0.925f * 1.075f));
    _blogBaloonBackgroundView->setMinimumHeight(60);
    auto* balloon = new QVBoxLayout(_blogBaloonBackgroundView);
    balloon->setContentsMargins(14, 6, 8, 6);
    _blogTextField = new QLabel(loc("UserHadntWriteBLogCaption"), _blogBaloonBackgroundView);
    _blogTextField->setWordWrap(true);
    balloon->addWidget(_blogTextField);
    auto* links = new QHBoxLayout;
    _answerBlogLabel = new HyperLinkLabel(loc("AnswerCaption"), _blogBaloonBackgroundView);
    _viewCompleteBlogLabel = new HyperLinkLabel(loc("ViewCompleteBlogLabelCaption"), _blogBaloonBackgroundView);
    for (HyperLinkLabel* link : {_answerBlogLabel, _viewCompleteBlogLabel}) {
        Desktop::TuneAccessedHyperLinkLabel(*link, this);
        links->addWidget(link);
    }
    links->addStretch();
    balloon->addLayout(links);
    layout->addWidget(_blogBaloonBackgroundView);
    // Derived from the minimum height because the layout has not given the balloon its real size
    // yet: 0.4 * 60 = 24.
    _blogBaloonBackgroundView->setPointerOffset(0.4 * _blogBaloonBackgroundView->minimumHeight());

    _metricInfoViewController = std::make_unique<UserInfoMetricDatasViewController>(_services.application(), _window);
    layout->addWidget(_metricInfoViewController->view());

    // The phones: editable for a listed contact, else read-only.
    _communicationInfoViewController = std::make_unique<ContactCommunicationInfoViewController>(_services, _window);
    layout->addWidget(_communicationInfoViewController->view());
    // Possible only now that both blocks exist with their captions in place.
    alignCaptionColumns({_metricInfoViewController->view(), _communicationInfoViewController->view()});
    _contactInfoPhonesBackgroundView = new QWidget(_window);
    auto* phones = new QHBoxLayout(_contactInfoPhonesBackgroundView);
    phones->setContentsMargins(0, 0, 0, 0);
    phones->addWidget(caption("DeclaredPhonesCaption", _contactInfoPhonesBackgroundView));
    _contactInfoPhonesLabel = new QLabel(_contactInfoPhonesBackgroundView);
    _contactInfoPhonesLabel->setObjectName(QStringLiteral("contactInfoPhonesLabel"));
    phones->addWidget(_contactInfoPhonesLabel, 1);
    layout->addWidget(_contactInfoPhonesBackgroundView);
    _leftListNote = ControlUtils::noteLabel(_window, QStringLiteral("leftListNote"));
    layout->addWidget(_leftListNote);
    // Remembered before anything recolours the label. updateTheInterface turns it grey for a
    // missing value and needs this colour to restore it.
    _contactInforPhonesLabelInitColor = _contactInfoPhonesLabel->palette().color(QPalette::WindowText);

    auto* buttons = new QHBoxLayout;
    _addContactButton = new QPushButton(loc("AddContactCaption"), _window);
    _removeContactButton = new QPushButton(loc("RemoveContactCaption"), _window);
    _leftCancelButton = new QPushButton(loc("CloseButtonCaption"), _window);
    _activityIndicator = new QProgressBar(_window);
    // An empty range turns the bar into a busy indicator without a percentage, as the duration of
    // a request is unknown.
    _activityIndicator->setRange(0, 0);
    _activityIndicator->setMaximumWidth(60);
    _activityIndicator->hide();
    _saveButton = new QPushButton(loc("SaveButtonCaption"), _window);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setDefault(true);
    ControlUtils::clickDefaultOnEnter(_window);
    _rightCancelButton = new QPushButton(loc("CloseButtonCaption"), _window);
    buttons->addWidget(_addContactButton);
    buttons->addWidget(_removeContactButton);
    buttons->addStretch();
    buttons->addWidget(_activityIndicator);
    // There are two close buttons, one before and one after Save; setHiddenSaveButton shows one of
    // them at a time, depending on whether Save is there.
    buttons->addWidget(_leftCancelButton);
    buttons->addWidget(_saveButton);
    buttons->addWidget(_rightCancelButton);
    layout->addLayout(buttons);

    connect(_saveButton, &QPushButton::clicked, this, &ContactInfoQuestionnaireWindow::saveChangedPhonesAction);
    connect(_removeContactButton, &QPushButton::clicked, this, &ContactInfoQuestionnaireWindow::removeContactAction);
    connect(_addContactButton, &QPushButton::clicked, this,
            &ContactInfoQuestionnaireWindow::addContactForSingleAccountAction);
    connect(_photoButton, &QPushButton::clicked, this, &ContactInfoQuestionnaireWindow::photosAction);
    connect(_druvoButton, &QPushButton::clicked, this, &ContactInfoQuestionnaireWindow::druvoAction);
    for (QPushButton* close : {_leftCancelButton, _rightCancelButton})
        connect(close, &QPushButton::clicked, this, &ContactInfoQuestionnaireWindow::performClose);
    // The link carries the complete compose address, so the handler only adds the account id
    // current at the time of the click.
    connect(_contactIdHLabelCopyable, &QLabel::linkActivated, this, [this](const QString& link) {
        if (ApplicationManager* app = _services.application())
            app->confirmAndOpenUrl(QUrl(link), ApplicationManager::kOpenUrlWithAuth, _accountConnectionId);
    });
    // Routes the window's close events to eventFilter, where unsaved phones can stop them.
    _window->installEventFilter(this);

    _userNotWantToSaveChanges = false;
    _isChangeAccountList = false;
    // Has to follow the creation of the window and the activity indicator: the request does
    // nothing without the first and shows the second.
    requestContactInfo();
    // Registered before the first refresh, which may itself ask for the large avatar, so that the
    // answer finds this delegate.
    if (ApplicationManager* app = _services.application(); app && app->avatarManager()) {
        app->avatarManager()->addEventDelegate(this);
        _avatarListening = true;
    }
    updateTheInterface();
    updateAddButton();
    hidePexaExtraButtons();
    _communicationInfoViewController->takeFocus();
    // At least 420 wide, with the height from the layout: a hint of 380 x 500 gives 420 x 500.
    _window->resize(_window->sizeHint().expandedTo(QSize(420, 0)));
}

BlogEditorWindowController* ContactInfoQuestionnaireWindow::blogEditor() const
{
    return _blogEditor;
}

bool ContactInfoQuestionnaireWindow::isActivityShown() const
{
    // Asks isHidden rather than isVisible, because a child counts as invisible while its window is
    // off the screen, even if it was not hidden itself.
    return _activityIndicator && !_activityIndicator->isHidden();
}

void ContactInfoQuestionnaireWindow::startActivityAnimation()
{
    _activityIndicator->show();
}

void ContactInfoQuestionnaireWindow::stopActivityAnimation()
{
    _activityIndicator->hide();
}

// ---- refreshing ----

void ContactInfoQuestionnaireWindow::requestContactInfo()
{
    AccountConnection* account = accountConnection();
    // Phone contacts and conferences are not looked up. Without a window there would be no
    // indicator to show, and without an account no client to ask.
    if (!_window || !_contact || _contact->isPhoneContact() || _contact->isConference() || !account)
        return;
    CommunicationManager* client = account->communicationManager();
    // Skipped while offline; onConnectionStateChanged calls this method again when the connection
    // state changes.
    if (!client || client->connectionState() != CommunicationManager::kStateOnline)
        return;
    // Runs until onAccountChanged brings the profile or onPropertyError reports a failure for this
    // id.
    startActivityAnimation();
    client->requestContactInfo(*_contact);
}

// True when the contact is marked temporary and the account's list also finds its temporary
// conference entry. Without an account or a list the answer is false, and updateTheInterface then
// treats the contact as editable.
bool ContactInfoQuestionnaireWindow::isTemporaryConferenceContact() const
{
    AccountConnection* account = accountConnection();
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    return _contact && _contact->isTemporary() && list && list->findTmpConferenceContactOf(*_contact);
}

bool ContactInfoQuestionnaireWindow::isPhonesSectionShown() const
{
    // Reads the hidden flag and not the visibility, so the answer also holds while the window
    // itself is not on the screen. A missing controller counts as not shown.
    return _communicationInfoViewController && !_communicationInfoViewController->view()->isHidden();
}

// Refills the whole window from the held records. The common part comes first, then one of two
// endings: editable phones with Save for a contact outside a temporary conference, or the
// profile's read-only phones without Save.
void ContactInfoQuestionnaireWindow::updateTheInterface()
{
    if (_contactInfo)
        _metricInfoViewController->setContactInfo(_contactInfo.get());
    else
        _metricInfoViewController->setContact(_contact.get());
    setRowValue(_nameLabel, _contactNameLabel, getContactFirstName());
    setRowValue(_surnameLabel, _contactLastNameLabel, getContactLastName());
    setRowValue(_nicknameLabel, _contactNickLabel, getContactNickName());
    const QString id = getContactId();
    // Both an empty id and the "-" mark are shown as the localized word for empty.
    const QString shown = (id.isEmpty() || id == u"-") ? loc("Empty") : id;
    const QColor link = Desktop::AccessedLinkColor();
    // The address is percent-encoded and then HTML-escaped, so its "&" becomes "&amp;" inside the
    // attribute; the shown id is escaped too. The three-argument arg() replaces all markers in one
    // pass, so a "%40" in the address is not mistaken for a place marker, as it could be in a
    // chain of single calls.
    _contactIdHLabelCopyable->setText(QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">%3</a>")
                                          .arg(Desktop::MailComposeUrl(id).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                               link.name(), shown.toHtmlEscaped()));
    _contactIdHLabelCopyable->setToolTip(loc("NewLetterForContact"));
    updateContactAvatar();
    updateStatusInfo();
    updateBlogInfo();

    const bool editable = _contact && !isTemporaryConferenceContact();
    if (editable) {
        // The profile goes in before the contact: setContactInfo does not refill the block, while
        // a new contact does, and the fill should find the matching profile.
        _communicationInfoViewController->setContactInfo(_contactInfo.get());
        _communicationInfoViewController->setContact(_contact.get());
        _communicationInfoViewController->view()->show();
        _contactInfoPhonesBackgroundView->hide();
        setHiddenSaveButton(false);
        _communicationInfoViewController->setDelegate(this);
        _saveButton->setEnabled(_communicationInfoViewController->isPhonesChanged());
        return;
    }
    _communicationInfoViewController->view()->hide();
    QStringList phones;
    if (_contactInfo) {
        for (const QString& phone : _contactInfo->phones())
            phones << FormatPhoneNumber(phone);
    }
    // Without declared phones the whole row is hidden. The text and the colour are still set, so
    // the label does not keep the previous person's numbers.
    if (phones.isEmpty()) {
        _contactInfoPhonesLabel->setText(loc("NoData"));
        setTextColor(_contactInfoPhonesLabel, Desktop::EmptyValueColor());
        _contactInfoPhonesBackgroundView->hide();
    } else {
        _contactInfoPhonesLabel->setText(phones.join(QStringLiteral(", ")));
        setTextColor(_contactInfoPhonesLabel, _contactInforPhonesLabelInitColor);
        _contactInfoPhonesBackgroundView->show();
    }
    // The hidden block must not report edits, which would switch a Save button that is hidden as
    // well.
    _communicationInfoViewController->setDelegate(nullptr);
    setHiddenSaveButton(true);
    // Shrinks the window after the phone block has disappeared from the layout.
    _window->adjustSize();
}

// Save brings the left close button with it. Without Save the right one takes over, so one close
// button is shown either way.
void ContactInfoQuestionnaireWindow::setHiddenSaveButton(bool hidden)
{
    _saveButton->setHidden(hidden);
    _leftCancelButton->setHidden(hidden);
    _rightCancelButton->setHidden(!hidden);
}

// Shows at once whatever image the holder has and, if the photo is still needed, requests it. The
// answer arrives in amDidFinishRequest, which calls this method again.
void ContactInfoQuestionnaireWindow::updateContactAvatar()
{
    const QString id = _contactInfo ? _contactInfo->getId() : _contact ? _contact->getId() : QString();
    ContactAvatarHolder holder(id, ContactAvatarHolder::kAvatarLarge);
    // The kind of contact is known just from a contact record; with a profile alone the holder
    // keeps its defaults.
    if (_contact) {
        holder.setIsPhoneContact(_contact->isPhoneContact());
        holder.setIsConference(_contact->isConference());
    }
    _avatarView->setContentImage(holder.getAvatarImage());
    ApplicationManager* app = _services.application();
    if (holder.isNeedsAvatarPhoto() && !id.isEmpty() && app && app->avatarManager())
        app->avatarManager()->retrieveAvatarById(id, ContactAvatarHolder::kAvatarLarge);
}

void ContactInfoQuestionnaireWindow::updateStatusInfo()
{
    if (!_statusHolder)
        makeStatusHolder();
    // The records and the account may have been replaced or dropped since the holder was made, so
    // all three are handed over again before it computes the status.
    _statusHolder->setContact(_contact.get());
    _statusHolder->setContactInfo(_contactInfo.get());
    _statusHolder->setAccountConnection(accountConnection());
    _statusHolder->updateStatusInfo();
    _statusImageView->setPixmap(QPixmap::fromImage(_statusHolder->statusImage()));
    _statusTitleLabel->setText(_statusHolder->statusTitle());
}

void ContactInfoQuestionnaireWindow::updateBlogInfo()
{
    // The micro-post is read from the contact, so a profile alone has no balloon.
    if (!_contact) {
        _blogBaloonBackgroundView->hide();
        return;
    }
    const bool withText = !_contact->blogText().isEmpty();
    if (withText) {
        _blogTextField->setText(_contact->blogText());
        setTextColor(_blogTextField, Qt::black);
    } else {
        // The wording depends on the person's sex, which just the profile knows; 0 is passed until
        // one is held.
        const QString format =
            Zorq::locForSex(QStringLiteral("ChatBlogNoTextCaption"), _contactInfo ? _contactInfo->sex() : 0);
        _blogTextField->setText(Platform::StringWithFormat(format, getContactBlogName()));
        setTextColor(_blogTextField, Qt::gray);
    }
    // With no post there is nothing to answer or to open, so both links go away with the text.
    _answerBlogLabel->setVisible(withText);
    _viewCompleteBlogLabel->setVisible(withText);
    // While the blog editor is open the balloon stays hidden through refreshes; blogEditorDidHide
    // brings it back.
    _blogBaloonBackgroundView->setVisible(!_blogEditor);
}

// Hides both buttons first and then shows at most one, so each early exit leaves neither.
void ContactInfoQuestionnaireWindow::updateAddButton()
{
    _addContactButton->hide();
    _removeContactButton->hide();
    const QString id = _contact ? _contact->getId() : _contactInfo ? _contactInfo->getId() : QString();
    if (id.isEmpty())
        return;
    AccountConnection* account = accountConnection();
    const Zorq::AgentContactList* list = account ? account->contactList() : nullptr;
    bool listed = false;
    if (list) {
        // After an addition or removal started here, the person is looked up by id, which also
        // works with a profile alone. Otherwise the held contact itself has to be in the list.
        if (_isChangeAccountList)
            listed = list->findContact(id) != nullptr;
        else if (_contact)
            listed = list->findSameContact(*_contact) != nullptr;
        // An entry that exists just for a temporary conference does not count as listed, so it can
        // still be added.
        listed = listed && !list->findTmpConferenceContact(id);
    }
    // Adding needs a profile, because tryAddContact passes one on. An unlisted contact without a
    // profile therefore gets neither button.
    if (listed)
        _removeContactButton->show();
    else if (_contactInfo)
        _addContactButton->show();
}

// Hides the two page buttons when at least one record is held and each held record is an Oscar
// one. For an Oscar contact with a profile that is not Oscar, the profile decides and the buttons
// stay; with no record they stay too.
void ContactInfoQuestionnaireWindow::hidePexaExtraButtons()
{
    bool oscar = false;
    if (_contact && !_contact->isOscarContact())
        oscar = false;
    else if (_contactInfo)
        oscar = _contactInfo->isOscarContact();
    else
        oscar = _contact && _contact->isOscarContact();
    _photoButton->setHidden(oscar);
    _druvoButton->setHidden(oscar);
}

// ---- actions ----

void ContactInfoQuestionnaireWindow::addContactForSingleAccountAction()
{
    tryAddContact();
    // Set even if the attempt did nothing; from now on updateAddButton looks the person up by id.
    _isChangeAccountList = true;
}

void ContactInfoQuestionnaireWindow::tryAddContact()
{
    AccountConnection* account = accountConnection();
    if (!_contactInfo || !account)
        return;
    // The manager is made once and kept. Later attempts hand it the current profile and account,
    // as the window may show another person by then.
    if (!_contactAddManager) {
        _contactAddManager = std::make_unique<ManagerOfAdditionTheContact>(_services, account, *_contactInfo, _window);
    } else {
        _contactAddManager->setContactInfo(*_contactInfo);
        _contactAddManager->setAccountConnection(account);
    }
    _contactAddManager->tryAddContact();
}

void ContactInfoQuestionnaireWindow::removeContactAction()
{
    AccountConnection* account = accountConnection();
    if (!_contact || !account)
        return;
    // One question at a time: a save question or an earlier removal question is closed before the
    // new one is built.
    _alert.reset();
    const bool conference = _contact->isConference();
    const QString text =
        conference ? Platform::StringWithFormat(loc("ConferenceDeleteConfirmation"), _contact->nickname(),
                                                account->userAccount())
                   : Platform::StringWithFormat(loc("ContactSettingsActionDeleteConfirmation"), _contact->nickname(),
                                                _contact->getId());
    const Desktop::RemovalQuestion question = Desktop::MakeRemovalQuestion(
        _window, loc(conference ? "ConferenceDeletionAlertCaption" : "ContactDeletionAlertCaption"), text,
        loc("YesButtonTitle"), loc("NoButtonTitle"));
    QMessageBox* alert = question.box;
    QPushButton* yes = question.confirm;
    alert->setObjectName(QStringLiteral("ContactDeletionAlert"));
    auto* clear = new QCheckBox(loc("ClearHistoryOnContactDeletionConfirmation"), alert);
    // The account stores the opposite of what the box asks: a stored "don't clear" of true leaves
    // the box unchecked, and the answer is inverted again when it is stored.
    clear->setChecked(!account->contacts().dontClearUserChatHistoryOnDeletion());
    alert->setCheckBox(clear);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The question is answered later, when the account, the contact or this window's records may
    // have changed. The handler therefore keeps ids and looks both up again.
    const QString accountId = _accountConnectionId;
    const QString contactId = _contact->getId();
    connect(alert, &QMessageBox::finished, this, [this, alert, yes, clear, accountId, contactId] {
        // Any other way of closing the question, such as No or Escape, changes nothing.
        if (alert->clickedButton() != yes)
            return;
        ApplicationManager* app = _services.application();
        AccountConnection* owner = app ? app->findAccountConnectionById(accountId) : nullptr;
        const Zorq::AgentContactList* list = owner ? owner->contactList() : nullptr;
        const Zorq::AgentContact* listed = list ? list->findContact(contactId) : nullptr;
        if (!listed) {
            // The server removed it while the question was open: there is nothing to remove.
            if (_window) {
                showLeftListNote();
                updateAddButton();
            }
            return;
        }
        // Set before the deletion, so the list change it causes is already judged by id in
        // updateAddButton.
        _isChangeAccountList = true;
        owner->contacts().setDontClearUserChatHistoryOnDeletion(!clear->isChecked());
        // Passes a copy because "listed" points into the account's list, from which the deletion
        // may remove that record.
        app->deleteContact(Zorq::AgentContact(*listed));
    });
    _alert.reset(alert);
    // Returns at once; the finished handler does the rest.
    alert->open();
}

// Turns the three input fields into the list to save. Null and empty entries are dropped, one
// leading plus is removed, and the first of equal numbers keeps its place: "+7900", "7900" and
// null give just "7900".
QStringList ContactInfoQuestionnaireWindow::getNotNullPhonesFromArray(
    const ContactPhonesInputViewController::PhoneEntries& phones)
{
    QStringList cleaned;
    for (const auto& entry : phones) {
        if (!entry)
            continue;
        QString phone = TrimmedText(*entry);
        if (phone.startsWith(u'+'))
            phone.remove(0, 1);
        // Checked after the plus is removed, so the two spellings of a number count as one, and a
        // lone "+" counts as empty.
        if (!phone.isEmpty() && !cleaned.contains(phone))
            cleaned << phone;
    }
    return cleaned;
}

void ContactInfoQuestionnaireWindow::saveChangedPhonesAction()
{
    ApplicationManager* app = _services.application();
    // A change of a contact no longer listed would go to the server for nobody.
    if (_phonesKeptAfterRemoval)
        return;
    // With nothing to save, the button simply closes the window. The flag makes windowShouldClose
    // pass without a question.
    if (!_contact || !isPhonesSectionShown() || !_communicationInfoViewController->isPhonesChanged() || !app) {
        _userNotWantToSaveChanges = true;
        performClose();
        return;
    }
    const QStringList phones = getNotNullPhonesFromArray(_communicationInfoViewController->newPhonesArray());
    // The edits go into a copy, so _contact keeps the confirmed phones if the change fails.
    Zorq::AgentContact copy(*_contact);
    const int32_t selected = copy.selectedPhoneIndex();
    // Cleared first, otherwise going from three phones to two would leave the old third one in
    // place.
    copy.setPhonesString(QString());
    for (int i = 0; i < phones.size(); ++i)
        copy.setPhoneAt(i, phones.at(i));
    // Keeps the selected phone within the new list: index 2 with two phones left becomes 1, and
    // with no phones it becomes 0.
    copy.setSelectedPhoneIndex(phones.isEmpty() ? 0 : std::min<int32_t>(selected, int32_t(phones.size()) - 1));
    // Prepares the close that follows a confirmed save: the fields still count as changed then,
    // and without the flag windowShouldClose would ask about them.
    _userNotWantToSaveChanges = true;
    // Read back from the copy rather than taken from the typed list, so onContactChanged compares
    // two values of the same record form.
    _savingPhones = copy.phones();
    startActivityAnimation();
    // The window stays open here. onContactChanged closes it on success, while
    // onContactOperationResult and onConnectionError end the wait on failure.
    app->modifyContact(copy);
}

void ContactInfoQuestionnaireWindow::performClose()
{
    if (!_window)
        return;
    // A host's filter asks windowShouldClose(); alone, the close event does.
    _window->close();
}

// Answers whether the window may close now. When phones are unsaved it opens a question and
// returns false; the question's handler then closes the window by a new close request if the user
// agrees.
bool ContactInfoQuestionnaireWindow::windowShouldClose()
{
    // The permission is good for one close and is used up here, so a later close asks again.
    if (_userNotWantToSaveChanges) {
        _userNotWantToSaveChanges = false;
        return true;
    }
    // Phones typed for a contact the server took out of the list cannot be
    // saved (the note says so): there is nothing to ask.
    if (!_contact || !isPhonesSectionShown() || !_communicationInfoViewController->isPhonesChanged() ||
        _phonesKeptAfterRemoval)
        return true;
    // Another question is already open, possibly the one about removal. The window waits for it
    // instead of stacking a second one.
    if (_alert)
        return false;
    auto* alert = new QMessageBox(QMessageBox::Warning, QString(), loc("SaveChangesAlertTitle"),
                                  QMessageBox::NoButton, _window);
    alert->setObjectName(QStringLiteral("SaveChangesAlert"));
    alert->setInformativeText(loc("SaveChangesAlertMessage"));
    QPushButton* save = alert->addButton(loc("SaveButtonTitle"), QMessageBox::AcceptRole);
    QPushButton* cancel = alert->addButton(loc("CancelButtonTitle"), QMessageBox::RejectRole);
    QPushButton* dontSave = alert->addButton(loc("DontSave"), QMessageBox::DestructiveRole);
    alert->setDefaultButton(save);
    alert->setEscapeButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QMessageBox::finished, this, [this, alert, save, cancel, dontSave] {
        // No clicked button means the question was dismissed in some other way, which counts as
        // Cancel.
        QAbstractButton* clicked = alert->clickedButton();
        alertDidEndSaveAlert(clicked == save ? 1000 : clicked == dontSave ? 1002 : clicked == cancel || !clicked ? 1001 : -1);
    });
    _alert.reset(alert);
    alert->open();
    // The question has only been opened, so this close request is refused in the meantime.
    return false;
}

// The codes come from the question's handler: 1000 saves, 1001 keeps the window open with the
// typed phones, 1002 closes without saving.
void ContactInfoQuestionnaireWindow::alertDidEndSaveAlert(int returnCode)
{
    switch (returnCode) {
    case 1000:
        // Does not close right away: the window goes when the changed contact comes back.
        saveChangedPhonesAction();
        break;
    case 1001:
        break;
    case 1002:
        // The question is modal to the window about to close, so it is taken off the screen first.
        if (_alert)
            _alert->hide();
        // Without the flag, performClose would lead back to windowShouldClose and to the same
        // question.
        _userNotWantToSaveChanges = true;
        performClose();
        break;
    default:
        Q_ASSERT_X(false, "ContactInfoQuestionnaireWindow", qPrintable(QStringLiteral("Unknown button return: %1").arg(returnCode)));
        break;
    }
}

void ContactInfoQuestionnaireWindow::openPage(const QString& base)
{
    // The profile is preferred. The cast gives both branches of the conditional the common base
    // type.
    const Zorq::AgentContactInfoBase* record = _contactInfo ? static_cast<const Zorq::AgentContactInfoBase*>(_contactInfo.get())
                                                            : _contact.get();
    ApplicationManager* app = _services.application();
    if (!record || !app)
        return;
    // A record without a profile path yields no address, and then nothing is opened.
    if (const std::optional<QUrl> url = Desktop::ProfilePageUrl(base, record->getProfilePath()))
        app->confirmAndOpenUrl(*url, ApplicationManager::kOpenUrlWithAuth, _accountConnectionId);
}

void ContactInfoQuestionnaireWindow::photosAction()
{
    openPage(WebPagesSettings::current().photoBase);
}

void ContactInfoQuestionnaireWindow::druvoAction()
{
    openPage(WebPagesSettings::current().socialBase);
}

// The two links are told apart by the label, as both carry the same placeholder address; the url
// argument is therefore ignored.
bool ContactInfoQuestionnaireWindow::didHyperlinkClick(HyperLinkLabel* label, const QUrl&)
{
    if (!_contact)
        return true;
    if (label == _answerBlogLabel) {
        BlogEditorWindowController* editor = _services.openBlogEditorWindowInWindow(
            _window, accountConnection(), _blogBaloonBackgroundView, _contact.get());
        if (editor) {
            _blogEditor = editor;
            // The editor may be hidden or destroyed, and both lead to the same handler. It cuts
            // all connections to a live editor, so a later destruction does not run it a second
            // time.
            connect(editor, &BlogEditorWindowController::windowDidOrderOut, this,
                    &ContactInfoQuestionnaireWindow::blogEditorDidHide);
            connect(editor, &QObject::destroyed, this, &ContactInfoQuestionnaireWindow::blogEditorDidHide);
            _blogBaloonBackgroundView->hide();
        }
    } else if (label == _viewCompleteBlogLabel) {
        if (ApplicationManager* app = _services.application())
            app->links().openDruvoForContactBlog(*_contact);
    }
    return true;
}

void ContactInfoQuestionnaireWindow::blogEditorDidHide()
{
    if (_blogEditor)
        disconnect(_blogEditor, nullptr, this, nullptr);
    // Cleared before anything is shown, since updateBlogInfo keeps the balloon hidden for as long
    // as an editor is remembered.
    _blogEditor = nullptr;
    // Without a contact the balloon stays hidden, as in updateBlogInfo.
    if (_window && _contact)
        _blogBaloonBackgroundView->show();
}

bool ContactInfoQuestionnaireWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Once the window has been handed over, its host asks windowShouldClose; asking here as well
    // would put the same question twice. Returning true after ignore() keeps the close event from
    // reaching the window.
    if (watched == _window && event->type() == QEvent::Close && !windowHandedOver() && !windowShouldClose()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- reactions ----

bool ContactInfoQuestionnaireWindow::hears(const AccountConnection& account) const
{
    // Notices before the window is built or from another account are dropped. Accounts are
    // compared by address against a fresh lookup.
    return _window && &account == accountConnection();
}

// Follows the person through list changes. A contact still listed is copied afresh, a vanished one
// is dropped unless the user is busy with its phones, and a window without a contact picks one up
// once the profile's id appears in the list.
void ContactInfoQuestionnaireWindow::onContactListChanged(AccountConnection& account, const Zorq::AgentContactList& list)
{
    if (!hears(account))
        return;
    bool changed = false;
    if (_contact) {
        if (const Zorq::AgentContact* listed = list.findSameContact(*_contact)) {
            *_contact = *listed;
            // The contact is back in the list, so its phones can be saved again and the note has
            // to go.
            _phonesKeptAfterRemoval = false;
            _leftListNote->hide();
        } else if (holdsUsersPhones()) {
            // Gone while the user was in its phones: they stay in their
            // fields (nothing else changes under the user), unsaved; what
            // needs the list (removing the contact) is offered no more.
            _phonesKeptAfterRemoval = true;
            _saveButton->setEnabled(false);
            showLeftListNote();
            updateAddButton();
            return;
        } else {
            _contact.reset();
        }
        changed = true;
    }
    // Also runs right after the contact was dropped above, so an entry listed under the profile's
    // id can take its place at once.
    if (!_contact && _contactInfo) {
        if (const Zorq::AgentContact* listed = list.findContact(_contactInfo->getId())) {
            _contact = std::make_unique<Zorq::AgentContact>(*listed);
            changed = true;
        }
    }
    // Done before the refresh, so the status shown from the profile agrees with the contact's.
    if (_contact && _contactInfo)
        _contactInfo->copyStatus(*_contact);
    if (changed) {
        updateTheInterface();
        updateAddButton();
    }
}

// Takes over status and contact updates for the person shown, and recognises the confirmation of a
// phone save.
void ContactInfoQuestionnaireWindow::onContactChanged(AccountConnection& account, const Zorq::AgentContact& updated,
                                                      AccountProperty property)
{
    if ((property != kAccountPropContactStatus && property != kAccountPropContact) || !hears(account))
        return;
    // A window opened from a profile may have no contact yet. It accepts an update with the
    // profile's id, but only from the same account, since the same id can be listed in several
    // accounts.
    const bool held = _contact && _contact->isSameContact(updated);
    const bool ofProfile =
        _contactInfo && updated.hasId(_contactInfo->getId()) && updated.accountId() == _contactInfo->accountId();
    if (!held && !ofProfile)
        return;
    if (_contact)
        *_contact = updated;
    else
        _contact = std::make_unique<Zorq::AgentContact>(updated);
    if (_contactInfo)
        _contactInfo->copyStatus(updated);
    // Only a contact update counts as confirmation, because a status update may arrive while the
    // save is still under way. If the phones differ, the wait goes on and the window is just
    // refreshed.
    if (property == kAccountPropContact && _savingPhones && updated.phones() == *_savingPhones) {
        _savingPhones.reset();
        stopActivityAnimation();
        // Passes without a question thanks to the flag set by saveChangedPhonesAction. No refresh
        // is needed for a window that is closing.
        performClose();
        return;
    }
    updateTheInterface();
    updateAddButton();
}

// Takes the person's profile out of a notice that carries profiles; other notices have none and
// are ignored.
void ContactInfoQuestionnaireWindow::onAccountChanged(AccountConnection& account, const AccountNotice& notice)
{
    const Zorq::AgentContactInfos* infos = notice.contactInfos();
    if (!infos || !hears(account))
        return;
    const QString id = _contactInfo ? _contactInfo->getId() : _contact ? _contact->getId() : QString();
    const qsizetype index = id.isEmpty() ? -1 : infos->indexOfId(id);
    if (index < 0)
        return;
    // Copied because the record found belongs to the notice.
    const Zorq::AgentContactInfo found(*infos->at(index));
    if (_contactInfo)
        *_contactInfo = found;
    else
        _contactInfo = std::make_unique<Zorq::AgentContactInfo>(found);
    // The contact's status replaces the one that came with the profile.
    if (_contact)
        _contactInfo->copyStatus(*_contact);
    // The indicator serves both the profile request and the phone save, so an arriving profile
    // must not stop it while a save is pending.
    if (!_savingPhones)
        stopActivityAnimation();
    updateTheInterface();
    updateAddButton();
    hidePexaExtraButtons();
}

// Handles a failed profile request. The error must come from this window's account, the indicator
// must be running, and the context must hold the id of one of the held records; otherwise nothing
// is shown.
void ContactInfoQuestionnaireWindow::onPropertyError(void* sender, int32_t propertyIndex, const QVariant& context,
                                                     const QString& errorMessage)
{
    if (propertyIndex != kAccountPropContactInfos || sender != static_cast<void*>(accountConnection()) ||
        !isActivityShown())
        return;
    const QString id = context.toString();
    if (!(_contact && _contact->hasId(id)) && !(_contactInfo && _contactInfo->hasId(id)))
        return;
    _services.showErrorSheetForWindow(_window, loc("DesktopNtfName_Error"),
                                                                      errorMessage, true);
    // As in onAccountChanged, a pending save keeps the indicator running.
    if (!_savingPhones)
        stopActivityAnimation();
}

// Called for any state; requestContactInfo itself checks for online. A window opened offline thus
// gets its profile once the connection is up.
void ContactInfoQuestionnaireWindow::onConnectionStateChanged(CommunicationManager*, ConnectionState)
{
    requestContactInfo();
}

// Gives up a pending save without showing a message here. Clearing the flag makes the next close
// ask about the typed phones again.
void ContactInfoQuestionnaireWindow::onConnectionError(CommunicationManager*, const QString&, bool&)
{
    if (!_savingPhones)
        return;
    _savingPhones.reset();
    _userNotWantToSaveChanges = false;
    stopActivityAnimation();
}

// Reacts to the failure of this contact's save alone. Success is left to onContactChanged, which
// sees the phones that were really stored.
void ContactInfoQuestionnaireWindow::onContactOperationResult(CommunicationManager*, const QString& contactId,
                                                              bool succeeded, const QString& errorMessage)
{
    if (succeeded || !_savingPhones || !_contact || !_contact->hasId(contactId))
        return;
    // Forgotten before the error is shown, so a later update with equal phones does not close the
    // window.
    _savingPhones.reset();
    _userNotWantToSaveChanges = false;
    _services.showErrorSheetForWindow(_window, loc("DesktopNtfName_Error"),
                                                                      errorMessage, false);
    stopActivityAnimation();
}

// Refreshes the photo whether or not the request succeeded, but just for the large size and the id
// shown, compared without regard to case.
void ContactInfoQuestionnaireWindow::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    const QString id = _contactInfo ? _contactInfo->getId() : _contact ? _contact->getId() : QString();
    if (_window && avatarType == ContactAvatarHolder::kAvatarLarge && !id.isEmpty() &&
        email.compare(id, Qt::CaseInsensitive) == 0)
        updateContactAvatar();
}

// Runs as the user edits. Save follows the edits while the contact is listed; after it has left
// the list Save stays off, and the note is rewritten because its wording depends on whether
// anything is typed.
void ContactInfoQuestionnaireWindow::contactCommunicationInfoViewControllerPhoneDidChange(
    ContactCommunicationInfoViewController* controller)
{
    _saveButton->setEnabled(!_phonesKeptAfterRemoval && controller->isPhonesChanged());
    if (_phonesKeptAfterRemoval)
        showLeftListNote();
}

void ContactInfoQuestionnaireWindow::showLeftListNote()
{
    // "The phones typed here" only once the user typed some.
    const bool typed = isPhonesSectionShown() && _communicationInfoViewController->isPhonesChanged();
    _leftListNote->setText(Platform::StringWithFormat(
        loc(typed ? "ProfileContactLeftListNote" : "ProfileContactLeftListUntypedNote"), getContactNickName()));
    _leftListNote->show();
}

// Decides whether onContactListChanged may drop a vanished contact. Focus inside the block is
// enough, even with nothing typed yet, so the fields do not disappear under a user about to type.
bool ContactInfoQuestionnaireWindow::holdsUsersPhones() const
{
    if (!isPhonesSectionShown())
        return false;
    const QWidget* focus = QApplication::focusWidget();
    return _communicationInfoViewController->isPhonesChanged() ||
           (focus && _communicationInfoViewController->view()->isAncestorOf(focus));
}
