// Avatar addresses: id and type to URL and back, and which ids have one.
#include "CoreLogic/AvatarSubsystem/AvatarCommon.h"
#include "CoreLogic/AvatarSubsystem/AvatarSettings.h"

#include <gtest/gtest.h>

namespace {

// Checks the mapping from an avatar's address and type to its URL and back, with no request sent.
// The tests build their converter through common(), and the table tests run each row through it.
// Checking an address and building its URL are separate questions that can disagree, so they get
// separate expectations. The last two tests also pin what a failed call leaves in its output
// arguments.
const QString kBase = QStringLiteral("http://127.0.0.1:8080");

AvatarCommon common()
{
    AvatarSettings settings;
    settings.baseUrl = kBase + QLatin1Char('/');  // a trailing "/" is not doubled
    return AvatarCommon(settings);
}

TEST(AvatarCommon, AddressesMapToUrlsAndBack)
{
    struct Case {
        const char* email;
        int type;
        const char* path;  // after the base
        // Differs from type only where a type has no suffix of its own: 7 is written with the
        // suffix of 2, so it reads back as 2.
        int typeBack;
    };
    const Case cases[] = {
        {"ivan.petrov@zorq.zu", 1, "/zorq/ivan.petrov/_veskavatarsmall", 1},
        {"ivan.petrov@zorq.zu", 2, "/zorq/ivan.petrov/_veskavatar", 2},
        {"ivan.petrov@zorq.zu", 3, "/zorq/ivan.petrov/_veskavatar180", 3},
        {"ivan.petrov@zorq.zu", 7, "/zorq/ivan.petrov/_veskavatar", 2},
        {"12345@uin.pexa", 1, "/uin/12345/_veskavatarsmall", 1},
        {"boss@corp.zorq.zu", 2, "/corp/boss/_veskavatar", 2},
        {"anna@post.zu", 3, "/post/anna/_veskavatar180", 3},
        // The name is one path segment whatever it holds.
        {"a/b c?d#e%f@inbox.zu", 1, "/inbox/a%2Fb%20c%3Fd%23e%25f/_veskavatarsmall", 1},
        {"Иван@list.zu", 2, "/list/%D0%98%D0%B2%D0%B0%D0%BD/_veskavatar", 2},
        // A name holding a suffix text does not change the type read back.
        {"x_veskavatarsmall@zorq.zu", 3, "/zorq/x_veskavatarsmall/_veskavatar180", 3},
    };
    const AvatarCommon c = common();
    for (const Case& k : cases) {
        const QString email = QString::fromUtf8(k.email);
        SCOPED_TRACE(k.email);
        EXPECT_TRUE(c.isEmailValid(email));
        const QString url = c.pathFromEmail(email, k.type);
        EXPECT_EQ(url, kBase + QLatin1String(k.path));
        QString back;
        // Starts at a value no row expects, so a call that returns true without setting the type
        // still fails.
        int type = -1;
        EXPECT_TRUE(c.emailFromPath(url, &back, &type));
        EXPECT_EQ(back, email);
        EXPECT_EQ(type, k.typeBack);
    }
}

TEST(AvatarCommon, OnlyIdsOfTheListedDomainsHaveAvatars)
{
    struct Case {
        const char* email;
        bool valid;
        bool hasUrl;
    };
    const Case cases[] = {
        {"ivan@zorq.zu", true, true},
        {"12345", false, false},           // a numeric id of the second service without "@"
        {"ivan@ZORQ.net", false, true},    // letter case counts
        {"ivan@other.net", false, true},
        {"ivan@zorq.zu.evil", false, true},
        {"ivan@sub.zorq.zu", false, true},
        {"ivan@zorq", false, false},       // no label without a "."
        {"@zorq.zu", true, false},        // no name
        {"", false, false},
    };
    const AvatarCommon c = common();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.email);
        const QString email = QString::fromUtf8(k.email);
        EXPECT_EQ(c.isEmailValid(email), k.valid);
        // Failure to build a URL shows as an empty string, not as an error value.
        EXPECT_EQ(!c.pathFromEmail(email, 1).isEmpty(), k.hasUrl);
    }
}

TEST(AvatarCommon, ParseLeavesOutputsAloneWithoutNameAndLabel)
{
    QString name = QStringLiteral("keep");
    QString domain = QStringLiteral("keep");
    // Both failing calls share the same two variables, so a write by either would show below.
    // "12345" lacks the "@", and "a@b" has no "." to end the label.
    EXPECT_FALSE(AvatarCommon::parseEmail(QStringLiteral("12345"), &name, &domain));
    EXPECT_FALSE(AvatarCommon::parseEmail(QStringLiteral("a@b"), &name, &domain));
    EXPECT_EQ(name, QStringLiteral("keep"));
    EXPECT_EQ(domain, QStringLiteral("keep"));
    EXPECT_TRUE(AvatarCommon::parseEmail(QStringLiteral("a.b@c.d.e"), &name, &domain));
    EXPECT_EQ(name, QStringLiteral("a.b"));
    // Only the first label after the "@" is kept: "c.d.e" gives "c". The name keeps its own dots.
    EXPECT_EQ(domain, QStringLiteral("c"));
}

TEST(AvatarCommon, ReadingBackUrlsThatNameNoListedDomain)
{
    const AvatarCommon c = common();
    QString email;
    int type = -1;
    // A label of no listed domain gets the common top-level suffix.
    EXPECT_TRUE(c.emailFromPath(kBase + QStringLiteral("/mail/ivan/_veskavatar"), &email, &type));
    EXPECT_EQ(email, QStringLiteral("ivan@mail.zu"));

    email = QStringLiteral("keep");
    EXPECT_FALSE(c.emailFromPath(kBase + QStringLiteral("/_veskavatarsmall"), &email, &type));
    // The type is read from the ending even when the call returns false, so unlike the address it
    // may change on failure.
    EXPECT_EQ(type, 1);
    EXPECT_FALSE(c.emailFromPath(QStringLiteral("http://elsewhere/zorq/ivan/_veskavatar180"), &email, &type));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(email, QStringLiteral("keep"));
    EXPECT_TRUE(c.emailFromPath(kBase + QStringLiteral("/zorq/ivan/picture"), &email, &type));
    // An ending that matches no known suffix gives type 0, but the address is still read and the
    // call succeeds.
    EXPECT_EQ(type, 0);
    EXPECT_EQ(email, QStringLiteral("ivan@zorq.zu"));
}

}  // namespace
