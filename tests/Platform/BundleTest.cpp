/*
 * Checks how string tables are parsed, how a resource folder is searched for files and images, and
 * how texts are looked up with a fallback to English. The parser cases work on literal bytes, the
 * folder cases on a temporary tree built afresh for each test, and the MainBundle tests on the
 * shipped resources. Those last tests also judge the translations themselves: same keys, same
 * arguments, and Russian wording that fits an uninflected name. The main bundle is shared by the
 * process, so the test that switches its language puts the old one back.
 */
#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/StringFormat.h"
#include "Platform/StringTable.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

using Platform::Bundle;
using Platform::StringTable;

namespace {

// Creates the missing parent folders first, so a test can name a deep path such as
// Strings/en/Localizable.strings in one call. The assertion leaves only this helper: after a
// failed open the caller runs on, with the failure recorded. The bytes reach the disk when the
// local QFile is destroyed, so the file is complete on return.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One source text with what parsing must give: the complete set of entries that survive, and how
// many problems are reported. A case can have both, because a bad line does not stop the rest from
// being read.
struct ParseCase {
    const char* name;
    QByteArray source;
    std::vector<std::pair<QString, QString>> entries;
    int errors;
};

// gtest finds this through the namespace of ParseCase and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class StringTableParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StringTableParse, ReadsEntriesAndReportsBadLines)
{
    const ParseCase& c = GetParam();
    QStringList errors;
    const StringTable t = StringTable::parse(c.source, &errors);
    // The size check completes the loop below: the loop proves that the expected entries are
    // there, the size that nothing else was kept. For "later entry wins" the size must be 1, so a
    // repeated key replaces the old entry and does not add a second one.
    EXPECT_EQ(t.size(), qsizetype(c.entries.size()));
    for (const auto& [key, text] : c.entries)
        EXPECT_EQ(t.value(key), std::optional<QString>(text)) << qPrintable(key);
    // Only the number of errors is compared; the messages are printed on failure, so their wording
    // can change freely.
    EXPECT_EQ(errors.size(), c.errors) << qPrintable(errors.join(QLatin1Char('\n')));
}

// The damaged sources fix how far one mistake reaches. In "unbalanced quote spoils the next entry"
// the text of a runs over the line break up to the quote before 2, giving "open;\nb = ". The entry
// b is lost, c is read normally again, and two errors are counted. A missing semicolon costs no
// entry, while a missing equals sign or a bad escape drops the entry it stands in.
INSTANTIATE_TEST_SUITE_P(Cases, StringTableParse, ::testing::Values(
    ParseCase{"quoted", "\"OkButtonTitle\" = \"OK\";", {{"OkButtonTitle", "OK"}}, 0},
    ParseCase{"bare words and spacing", "  key_1=value.x ;\n\tKey-2 = \"a b\";", {{"key_1", "value.x"}, {"Key-2", "a b"}}, 0},
    ParseCase{"comments", "/* a\n * b */ // c\n\"k\" = /* inline */ \"v\"; // tail", {{"k", "v"}}, 0},
    ParseCase{"escapes", R"("k" = "say \"hi\"\\\n\tA\u0416\uD83D\uDE00";)",
              {{"k", QString::fromUtf8("say \"hi\"\\\n\tA\xD0\x96\xF0\x9F\x98\x80")}}, 0},
    ParseCase{"utf-8 and formats", "\"ru\" = \"\xD0\x9E\xD0\x9A %1$@ %%\";", {{"ru", QString::fromUtf8("\xD0\x9E\xD0\x9A %1$@ %%")}}, 0},
    ParseCase{"empty text is kept", "\"empty\" = \"\";", {{"empty", ""}}, 0},
    ParseCase{"later entry wins", "a = \"1\";\na = \"2\";", {{"a", "2"}}, 0},
    ParseCase{"multi-line text", "\"k\" = \"one\ntwo\";\n\"after\" = \"x\";", {{"k", "one\ntwo"}, {"after", "x"}}, 0},
    ParseCase{"missing semicolon is only reported", "a = \"1\"\nb = \"2\";", {{"a", "1"}, {"b", "2"}}, 1},
    ParseCase{"missing equals", "a \"1\";\nb = \"2\";", {{"b", "2"}}, 1},
    ParseCase{"unbalanced quote spoils the next entry", "a = \"open;\nb = \"2\";\nc = \"3\";", {{"a", "open;\nb = "}, {"c", "3"}}, 2},
    ParseCase{"unterminated text", "b = \"2\";\na = \"open;", {{"b", "2"}}, 1},
    ParseCase{"bad escape", "a = \"\\u12G4\";\nb = \"2\";", {{"b", "2"}}, 1},
    ParseCase{"unterminated comment", "a = \"1\"; /* never closed", {{"a", "1"}}, 1},
    ParseCase{"invalid utf-8", "a = \"\xFF\";", {{"a", QString(QChar(0xFFFD))}}, 1},
    ParseCase{"stray symbol", "= \"x\";\n\"a\" = \"1\";", {{"a", "1"}}, 1},
    ParseCase{"empty file", "", {}, 0}
));

