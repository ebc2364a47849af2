/*
 * Runs AgentDataHolder against real files in a temporary folder and checks what it makes of smile,
 * status and chat template resources. A test writes property lists, images or text below the
 * bundle's folder, calls the holder, and compares the ids, paths or bytes that result. The order
 * of steps matters: a smile catalogue that loaded stays in memory, while a failed read is tried
 * again at the next call. Template edits go to a second file below the data root and leave the one
 * in the resources alone.
 */
#include "CoreLogic/AgentDataHolder.h"

#include "CoreLogic/DataModel/OnlineStatusItem.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/DataModel/SmileScreenItemInfo.h"
#include "Platform/Bundle.h"
#include "Platform/Plist.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Platform::PlistArray;
using Platform::PlistDictionary;
using Platform::PlistValue;

// A store over its own resource folder, settings file and data root
// (XDG_DATA_HOME points into the temporary folder while the test runs).
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        QDir().mkpath(resourcePath());
        // qgetenv returns an empty array both for an unset variable and for an empty one, so a
        // separate flag tells TearDown whether to restore or to unset.
        _hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        _savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dir.filePath("data")));
        _defaults = std::make_unique<Platform::UserDefaults>(_dir.filePath("defaults.plist"));
        // The holder gets the store by reference and the bundle by pointer; the fixture owns both,
        // so they have to outlive it.
        _holder = std::make_unique<AgentDataHolder>(*_defaults);
        _holder->setResourceBundle(&_bundle);
    }
    void TearDown() override
    {
        // The holder goes first, while the store and the redirected data root are still in place.
        _holder.reset();
        _hadDataHome ? qputenv("XDG_DATA_HOME", _savedDataHome) : qunsetenv("XDG_DATA_HOME");
    }

    QString resourcePath() const { return _dir.filePath("Resources"); }
    // The user's own template file, as opposed to ChatTemplates.txt in the resource folder.
    QString templatesFile() const { return AgentDataHolder::rootRezPath() + "/ChatTemplates_ru.txt"; }

    // Unlike writeImage and writeText, this makes no folder itself and counts on Plist::writeFile
    // to create Smiles or OnlineStatuses. A failed ASSERT leaves only the helper; the test that
    // called it runs on with the failure recorded.
    void writePlist(const QString& relative, const PlistValue& value)
    {
        ASSERT_TRUE(Platform::Plist::writeFile(resourcePath() + "/" + relative, value, Platform::Plist::Format::Xml));
    }
    // The format is passed explicitly because QImage would otherwise guess it from the extension,
    // which names such as "u@2x" do not have. The 4 by 4 size is what the featured image test
    // expects back.
    void writeImage(const QString& relative)
    {
        const QString path = resourcePath() + "/" + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(path, "PNG"));
    }
    // The file is opened without the Text flag, so "\r\n" and invalid UTF-8 reach the disk byte
    // for byte.
    static void writeText(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A missing file and an empty one both give an empty array, so this alone cannot prove that a
    // file exists.
    static QByteArray readText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Set "basic": an alt without an image (kept), a tip only and an id only
    // (both skipped), something that is no dictionary, an image without alt.
    void writeSkin()
    {
        // An entry needs an id plus either an alt text or an image, which leaves three smiles: a,
        // C and d. The tests below count on that number, and on the capital C when they look up
        // "c".
        writePlist("Smiles/skin.plist",
                   PlistDictionary{
                       {"basic", PlistArray{PlistDictionary{{"id", "a"}, {"alt", ":a:"}},
                                            PlistDictionary{{"tip", "Tip only"}},
                                            PlistDictionary{{"id", "b"}},
                                            "not a smile",
                                            PlistDictionary{{"id", "C"}, {"img", "c.png"}, {"tip", "C"}}}},
                       {"extra", PlistArray{PlistDictionary{{"id", "d"}, {"img", "d.png"}}}},
                   });
    }

    // Declaration order matters: _bundle is built from _dir, and members are destroyed in reverse,
    // so the folder goes after everything that uses it.
    QTemporaryDir _dir;
    Platform::Bundle _bundle{_dir.filePath("Resources")};
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<AgentDataHolder> _holder;
    bool _hadDataHome = false;
    QByteArray _savedDataHome;
};

