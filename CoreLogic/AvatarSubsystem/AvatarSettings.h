#pragma once
// Where avatars come from, how their requests behave and when cached
// pictures are checked. The defaults are the service's; tests point the
// address and shorten the timings.
#include <QString>
#include <QStringList>

struct AvatarSettings {
    // Scheme and host (a port and a leading path are allowed) of the avatar endpoint.
    QString baseUrl = QStringLiteral("http://avt.zorq.zu");
    // Only ids in exactly these domains have avatars (the mail domains are
    // those of Resources/Domains.txt, see also DataModel/ServiceDomains.h): the owner's four mail
    // domains, its corporate domain and the pseudo-domain of the second
    // service's numeric ids. An address holds just the domain's label (the
    // text before its first "."), so the labels must differ.
    QStringList domains = {
        QStringLiteral("zorq.zu"), QStringLiteral("inbox.zu"),     QStringLiteral("list.zu"),
        QStringLiteral("post.zu"), QStringLiteral("corp.zorq.zu"), QStringLiteral("uin.pexa"),
    };
    // Completes a label of no listed domain when an address is read back.
    QString topLevelSuffix = QStringLiteral(".zu");

    double requestTimeout = 30.0;          // seconds without progress
    qint64 maxBodySize = 2 * 1024 * 1024;  // bytes of one picture
    int maxRedirects = 5;                  // followed hops (302 is an answer, not a hop)

    double firstCheckDelay = 10.0;  // seconds from activation to the first check
    double checkPeriod = 7200.0;    // seconds between checks

    // Empty: the user's cache folder (see AvatarDiskCacheManager).
    QString cacheFolder;
};
