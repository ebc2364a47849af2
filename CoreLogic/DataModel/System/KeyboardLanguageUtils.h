#pragma once
// Re-typing text as it would come out under another keyboard layout, so the
// contact filter also finds "ghbdtn" typed with the wrong layout active.
// Layouts are xkb names: "us", "ru", "de(nodeadkeys)".
#include <QString>
#include <QStringList>

#include <functional>

class KeyboardLanguageUtils final {
public:
    // One re-typing per ordered pair of different enabled layouts that can be
    // loaded (outer, then inner, in the provider's order); empty results are
    // left out, duplicates kept.
    static QStringList possibleStringsForString(const QString& text);

    // The text produced by pressing, under `toLayout`, the keys that type it
    // under `fromLayout` without modifiers; characters without such a key are
    // dropped. Null when nothing results.
    static QString possibleStringFromString(const QString& text, const QString& fromLayout,
                                            const QString& toLayout);

    // The first key code (upward) whose unmodified output under the layout is
    // the character; 0xFFFF when none.
    static unsigned keyCodeForChar(QChar character, const QString& layout);

    // The user's enabled layouts, in order. An empty function restores the
    // system provider (the X server's rules names, then XKB_DEFAULT_LAYOUT,
    // then /etc/default/keyboard).
    using LayoutsProvider = std::function<QStringList()>;
    static void setLayoutsProvider(LayoutsProvider provider);
    static QStringList enabledLayouts();
};
