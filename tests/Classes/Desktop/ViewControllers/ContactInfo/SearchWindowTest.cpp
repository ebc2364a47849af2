// The people search against the own-protocol test server: the criteria the
// form builds and what reaches the server, the answer opening the results,
// refusals, tabs, and what the search file keeps.
#include "ContactWindowsFixture.h"
#include "support/TestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/ContactsSearchResultsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactOptionsViewController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchContactParamsWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/SearchInputControllers.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/TableListController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/TrackingTableView.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Localized.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace contactwindowstest {
namespace {

using namespace Qt::StringLiterals;

using Pairs = QList<std::pair<int, QString>>;

// Turns criteria into comparable pairs. No value at all and an empty list both come out empty, and
// a number 24 compares equal to the text 24, so tests cannot tell these apart.
Pairs plain(const std::optional<QList<KeyValuePair>>& params)
{
    Pairs out;
    for (const KeyValuePair& pair : params.value_or(QList<KeyValuePair>()))
        out << std::pair{pair.key().toInt(), pair.value().toString()};
    return out;
}

// Reports the list's entry with that key as the list does on a press.
void pick(FindByFormInputController& form, TableListController* list, int key)
{
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(list);
    for (qsizetype row = 0; row < list->dataArray().size(); ++row) {
        // Entries are found by key, so tests do not depend on their row. The form then gets the
        // same three arguments as on a press, without its menu having to open.
        if (list->dataArray().at(row).value<KeyValuePair>().key().toInt() == key) {
            form.tableListControllerUserSelectObject(list, list->dataArray().at(row), int(row));
            return;
        }
    }
    // A missing key has to fail loudly; otherwise the earlier choice would stay and the test would
    // check the wrong criteria.
    FAIL() << "no entry " << key;
}

void pickRow(TableListController* list, int row)
{
    ASSERT_TRUE(list);
    // This one goes through a real click, so the list must be on screen and the row visible.
    const QRect cell = list->table()->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->table()->viewport(), Qt::LeftButton, {}, cell.center());
}

// Opens search windows on accounts of the shared fixture, one at a time, and gives short access to
// a tab and its form. Call open() before any other helper that touches the window. Each further
// open() destroys the earlier window, so references taken from tab() or form() must be fetched
// again afterwards. The window's settings that last beyond it are checked through the search file
// and the data holder.
class SearchWindowTest : public ContactWindowsFixture {
public:
    SearchContactParamsWindowController& open(const QList<AccountConnection*>& accounts)
    {
        // The new window is built before the assignment destroys the old one.
        window = std::make_unique<SearchContactParamsWindowController>(host);
        window->setAccountConnections(accounts);
        window->showWindow();
        return *window;
    }
    SearchContactOptionsViewController& tab(int index = 0) { return *window->optionsController(index); }
    FindByFormInputController& form(int index = 0) { return *tab(index).formInputController(); }
    void formMode() { tab().findTypeFormRadioButton()->click(); }
    void fillFullForm()
    {
        // The form is selected first, because getSearchParams() returns the criteria of the
        // selected mode.
        formMode();
        FindByFormInputController& f = form();
        // The blanks around the name, and around the upper age below, are there to show that both
        // are trimmed.
        f.nameTextField()->setText(QStringLiteral("  Оля "));
        f.secondNameTextField()->setText(QStringLiteral("Петрова"));
        f.aliasTextField()->setText(QStringLiteral("olya"));
        f.selectedSexAction(2);
        // Country, region and city must be picked in this order, since a region is accepted only
        // under its own country and choosing the country is what opens the lower lists.
        pick(f, f.countrysListController(), 24);
        pick(f, f.regionsListController(), 1100);
        pick(f, f.citysListController(), 1101);
        f.ageBeginTextField()->setText(QStringLiteral("20"));
        f.ageEndTextField()->setText(QStringLiteral(" 30 "));
        pick(f, f.zodiacListController(), 5);
        // A click toggles the box, so filling the same window twice would switch online off again.
        f.onlineCheckButton()->click();
    }
    // The search file as Python's plistlib reads it, as JSON.
    QJsonObject storedFile(AccountConnection* of) const
    {
        // A separate reader checks that the file is a valid property list, not merely one this
        // program can read back. It needs python3 on the path.
        QProcess python;
        zztest::endWithTest(python);
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))"),
                      of->storageFolder() + QStringLiteral("/search.plist")});
        // The function returns a value, so only non-fatal checks can be used. They matter here: a
        // failed read gives an empty object, which is also what one test expects of a real file.
        EXPECT_TRUE(python.waitForFinished(20000));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    std::unique_ptr<SearchContactParamsWindowController> window;
};

