#pragma once
// The application's main menu: nine top menus whose items are addressed by
// position, as the captions are. Every command item carries the name of the
// command it sends ("closeDialogTabAction:", ...) and its tag; what a command
// does and when it is enabled is the owner's (the application delegate).
// Positions the client has no command for hold separators, which a menu
// collapses, so that every captioned item keeps its position.
#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

struct WebPagesSettings;
class QAction;
class QMenu;
class QMenuBar;
class QUrl;
class QWidget;

class MainMenu final {
public:
    // Top menus by position.
    enum Top {
        kApplicationMenu = 0,
        kViewModesMenu = 1,
        kContactsMenu = 2,
        kChatsMenu = 3,
        kEditMenu = 4,
        kFormatMenu = 5,
        kViewMenu = 6,
        kWindowsMenu = 7,
        kHelpMenu = 8,
    };
    static constexpr int kTopCount = 9;
    // The top item whose submenu the settings-menu processor fills, and the
    // Windows menu's item for the main window.
    static constexpr int kViewModesTag = 101;
    static constexpr int kMainWindowItemTag = 101;
    // Chats menu: the items whose key equivalents follow the key window.
    static constexpr int kCloseTabIndex = 2;
    static constexpr int kCloseWindowIndex = 3;
    // Application menu: Quit.
    static constexpr int kQuitIndex = 11;

    using Perform = std::function<void(QAction* item)>;

    // Every command item sends itself to `perform` when triggered.
    explicit MainMenu(Perform perform);
    ~MainMenu();

    // The menu bar over the top menus; one per window that shows it, owned by
    // that window. The menus themselves stay with this object.
    QMenuBar* createMenuBar(QWidget* window) const;
    QMenu* topMenu(int index) const;
    // The item at the path of positions (top, index in its menu, index in
    // the submenu, ...); null when the path leads nowhere.
    QAction* item(const QList<int>& path) const;
    // Every command item, in menu order (the ones a window needs for its shortcuts).
    QList<QAction*> commands() const;

    // The command an item sends ("" for separators and submenus) and its tag.
    static QString commandOf(const QAction* item);
    static int tagOf(const QAction* item);

    // The portal's commands ("druvoAction:", ...) and the page each opens:
    // the service's address from the settings, then the command's path, with
    // the account's profile path ("domain/name") percent-encoded into it
    // where the page is the user's own. Invalid for any other command.
    static bool isPortalCommand(QStringView command);
    static QUrl portalUrl(QStringView command, const WebPagesSettings& pages, const QString& profilePath);

    // Sets the captions by position from the string table: `lookup` answers a
    // key's text, an empty one for an unknown key.
    void localize(const std::function<QString(const QString& key)>& lookup);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};
