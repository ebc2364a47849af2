/*
 * Starts a local test server, signs a core in to it and records what the windows under test do.
 * Requests to the application become strings in the host's `calls`, while requests to the server
 * are read back from its "decoded" events as JSON. The constructor's steps depend on each other:
 * the server supplies the ports for the settings, the settings serve the manager, and the manager
 * supplies the account that the lookups here use. The destructor puts the default settings back
 * and deletes message boxes still open.
 */
#include "ContactWindowsFixture.h"

#include "QebTestSupport.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace contactwindowstest {

QWidget* RecordingHost::openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest)
{
    calls << QStringLiteral("chat:%1:%2:%3").arg(contact.getId()).arg(cause == Desktop::ShowCause::UserAsked ? 1 : 0).arg(isAuthRequest);
    return nullptr;
}

void RecordingHost::openContactInfoWindow(AccountConnection*, const Zorq::AgentContactInfo* contactInfo,
                                          const Zorq::AgentContact& contact)
{
    calls << QStringLiteral("profile:") + (contactInfo ? contactInfo->getId() : contact.getId());
}

void RecordingHost::showErrorSheetForWindow(QWidget*, const QString&, const QString& description, bool playSound)
{
    calls << QStringLiteral("sheet:%1:%2").arg(description).arg(playSound);
}

ContactWindowsFixture::ContactWindowsFixture()
{
    EXPECT_TRUE(server.start({QStringLiteral("--session"), QStringLiteral("ack,clist:contacts"),
                              QStringLiteral("--login"), QStringLiteral("user1_0@zorq.test"),
                              QStringLiteral("--password"), QStringLiteral("pw")}));
    QebCommunicationManager::registerClientType();
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    startedManager({QStringLiteral("1_0")});
    host.app = &manager();
    account = manager().findAccountConnectionById(QStringLiteral("1_0"));
    network.report(true);
    // The network report may already have set the connection going, so only one that is still idle
    // is started here.
    if (account->communicationManager()->connectionState() == CommunicationManager::kStateIdle)
        account->communicationManager()->startCommunication();
    // The tests dereference contact() without a check, so the constructor does not return before
    // the list has arrived or the wait has run out.
    EXPECT_TRUE(zztest::waitFor([&] { return contact(QStringLiteral("ivan@zorq.test")) != nullptr; }, kEventMs));
}

ContactWindowsFixture::~ContactWindowsFixture()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // A box left open by one test would otherwise be found by openBox() in the next.
        if (qobject_cast<QMessageBox*>(w))
            delete w;
    }
    QebCommunicationManager::setDefaultSettings({});
}

Zorq::AgentContact* ContactWindowsFixture::contact(const QString& id) const
{
    return account->contactList()->findContact(id);
}

std::vector<QJsonObject> ContactWindowsFixture::decoded(uint32_t type) const
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : server.events(QStringLiteral("decoded"))) {
        if (e[QLatin1String("type")].toInteger() == type)
            out.push_back(e[QLatin1String("fields")].toObject());
    }
    return out;
}

QJsonObject ContactWindowsFixture::nth(uint32_t type, size_t count) const
{
    // `count` starts at 1. A timeout is reported but does not end the test: the caller then gets
    // an empty object and its field checks fail too.
    EXPECT_TRUE(zztest::waitFor([&] { return decoded(type).size() >= count; }, kEventMs)) << count;
    const auto all = decoded(type);
    return all.size() >= count ? all[count - 1] : QJsonObject();
}

QMessageBox* ContactWindowsFixture::openBox(const QString& text)
{
    for (QWidget* w : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->text().contains(text))
            return box;
    }
    return nullptr;
}

void ContactWindowsFixture::click(QMessageBox* box, const QString& title)
{
    // ASSERT and FAIL leave only this function; the calling test goes on after them.
    ASSERT_TRUE(box);
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    FAIL() << "no button " << title.toStdString();
}

}  // namespace contactwindowstest
