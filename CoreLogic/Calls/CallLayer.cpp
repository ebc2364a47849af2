#include "CallLayer.h"

#include "CoreLogic/Calls/VOIPCallStat.h"

#include "voip/signalling/CallFactory.h"

#include <typeinfo>

CallLayer::CallLayer(VOIPCallSession::Settings settings)
    : _stats(std::make_unique<VOIPCallStatService>()),
      _session(std::make_unique<VOIPCallSession>(std::move(settings)))
{
    // The voip object's sessions are full calls from here on.
    voip::InstallCallSessions();
    if (typeid(VOIPSession::sharedInstance()) == typeid(VOIPSession))
        VOIPSession::setSharedInstance(_session.get());
    if (typeid(VOIPCallStatHelper::shared()) == typeid(VOIPCallStatHelper))
        VOIPCallStatHelper::setShared(_stats.get());
}

CallLayer::~CallLayer()
{
    if (&VOIPSession::sharedInstance() == _session.get())
        VOIPSession::setSharedInstance(nullptr);
    _session.reset();
    if (&VOIPCallStatHelper::shared() == _stats.get())
        VOIPCallStatHelper::setShared(nullptr);
}
