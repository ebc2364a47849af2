/*
 * Turns the second service's command-line options into account driver settings and, when asked,
 * into a stored profile. The options have to be added before the parser runs; after that apply
 * checks each value given and hands the result to the driver as its defaults. Storing a profile
 * comes later, because it needs a manager that already has a main account: it looks for an account
 * with the same login, makes one if there is none, and writes the login, password and protocol
 * into it. Errors go through one helper that prints to stderr and returns false, and the caller
 * ends the start on that.
 */
#include "OscarOptions.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "OscarClient/OscarClientSettings.h"
#include "OscarClient/OscarCommunicationManager.h"

#include "Platform/PlistValue.h"

#include <QCommandLineParser>
#include <QDir>
#include <QSslCertificate>

#include <cstdio>

namespace OscarOptions {

namespace {

const QString kLogin = QStringLiteral("oscar-login");
const QString kWebApi = QStringLiteral("oscar-web-api");
const QString kSignOnApi = QStringLiteral("oscar-sign-on-api");
const QString kComplaint = QStringLiteral("oscar-complaint");
const QString kCaFile = QStringLiteral("oscar-ca");
const QString kSignIn = QStringLiteral("oscar-sign-in");

// Returns false so that a check can print its message and leave in a single statement.
bool fail(const char* message)
{
    std::fprintf(stderr, "zorq: %s\n", message);
    return false;
}

// An absolute http(s) URL ending in "/".
bool isBaseUrl(const QString& text)
{
    return (text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"))) &&
        text.endsWith(u'/');
}

}  // namespace

void add(QCommandLineParser& parser)
{
    parser.addOptions({
        {kLogin, QStringLiteral("The second service's login server, HOST:PORT."), QStringLiteral("host:port")},
        {kWebApi, QStringLiteral("The second service's web login base URL (ends in /)."), QStringLiteral("url")},
        {kSignOnApi, QStringLiteral("The second service's session start base URL (ends in /)."),
         QStringLiteral("url")},
        {kComplaint, QStringLiteral("The spam complaint endpoint (https URL with path and query)."),
         QStringLiteral("url")},
        {kCaFile, QStringLiteral("PEM certificates trusted beside the system's for the second service's web "
                                 "requests."),
         QStringLiteral("file")},
        {kSignIn,
         QStringLiteral("Stores LOGIN (a number or name@domain) as a profile of the second service, with the "
                        "password from the environment variable ZORQ_OSCAR_PASSWORD."),
         QStringLiteral("login")},
    });
}

bool apply(const QCommandLineParser& parser)
{
    // The edits go to a local copy, and the defaults are replaced only after every given value has
    // passed. A bad value in a later option therefore leaves the defaults as they were.
    OscarClientSettings settings = OscarCommunicationManager::defaultSettings();
    if (parser.isSet(kLogin)) {
        const QString value = parser.value(kLogin);
        // The last colon splits host from port: "host:443" gives "host" and 443. Without a colon,
        // or with nothing before it as in ":443", ok stays false and the value is refused. The
        // range check comes before the cast, since 65536 would become 0 in a quint16.
        const qsizetype colon = value.lastIndexOf(u':');
        bool ok = false;
        const uint port = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
        if (!ok || port == 0 || port > 65535)
            return fail("--oscar-login wants HOST:PORT");
        settings.connection.loginHost = value.left(colon);
        settings.connection.loginPort = quint16(port);
    }
    if (parser.isSet(kWebApi)) {
        if (!isBaseUrl(parser.value(kWebApi)))
            return fail("--oscar-web-api wants an http(s) URL ending in /");
        settings.connection.webLoginApi = parser.value(kWebApi);
    }
    if (parser.isSet(kSignOnApi)) {
        if (!isBaseUrl(parser.value(kSignOnApi)))
            return fail("--oscar-sign-on-api wants an http(s) URL ending in /");
        settings.connection.signOnApi = parser.value(kSignOnApi);
    }
    if (parser.isSet(kComplaint)) {
        if (!parser.value(kComplaint).startsWith(QLatin1String("https://")))
            return fail("--oscar-complaint wants an https URL");
        settings.complaintUrl = parser.value(kComplaint);
    }
    if (parser.isSet(kCaFile)) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(parser.value(kCaFile));
        // A file that cannot be read yields an empty list just like one without certificates, so
        // both end in this message.
        if (certificates.isEmpty())
            return fail("--oscar-ca: no PEM certificate in that file");
        settings.connection.caCertificates = certificates;
    }
    OscarCommunicationManager::setDefaultSettings(settings);
    return true;
}

// Empty when the option was not given, which callers take as no profile to store.
QString signInLogin(const QCommandLineParser& parser)
{
    return parser.value(kSignIn);
}

bool storeProfile(ApplicationManager& manager, const QString& login)
{
    const QString password = qEnvironmentVariable("ZORQ_OSCAR_PASSWORD");
    if (password.isEmpty())
        return fail("--oscar-sign-in needs the password in ZORQ_OSCAR_PASSWORD");
    AccountConnection* main = manager.mainAccountConnection();
    if (!main)
        return fail("--oscar-sign-in: no main account");
    // The first "@" splits the login: "name@domain" gives both parts, while a plain number becomes
    // the name with an empty domain.
    const qsizetype at = login.indexOf(u'@');
    const QString name = at < 0 ? login : login.left(at);
    const QString domain = at < 0 ? QString() : login.mid(at + 1);

    // The same login stored before is used again; else one more than the largest number.
    int largest = 0;
    AccountConnection* account = nullptr;
    for (const QString& id : manager.storedAccountConnectionIds(main->accountId())) {
        // Counted before the suffix is checked, so ids with another ending also raise the number.
        // With "1_1", "2_1" and "4_2" stored, the new id is "5_1"; gaps are not filled, and with
        // nothing stored it is "1_1".
        largest = std::max(largest, id.section(u'_', 0, 0).toInt());
        if (!id.endsWith(QLatin1String("_1")))
            continue;
        // The login is read from the connection, so each "_1" id is fetched through the manager
        // for the comparison. If several match, the last one is used.
        AccountConnection* stored = manager.connectAccountConnectionForAccountId(main->accountId(), id);
        if (stored && stored->userAccount() == login)
            account = stored;
    }
    if (!account) {
        const QString id = QStringLiteral("%1_1").arg(largest + 1);
        account = manager.connectAccountConnectionForAccountId(main->accountId(), id);
    }
    account->setUserDomain(domain);
    account->setUserName(name);
    account->setRememberUserPassword(true);
    account->setUserPassword(password);
    // The dictionary is read, given one more key and written back whole, so the other entries it
    // was read with are kept.
    Platform::PlistDictionary user = account->storageMutableDictionaryForName(QStringLiteral("user.plist"));
    user.insert(QStringLiteral("protocol"), QStringLiteral("oscar"));
    if (!account->saveStorageDictionary(user, QStringLiteral("user.plist")))
        return fail("--oscar-sign-in: the profile could not be written");
    return true;
}

}  // namespace OscarOptions
