#pragma once
// The application's resource folder and its localized string tables.
//
// Layout under the folder ("Resources/" in the source tree, installed or
// linked next to the executable):
//   <name>.<type>, <subdirectory>/<name>.<type>   resources
//   Strings/<language>/<table>.strings            string tables (see StringTable.h);
//                                                 the default table is "Localizable"
#include <QString>

#include <memory>

namespace Platform {

class Bundle final {
public:
    // An empty path makes a bundle without resources: lookups find nothing
    // and every key stands for itself.
    explicit Bundle(QString resourcePath);
    ~Bundle();
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The bundle of the running application, located on first use.
    static Bundle& mainBundle();

    // Where the resources are: the folder named by the environment variable
    // ZZ_RESOURCES_DIR when it exists, else <executable dir>/Resources, else
    // <executable dir>/../Resources, as an absolute path whose links are kept
    // (a linked folder is not replaced by its target); empty when none exists.
    static QString locateResources(const QString& environmentValue, const QString& executableDir);

    const QString& resourcePath() const { return _resourcePath; }

    // The path of "<name>.<type>" (just <name> when the type is empty; a
    // leading "." of the type is ignored), optionally inside a subdirectory;
    // empty when it does not exist or when the name would leave the folder.
    QString pathForResource(const QString& name, const QString& type = {}, const QString& subdirectory = {}) const;

    // An image named with or without its ".png" extension.
    QString pathForImageResource(const QString& name, const QString& subdirectory = {}) const;

    // The text of `key` in `table` ("Localizable" when empty) of the current
    // language, else of the development language "en"; when neither has it,
    // `defaultValue`, or the key itself when that is empty. Safe from any thread.
    QString localizedString(const QString& key, const QString& table = {}, const QString& defaultValue = {}) const;

    // The language whose tables are read first, "en" until set. Names other
    // than letters, digits, "_" and "-" are refused (false).
    QString language() const;
    bool setLanguage(const QString& language);

    // The interface language for a locale name ("ru_RU", "ru-RU", "en_US.UTF-8"):
    // Russian for Russian locales, English for every other.
    static QString interfaceLanguageForLocale(const QString& localeName);
    // The same for the user's locale (LC_ALL, LC_MESSAGES, LANG, LANGUAGE).
    static QString interfaceLanguageOfSystem();

    static constexpr const char* kDevelopmentLanguage = "en";
    static constexpr const char* kDefaultTable = "Localizable";

private:
    struct Tables;

    QString _resourcePath;
    std::unique_ptr<Tables> _tables;
};

}  // namespace Platform