// Joins id and set into one string, so that a single comparison covers the order, the ids and the
// set of each smile.
QStringList ids(const Zorq::SmileItemsList& list)
{
    QStringList out;
    for (const auto& smile : list)
        out << smile->id() + "@" + smile->smileSetId();
    return out;
}

TEST_F(ResourcesTest, SmileCatalogueKeepsValidEntriesWithTheirSet)
{
    writeSkin();
    const Zorq::SmileItemsList* smiles = _holder->getSmileItems();
    ASSERT_NE(smiles, nullptr);
    EXPECT_EQ(ids(*smiles), (QStringList{"a@basic", "C@basic", "d@extra"}));
    EXPECT_EQ(_holder->getSmileItems(), smiles);  // kept, not read again

    // Smile ids match without regard to case, and the lookup returns the very item held in the
    // list, not a copy.
    EXPECT_EQ(_holder->getSmileItem("c"), smiles->at(1));
    EXPECT_EQ(_holder->getSmileItem("A"), smiles->at(0));
    EXPECT_EQ(_holder->getSmileItem("b"), nullptr);
    // Set ids, unlike smile ids, are compared exactly: "Basic" finds nothing.
    EXPECT_EQ(_holder->smileItemIdsWithSmileSetId("basic"), (QStringList{"a", "C"}));
    EXPECT_EQ(_holder->smileItemIdsWithSmileSetId("Basic"), QStringList());
    EXPECT_EQ(_holder->smileItemIdsWithSmileSetId("extra"), QStringList{"d"});
}

TEST_F(ResourcesTest, MissingOrEmptySkinIsReadAgainLater)
{
    EXPECT_EQ(_holder->getSmileItems(), nullptr);
    // Without a catalogue the lookups answer null or an empty list.
    EXPECT_EQ(_holder->getSmileItem("a"), nullptr);
    EXPECT_EQ(_holder->smileItemIdsWithSmileSetId("basic"), QStringList());

    // Three unusable states follow: text that does not parse, a list at the root, and an empty
    // dictionary. None of them may be remembered, or the valid skin written at the end would never
    // load.
    writeText(resourcePath() + "/Smiles/skin.plist", "not a property list");
    EXPECT_EQ(_holder->getSmileItems(), nullptr);
    writePlist("Smiles/skin.plist", PlistArray{PlistDictionary{{"id", "a"}, {"alt", ":a:"}}});  // no dictionary
    EXPECT_EQ(_holder->getSmileItems(), nullptr);
    writePlist("Smiles/skin.plist", PlistDictionary{});
    EXPECT_EQ(_holder->getSmileItems(), nullptr);

    writeSkin();
    ASSERT_NE(_holder->getSmileItems(), nullptr);
    EXPECT_EQ(_holder->getSmileItems()->count(), 3);
}