TEST_F(SearchWindowTest, FormCriteriaInTheirOrder)
{
    open({account});
    formMode();
    FindByFormInputController& f = form();
    QAbstractItemModelTester countries(f.countrysListController()->model(),
                                       QAbstractItemModelTester::FailureReportingMode::Fatal);
    // An untouched form yields no criteria. The defaults seen on the wire are added later, when
    // the search is sent.
    EXPECT_TRUE(plain(tab().getSearchParams()).isEmpty());
    EXPECT_FALSE(f.regionPopUpButton()->isEnabled());

    fillFullForm();
    // The comparison includes order. City (14) comes before region (9) and both follow the country
    // (13), while the online flag (8) is last. The region stays in the criteria here although it
    // is dropped when the search is sent.
    EXPECT_EQ(plain(tab().getSearchParams()),
              (Pairs{{3, u"Оля"_s}, {4, u"Петрова"_s}, {5, "2"}, {2, "olya"}, {13, "24"}, {14, "1101"}, {9, "1100"},
                     {6, "20"}, {7, "30"}, {10, "5"}, {8, "1"}}));

    // Ages: only whole numbers count.
    struct Age {
        const char* text;
        Pairs expected;
    };
    // Everything but the lower age is cleared, so the age is the only thing that can add a pair in
    // the loop below.
    f.nameTextField()->clear();
    f.secondNameTextField()->clear();
    f.aliasTextField()->clear();
    f.selectedSexAction(0);
    // Key 0 is the entry for no choice; it adds no pair to the criteria.
    pick(f, f.countrysListController(), 0);
    pick(f, f.zodiacListController(), 0);
    f.onlineCheckButton()->click();
    f.ageEndTextField()->clear();
    // Empty, blank, non-numeric and fractional texts all add nothing, and none of them is rounded
    // or cut: 3.5 does not become 3. Only 30 yields a pair, with key 6.
    for (const Age& c : {Age{"", {}}, Age{"   ", {}}, Age{"abc", {}}, Age{"3.5", {}}, Age{"30", {{6, "30"}}}}) {
        f.ageBeginTextField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(plain(tab().getSearchParams()), c.expected) << c.text;
    }

    // The country's "any" entry takes region and city away.
    EXPECT_FALSE(f.regionPopUpButton()->isEnabled());
    EXPECT_FALSE(f.townPopUpButton()->isEnabled());
    EXPECT_TRUE(f.regionPopUpButton()->text().isEmpty());
    EXPECT_TRUE(f.townPopUpButton()->text().isEmpty());
    EXPECT_EQ(f.countryPopUpButton()->text(), Platform::LocalizedString(QStringLiteral("AnyCountryItemTitle")));

    // Web camera turns online on; online off turns web camera off.
    f.webCameraCheckButton()->click();
    EXPECT_TRUE(f.onlineCheckButton()->isChecked());
    f.onlineCheckButton()->click();
    EXPECT_FALSE(f.webCameraCheckButton()->isChecked());
}

