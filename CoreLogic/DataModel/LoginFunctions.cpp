#include "CoreLogic/DataModel/LoginFunctions.h"

#include "CoreLogic/DataModel/ServiceDomains.h"
#include "CoreLogic/DataModel/TextFunctions.h"

#include "Platform/Bundle.h"

#include <QFile>

namespace {

bool isAscii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return true;
}

bool isDigitsDashesAndSpaces(const QString& text)
{
    for (const QChar c : text) {
        if (!c.isDigit() && c != u'-' && c != u' ')
            return false;
    }
    return true;
}

}  // namespace

bool SplitEmailAddress(QString& address, QString* domain)
{
    const qsizetype at = address.indexOf(u'@');
    if (at < 0)
        return false;
    const QString after = TrimmedText(address.mid(at + 1));
    address = TrimmedText(address.left(at));
    if (after.isEmpty())
        return false;
    if (domain)
        *domain = after;
    return true;
}

QStringList LoginDomains()
{
    QStringList domains;
    QFile file(Platform::Bundle::mainBundle().pathForResource(QStringLiteral("Domains"), QStringLiteral("txt")));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return domains;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString domain = TrimmedText(line);  // also drops the CR of CR LF
        if (!domain.isEmpty())
            domains.append(domain);
    }
    return domains;
}

bool NormalizeLoginDomain(QString& login, QString* domain)
{
    QString name = login;
    QString typed;
    if (!SplitEmailAddress(name, &typed) || name.isEmpty() || typed.contains(u'@'))
        return false;
    QStringList known{QLatin1String(Zorq::kCorporateMailDomain), QLatin1String(Zorq::kOscarPseudoDomain)};
    known += LoginDomains();
    for (const QString& configured : known) {
        if (typed.compare(configured, Qt::CaseInsensitive) == 0) {
            login = name;
            if (domain)
                *domain = configured;
            return true;
        }
    }
    return false;
}

std::optional<QList<KeyValuePair>> MailSearchParams(const QString& text)
{
    const QString trimmed = TrimmedText(text);
    QString name = trimmed;
    QString domain;
    const bool hasDomain = SplitEmailAddress(name, &domain);
    if (name.isEmpty() || !isAscii(name))
        return std::nullopt;
    QList<KeyValuePair> pairs{KeyValuePair(0, name)};
    if (hasDomain) {
        pairs.append(KeyValuePair(1, domain));
    } else if (isDigitsDashesAndSpaces(trimmed)) {
        pairs[0].setValue(QString(name).remove(u'-').remove(u' '));
        pairs.append(KeyValuePair(1, QString::fromLatin1(Zorq::kOscarPseudoDomain)));
    }
    return pairs;
}
