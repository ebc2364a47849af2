// The five option pages against a real preferences store, each write read
// back from the user-defaults file with plistlib: idle minutes, the sort
// radios, the anti-spam choice, notification bits and birthday days, the
// notifier's settings program, send keys and the window-per-dialog choice.
#include "SettingsFixture.h"

#include "Classes/Desktop/WindowControllers/Settings/AntispamSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/ContactListSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/GeneralSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/MessagesListSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/NotificationsSettingsViewController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

namespace {

using settingstest::click;
using settingstest::SettingsFixture;
using Option = AgentDataHolder::Option;

// Records the property numbers the store reports.
struct PropertyRecorder final : AgentPropertyHolderDelegate {
    // Property numbers are kept in the order of the reports, repeats included; the holder and the
    // value are ignored.
    void onPropertyChanged(void*, int32_t propertyIndex, const void*) override { numbers << propertyIndex; }
    QList<int32_t> numbers;
};

class SettingsPanesTest : public SettingsFixture {
protected:
    // The host is started here, so each test can use store() and makePane from its first line.
    SettingsPanesTest() { startedHost(); }
    AgentDataHolder& store() { return host->dataHolder(); }

    // Makes a pane that reads the store's present values, so a test sets the store first. With
    // applyDirectly false the changes wait for save(), apart from the layout box of the General
    // page.
    template <typename Pane>
    std::unique_ptr<Pane> makePane(bool applyDirectly = false)
    {
        auto pane = std::make_unique<Pane>(*host);
        pane->setIsToApplyDirectly(applyDirectly);
        pane->setDataHolder(&store());
        pane->show();
        return pane;
    }
};

// Each case makes a new pane from the stored minutes, changes it and saves. For {7, true, "",
// false, 10} the box shows on with 7, the emptied field counts as 0, and 10 is stored.
TEST_F(SettingsPanesTest, IdleMinutesShowAndStoreByTheBoxAndTheField)
{
    const struct {
        int stored;
        bool shownOn;
        const char* typed;  // null: leave the field
        bool clickBox;
        int saved;
    } cases[] = {
        {0, false, nullptr, true, 10},  // shown disabled with 10; turning on stores 10
        {7, true, "", false, 10},       // an emptied field reads as 0, below 1
        {30, true, "5", false, 5},      // 1 to 9 typed stay as typed
        {15, true, nullptr, true, 0},   // turning off stores 0
    };
    for (const auto& c : cases) {
        store().setAwayOnSystemIdleTimeInterval(c.stored);
        auto pane = makePane<GeneralSettingsViewController>();
        EXPECT_EQ(pane->becomeAwayWithTimeButton()->isChecked(), c.shownOn) << c.stored;
        EXPECT_EQ(pane->becomeAwayTimeTextField()->isEnabled(), c.shownOn) << c.stored;
        // A stored value below 1 means the option is off, and the field then shows 10.
        EXPECT_EQ(pane->becomeAwayTimeTextField()->text(), QString::number(c.stored < 1 ? 10 : c.stored));
        if (c.clickBox)
            click(pane->becomeAwayWithTimeButton());
        // Null leaves the field alone, while an empty string clears it.
        if (c.typed)
            pane->becomeAwayTimeTextField()->setText(QString::fromLatin1(c.typed));
        pane->save();
        // The default of -1 keeps a missing key apart from a stored 0, which is a valid value
        // here.
        EXPECT_EQ(storedOption(Option::AwayOnSystemIdleTimeInterval).toInt(-1), c.saved) << c.stored;
    }
}

TEST_F(SettingsPanesTest, MinutesFieldTakesDigitsOnly)
{
    auto pane = makePane<GeneralSettingsViewController>();
    QLineEdit* field = pane->becomeAwayTimeTextField();
    // The field is disabled while the option is off, and a disabled field takes no typing.
    field->setEnabled(true);
    field->clear();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("a-1.5x"));
    // Of the six characters only 1 and 5 are kept; the minus sign and the point are dropped like
    // the letters.
    EXPECT_EQ(field->text(), QStringLiteral("15"));
}

