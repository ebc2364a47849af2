/*
 * Builds a tree of menus once, in the constructor, and lets the rest of the program address its
 * items by position paths, such as menu, item, subitem. Separators pad the menus so that each item
 * sits at a fixed index, which the caption table relies on. Items start out showing their command
 * names, and `localize` later replaces these with texts from a lookup. A triggered item reaches
 * the single `Perform` callback, where `commandOf` and `tagOf` tell which one it was. Portal
 * commands can then be turned into web addresses by `portalUrl`.
 */
#include "MainMenu.h"

#include "Classes/Desktop/Views/WebPages.h"
#include "Platform/StringFormat.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <vector>

namespace {

// Dynamic property names under which `command` stores an item's identity on its QAction. The
// visible text can't serve for this, since `localize` overwrites it.
const char* const kCommandProperty = "zorqCommand";
const char* const kTagProperty = "zorqTag";

// Captions by position: the path of positions and the string-table key.
struct Caption {
    // The first number picks the top menu, and each further one a position inside the menu reached
    // so far, with separators counted: {4, 11, 3} is the fourth entry in the submenu of entry 11
    // of top menu 4.
    QList<int> path;
    QString key;
};

// Titles of the top menus, by position; the application menu takes the
// application's title.
const char* const kTopTitles[MainMenu::kTopCount] = {
    "ApplicationTitle",     "MainMenuItem2Caption", "MainMenuItem3Caption",
    "MainMenuItem4Caption", "MainMenuItem5Caption", "MainMenuItem6Caption",
    "MainMenuItem7Caption", "MainMenuItem8Caption", "MainMenuItem9Caption",
};

// Rebuilds the whole list on each call. It may name positions that the built menus don't have,
// because `localize` skips any path that leads to no item or to a separator.
std::vector<Caption> captions()
{
    std::vector<Caption> list;
    // The number in a key can't be computed from the position: {0, 2} takes 1_2, while {2, 3}
    // takes 3_4. Such pairs are written out, and only regular stretches go through `run` below.
    for (const auto& [path, key] : std::initializer_list<std::pair<QList<int>, const char*>>{
        {{0, 0}, "MainMenuItem1_1Caption"}, {{0, 2}, "MainMenuItem1_2Caption"}, {{0, 3}, "MainMenuItem1_3Caption"},
        {{0, 5}, "MainMenuItem1_4Caption"}, {{0, 7}, "MainMenuItem1_5Caption"}, {{0, 8}, "MainMenuItem1_6Caption"},
        {{0, 9}, "MainMenuItem1_7Caption"}, {{0, 11}, "MainMenuItem1_8Caption"},
        {{2, 0}, "MainMenuItem3_1Caption"}, {{2, 1}, "MainMenuItem3_2Caption"}, {{2, 3}, "MainMenuItem3_4Caption"},
        {{2, 4}, "MainMenuItem3_5Caption"}, {{2, 6}, "MainMenuItem3_7Caption"}, {{2, 7}, "MainMenuItem3_8Caption"},
        {{2, 8}, "MainMenuItem3_9Caption"},
        {{4, 11}, "MainMenuItem5_12Caption"}, {{4, 11, 1}, "MainMenuItem5_12_2Caption"},
        {{4, 11, 3}, "MainMenuItem5_12_4Caption"}, {{4, 11, 4}, "MainMenuItem5_12_5Caption"},
        {{4, 11, 5}, "MainMenuItem5_12_6Caption"}, {{4, 12}, "MainMenuItem5_13Caption"},
        {{4, 12, 0}, "MainMenuItem5_13_1Caption"}, {{4, 13}, "MainMenuItem5_14Caption"},
        {{4, 14}, "MainMenuItem5_15Caption"}, {{4, 14, 0}, "MainMenuItem5_15_1Caption"},
        {{4, 14, 1}, "MainMenuItem5_15_2Caption"},
        {{5, 0}, "MainMenuItem6_1Caption"}, {{5, 0, 5}, "MainMenuItem6_1_6Caption"},
        {{5, 0, 6}, "MainMenuItem6_1_7Caption"}, {{5, 0, 8}, "MainMenuItem6_1_9Caption"},
        {{5, 0, 9}, "MainMenuItem6_1_10Caption"}, {{5, 0, 10}, "MainMenuItem6_1_11Caption"},
        {{5, 0, 12}, "MainMenuItem6_1_13Caption"}, {{5, 0, 14}, "MainMenuItem6_1_15Caption"},
        {{5, 0, 15}, "MainMenuItem6_1_16Caption"}, {{5, 1}, "MainMenuItem6_2Caption"},
        {{5, 1, 7}, "MainMenuItem6_2_8Caption"}, {{5, 1, 8}, "MainMenuItem6_2_9Caption"},
        {{5, 1, 9}, "MainMenuItem6_2_10Caption"},
        {{7, 0}, "MainMenuItem8_1Caption"}, {{7, 1}, "MainMenuItem8_2Caption"}, {{7, 4}, "MainMenuItem8_4Caption"},
        {{7, 6}, "MainMenuItem8_6Caption"},
        {{8, 0}, "MainMenuItem9_1Caption"},
        // The client's own items at positions the table leaves free.
        {{4, 0}, "MainMenuItem5_1Caption"}, {{4, 1}, "MainMenuItem5_2Caption"}, {{7, 2}, "MainMenuItem8_3Caption"},
         })
        list.push_back({path, QString::fromLatin1(key)});
    // Runs of consecutive positions with consecutive keys.
    auto run = [&list](QList<int> prefix, int first, int last, const QString& keyPrefix, int firstNumber) {
        // Both ends are included, and the key number advances with the index from `firstNumber`.
        for (int index = first; index <= last; ++index) {
            QList<int> path = prefix;
            path.append(index);
            list.push_back({path, keyPrefix + QString::number(firstNumber + index - first) + QStringLiteral("Caption")});
        }
    };
    run({3}, 0, 3, QStringLiteral("MainMenuItem4_"), 1);
    run({4}, 3, 8, QStringLiteral("MainMenuItem5_"), 4);
    // Positions 2 to 6 get the keys numbered 3 to 7: for index 4 the number is 3 + 4 - 2 = 5.
    run({4, 12}, 2, 6, QStringLiteral("MainMenuItem5_13_"), 3);
    run({4, 13}, 0, 2, QStringLiteral("MainMenuItem5_14_"), 1);
    run({5, 0}, 0, 3, QStringLiteral("MainMenuItem6_1_"), 1);
    run({5, 0, 8}, 0, 3, QStringLiteral("MainMenuItem6_1_9_"), 1);
    run({5, 0, 9}, 0, 2, QStringLiteral("MainMenuItem6_1_10_"), 1);
    run({5, 0, 10}, 0, 4, QStringLiteral("MainMenuItem6_1_11_"), 1);
    run({5, 1}, 0, 5, QStringLiteral("MainMenuItem6_2_"), 1);
    run({5, 1, 5}, 0, 8, QStringLiteral("MainMenuItem6_2_6_"), 1);
    // The portal menu's services, in order.
    run({6}, 0, 16, QStringLiteral("MainMenuItem7_"), 1);
    return list;
}

// Where a portal command leads: the service's address and the path after it.
struct PortalLink {
    const char* command;
    // A pointer to member rather than a string, so the table can stay constant while the address
    // is read from the settings passed to `portalUrl`.
    QString WebPagesSettings::*base;
    const char* path;
    // Must be true exactly for the paths that contain %@. With false the text is used unformatted,
    // and a placeholder would end up in the address.
    bool withProfilePath;
};

// Found by command name, so the order here is free, but each name has to match the one in the
// `portal` array of `build`, colon included.
const PortalLink kPortalLinks[] = {
    {"writeEmailAction:", &WebPagesSettings::mailBase, "/cgi-bin/sentmsg?lang=ru", false},
    {"myPhonesAction:", &WebPagesSettings::mailBase, "/cgi-bin/anketa?page=2&lang=ru", false},
    {"myInfoAction:", &WebPagesSettings::mailBase, "/cgi-bin/userinfo?zorq=1&lang=ru", false},
    {"myEmailAction:", &WebPagesSettings::mailBase, "/cgi-bin/start", false},
    {"druvoAction:", &WebPagesSettings::socialBase, "/%@", true},
    {"myPhotosAction:", &WebPagesSettings::photoBase, "/%@", true},
    {"myBlogAction:", &WebPagesSettings::blogBase, "/%@", true},
    {"myVideosAction:", &WebPagesSettings::videoBase, "/%@", true},
    {"mySpamAction:", &WebPagesSettings::contentBase, "", false},
    {"myQuestionsAction:", &WebPagesSettings::questionsBase, "/%@", true},
    {"myChatAction:", &WebPagesSettings::chatRoomsBase, "/?lang=ru", false},
    {"myTravelsAction:", &WebPagesSettings::travelBase, "/account/details/", false},
    {"myHoroscopeAction:", &WebPagesSettings::horoscopeBase, "/passport.html", false},
    {"myGarageAction:", &WebPagesSettings::carBase, "/garage/", false},
    {"myGoodsAction:", &WebPagesSettings::shoppingBase, "/?lang=ru", false},
    {"myChildrenAction:", &WebPagesSettings::childrenBase, "/%@/?lang=ru", true},
    {"myHealthAction:", &WebPagesSettings::healthBase, "/?lang=ru", false},
};

// The match is exact and case-sensitive. The result points into the constant table, or is null for
// a command that isn't a portal one.
const PortalLink* portalLinkFor(QStringView command)
{
    for (const PortalLink& link : kPortalLinks) {
        if (command == QLatin1String(link.command))
            return &link;
    }
    return nullptr;
}

// Pads the menu with separators up to the position.
void moveTo(QMenu* menu, int index)
{
    // Only ever adds, so a menu must be filled in ascending positions. With one item present and
    // index 2, one separator goes in at 1 and the next item lands at 2. If the menu is already
    // longer than the index, nothing is added and the next item simply goes to the end, shifting
    // away from its caption.
    while (menu->actions().size() < index)
        menu->addSeparator();
}

}  // namespace

