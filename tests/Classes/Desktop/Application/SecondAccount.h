#pragma once
// A second own-service account of the windowed application (RealApplication)
// and what the user does to it through the windows: removed on the
// preferences' Accounts page, or signed in under another login from its
// login window. The checks of what outlives an account share it.
#include "Classes/Desktop/Application/RealApplication.h"

#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/KelvorMacOSAppDelegate.h"
#include "Classes/Desktop/WindowControllers/LoginWindowController.h"
#include "Classes/Desktop/WindowControllers/Settings/AccountsSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/AccountsTableView.h"
#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"
#include "Classes/Desktop/WindowControllers/SettingsAccountWindowController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace apptest {

inline const QString kSecondLogin = QStringLiteral("second@zorq.test");
inline const QString kSecondId = QStringLiteral("2_0");

// Adds the second account before the launch (`setup.beforeLaunch`), signed in
// as `login` with the test password; `added` points at it once launched.
inline void addSecondAccount(RealApplication::ServerSetup& setup, AccountConnection*& added,
                             const QString& login = kSecondLogin)
{
    setup.beforeLaunch = [&added, login](KelvorMacOSAppDelegate& d) {
        ApplicationManager& manager = d.manager();
        added = manager.connectAccountConnectionForAccountId(manager.mainAccountConnection()->accountId(), kSecondId);
        added->setUserDomain(login.section(u'@', 1));
        added->setUserName(login.section(u'@', 0, 0));
        added->setRememberUserPassword(true);
        added->setUserPassword(QString::fromLatin1(RealApplication::kPassword));
    };
}

// Removed as the user does it, on the preferences' Accounts page.
inline void removeOnAccountsPage(RealApplication& app, const QString& connectionId = kSecondId)
{
    auto* window = static_cast<SettingsAccountWindowController*>(app.delegate().windows().openSettingsWindow());
    ASSERT_TRUE(window);
    SettingsWindowController& settings = window->settings();
    settings.selectTabWithIndex(SettingsWindowController::kAccounts);
    auto* page = static_cast<AccountsSettingsViewController*>(
        settings.getViewControllerWithIndex(SettingsWindowController::kAccounts));
    ASSERT_TRUE(page);
    const int row = int(page->profilesIdentifiers().indexOf(connectionId));
    ASSERT_GT(row, 0) << page->profilesIdentifiers().join(u',').toStdString();
    page->profilesTableView()->selectRow(row);
    page->tableViewDidClickTableColumn(page->profilesTableView());
    ASSERT_TRUE(page->removeProfileButton()->isEnabled());
    page->removeProfileButton()->click();
}

// Signed in under `login` from the account's login window.
inline void signInAsAnotherLogin(RealApplication& app, AccountConnection& account, const QString& login)
{
    AccountWindows& windows = app.delegate().windows();
    windows.openLoginDialogForAccount(&account, false);
    auto* dialog = dynamic_cast<LoginWindowController*>(windows.findWindowControllerForAccount(
        account.accountConnectionId(), QString::fromLatin1(AccountWindows::kLoginWindow)));
    ASSERT_TRUE(dialog && dialog->window());
    ASSERT_TRUE(app.waitFor([&] { return dialog->window()->isVisible(); }, 5000));
    dialog->emailField()->setEditText(login);
    dialog->passwordField()->setText(QString::fromLatin1(RealApplication::kPassword));
    ASSERT_TRUE(dialog->doneButton()->isEnabled());
    dialog->doneButton()->click();
}

}  // namespace apptest
