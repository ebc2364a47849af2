/*
 * Applies the two link looks to labels and builds the web addresses behind them: mail composition,
 * horoscope and profile pages, with the host taken from the current WebPagesSettings on each call.
 */
#include "ContactInfoLinks.h"

#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/Views/WebPages.h"
#include "Platform/Date.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace Desktop {

namespace {

// Percent-encodes the UTF-8 form, so a character such as '&' or '/' inside a value cannot end a
// query value or split a path segment: "a@b" becomes "a%40b".
QString encoded(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

}  // namespace

QColor AccessedLinkColor()
{
    return QColor(52, 129, 179);
}

QColor EmptyValueColor()
{
    return QColor::fromRgbF(0.4f, 0.4f, 0.4f);
}

QUrl PlaceholderLinkUrl()
{
    return QUrl(WebPagesSettings::current().productBase + QStringLiteral("/"));
}

void TuneAccessedHyperLinkLabel(HyperLinkLabel& label, HyperLinkLabelDelegate* delegate)
{
    label.setTextColor(AccessedLinkColor());
    label.setHyperLinkUrl(PlaceholderLinkUrl());
    label.setUnderlineLabel(false);
    label.setLinkDelegate(delegate);
}

void TuneEmptyHyperLinkLabel(HyperLinkLabel& label, HyperLinkLabelDelegate* delegate)
{
    label.setTextColor(EmptyValueColor());
    label.setHyperLinkUrl(QUrl());
    label.setUnderlineLabel(false);
    label.setLinkDelegate(delegate);
}

QUrl MailComposeUrl(const QString& id)
{
    return QUrl(WebPagesSettings::current().mailBase + QStringLiteral("/cgi-bin/sentmsg?To=") + encoded(id) +
                    QStringLiteral("&lang=ru"),
                QUrl::StrictMode);
}

QUrl HoroscopeUrl(const Platform::Date& birthday)
{
    // Converted to UTC before the date is taken, so the local time zone cannot move a birthday to
    // the neighbouring day.
    const QDate day = birthday.toDateTime().toTimeZone(QTimeZone::utc()).date();
    return QUrl(WebPagesSettings::current().horoscopeBase +
                QStringLiteral("/passport.html?action=get_sign&day=%1&month=%2&year=%3&lang=ru")
                    .arg(day.day())
                    .arg(day.month())
                    .arg(day.year()));
}

std::optional<QUrl> ProfilePageUrl(const QString& base, const QString& profilePath)
{
    if (profilePath.isEmpty())
        return std::nullopt;
    QString url = base;
    // Empty parts are skipped, so "/mail//name/" adds just "/mail/name" to the base.
    for (const QString& segment : profilePath.split(u'/', Qt::SkipEmptyParts))
        url += QLatin1Char('/') + encoded(segment);
    return QUrl(url, QUrl::StrictMode);
}

}  // namespace Desktop
