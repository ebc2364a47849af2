/*
 * Maps text from one keyboard layout to another by way of key codes. A layout name is compiled
 * with libxkbcommon into a table of what its keys type unmodified, and the table is cached under
 * that name. Converting looks a character up in the source table to get a key, then reads that key
 * in the target table. The layout names come from an installed provider or else from the system
 * settings, and names that do not compile are skipped when layouts are paired.
 */
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Marks "no key" and is also the upper bound of the scans below, so a real key code cannot be
// mistaken for it.
constexpr unsigned kNoKeyCode = 0xFFFF;

// The unmodified output of every key of a layout, indexed from its lowest
// key code; 0 where a key types nothing (or only starts a dead key).
struct LayoutTable {
    xkb_keycode_t minKey = 0;
    std::vector<char32_t> outputs;

    unsigned keyCodeFor(QChar character) const
    {
        // Silent keys are stored as 0, so a null character would otherwise match the first of
        // them.
        if (character.isNull())
            return kNoKeyCode;
        // Scans upward, so the lowest key wins when two keys type the same character. A QChar is a
        // single UTF-16 unit, so characters beyond U+FFFF find no key.
        for (std::size_t i = 0; i < outputs.size() && minKey + i < kNoKeyCode; ++i) {
            if (outputs[i] == character.unicode())
                return unsigned(minKey + i);
        }
        return kNoKeyCode;
    }
    char32_t outputOf(unsigned key) const
    {
        // The lower bound must be tested first: the subtraction is unsigned and would wrap for a
        // key below minKey.
        return key >= minKey && key - minKey < outputs.size() ? outputs[key - minKey] : 0;
    }
};

// Returns null when the name is malformed or xkb cannot build it; callers treat both as a layout
// that cannot be used.
std::shared_ptr<const LayoutTable> compileLayout(xkb_context* context, const QString& name)
{
    // Accepts a single layout with an optional variant: "de(nodeadkeys)" gives "de" and
    // "nodeadkeys". A comma-separated list does not match.
    static const QRegularExpression kName(QStringLiteral("^([A-Za-z0-9_-]+)(?:\\(([A-Za-z0-9_-]+)\\))?$"));
    const QRegularExpressionMatch m = kName.match(name);
    if (!context || !m.hasMatch())
        return nullptr;
    const QByteArray layout = m.captured(1).toLatin1();
    const QByteArray variant = m.captured(2).toLatin1();
    // Zeroed so that the rules, model and options stay null, which makes xkb use its defaults for
    // them.
    xkb_rule_names names{};
    names.layout = layout.constData();
    names.variant = variant.isEmpty() ? nullptr : variant.constData();
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap)
        return nullptr;
    // A fresh state has no modifiers pressed, which is why the table holds lower-case letters and
    // not their shifted forms.
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), &xkb_state_unref);
    if (!state)
        return nullptr;
    auto table = std::make_shared<LayoutTable>();
    table->minKey = xkb_keymap_min_keycode(keymap.get());
    const xkb_keycode_t maxKey = xkb_keymap_max_keycode(keymap.get());
    // Silent keys are pushed as 0 too, so that an index plus minKey remains the key code.
    for (xkb_keycode_t key = table->minKey; key <= maxKey && key < kNoKeyCode; ++key)
        table->outputs.push_back(xkb_state_key_get_utf32(state.get(), key));
    return table;
}

// Layouts are compiled once per run; a name that does not load is remembered too.
std::shared_ptr<const LayoutTable> layoutTable(const QString& name)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const LayoutTable>> tables;
    static std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref);
    // Held during compilation as well, because the xkb context is shared and two threads could
    // otherwise compile the same name at once.
    QMutexLocker lock(&mutex);
    if (auto it = tables.constFind(name); it != tables.constEnd())
        return *it;
    auto table = compileLayout(context.get(), name);
    tables.insert(name, table);
    return table;
}

QStringList joinedLayouts(const QString& layouts, const QString& variants)
{
    const QStringList l = layouts.split(u',', Qt::SkipEmptyParts);
    // Empty parts are kept here because variants are matched by position: "us,de" with
    // ",nodeadkeys" gives "us" and "de(nodeadkeys)".
    const QStringList v = variants.split(u',');
    QStringList out;
    for (qsizetype i = 0; i < l.size(); ++i) {
        const QString variant = i < v.size() ? v.at(i).trimmed() : QString();
        out.append(variant.isEmpty() ? l.at(i).trimmed() : l.at(i).trimmed() + u'(' + variant + u')');
    }
    return out;
}