TEST_F(SearchWindowTest, ChoicesArePickedInsideTheirMenus)
{
    open({account});
    FindByFormInputController& f = form();
    QMenu* menu = f.countryPopUpButton()->menu();
    // Shown as a real popup, because the click further down needs a list that is on screen.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Opening a form menu selects the form.
    EXPECT_TRUE(tab().findTypeFormRadioButton()->isChecked());
    pickRow(f.countrysListController(), 1);
    // The list sits inside the menu, so the menu has to be closed by the choice itself.
    EXPECT_TRUE(zztest::waitFor([&] { return !menu->isVisible(); }, 2000));
    ASSERT_TRUE(f.selectedCountry());
    EXPECT_EQ(f.selectedCountry()->key().toInt(), 24);
    EXPECT_TRUE(f.regionPopUpButton()->isEnabled());
    // Picking a country enables the region button and sets it to its entry for no choice, not to a
    // region.
    EXPECT_EQ(f.regionPopUpButton()->text(), Platform::LocalizedString(QStringLiteral("AnyRegionItemTitle")));
}

TEST_F(SearchWindowTest, WhatReachesTheServer)
{
    struct Case {
        const char* name;
        std::function<void(SearchWindowTest&)> fill;
        QJsonObject wire;  // the server's field codes
    };
    // Server codes differ from the form's keys. The country goes from 13 to 15, the lower age from
    // 6 to 7, the upper from 7 to 8, online from 8 to 9 and the zodiac sign from 10 to 12. City
    // 1101 travels as 11, and region 1100 is not sent. An address is split at the @, and 12-345
    // loses its hyphen and gains the pseudo-domain.
    const Case cases[] = {
        // The protocol always carries the lowest age of a form search.
        {"empty form: online men", [](SearchWindowTest& t) { t.formMode(); }, {{"5", "1"}, {"7", "0"}, {"9", "1"}}},
        {"full form; the city wins over its region",
         [](SearchWindowTest& t) { t.fillFullForm(); },
         {{"3", u"Оля"_s}, {"4", u"Петрова"_s}, {"2", "olya"}, {"5", "2"}, {"7", "20"}, {"8", "30"}, {"9", "1"},
          {"11", "1101"}, {"12", "5"}, {"15", "24"}}},
        {"number", [](SearchWindowTest& t) { t.tab().mailInputController()->emailTextField()->setText("12-345"); },
         {{"0", "12345"}, {"1", "uin.pexa"}}},
        {"address", [](SearchWindowTest& t) { t.tab().mailInputController()->emailTextField()->setText(" olga@zorq.test "); },
         {{"0", "olga"}, {"1", "zorq.test"}}},
    };
    // Counts requests across all cases, because the server's record keeps growing. It must not be
    // reset for each window.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({account});
        c.fill(*this);
        // Clicking a disabled button does nothing, so without this check a bad fill would show up
        // only as a missing request.
        ASSERT_TRUE(window->findButton()->isEnabled());
        window->findButton()->click();
        // Checked right after the click: the busy bar appears without waiting for the server.
        EXPECT_TRUE(window->activityView()->isVisible());
        const QJsonObject pairs = nth(Qeb::VESK_CS_WP_REQUEST, ++sent)[u"pairs"].toObject();
        EXPECT_EQ(pairs, c.wire) << QJsonDocument(pairs).toJson(QJsonDocument::Compact).toStdString();
        // The answer hides the search and lists what was found.
        ASSERT_TRUE(zztest::waitFor([&] { return window->resultsWindowController() != nullptr; }, 5000));
        ContactsSearchResultsWindowController& results = *window->resultsWindowController();
        EXPECT_TRUE(results.window()->isVisible());
        EXPECT_FALSE(window->window()->isVisible());
        EXPECT_FALSE(window->activityView()->isVisible());
        EXPECT_FALSE(window->isSendSearchRequest());
        // The rows must match the profiles the account holds, and the next check rules out that
        // both are simply zero.
        EXPECT_EQ(results.model()->rowCount(), account->profiles().contactInfos()->count());
        EXPECT_GT(results.model()->rowCount(), 0);
    }
}