// Builds a small resource folder inside a temporary directory. The English table holds three keys
// and the Russian one only "Both", so the lookup tests can tell a translated text from one that
// fell back to English.
class TempBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a valid temporary directory the paths below would be built on an empty base, so
        // the setup stops here.
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/Resources");
        writeFile(root + "/region.txt", "regions");
        writeFile(root + "/Domains.txt", "domains");
        writeFile(root + "/no_photo_large.png", "png");
        writeFile(root + "/status.gif", "gif");
        writeFile(root + "/Smiles/smile.png", "png");
        writeFile(root + "/Strings/en/Localizable.strings", "\"Only\" = \"english\"; \"Both\" = \"both en\"; \"Empty\" = \"\";");
        writeFile(root + "/Strings/ru/Localizable.strings", "\"Both\" = \"both ru\";");
        writeFile(root + "/Strings/en/ExtStatuses.strings", "\"ExtStatus_1\" = \"Busy\";");
        // Lies one level above the resource folder. The lookups of "../secret" therefore aim at a
        // file that exists, and an empty answer shows that the climb was refused, not that nothing
        // was there.
        writeFile(dir.path() + "/secret.txt", "outside");
    }

    // Removes the whole tree when the fixture is destroyed, so root is valid only as long as the
    // test runs.
    QTemporaryDir dir;
    QString root;
};

TEST_F(TempBundle, FindsResourcesByNameTypeAndSubdirectory)
{
    const Bundle b(root);
    // The rows cover the ways to split one path over the three arguments: the type with or without
    // its dot, the extension left in the name, and the folder given apart or as part of the name.
    // An empty name finds nothing even with a type.
    struct {
        const char* name;
        const char* type;
        const char* subdirectory;
        const char* found;  // relative to the folder, or "" when absent
    } cases[] = {
        {"region", "txt", "", "region.txt"},
        {"region", ".txt", "", "region.txt"},
        {"Domains.txt", "", "", "Domains.txt"},
        {"region", "plist", "", ""},
        {"Region", "txt", "", ""},  // names are case-sensitive
        {"smile", "png", "Smiles", "Smiles/smile.png"},
        {"Smiles/smile", "png", "", "Smiles/smile.png"},
        {"", "txt", "", ""},
        {"../secret", "txt", "", ""},  // never outside the folder
        {"secret", "txt", "..", ""},
        {"/etc/passwd", "", "", ""},
    };
    for (const auto& c : cases) {
        // An absent resource is expected as a null QString. QString compares null and empty as
        // equal, so this check does not tell the two apart.
        const QString expected = *c.found ? root + QLatin1Char('/') + QLatin1String(c.found) : QString();
        EXPECT_EQ(b.pathForResource(c.name, c.type, c.subdirectory), expected) << c.name << " " << c.type;
    }
}

TEST_F(TempBundle, FindsImagesWithOrWithoutTheirExtension)
{
    const Bundle b(root);
    // A name without an extension is completed to the .png file, while a name that already has
    // one, .png or .gif, is taken as it stands.
    EXPECT_EQ(b.pathForImageResource("no_photo_large"), root + "/no_photo_large.png");
    EXPECT_EQ(b.pathForImageResource("no_photo_large.png"), root + "/no_photo_large.png");
    EXPECT_EQ(b.pathForImageResource("status.gif"), root + "/status.gif");
    EXPECT_EQ(b.pathForImageResource("smile", "Smiles"), root + "/Smiles/smile.png");
    EXPECT_EQ(b.pathForImageResource("Smiles"), QString());  // a folder is no image
    EXPECT_EQ(b.pathForImageResource("missing"), QString());
}

