// The links part built alone from the accounts and openers it is handed:
// single sign-on with a key, without one after the wait, for an account that
// is offline, gone, or asked twice.
#include "CoreLogic/ApplicationLinks.h"

#include "AccountTestSupport.h"

#include <QUrl>
#include <QUrlQuery>

#include <string>

using namespace accounttest;

namespace {

class ApplicationLinksTest : public AccountFixture {
protected:
    // What was opened, as "<key or ->@<page>", and the activity ended.
    QStringList opened;
    int hidden = 0;
    std::unique_ptr<AccountConnection> account;

    ApplicationLinks makeLinks()
    {
        ApplicationLinks::Uses uses;
        // Looks the account up at each call, so once the test resets it the part gets null for the
        // same id.
        uses.account = [this](const QString& id) {
            return account && account->accountConnectionId() == id ? account.get() : nullptr;
        };
        uses.open = [this](const QUrl& url, int32_t method, int32_t oldMethod, const QString&) {
            // Each open the tests expect began as a click that asked for authentication and must
            // reach the opener as a direct one, with the first method kept beside it.
            EXPECT_EQ(method, ApplicationLinks::kOpenUrlDirectly);
            EXPECT_EQ(oldMethod, ApplicationLinks::kOpenUrlWithAuth);
            const QUrlQuery query(url);
            // Decoding in full undoes any escaping of the page inside the query, so it can be
            // compared with kPageText.
            const QString key = query.queryItemValue(QStringLiteral("k"), QUrl::FullyDecoded);
            opened << (key.isEmpty() ? QStringLiteral("-") : key) + u'@' +
                          query.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
        };
        uses.hideActivity = [this] { ++hidden; };
        uses.replyToBlog = [](const QString&, const Zorq::AgentContact&, AccountConnection*) {};
        // The 5.0 is the wait for a key: the rows see nothing opened at 4.9 and the page opened at
        // 5.0.
        return ApplicationLinks({QStringLiteral("http://sso/?k=%S_KEY&p=%S_URL"), QStringLiteral("d.zu"), 5.0},
                                std::move(uses));
    }
};

// The same address as kPageText, once to click and once to compare with; the two have to change
// together.
const QUrl kPage(QStringLiteral("http://mail.zu/a"));
const QString kPageText = QStringLiteral("http://mail.zu/a");

}  // namespace

TEST_F(ApplicationLinksTest, SignOnOpensOnceWithTheKeyOrWithoutItAfterTheWait)
{
    struct Row {
        const char* name;
        bool online;
        // After the click, before the wait: "key" (a key comes), "void" (the
        // account went offline, then a key came late), "twice" (clicked again).
        const char* then;
        double wait;
        QStringList expected;
        int hidden;
    };
    // The first row waits 10.0, twice the wait, so a fallback that was not cancelled would show up
    // as a second entry.
    const Row rows[] = {
        {"a key comes: opened with it, the fallback cancelled", true, "key", 10.0, {"K@" + kPageText}, 1},
        {"no key comes: opened without one after the wait", true, "", 5.0, {"-@" + kPageText}, 0},
        {"not yet the wait: nothing", true, "", 4.9, {}, 0},
        {"offline: no key is asked, opened after the wait", false, "", 5.0, {"-@" + kPageText}, 0},
        {"a key after the account went offline opens nothing at once", true, "void", 5.0, {"-@" + kPageText}, 1},
        {"clicked twice: each opens once", true, "twice", 5.0, {"-@" + kPageText, "-@" + kPageText}, 0},
    };
    for (const Row& row : rows) {
        opened.clear();
        hidden = 0;
        // Assigning alone would make the new account while the old one still exists; the reset
        // keeps them from overlapping.
        account.reset();
        account = row.online ? makeOnlineAccount() : makeAccount();
        ApplicationLinks links = makeLinks();
        const QString id = account->accountConnectionId();
        links.clicked(kPage, ApplicationLinks::kOpenUrlWithAuth, id);
        // Only an online account has an address pending for a key. Offline, the click still leads
        // to the fallback.
        EXPECT_EQ(links.pendingUrl(id).isEmpty(), !row.online) << row.name;
        // Copied into a string so that the comparisons below are by content and not by pointer.
        const std::string then = row.then;
        // Dropping the pending address leaves the fallback running: the late key opens nothing but
        // still ends the activity, and the page opens without a key at 5.0.
        if (then == "void")
            links.dropPendingUrl(id);
        if (then == "key" || then == "void")
            links.processAuthKey(QStringLiteral("K"), account.get());
        // Both clicks fall at the same clock time, so both fallbacks are due at 5.0 and give two
        // entries.
        if (then == "twice")
            links.clicked(kPage, ApplicationLinks::kOpenUrlWithAuth, id);
        clock.advance(row.wait);
        EXPECT_EQ(opened, row.expected) << row.name;
        EXPECT_EQ(hidden, row.hidden) << row.name;
        // Asserted before it is dereferenced. The click is remembered under the account's id even
        // in the row where nothing has opened yet.
        ASSERT_TRUE(links.lastClickedUrl()) << row.name;
        EXPECT_EQ(links.lastClickedUrl()->key().toString(), id) << row.name;
    }
}

TEST_F(ApplicationLinksTest, AGoneAccountOpensNothing)
{
    account = makeOnlineAccount();
    ApplicationLinks links = makeLinks();
    const QString id = account->accountConnectionId();
    links.clicked(kPage, ApplicationLinks::kOpenUrlWithAuth, id);
    account.reset();  // removed while the key was asked for
    // The wait runs out here, but the account is looked up again by its id, and no account means
    // no open.
    clock.advance(5.0);
    EXPECT_TRUE(opened.isEmpty());
    // An id that was never loaded behaves the same, whether the click asks for authentication or
    // for a direct open.
    links.clicked(kPage, ApplicationLinks::kOpenUrlWithAuth, QStringLiteral("2_1"));
    links.clicked(kPage, ApplicationLinks::kOpenUrlDirectly, QStringLiteral("2_1"));
    clock.advance(5.0);
    EXPECT_TRUE(opened.isEmpty());
    // A command link is refused with false too, since the account it names is gone.
    EXPECT_FALSE(
        links.checkUrlAndPerformZorqCommand(QUrl(QStringLiteral("zorq://resend/1")), id, QStringLiteral("a@z"), {}));
}
