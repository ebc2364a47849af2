/*
 * Shows the general settings and writes them back, with an update method and an apply method for
 * most of them. The update methods copy stored values into controls, and the apply methods copy
 * controls into the store. Sound settings live in the host's sound manager, which may be absent;
 * the rest live in the data holder. Clicks arrive in buttonStateChaged, the end of minutes editing
 * in controlTextDidEndEditing, and changes in the store in onPreferenceChanged. These entry points
 * test the data holder first, since the update and apply methods use it unchecked.
 */
#include "GeneralSettingsViewController.h"

#include "DecimalFormatter.h"
#include "SettingsHost.h"

#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/SoundManager.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Used in three ways: as the text shown while idle away is off, as the least value when the box is
// ticked, and as the replacement for zero or empty input.
constexpr int kDefaultIdleMinutes = 10;

QCheckBox* checkBox(QWidget* parent, const char* key, const char* name)
{
    auto* box = new QCheckBox(Zorq::loc(QString::fromLatin1(key)), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A disabled label is drawn greyed, which sets the explanatory text apart from the settings;
// wrapping lets long translations fit the page.
QLabel* notice(QWidget* parent, const char* key)
{
    auto* label = new QLabel(Zorq::loc(QString::fromLatin1(key)), parent);
    label->setWordWrap(true);
    label->setEnabled(false);
    return label;
}

}  // namespace

GeneralSettingsViewController::GeneralSettingsViewController(SettingsHost& host, QWidget* parent)
    : SettingsViewControllerBase(host, parent)
{
    setObjectName(QStringLiteral("GeneralSettingsViewController"));
    auto* layout = new QVBoxLayout(this);
    _soundsOnButton = checkBox(this, "SoundsOnButtonCaption", "soundsOnButton");
    _callSoundOnButton = checkBox(this, "CallSoundOnButtonCaption", "callSoundOnButton");
    _sendVersionButton = checkBox(this, "SendVersionButtonCaption", "sendVersionButton");
    _noticeForSendVersionButton = notice(this, "NoticeForSendVersionButton");
    _classicLayoutButton = checkBox(this, "ClassicLayoutTitle", "classicLayoutButton");
    _noticeForClassicLayoutButton = notice(this, "NoticeForClassicLayoutButton");
    _goAwayLabel = new QLabel(Zorq::loc(QStringLiteral("GoAwayLabel")), this);
    _becomeAwayWithTimeButton = checkBox(this, "BecomeAwayWithTimeButtonCaption", "becomeAwayWithTimeButton");
    // This first text comes from the localized strings; updateBecomeAwayWithTime replaces it with
    // a number once data are loaded.
    _becomeAwayTimeTextField = new QLineEdit(Zorq::loc(QStringLiteral("BecomeAwayTimeTextFieldCaption")), this);
    _becomeAwayTimeTextField->setObjectName(QStringLiteral("becomeAwayTimeTextField"));
    // The validator keeps signs, spaces and letters from being typed, so the text converts
    // directly. The field owns it.
    _becomeAwayTimeTextField->setValidator(new DecimalFormatter(_becomeAwayTimeTextField));
    _becomeAwayTimeTextField->setMaximumWidth(60);
    _becomeAwayWithTimeButtonLast = new QLabel(Zorq::loc(QStringLiteral("BecomeAwayWithTimeButtonLastCaption")), this);
    _becomeAwayWhenLocked = checkBox(this, "BecomeAwayWhenLockedCaption", "becomeAwayWhenLocked");
    _becomeAwayWhenScreenSaverStartButton =
        checkBox(this, "BecomeAwayWhenScreenSaverStartButtonCaption", "becomeAwayWhenScreenSaverStartButton");
    _autoDownloadButton = checkBox(this, "AutoDownloadButtonCaption", "autoDownloadButton");

    layout->addWidget(_soundsOnButton);
    layout->addWidget(_callSoundOnButton);
    layout->addWidget(_sendVersionButton);
    layout->addWidget(_noticeForSendVersionButton);
    layout->addWidget(_classicLayoutButton);
    layout->addWidget(_noticeForClassicLayoutButton);
    layout->addSpacing(8);
    layout->addWidget(_goAwayLabel);
    auto* idle = new QHBoxLayout;
    idle->addWidget(_becomeAwayWithTimeButton);
    idle->addWidget(_becomeAwayTimeTextField);
    idle->addWidget(_becomeAwayWithTimeButtonLast);
    idle->addStretch();
    layout->addLayout(idle);
    layout->addWidget(_becomeAwayWhenLocked);
    layout->addWidget(_becomeAwayWhenScreenSaverStartButton);
    layout->addSpacing(8);
    layout->addWidget(_autoDownloadButton);
    layout->addStretch();

    for (QCheckBox* box : {_sendVersionButton, _soundsOnButton, _callSoundOnButton, _classicLayoutButton,
                           _becomeAwayWithTimeButton, _becomeAwayWhenLocked, _becomeAwayWhenScreenSaverStartButton,
                           _autoDownloadButton})
        connectButton(box);
    // The line edit reports the end of editing only for text its validator accepts. Empty text is
    // acceptable, so clearing the field still gets here and is stored as the default.
    connect(_becomeAwayTimeTextField, &QLineEdit::editingFinished, this,
            &GeneralSettingsViewController::controlTextDidEndEditing);
}

// Without a data holder even the sound boxes stay as they are, although their values come from the
// sound manager.
void GeneralSettingsViewController::reloadDatas()
{
    SettingsViewControllerBase::reloadDatas();
    if (!dataHolder())
        return;
    updateSoundsOn();
    updateSendVersion();
    updateClassicLayout();
    updateBecomeAwayWithTime();
    updateBecomeAwayWhenLocked();
    updateBecomeAwayWhenScreenSaverStart();
    updateCallSoundOn();
    CellConvertValues::setBool(_autoDownloadButton, dataHolder()->autoDownload());
}

// Automatic download has no apply call here because its click has already been written. Each apply
// method reads its control right before writing, and notifications refresh a single setting, so
// one write does not undo later choices on the page.
void GeneralSettingsViewController::save()
{
    SettingsViewControllerBase::save();
    if (!dataHolder())
        return;
    applySendVersion();
    applySoundsOn();
    applyClassicLayout();
    applyBecomeAwayWithTime();
    applyBecomeAwayWhenLocked();
    applyBecomeAwayWhenScreenSaverStart();
    applyCallSoundOn();
}

void GeneralSettingsViewController::buttonStateChaged(QObject* control)
{
    SettingsViewControllerBase::buttonStateChaged(control);
    if (!dataHolder())
        return;
    // The field is prepared before the direct-mode write below, which then stores the corrected
    // number. In deferred mode the field still has to follow the box, so this comes before the
    // mode test.
    if (control == _becomeAwayWithTimeButton)
        becomeAwayWithTimeClicked();
    // This setting and the layout are written before the mode test, so they take effect without
    // waiting for save.
    if (control == _autoDownloadButton)
        dataHolder()->setAutoDownload(CellConvertValues::getBool(_autoDownloadButton));
    if (control == _classicLayoutButton)
        applyClassicLayout();
    if (!isToApplyDirectly())
        return;
    if (control == _sendVersionButton)
        applySendVersion();
    else if (control == _soundsOnButton)
        applySoundsOn();
    else if (control == _becomeAwayWithTimeButton)
        applyBecomeAwayWithTime();
    else if (control == _becomeAwayWhenLocked)
        applyBecomeAwayWhenLocked();
    else if (control == _becomeAwayWhenScreenSaverStartButton)
        applyBecomeAwayWhenScreenSaverStart();
    else if (control == _callSoundOnButton)
        applyCallSoundOn();
}

// In direct mode this also runs with the idle box off; the apply method then stores 0 whatever the
// field holds.
void GeneralSettingsViewController::controlTextDidEndEditing()
{
    if (isToApplyDirectly() && dataHolder())
        applyBecomeAwayWithTime();
}

// The new value is read again from its source instead of being taken from the arguments.
// Properties without a case leave the page untouched.
void GeneralSettingsViewController::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property,
                                                        PreferenceValue)
{
    if (!dataHolder())
        return;
    switch (property) {
    case AgentDataHolder::kPropHideAgentPlatform: updateSendVersion(); break;
    case AgentDataHolder::kPropSoundsEnabled: updateSoundsOn(); break;
    case AgentDataHolder::kPropAwayOnSystemIdleTimeInterval: updateBecomeAwayWithTime(); break;
    case AgentDataHolder::kPropAwayOnSystemScreenSaver: updateBecomeAwayWhenScreenSaverStart(); break;
    case AgentDataHolder::kPropAwayOnSystemLock: updateBecomeAwayWhenLocked(); break;
    case AgentDataHolder::kPropCallSoundsEnabled: updateCallSoundOn(); break;
    case AgentDataHolder::kPropClassicLayout: updateClassicLayout(); break;
    default: break;
    }
}