TEST_F(ResourcesTest, SmileImagePathsPreferTheScaledFileOnlyWhenItExists)
{
    // Entry s also carries "p_img"; the loop below shows that the preview path does not use it.
    writePlist("Smiles/skin.plist",
               PlistDictionary{{"basic", PlistArray{PlistDictionary{{"id", "s"}, {"img", "s.png"}, {"p_img", "p.png"}},
                                                    PlistDictionary{{"id", "t"}, {"img", "t.png"}},
                                                    PlistDictionary{{"id", "u"}, {"img", "u"}},
                                                    PlistDictionary{{"id", "w"}, {"img", "w.v.png"}},
                                                    PlistDictionary{{"id", "x"}, {"img", ".x"}},
                                                    PlistDictionary{{"id", "v"}, {"alt", ":v:"}}}}});
    // Only "@2x" files are created. The plain paths in the table are therefore returned without
    // their file existing, as with "s.png".
    writeImage("Smiles/smiles/basic/s@2x.png");
    writeImage("Smiles/smiles/basic/u@2x");
    writeImage("Smiles/smiles/basic/w.v@2x.png");
    writeImage("Smiles/smiles/basic/.x@2x");
    const QString folder = resourcePath() + "/Smiles/smiles/basic/";

    const struct {
        const char* id;
        bool askScaled;
        QString path;
        bool scaledAfter;
    } cases[] = {
        {"s", true, folder + "s@2x.png", true},
        {"s", false, folder + "s.png", false},
        {"t", true, folder + "t.png", false},  // no "@2x" file: the flag is cleared
        {"u", true, folder + "u@2x", true},    // a name without extension
        {"w", true, folder + "w.v@2x.png", true},
        {"x", true, folder + ".x@2x", true},   // a leading dot is no extension
        {"v", true, "", true},                 // no image name
    };
    for (const auto& c : cases) {
        const Zorq::SmileItem* smile = _holder->getSmileItem(c.id);
        ASSERT_NE(smile, nullptr) << c.id;
        bool scaled = c.askScaled;
        // The call changes the flag, so the flag is checked in a statement of its own afterwards.
        EXPECT_EQ(_holder->imagePathForSmile(smile, scaled), c.path) << c.id;
        EXPECT_EQ(scaled, c.scaledAfter) << c.id;

        // The preview is the same plain image and leaves the flag alone.
        bool previewFlag = c.askScaled;
        EXPECT_EQ(_holder->imagePathForSmilePreview(smile, previewFlag), _holder->imagePathForSmile(smile)) << c.id;
        EXPECT_EQ(previewFlag, c.askScaled) << c.id;
    }
    EXPECT_EQ(_holder->imagePathForSmile(nullptr), QString());
    EXPECT_EQ(_holder->imagePathForSmilePreview(nullptr), QString());
}

TEST_F(ResourcesTest, ScreenSetKeepsPagesWithSetColumnsAndTabSmile)
{
    // Pages find their smile through the catalogue, so the skin has to be there first.
    writeSkin();
    // The column count must be present and not negative: 0 is kept, -2 and a missing value are
    // dropped. The item ids "D" and "c" still find the smiles d and C.
    writePlist("Smiles/screen_set.plist",
               PlistArray{
                   PlistDictionary{{"id", "extra"}, {"columns", 0}, {"item_id", "D"}},            // kept
                   PlistDictionary{{"columns", 5}, {"item_id", "a"}},                           // no set id
                   PlistDictionary{{"id", "basic"}, {"item_id", "a"}},                          // no columns
                   PlistDictionary{{"id", "basic"}, {"columns", 5}, {"item_id", "nope"}},       // no such smile
                   PlistDictionary{{"id", "basic"}, {"columns", -2}, {"item_id", "a"}},         // negative columns
                   "not a page",
                   PlistDictionary{{"id", "basic"}, {"columns", 6}, {"alt_columns", 3}, {"item_id", "c"}},  // kept
               });
    const QList<SmileScreenItemInfo> pages = _holder->smilesScreenSet();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].smileSetId(), "extra");
    EXPECT_EQ(pages[0].columnsCount(), 0);
    EXPECT_EQ(pages[0].smileItem(), _holder->getSmileItem("d"));
    EXPECT_EQ(pages[1].smileSetId(), "basic");
    EXPECT_EQ(pages[1].alternateColumnsCount(), 3);
    EXPECT_EQ(pages[1].smileItem()->id(), "C");

    // The same holder now sees a list at the root replaced by a dictionary. The empty answer shows
    // that the screen set is read at each call, unlike the smile catalogue.
    writePlist("Smiles/screen_set.plist", PlistDictionary{{"id", "basic"}});
    EXPECT_TRUE(_holder->smilesScreenSet().isEmpty());
}