TEST_F(SearchWindowTest, EMailThatCannotBeSearchedDisablesFind)
{
    open({account});
    QLineEdit* field = tab().mailInputController()->emailTextField();
    // A Cyrillic part before the @ cannot be searched, and blanks count as no text. The valid
    // address stands in between, so the button has to change in both directions.
    for (const auto& [text, enabled] : {std::pair{"", false}, std::pair{"ivan@zorq.test", true},
                                        std::pair{"иван@zorq.test", false}, std::pair{"   ", false}}) {
        field->setText(QString::fromUtf8(text));
        EXPECT_EQ(window->findButton()->isEnabled(), enabled) << text;
    }
    // The form is always searchable; the mail radio re-evaluates.
    formMode();
    EXPECT_TRUE(window->findButton()->isEnabled());
    tab().findTypeMailRadioButton()->click();
    // The field still holds only blanks from the loop, so going back to e-mail mode disables the
    // button again.
    EXPECT_FALSE(window->findButton()->isEnabled());
    // Refused even when pressed in that state: a sheet, nothing sent.
    window->findContactAction();
    // The action was called directly, past the disabled button. Exactly one host call means the
    // sheet was shown and nothing else happened.
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_TRUE(host.calls.first().startsWith(QStringLiteral("sheet:"))) << host.calls.first().toStdString();
    EXPECT_FALSE(window->isSendSearchRequest());
}

TEST_F(SearchWindowTest, RefusalShowsTheSheetAndStopsTheSpinner)
{
    open({account});
    tab().mailInputController()->emailTextField()->setText(QStringLiteral("nobody@zorq.test"));
    window->findButton()->click();
    // The address is well formed, so it is sent, and the refusal arrives later from the server.
    ASSERT_TRUE(zztest::waitFor([&] { return !host.calls.isEmpty(); }, 5000));
    EXPECT_TRUE(host.calls.first().startsWith(QStringLiteral("sheet:"))) << host.calls.first().toStdString();
    EXPECT_TRUE(host.calls.first().endsWith(QStringLiteral(":1")));  // with the sound
    EXPECT_FALSE(window->activityView()->isVisible());
    EXPECT_FALSE(window->isSendSearchRequest());
    EXPECT_FALSE(window->resultsWindowController());
    // With the connection forgotten, profiles that arrive later have no search to belong to.
    EXPECT_FALSE(window->lastSearchConnection());
}

