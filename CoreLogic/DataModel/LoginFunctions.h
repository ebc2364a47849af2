#pragma once
// E-mail-like logins: splitting, the service's login domains and the search
// pairs of a search by address.
#include "CoreLogic/DataModel/KeyValuePair.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// At the first "@": `address` becomes the trimmed part before it and, when
// the trimmed part after it is not empty, `domain` that part and the result
// true. Without "@" nothing changes and the result is false.
bool SplitEmailAddress(QString& address, QString* domain);

// The lines of the resource "Domains.txt", trimmed, without empty lines;
// empty when the file is missing.
QStringList LoginDomains();

// True when the login is "<name>@<domain>" with a non-empty name and a domain
// of the service (the corporate domain, the second service's pseudo-domain or
// a line of LoginDomains, ignoring case); `login` then becomes the name and
// `domain` the domain as configured. Nothing changes otherwise.
bool NormalizeLoginDomain(QString& login, QString* domain);

// Search pairs for a search by address: (0, name) and (1, domain); a text of
// digits, "-" and spaces alone searches the second service's numeric id.
// Nothing when the name is empty or not ASCII.
std::optional<QList<KeyValuePair>> MailSearchParams(const QString& text);
