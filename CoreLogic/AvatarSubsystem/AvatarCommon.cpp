/*
 * Translates between contact ids and picture URLs of the form base, domain label, name and type
 * suffix. Only the first label of the domain goes into the URL, so the way back has to find the
 * full domain again from the configured list. Both directions share the base, which the
 * constructor normalises once, and nothing changes after that.
 */
#include "CoreLogic/AvatarSubsystem/AvatarCommon.h"

#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"

#include <QUrl>

namespace {

constexpr QLatin1StringView kSmallSuffix("_veskavatarsmall");
constexpr QLatin1StringView kLargeSuffix("_veskavatar180");
constexpr QLatin1StringView kStandardSuffix("_veskavatar");

QString labelOf(const QString& domain)
{
    const qsizetype dot = domain.indexOf(QLatin1Char('.'));
    // "mail.example" gives "mail"; a domain without a dot is its own label.
    return dot < 0 ? domain : domain.left(dot);
}

// Every byte but the unreserved ones is escaped, so "/" and "?" in a name stay
// inside its path segment.
QString encoded(const QString& segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

}  // namespace

AvatarCommon::AvatarCommon(const AvatarSettings& settings)
    : _base(settings.baseUrl), _domains(settings.domains), _topLevelSuffix(settings.topLevelSuffix)
{
    // The URL builder and the prefix test both append one "/", so a base kept with its own slash
    // would give "//" in every URL.
    while (_base.endsWith(QLatin1Char('/')))
        _base.chop(1);
}

bool AvatarCommon::parseEmail(const QString& email, QString* name, QString* domain)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const qsizetype dot = email.indexOf(QLatin1Char('.'), at + 1);
    if (dot < 0)
        return false;
    if (name)
        *name = email.left(at);
    if (domain)
        *domain = email.mid(at + 1, dot - at - 1);
    return true;
}

bool AvatarCommon::isEmailValid(const QString& email) const
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at >= 0 && _domains.contains(email.mid(at + 1), Qt::CaseSensitive);
}

QString AvatarCommon::pathFromEmail(const QString& email, int avatarType) const
{
    QString name;
    QString label;
    // parseEmail accepts empty parts, as in "@mail.example"; they are refused here because
    // emailFromPath could not read an empty segment back.
    if (!parseEmail(email, &name, &label) || name.isEmpty() || label.isEmpty())
        return {};
    const QLatin1StringView suffix = avatarType == kAvatarTypeSmall ? kSmallSuffix
                                     : avatarType == kAvatarTypeLarge ? kLargeSuffix
                                                                      : kStandardSuffix;
    return _base + QLatin1Char('/') + encoded(label) + QLatin1Char('/') + encoded(name) + QLatin1Char('/') + suffix;
}

bool AvatarCommon::emailFromPath(const QString& path, QString* email, int* avatarType) const
{
    const QString prefix = _base + QLatin1Char('/');
    const QStringList segments =
        path.startsWith(prefix) ? path.mid(prefix.size()).split(QLatin1Char('/')) : QStringList();

    // The type is read from the last segment only: a name may itself hold a suffix text.
    const QString last = segments.isEmpty() ? path : segments.last();
    // The standard suffix is the beginning of the other two, so it must be tested last; tested
    // first, it would claim small and large URLs as well.
    if (avatarType)
        *avatarType = last.contains(kSmallSuffix)      ? kAvatarTypeSmall
                      : last.contains(kLargeSuffix)    ? kAvatarTypeLarge
                      : last.contains(kStandardSuffix) ? kAvatarTypeStandard
                                                       : 0;

    // The type has already been written by now, so a caller gets it even when the id cannot be
    // read.
    if (segments.size() < 2 || segments.at(0).isEmpty() || segments.at(1).isEmpty())
        return false;
    const QString label = QUrl::fromPercentEncoding(segments.at(0).toUtf8());
    const QString name = QUrl::fromPercentEncoding(segments.at(1).toUtf8());
    // The base case is label plus the configured suffix; the first listed domain with the same
    // label replaces it. With "mail.example" listed, label "mail" gives back "mail.example"
    // whatever the suffix is.
    QString domain = label + _topLevelSuffix;
    for (const QString& listed : _domains) {
        if (labelOf(listed) == label) {
            domain = listed;
            break;
        }
    }
    if (email)
        *email = name + QLatin1Char('@') + domain;
    return true;
}
