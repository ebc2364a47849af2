#pragma once
// A started core whose main account is signed in to the own-protocol test
// server with its contact list "contacts", and a host standing in for the
// application that records what the contact windows ask of it; each window
// under test is given it.
#include "Classes/Desktop/Views/WindowShowing.h"
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/ContactWindowsServices.h"
#include "ImClient/VeskServer.h"

#include <QJsonObject>
#include <QStringList>

#include <vector>

class QMessageBox;
class QWidget;

namespace contactwindowstest {

class RecordingHost final : public Desktop::ContactWindowsServices {
public:
    ApplicationManager* application() const override { return app; }
    QWidget* openChatForContact(const Zorq::AgentContact& contact, Desktop::ShowCause cause, bool isAuthRequest) override;
    // "profile:<id>", the profile's id when one is given.
    void openContactInfoWindow(AccountConnection*, const Zorq::AgentContactInfo* contactInfo,
                               const Zorq::AgentContact& contact) override;
    void showErrorAlertMessage(const QString& text) override { calls << QStringLiteral("alert:") + text; }
    void showErrorSheetForWindow(QWidget*, const QString&, const QString& description, bool playSound) override;

    QStringList calls;
    ApplicationManager* app = nullptr;
};

class ContactWindowsFixture : public apptest::ManagerFixture {
protected:
    ContactWindowsFixture();
    ~ContactWindowsFixture() override;

    // A wait for an event (the server's answer, a window's deferred step) ends
    // with the event, however long a loaded machine takes; this bounds only a
    // test whose event never comes.
    static constexpr int kEventMs = 60000;

    Zorq::AgentContact* contact(const QString& id) const;
    // The decoded requests of a type, in order.
    std::vector<QJsonObject> decoded(uint32_t type) const;
    // Waits for the count-th request of the type.
    QJsonObject nth(uint32_t type, size_t count) const;
    // The top-level message box now open whose text holds `text`; null when none.
    static QMessageBox* openBox(const QString& text = {});
    // Clicks the box's button with that title.
    static void click(QMessageBox* box, const QString& title);

    imctest::VeskServer server;
    AccountConnection* account = nullptr;
    RecordingHost host;
};

}  // namespace contactwindowstest
