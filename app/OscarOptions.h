#pragma once
// The command-line options of the second service's accounts: where its
// servers are, which certificate authority to trust beside the system's, and
// storing a profile (its password from ZORQ_OSCAR_PASSWORD) as the accounts
// page will.
#include <QString>

class ApplicationManager;
class QCommandLineParser;

namespace OscarOptions {

void add(QCommandLineParser& parser);
// Applies the server options to the account driver's settings; false (with a
// message on stderr) for a value that cannot be used.
bool apply(const QCommandLineParser& parser);
QString signInLogin(const QCommandLineParser& parser);
// Stores the profile in the next free "<n>_1" folder of the main account,
// unless a stored one has that login, and adds its connection.
bool storeProfile(ApplicationManager& manager, const QString& login);

}  // namespace OscarOptions
