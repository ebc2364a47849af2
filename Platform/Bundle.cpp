/*
 * Finds resource files under one folder and looks up translated texts in string tables below it.
 * mainBundle() picks the folder once; the path lookups then only build names below it and check
 * that they exist. localizedString() loads each table when it is first asked for and keeps it,
 * trying the current language before the development language. The current language and the loaded
 * tables are shared between threads under one mutex.
 */
#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QLoggingCategory>

#include <mutex>

namespace Platform {
namespace {

Q_LOGGING_CATEGORY(lcBundle, "zz.bundle")

// Resource names come from code and catalogues; a name that climbs out of the
// folder is a mistake, never a resource.
bool staysInside(const QString& relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    // Only a whole ".." part is refused; a name such as "a..b" passes.
    for (QStringView part : QStringView(relative).split(u'/'))
        if (part == u"..")
            return false;
    return true;
}

// Language and table names become parts of a file path, so dots and slashes must not get through.
bool isPlainName(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-')))
            return false;
    return true;
}

QString executableDir()
{
    // applicationDirPath() needs an application object; before there is one, the process's own
    // link in /proc tells the folder.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

}  // namespace

// What localizedString(), language() and setLanguage() share; the mutex guards both other fields.
struct Bundle::Tables {
    mutable std::mutex mutex;
    QString language = QString::fromLatin1(kDevelopmentLanguage);
    QHash<QString, StringTable> loaded;  // "<language>/<table>"
};

Bundle::Bundle(QString resourcePath) : _resourcePath(std::move(resourcePath)), _tables(std::make_unique<Tables>()) {}

Bundle::~Bundle() = default;

Bundle& Bundle::mainBundle()
{
    // Initialised once, even with several threads arriving together, so a later change of the
    // environment variable has no effect.
    static Bundle bundle([] {
        const QString path = locateResources(qEnvironmentVariable("ZZ_RESOURCES_DIR"), executableDir());
        if (path.isEmpty())
            qCWarning(lcBundle, "no Resources folder found next to %s", qPrintable(executableDir()));
        return path;
    }());
    return bundle;
}

QString Bundle::locateResources(const QString& environmentValue, const QString& executableDir)
{
    QStringList candidates;
    if (!environmentValue.isEmpty())
        candidates << environmentValue;
    if (!executableDir.isEmpty())
        candidates << executableDir + QStringLiteral("/Resources") << executableDir + QStringLiteral("/../Resources");
    // The first existing folder wins, so a variable naming something else falls through to the
    // folders near the executable. cleanPath() resolves ".." in the text alone:
    // "/opt/zz/bin/../Resources" becomes "/opt/zz/Resources".
    for (const QString& c : candidates) {
        const QFileInfo info(c);
        // As found, the link next to a built executable not followed: what the
        // application hands to others (the notices' icon) names the folder of
        // the copy that runs, not the source tree the link leads to.
        if (info.isDir())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return {};
}

QString Bundle::pathForResource(const QString& name, const QString& type, const QString& subdirectory) const
{
    if (_resourcePath.isEmpty() || name.isEmpty())
        return {};
    QString file = name;
    // "png" and ".png" both turn "icon" into "icon.png".
    const QString extension = type.startsWith(QLatin1Char('.')) ? type.mid(1) : type;
    if (!extension.isEmpty())
        file += QLatin1Char('.') + extension;
    const QString relative = subdirectory.isEmpty() ? file : subdirectory + QLatin1Char('/') + file;
    // Tested on the joined path, so a subdirectory cannot climb out either.
    if (!staysInside(relative))
        return {};
    const QString path = _resourcePath + QLatin1Char('/') + relative;
    return QFileInfo::exists(path) ? path : QString();
}

QString Bundle::pathForImageResource(const QString& name, const QString& subdirectory) const
{
    // The name as given comes first. pathForResource() also accepts folders, hence the isFile()
    // test: a folder "flags" does not hide "flags.png".
    const QString exact = pathForResource(name, {}, subdirectory);
    if (!exact.isEmpty() && QFileInfo(exact).isFile())
        return exact;
    return pathForResource(name, QStringLiteral("png"), subdirectory);
}

QString Bundle::localizedString(const QString& key, const QString& table, const QString& defaultValue) const
{
    const QString tableName = table.isEmpty() ? QString::fromLatin1(kDefaultTable) : table;
    if (!_resourcePath.isEmpty() && isPlainName(tableName)) {
        // Held through loading as well: an insertion by another thread could invalidate the
        // iterator used below.
        std::lock_guard lock(_tables->mutex);
        // With "en" as the current language both entries are the same, and the second pass merely
        // finds the table already loaded.
        const QString languages[] = {_tables->language, QString::fromLatin1(kDevelopmentLanguage)};
        for (const QString& language : languages) {
            const QString id = language + QLatin1Char('/') + tableName;
            auto it = _tables->loaded.find(id);
            if (it == _tables->loaded.end()) {
                const QString path = _resourcePath + QStringLiteral("/Strings/") + id + QStringLiteral(".strings");
                QStringList errors;
                // The table is kept even when loading reported errors, so the file is read and its
                // errors are logged only once.
                it = _tables->loaded.insert(id, StringTable::load(path, &errors));
                for (const QString& e : errors)
                    qCWarning(lcBundle, "%s: %s", qPrintable(path), qPrintable(e));
            }
            if (std::optional<QString> text = it->value(key))
                return *text;
        }
    }
    return defaultValue.isEmpty() ? key : defaultValue;
}

QString Bundle::language() const
{
    std::lock_guard lock(_tables->mutex);
    return _tables->language;
}

bool Bundle::setLanguage(const QString& language)
{
    // Only the form of the name is checked, not whether tables exist for it; texts missing there
    // come from the development language. Tables of the previous language stay loaded, as their
    // ids include the language.
    if (!isPlainName(language))
        return false;
    std::lock_guard lock(_tables->mutex);
    _tables->language = language;
    return true;
}

QString Bundle::interfaceLanguageForLocale(const QString& localeName)
{
    // Only the beginning counts, in either case: "RU-ru" gives "ru", "de_DE" gives "en".
    return localeName.startsWith(QLatin1String("ru"), Qt::CaseInsensitive) ? QStringLiteral("ru")
                                                                           : QString::fromLatin1(kDevelopmentLanguage);
}

QString Bundle::interfaceLanguageOfSystem()
{
    const QLocale system = QLocale::system();
    const QStringList preferred = system.uiLanguages();
    // Only the first preference decides: German before Russian gives English. The locale's own
    // name serves when the list is empty.
    return interfaceLanguageForLocale(preferred.isEmpty() ? system.name() : preferred.first());
}

QString LocalizedString(const QString& key, const QString& table)
{
    // No default is passed, so a key without a translation comes back as itself.
    return Bundle::mainBundle().localizedString(key, table);
}

}  // namespace Platform