TEST_F(ResourcesTest, FeaturedSmilesAndTheirImages)
{
    EXPECT_EQ(_holder->getFeaturedSmileItemIds(), QStringList());  // no file yet: tried again
    writePlist("Smiles/featured.plist", PlistDictionary{{"featured", PlistArray{"C", "missing", "d", "a"}}});
    const QStringList featured{"C", "missing", "d", "a"};
    // The ids come back as written, in file order, including "missing", which no catalogue entry
    // matches.
    EXPECT_EQ(_holder->getFeaturedSmileItemIds(), featured);
    EXPECT_TRUE(_holder->featuredSmileImages().isEmpty());  // no catalogue yet

    writeSkin();
    writeImage("Smiles/smiles/basic/c.png");  // "d.png" is absent, "a" has no image
    // Asked again now that the catalogue exists; the earlier empty image list must not have been
    // final.
    EXPECT_EQ(_holder->getFeaturedSmileItemIds(), featured);
    ASSERT_EQ(_holder->featuredSmileImages().size(), 1);
    EXPECT_EQ(_holder->featuredSmileImages().first().size(), QSize(4, 4));

    // Made once and kept.
    writeImage("Smiles/smiles/extra/d.png");
    // With "d.png" now present, making the images anew would give two instead of one.
    _holder->getFeaturedSmileItemIds();
    EXPECT_EQ(_holder->featuredSmileImages().size(), 1);
}

TEST_F(ResourcesTest, StatusCatalogueAndIconPaths)
{
    // Builds catalogues that differ only in the first id, so that id tells which version of the
    // file was loaded.
    const auto catalogue = [](const char* id) {
        return PlistDictionary{{"selectable", PlistDictionary{
            {"vesk", PlistArray{PlistDictionary{{"id", id}, {"icon", "s.png"}, {"icon_big", "s_big.png"}},
                                PlistDictionary{{"id", "no_icon"}, {"icon_big", "n_big.png"}},
                                PlistDictionary{{"id", "small_only"}, {"icon", "m.png"}}}},
            {"oscar", PlistArray{PlistDictionary{{"id", "0pexamood22"}, {"icon", "o.png"}}}},
        }}};
    };
    writePlist("OnlineStatuses/statuses.plist", catalogue("status_27"));

    // An empty id answers nothing and reads nothing: the catalogue written
    // after it is the one that loads.
    EXPECT_EQ(_holder->getOnlineStatusItem(""), nullptr);
    writePlist("OnlineStatuses/statuses.plist", catalogue("status_22"));
    const Zorq::OnlineStatusItemsList* statuses = _holder->onlineStatusItems();
    ASSERT_NE(statuses, nullptr);
    // Four entries are written, but "no_icon" has only a big icon and is dropped, which leaves
    // three across both groups.
    ASSERT_EQ(statuses->count(), 3);
    EXPECT_EQ(statuses->at(0)->id(), "status_22");

    // Status ids ignore case too. The image path is the base folder, then the group such as
    // "vesk", then the icon name.
    const Zorq::OnlineStatusItem* status = _holder->getOnlineStatusItem("STATUS_22");
    ASSERT_NE(status, nullptr);
    const QString base = resourcePath() + "/OnlineStatuses/statuses/";
    EXPECT_EQ(_holder->imagePathForOnlineStatus(status, false), base + "vesk/s.png");
    EXPECT_EQ(_holder->imagePathForOnlineStatus(status, true), base + "vesk/s_big.png");
    const Zorq::OnlineStatusItem* smallOnly = _holder->getOnlineStatusItem("small_only");
    // A missing big icon does not fall back to the small one; the path is empty.
    EXPECT_EQ(_holder->imagePathForOnlineStatus(smallOnly, true), QString());
    EXPECT_EQ(_holder->imagePathForOnlineStatus(_holder->getOnlineStatusItem("0PEXAMOOD22"), false),
              base + "oscar/o.png");
    EXPECT_EQ(_holder->getOnlineStatusItem("no_icon"), nullptr);
    EXPECT_EQ(_holder->imagePathForOnlineStatus(nullptr, true), QString());
}

TEST_F(ResourcesTest, MissingStatusCatalogueIsReadAgainLater)
{
    EXPECT_EQ(_holder->onlineStatusItems(), nullptr);
    // A dictionary without "selectable" counts as no catalogue and is not remembered.
    writePlist("OnlineStatuses/statuses.plist", PlistDictionary{{"other", PlistDictionary{}}});
    EXPECT_EQ(_holder->getOnlineStatusItem("status_27"), nullptr);
    writePlist("OnlineStatuses/statuses.plist",
               PlistDictionary{{"selectable", PlistDictionary{{"vesk", PlistArray{PlistDictionary{
                                                                   {"id", "status_27"}, {"icon", "s.png"}}}}}}});
    EXPECT_NE(_holder->getOnlineStatusItem("status_27"), nullptr);
}