// Offline the window says it cannot search: Find sends nothing and starts no
// busy bar; a search under way ends when its account goes offline; once the
// account is back the note goes and Find searches again.
TEST_F(SearchWindowTest, OfflineTheWindowSaysItCannotSearchUntilTheAccountIsBack)
{
    CommunicationManager& client = *account->communicationManager();
    open({account});
    tab().mailInputController()->emailTextField()->setText(QStringLiteral("olga@zorq.test"));
    // isVisibleTo() asks whether the note would show within its window, whatever the state of the
    // window itself on the screen.
    EXPECT_FALSE(window->offlineNote()->isVisibleTo(window->window()));

    // Offline before Find.
    client.stopCommunication(false);
    // The state is polled instead of being read straight after the stop, so the test does not
    // depend on how quickly the connection closes.
    ASSERT_TRUE(zztest::waitFor([&] { return !client.isConnected(); }, kEventMs));
    EXPECT_TRUE(window->offlineNote()->isVisibleTo(window->window()));
    window->findButton()->click();
    // Being offline does not make Find fail with a lasting state: no search is marked as running,
    // so a later press can start one.
    EXPECT_FALSE(window->isSendSearchRequest());
    EXPECT_FALSE(window->activityView()->isVisibleTo(window->window()));

    // Back: the note goes.
    client.startCommunication();
    ASSERT_TRUE(
        zztest::waitFor([&] { return client.connectionState() == CommunicationManager::kStateOnline; }, kEventMs));
    EXPECT_FALSE(window->offlineNote()->isVisibleTo(window->window()));

    // Offline while a search is under way: it ends, the bar with it.
    window->findButton()->click();
    // The test does not return to the event loop between this click and the stop below, so the
    // search is still waiting for its answer when the connection goes.
    ASSERT_TRUE(window->isSendSearchRequest());
    EXPECT_TRUE(window->activityView()->isVisibleTo(window->window()));
    client.stopCommunication(false);
    EXPECT_TRUE(zztest::waitFor([&] { return !window->isSendSearchRequest(); }, kEventMs));
    EXPECT_FALSE(window->activityView()->isVisibleTo(window->window()));
    // The interrupted search is dropped entirely, not kept to be resumed when the account returns.
    EXPECT_FALSE(window->lastSearchConnection());
    EXPECT_TRUE(window->offlineNote()->isVisibleTo(window->window()));

    // Back again, Find searches once.
    client.startCommunication();
    ASSERT_TRUE(
        zztest::waitFor([&] { return client.connectionState() == CommunicationManager::kStateOnline; }, kEventMs));
    // Proves that the interrupted search left nothing behind that would block a new one.
    window->findButton()->click();
    EXPECT_TRUE(window->isSendSearchRequest());
    // The server's answer ends it.
    EXPECT_TRUE(zztest::waitFor([&] { return !window->isSendSearchRequest(); }, kEventMs));
    EXPECT_TRUE(window->resultsWindowController());
}

TEST_F(SearchWindowTest, FoundProfilesOfAnotherAccountOrAfterClosingAreIgnored)
{
    Zorq::AgentContactInfos infos;
    // One blank profile keeps the list from being empty, so an ignored notification cannot be put
    // down to having nothing to show.
    infos.append(new Zorq::AgentContactInfo);
    open({account});
    // Nothing asked.
    window->onPropertyChanged(account, kAccountPropContactInfos, &infos);
    // The sender and the property are right, but no search is running, so no results window opens.
    EXPECT_FALSE(window->resultsWindowController());
    formMode();
    window->findButton()->click();
    ASSERT_TRUE(window->isSendSearchRequest());
    // Another sender.
    int other = 0;
    // The address of a local variable serves merely as a sender that differs from the account. It
    // is compared, not used as an object.
    window->onPropertyChanged(&other, kAccountPropContactInfos, &infos);
    EXPECT_FALSE(window->resultsWindowController());
    // The foreign notification must not end the search, or the real answer would be ignored
    // afterwards.
    EXPECT_TRUE(window->isSendSearchRequest());
    // Closed before the answer.
    window->closeAction();
    EXPECT_FALSE(window->isSendSearchRequest());
    EXPECT_FALSE(window->lastSearchConnection());
    // This goes through the account itself, not through a direct call, so it also shows that a
    // closed window no longer reacts to real changes.
    account->profiles().setContactInfos(&infos);
    // There is no event to wait for when nothing should happen. The pause gives the answer to the
    // request already sent time to arrive as well.
    QTest::qWait(300);
    EXPECT_FALSE(window->resultsWindowController());
}