TEST_F(TempBundle, LooksUpTextsInTheLanguageThenEnglishThenGivesTheKey)
{
    Bundle b(root);
    // An empty defaultValue means that none was given, so a missing key comes back as itself. With
    // "fallback" the same missing key gives "fallback". The "../en/Localizable" row would reach an
    // existing table if the path were followed, so getting the key back shows that the name was
    // refused. "de" has no folder here, yet it is accepted as a language and answers in English.
    struct {
        const char* language;
        const char* key;
        const char* table;
        const char* defaultValue;
        const char* expected;
    } cases[] = {
        {"en", "Both", "", "", "both en"},
        {"ru", "Both", "", "", "both ru"},
        {"ru", "Only", "", "", "english"},
        {"ru", "Missing", "", "", "Missing"},
        {"ru", "Missing", "", "fallback", "fallback"},
        {"en", "Empty", "", "", ""},  // an empty text is a text
        {"en", "ExtStatus_1", "ExtStatuses", "", "Busy"},
        {"en", "ExtStatus_2", "ExtStatuses", "", "ExtStatus_2"},
        {"en", "Both", "NoSuchTable", "", "Both"},
        {"en", "Both", "../en/Localizable", "", "Both"},  // table names cannot climb
        {"de", "Both", "", "", "both en"},
    };
    for (const auto& c : cases) {
        // The rows share one bundle, so each sets its own language first. The lookup must follow
        // the switch at once, also after another language was in use.
        ASSERT_TRUE(b.setLanguage(c.language));
        EXPECT_EQ(b.localizedString(c.key, c.table, c.defaultValue), QString::fromUtf8(c.expected))
            << c.language << " " << c.key << " " << c.table;
    }
    // A refused language leaves the current one in place. The "de" expected next is the language
    // of the last row above, so a row added at the end changes what must be expected here.
    EXPECT_FALSE(b.setLanguage("../ru"));
    EXPECT_EQ(b.language(), "de");
}

TEST_F(TempBundle, BundleWithoutResourcesAnswersWithKeys)
{
    // The braces matter: with parentheses this line would declare a function taking a
    // QString-returning function, not create a bundle.
    const Bundle b{QString()};
    EXPECT_EQ(b.pathForResource("region", "txt"), QString());
    EXPECT_EQ(b.localizedString("OkButtonTitle"), "OkButtonTitle");
}

// The first argument stands for the folder named by the environment, the second for the directory
// of the executable. An existing folder from the environment wins; otherwise places relative to
// the executable are tried, and an empty string tells that none was found.
TEST_F(TempBundle, LocatesTheFolderFromEnvironmentOrExecutable)
{
    const QString exeDir = dir.path() + "/bin";
    QDir().mkpath(exeDir);
    const QString installed = QFileInfo(root).absoluteFilePath();
    EXPECT_EQ(Bundle::locateResources({}, exeDir), installed);               // <exe>/../Resources
    EXPECT_EQ(Bundle::locateResources("/no/such/dir", exeDir), installed);  // a stale variable is skipped
    EXPECT_EQ(Bundle::locateResources({}, dir.path()), installed);          // <exe>/Resources
    // Both arguments lead to an existing folder here, exeDir to the temporary one, so this line
    // proves which goes first.
    EXPECT_EQ(Bundle::locateResources(zztest::resourcesDir(), exeDir), QDir::cleanPath(zztest::resourcesDir()));
    EXPECT_EQ(Bundle::locateResources({}, "/no/such/dir"), QString());
    // A build links its Resources to the source tree: the copy that runs is
    // named, not the folder the link leads to.
    const QString built = dir.path() + "/build";
    QDir().mkpath(built);
    ASSERT_TRUE(QFile::link(root, built + "/Resources"));
    // Two candidates exist at this point: the link in build itself and the real folder next to
    // build. The expected path shows that <exe>/Resources is tried before <exe>/../Resources, and
    // that the link is not resolved.
    EXPECT_EQ(Bundle::locateResources({}, built), built + "/Resources");
}

}  // namespace

TEST(MainBundle, ReadsTheShippedTablesOfBothLanguages)
{
    Bundle& main = Bundle::mainBundle();
    EXPECT_EQ(main.resourcePath(), QDir::cleanPath(zztest::resourcesDir()));
    // Kept so that the tests that run later in this process see the language they would have seen
    // without this one.
    const QString before = main.language();
    EXPECT_EQ(Platform::LocalizedString("OkButtonTitle"), "OK");
    EXPECT_EQ(Platform::LocalizedString("NoSuchKeyAnywhere"), "NoSuchKeyAnywhere");
    ASSERT_TRUE(main.setLanguage("ru"));
    EXPECT_EQ(Platform::LocalizedString("OkButtonTitle"), QString::fromUtf8("\xD0\x9E\xD0\x9A"));
    // "bad_alloc" is passed first but stands last in the Russian sentence, so the text has to pick
    // its arguments by number and not by order.
    EXPECT_EQ(Platform::StringWithFormat(Platform::LocalizedString("ErrorInternalMessaging"), "bad_alloc", "reading"),
              QString::fromUtf8("\xD0\x92\xD0\xBD\xD1\x83\xD1\x82\xD1\x80\xD0\xB5\xD0\xBD\xD0\xBD\xD1\x8F\xD1\x8F "
                                "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 (reading): bad_alloc"));
    main.setLanguage(before);
}