// ---- shown ----

void GeneralSettingsViewController::updateSendVersion()
{
    // The store keeps the opposite sense: hiding the platform off means that the box is ticked.
    CellConvertValues::setBool(_sendVersionButton, !dataHolder()->hideAgentPlatform());
}

void GeneralSettingsViewController::updateSoundsOn()
{
    SoundManager* sounds = host().soundManager();
    // Without a sound manager there is nothing to read or write, so the box is disabled and shown
    // unticked.
    _soundsOnButton->setEnabled(sounds != nullptr);
    CellConvertValues::setBool(_soundsOnButton, sounds && sounds->enableSounds());
}

void GeneralSettingsViewController::updateCallSoundOn()
{
    SoundManager* sounds = host().soundManager();
    // Call sounds have their own flag but depend on the same manager, so this box is disabled in
    // the same case.
    _callSoundOnButton->setEnabled(sounds != nullptr);
    CellConvertValues::setBool(_callSoundOnButton, sounds && sounds->enableCallSound());
}

void GeneralSettingsViewController::updateClassicLayout()
{
    CellConvertValues::setBool(_classicLayoutButton, dataHolder()->classicLayout());
}

// One stored number holds both the switch and the minutes. A value of 15 ticks the box and shows
// 15; 0 unticks it, disables the field and shows 10 as a proposal.
void GeneralSettingsViewController::updateBecomeAwayWithTime()
{
    const int minutes = dataHolder()->awayOnSystemIdleTimeInterval();
    CellConvertValues::setBool(_becomeAwayWithTimeButton, minutes > 0);
    _becomeAwayTimeTextField->setEnabled(minutes > 0);
    _becomeAwayTimeTextField->setText(QString::number(minutes < 1 ? kDefaultIdleMinutes : minutes));
}

