// The catalogues, images, templates and sounds under Resources/ as the
// application reads them, checked also with outside tools.
#include "CoreLogic/AgentDataHolder.h"

#include "CoreLogic/DataModel/OnlineStatusItem.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/DataModel/SmileScreenItemInfo.h"
#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Searches the resources with their subdirectories and sorts the paths, since the iterator
// promises no order. A pattern that matches nothing gives an empty list, over which a caller's
// loop checks nothing, so callers also test the count or the names found.
QStringList shippedFiles(const QString& pattern)
{
    QStringList files;
    QDirIterator it(zztest::resourcesDir(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort();
    return files;
}

// Both outside readers take every property list, and agree on its content.
TEST(ShippedResources, EveryPropertyListReadsInPlistutilAndPython)
{
    if (!zztest::haveProgram("plistutil") || !zztest::haveProgram("python3"))
        GTEST_SKIP() << "plistutil or python3 not installed (scripts/install-deps.sh installs them)";
    const QStringList plists = shippedFiles("*.plist");
    ASSERT_GE(plists.size(), 5);
    QTemporaryDir dir;
    QStringList pairs;
    for (const QString& plist : plists) {
        // pairs grows by two for each list, so the names are 0.bin, 2.bin, 4.bin and so on,
        // without repeats.
        const QString binary = dir.filePath(QString::number(pairs.size()) + ".bin");
        // plistutil reports a failed conversion on stderr only, with status 0.
        const auto converted = zztest::runProcess("plistutil", {"-i", plist, "-f", "bin", "-o", binary});
        EXPECT_EQ(converted.exitCode, 0) << qPrintable(plist);
        EXPECT_TRUE(converted.err.isEmpty()) << qPrintable(plist) << ": " << converted.err.constData();
        pairs << plist << binary;
    }
    // The arguments alternate between source and converted file, which the two slices take apart
    // again. An exception is printed in place of the verdict, so one unreadable list does not keep
    // the later ones from being compared.
    const auto checked = zztest::runPython(
        "import plistlib, sys\n"
        "args = sys.argv[1:]\n"
        "for source, converted in zip(args[::2], args[1::2]):\n"
        "    try:\n"
        "        same = plistlib.load(open(source, 'rb')) == plistlib.load(open(converted, 'rb'))\n"
        "        print(source, 'ok' if same else 'differs')\n"
        "    except Exception as e:\n"
        "        print(source, e)\n",
        pairs);
    const QStringList lines = QString::fromUtf8(checked.out).split('\n', Qt::SkipEmptyParts);
    // One line is due for each list; a script that broke off early shows here, with its error
    // output.
    EXPECT_EQ(lines.size(), plists.size()) << checked.err.constData();
    for (const QString& line : lines)
        EXPECT_TRUE(line.endsWith(" ok")) << qPrintable(line);
}

TEST(ShippedResources, SoxReadsEveryEventSound)
{
    if (!zztest::haveProgram("soxi"))
        GTEST_SKIP() << "soxi not installed (package sox, scripts/install-deps.sh)";
    QSet<QString> names;
    for (const QString& sound : shippedFiles("*.wav")) {
        names << QFileInfo(sound).completeBaseName();
        const auto type = zztest::runProcess("soxi", {"-t", sound});
        EXPECT_EQ(type.exitCode, 0) << qPrintable(sound) << ": " << type.err.constData();
        EXPECT_EQ(type.out.trimmed(), "wav") << qPrintable(sound);
        const auto seconds = zztest::runProcess("soxi", {"-D", sound});
        // Output that is no number converts to 0 and so fails the lower bound below.
        const double duration = seconds.out.trimmed().toDouble();
        EXPECT_GT(duration, 0.05) << qPrintable(sound);
        EXPECT_LT(duration, 5.0) << qPrintable(sound);
    }
    // The sets must be equal, so an extra sound fails just as a missing one does.
    // SoundManagerTest.cpp expects the same nine names to be loaded.
    const QSet<QString> expected{"auth", "error", "letter", "message", "conference",
                                 "otprav", "ring", "call_in", "call_waiting"};
    EXPECT_EQ(names, expected);
}

// Gives each test a data holder on a defaults file of its own in a temporary directory. The member
// order matters: _defaults takes its path from _dir, and _holder is built on _defaults, so it must
// be destroyed before it.
class ShippedCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        _holder = std::make_unique<AgentDataHolder>(_defaults);
    }

    QTemporaryDir _dir;
    Platform::UserDefaults _defaults{_dir.filePath("defaults.plist")};
    std::unique_ptr<AgentDataHolder> _holder;
};

