/*
 * Fills one page record from a variant map in a single pass. A key that is absent leaves the
 * header's default in place, and the tab smile is borrowed from the caller's list.
 */
#include "CoreLogic/DataModel/SmileScreenItemInfo.h"

#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/DataModel/ZorqDictionary.h"

SmileScreenItemInfo::SmileScreenItemInfo(const QVariantMap& page, const Zorq::SmileItemsList* smileItems)
{
    const QString columnsKey = QStringLiteral("columns");
    const QString alternateKey = QStringLiteral("alt_columns");
    const QString animatedKey = QStringLiteral("animated");
    const QString itemKey = QStringLiteral("item_id");

    if (page.contains(QStringLiteral("id")))
        _smileSetId = page.value(QStringLiteral("id")).toString();
    if (page.contains(columnsKey))
        _columnsCount = Zorq::intForKey(page, columnsKey);
    // Read after the main count, which is its fallback: a page with just "columns" 5 gets 5 here
    // too.
    _alternateColumnsCount = page.contains(alternateKey) ? Zorq::intForKey(page, alternateKey) : _columnsCount;
    if (page.contains(animatedKey))
        _animated = Zorq::intForKey(page, animatedKey) > 0;
    if (smileItems && page.contains(itemKey))
        _smileItem = smileItems->itemWithId(page.value(itemKey).toString());
}
