#pragma once
// The preferences window: a tool bar of six exclusive page actions over the
// page in front, each a SettingsViewControllerBase. The window is as large as
// its largest page and keeps that size from page to page, as the desktop's
// tabbed dialogs do. Apply, OK and closing save every page; there is no cancel.
//
// The layout says how changes apply: directly (the shipped layout, no Apply
// button; every page but Messages writes each change as it is made) or on
// confirm (an Apply button; pages write on Apply, OK and close only).
#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <memory>

class QAction;
class QPushButton;
class QToolBar;
class QWidget;
class SettingsHost;
class SettingsViewControllerBase;

struct SettingsWindowLayout {
    bool applyDirectly = true;
};

class SettingsWindowController final : public QObject {
    Q_OBJECT
public:
    enum Page { kGeneral, kAccounts, kContactList, kMessages, kNotifications, kAntiSpam, kPageCount };

    explicit SettingsWindowController(SettingsHost& host, SettingsWindowLayout layout = {});
    ~SettingsWindowController() override;

    // Builds the window and its pages once; the caller owns the window.
    std::unique_ptr<QWidget> windowDidLoad();
    QWidget* window() const { return _window; }

    // The class name of the page in front.
    QString currentPage() const;
    // The first page that is a kind of the class; an unknown class changes nothing.
    void selectPage(const QString& className);
    void selectNextOrPrevPage(bool next);
    void selectTabWithIndex(int index);
    int selectedTabViewIndex() const { return _selectedIndex; }
    SettingsViewControllerBase* getViewControllerWithIndex(int index) const;
    // The page's size as built; an empty size for an index out of range.
    QSize getValueSizeForViewWithIndex(int index) const;

    // Saves every page.
    void applyAction();
    // OK: saves and closes.
    void saveAction();
    // The window is closing: saves like Apply.
    bool windowShouldClose();

    QAction* toolbarAction(int index) const { return _actions[index]; }
    QPushButton* applyButton() const { return _applyButton; }
    QPushButton* okButton() const { return _okButton; }

private:
    void createSettingsViewControllers();
    void setViewsToTabView();

    SettingsHost& _host;
    SettingsWindowLayout _layout;
    QWidget* _window = nullptr;
    QToolBar* _toolBar = nullptr;
    QWidget* _tabView = nullptr;
    QPushButton* _applyButton = nullptr;
    QPushButton* _okButton = nullptr;
    std::array<QAction*, kPageCount> _actions{};
    std::array<SettingsViewControllerBase*, kPageCount> _panes{};
    std::array<QSize, kPageCount> _settingsViewControllersInitialSizes{};
    int _selectedIndex = -1;
};
