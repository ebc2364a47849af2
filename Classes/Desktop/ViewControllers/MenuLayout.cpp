/*
 * Walks the table in order, appending to whatever the menu already holds; a title key may be empty
 * but not null.
 */
#include "MenuLayout.h"

#include "Platform/Localized.h"

void FillMenu(QMenu& menu, std::span<const MenuEntry> layout)
{
    for (const MenuEntry& entry : layout) {
        if (!*entry.titleKey) {
            menu.addSeparator();
            continue;
        }
        const QString title = Platform::LocalizedString(QString::fromLatin1(entry.titleKey));
        menu.addAction(title)->setData(entry.tag);
    }
}