TEST_F(SettingsPanesTest, LayoutIsWrittenAtOnceAndOutsideChangesReachTheBoxes)
{
    auto pane = makePane<GeneralSettingsViewController>(false);
    const bool classic = store().classicLayout();
    click(pane->classicLayoutButton());
    // Read from the file without a save(), although the pane was made not to apply directly.
    EXPECT_EQ(storedOption(Option::ClassicLayout), QJsonValue(!classic));
    EXPECT_TRUE(store().needReboot());
    // Other boxes wait for save in this mode.
    const bool locked = store().awayOnSystemLock();
    click(pane->becomeAwayWhenLocked());
    EXPECT_EQ(store().awayOnSystemLock(), locked);

    store().setHideAgentPlatform(!store().hideAgentPlatform());
    // The box is the reverse of the option: hiding the platform means not sending the version. The
    // pane follows the store here without a reload.
    EXPECT_EQ(pane->sendVersionButton()->isChecked(), !store().hideAgentPlatform());
}

TEST_F(SettingsPanesTest, SortRadiosStoreBothFlagsAndAlwaysReportTheSort)
{
    // Both flags on is a state that no radio writes. The sections flag wins, so the alphabetical
    // radio is shown.
    store().setUseContactListSections(true);
    store().setUseLastMsgTimeSort(true);
    auto pane = makePane<ContactListSettingsViewController>(true);
    EXPECT_TRUE(pane->sortAlphaRadioButton()->isChecked());

    PropertyRecorder recorder;
    store().addDelegate(&recorder);
    const struct {
        QRadioButton* button;
        bool sections;
        bool lastMessage;
    } cases[] = {
        {pane->sortStatusRadioButton(), false, false},
        {pane->sortStatusRadioButton(), false, false},  // unchanged, still reported
        {pane->sortLastDialogRadioButton(), false, true},
        {pane->sortAlphaRadioButton(), true, false},
    };
    for (const auto& c : cases) {
        // Cleared before each click, so the second click on the status radio has to cause a report
        // of its own, though neither flag changes.
        recorder.numbers.clear();
        click(c.button);
        EXPECT_TRUE(recorder.numbers.contains(AgentDataHolder::kPropUseContactListSections));
        EXPECT_EQ(storedOption(Option::UseContactListSections), QJsonValue(c.sections));
        EXPECT_EQ(storedOption(Option::UseLastMsgTimeSort), QJsonValue(c.lastMessage));
        EXPECT_TRUE(c.button->isChecked());
    }
    // The recorder is a local object the store knows by pointer, so it is taken off before it goes
    // out of scope.
    store().removeDelegate(&recorder);
}

TEST_F(SettingsPanesTest, AntispamTagsStoreAllowAndConfirm)
{
    auto pane = makePane<AntispamSettingsViewController>();
    const struct {
        int tag;
        bool allow;
        bool confirm;
    } cases[] = {{0, false, true}, {1, true, true}, {2, true, false}};
    for (const auto& c : cases) {
        // The opposite first, so that the save has something to write.
        store().setAllowTmpContactsMessages(!c.allow);
        store().setConfirmTmpContactsMessages(!c.confirm);
        // Chosen after the store was changed, because the pane follows the store and would move
        // the selection again.
        pane->typeOfOpenMatrix()->button(c.tag)->setChecked(true);
        pane->save();
        EXPECT_EQ(storedOption(Option::AllowTmpContactsMessages), QJsonValue(c.allow)) << c.tag;
        EXPECT_EQ(storedOption(Option::ConfirmTmpContactsMessages), QJsonValue(c.confirm)) << c.tag;
        // Reads the stored flags back into the radios, to check that both directions of the
        // mapping agree.
        pane->reloadDatas();
        EXPECT_EQ(pane->typeOfOpenMatrix()->checkedId(), c.tag);
    }
    // Not allowed reads as "ignore" whatever confirm holds.
    store().setConfirmTmpContactsMessages(false);
    store().setAllowTmpContactsMessages(false);
    EXPECT_EQ(pane->typeOfOpenMatrix()->checkedId(), 0);
}

