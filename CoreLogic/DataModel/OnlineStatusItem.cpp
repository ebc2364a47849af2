#include "CoreLogic/DataModel/OnlineStatusItem.h"

#include "Platform/Bundle.h"

namespace Zorq {

bool OnlineStatusItem::fromDictionary(const QVariantMap& dictionary)
{
    *this = OnlineStatusItem();
    _id = dictionary.value(QStringLiteral("id")).toString();
    _icon = dictionary.value(QStringLiteral("icon")).toString();
    _iconBig = dictionary.value(QStringLiteral("icon_big")).toString();
    return !_id.isEmpty() && !_icon.isEmpty();
}

QString OnlineStatusItem::titleForId(const QString& id)
{
    return Platform::Bundle::mainBundle().localizedString(QStringLiteral("ExtStatus_") + id,
                                                          QStringLiteral("ExtStatuses"));
}

}  // namespace Zorq
