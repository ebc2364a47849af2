// The registries of the neighbouring services and their stand-ins.
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/ServiceRegistry.h"

#include "Platform/NotificationCenter.h"
#include "Platform/Rtf.h"

namespace {

template <class Service>
Service& registeredOr()
{
    static Service standIn;
    return ServiceRegistry<Service>::get(standIn);
}

}  // namespace

FileSharingManager& FileSharingManager::sharedManager()
{
    return registeredOr<FileSharingManager>();
}

void FileSharingManager::setSharedManager(FileSharingManager* manager)
{
    ServiceRegistry<FileSharingManager>::set(manager);
}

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

void VOIPSession::postStateChanged(int oldState, int newState) const
{
    Platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(kVOIPSessionStateChangedNotification),
                                                       this,
                                                       {{QStringLiteral("newState"), newState},
                                                        {QStringLiteral("oldState"), oldState}});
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
