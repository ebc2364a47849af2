/*
 * Checks how smiles, online statuses, a custom status and a smile page are filled from QVariantMap
 * dictionaries, which dictionaries are accepted and which defaults apply. Lists take over their
 * items through unique_ptr and search ids without regard to case. Titles and tips are looked up in
 * the main bundle's tables, so tests that compare translations switch the language for the length
 * of one case.
 */
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/OnlineStatusItem.h"
#include "CoreLogic/DataModel/SmileItem.h"
#include "CoreLogic/DataModel/SmileScreenItemInfo.h"

#include "Platform/Bundle.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Zorq::OnlineStatusItem;
using Zorq::SmileItem;

// Switches the main bundle's language for one test.
class Language final {
public:
    // The old language is read in the initialiser list, before the body replaces it.
    explicit Language(const char* language) : _before(Platform::Bundle::mainBundle().language())
    {
        Platform::Bundle::mainBundle().setLanguage(QString::fromLatin1(language));
    }
    // Runs on an early return too, so that the bundle's language doesn't leak into later tests.
    ~Language() { Platform::Bundle::mainBundle().setLanguage(_before); }

private:
    QString _before;
};

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// The verdict of fromDictionary() is dropped here, so a test that needs an accepted item has to
// call it directly. One of the localisation cases passes an empty alt and no image.
std::unique_ptr<SmileItem> smile(const QVariantMap& dictionary)
{
    auto item = std::make_unique<SmileItem>();
    item->fromDictionary(dictionary);
    return item;
}

