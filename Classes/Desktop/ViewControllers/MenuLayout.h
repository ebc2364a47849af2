#pragma once
// The menus of the contact list laid out as tables: a title key and a tag per
// position, an empty key for a separator.
#include <QMenu>
#include <QString>

#include <cstddef>
#include <span>

struct MenuEntry {
    const char* titleKey;
    int tag;
};

// Appends the entries: each item titled by its localized key, the tag as its data.
void FillMenu(QMenu& menu, std::span<const MenuEntry> layout);
