// The interface in one language: the language follows the locale, and every
// text of the real application's menus (main menu, the pane's options, the
// tray's menu and the status menus) and the status titles a window shows come
// from that language's tables; a Russian session shows no English word and an
// English one no Russian.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/MainMenu.h"
#include "Classes/Desktop/WindowControllers/Statuses/StatusBarItemController.h"
#include "Classes/Desktop/WindowControllers/TrayItem.h"
#include "Classes/Desktop/WindowControllers/MenuCommandsHandler.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "Platform/Bundle.h"

#include <QAction>
#include <QMenu>
#include <QRegularExpression>

namespace wintest {
namespace {

TEST(InterfaceLanguage, FollowsTheLocaleRussianElseEnglish)
{
    const struct {
        const char* locale;
        const char* language;
    } cases[] = {{"ru_RU.UTF-8", "ru"}, {"ru-RU", "ru"}, {"ru", "ru"},        {"en_US.UTF-8", "en"},
                 {"C", "en"},           {"uk_UA", "en"}, {"de_DE@euro", "en"}, {"", "en"}};
    for (const auto& c : cases)
        EXPECT_EQ(Platform::Bundle::interfaceLanguageForLocale(QLatin1String(c.locale)), QLatin1String(c.language))
            << c.locale;
}

// Item texts a menu and its submenus show; account entries (logins) are the user's own.
void collect(QMenu* menu, QStringList& texts)
{
    if (!menu)
        return;
    emit menu->aboutToShow();
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && !action->text().isEmpty() && !action->text().contains(u'@'))
            texts << action->text();
        collect(action->menu(), texts);
    }
}

struct LanguageCase {
    const char* name;
    const char* language;
    // A word in the other language's script.
    const char* foreign;
};

void PrintTo(const LanguageCase& c, std::ostream* os)
{
    *os << c.name;
}

class InterfaceLanguageTest : public DelegateFixture, public testing::WithParamInterface<LanguageCase> {
protected:
    InterfaceLanguageTest() : _before(Platform::Bundle::mainBundle().language())
    {
        Platform::Bundle::mainBundle().setLanguage(QLatin1String(GetParam().language));
    }
    ~InterfaceLanguageTest() override { Platform::Bundle::mainBundle().setLanguage(_before); }

private:
    QString _before;
};

TEST_P(InterfaceLanguageTest, MenusAndStatusTitlesAreAllInTheLanguage)
{
    delegate().trayItem().setTrayFactory([] {
        struct Tray final : StatusTray {
            void setIcon(const QString&) override {}
            void setToolTip(const QString&) override {}
            void setMenu(QMenu*) override {}
            void show() override {}
            void hide() override {}
            bool isAvailable() const override { return true; }
        };
        return std::make_unique<Tray>();
    });
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    QStringList texts;
    for (int top = 0; top < MainMenu::kTopCount; ++top)
        collect(d.menuCommands().mainMenu()->topMenu(top), texts);
    collect(d.mainWindow().contactListViewController()->popupMenu(), texts);
    StatusBarItemController& tray = *d.trayItem().controller();
    collect(tray.statusBarMenu(), texts);
    OnlineStatusButtonManager& header =
        *d.mainWindow().contactListViewController()->headerViewController()->mainCellController()->onlineStatusButtonManager();
    header.update();
    collect(header.menu(), texts);

    // Status titles as the core gives them: the catalogue's own, of both services.
    for (int type : {0, 1}) {
        for (const std::shared_ptr<AgentContactStatus>& status : *AgentContactStatus::statusListForCommunicationType(type)) {
            Zorq::AgentContact contact;
            contact.setStatus(status);
            contact.setStatusTitle(status->title());
            texts << LocalizedStatusTitle(*status) << ShownStatusTitle(contact);
        }
    }
    ASSERT_GT(texts.size(), 100);
    // Names that are the same in both languages.
    static const QRegularExpression names(QStringLiteral("Tolvane|Zurur|Zorq|Ctrl|Enter|SMS|OK"));
    const QRegularExpression foreign(QLatin1String(GetParam().foreign));
    QStringList mixed;
    for (QString text : texts) {
        text.remove(names);
        if (text.contains(foreign))
            mixed << text;
    }
    mixed.removeDuplicates();
    EXPECT_TRUE(mixed.isEmpty()) << mixed.join(QStringLiteral(" | ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, InterfaceLanguageTest,
                         testing::Values(LanguageCase{"Russian", "ru", "[A-Za-z]{2,}"},
                                         LanguageCase{"English", "en", "[\\x{0400}-\\x{04FF}]"}),
                         caseName<LanguageCase>);

}  // namespace
}  // namespace wintest
