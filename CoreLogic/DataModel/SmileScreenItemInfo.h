#pragma once
// One page of the smile picker as the screen-set list describes it: the set
// it shows, its column counts, whether it animates, and the smile on its tab.
#include <QString>
#include <QVariantMap>

namespace Zorq {
class SmileItem;
class SmileItemsList;
}  // namespace Zorq

class SmileScreenItemInfo final {
public:
    // Reads "id", "columns", "alt_columns", "animated" and, when a smile list
    // is given, "item_id" (the tab smile, looked up ignoring case).
    SmileScreenItemInfo(const QVariantMap& page, const Zorq::SmileItemsList* smileItems);

    const QString& smileSetId() const { return _smileSetId; }  // null when absent
    int columnsCount() const { return _columnsCount; }         // -1 when absent
    int alternateColumnsCount() const { return _alternateColumnsCount; }
    bool animated() const { return _animated; }
    // Not owned: a record of the list given at construction; null when none.
    const Zorq::SmileItem* smileItem() const { return _smileItem; }

private:
    QString _smileSetId;
    int _columnsCount = -1;
    int _alternateColumnsCount = -1;
    bool _animated = true;
    const Zorq::SmileItem* _smileItem = nullptr;
};
