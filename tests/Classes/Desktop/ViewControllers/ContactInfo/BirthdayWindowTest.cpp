// The birthday reminder: the stored contact, the photo without a source, the
// message button and the addresses of its links.
#include "ContactWindowsFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/BirthdayWindowController.h"
#include "Classes/Desktop/Views/PhotoViewWithFrame.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace contactwindowstest {
namespace {

using BirthdayWindowTest = ContactWindowsFixture;

// Walks setContact through its four cases in order: a first contact, the same id with other data,
// another id, and null. The same id is ignored, another id replaces the contact, and null clears
// it and brings the placeholder back.
TEST_F(BirthdayWindowTest, TheSameIdKeepsTheStoredContact)
{
    BirthdayWindowController reminder(host);
    reminder.setConnection(account);
    // No contact, no photo source: the large placeholder.
    reminder.window();
    EXPECT_EQ(reminder.photoFrameView()->contentImage(), Zorq::ImageNamed(QStringLiteral("no_photo_large.png")));

    Zorq::AgentContact ivan(*contact(QStringLiteral("ivan@zorq.test")));
    reminder.setContact(&ivan);
    // Copied from ivan with just the nickname changed, so the id stays equal and the nickname
    // reveals which of the two objects the window kept.
    Zorq::AgentContact renamed(ivan);
    renamed.setNickname(QStringLiteral("другой"));
    reminder.setContact(&renamed);
    EXPECT_EQ(reminder.contact()->nickname(), ivan.nickname());
    const Zorq::AgentContact nadia(*contact(QStringLiteral("nadia@zorq.test")));
    reminder.setContact(&nadia);
    EXPECT_EQ(reminder.contact()->getId(), nadia.getId());
    reminder.setContact(nullptr);
    EXPECT_FALSE(reminder.contact());
    EXPECT_EQ(reminder.photoFrameView()->contentImage(), Zorq::ImageNamed(QStringLiteral("no_photo_large.png")));
}

TEST_F(BirthdayWindowTest, TheMessageButtonOpensTheChatAndClosesTheWindow)
{
    // The controller and its window are destroyed on closing. QPointer turns null at that moment,
    // so the test can check for it without touching a deleted object.
    QPointer<BirthdayWindowController> reminder = BirthdayWindowController::createStandalone(host);
    QPointer<QWidget> window = reminder->window();
    reminder->setConnection(account);
    reminder->setContact(contact(QStringLiteral("ivan@zorq.test")));
    reminder->showWindow();
    reminder->messageButton()->click();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("chat:ivan@zorq.test:1:0")});
    // The result is not used here; the two checks below report separately whether the window or
    // the controller is still alive after two seconds.
    zztest::waitFor([&] { return window.isNull(); }, 2000);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(reminder.isNull());
}

TEST_F(BirthdayWindowTest, LinksCarryTheIdsIntact)
{
    BirthdayWindowController reminder(host);
    reminder.setConnection(account);
    Zorq::AgentContact odd(*contact(QStringLiteral("ivan@zorq.test")));
    odd.setEmail(QStringLiteral("a&b+c=d@zorq.test"));
    reminder.setContact(&odd);
    const QUrl gift = reminder.pickUpAGiftUrl();
    ASSERT_FALSE(gift.isEmpty()) << "the account's own profile path";
    const QUrl postcard = reminder.postcardUrl();
    // Python's urllib serves as a parser independent of Qt, so an encoding mistake cannot cancel
    // itself out. For each address it prints a pair of the path and the query's keys.
    const zztest::ProcessResult parsed = zztest::runPython(
        QStringLiteral("import json, sys, urllib.parse as u\n"
                       "print(json.dumps([[u.urlsplit(a).path, u.parse_qs(u.urlsplit(a).query)] for a in sys.argv[1:]]))"),
        {gift.toString(QUrl::FullyEncoded), postcard.toString(QUrl::FullyEncoded)});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err.toStdString();
    const QJsonArray both = QJsonDocument::fromJson(parsed.out).array();
    ASSERT_EQ(both.size(), 2);
    const QJsonArray giftParts = both[0].toArray();
    EXPECT_TRUE(giftParts[0].toString().startsWith(QStringLiteral("/cln9172/"))) << giftParts[0].toString().toStdString();
    EXPECT_TRUE(giftParts[0].toString().endsWith(QStringLiteral("/gifts")));
    // parse_qs maps each key to a list of values, hence the first element.
    EXPECT_EQ(giftParts[1].toObject()["send"].toArray().first().toString(), odd.getId());
    EXPECT_TRUE(both[1].toArray()[0].toString().startsWith(QStringLiteral("/cln9170/")));

    // A link click goes out with the account's id; the photos need the contact's profile path.
    HyperLinkLabel* link = reminder.window() ? reminder.pickUpAGiftLabel() : nullptr;
    ASSERT_TRUE(link);
    // The address passed in is empty, yet the recorded link must equal the gift address, so the
    // target follows from which label was clicked.
    EXPECT_TRUE(reminder.didHyperlinkClick(link, QUrl()));
    // An ASSERT, because the lines below dereference the optional. The recorded pair has the
    // account's id as key and the address as value.
    ASSERT_TRUE(manager().links().lastClickedUrl().has_value());
    EXPECT_EQ(manager().links().lastClickedUrl()->key().toString(), account->accountConnectionId());
    EXPECT_EQ(QUrl(manager().links().lastClickedUrl()->value().toString()), gift);
}

}  // namespace
}  // namespace contactwindowstest
