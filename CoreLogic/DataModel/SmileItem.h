#pragma once
// One smile of the catalogue: its id, text code ("alt", the name between two
// delimiter characters), tooltip, image and preview image file names, and the
// set it was listed under (also the image sub-folder of that set).
#include "CoreLogic/DataModel/CatalogueItemList.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace Zorq {

class SmileItem final {
public:
    SmileItem() = default;

    void clear();
    // Takes "id", "alt", "tip", "img", "p_img" and "codes"; true when the id
    // is set and there is a text code or an image to show.
    bool fromDictionary(const QVariantMap& dictionary);

    const QString& id() const { return _id; }
    const QString& alt() const { return _alt; }
    const QString& tip() const { return _tip; }
    const QString& img() const { return _img; }
    const QString& pImg() const { return _pImg; }
    // The codes people type for this smile (":-)", ":)"), shown as its image.
    const QStringList& codes() const { return _codes; }
    const QString& smileSetId() const { return _smileSetId; }
    void setSmileSetId(const QString& smileSetId) { _smileSetId = smileSetId; }

    // The text code in the user's language: ":<translation>:" when the
    // "Smiles" table translates "smile_<md5 of the name>", else the alt.
    QString localizedAlt() const;
    // The tooltip in the user's language ("smile_<md5 of the tip>").
    QString localizedTip() const;

private:
    QString _id;
    QString _alt;
    QString _tip;
    QString _img;
    QString _pImg;
    QStringList _codes;
    QString _smileSetId;
};

class SmileItemsList final : public CatalogueItemList<SmileItem> {};

}  // namespace Zorq