TEST_F(SettingsPanesTest, BirthdayDaysAreValidatedAndClampedByTheStore)
{
    const struct {
        bool countDays;
        const char* typed;
        int stored;
        const char* fieldAfter;
    } cases[] = {
        {false, "5", 0, "5"},       // the day itself
        {true, "", 1, "1"},         // validation raises to 1
        {true, "0", 1, "1"},
        {true, "500", 364, "500"},  // the store clamps; the field keeps what was typed
        {true, "12", 12, "12"},
    };
    auto pane = makePane<NotificationsSettingsViewController>();
    // The birthday notification has to be on, as its radios and the days field are disabled
    // without it.
    pane->checkBoxForBit(0x400)->setChecked(true);
    for (const auto& c : cases) {
        // Starts from a value other than the expected one, so a save that writes nothing cannot
        // pass.
        store().setBirthDayNotificationDays(c.stored == 3 ? 4 : 3);
        pane->daysTextField()->setText(QString::fromLatin1(c.typed));
        (c.countDays ? static_cast<QAbstractButton*>(pane->forCountDaysRadioButton())
                     : pane->inDayOfBirthdayRadioButton())
            ->click();
        // Set again because the click on the radio may have changed the field; the save has to see
        // the typed text.
        pane->daysTextField()->setText(QString::fromLatin1(c.typed));
        pane->save();
        // For "500" the file holds 364 while the field still shows 500: the limit is applied in
        // the store and not written back to the pane.
        EXPECT_EQ(storedOption(Option::BirthDayNotificationDays).toInt(-1), c.stored) << c.typed;
        EXPECT_EQ(pane->daysTextField()->text(), QString::fromLatin1(c.fieldAfter)) << c.typed;
    }
    // Stored 0: the day-of radio, the field keeps what it showed.
    store().setBirthDayNotificationDays(0);
    pane->reloadDatas();
    EXPECT_TRUE(pane->inDayOfBirthdayRadioButton()->isChecked());
    // 12 is left from the last case, since a stored 0 only switches the radio and disables the
    // field.
    EXPECT_EQ(pane->daysTextField()->text(), QStringLiteral("12"));
    EXPECT_FALSE(pane->daysTextField()->isEnabled());
}

TEST_F(SettingsPanesTest, SeveralBitsChangedOnConfirmAreAllSaved)
{
    // All bits set except 0x4, 0x8 and 0x200, which together are 0x20C.
    store().setAllowedNotifications(0xFFFFFDF3u);
    auto pane = makePane<NotificationsSettingsViewController>();
    // Online, status and location start off, the others on.
    const uint32_t turnOn[] = {0x4, 0x8, 0x200};
    const uint32_t turnOff[] = {0x40, 0x80, 0x400};
    for (uint32_t bit : turnOn)
        click(pane->checkBoxForBit(bit));
    for (uint32_t bit : turnOff)
        click(pane->checkBoxForBit(bit));
    // Six clicks later the store is still unchanged; save() has to write all of them together.
    EXPECT_EQ(store().allowedNotifications(), 0xFFFFFDF3u);
    pane->save();
    // Turning on 0x20C gives 0xFFFFFFFF, and taking away 0x4C0 leaves 0xFFFFFB3F.
    const uint32_t expected = (0xFFFFFDF3u | 0x4 | 0x8 | 0x200) & ~uint32_t(0x40 | 0x80 | 0x400);
    // Read as a double because the mask does not fit a signed 32-bit int, for which toInt would
    // return its default.
    EXPECT_EQ(uint32_t(storedOption(Option::AllowedNotifications).toDouble()), expected);
    // Birthday off disables the radios and the field; new messages off its children.
    EXPECT_FALSE(pane->inDayOfBirthdayRadioButton()->isEnabled());
    click(pane->notifAboutNewMessagesCheckBox());
    EXPECT_FALSE(pane->showMessageTextCheckBox()->isEnabled());
    EXPECT_FALSE(pane->checkBoxForBit(0x40)->isEnabled());
    // The last click was not followed by a save, so the file keeps the earlier mask.
    EXPECT_EQ(storedOption(Option::AllowedNotifications).toDouble(), double(expected));
}

TEST_F(SettingsPanesTest, NotifierChoiceAndItsSettingsProgram)
{
    store().setUseNotificationCenter(false);
    auto pane = makePane<NotificationsSettingsViewController>(true);
    pane->notificationChooseButton()->setCurrentIndex(pane->notificationChooseButton()->findData(1));
    // setCurrentIndex does not emit activated, which a combo box sends only for a user's choice,
    // so the test emits it.
    emit pane->notificationChooseButton()->activated(1);
    EXPECT_EQ(storedOption(Option::UseNotificationCenter), QJsonValue(true));

    // The list of programs is static, so it is put back at the end for the tests that follow.
    const QList<QStringList> saved = NotificationsSettingsViewController::notifierSettingsPrograms();
    NotificationsSettingsViewController::setNotifierSettingsPrograms({{QStringLiteral("/bin/true")}});
    // Even when the notifier does not answer, the program is started. The state check is the only
    // call recorded, with no error.
    host->notifierAnswers = false;
    pane->openNotifierSettings();
    EXPECT_EQ(host->calls, QStringList{QStringLiteral("checkNotifier")});

    host->calls.clear();
    // A program that does not exist and an empty entry: neither can be started, so after the last
    // one the error is shown.
    NotificationsSettingsViewController::setNotifierSettingsPrograms(
        {{QStringLiteral("zz-no-such-settings-program")}, {}});
    pane->openNotifierSettings();
    EXPECT_EQ(host->calls, QStringList({QStringLiteral("checkNotifier"),
                                        QStringLiteral("error:The notification settings cannot be opened")}));
    NotificationsSettingsViewController::setNotifierSettingsPrograms(saved);
}

