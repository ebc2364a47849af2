// Every key the code passes to the string lookup as a literal is in every
// shipped table: a missing one shows the user the raw key.
#include "Platform/StringTable.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Keys written as literals inside a lookup call's arguments, also both arms
// of a conditional: loc(a ? QStringLiteral("X") : QStringLiteral("Y")).
QSet<QString> keysUsedBySources()
{
    static const QRegularExpression call(QStringLiteral(
        R"re((?:\bloc|\blocalizedFormat)\s*\(([^;{}]*))re"));
    static const QRegularExpression literal(
        QStringLiteral(R"re((?:QStringLiteral|QLatin1String|fromLatin1|u8?)\s*\(?\s*"([A-Z][A-Za-z0-9_]+)")re"));
    QSet<QString> keys;
    for (const char* folder : {"CoreLogic", "ImClient", "OscarClient", "Classes", "Platform", "app"}) {
        QDirIterator it(zztest::sourceDir() + u'/' + QLatin1String(folder), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto calls = call.globalMatch(text); calls.hasNext();) {
                const QString arguments = calls.next().captured(1);
                for (auto lits = literal.globalMatch(arguments); lits.hasNext();)
                    keys.insert(lits.next().captured(1));
            }
        }
    }
    return keys;
}

TEST(StringKeys, EveryLiteralKeyIsInEveryTable)
{
    const QSet<QString> keys = keysUsedBySources();
    // The scan itself works: keys the connection shows are among those found.
    ASSERT_TRUE(keys.contains(QStringLiteral("ErrorInternalMessaging")));
    ASSERT_TRUE(keys.contains(QStringLiteral("ErrorLoggedOutByServerDoubleLogin")));
    for (const char* language : {"en", "ru"}) {
        const QString path = zztest::sourceDir() + QStringLiteral("/Resources/Strings/%1/Localizable.strings")
                                                         .arg(QLatin1String(language));
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        const Platform::StringTable table = Platform::StringTable::load(path);
        QStringList missing;
        for (const QString& key : keys)
            if (!table.value(key))
                missing << key;
        missing.sort();
        EXPECT_TRUE(missing.isEmpty()) << language << ": " << missing.join(u' ').toStdString();
    }
}

}  // namespace