void GeneralSettingsViewController::updateBecomeAwayWhenLocked()
{
    CellConvertValues::setBool(_becomeAwayWhenLocked, dataHolder()->awayOnSystemLock());
}

void GeneralSettingsViewController::updateBecomeAwayWhenScreenSaverStart()
{
    CellConvertValues::setBool(_becomeAwayWhenScreenSaverStartButton, dataHolder()->awayOnSystemScreenSaver());
}

// Adjusts the field to the box without writing anything; storing is left to the direct-mode branch
// or to save.
void GeneralSettingsViewController::becomeAwayWithTimeClicked()
{
    const bool on = CellConvertValues::getBool(_becomeAwayWithTimeButton);
    _becomeAwayTimeTextField->setEnabled(on);
    if (!on)
        return;
    // Ticking the box raises anything below 10, so a field showing 5 becomes 10. A smaller number
    // typed afterwards is kept, since applyBecomeAwayWithTime replaces only values below 1.
    if (DecimalFormatter::intValue(_becomeAwayTimeTextField->text()) < kDefaultIdleMinutes)
        _becomeAwayTimeTextField->setText(QString::number(kDefaultIdleMinutes));
    _becomeAwayTimeTextField->setFocus();
}

// ---- written: one value each ----

void GeneralSettingsViewController::applySendVersion()
{
    // Inverted again, to match updateSendVersion: a ticked box stores false for hiding.
    dataHolder()->setHideAgentPlatform(!CellConvertValues::getBool(_sendVersionButton));
}

void GeneralSettingsViewController::applySoundsOn()
{
    // Skipped without a manager, so the unticked, disabled box is not mistaken for a choice to
    // turn sounds off.
    if (SoundManager* sounds = host().soundManager())
        sounds->setEnableSounds(CellConvertValues::getBool(_soundsOnButton));
}

void GeneralSettingsViewController::applyCallSoundOn()
{
    if (SoundManager* sounds = host().soundManager())
        sounds->setEnableCallSound(CellConvertValues::getBool(_callSoundOnButton));
}

void GeneralSettingsViewController::applyClassicLayout()
{
    dataHolder()->setClassicLayout(CellConvertValues::getBool(_classicLayoutButton));
}

// Box off stores 0, which updateBecomeAwayWithTime reads as off. Box on must therefore never store
// 0: empty text or 0 becomes 10, while 3 is stored as 3.
void GeneralSettingsViewController::applyBecomeAwayWithTime()
{
    int minutes = 0;
    if (CellConvertValues::getBool(_becomeAwayWithTimeButton)) {
        minutes = DecimalFormatter::intValue(_becomeAwayTimeTextField->text());
        if (minutes < 1)
            minutes = kDefaultIdleMinutes;
    }
    dataHolder()->setAwayOnSystemIdleTimeInterval(minutes);
}

void GeneralSettingsViewController::applyBecomeAwayWhenLocked()
{
    dataHolder()->setAwayOnSystemLock(CellConvertValues::getBool(_becomeAwayWhenLocked));
}

void GeneralSettingsViewController::applyBecomeAwayWhenScreenSaverStart()
{
    dataHolder()->setAwayOnSystemScreenSaver(CellConvertValues::getBool(_becomeAwayWhenScreenSaverStartButton));
}
