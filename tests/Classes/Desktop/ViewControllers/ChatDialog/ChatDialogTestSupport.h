/*
 * Lets a chat dialog or its editor be tested without opening windows, playing sounds or uploading
 * files. The services double turns such requests into lines of text in a list, and the fixture
 * hands that double to the dialog through context(), next to an online account holding a single
 * contact. The account is also registered with the shared application manager for as long as the
 * fixture lives. A test acts on the dialog and then compares the recorded lines.
 */
#pragma once
// The chat dialog against a recording account: the fake client records what
// is sent and asked for, the services record errors and uploads.
#include "Classes/Desktop/TestCallWindows.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatDialogServices.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/SmileSelectorsManagerViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/Views/DesktopShell.h"

#include "AccountTestSupport.h"

#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include <QStringList>

namespace dialogtest {

class RecordingDialogServices final : public Desktop::ChatDialogServices {
public:
    RecordingDialogServices(DesktopShell& shell, ContactMenuServices& menus) : ChatDialogServices(shell, menus) {}

    void showError(QWidget*, const QString& message, const QString& description) override
    {
        calls << QStringLiteral("error %1 / %2").arg(message, description);
    }
    void uploadFile(const QString& path, AccountConnection*, const Zorq::AgentContact& contact, bool flag) override
    {
        calls << QStringLiteral("upload %1 to %2 %3").arg(path, contact.getId()).arg(flag);
    }
    void openContactInfoWindow(AccountConnection*, const Zorq::AgentContact& contact) override
    {
        calls << QStringLiteral("info %1").arg(contact.getId());
    }
    void beep() override { calls << QStringLiteral("beep"); }
    void playWakeUpSound() override { calls << QStringLiteral("sound"); }
    void shakeWindow(QWidget*) override { calls << QStringLiteral("shake"); }
    bool isApplicationActive() const override { return active; }

    QStringList calls;
    // The answer of isApplicationActive(); a test clears it to act as if the application were in
    // the background.
    bool active = true;
};

class ChatDialogFixture : public accounttest::AccountFixture {
protected:
    ChatDialogFixture()
    {
        SetSharedApplicationManager(&app);
        peer = accounttest::makeContact(QStringLiteral("peer@zorq.test"), true);
        account = makeOnlineAccountWith({peer});
        app.accounts << account.get();
        AgentDataHolder::shared().setShowSmiles(true);
    }
    ~ChatDialogFixture() override
    {
        // The list holds a plain pointer to the account, which is freed after this body, so the
        // pointer is taken out first.
        app.accounts.clear();
        SetSharedApplicationManager(nullptr);
    }
    accounttest::FakeCommunicationManager& fake() { return client(*account); }

    // What the dialog under test is given.
    Desktop::ChatDialogContext context()
    {
        return {app, AgentDataHolder::shared(), services, messages, smiles, VOIPSession::sharedInstance(),
                callWindows.context};
    }

    DesktopShell shell;
    ContactMenuServices menus;
    // Takes references to shell and menus, so it has to stay declared below them: members are
    // built in declaration order.
    RecordingDialogServices services{shell, menus};
    Desktop::ChatMessagesServices messages;
    SmilePicker smiles;
    calltest::TestCallWindows callWindows;
    Zorq::AgentContact peer;
    std::unique_ptr<AccountConnection> account;
};

}  // namespace dialogtest
