#include "CoreLogic/DataModel/SmileItem.h"

#include "CoreLogic/DataModel/SystemUtils.h"

#include "Platform/Bundle.h"

namespace Zorq {

namespace {

const QString kSmilesTable = QStringLiteral("Smiles");

// Smiles are translated by the digest of their name or tip, so the table needs
// no escaping of the codes' punctuation.
QString translationKey(const QString& text)
{
    return QStringLiteral("smile_") + Md5HexOfString(text);
}

// The key itself when the table has no text for it.
QString translate(const QString& key)
{
    return Platform::Bundle::mainBundle().localizedString(key, kSmilesTable);
}

}  // namespace

void SmileItem::clear()
{
    *this = SmileItem();
}

bool SmileItem::fromDictionary(const QVariantMap& dictionary)
{
    clear();
    _id = dictionary.value(QStringLiteral("id")).toString();
    _alt = dictionary.value(QStringLiteral("alt")).toString();
    _tip = dictionary.value(QStringLiteral("tip")).toString();
    _img = dictionary.value(QStringLiteral("img")).toString();
    _pImg = dictionary.value(QStringLiteral("p_img")).toString();
    _codes = dictionary.value(QStringLiteral("codes")).toStringList();
    _codes.removeAll(QString());
    return !_id.isEmpty() && (!_alt.isEmpty() || !_img.isEmpty());
}

QString SmileItem::localizedAlt() const
{
    if (_alt.size() < 3)
        return _alt;
    const QString key = translationKey(_alt.mid(1, _alt.size() - 2));
    const QString translation = translate(key);
    return translation != key ? QLatin1Char(':') + translation + QLatin1Char(':') : _alt;
}

QString SmileItem::localizedTip() const
{
    if (_tip.isEmpty())
        return _tip;
    const QString key = translationKey(_tip);
    const QString translation = translate(key);
    return translation != key ? translation : _tip;
}

}  // namespace Zorq
