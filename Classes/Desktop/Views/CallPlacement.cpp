/*
 * Decides whether a call may go out and, if so, hands it to the caller's start function.
 * mayPlaceCall runs its checks in a fixed order and returns the first refusal; placeCall relies on
 * it, so nothing is started unless they all pass. It then turns a missing or failing start
 * function into NoWindow and logs the outcome, placed or refused.
 */
#include "Classes/Desktop/Views/CallPlacement.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/HeadlessApplicationDelegate.h"

namespace Desktop {

namespace {

const char* reasonText(CallPlacement::Refusal refusal)
{
    switch (refusal) {
    case CallPlacement::Refusal::None: return "placed";
    case CallPlacement::Refusal::NoAccount: return "no account with calls";
    case CallPlacement::Refusal::NotCallable: return "the contact takes no calls";
    case CallPlacement::Refusal::Offline: return "the account is offline";
    case CallPlacement::Refusal::CallUnderWay: return "another call is under way";
    case CallPlacement::Refusal::NoWindow: return "no chat to show the call in";
    }
    return "";
}

}  // namespace

bool CallPlacement::takesCalls(const AccountConnection* account, const Zorq::AgentContact& contact)
{
    // Calls run over the own service only.
    return account && account->selfCommunicationType() == 0 && contact.acceptsCalls();
}

CallPlacement::Refusal CallPlacement::mayPlaceCall(const VOIPSession& calls, const AccountConnection* account,
                                                   const Zorq::AgentContact& contact)
{
    // Tested before takesCalls, which also fails for these accounts: past this point its failure
    // can only come from the contact.
    if (!account || account->selfCommunicationType() != 0)
        return Refusal::NoAccount;
    if (!takesCalls(account, contact))
        return Refusal::NotCallable;
    if (!account->isConnected())
        return Refusal::Offline;
    // An ended call still tearing down keeps its call object a moment.
    if (!isCallFree(calls.state()) || calls.isActive())
        return Refusal::CallUnderWay;
    return Refusal::None;
}

CallPlacement::Refusal CallPlacement::placeCall(const VOIPSession& calls, AccountConnection* account,
                                                const Zorq::AgentContact& contact, bool withVideo,
                                                const CallStarter& start)
{
    Refusal refusal = mayPlaceCall(calls, account, contact);
    // The function is tested before it is called, because calling an empty std::function throws.
    if (refusal == Refusal::None && !(start && start(withVideo)))
        refusal = Refusal::NoWindow;
    // The three-value arg fills all places in one pass, so a percent sign inside an id is not
    // taken for a place.
    HeadlessApplicationDelegate::log(QStringLiteral("%1 call to %2: %3")
                                         .arg(withVideo ? QStringLiteral("video") : QStringLiteral("voice"),
                                              contact.getId(), QLatin1String(reasonText(refusal))));
    return refusal;
}

}  // namespace Desktop
