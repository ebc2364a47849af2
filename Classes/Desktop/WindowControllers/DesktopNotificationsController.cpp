/*
 * Turns events about contacts, chats, mail and the application into desktop notices, handed to a
 * notification bridge, and turns clicks on them into an opened chat or link. A notify method
 * checks the preferences, builds the texts and an identifier, then takes one of two routes, chosen
 * by useNotificationCenter(): without a picture and with user info for the click, or with a
 * picture and the record's own click context. Records wait in _ntfAvatarsQueue so that a picture
 * arriving later can be posted again under the same identifier, which replaces the notice.
 * _clickTargets maps the identifiers of posted notices to what a click needs, and a click or close
 * takes the entry out.
 */
#include "DesktopNotificationsController.h"

#include "XmlAlertWrapper.h"

#include "Classes/Desktop/Views/ContactStatusHolder.h"

#include "Classes/Desktop/ViewHelpers/ChatDialogMessagesViewProcessor.h"
#include "Classes/Desktop/ViewHelpers/ChatDialogSmilesProcessor.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/AvatarSubsystem/AvatarManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DateFunctions.h"
#include "CoreLogic/DataModel/SystemUtils.h"
#include "CoreLogic/DataModel/TextFunctions.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include "Platform/DBusNotifications.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QStringList>