TEST_F(SearchWindowTest, OneAccountShowsNoTabs)
{
    // Filled by the first pass and compared in the second, so the case with tabs has to come
    // first. The same account given twice is enough to make two tabs.
    QSize tabbed;
    for (const auto& [accounts, tabs] :
         {std::pair{QList<AccountConnection*>{account, account}, true}, std::pair{QList<AccountConnection*>{account}, false}}) {
        open(accounts);
        EXPECT_EQ(window->contactTabView()->count(), accounts.size());
        EXPECT_EQ(!window->contactTabView()->tabBar()->isHidden(), tabs);
        // The divider and the tab bar exclude each other: one is shown exactly when the other is
        // hidden.
        EXPECT_EQ(!window->dividerLine()->isHidden(), !tabs);
        EXPECT_EQ(window->contactTabView()->tabText(0), account->userAccount());
        EXPECT_TRUE(tab().isEmailSearch());  // nothing stored: e-mail mode
        if (tabs) {
            tabbed = window->window()->size();
            continue;
        }
        // The window drawn for tabs, shorter by three times the tab view's left
        // inset, though never below what the form needs (not its roomier natural size).
        const int inset = window->contactTabView()->geometry().x();
        EXPECT_GT(inset, 0);
        const QWidget* w = window->window();
        EXPECT_EQ(w->width(), tabbed.width());
        // With a tabbed height of 400 and an inset of 10 the result is 370; if the form needs at
        // least 380, it is 380.
        EXPECT_EQ(w->height(), std::max(tabbed.height() - 3 * inset, w->minimumSizeHint().height()));
        EXPECT_LT(w->height(), tabbed.height());
        EXPECT_LT(w->height(), w->sizeHint().height());
    }
}

TEST_F(SearchWindowTest, TheSearchFileKeepsEveryTab)
{
    // Keeping off: every account's file holds an empty dictionary.
    open({account});
    formMode();
    window->findButton()->click();
    // Read straight after the click, so the file is written when Find is pressed and not when the
    // answer comes. Keeping off still writes a file, with an empty dictionary in it.
    EXPECT_EQ(storedFile(account), QJsonObject());
    EXPECT_FALSE(dataHolder().saveLastContactSearchParams());

    // Keeping on: the three keys, the form's criteria as sent (not the default).
    open({account});
    // The choice is stored in the data holder on Find and is shared by later windows, which is why
    // the next one opens with the box checked.
    window->needSaveOptionsCheckButton()->setChecked(true);
    fillFullForm();
    window->findButton()->click();
    EXPECT_TRUE(dataHolder().saveLastContactSearchParams());
    const QJsonObject stored = storedFile(account);
    // QJsonObject returns its keys sorted, so the expected list is in alphabetical order.
    EXPECT_EQ(stored.keys(), (QStringList{"ACTIVE_MAIL_FIND_BOOL_KEY", "FORM_INPUT_PARAMS_KEY", "MAIL_INPUT_PARAMS_KEY"}));
    EXPECT_EQ(stored[u"ACTIVE_MAIL_FIND_BOOL_KEY"], false);
    EXPECT_EQ(stored[u"MAIL_INPUT_PARAMS_KEY"], QJsonArray());
    // Each criterion is stored as an array of key and value, in the order of the form, and the
    // name is already trimmed.
    EXPECT_EQ(stored[u"FORM_INPUT_PARAMS_KEY"].toArray().first(), (QJsonArray{3, u"Оля"_s}));
    // Taken before the next open(), which destroys this window.
    const Pairs sent = plain(tab().getSearchParams());

    // Round trip: the next window shows the same criteria.
    open({account});
    EXPECT_TRUE(window->needSaveOptionsCheckButton()->isChecked());
    EXPECT_FALSE(tab().isEmailSearch());
    EXPECT_EQ(plain(tab().getSearchParams()), sent);
    EXPECT_EQ(form().nameTextField()->text(), u"Оля"_s);

    // The expected pairs are those of the mode that ends up selected, so an e-mail case lists the
    // parts of its address there.
    struct Stored {
        const char* name;
        Platform::PlistDictionary file;
        bool emailMode;
        Pairs form;
        QString email;
    };
    using Platform::PlistArray;
    using Platform::PlistDictionary;
    // An empty dictionary opens the form, unlike an account with nothing stored, which opens in
    // e-mail mode. In the mixed case the text yes does not count as true, and entries with a text
    // key, no value, a numeric value, an unknown key or sex 7 are dropped one by one. The nickname
    // after them is still restored, so one bad entry does not end the reading.
    const Stored cases[] = {
        {"empty dictionary: form mode", {}, false, {}, {}},
        {"a country no longer listed restores no place below it",
         {{"FORM_INPUT_PARAMS_KEY", PlistArray{PlistArray{13, "777"}, PlistArray{9, "1100"}, PlistArray{14, "1101"}}}},
         false, {}, {}},
        {"region of another country is not taken",
         {{"FORM_INPUT_PARAMS_KEY", PlistArray{PlistArray{13, "2"}, PlistArray{9, "1100"}}}}, false, {{13, "2"}}, {}},
        {"wrong types and unknown keys are skipped; a sex out of range is ignored",
         {{"ACTIVE_MAIL_FIND_BOOL_KEY", "yes"}, {"FORM_INPUT_PARAMS_KEY", PlistArray{"x", PlistArray{"3", "a"}, PlistArray{3},
                                                                                   PlistArray{5, "7"}, PlistArray{4, 12}, PlistArray{99, "z"}, PlistArray{2, "nick"}}},
          {"MAIL_INPUT_PARAMS_KEY", "olga"}, {"other", 1}},
         false, {{2, "nick"}}, {}},
        {"e-mail mode with a split address",
         {{"ACTIVE_MAIL_FIND_BOOL_KEY", true}, {"MAIL_INPUT_PARAMS_KEY", PlistArray{PlistArray{0, "olga"}, PlistArray{1, "zorq.test"}}}},
         true, {{0, "olga"}, {1, "zorq.test"}}, QStringLiteral("olga@zorq.test")},
    };
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the window is opened, since the tab takes its contents from the account at
        // that point.
        account->setLastContactSearchParams(c.file);
        open({account});
        EXPECT_EQ(tab().isEmailSearch(), c.emailMode);
        EXPECT_EQ(plain(tab().getSearchParams()), c.form);
        EXPECT_EQ(tab().mailInputController()->emailString(), c.email);
    }
}