QStringList x11Layouts()
{
    if (!std::getenv("DISPLAY"))
        return {};
    // A connection of its own, closed on every return path.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return {};
    // True asks for an existing atom only, so 0 means that nothing on this server has defined the
    // property name.
    const Atom rules = XInternAtom(display.get(), "_XKB_RULES_NAMES", True);
    if (rules == 0)
        return {};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), rules, 0, 1024, False, XA_STRING,
                           &type, &format, &count, &after, &data) != Success || !data)
        return {};
    // rules, model, layout, variant, options: NUL-separated.
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count)).split('\0');
    // The byte array above made its own copy, so the buffer from Xlib can go before the parts are
    // used.
    XFree(data);
    if (parts.size() < 4)
        return {};
    return joinedLayouts(QString::fromLatin1(parts.at(2)), QString::fromLatin1(parts.at(3)));
}

// The first source that names a layout wins; the sources are not merged.
QStringList systemLayouts()
{
    if (QStringList l = x11Layouts(); !l.isEmpty())
        return l;
    if (const QString env = qEnvironmentVariable("XKB_DEFAULT_LAYOUT"); !env.isEmpty())
        return joinedLayouts(env, qEnvironmentVariable("XKB_DEFAULT_VARIANT"));
    QFile file(QStringLiteral("/etc/default/keyboard"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString layouts;
    QString variants;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        auto valueOf = [&line](const QString& key) {
            // The extra 1 skips the equals sign, so XKBLAYOUT="us,ru" yields us,ru once the quotes
            // are cut off.
            QString v = line.mid(key.size() + 1).trimmed();
            if (v.size() >= 2 && (v.startsWith(u'"') || v.startsWith(u'\'')))
                v = v.mid(1, v.size() - 2);
            return v;
        };
        if (line.startsWith(QStringLiteral("XKBLAYOUT=")))
            layouts = valueOf(QStringLiteral("XKBLAYOUT"));
        else if (line.startsWith(QStringLiteral("XKBVARIANT=")))
            variants = valueOf(QStringLiteral("XKBVARIANT"));
    }
    // Joined after the loop because the two settings may stand in either order in the file.
    return joinedLayouts(layouts, variants);
}

KeyboardLanguageUtils::LayoutsProvider& provider()
{
    static KeyboardLanguageUtils::LayoutsProvider p;
    return p;
}

}  // namespace

QStringList KeyboardLanguageUtils::enabledLayouts()
{
    // Asked anew on each call, so a change of layouts is noticed without a restart; just the
    // compiled tables are cached.
    return provider() ? provider()() : systemLayouts();
}

void KeyboardLanguageUtils::setLayoutsProvider(LayoutsProvider p)
{
    provider() = std::move(p);
}

unsigned KeyboardLanguageUtils::keyCodeForChar(QChar character, const QString& layout)
{
    const auto table = layoutTable(layout);
    return table ? table->keyCodeFor(character) : kNoKeyCode;
}

// From "us" to "ru", "ghbdtn" becomes "привет": g is the key that types п, h the one for р, and so
// on.
QString KeyboardLanguageUtils::possibleStringFromString(const QString& text, const QString& fromLayout,
                                                        const QString& toLayout)
{
    const auto from = layoutTable(fromLayout);
    const auto to = layoutTable(toLayout);
    if (!from || !to)
        return {};
    QString result;
    for (QChar c : text) {
        const unsigned key = from->keyCodeFor(c);
        // Capitals end up here on layouts whose unmodified keys type small letters, so callers
        // that want them matched must lower the case first.
        if (key == kNoKeyCode)
            continue;
        const char32_t out = to->outputOf(key);
        if (out != 0)
            result.append(QString::fromUcs4(&out, 1));
    }
    return result.isEmpty() ? QString() : result;
}

QStringList KeyboardLanguageUtils::possibleStringsForString(const QString& text)
{
    // Unusable names are dropped first, so the pairing below works on layouts known to have a
    // table.
    QStringList usable;
    for (const QString& layout : enabledLayouts()) {
        if (layoutTable(layout))
            usable.append(layout);
    }
    QStringList result;
    for (qsizetype i = 0; i < usable.size(); ++i) {
        // Both directions are tried, as either layout may have been the wrong one: "us" and "ru"
        // give us to ru, then ru to us.
        for (qsizetype j = 0; j < usable.size(); ++j) {
            if (i == j)
                continue;
            const QString s = possibleStringFromString(text, usable.at(i), usable.at(j));
            if (!s.isEmpty())
                result.append(s);
        }
    }
    return result;
}
