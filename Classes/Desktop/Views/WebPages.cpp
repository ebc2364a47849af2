/*
 * Keeps one process-wide set of page addresses, replaced as a whole, and builds profile links from
 * it.
 */
#include "WebPages.h"

#include <QStringList>

namespace {

WebPagesSettings& stored()
{
    static WebPagesSettings settings;
    return settings;
}

}  // namespace

const WebPagesSettings& WebPagesSettings::current()
{
    return stored();
}

void WebPagesSettings::setCurrent(const WebPagesSettings& settings)
{
    stored() = settings;
}

QUrl WebPagesSettings::profilePage(const QString& base, const QString& profilePath)
{
    if (profilePath.isEmpty())
        return {};
    return QUrl(base + QLatin1Char('/') + EncodedProfilePath(profilePath));
}

QString EncodedProfilePath(const QString& profilePath)
{
    QStringList parts = profilePath.split(u'/');
    // Encoding the whole path would turn its slashes into %2F; "a/b c" becomes "a/b%20c".
    for (QString& part : parts)
        part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(u'/');
}
