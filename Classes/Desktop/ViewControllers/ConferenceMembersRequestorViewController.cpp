/*
 * Lays a label and a busy bar over a conference's member list to show whether the members are
 * loading, loaded, out of reach or gone with the conference. requestMembers chooses the state from
 * the conference and the connection and, when online, sends the request; contact notices then move
 * the view on. A change of connection runs that choice again, while a change of the contact list
 * only repeats the request. The members controller must have its conference before view() is first
 * called, because the setup is done once.
 */
#include "ConferenceMembersRequestorViewController.h"

#include "ContactListViewController.h"

#include "Classes/Desktop/Views/DesktopShell.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QWidget>

namespace {

// Returns the pointer by reference, so the same function serves to read the shared host and to
// replace it.
ContactListViewHost*& sharedHost()
{
    static ContactListViewHost* host = nullptr;
    return host;
}

bool isClosedConference(const Zorq::AgentContact& contact)
{
    return contact.isConference() && (contact.serverFlags() & Zorq::kServerFlagConferenceGone);
}

// Members the server sent, not the placeholder left by an unanswered request.
bool hasRealMembers(const Zorq::AgentContact& conference)
{
    return conference.hasConferenceMembers() && !conference.hasPlaceholderMembers();
}

}  // namespace

// A host passed in wins over the shared one. The shared host is read here and not later, so
// replacing it affects only the requestors made afterwards.
ConferenceMembersRequestorViewController::ConferenceMembersRequestorViewController(
    const Desktop::PaneContext& context, ContactListViewHost* host, QObject* parent)
    : QObject(parent),
      _app(context.application),
      _membersController(std::make_unique<ContactListViewController>(context, host ? host : sharedHost()))
{
}

ConferenceMembersRequestorViewController::~ConferenceMembersRequestorViewController()
{
    // The call that began the listening, now with null in place of the new account. It is skipped
    // when awakeFromNib found no conference, as nothing was begun then.
    if (_awake)
        ListenToAccountConnection(_account, nullptr, this, this);
    // The list's widget lives in this view: the controller goes first, then the view.
    _membersController.reset();
    _view.reset();
}

void ConferenceMembersRequestorViewController::setSharedMembersListHost(ContactListViewHost* host)
{
    sharedHost() = host;
}

ContactListViewHost* ConferenceMembersRequestorViewController::sharedMembersListHost()
{
    return sharedHost();
}

QWidget* ConferenceMembersRequestorViewController::view()
{
    // The widgets are made on the first call, so a requestor that is never shown builds none of
    // its own.
    if (!_view)
        awakeFromNib();
    return _view;
}

// The list fills the view; the label and the spinner lie over it.
void ConferenceMembersRequestorViewController::awakeFromNib()
{
    _view.reset(new QWidget);
    _view->setObjectName(QStringLiteral("ConferenceMembersRequestorView"));
    _view->resize(kViewWidth, kViewHeight);
    auto* layout = new QGridLayout(_view);
    layout->setContentsMargins(0, 0, 0, 0);
    _infoLabel = new QLabel(_view);
    _infoLabel->setTextFormat(Qt::PlainText);  // the closed text names the conference
    _infoLabel->setWordWrap(true);
    _infoLabel->setAlignment(Qt::AlignCenter);
    _activityView = new QProgressBar(_view);
    _activityView->setMaximumWidth(80);
    _activityView->setTextVisible(false);
    _activityView->hide();
    layout->addWidget(_infoLabel, 0, 0, Qt::AlignCenter);
    layout->addWidget(_activityView, 0, 0, Qt::AlignTop | Qt::AlignHCenter);

    // Without a conference the view stays a frame with an empty label. Later calls of view()
    // return that frame and do not come back here, because _view is set by now.
    const Zorq::AgentContact* conference = _membersController->parentConference();
    if (!conference)
        return;
    _awake = true;
    // Comes before requestMembers, which judges the connection by _account.
    ListenToAccountConnection(_account, _app.findAccountConnectionById(conference->accountId()), this, this);
    _membersController->awakeFromNib();
    QWidget* list = _membersController->view();
    list->setParent(_view);
    layout->addWidget(list, 0, 0);
    // The list was parented last and so lies on top of its siblings in the same grid cell; the
    // label and the bar have to be raised above it.
    _infoLabel->raise();
    _activityView->raise();
    requestMembers();
}

bool ConferenceMembersRequestorViewController::isOnline() const
{
    // No account and no client both count as offline.
    CommunicationManager* client = _account ? _account->communicationManager() : nullptr;
    return client && client->connectionState() == CommunicationManager::kStateOnline;
}

