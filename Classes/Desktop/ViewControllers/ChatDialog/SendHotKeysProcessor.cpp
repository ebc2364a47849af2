/*
 * Turns the bits of the send-key preference into editor settings, shortcuts and button titles.
 * Construction registers for preference notices and applies the current value; a change of that
 * preference applies everything again from scratch. Enter and double Enter arrive through
 * callbacks set on the editor, the other keys through shortcuts on the host widget, and all of
 * them end in one click on the active button. Destruction undoes the registration, the shortcuts
 * and the callbacks.
 */
#include "Classes/Desktop/ViewControllers/ChatDialog/SendHotKeysProcessor.h"

#include "Classes/Desktop/ViewControllers/ChatDialog/CustomTextView.h"
#include "CoreLogic/AgentDataHolder.h"

#include <QAbstractButton>
#include <QShortcut>

SendHotKeysProcessor::SendHotKeysProcessor(AgentDataHolder& preferences, CustomTextView* textView,
                                           QAbstractButton* mainButton, QAbstractButton* secondaryButton,
                                           QWidget* shortcutHost)
    : _preferences(preferences),
      _textView(textView),
      _mainButton(mainButton),
      _secondaryButton(secondaryButton),
      _activeButton(mainButton),
      _shortcutHost(shortcutHost),
      _mainTitle(mainButton ? mainButton->text() : QString()),
      _secondaryTitle(secondaryButton ? secondaryButton->text() : QString())
{
    _preferences.addDelegate(this);
    updateHotKeys();
}

SendHotKeysProcessor::~SendHotKeysProcessor()
{
    _preferences.removeDelegate(this);
    qDeleteAll(_shortcuts);
    // The editor may outlive the processor: it keeps no call into it.
    if (_textView) {
        _textView->setSkipEnterKey(false);
        _textView->setPassedEnterHandler({});
        _textView->setDblEnterAction({});
    }
}

// Hints come in a fixed order whatever the preference. For example, 12 (4 + 8) gives two spaces
// and then the double Enter and Ctrl+S hints, joined by a comma; 0 gives an empty string, leaving
// the title bare.
QString SendHotKeysProcessor::titleSuffix(uint32_t hotKeys)
{
    QStringList hints;
    if (hotKeys & kEnter)
        hints << QStringLiteral("\u21A9");
    if (hotKeys & kCtrlEnter)
        hints << QStringLiteral("Ctrl+\u21A9");
    if (hotKeys & kDoubleEnter)
        hints << QStringLiteral("\u21A9\u21A9");
    if (hotKeys & kCtrlS)
        hints << QStringLiteral("Ctrl+S");
    return hints.isEmpty() ? QString() : QStringLiteral("  ") + hints.join(QStringLiteral(", "));
}

void SendHotKeysProcessor::updateHotKeys()
{
    // Old shortcuts go first: Qt treats two enabled shortcuts with the same keys in one context as
    // ambiguous and activates neither.
    qDeleteAll(_shortcuts);
    _shortcuts.clear();
    const uint32_t hotKeys = _preferences.chatDialogHotKey();
    if (_textView) {
        _textView->setSkipEnterKey(hotKeys & kEnter);
        _textView->setPassedEnterHandler([this] { pressActiveButton(); });
        if (hotKeys & kDoubleEnter)
            _textView->setDblEnterAction([this] { pressActiveButton(); });
        else
            _textView->setDblEnterAction({});
    }
    // Enter itself reaches the buttons through the editor; the editor takes
    // modified Returns only as line breaks when no shortcut claims them.
    if (hotKeys & kCtrlEnter) {
        // Qt has separate key codes for the main Return and the keypad Enter, so both are
        // registered.
        addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
        addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter));
    }
    if (hotKeys & kCtrlS)
        addShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // The suffix is added to the stored titles, not to the current text, so repeated updates do
    // not pile up hints.
    const QString suffix = titleSuffix(hotKeys);
    if (_mainButton)
        _mainButton->setText(_mainTitle + suffix);
    if (_secondaryButton)
        _secondaryButton->setText(_secondaryTitle + suffix);
}

void SendHotKeysProcessor::setActiveButton(QAbstractButton* button)
{
    _activeButton = button;
}

// Preference 10 (2 + 8) lists three sequences, as Ctrl+Enter takes two. Enter and double Enter add
// none.
QList<QKeySequence> SendHotKeysProcessor::shortcutKeys() const
{
    QList<QKeySequence> keys;
    for (const QShortcut* shortcut : _shortcuts)
        keys << shortcut->key();
    return keys;
}

void SendHotKeysProcessor::addShortcut(const QKeySequence& keys)
{
    if (!_shortcutHost)
        return;
    auto* shortcut = new QShortcut(keys, _shortcutHost);
    // The keys work while the focus is in the host or one of its child widgets, such as the
    // editor.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, _shortcutHost, [this] { pressActiveButton(); });
    _shortcuts << shortcut;
}

// A disabled button does not send (offline, empty editor).
void SendHotKeysProcessor::pressActiveButton()
{
    // A QPointer turns null when its button is deleted, so the main button then takes over, as it
    // does after setActiveButton(nullptr).
    QAbstractButton* button = _activeButton ? _activeButton.data() : _mainButton.data();
    if (button && button->isEnabled())
        button->click();
}

void SendHotKeysProcessor::onPreferenceChanged(AgentDataHolder&, AgentDataHolder::Property property, PreferenceValue)
{
    if (property == AgentDataHolder::kPropChatDialogHotKey)
        updateHotKeys();
}