// Each item's handler captures `this`, so the object must stay at one address, which the
// unique_ptr in MainMenu provides. `owner` is declared last and therefore destroyed first, taking
// the menus and their connections down while `perform` still exists.
struct MainMenu::Impl {
    Perform perform;
    // Indexed by the menu constants; not owning.
    QList<QMenu*> tops;
    // Holds the command items in the order they were built, without separators and submenu
    // entries; not owning.
    QList<QAction*> commands;
    // Owns the top menus (and so every submenu and item).
    std::unique_ptr<QMenu> owner = std::make_unique<QMenu>();

    // Appends an item at the given position and returns it for further setup. The tag tells apart
    // items that share one command name.
    QAction* command(QMenu* menu, int index, const char* name, QKeySequence keys = {}, int tag = 0)
    {
        moveTo(menu, index);
        auto* action = menu->addAction(QString::fromLatin1(name));
        action->setProperty(kCommandProperty, QString::fromLatin1(name));
        action->setProperty(kTagProperty, tag);
        // A standard key has already been converted to a single sequence here, so only the
        // platform's first binding is used. If the platform has none, the item gets no shortcut.
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, action, [this, action] { perform(action); });
        commands.append(action);
        return action;
    }

    // The submenu has no title until `localize` sets the text of its action, and it isn't listed
    // in `commands`.
    QMenu* submenu(QMenu* menu, int index)
    {
        moveTo(menu, index);
        auto* sub = new QMenu(menu);
        menu->addMenu(sub);
        return sub;
    }

    void build();
};