// Every shipped table parses cleanly and both languages hold the same keys.
TEST(MainBundle, ShippedTablesAreCleanAndMatch)
{
    const QDir strings(zztest::resourcesDir() + "/Strings");
    const QStringList languages = strings.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_TRUE(languages.contains("en"));
    ASSERT_TRUE(languages.contains("ru"));
    // The English folder names the tables to compare; the same file name is then loaded from ru.
    for (const QString& table : QDir(strings.filePath("en")).entryList({"*.strings"})) {
        QStringList errors;
        QStringList en = StringTable::load(strings.filePath("en/" + table), &errors).keys();
        QStringList ru = StringTable::load(strings.filePath("ru/" + table), &errors).keys();
        EXPECT_TRUE(errors.isEmpty()) << qPrintable(table) << ": " << qPrintable(errors.join("; "));
        // Sorting both lists makes the comparison depend on which keys exist, not on the order in
        // which keys() returns them.
        en.sort();
        ru.sort();
        EXPECT_EQ(en, ru) << qPrintable(table);
    }
}

namespace {

// The placeholders of a format, each as its argument number and conversion,
// in the order they stand; "%%" is no placeholder.
struct Placeholder {
    // Counted from 1, as in "%1$@".
    int argument;
    QChar conversion;
    // Offset of the percent sign in the format, so format.left(at) is exactly the text in front of
    // the placeholder.
    qsizetype at;
};

// Walks the matches from left to right. A placeholder with its own number keeps it; one without
// takes the next free number from a counter that numbered ones do not advance. "%@ has %d" gives
// (1, @) and (2, d), and "%2$d %1$@" gives (2, d) and (1, @).
std::vector<Placeholder> placeholdersOf(const QString& format)
{
    // Group 1 is the argument number, group 2 the conversion. Flags, width, precision and length
    // are matched but not captured, so "%d" and "%ld" count as the same kind. The percent sign is
    // among the conversions so that "%%" is consumed as a pair; otherwise the second sign of "%%d"
    // would start a false "%d".
    static const QRegularExpression pattern(QStringLiteral("%(?:(\\d+)\\$)?[-+ #0-9.]*(?:ll|l|h|q|z)?([@diuxXofeEgGcsp%])"));
    std::vector<Placeholder> found;
    int next = 1;
    for (auto it = pattern.globalMatch(format); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Skipped before the counter is touched, since a literal percent sign uses up no argument.
        if (m.captured(2) == u"%")
            continue;
        const int argument = m.captured(1).isEmpty() ? next++ : m.captured(1).toInt();
        found.push_back({argument, m.captured(2).at(0), m.capturedStart()});
    }
    return found;
}

}  // namespace

// Both languages take the same arguments for every text: a translation that
// drops one or reads it as another kind shows a wrong value.
TEST(MainBundle, BothLanguagesTakeTheSameArguments)
{
    const QString folder = zztest::resourcesDir() + "/Strings/";
    const StringTable en = StringTable::load(folder + "en/Localizable.strings");
    const StringTable ru = StringTable::load(folder + "ru/Localizable.strings");
    // With an empty English table the loop below would check nothing and pass.
    ASSERT_GT(en.size(), 0);
    const auto arguments = [](const QString& text) {
        std::vector<std::pair<int, QChar>> list;
        for (const Placeholder& p : placeholdersOf(text))
            list.emplace_back(p.argument, p.conversion);
        // Sorted by argument number, because a translation may reorder its placeholders: "%1$@
        // %2$d" and "%2$d %1$@" both become (1, @), (2, d). Repeats stay in the list, so using an
        // argument twice differs from using it once.
        std::sort(list.begin(), list.end());
        return list;
    };
    // A key absent from the Russian table counts as a text without placeholders, so it fails here
    // only if the English text takes arguments. The comparison of the keys themselves is made by
    // the test of the shipped tables.
    for (const QString& key : en.keys())
        EXPECT_EQ(arguments(*en.value(key)), arguments(ru.value(key).value_or(QString()))) << qPrintable(key);
}

