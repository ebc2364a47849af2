#pragma once
// One selectable extended status of the catalogue: its id (also its status
// URI), icon and large icon file names, and the catalogue group it was listed
// under (the folder of its images).
#include "CoreLogic/DataModel/CatalogueItemList.h"

#include <QString>
#include <QVariantMap>

namespace Zorq {

class OnlineStatusItem final {
public:
    OnlineStatusItem() = default;

    // Takes "id", "icon" and "icon_big"; true only when the id and the icon
    // are both set.
    bool fromDictionary(const QVariantMap& dictionary);

    const QString& id() const { return _id; }
    const QString& icon() const { return _icon; }
    const QString& iconBig() const { return _iconBig; }
    const QString& imageFolder() const { return _imageFolder; }
    void setImageFolder(const QString& imageFolder) { _imageFolder = imageFolder; }

    // The localized title of an extended status: "ExtStatus_<id>" in the
    // "ExtStatuses" table, the key itself when it has no text.
    static QString titleForId(const QString& id);

private:
    QString _id;
    QString _icon;
    QString _iconBig;
    QString _imageFolder;
};

class OnlineStatusItemsList final : public CatalogueItemList<OnlineStatusItem> {};

}  // namespace Zorq