void MainMenu::Impl::build()
{
    for (int i = 0; i < kTopCount; ++i)
        tops.append(new QMenu(owner.get()));
    // The tag sits on the menu's own action, which is what `item` returns for a path of one
    // number, so `tagOf` works on a top menu too.
    tops[kViewModesMenu]->menuAction()->setProperty(kTagProperty, kViewModesTag);

    QMenu* app = tops[kApplicationMenu];
    command(app, 0, "orderFrontStandardAboutPanel:");
    // Qt maps Ctrl in a key sequence to the Command key on macOS.
    command(app, 2, "preferencesAction:", QKeySequence(QStringLiteral("Ctrl+,")));
    command(app, 3, "checkForUpdatesAction:");
    // The jump from 3 to 7 puts separators at 4, 5 and 6. QMenu by default shows neighbouring
    // separators as one.
    command(app, 7, "hide:", QKeySequence(QStringLiteral("Ctrl+H")));
    command(app, 8, "unhideAllApplications:");
    // `kQuitIndex` has to be at least 9; with a smaller value the item would still land at 9,
    // right after the one at 8.
    command(app, kQuitIndex, "terminate:", QKeySequence::Quit);

    QMenu* contacts = tops[kContactsMenu];
    command(contacts, 0, "addContactAction:");
    command(contacts, 1, "newConferenceAction:");
    command(contacts, 3, "visibilityListsAction:");
    command(contacts, 4, "customStatusesAction:");
    command(contacts, 6, "searchContactAction:", QKeySequence::Find);
    command(contacts, 7, "addContact:");
    command(contacts, 8, "showContactListAction:");

    QMenu* chats = tops[kChatsMenu];
    // Both items carry the same command; the handler can distinguish them only by the tag, 0 or 1.
    command(chats, 0, "nextPrevDialogTabAction:", QKeySequence(QStringLiteral("Ctrl+Shift+]")), 0);
    command(chats, 1, "nextPrevDialogTabAction:", QKeySequence(QStringLiteral("Ctrl+Shift+[")), 1);
    // The two named positions must be at least 2 and ascending, or the items land elsewhere than
    // their constants say.
    command(chats, kCloseTabIndex, "closeDialogTabAction:");
    command(chats, kCloseWindowIndex, "performClose:", QKeySequence(QStringLiteral("Ctrl+W")));

    // The editing commands go to the control with the keyboard; the find,
    // spelling, substitution and speech services have no counterpart here.
    QMenu* edit = tops[kEditMenu];
    command(edit, 0, "undo:", QKeySequence::Undo);
    command(edit, 1, "redo:", QKeySequence::Redo);
    command(edit, 3, "cut:", QKeySequence::Cut);
    command(edit, 4, "copy:", QKeySequence::Copy);
    command(edit, 5, "paste:", QKeySequence::Paste);
    command(edit, 6, "pasteAsPlainText:", QKeySequence(QStringLiteral("Ctrl+Alt+Shift+V")));
    command(edit, 7, "delete:");
    command(edit, 8, "selectAll:", QKeySequence::SelectAll);

    // Font and text commands for the rich-text editor with the keyboard;
    // kerning, ligatures, baseline, styles, writing direction and rulers have
    // no counterpart in the editor.
    QMenu* font = submenu(tops[kFormatMenu], 0);
    command(font, 0, "orderFrontFontPanel:", QKeySequence(QStringLiteral("Ctrl+T")));
    command(font, 1, "bold:", QKeySequence::Bold);
    command(font, 2, "italic:", QKeySequence::Italic);
    command(font, 3, "underline:", QKeySequence::Underline);
    command(font, 5, "biggerFont:", QKeySequence(QStringLiteral("Ctrl++")));
    command(font, 6, "smallerFont:", QKeySequence(QStringLiteral("Ctrl+-")));
    command(font, 12, "orderFrontColorPanel:", QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    QMenu* text = submenu(tops[kFormatMenu], 1);
    command(text, 0, "alignLeft:", QKeySequence(QStringLiteral("Ctrl+{")));
    command(text, 1, "alignCenter:", QKeySequence(QStringLiteral("Ctrl+|")));
    command(text, 2, "alignJustified:");
    command(text, 3, "alignRight:", QKeySequence(QStringLiteral("Ctrl+}")));

    // The portal's services for the main account, in the order of their captions.
    static const char* const portal[] = {
        "writeEmailAction:", "myEmailAction:",    "myPhonesAction:",    "myInfoAction:",    "druvoAction:",
        "myPhotosAction:",   "myBlogAction:",     "myVideosAction:",    "mySpamAction:",    "myQuestionsAction:",
        "myChatAction:",     "myTravelsAction:",  "myHoroscopeAction:", "myGarageAction:",  "myGoodsAction:",
        "myChildrenAction:", "myHealthAction:",
    };
    // The loop index is the menu position, so the services stand without separators at 0 to 16,
    // matching the caption run for the portal menu. Adding a service means extending this array,
    // `kPortalLinks` and that run together.
    for (int i = 0; i < int(std::size(portal)); ++i)
        command(tops[kViewMenu], i, portal[i]);

    QMenu* windows = tops[kWindowsMenu];
    command(windows, 0, "performMiniaturize:", QKeySequence(QStringLiteral("Ctrl+M")));
    command(windows, 1, "performZoom:");
    command(windows, 2, "toggleFullScreen:", QKeySequence::FullScreen);
    command(windows, 4, "arrangeInFront:");
    QAction* mainWindow = command(windows, 6, "showMainWindow:", QKeySequence(QStringLiteral("Ctrl+0")),
                                  kMainWindowItemTag);
    // A checkable action flips its check mark before it emits triggered, so the callback already
    // sees the new state.
    mainWindow->setCheckable(true);

    command(tops[kHelpMenu], 0, "showHelp:", QKeySequence::HelpContents);
}

MainMenu::MainMenu(Perform perform) : _impl(std::make_unique<Impl>())
{
    _impl->perform = std::move(perform);
    _impl->build();
}

// Defined here because the unique_ptr needs the complete `Impl` to delete it.
MainMenu::~MainMenu() = default;

// Every bar shows the same QMenu objects, since `addMenu` doesn't take ownership. A changed title
// or check mark therefore appears in all bars, and the menus disappear from them when this
// MainMenu is destroyed. The bar itself belongs to `window`.
QMenuBar* MainMenu::createMenuBar(QWidget* window) const
{
    auto* bar = new QMenuBar(window);
    for (QMenu* top : _impl->tops)
        bar->addMenu(top);
    return bar;
}

QMenu* MainMenu::topMenu(int index) const
{
    return index >= 0 && index < _impl->tops.size() ? _impl->tops[index] : nullptr;
}

// Walks down from the top menu, taking one position per step. A path of one number gives the top
// menu's own action. An empty path or a position out of range gives null, while a separator is
// returned like any other entry, so callers must check for it.
QAction* MainMenu::item(const QList<int>& path) const
{
    if (path.isEmpty())
        return nullptr;
    QMenu* menu = topMenu(path.first());
    if (!menu)
        return nullptr;
    QAction* action = menu->menuAction();
    for (int i = 1; i < path.size(); ++i) {
        // The previous step ended on a plain item or a separator, yet the path goes on deeper.
        if (!menu)
            return nullptr;
        const QList<QAction*> items = menu->actions();
        if (path[i] < 0 || path[i] >= items.size())
            return nullptr;
        action = items[path[i]];
        menu = action->menu();
    }
    return action;
}

QList<QAction*> MainMenu::commands() const
{
    return _impl->commands;
}

QString MainMenu::commandOf(const QAction* item)
{
    return item ? item->property(kCommandProperty).toString() : QString();
}

// An item without the property also gives 0, so a tag of 0 can't be told from no tag.
int MainMenu::tagOf(const QAction* item)
{
    return item ? item->property(kTagProperty).toInt() : 0;
}

// Can be called again to change the language: only titles and texts are replaced, while command
// names, tags and shortcuts stay.
void MainMenu::localize(const std::function<QString(const QString&)>& lookup)
{
    for (int i = 0; i < kTopCount; ++i)
        _impl->tops[i]->setTitle(lookup(QString::fromLatin1(kTopTitles[i])));
    for (const Caption& caption : captions()) {
        QAction* action = item(caption.path);
        // A position the client has no command for holds a separator.
        if (action && !action->isSeparator())
            action->setText(lookup(caption.key));
    }
}

bool MainMenu::isPortalCommand(QStringView command)
{
    return portalLinkFor(command) != nullptr;
}

// An unknown command gives an empty QUrl. For "druvoAction:" the format is the social base
// followed by "/%@", and the encoded profile path takes the placeholder's place; for
// "mySpamAction:" the path is empty and the result is the content base alone.
QUrl MainMenu::portalUrl(QStringView command, const WebPagesSettings& pages, const QString& profilePath)
{
    const PortalLink* link = portalLinkFor(command);
    if (!link)
        return {};
    const QString format = pages.*(link->base) + QString::fromLatin1(link->path);
    if (!link->withProfilePath)
        return QUrl(format);
    return QUrl(Platform::StringWithFormat(format, EncodedProfilePath(profilePath)));
}
