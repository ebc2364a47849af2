#pragma once
// The preferences window in the application's window table: the
// window and its pages (Settings/), with the delegate as their host.
#include "AccountWindowController.h"

#include <memory>

class KelvorMacOSAppDelegate;
class SettingsHost;
class SettingsWindowController;
struct SettingsWindowLayout;

class SettingsAccountWindowController final : public AccountWindowController {
    Q_OBJECT
public:
    SettingsAccountWindowController(KelvorMacOSAppDelegate& delegate, const SettingsWindowLayout& layout);
    ~SettingsAccountWindowController() override;

    SettingsWindowController& settings() const { return *_settings; }
    QString currentPage() const override;
    void selectPage(const QString& className) override;
    void selectNextOrPrevPage(bool next) override;

protected:
    std::unique_ptr<QWidget> loadWindow() override;

private:
    std::unique_ptr<SettingsHost> _host;
    std::unique_ptr<SettingsWindowController> _settings;
};
