#include "CallLayer.h"

#include "CoreLogic/Calls/VOIPCallStat.h"

#include "Platform/NotificationCenter.h"

#include "voip/core/VoIP.h"
#include "voip/signalling/CallFactory.h"
#include "voip/signalling/JCall.h"
#include "voip/transport/JTransportPrm.h"

#include <typeinfo>

CallLayer::CallLayer(VOIPCallSession::Settings settings) : _stats(std::make_unique<VOIPCallStatService>())
{
    // The voip object's sessions are full calls from here on.
    voip::InstallCallSessions();
    VOIPCallStatHelper* stats = &VOIPCallStatHelper::shared();
    if (typeid(*stats) == typeid(VOIPCallStatHelper)) {
        VOIPCallStatHelper::setShared(_stats.get());
        stats = _stats.get();
    }
    _session = std::make_unique<VOIPCallSession>(*stats, std::move(settings));
    if (typeid(VOIPSession::sharedInstance()) == typeid(VOIPSession))
        VOIPSession::setSharedInstance(_session.get());
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPSessionStateChangedNotification), [](const Platform::Notification& note) {
            const CallState state = callStateOf(note.userInfo.value(QStringLiteral("newState")));
            qInfo("zorq: call state %d (%s)", int(state), callStateName(state));
        });
    // The notice's text names the contact: the log keeps its kind and the id.
    Platform::NotificationCenter::defaultCenter().addObserver(
        this, QString::fromLatin1(kVOIPCallNoticeNotification), [](const Platform::Notification& note) {
            qInfo("zorq: call notice %s for %s", qUtf8Printable(note.userInfo.value(QStringLiteral("kind")).toString()),
                  qUtf8Printable(note.userInfo.value(QStringLiteral("contactId")).toString()));
        });
}

CallLayer::~CallLayer()
{
    // A quit right after the start waits for the library's warm-up, which
    // must not run on past the objects it uses; neither waits for the media
    // framework's start, which may take minutes on a busy machine.
    voip::FinishPreparingEngines();
    Platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (&VOIPSession::sharedInstance() == _session.get())
        VOIPSession::setSharedInstance(nullptr);
    _session.reset();
    if (&VOIPCallStatHelper::shared() == _stats.get())
        VOIPCallStatHelper::setShared(nullptr);
}

void CallLayer::prepareLibrary()
{
    voip::PrepareEngines();
}

void CallLayer::gatherRelayCandidatesOnly()
{
    voip::JCall::TestOptions test;
    test.allocatorFlags = kTransportNoUdp | kTransportNoStun | kTransportNoTcp;
    voip::JCall::SetTestOptions(test);
}