namespace {

// The avatar type used throughout: icons are looked up and fetched with it, and
// amDidFinishRequest() ignores answers about other types.
constexpr int kSmallAvatar = 1;
// In points, not pixels: convertAvatarImageData() enlarges pictures narrower than this.
constexpr double kAvatarMinimumWidth = 45.0;

// Keys of the user info map. The sending methods write them and clicked() reads them back, so both
// sides must use the same ones.
const QString kContactFullIdKey = QStringLiteral("contactFullId");
const QString kClickContextKey = QStringLiteral("clickContext");

using Platform::loc;

QString fullIdOf(const Zorq::AgentContact& contact)
{
    return ApplicationManager::contactFullId(contact);
}

// A picture that cannot be opened gives empty bytes, and the notice is then posted without an icon
// rather than not at all.
QByteArray bundleImageData(const char* name)
{
    QFile file(Zorq::ImagePathNamed(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pictures are only fetched from the web.
bool isLoadableIconUrl(const QUrl& url)
{
    // An address without a scheme, such as "pic.png", has an empty one here and is refused like
    // file: or data: addresses.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

// The host is kept by reference and is asked for its avatar manager again in the destructor, so it
// must outlive this object.
DesktopNotificationsController::DesktopNotificationsController(
    DesktopNotificationsHost& host, std::unique_ptr<Platform::DesktopNotificationBridge> bridge,
    DesktopNotificationsSettings settings)
    : _host(host), _bridge(std::move(bridge)), _settings(std::move(settings))
{
    if (AvatarManager* avatars = _host.avatarManager())
        avatars->addEventDelegate(this);
    // Both callbacks capture this, which is why the destructor clears them: the bridge must not
    // call into a destroyed controller. Only the identifier is used, the numeric id is dropped.
    _bridge->clicked = [this](uint32_t, const QString& identifier) { clicked(identifier); };
    _bridge->closed = [this](uint32_t, const QString& identifier, bool) { closed(identifier); };
    checkInstalledState();
}

DesktopNotificationsController::~DesktopNotificationsController()
{
    if (AvatarManager* avatars = _host.avatarManager())
        avatars->removeEventDelegate(this);
    _bridge->clicked = nullptr;
    _bridge->closed = nullptr;
}

// Keys, not shown texts: the methods below pass the localized form of one of these as the name of
// each notice they build.
QStringList DesktopNotificationsController::notificationNameKeys()
{
    return {QStringLiteral("DesktopNtfName_ContactBirthDay"), QStringLiteral("DesktopNtfName_ContactIsOnline"),
            QStringLiteral("DesktopNtfName_ContactChangedStatus"), QStringLiteral("DesktopNtfName_NewIM"),
            QStringLiteral("DesktopNtfName_NewConferenceIM"), QStringLiteral("DesktopNtfName_NewEmail"),
            QStringLiteral("DesktopNtfName_FriendsAction"), QStringLiteral("DesktopNtfName_NewMicropost"),
            QStringLiteral("DesktopNtfName_GeoLocation"), QStringLiteral("DesktopNtfName_Information"),
            QStringLiteral("DesktopNtfName_Error")};
}

// Once the bridge has been seen running the answer stays true and is not asked again. Until then
// each notify method that calls this asks anew, so a notification service started late is still
// found.
void DesktopNotificationsController::checkInstalledState()
{
    if (!_canNotify)
        _canNotify = _bridge->isRunning();
}

// The contact's own mask is always tested. The general mask is tested only on request: message and
// micropost notices have their own preference switch instead, and a birthday notice that stands in
// passes it by.
bool DesktopNotificationsController::contactAllows(const Zorq::AgentContact& contact, uint32_t bit,
                                                   bool checkPreference) const
{
    if (checkPreference && !(_host.preferences().allowedNotifications() & bit))
        return false;
    return contact.allowedNotifications() & bit;
}

// ---- kinds ----

bool DesktopNotificationsController::notifyOnContactBecameOnline(const Zorq::AgentContact& contact)
{
    // The result tells whether a notice was handed over, here as in the other notify methods;
    // false means a setting or missing data held it back.
    checkInstalledState();
    if (!contactAllows(contact, kOnlineBit, true))
        return false;
    const QString fullId = fullIdOf(contact);
    // The status notice uses the same "on_" prefix, so one contact has at most one presence notice
    // and the later event replaces the earlier.
    const QString identifier = QStringLiteral("on_") + fullId;
    const QString name = loc("DesktopNtfName_ContactIsOnline");
    if (_host.preferences().useNotificationCenter()) {
        // No record is made on this route: the click target carries the contact's full id in its
        // user info, and there is no picture to wait for.
        sendNotificationToNotificationCenter(contact.nickname(), loc("DesktopNtfContactIsOnline"), name, identifier,
                                             {{kContactFullIdKey, fullId}});
        return true;
    }
    notifyWithContact(&contact, createNtfData(contact.nickname(), loc("DesktopNtfContactIsOnline"), name, identifier, fullId));
    return true;
}

// Works as the online notice does, but the two routes use different texts: a caption with the
// status appended for the notification center, a format with the status put inside it otherwise.
bool DesktopNotificationsController::notifyOnContactChangedStatus(const Zorq::AgentContact& contact)
{
    checkInstalledState();
    if (!contactAllows(contact, kStatusBit, true))
        return false;
    const QString fullId = fullIdOf(contact);
    const QString identifier = QStringLiteral("on_") + fullId;
    const QString name = loc("DesktopNtfName_ContactChangedStatus");
    const QString statusText = ShownStatusTitle(contact);
    if (_host.preferences().useNotificationCenter()) {
        sendNotificationToNotificationCenter(contact.nickname(), loc("NotificationCenterChangedStatusToCaption") + statusText,
                                             name, identifier, {{kContactFullIdKey, fullId}});
        return true;
    }
    const QString text = Platform::StringWithFormat(loc("DesktopNtfContactChangedStatus"), statusText);
    notifyWithContact(&contact, createNtfData(contact.nickname(), text, name, identifier, fullId));
    return true;
}

bool DesktopNotificationsController::notifyOnContactChatMessage(const Zorq::AgentContact& contact,
                                                                const Zorq::AgentChatMessage& message)
{
    // The checks come first, then the text is chosen by conference, unread count and whether the
    // text may be shown. While offline messages are still arriving the notice is only stored and
    // the result is false; fireUnseenNoticesAboutMessages() delivers it later.
    checkInstalledState();
    AgentDataHolder& prefs = _host.preferences();
    if (!prefs.notifyAboutNewChatMsg() || !contactAllows(contact, kMessageBit, false))
        return false;
    const bool conference = message.isConference();
    // A conference message must pass this general bit as well as the contact's own message bit
    // tested above.
    if (conference && !(prefs.allowedNotifications() & kConferenceBit))
        return false;
    // A conference message without a known member still needs an author for its formats, so it
    // gets the "unknown" title.
    const QString author = conference && message.conferenceMember() ? message.conferenceMember()->nickname()
                                                                    : loc("StatusTitleUnknown");
    // One notice per chat, replaced as messages come: a burst shows the count
    // and the latest text instead of a notice per message.
    const QString fullId = fullIdOf(contact);
    const QString name = conference ? loc("DesktopNtfName_NewConferenceIM") : loc("DesktopNtfName_NewIM");
    const int64_t unread = _host.numberOfContactUnreadChatMessages(contact);
    // A call record says which call it was, then how it went ("Incoming
    // call: 00:42", "Incoming call: no connection could be made"): the two
    // are no one sentence, in Russian least of all.
    const QString latest = message.isFileTransfer() ? loc("IncomeFileCaption")
                           : message.isCallRecord()
                               ? (message.callOutcome().isEmpty()
                                      ? Zorq::loc(message.callDirectionKey())
                                      : Zorq::loc(message.callDirectionKey()) + QStringLiteral(": ") + message.callOutcome())
                               : ShortenedText(ChatDialogSmilesProcessor::parseSmileTaggedText(message.text(), nullptr, false),
                                               kMessageTextLength);
    // A stranger's message held back until the user accepts them (anti-spam
    // "ask first"): the notice names the sender as the chat's bar does and
    // shows nothing of what they wrote, as the chat itself shows nothing yet.
    const bool heldBack = contact.contactNumber().toLongLong() < 0 && !message.isAuthRequest() &&
                          prefs.confirmTmpContactsMessages();
    // A held back sender overrides everything else. For others, file transfers and call records
    // show their text even when message texts are switched off, because it is a caption or a call
    // result and not what somebody wrote.
    const bool showText =
        !heldBack && (prefs.showChatMsgTextInNotifications() || message.isFileTransfer() || message.isCallRecord());
    // An invitation's title names the conference: its text names who invited, once.
    const Zorq::AgentContact* inviter = message.conferenceMember();
    // The order matters: an invitation is handled before the unread count, so it keeps its own
    // wording when other messages are waiting. With 3 unread and the text shown, a conference
    // gives the count, the author and the latest text; with 0 or 1 unread no count appears.
    QString text;
    if (conference && message.isAuthRequest()) {
        // The inviter is named only when it is someone other than the conference contact itself,
        // whose name is already in the title.
        text = inviter && inviter->getId() != contact.getId()
                   ? Platform::StringWithFormat(loc("DesktopNtfConferenceInvitationFrom"), inviter->nickname())
                   : loc("DesktopNtfConferenceInvitation");
    } else if (unread >= 2 && showText) {
        text = conference ? Platform::StringWithFormat(loc("DesktopNtfNewConferenceIMFewText"), unread, author, latest)
                          : Platform::StringWithFormat(loc("DesktopNtfNewIMFewText"), unread, latest);
    } else if (unread >= 2) {
        // With several unread and the text hidden, the time of the latest message takes the place
        // of its text.
        const QString time = ChatRowTimeCaption(message.time(), false);
        text = conference ? Platform::StringWithFormat(loc("DesktopNtfNewConferenceIMFew"), unread, author, time)
                          : Platform::StringWithFormat(loc("DesktopNtfNewIMFew"), unread, time);
    } else if (showText) {
        text = conference ? Platform::StringWithFormat(QStringLiteral("%@: %@"), author, latest) : latest;
    } else {
        text = conference ? Platform::StringWithFormat(loc("DesktopNtfNewConferenceIMOne"), author)
                          : loc("DesktopNtfNewIMOne");
    }
    // The bare full id serves as identifier and as click context. Having no line break, the
    // context is read by clicked() as a contact to open and not as a link.
    const std::shared_ptr<DesktopNtfData> ntf =
        createNtfData(heldBack ? contact.getDisplayName() : contact.nickname(), text, name, fullId, fullId);
    if (_host.waitForAllOfflineMessages()) {
        // Only the latest notice of a contact is kept: the one it replaces goes with its record.
        const auto earlier = _unseenNoticesAboutMessages.constFind(fullId);
        // createNtfData() returns the record already queued under this identifier, so the two are
        // usually the same object, and dropping it would lose the notice just written. They differ
        // when the earlier record has left the queue in the meantime.
        if (earlier != _unseenNoticesAboutMessages.cend() && earlier->ntf != ntf)
            dropRecord(earlier->ntf);
        _unseenNoticesAboutMessages.insert(fullId, {ntf, {{kContactFullIdKey, fullId}}});
        return false;
    }
    deliverRecord(&contact, ntf, {{kContactFullIdKey, fullId}});
    return true;
}

// A post without text gives no notice. The click leads to the post itself, through a link built
// from the ids found in the message.
bool DesktopNotificationsController::notifyOnContactMicropostMessage(const Zorq::AgentContact& contact,
                                                                     const Zorq::AgentChatMessage& message)
{
    checkInstalledState();
    if (message.text().isEmpty() || !_host.preferences().notifyAboutNewContactBlogMsg() ||
        !contactAllows(contact, kMicropostBit, false))
        return false;
    const QString fullId = fullIdOf(contact);
    const QString path = Desktop::ChatDialogMessagesViewProcessor::extractBlogMessageOriginatorAndPostId(message, nullptr, nullptr);
    // The form performLink() expects: the contact's full id, a line break, then the address. A
    // path of "7/9" gives an address ending in "/7/9".
    const QString clickContext =
        Platform::StringWithFormat(QStringLiteral("%@\n%@://%@/%@"), fullId, QStringLiteral("zorq"), QStringLiteral("druvo"), path);
    const std::shared_ptr<DesktopNtfData> ntf =
        createNtfData(Platform::StringWithFormat(loc("DesktopNtfNewMicropostTitle"), contact.nickname()),
                      ShortenedText(message.text(), kMicropostTextLength), loc("DesktopNtfName_NewMicropost"),
                      QStringLiteral("mb_") + fullId, clickContext);
    // With both keys a click in the notification center opens the contact's chat and follows the
    // link. On the other route the record's context has a line break, so only the link is followed
    // and the application is brought forward.
    deliverRecord(&contact, ntf, {{kClickContextKey, clickContext}, {kContactFullIdKey, fullId}});
    return true;
}

bool DesktopNotificationsController::notifyOnInboxState(const Zorq::AgentContact& selfContact, int64_t totalEmails,
                                                        int64_t unreadEmails)
{
    checkInstalledState();
    if (!_host.preferences().notifyAboutNewEmailMsg())
        return false;
    // The account's own contact stands for the mailbox: its full id tells performLink() which
    // account the web mail page is opened for.
    const QString fullId = fullIdOf(selfContact);
    const QString clickContext = fullId + u'\n' + _settings.webMailBase + QStringLiteral("/start");
    const std::shared_ptr<DesktopNtfData> ntf =
        createNtfData(loc("DesktopNtfCaptionEmailsCnt"),
                      Platform::StringWithFormat(loc("DesktopNtfEmailsCnt"), unreadEmails, totalEmails),
                      loc("DesktopNtfName_NewEmail"), QStringLiteral("em_") + fullId, clickContext);
    // The "em_" identifier is shared with notifyOnNewEmail(), so an account shows one mail notice
    // at a time, either the counts or the newest message. The picture is used only outside the
    // notification center.
    deliverWithPicture(ntf, {{kClickContextKey, clickContext}}, "EmailBigMac.png");
    return true;
}

bool DesktopNotificationsController::notifyOnNewEmail(const Zorq::AgentContact& selfContact, const QString& from,
                                                      const QString& subject, const QString& msgId)
{
    checkInstalledState();
    if (!_host.preferences().notifyAboutNewEmailMsg())
        return false;
    const QString fullId = fullIdOf(selfContact);
    // The id comes from the server: it stays inside the query.
    const QString clickContext =
        fullId + u'\n' + _settings.webMailMessagePrefix + QString::fromLatin1(QUrl::toPercentEncoding(msgId));
    // The sender and the subject form the body, with an empty line between them.
    const std::shared_ptr<DesktopNtfData> ntf =
        createNtfData(loc("DesktopNtfCaptionNewEmail"), Platform::StringWithFormat(QStringLiteral("%@\n\n%@"), from, subject),
                      loc("DesktopNtfName_NewEmail"), QStringLiteral("em_") + fullId, clickContext);
    deliverWithPicture(ntf, {{kClickContextKey, clickContext}}, "EmailBigMac.png");
    return true;
}

// Beyond the two masks the contact must be online and have a described location, since the
// description is both the text of the notice and the label passed for the map link.
bool DesktopNotificationsController::notifyOnContactGeoLocation(const Zorq::AgentContact& contact)
{
    checkInstalledState();
    if (!contactAllows(contact, kLocationBit, true) || !contact.isOnline() || contact.locationDescription().isEmpty())
        return false;
    const QString fullId = fullIdOf(contact);
    const QString clickContext =
        fullId + u'\n' + MapUrlForCoordinates(contact.locationDescription(), contact.latitude(), contact.longitude());
    const std::shared_ptr<DesktopNtfData> ntf = createNtfData(
        contact.nickname(), Platform::StringWithFormat(loc("DesktopNtfContactChangedGeoLocation"), contact.locationDescription()),
        loc("DesktopNtfName_GeoLocation"), QStringLiteral("geo_") + fullId, clickContext);
    // No user info is passed, so a click in the notification center only brings the application
    // forward; the map link in the record works on the other route.
    deliverRecord(&contact, ntf, {});
    return true;
}

bool DesktopNotificationsController::notifyOnContactBirthDay(const Zorq::AgentContact& contact, bool standingIn)
{
    checkInstalledState();
    // When standing in, the general birthday preference is skipped, but a contact whose own mask
    // excludes birthdays still gets no notice.
    if (!contactAllows(contact, kBirthdayBit, !standingIn))
        return false;
    const QString reminder = BirthdayReminderText(contact);
    // Null, not empty, is the sign that there is nothing to remind of.
    if (reminder.isNull())
        return false;
    const QString fullId = fullIdOf(contact);
    const std::shared_ptr<DesktopNtfData> ntf =
        createNtfData(contact.nickname(), reminder, loc("DesktopNtfName_ContactBirthDay"), fullId, fullId);
    deliverWithPicture(ntf, {}, "BirthdayIconMac.png");
    return true;
}

// The general mask is tested here and not in notifyOnNewAlert(), so a direct caller of that method
// must decide for itself whether the alert is wanted.
bool DesktopNotificationsController::notifyWithXml(const QByteArray& xml, const Zorq::AgentContactList& contactList)
{
    checkInstalledState();
    if (!(_host.preferences().allowedNotifications() & kFriendsActionBit))
        return false;
    const XmlAlertWrapper alert(xml, contactList);
    // The contact is dereferenced below, so this test has to come first.
    if (!alert.isValid())
        return false;
    return notifyOnNewAlert(*alert.contact(), alert.alertTitle(), alert.alertText(), alert.iconUrl(), alert.clickUrl());
}

// Each alert gets a fresh identifier, so alerts stand side by side instead of replacing one
// another, and deleteNotificationsFromContact() does not close them.
bool DesktopNotificationsController::notifyOnNewAlert(const Zorq::AgentContact& contact, const QString& alertTitle,
                                                      const QString& alertText, const QUrl& iconUrl,
                                                      const QString& clickUrl)
{
    // With an empty click address the context still ends in a line break; performLink() then finds
    // an empty address and opens nothing in the browser.
    const QString clickContext = fullIdOf(contact) + u'\n' + clickUrl;
    const std::shared_ptr<DesktopNtfData> ntf =
        createNtfData(alertTitle, alertText, loc("DesktopNtfName_FriendsAction"), CreateUuidString(), clickContext);
    // Only web pictures are fetched; any other address shows the avatar.
    if (!isLoadableIconUrl(iconUrl)) {
        deliverRecord(&contact, ntf, {{kClickContextKey, clickContext}});
        return true;
    }
    // iconLoaded() finds the waiting records by this string, so both sides must write the address
    // in the same encoding.
    ntf->imageId = iconUrl.toString(QUrl::FullyEncoded);
    if (_host.preferences().useNotificationCenter()) {
        sendNotificationToNotificationCenter(ntf->title, ntf->msg, ntf->ntfName, ntf->identifier,
                                             {{kClickContextKey, clickContext}}, ntf);
        return true;
    }
    if (!_canNotify)
        return false;
    // Shown while the picture loads; iconLoaded() posts the record again with the real picture or,
    // if none came, a default one.
    post(ntf, bundleImageData("wait_photo.png"));
    // Two alerts with the same picture share one load: both records carry the address in imageId,
    // and iconLoaded() posts each of them.
    for (const auto& loader : _urlDataLoaders) {
        if (loader->isRequestForUrl(iconUrl))
            return true;  // the running load serves this one too
    }
    // The loader is stored before it starts, so that iconLoaded() finds it in the list however
    // early the answer comes.
    _urlDataLoaders.push_back(std::make_unique<UrlDataLoader>(iconUrl, this));
    _urlDataLoaders.back()->startDataLoading();
    return true;
}

bool DesktopNotificationsController::notifyWithInfo(const QString& text)
{
    return notifyWithText(kInformationBit, QStringLiteral("DesktopNtfName_Information"), text, nullptr);
}

bool DesktopNotificationsController::notifyWithError(const QString& text)
{
    return notifyWithText(kErrorBit, QStringLiteral("DesktopNtfName_Error"), text, "ErrorBigMac.png");
}

// The application's own notices: the kind's key is also their identifier.
bool DesktopNotificationsController::notifyWithText(uint32_t bit, const QString& key, const QString& text,
                                                    const char* picture)
{
    // Because the key is the identifier, a second information notice replaces the first, and
    // likewise for errors. No contact or link is attached, so a click just activates the
    // application.
    checkInstalledState();
    if (!(_host.preferences().allowedNotifications() & bit))
        return false;
    const QString name = Zorq::loc(key);
    if (_host.preferences().useNotificationCenter())
        sendNotificationToNotificationCenter(name, text, name, key, {});
    else
        post(createNtfData(name, text, name, key, QString()), picture ? bundleImageData(picture) : QByteArray());
    return true;
}

// Delivers what was stored while offline messages were arriving, at most one notice per contact.
// Preferences and contacts may have changed since then, so both are looked up again.
void DesktopNotificationsController::fireUnseenNoticesAboutMessages()
{
    // The map is emptied before anything is delivered, so the loop runs over its own copy and
    // notices stored meanwhile wait for the next call.
    const auto held = std::exchange(_unseenNoticesAboutMessages, {});
    const bool enabled = _host.preferences().notifyAboutNewChatMsg();
    for (const HeldBack& entry : held) {
        const Zorq::AgentContact* contact =
            enabled ? _host.findContact(entry.metaInfo.value(kContactFullIdKey).toString()) : nullptr;
        if (contact && contactAllows(*contact, kMessageBit, false))
            deliverRecord(contact, entry.ntf, entry.metaInfo);
        else
            dropRecord(entry.ntf);  // never shown, so never closed
    }
}

// Covers the bare full id, used by message and birthday notices, and the four prefixed kinds.
// Closing goes through the bridge, whose closed callback then clears the records.
void DesktopNotificationsController::deleteNotificationsFromContact(const Zorq::AgentContact& contact)
{
    const QString fullId = fullIdOf(contact);
    for (const QString& identifier : _bridge->shownIdentifiers()) {
        // Everything after the first underscore: "geo_a_b" gives "a_b", so a full id that contains
        // underscores itself stays whole. A new prefix must contain exactly one, at its end, and
        // be added to the list below.
        const QString rest = identifier.section(u'_', 1);
        const bool prefixed = identifier.startsWith(QLatin1String("on_")) || identifier.startsWith(QLatin1String("em_")) ||
                              identifier.startsWith(QLatin1String("mb_")) || identifier.startsWith(QLatin1String("geo_"));
        if (identifier == fullId || (prefixed && rest == fullId))
            _bridge->close(identifier);
    }
}

// ---- records and delivery ----

std::shared_ptr<DesktopNtfData> DesktopNotificationsController::createNtfData(const QString& title,
                                                                              const QString& message,
                                                                              const QString& name,
                                                                              const QString& identifier,
                                                                              const QString& clickContext)
{
    // A record queued under the same identifier is used again and changed in place. Click targets
    // share the object, so a notice already on screen gets the new click context too.
    std::shared_ptr<DesktopNtfData> ntf;
    for (const auto& queued : _ntfAvatarsQueue) {
        if (queued->identifier == identifier) {
            ntf = queued;
            break;
        }
    }
    // With a limit of 3 and 3 records queued, the oldest goes before the new one is added, so the
    // size stays 3. The test for empty ends the loop when the limit is 0.
    if (!ntf) {
        // Records leave when their notice closes; a server that never says so cannot make the queue grow.
        while (_ntfAvatarsQueue.size() >= _settings.queueLimit && !_ntfAvatarsQueue.isEmpty())
            dropRecord(_ntfAvatarsQueue.first());
        ntf = std::make_shared<DesktopNtfData>();
        _ntfAvatarsQueue.append(ntf);
    }
    // The imageId is not touched here: notifyWithContact() and notifyOnNewAlert() set it when a
    // picture is to be matched later.
    ntf->title = title;
    ntf->msg = message;
    ntf->ntfName = name;
    ntf->identifier = identifier;
    ntf->clickContext = clickContext;
    return ntf;
}

void DesktopNotificationsController::dropRecord(const std::shared_ptr<DesktopNtfData>& ntf)
{
    _ntfAvatarsQueue.removeAll(ntf);
    // Entries are matched by record and not by identifier. erase() returns the next position, so
    // the iterator moves on only when nothing was erased.
    for (auto it = _clickTargets.begin(); it != _clickTargets.end();) {
        if (it->record == ntf)
            it = _clickTargets.erase(it);
        else
            ++it;
    }
}

// Chooses the route for notices whose icon is the contact's avatar. The user info counts only in
// the notification center; the other route relies on the record's click context.
void DesktopNotificationsController::deliverRecord(const Zorq::AgentContact* contact,
                                                   const std::shared_ptr<DesktopNtfData>& ntf,
                                                   const QVariantMap& userInfo)
{
    if (_host.preferences().useNotificationCenter())
        sendNotificationToNotificationCenter(ntf->title, ntf->msg, ntf->ntfName, ntf->identifier, userInfo, ntf);
    else
        notifyWithContact(contact, ntf);
}

// The counterpart of deliverRecord() for kinds with a fixed picture: no avatar is looked up and
// imageId is not set.
void DesktopNotificationsController::deliverWithPicture(const std::shared_ptr<DesktopNtfData>& ntf,
                                                        const QVariantMap& userInfo, const char* picture)
{
    if (_host.preferences().useNotificationCenter())
        sendNotificationToNotificationCenter(ntf->title, ntf->msg, ntf->ntfName, ntf->identifier, userInfo, ntf);
    else
        post(ntf, bundleImageData(picture));
}

void DesktopNotificationsController::sendNotificationToNotificationCenter(const QString& title, const QString& text,
                                                                          const QString& name,
                                                                          const QString& identifier,
                                                                          const QVariantMap& userInfo,
                                                                          const std::shared_ptr<DesktopNtfData>& record)
{
    _bridge->post({title, text, name, {}, identifier});
    // The true flag makes clicked() read the user info. The record may be null, for notices made
    // without one, so readers of the target have to check it.
    _clickTargets.insert(identifier, {record, true, userInfo});
}

// Also used to show a notice again with a better icon: the unchanged identifier makes it a
// replacement, and the click target is simply overwritten.
void DesktopNotificationsController::post(const std::shared_ptr<DesktopNtfData>& ntf, const QByteArray& icon)
{
    _bridge->post({ntf->title, ntf->msg, ntf->ntfName, icon, ntf->identifier});
    _clickTargets.insert(ntf->identifier, {ntf, false, {}});
}

void DesktopNotificationsController::notifyWithContact(const Zorq::AgentContact* contact,
                                                       const std::shared_ptr<DesktopNtfData>& ntf)
{
    // amDidFinishRequest() compares this id with the one whose avatar has arrived.
    if (contact)
        ntf->imageId = contact->getId();
    bool needsAvatarPhoto = false;
    const QByteArray icon = prepareContactNotificationIcon(contact, needsAvatarPhoto);
    if (_host.preferences().useNotificationCenter()) {
        sendNotificationToNotificationCenter(ntf->title, ntf->msg, ntf->ntfName, ntf->identifier,
                                             {{kClickContextKey, ntf->clickContext}}, ntf);
        return;
    }
    // The notice goes out before the avatar is requested, so that a picture answered at once
    // replaces the placeholder and not the other way round.
    post(ntf, icon);
    if (needsAvatarPhoto && contact) {
        if (AvatarManager* avatars = _host.avatarManager())
            avatars->retrieveAvatarById(contact->getId(), kSmallAvatar);
    }
}

// Returns the icon to show now and reports whether an avatar should be fetched. Phone contacts and
// conferences have fixed pictures and never cause a fetch.
QByteArray DesktopNotificationsController::prepareContactNotificationIcon(const Zorq::AgentContact* contact,
                                                                          bool& needsAvatarPhoto) const
{
    needsAvatarPhoto = false;
    if (!contact)
        return {};
    if (contact->isPhoneContact())
        return bundleImageData("phone_photo.png");
    if (contact->isConference())
        return bundleImageData("ConferenceAvatarMac.png");
    QByteArray data;
    AvatarManager* avatars = _host.avatarManager();
    const QString id = contact->getId();
    // Three outcomes: a known avatar with data is used; one known to have no photo gives the
    // default picture without a fetch; an unknown one, or a photo whose data is empty, gives the
    // waiting picture and a fetch. Without an avatar manager the default picture is used.
    if (avatars && avatars->isAvatarInfoExist(id, kSmallAvatar)) {
        if (avatars->isAvatarPhotoPresent(id, kSmallAvatar)) {
            data = avatars->getAvatarById(id, kSmallAvatar);
            needsAvatarPhoto = data.isEmpty();
            data = convertAvatarImageData(data);
        }
    } else {
        needsAvatarPhoto = avatars != nullptr;
    }
    if (!data.isEmpty())
        return data;
    return bundleImageData(needsAvatarPhoto ? "wait_photo.png" : "no_photo_large.png");
}

// Enlarges small pictures and leaves the rest as they came. Bytes that cannot be decoded are
// returned unchanged too, so only empty input gives callers an empty result to replace.
QByteArray DesktopNotificationsController::convertAvatarImageData(const QByteArray& data)
{
    if (data.isEmpty())
        return data;
    const QImage image = QImage::fromData(data);
    if (image.isNull())
        return data;
    // Width in points: the picture's pixels at its own resolution (72 dpi when it says none).
    const double dpm = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : 72.0 / 0.0254;
    const double width = image.width() * 72.0 / (dpm * 0.0254);
    if (width <= 0 || width >= kAvatarMinimumWidth)
        return data;
    // A picture 27 pixels wide at 72 dpi is 27 points wide: 45 * 45 / 27 gives a side of 75
    // points, which is 75 pixels. At 144 dpi, 60 pixels are 30 points, the side is 67.5 points and
    // the result 135 pixels.
    const double side = kAvatarMinimumWidth * kAvatarMinimumWidth / width;
    const int pixels = qRound(side * dpm * 0.0254 / 72.0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The result is square whatever the shape of the source, as the aspect ratio is ignored.
    image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    return png;
}

// ---- pictures arriving ----

void DesktopNotificationsController::amDidFinishRequest(bool, const QString& email, int avatarType)
{
    // The success flag is not used: a failed request shows itself as empty data below and ends in
    // the default picture, so the placeholder does not stay.
    if (avatarType != kSmallAvatar)
        return;
    AvatarManager* avatars = _host.avatarManager();
    // Walks a copy, so that a change to the queue while a notice is being posted cannot upset the
    // loop.
    for (const auto& ntf : QList(_ntfAvatarsQueue)) {
        // Alerts keep a picture address in imageId instead of a contact id, so they do not match
        // here.
        if (ntf->imageId.isEmpty() || ntf->imageId != email)
            continue;
        QByteArray icon = avatars ? convertAvatarImageData(avatars->getAvatarById(email, kSmallAvatar)) : QByteArray();
        if (icon.isEmpty())
            icon = bundleImageData("no_photo_large.png");
        post(ntf, icon);
    }
}

void DesktopNotificationsController::urlDataLoader(UrlDataLoader* loader, const QByteArray& data)
{
    iconLoaded(loader, data);
}

// A failed load is treated as one without data, so the waiting notices still get their final icon
// and the loader is still removed.
void DesktopNotificationsController::urlDataLoader(UrlDataLoader* loader, const UrlError&)
{
    iconLoaded(loader, {});
}

// Posts every record waiting for this address, then retires the loader. The address is read first,
// while the loader is certainly alive.
void DesktopNotificationsController::iconLoaded(UrlDataLoader* loader, const QByteArray& data)
{
    const QString url = loader->requestUrl().toString(QUrl::FullyEncoded);
    QByteArray icon = convertAvatarImageData(data);
    if (icon.isEmpty())
        icon = bundleImageData("no_photo_large.png");
    for (const auto& ntf : QList(_ntfAvatarsQueue)) {
        if (ntf->imageId.compare(url, Qt::CaseInsensitive) == 0)
            post(ntf, icon);
    }
    // The loader is inside its own callback: it goes once the event is over.
    for (auto it = _urlDataLoaders.begin(); it != _urlDataLoaders.end(); ++it) {
        if (it->get() == loader) {
            // release() takes the loader out of the unique_ptr, so erasing the entry does not
            // delete it on the spot. The iterator is invalid after the erase, hence the break.
            it->release()->deleteLater();
            _urlDataLoaders.erase(it);
            break;
        }
    }
}

// ---- clicks and closes ----

void DesktopNotificationsController::clicked(const QString& identifier)
{
    // A notice this object no longer knows, for example one already clicked, still brings the
    // application forward.
    if (!_clickTargets.contains(identifier)) {
        _host.activateApplication();
        return;
    }
    // The entry is taken out first, so a close reported after the click finds nothing to do. The
    // local copy keeps the record alive after dropRecord(), and its click context is read below.
    const ClickTarget target = _clickTargets.take(identifier);
    if (target.record)
        dropRecord(target.record);
    QString contactFullId;
    QString link;
    if (target.viaUserInfo) {
        // Without user info the click only dismisses the notice.
        contactFullId = target.userInfo.value(kContactFullIdKey).toString();
        link = target.userInfo.value(kClickContextKey).toString();
    } else if (target.record) {
        // The line break decides: "id" alone names a contact to open, while "id", a line break and
        // an address is a link for performLink().
        const QString& context = target.record->clickContext;
        (context.contains(u'\n') ? link : contactFullId) = context;
    }
    // The contact's chat comes forward (its own window in the classic layout),
    // else the main window.
    const Zorq::AgentContact* contact = contactFullId.isEmpty() ? nullptr : _host.findContact(contactFullId);
    if (contact)
        _host.openChatForContact(*contact);
    else
        _host.activateApplication();
    // Comes after the activation, so a link that opens a browser is followed last.
    if (!link.isEmpty())
        performLink(link);
}

// The bridge reports the end of a notice here, which is what normally lets its record leave the
// queue. Unknown identifiers are ignored, such as those clicked() has already handled.
void DesktopNotificationsController::closed(const QString& identifier)
{
    if (!_clickTargets.contains(identifier))
        return;
    const ClickTarget target = _clickTargets.take(identifier);
    if (target.record)
        dropRecord(target.record);
}

void DesktopNotificationsController::performLink(const QString& context)
{
    // Only the first line break separates: the full id on the left names account and contact, and
    // all the rest is the address.
    const qsizetype split = context.indexOf(u'\n');
    if (split < 0)
        return;
    const QString fullId = context.left(split);
    const QUrl url(context.mid(split + 1));
    const QString connectionId = AccountIdFromContactFullId(fullId);
    if (_host.performZorqCommand(url, connectionId, ContactIdFromContactFullId(fullId)))
        return;
    // Links from the server open only where a browser or mail program takes them.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        _host.openUrlForAccount(url, connectionId);
}