// A name (a person's or a conference's) stands where Russian needs no case
// ending for it: first, as the subject; after a colon; as a title in quotes;
// or beside the noun that opens the sentence as its subject. "Звонок Катя"
// would need "Кате", "контакту Катя" "Кате".
TEST(MainBundle, RussianTextsNeedNoCaseEndingForAName)
{
    const StringTable ru = StringTable::load(zztest::resourcesDir() + "/Strings/ru/Localizable.strings");
    // The numbers are argument numbers, not positions in the sentence. Where only 2 is listed, as
    // for DesktopNtfNewConferenceIMFew, argument 1 is not a name and may stand anywhere.
    const struct {
        const char* key;
        std::vector<int> names;  // the arguments that are names
    } texts[] = {
        {"ChatConferenceMemberCameText", {1, 2}},
        {"ChatConferenceMemberLeaveText", {1, 2}},
        {"ChatConferenceMemberWasAddedText", {1, 2, 3}},
        {"ChatConferenceMemberWasRemovedText", {1, 2, 3}},
        {"ChatConferenceClientWasRemovedText", {1, 2}},
        {"ChatConferenceNotExistsText", {1}},
        {"ChatConferenceInvitationText", {1}},
        {"ChatConferenceInvitationFromText", {1, 2}},
        {"ChatConferenceInvitationMembersText", {1}},
        {"DesktopNtfBirthDayInDays", {1}},
        {"DesktopNtfBirthDayTodayOrTomorrow", {1}},
        {"DesktopNtfNewConferenceIMOne", {1}},
        {"DesktopNtfNewConferenceIMFew", {2}},
        {"DesktopNtfNewConferenceIMFewText", {2}},
        {"DesktopNtfConferenceInvitationFrom", {1}},
        {"DesktopNtfNewMicropostTitle", {1}},
        {"AuthRequestMessageHeader", {1}},
        {"_voip_notice_offline", {1}},
        {"_voip_notice_no_answer", {1}},
        {"_voip_notice_failed", {1}},
        {"ChatTmpContactInfoPanelCaption", {1}},
        {"ChatDisallowedContactInfoPanelCaption", {1}},
        {"ChatReRequestAuthInfoPanelCaption", {1}},
        {"ChatCallConfirmMessage", {1}},
        {"ChatSpamConfirmMessage", {1}},
        {"ChatBlogNoTextCaption", {1}},
        {"ChatBlogNoTextCaption_Male", {1}},
        {"ChatBlogNoTextCaption_Female", {1}},
        {"ChatTypingOneCaption", {1}},
        {"ChatTypingManyCaption", {1}},
        {"ContextMenuItem8Caption", {1}},
        {"ContextMenuItem9Caption", {1}},
        {"ContextMenuItem10Caption", {1}},
        {"ContextMenuItem16Caption", {1}},
        {"ContactSettingsActionDeleteConfirmation", {1}},
        {"ConferenceDeleteConfirmation", {1}},
        {"ContactIgnoreConfirmation", {1}},
        {"ConferenceIgnoreConfirmation", {1}},
        {"ConferenceContactRemovalConfirmation", {1, 2}},
        {"ErrorConferenceContactRemovalOnlyOwnerDesc", {1}},
        {"ErrorMessageNotFoundDesc", {1}},
        {"ContactsSearchResultsAddingExisting", {1}},
        {"ContactsSearchResultsAddingIgnored", {1}},
    };
    // What may stand before a name: nothing or a line break, a colon, an
    // opening quote (a title) or bracket, the subject noun opening the text,
    // the verb of an inverted subject.
    const QStringList subjects = {QStringLiteral("Контакт "), QStringLiteral("Участник "),
                                  QStringLiteral("Новое сообщение, пишет ")};
    for (const auto& t : texts) {
        const QString text = ru.value(QString::fromLatin1(t.key)).value_or(QString());
        // A misspelt or removed key would give an empty text with no placeholders and pass
        // unnoticed, so it ends the test here.
        ASSERT_FALSE(text.isEmpty()) << t.key;
        for (const Placeholder& p : placeholdersOf(text)) {
            if (std::find(t.names.begin(), t.names.end(), p.argument) == t.names.end())
                continue;
            // The endings may follow any earlier words, but the subject nouns must be the whole
            // prefix. "Контакт %@" leaves "Контакт " and passes; "Звонок %@" leaves "Звонок ",
            // which matches nothing and fails.
            const QString before = text.left(p.at);
            EXPECT_TRUE(before.isEmpty() || before.endsWith(u'\n') || before.endsWith(u": ") ||
                        before.endsWith(u'«') || before.endsWith(u'(') || subjects.contains(before))
                << t.key << ": " << qPrintable(text);
        }
    }
}