TEST_F(ResourcesTest, TemplatesComeFromTheResourcesUntilTheFirstChange)
{
    writeText(resourcePath() + "/ChatTemplates.txt", "Hello\r\n\r\nBye\n");
    // Reading strips the "\r" and drops the blank line. It creates neither the user's file nor its
    // folder, as the next two checks show.
    EXPECT_EQ(_holder->getChatTemplates(), (QStringList{"Hello", "Bye"}));
    EXPECT_FALSE(QFileInfo::exists(templatesFile()));
    EXPECT_FALSE(QFileInfo::exists(AgentDataHolder::rootRezPath()));

    // The first change writes the user's file, making the data root.
    EXPECT_EQ(_holder->addChatToTemplates("Later"), (QStringList{"Hello", "Bye", "Later"}));
    // Lines are joined with "\n" and the last one gets no line end.
    EXPECT_EQ(readText(templatesFile()), "Hello\nBye\nLater");
    EXPECT_EQ(readText(resourcePath() + "/ChatTemplates.txt"), "Hello\r\n\r\nBye\n");
    EXPECT_EQ(_holder->getChatTemplates(), (QStringList{"Hello", "Bye", "Later"}));

    // Without either file there are none.
    QFile::remove(templatesFile());
    QFile::remove(resourcePath() + "/ChatTemplates.txt");
    // The templates were in memory a moment ago, so the empty list shows that they are read from
    // disk each time.
    EXPECT_EQ(_holder->getChatTemplates(), QStringList());
}

TEST_F(ResourcesTest, TemplatesRoundTripAsLines)
{
    // Saving and reading are not exact inverses. An empty entry between others is written as a
    // blank line and lost on reading, a leading one leaves no trace in the file, and an entry with
    // a line break comes back as two.
    const struct {
        const char* name;
        QStringList saved;
        QByteArray text;
        QStringList readBack;
    } cases[] = {
        {"empty one in between", {"a", "", "b"}, "a\n\nb", {"a", "b"}},
        {"line break inside", {"one\ntwo", "three"}, "one\ntwo\nthree", {"one", "two", "three"}},
        {"leading empty", {"", "a"}, "a", {"a"}},
        {"none", {}, "", {}},
        {"unicode", {QString::fromUtf8("Привет!")}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82!",
         {QString::fromUtf8("Привет!")}},
    };
    for (const auto& c : cases) {
        _holder->saveChatTemplates(c.saved);
        EXPECT_EQ(readText(templatesFile()), c.text) << c.name;
        EXPECT_EQ(_holder->getChatTemplates(), c.readBack) << c.name;
    }

    // The bytes FF and FE cannot occur in UTF-8. One bad line rejects the whole file, so not even
    // "good" is returned.
    writeText(templatesFile(), "good\n\xFF\xFEnot utf-8\n");
    EXPECT_EQ(_holder->getChatTemplates(), QStringList());
}

TEST_F(ResourcesTest, TemplateEditsOutOfRangeChangeAndWriteNothing)
{
    // Line ends that a rewrite would not keep show whether the file was written.
    writeText(templatesFile(), "a\r\nb\r\n");
    // With two templates the valid indexes are 0 and 1, so 2 is the first one past the end. The
    // unchanged list is still returned.
    for (qsizetype index : {qsizetype(2), qsizetype(-1), qsizetype(100)}) {
        EXPECT_EQ(_holder->removeChatTemplate(index), (QStringList{"a", "b"})) << index;
        EXPECT_EQ(_holder->modifyChatTemplate("x", index), (QStringList{"a", "b"})) << index;
    }
    EXPECT_EQ(readText(templatesFile()), "a\r\nb\r\n");

    // A valid edit rewrites the whole file, so the "\r\n" ends turn into "\n" as well.
    EXPECT_EQ(_holder->modifyChatTemplate("B", 1), (QStringList{"a", "B"}));
    EXPECT_EQ(readText(templatesFile()), "a\nB");
    EXPECT_EQ(_holder->removeChatTemplate(0), QStringList{"B"});
    EXPECT_EQ(readText(templatesFile()), "B");
}

}  // namespace
