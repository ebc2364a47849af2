// The registries of the neighbouring services and their stand-ins.
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/ServiceRegistry.h"

#include "Platform/NotificationCenter.h"
#include "Platform/Rtf.h"

#include <unicode/regex.h>


namespace {

template <class Service>
Service& registeredOr()
{
    static Service standIn;
    return ServiceRegistry<Service>::get(standIn);
}

// The one settings object of the process. setCurrent assigns into it, so a reference taken from
// current earlier shows the new values too.
FileSharingSettings& settingsInstance()
{
    static FileSharingSettings settings;
    return settings;
}

}  // namespace

const FileSharingSettings& FileSharingSettings::current()
{
    return settingsInstance();
}

void FileSharingSettings::setCurrent(const FileSharingSettings& settings)
{
    settingsInstance() = settings;
}

// The host is a setting, so every character of it but letters and digits is
// escaped: a dot matches only a dot.
bool isFileHostingLink(const QString& text)
{
    // Letters and digits stay bare because a backslash before them could give them a special
    // meaning. A host a-b.c enters the pattern as a\-b\.c.
    QString pattern = QStringLiteral("http://");
    for (const QChar c : FileSharingSettings::current().host) {
        if (!c.isLetterOrNumber())
            pattern += QLatin1Char('\\');
        pattern += c;
    }
    // The get/ part is optional, and one run of word characters must follow: /get/x1 and /x1 fit,
    // /x1/y does not.
    pattern += QStringLiteral("/(get/)?\\w+");
    UErrorCode status = U_ZERO_ERROR;
    // QString and ICU both hold UTF-16, so the units are taken over without conversion.
    const icu::UnicodeString icuPattern(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()));
    // The matcher refers to this string without copying it, so it has to outlive the matcher.
    const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    icu::RegexMatcher matcher(icuPattern, input, 0, status);
    // A pattern that does not compile makes every text count as no link.
    if (U_FAILURE(status))
        return false;
    // The whole text has to match, so a link inside a longer sentence is not recognized.
    const bool matched = matcher.matches(status);
    return U_SUCCESS(status) && matched;
}

FileSharingManager& FileSharingManager::sharedManager()
{
    return registeredOr<FileSharingManager>();
}

void FileSharingManager::setSharedManager(FileSharingManager* manager)
{
    ServiceRegistry<FileSharingManager>::set(manager);
}

// Asked of the data holder on each call; the manager keeps no copy that could go stale.
bool FileSharingManager::isAutoDownload() const
{
    return AgentDataHolder::shared().autoDownload();
}

ChatDialogMessagesViewProcessor& ChatDialogMessagesViewProcessor::shared()
{
    return registeredOr<ChatDialogMessagesViewProcessor>();
}

void ChatDialogMessagesViewProcessor::setShared(ChatDialogMessagesViewProcessor* processor)
{
    ServiceRegistry<ChatDialogMessagesViewProcessor>::set(processor);
}

void ChatDialogMessagesViewProcessor::resizeFontOfAttributedString(QTextDocument& text, double ratio)
{
    Platform::Rtf::resizeFonts(text, ratio);
}

VOIPSession& VOIPSession::sharedInstance()
{
    return registeredOr<VOIPSession>();
}

void VOIPSession::setSharedInstance(VOIPSession* session)
{
    ServiceRegistry<VOIPSession>::set(session);
}

// Only announces the change: both states come from the caller and travel as plain ints, which an
// observer has to cast back to CallState.
void VOIPSession::postStateChanged(CallState oldState, CallState newState) const
{
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kVOIPSessionStateChangedNotification),
                                                       this,
                                                       {{QStringLiteral("newState"), int(newState)},
                                                        {QStringLiteral("oldState"), int(oldState)}});
}

// Without a default label the compiler can warn when a state added to the enum has no name here.
const char* callStateName(CallState state)
{
    switch (state) {
    case CallState::Idle: return "idle";
    case CallState::RequestingSession: return "requesting a session";
    case CallState::Inviting: return "inviting";
    case CallState::Connecting: return "connecting";
    case CallState::Ringing: return "ringing";
    case CallState::MediaFlowing: return "media flowing";
    case CallState::EndedByPeer: return "ended by the peer";
    case CallState::EndedLocally: return "ended here";
    case CallState::MediaLost: return "media lost";
    }
    // Reached only by a value outside the listed states, such as one cast from an int.
    return "unknown";
}

// The session is the sender, so an observer can tell which one changed.
void VOIPSession::postVideoStateChanged(bool video) const
{
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kVOIPVideoStateChangedNotification), this,
                                                       {{QStringLiteral("video"), video}});
}

IncomingCallViewHelper& IncomingCallViewHelper::shared()
{
    return registeredOr<IncomingCallViewHelper>();
}

void IncomingCallViewHelper::setShared(IncomingCallViewHelper* helper)
{
    ServiceRegistry<IncomingCallViewHelper>::set(helper);
}

VOIPCallStatHelper& VOIPCallStatHelper::shared()
{
    return registeredOr<VOIPCallStatHelper>();
}

void VOIPCallStatHelper::setShared(VOIPCallStatHelper* helper)
{
    ServiceRegistry<VOIPCallStatHelper>::set(helper);
}
