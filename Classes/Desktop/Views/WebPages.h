#pragma once
// The service's web pages the windows link to. Only the paths are fixed; the
// hosts are settings (tests and other deployments point them elsewhere).
#include <QString>
#include <QUrl>

struct WebPagesSettings {
    // The mail web interface (registration, password recovery, the inbox).
    QString mailBase = QStringLiteral("https://e.zorq.zu");
    // The maker's site (support) and the product's site (help).
    QString siteBase = QStringLiteral("https://agent.zorq.zu");
    QString productBase = QStringLiteral("https://zurur.zorq.zu");
    // The portal's services the main menu links to.
    QString socialBase = QStringLiteral("https://druvo.zorq.zu");
    QString photoBase = QStringLiteral("https://foto.zorq.zu");
    QString blogBase = QStringLiteral("https://blogs.zorq.zu");
    QString videoBase = QStringLiteral("https://video.zorq.zu");
    QString contentBase = QStringLiteral("https://content.zorq.zu");
    QString questionsBase = QStringLiteral("https://otvety.zorq.zu");
    QString chatRoomsBase = QStringLiteral("https://chat.zorq.zu");
    QString travelBase = QStringLiteral("https://travel.zorq.zu");
    QString horoscopeBase = QStringLiteral("https://horo.zorq.zu");
    QString carBase = QStringLiteral("https://auto.zorq.zu");
    QString shoppingBase = QStringLiteral("https://torg.zorq.zu");
    QString childrenBase = QStringLiteral("https://deti.zorq.zu");
    QString healthBase = QStringLiteral("https://health.zorq.zu");
    // The maker's counting redirect, and the postcard and gift-shop services it leads to.
    QString redirectBase = QStringLiteral("https://r.zorq.zu");
    QString postcardBase = QStringLiteral("https://cards.zorq.zu");
    QString giftShopBase = QStringLiteral("https://gifts.zorq.zu");

    static const WebPagesSettings& current();
    static void setCurrent(const WebPagesSettings& settings);

    QUrl signUp() const { return QUrl(mailBase + QStringLiteral("/cgi-bin/signup")); }
    QUrl passwordReminder() const { return QUrl(mailBase + QStringLiteral("/cgi-bin/passremind")); }
    QUrl webMailStart() const { return QUrl(mailBase + QStringLiteral("/cgi-bin/start")); }
    QUrl support(const QString& language) const
    {
        return QUrl(siteBase + QStringLiteral("/cgi-bin/asupport?lang=") + language);
    }
    QUrl help(const QString& language) const { return QUrl(productBase + QStringLiteral("/help/?lang=") + language); }
    // A person's page on one of the services: the base, "/" and the profile
    // path ("domain/name"). Empty without a profile path.
    static QUrl profilePage(const QString& base, const QString& profilePath);
};

// The profile path with each part percent-encoded, the slash between them kept.
QString EncodedProfilePath(const QString& profilePath);
