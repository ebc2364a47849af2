/*
 * Carries one custom status between a dictionary and its fields. The constructor and toDictionary
 * share the same three keys, so a saved status reads back the same, except that one without a
 * title comes back disabled.
 */
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"

namespace {

const QString kOnKey = QStringLiteral("on");
const QString kUriKey = QStringLiteral("uri");
const QString kTitleKey = QStringLiteral("title");

}  // namespace

CustomOnlineStatusItemInfo::CustomOnlineStatusItemInfo(const QVariantMap& dictionary)
    : _uri(dictionary.value(kUriKey).toString()), _title(dictionary.value(kTitleKey).toString())
{
    // A status without a title has nothing to show in a menu.
    _enabled = !_title.isEmpty() && dictionary.value(kOnKey).toBool();
}

QVariantMap CustomOnlineStatusItemInfo::toDictionary() const
{
    QVariantMap dictionary{{kOnKey, _enabled}};
    // Null decides, not emptiness: a URI set to "" is written, a null one leaves no key.
    if (!_uri.isNull())
        dictionary.insert(kUriKey, _uri);
    if (!_title.isNull())
        dictionary.insert(kTitleKey, _title);
    return dictionary;
}

void CustomOnlineStatusItemInfo::clear()
{
    _enabled = false;
    _uri.clear();
    _title.clear();
}