void ConferenceMembersRequestorViewController::requestMembers()
{
    const Zorq::AgentContact* conference = _membersController->parentConference();
    if (!conference)
        return;
    // Closed is tested before the connection, so a conference that has ended says so even offline
    // and is not requested again.
    if (isClosedConference(*conference))
        updateClosedState();
    else if (!isOnline())
        updateDisconnectedState(*conference);
    else
        startMembersLoad();
}

void ConferenceMembersRequestorViewController::startMembersLoad()
{
    const Zorq::AgentContact* conference = _membersController->parentConference();
    if (!conference || !_account)
        return;
    // Known members stay on view during a refresh, with only the bar showing that it runs;
    // otherwise the list gives way to the loading text.
    if (hasRealMembers(*conference)) {
        _infoLabel->clear();
        setListHidden(false);
    } else {
        setListHidden(true);
        _infoLabel->setText(Zorq::loc(QStringLiteral("ConferenceMembersLoadingLabelCaption")));
    }
    // Started before the request goes out, so that an answer arriving within the call can still
    // stop it.
    showActivity(true);
    if (CommunicationManager* client = _account->communicationManager())
        client->requestConferenceMembers(*conference);
}

void ConferenceMembersRequestorViewController::updateDisconnectedState(const Zorq::AgentContact& conference)
{
    // Known members stay as they are.
    if (hasRealMembers(conference)) {
        _infoLabel->clear();
    } else {
        setListHidden(true);
        _infoLabel->setText(Zorq::loc(QStringLiteral("ConferenceMembersCannotGetLabelCaption")));
    }
    showActivity(false);
}

void ConferenceMembersRequestorViewController::updateLoadedState()
{
    _infoLabel->clear();
    showActivity(false);
    setListHidden(false);
}

void ConferenceMembersRequestorViewController::updateClosedState()
{
    // The text is a format naming the conference.
    const Zorq::AgentContact* conference = _membersController->parentConference();
    _infoLabel->setText(Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatConferenceNotExistsText")),
                                                   conference ? conference->getDisplayName() : QString()));
    showActivity(false);
    setListHidden(true);
}

void ConferenceMembersRequestorViewController::showActivity(bool show)
{
    // A busy bar moves only while its range is empty.
    _activityView->setRange(0, show ? 0 : 1);
    _activityView->setVisible(show);
}

bool ConferenceMembersRequestorViewController::isActivityAnimating() const
{
    // isHidden looks at the bar's own flag, so the answer holds even while the window around it is
    // not shown. A maximum of 0 is the range showActivity(true) sets; stopping sets it to 1.
    // Before the view is made there is no bar, and the answer is false.
    return _activityView && !_activityView->isHidden() && _activityView->maximum() == 0;
}

void ConferenceMembersRequestorViewController::setListHidden(bool hidden)
{
    if (QWidget* list = _membersController->view())
        list->setHidden(hidden);
}

// ---- notices ----

void ConferenceMembersRequestorViewController::onContactChanged(AccountConnection& account,
                                                                const Zorq::AgentContact& contact,
                                                                AccountProperty property)
{
    const Zorq::AgentContact* conference = _membersController->parentConference();
    // The account is compared by address, the contact by isSameContact, since the notice may bring
    // another object for the same conference.
    if (property != kAccountPropContact || !conference || &account != _account || !contact.isSameContact(*conference))
        return;
    // The state is read from the contact in the notice, not from the controller's conference.
    // Closed comes first, so a conference that has ended never shows as loaded, whatever members
    // it still has.
    if (isClosedConference(contact))
        updateClosedState();
    else if (contact.hasPlaceholderMembers())
        updateDisconnectedState(contact);
    else
        updateLoadedState();
}

void ConferenceMembersRequestorViewController::onContactListChanged(AccountConnection& account,
                                                                    const Zorq::AgentContactList& list)
{
    // The list changed under the conference: ask again, the label stays. A
    // conference that ended is asked nothing: the request would add it to the
    // list again, and its answer change the list once more.
    const Zorq::AgentContact* conference = _membersController->parentConference();
    // Nothing is asked while offline: the notice of the next connection runs requestMembers
    // anyway. A list that does not hold the conference is ignored too.
    if (!conference || &account != _account || !isOnline() || isClosedConference(*conference) ||
        !list.findSameContact(*conference))
        return;
    if (CommunicationManager* client = _account->communicationManager())
        client->requestConferenceMembers(*conference);
}

void ConferenceMembersRequestorViewController::onConnectionStateChanged(CommunicationManager* client, ConnectionState)
{
    // The state passed in is not used, as requestMembers asks the client itself. Going offline
    // thus leads to the disconnected text or leaves the known members, and coming online starts a
    // load.
    if (_account && client == _account->communicationManager())
        requestMembers();
}
