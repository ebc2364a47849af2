#pragma once
// File and folder names made from ids that come from the server, a sender or
// the login ("<contact id>.plist", "<contact id>.zorq", the folder named by the
// login). The escaping is injective and keeps ordinary ids as they are:
//   - "%" becomes "%25", "/" "%2F", control characters their UTF-8 bytes "%XX",
//     an unpaired surrogate the three bytes its code would take ("%ED%A0%80");
//   - a leading "." becomes "%2E" (no "", ".", ".." or hidden names);
//   - a name equal to a reserved one (ignoring case) has its first character escaped;
//   - a name longer than kMaxEscapedNameBytes keeps a prefix, then "%~" and the
//     MD5 of the id (only the cut leaves "%~").
// The result never holds "/" and never names the folder itself or its parent.
#include <QString>
#include <QStringList>

inline constexpr int kMaxEscapedNameBytes = 240;

// Empty for an empty id (no such file).
QString EscapedFileName(const QString& id, const QStringList& reservedNames = {});

// Reserved next to the contacts' history files: the account's own files.
const QStringList& ReservedContactFileNames();
// Reserved in the data root next to the login folders.
const QStringList& ReservedDataRootNames();
