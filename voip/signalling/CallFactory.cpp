/*
 * Builds each session on the voip object's worker thread and gives it a callback that makes a
 * JCall for the known call types and null for others.
 */
#include "voip/signalling/CallFactory.h"

#include "voip/core/VoIPimpl.h"
#include "voip/signalling/JCall.h"
#include "voip/signalling/TSession.h"

namespace voip {

namespace {

VoIP_Call* CreateCallSession(VoIPimpl& voip, const std::string& name)
{
    talk_base::Thread* worker = voip.Worker();
    if (!worker)
        return nullptr;
    // The callback keeps this raw pointer, so the voip object must outlive the session.
    VoIPimpl* owner = &voip;
    return new TSession(*worker, name.c_str(), [owner](CallType type) -> std::unique_ptr<ICall> {
        if (type != kCallOrdinary && type != kCallGateway && type != kCallLocal)
            return nullptr;
        return std::make_unique<JCall>(*owner, type);
    });
}

void DestroyCallSession(VoIP_Call* session) { delete session; }

}  // namespace

void InstallCallSessions() { SetSessionFactory({&CreateCallSession, &DestroyCallSession}); }

}  // namespace voip
