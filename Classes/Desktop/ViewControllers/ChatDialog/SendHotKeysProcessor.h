#pragma once
// Applies the send-key preference (1 Enter, 2 Ctrl+Enter, 4 double Enter,
// 8 Ctrl+S) to the editor and to the dialog's two send buttons: key
// equivalents as shortcuts on the dialog, the hints in the buttons' titles,
// and the editor's Enter handling. Follows changes of the preference.
#include "CoreLogic/PropertyNoticeAdaptor.h"

#include <QList>
#include <QPointer>
#include <QString>

class CustomTextView;
class QAbstractButton;
class QShortcut;
class QWidget;

class SendHotKeysProcessor final : public PropertyNoticeAdaptor {
public:
    enum HotKey : uint32_t { kEnter = 1, kCtrlEnter = 2, kDoubleEnter = 4, kCtrlS = 8 };

    // The buttons' current titles are kept as the titles the hints follow.
    // Shortcuts live on `shortcutHost` (the dialog); the secondary button may be null.
    // The keys follow the store's hot-key preference.
    SendHotKeysProcessor(AgentDataHolder& preferences, CustomTextView* textView, QAbstractButton* mainButton,
                         QAbstractButton* secondaryButton, QWidget* shortcutHost);
    ~SendHotKeysProcessor() override;
    SendHotKeysProcessor(const SendHotKeysProcessor&) = delete;
    SendHotKeysProcessor& operator=(const SendHotKeysProcessor&) = delete;

    void updateHotKeys();
    // The hints a title gets for the bits ("  ↩, Ctrl+↩").
    static QString titleSuffix(uint32_t hotKeys);
    // Which button the extra keys press: the one the dialog sends with now.
    void setActiveButton(QAbstractButton* button);
    // The key sequences in force (for tests and menus).
    QList<QKeySequence> shortcutKeys() const;

    void onPreferenceChanged(AgentDataHolder& store, AgentDataHolder::Property property,
                             PreferenceValue value) override;

private:
    void addShortcut(const QKeySequence& keys);
    void pressActiveButton();

    AgentDataHolder& _preferences;
    QPointer<CustomTextView> _textView;
    QPointer<QAbstractButton> _mainButton;
    QPointer<QAbstractButton> _secondaryButton;
    QPointer<QAbstractButton> _activeButton;
    QPointer<QWidget> _shortcutHost;
    QString _mainTitle;
    QString _secondaryTitle;
    QList<QShortcut*> _shortcuts;
};