TEST_F(SearchWindowTest, NewSearchCancelAndComingBack)
{
    open({account});
    tab().mailInputController()->emailTextField()->setText(QStringLiteral("olga@zorq.test"));
    window->findButton()->click();
    ASSERT_TRUE(zztest::waitFor([&] { return window->resultsWindowController() != nullptr; }, 5000));
    // A QPointer becomes null when its object is deleted, which lets the test tell a closed
    // results window from a destroyed one.
    QPointer<ContactsSearchResultsWindowController> results = window->resultsWindowController();

    // The search window brought forward while the results are shown: both stay usable.
    window->showWindow();
    window->windowDidBecomeKey();
    // Objects released with deleteLater() go only when their event is delivered. Forcing delivery
    // makes the next check meaningful: the results would be gone by now if they had been scheduled
    // for deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->window()->isVisible());
    results->openFormAction(0);
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("profile:olga@zorq.test")});

    // New search: the results close, the search comes back; next time it is key the closed results go.
    results->newSearchAction();
    // Closing and deleting are separate steps. The results are hidden at once, but the object goes
    // only after the search window has become key again.
    EXPECT_FALSE(results->window()->isVisible());
    EXPECT_TRUE(window->window()->isVisible());
    window->windowDidBecomeKey();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(results);

    // Cancel in the results closes both.
    window->findButton()->click();
    ASSERT_TRUE(zztest::waitFor([&] { return window->resultsWindowController() != nullptr; }, 5000));
    // The pointer became null with the first results, so it has to be set again to the new
    // controller.
    results = window->resultsWindowController();
    results->cancelButton()->click();
    // Cancel ends the whole search, unlike a new search, which brings this window back. The
    // results are then deleted without the search window becoming key first.
    EXPECT_FALSE(window->window()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(results);
}

}  // namespace
}  // namespace contactwindowstest
