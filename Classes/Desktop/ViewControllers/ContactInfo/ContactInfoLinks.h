#pragma once
// The links of the contact windows: their two looks and the web pages they
// open. Hosts come from WebPagesSettings; every value taken from a record is
// percent-encoded where it goes (a query value, a path segment).
#include <QColor>
#include <QUrl>

#include <optional>

class HyperLinkLabel;
class HyperLinkLabelDelegate;

namespace Platform {
class Date;
}

namespace Desktop {

// RGB 52/129/179: the accessed look's text.
QColor AccessedLinkColor();
// Grey 0.4: the empty look's text, and "NoData" wherever a value is missing.
QColor EmptyValueColor();
// The address a link carries only so that it is clickable; its delegate handles the click.
QUrl PlaceholderLinkUrl();

// Accessed: the link colour, the placeholder address, no underline, the delegate.
void TuneAccessedHyperLinkLabel(HyperLinkLabel& label, HyperLinkLabelDelegate* delegate);
// Empty: grey, no address (not clickable), no underline, the delegate.
void TuneEmptyHyperLinkLabel(HyperLinkLabel& label, HyperLinkLabelDelegate* delegate);

// The web mail's page that writes a letter to the id.
QUrl MailComposeUrl(const QString& id);
// The horoscope page of a birthday (its Gregorian day, month and year in GMT).
QUrl HoroscopeUrl(const Platform::Date& birthday);
// "<base>/<segment>/<segment>..." of a profile path ("domain/name"), each
// segment encoded; none for an empty path.
std::optional<QUrl> ProfilePageUrl(const QString& base, const QString& profilePath);

}  // namespace Desktop