TEST(SmileItem, AcceptsAnIdWithAnAltOrAnImage)
{
    // A tip or a preview image can't take the place of the alt or the main image, and an empty id
    // counts as a missing one.
    const struct {
        const char* name;
        QVariantMap dictionary;
        bool accepted;
    } cases[] = {
        {"id and img", {{"id", "a"}, {"img", "a.png"}}, true},
        {"id and alt", {{"id", "a"}, {"alt", ":a:"}}, true},
        {"id and tip only", {{"id", "a"}, {"tip", "A"}}, false},
        {"id and preview only", {{"id", "a"}, {"p_img", "a_p.png"}}, false},
        {"no id", {{"alt", ":a:"}, {"img", "a.png"}}, false},
        {"empty id", {{"id", ""}, {"img", "a.png"}}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SmileItem item;
        EXPECT_EQ(item.fromDictionary(c.dictionary), c.accepted) << c.name;
    }
}

TEST(SmileItem, ReadingAgainForgetsTheOldFields)
{
    SmileItem item;
    ASSERT_TRUE(item.fromDictionary(
        {{"id", "a"}, {"alt", ":a:"}, {"tip", "A"}, {"img", "a.png"}, {"p_img", "a_p.png"}}));
    // The set id is given from outside and not by these dictionaries, yet the second read resets
    // it as well. Code that reuses an item has to set it again after each fromDictionary().
    item.setSmileSetId("basic");
    EXPECT_EQ(item.pImg(), "a_p.png");
    ASSERT_TRUE(item.fromDictionary({{"id", "b"}, {"img", "b.png"}}));
    EXPECT_EQ(item.id(), "b");
    EXPECT_TRUE(item.alt().isEmpty());
    EXPECT_TRUE(item.tip().isEmpty());
    EXPECT_TRUE(item.pImg().isEmpty());
    EXPECT_TRUE(item.smileSetId().isEmpty());
}

// The shipped "Smiles" table translates the names and tips of the catalogue
// by "smile_" + MD5 of their UTF-8 text.
TEST(SmileItem, LocalizesTextCodesAndTipsByDigest)
{
    // The name inside an alt code and the tip are looked up alike: smile and Smile both have
    // Russian entries, while SMILE has none. A text without a translation comes back unchanged, so
    // the caller never gets an empty string for a non-empty one here.
    const struct {
        const char* language;
        const char* alt;
        const char* tip;
        QString localizedAlt;
        QString localizedTip;
    } cases[] = {
        {"ru", ":smile:", "Smile", u8(":улыбка:"), u8("Улыбка")},
        {"ru", "[smile]", "Tongue out", u8(":улыбка:"), u8("Показываю язык")},  // delimiters become colons
        {"ru", ":)", "", ":)", ""},                                            // too short to hold a name
        {"ru", "", "", "", ""},
        {"ru", ":unknown:", "Unknown", ":unknown:", "Unknown"},
        {"ru", ":SMILE:", "SMILE", ":SMILE:", "SMILE"},  // the digest is of the exact text
        {"en", ":smile:", "Smile", ":smile:", "Smile"},
        {"en", ":wink:", "Wink", ":wink:", "Wink"},
    };
    for (const auto& c : cases) {
        // Covers both building the item and reading its texts, and puts the language back before
        // the next case.
        Language language(c.language);
        const auto item = smile({{"id", "x"}, {"alt", u8(c.alt)}, {"tip", u8(c.tip)}});
        EXPECT_EQ(item->localizedAlt(), c.localizedAlt) << c.language << " " << c.alt;
        EXPECT_EQ(item->localizedTip(), c.localizedTip) << c.language << " " << c.tip;
    }
}

TEST(SmileItemsList, FindsTheFirstIdIgnoringCase)
{
    Zorq::SmileItemsList list;
    list.add(smile({{"id", "Smile"}, {"img", "1.png"}}));
    list.add(smile({{"id", "wink"}, {"img", "2.png"}}));
    // Differs from the first id by case alone. The list accepts such a duplicate, but lookups stop
    // at the first match, so this one stays hidden until item 0 is taken out.
    list.add(smile({{"id", "SMILE"}, {"img", "3.png"}}));
    EXPECT_EQ(list.indexOfId("smile"), 0);
    EXPECT_EQ(list.indexOfId("WINK"), 1);
    EXPECT_EQ(list.indexOfId("sad"), -1);
    EXPECT_EQ(list.indexOfId(""), -1);
    EXPECT_EQ(list.itemWithId("sMiLe")->img(), "1.png");

    // Ownership passes to the caller. With 1.png gone, the same search now finds the duplicate
    // with 3.png.
    std::unique_ptr<SmileItem> taken = list.takeAt(0);
    ASSERT_TRUE(taken);
    EXPECT_EQ(list.itemWithId("smile")->img(), "3.png");
    // One past the end gives an empty pointer, and at() answers a negative index with null, so
    // callers can test the result instead of the index.
    EXPECT_FALSE(list.takeAt(list.count()));
    EXPECT_EQ(list.at(-1), nullptr);
    list.clear();
    EXPECT_TRUE(list.isEmpty());
}

TEST(OnlineStatusItem, NeedsAnIdAndAnIcon)
{
    // A big icon can't replace the normal one, and an empty icon counts as none.
    const struct {
        const char* name;
        QVariantMap dictionary;
        bool accepted;
    } cases[] = {
        {"id and icon", {{"id", "status_27"}, {"icon", "s.png"}}, true},
        {"big icon only", {{"id", "status_27"}, {"icon_big", "s_big.png"}}, false},
        {"no id", {{"icon", "s.png"}, {"icon_big", "s_big.png"}}, false},
        {"empty icon", {{"id", "status_27"}, {"icon", ""}}, false},
    };
    for (const auto& c : cases) {
        OnlineStatusItem item;
        // Set beforehand to show that reading clears the folder even when the dictionary is
        // refused. The folder therefore has to be set after fromDictionary(), not before.
        item.setImageFolder("vesk");
        EXPECT_EQ(item.fromDictionary(c.dictionary), c.accepted) << c.name;
        EXPECT_TRUE(item.imageFolder().isEmpty()) << c.name;
    }
}

TEST(OnlineStatusItem, TitlesComeFromTheExtStatusesTable)
{
    const struct {
        const char* language;
        const char* id;
        QString title;
    } cases[] = {
        {"en", "status_27", "In love"},
        {"ru", "status_27", u8("Влюблен")},
        {"ru", "0pexamood50", u8("Слушаю музыку")},
        {"ru", "status_999", "ExtStatus_status_999"},  // no translation: the key
    };
    for (const auto& c : cases) {
        Language language(c.language);
        // The table key is ExtStatus_ followed by the id, so an id without an entry shows up with
        // that prefix and not as an empty title.
        EXPECT_EQ(OnlineStatusItem::titleForId(c.id), c.title) << c.language << " " << c.id;
    }
}

TEST(OnlineStatusItemsList, FindsIdsIgnoringCase)
{
    Zorq::OnlineStatusItemsList list;
    for (const char* id : {"status_27", "0pexamood22"}) {
        auto item = std::make_unique<OnlineStatusItem>();
        ASSERT_TRUE(item->fromDictionary({{"id", id}, {"icon", "i.png"}}));
        list.add(std::move(item));
    }
    EXPECT_EQ(list.indexOfId("STATUS_27"), 0);
    EXPECT_EQ(list.indexOfId("0PEXAMOOD22"), 1);
    // status_2 is the beginning of status_27, which shows that ids are compared whole.
    EXPECT_EQ(list.indexOfId("status_2"), -1);
}

TEST(CustomOnlineStatusItemInfo, LoadsEnabledOnlyWithATitle)
{
    // The on flag isn't enough: without a title, or with an empty one, a status that was switched
    // on loads as disabled. A title alone doesn't switch it on either.
    const struct {
        const char* name;
        QVariantMap dictionary;
        bool enabled;
    } cases[] = {
        {"on with title", {{"on", true}, {"uri", "status_27"}, {"title", "Dating"}}, true},
        {"on with empty title", {{"on", true}, {"uri", "status_27"}, {"title", ""}}, false},
        {"on without title", {{"on", true}, {"uri", "status_27"}}, false},
        {"off with title", {{"on", false}, {"title", "Dating"}}, false},
        {"no on", {{"title", "Dating"}}, false},
    };
    for (const auto& c : cases) {
        const CustomOnlineStatusItemInfo info(c.dictionary);
        EXPECT_EQ(info.enabled(), c.enabled) << c.name;
        // The two codes don't come from the dictionary, so a loaded object starts with 0 and 6
        // whatever its other fields hold.
        EXPECT_EQ(info.code(), 0u) << c.name;
        EXPECT_EQ(info.zorqcode(), 6) << c.name;
    }
}

TEST(CustomOnlineStatusItemInfo, StoresOnUriAndTitleOnly)
{
    CustomOnlineStatusItemInfo info;
    // Strings that were never set are left out of the map, not stored as empty ones.
    EXPECT_EQ(info.toDictionary(), (QVariantMap{{"on", false}}));

    info.setEnabled(true);
    info.setUri("status_22");
    info.setTitle(u8("В пути"));
    info.setCode(0x4000);
    info.setZorqcode(1);
    // The changed codes don't get into the map, so they are lost in the round trip: 0x4000 and 1
    // go in, and the object read back has its defaults.
    const QVariantMap stored = info.toDictionary();
    EXPECT_EQ(stored, (QVariantMap{{"on", true}, {"uri", "status_22"}, {"title", u8("В пути")}}));

    const CustomOnlineStatusItemInfo back(stored);
    EXPECT_TRUE(back.enabled());
    EXPECT_EQ(back.uri(), "status_22");
    EXPECT_EQ(back.title(), u8("В пути"));
    EXPECT_EQ(back.code(), 0u);
    EXPECT_EQ(back.zorqcode(), 6);

    info.clear();
    EXPECT_FALSE(info.enabled());
    EXPECT_TRUE(info.uri().isEmpty());
    EXPECT_TRUE(info.title().isEmpty());
}

TEST(SmileScreenItemInfo, ReadsAPageWithItsDefaults)
{
    Zorq::SmileItemsList smiles;
    smiles.add(smile({{"id", "Smile"}, {"img", "smile.png"}}));
    // The page is expected to point at this very item and not at a copy, so the list must stay
    // alive while the page's pointer is in use.
    const SmileItem* tab = smiles.at(0);

    // Missing columns give -1, and missing alt_columns repeat columns, so 5 alone gives 5 and 5.
    // Numbers may come as text. animated is on when absent or above zero: 2 is on, 0 and -1 are
    // off. The tab smile is found ignoring case, and it is null when the id is unknown or no list
    // is passed.
    const struct {
        const char* name;
        QVariantMap page;
        bool withList;
        const char* setId;  // nullptr: absent
        int columns;
        int alternateColumns;
        bool animated;
        const SmileItem* item;
    } cases[] = {
        {"empty", {}, true, nullptr, -1, -1, true, nullptr},
        {"full", {{"id", "basic"}, {"columns", 6}, {"alt_columns", 3}, {"animated", 0}, {"item_id", "smile"}},
         true, "basic", 6, 3, false, tab},
        {"alt columns follow columns", {{"id", "basic"}, {"columns", 5}}, true, "basic", 5, 5, true, nullptr},
        {"numbers as text", {{"columns", "4"}, {"animated", "2"}}, true, nullptr, 4, 4, true, nullptr},
        {"negative animated", {{"animated", -1}}, true, nullptr, -1, -1, false, nullptr},
        {"unknown tab smile", {{"item_id", "sad"}}, true, nullptr, -1, -1, true, nullptr},
        {"no list", {{"item_id", "smile"}}, false, nullptr, -1, -1, true, nullptr},
    };
    for (const auto& c : cases) {
        const SmileScreenItemInfo page(c.page, c.withList ? &smiles : nullptr);
        // Null tells an absent id apart from an empty one, so isNull() is compared before the
        // text.
        EXPECT_EQ(page.smileSetId().isNull(), c.setId == nullptr) << c.name;
        if (c.setId) {
            EXPECT_EQ(page.smileSetId(), c.setId) << c.name;
        }
        EXPECT_EQ(page.columnsCount(), c.columns) << c.name;
        EXPECT_EQ(page.alternateColumnsCount(), c.alternateColumns) << c.name;
        EXPECT_EQ(page.animated(), c.animated) << c.name;
        EXPECT_EQ(page.smileItem(), c.item) << c.name;
    }
}

}  // namespace
