/*
 * Exercises retyping text as if the same keys had been pressed in another keyboard layout. Two
 * tests name their layouts directly, while the last one supplies the list of layouts through a
 * provider that the fixture clears after each test.
 */
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"

#include <gtest/gtest.h>

namespace {

class KeyboardLanguageUtilsTest : public ::testing::Test {
protected:
    // The provider outlives a test, so a list set here would otherwise reach the next one.
    void TearDown() override { KeyboardLanguageUtils::setLayoutsProvider({}); }
    static void useLayouts(QStringList layouts)
    {
        // Captured by value, because the provider is called after this function has returned.
        KeyboardLanguageUtils::setLayoutsProvider([layouts] { return layouts; });
    }
};

TEST_F(KeyboardLanguageUtilsTest, RetypesBetweenLayouts)
{
    const struct {
        const char* from;
        const char* to;
        QString text;
        QString result;
    } cases[] = {
        {"us", "ru", QStringLiteral("ghbdtn"), QStringLiteral("\u043f\u0440\u0438\u0432\u0435\u0442")},
        {"ru", "us", QStringLiteral("\u043f\u0440\u0438\u0432\u0435\u0442"), QStringLiteral("ghbdtn")},
        {"us", "ru", QStringLiteral("g\u00e9h"), QStringLiteral("\u043f\u0440")},  // no key for é: dropped
        {"us", "ru", QStringLiteral("[;'"), QStringLiteral("\u0445\u0436\u044d")},
        {"us", "ru", QStringLiteral("G"), QString()},  // needs Shift: no unmodified key
        {"us", "nonexistent-layout", QStringLiteral("abc"), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyboardLanguageUtils::possibleStringFromString(c.text, QString::fromLatin1(c.from),
                                                                  QString::fromLatin1(c.to)),
                  c.result)
            << c.text.toStdString();
}

TEST_F(KeyboardLanguageUtilsTest, KeyCodes)
{
    const unsigned g = KeyboardLanguageUtils::keyCodeForChar(u'g', QStringLiteral("us"));
    // 0xFFFF is the answer for a character that no key of the layout types.
    EXPECT_NE(g, 0xFFFFu);
    EXPECT_EQ(KeyboardLanguageUtils::keyCodeForChar(QChar(0x043f), QStringLiteral("ru")), g);
    EXPECT_EQ(KeyboardLanguageUtils::keyCodeForChar(QChar(0x043f), QStringLiteral("us")), 0xFFFFu);
    // The French layout has q where the US one has a, so both characters give one key.
    EXPECT_EQ(KeyboardLanguageUtils::keyCodeForChar(QChar(u'q'), QStringLiteral("fr")),
              KeyboardLanguageUtils::keyCodeForChar(QChar(u'a'), QStringLiteral("us")));
}

TEST_F(KeyboardLanguageUtilsTest, PossibleStringsCoverOrderedPairsOfUsableLayouts)
{
    // The unusable name is skipped, which leaves the pairs us->ru and ru->us; a pair that types
    // nothing adds no entry.
    useLayouts({QStringLiteral("us"), QStringLiteral("broken(layout"), QStringLiteral("ru")});
    EXPECT_EQ(KeyboardLanguageUtils::possibleStringsForString(QStringLiteral("ghbdtn")),
              QStringList{QStringLiteral("\u043f\u0440\u0438\u0432\u0435\u0442")});  // ru->us types nothing

    // The results follow the order us->de, us->ru, de->us, de->ru. The pairs from ru have no key
    // for z or y and add nothing, and equal results are kept, so yz appears twice.
    useLayouts({QStringLiteral("us"), QStringLiteral("de"), QStringLiteral("ru")});
    EXPECT_EQ(KeyboardLanguageUtils::possibleStringsForString(QStringLiteral("zy")),
              (QStringList{QStringLiteral("yz"), QStringLiteral("\u044f\u043d"), QStringLiteral("yz"),
                           QStringLiteral("\u043d\u044f")}));

    useLayouts({QStringLiteral("us")});
    EXPECT_TRUE(KeyboardLanguageUtils::possibleStringsForString(QStringLiteral("abc")).isEmpty());
}

}  // namespace