TEST_F(ShippedCatalogue, EverySmileHasItsImagesAndTranslations)
{
    const Zorq::SmileItemsList* smiles = _holder->getSmileItems();
    ASSERT_NE(smiles, nullptr);
    ASSERT_GE(smiles->count(), 10);

    // The main bundle's language outlasts this test, so it is put back after the loop. Only EXPECT
    // checks may stand in between: a failing ASSERT would return at once and leave Russian set for
    // later tests.
    const QString before = Platform::Bundle::mainBundle().language();
    Platform::Bundle::mainBundle().setLanguage("ru");
    QSet<QString> sets;
    int scaledImages = 0;
    for (const auto& smile : *smiles) {
        const QString id = smile->id();
        sets << smile->smileSetId();
        EXPECT_EQ(smiles->indexOfId(id.toUpper()), smiles->indexOfId(id)) << qPrintable(id);
        const QImage image(_holder->imagePathForSmile(smile.get()));
        EXPECT_FALSE(image.isNull()) << qPrintable(id);

        // Goes in as the wish for a double-size image and comes back telling whether one was
        // found. A 20 by 20 image must then have a 40 by 40 counterpart.
        bool scaled = true;
        const QImage big(_holder->imagePathForSmile(smile.get(), scaled));
        if (scaled) {
            ++scaledImages;
            EXPECT_EQ(big.size(), image.size() * 2) << qPrintable(id);
        }
        // A text equal to its source counts as untranslated, so a Russian text may not match the
        // original.
        EXPECT_NE(smile->localizedAlt(), smile->alt()) << qPrintable(id);
        EXPECT_NE(smile->localizedTip(), smile->tip()) << qPrintable(id);
    }
    Platform::Bundle::mainBundle().setLanguage(before);
    EXPECT_EQ(sets.size(), 2);
    // Some smiles have a double-size image and some do not, so both outcomes of the flag are met.
    EXPECT_GT(scaledImages, 0);
    EXPECT_LT(scaledImages, smiles->count());

    const QList<SmileScreenItemInfo> pages = _holder->smilesScreenSet();
    ASSERT_EQ(pages.size(), sets.size());
    for (const SmileScreenItemInfo& page : pages) {
        EXPECT_TRUE(sets.contains(page.smileSetId()));
        EXPECT_EQ(page.smileItem()->smileSetId(), page.smileSetId());
        // Integer division: a page of 7 columns needs at least 3 smiles in its set.
        EXPECT_GE(_holder->smileItemIdsWithSmileSetId(page.smileSetId()).size(), page.columnsCount() / 2);
    }

    const QStringList featured = _holder->getFeaturedSmileItemIds();
    ASSERT_FALSE(featured.isEmpty());
    EXPECT_EQ(_holder->featuredSmileImages().size(), featured.size());
}

TEST_F(ShippedCatalogue, EverySelectableStatusHasIconsAndTitles)
{
    const Zorq::OnlineStatusItemsList* statuses = _holder->onlineStatusItems();
    ASSERT_NE(statuses, nullptr);
    for (const auto& status : *statuses) {
        const QString id = status->id();
        // An image that cannot be read has size 0 by 0, so this also catches a missing icon.
        EXPECT_EQ(QImage(_holder->imagePathForOnlineStatus(status.get(), false)).size(), QSize(16, 16))
            << qPrintable(id);
        EXPECT_EQ(QImage(_holder->imagePathForOnlineStatus(status.get(), true)).size(), QSize(32, 32))
            << qPrintable(id);
        // The bare key, such as ExtStatus_status_27, would mean that no title was found.
        EXPECT_NE(Zorq::OnlineStatusItem::titleForId(id), "ExtStatus_" + id) << qPrintable(id);
    }
    // The default custom statuses of both account kinds can be shown.
    for (const char* id : {"status_27", "status_22", "status_17", "status_21", "status_14", "0pexamood22",
                           "0pexamood64", "pexamood202", "0pexamood9", "0pexamood50"})
        EXPECT_NE(_holder->getOnlineStatusItem(id), nullptr) << id;
}

TEST_F(ShippedCatalogue, DefaultChatTemplatesAreRead)
{
    // Kept beside the value so that a variable set to nothing is not confused with one that was
    // not set; the restore below tells the two apart.
    const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Nothing has been put under this directory, so templates in the user's own data directory
    // cannot stand in for the shipped ones.
    qputenv("XDG_DATA_HOME", QFile::encodeName(_dir.filePath("data")));
    const QStringList templates = _holder->getChatTemplates();
    had ? qputenv("XDG_DATA_HOME", saved) : qunsetenv("XDG_DATA_HOME");
    EXPECT_GE(templates.size(), 3);
    for (const QString& chatTemplate : templates)
        EXPECT_FALSE(chatTemplate.trimmed().isEmpty());
}

}  // namespace