TEST_F(SettingsPanesTest, SendKeysShowOneOfTheGroupAndStoreTheMask)
{
    // Bit i of the mask stands for key i, and keys 0 to 2 exclude each other. A stored 6 (keys 1
    // and 2) shows just the lower key and is saved as 2, while 12 stays, because key 3 is outside
    // the group.
    const struct {
        uint32_t stored;
        bool shown[4];
        uint32_t saved;
    } cases[] = {
        {3, {true, false, false, false}, 1},
        {0, {false, false, false, false}, 0},
        {6, {false, true, false, false}, 2},
        {12, {false, false, true, true}, 12},
    };
    for (const auto& c : cases) {
        store().setChatDialogHotKey(c.stored);
        auto pane = makePane<MessagesListSettingsViewController>();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pane->sendKeyButton(i)->isChecked(), c.shown[i]) << c.stored << " key " << i;
        pane->save();
        EXPECT_EQ(storedOption(Option::ChatDialogHotKey).toInt(-1), int(c.saved)) << c.stored;
    }
    // Turning Ctrl+Enter on turns Enter and double Enter off; Ctrl+S stays.
    store().setChatDialogHotKey(1 | 8);
    auto pane = makePane<MessagesListSettingsViewController>();
    click(pane->sendKeyButton(1));
    EXPECT_FALSE(pane->sendKeyButton(0)->isChecked());
    EXPECT_TRUE(pane->sendKeyButton(3)->isChecked());
    pane->save();
    EXPECT_EQ(storedOption(Option::ChatDialogHotKey).toInt(-1), 2 | 8);
}

TEST_F(SettingsPanesTest, WindowPerDialogOnlyInTheClassicLayoutWithoutAPendingRestart)
{
    const struct {
        bool classic;
        bool needReboot;
        bool offered;
    } cases[] = {{false, false, false}, {true, true, false}, {true, false, true}};
    for (const auto& c : cases) {
        store().setClassicLayout(c.classic);
        // Set after the layout, so the case's value holds whatever the layout change did to this
        // flag.
        store().setNeedReboot(c.needReboot);
        // On in every case, so where the choice is not offered the pane has to fall back to tabs
        // by itself, and the save turns the option off.
        store().setUseStandaloneChatDialogs(true);
        auto pane = makePane<MessagesListSettingsViewController>();
        EXPECT_EQ(pane->usingTabsOrDialogsMatrix()->button(1)->isEnabled(), c.offered);
        EXPECT_EQ(pane->usingTabsOrDialogsMatrix()->checkedId(), c.offered ? 1 : 0);
        // Windows per dialog: the close-tabs box is disabled, its value kept.
        EXPECT_EQ(pane->letKnowBeforehandAboutCloseMultyTabsWindowCheckBox()->isEnabled(), !c.offered);
        pane->save();
        EXPECT_EQ(storedOption(Option::UseStandaloneChatDialogs), QJsonValue(c.offered));
    }
    // A layout change from the General page disables the choice at once.
    store().setNeedReboot(false);
    store().setClassicLayout(true);
    // Both panes share one store, which is how a click in the General pane reaches the other
    // without a reload.
    auto messages = makePane<MessagesListSettingsViewController>();
    auto general = makePane<GeneralSettingsViewController>();
    ASSERT_TRUE(messages->usingTabsOrDialogsMatrix()->button(1)->isEnabled());
    click(general->classicLayoutButton());
    // The second click brings the classic layout back, so the layout itself no longer forbids the
    // choice. It stays disabled because the changes have left a restart pending.
    click(general->classicLayoutButton());
    EXPECT_TRUE(store().classicLayout());
    EXPECT_FALSE(messages->usingTabsOrDialogsMatrix()->button(1)->isEnabled());
}

}  // namespace
