/*
 * Loads VoIP params from small JSON files and checks what the typed getters then return, which is
 * the caller's default when a key is absent or its value is of another kind. Each test writes its
 * files through Write, loads them and reads the values back. Log lines go to _logged, so a test
 * can also tell whether a file was opened and what the reader complained of. The params outlive a
 * fixture, so the order in TearDown matters: load an empty object, then drop the sink and the
 * path.
 */
#include "voip/transport/VoIPParams.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The params are process-wide: each test writes its files in its own folder
// and leaves empty params behind.
class VoIPParamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        SetVoIPLogSink([this](const std::string& line) { _logged.push_back(line); });
    }
    void TearDown() override
    {
        // A real file with an empty object is needed: loading a missing file succeeds but keeps
        // the old params.
        ASSERT_TRUE(LoadVoIPParams(Write("reset.json", "{}").c_str()));
        // The sink captures this fixture, so it must be gone before the fixture is; the load above
        // still logs through it.
        SetVoIPLogSink(nullptr);
        SetVoIPParamsPath({});
    }

    std::string Write(const char* name, const std::string& content)
    {
        // The name may hold folders, but they must exist already, since the stream makes none.
        const std::string path = _dir.filePath(name).toStdString();
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the path is used.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    QTemporaryDir _dir;
    std::vector<std::string> _logged;
};

TEST_F(VoIPParamsTest, ValuesCountOnlyWithTheirExactKind)
{
    const std::string path = Write("voip.json", R"(/* debugging */ {
        "logMode": 1, "logPath": "/tmp/calls", "rtpDumpMode": 1.0, "big": 2147483648,
        "negative": -7, "exponent": 1e2, "quoted": "3", "forceVP8": "true", "forceH264": true,
        "nested": {"logMode": 2}, "nullText": null
    })");
    ASSERT_TRUE(LoadVoIPParams(path.c_str()));
    ASSERT_EQ(_logged.size(), 1u);
    EXPECT_EQ(_logged[0], "VoIP params file opened: " + path + "\n");

    // Near misses for an int: 1.0 and 1e2 are reals, 2147483648 is one above the largest 32-bit
    // int, "3" is text and true is a bool. All give the default 0, while 1 and -7 come through.
    struct IntCase {
        const char* key;
        int expected;
    } const ints[] = {
        {"logMode", 1},  {"rtpDumpMode", 0}, {"big", 0},    {"negative", -7},
        {"exponent", 0}, {"quoted", 0},      {"absent", 0}, {"forceH264", 0},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(GetVoIPParamInt(c.key, 0), c.expected) << c.key;
    // A null key counts as absent and gives the default.
    EXPECT_EQ(GetVoIPParamInt(nullptr, 5), 5);

    EXPECT_EQ(GetVoIPParamString("logPath", "."), "/tmp/calls");
    EXPECT_EQ(GetVoIPParamString("logMode", "."), ".");
    EXPECT_EQ(GetVoIPParamString("nullText", "d"), "d");
    EXPECT_EQ(GetVoIPParamString("logPref", "2026.01.02_03.04"), "2026.01.02_03.04");
    EXPECT_FALSE(GetVoIPParamBool("forceVP8", false));
    EXPECT_TRUE(GetVoIPParamBool("forceH264", false));
    EXPECT_TRUE(GetVoIPParamBool("missing", true));
}

TEST_F(VoIPParamsTest, LoadingSucceedsOrFailsAsTheFileDeserves)
{
    ASSERT_TRUE(LoadVoIPParams(Write("first.json", R"({"logMode": 1})").c_str()));
    // Valid JSON of 1048587 bytes: 1048576 for the padding and 11 around it. Only its size can
    // make the load fail.
    const std::string tooLarge = "{\"pad\": \"" + std::string(1024 * 1024, 'x') + "\"}";

    struct Case {
        const char* name;
        bool file;
        // A std::string because one case begins with a zero byte; its length of 15 is given
        // outright, as a plain literal would end there.
        std::string content;
        bool ok;
        // The cases run in order and share the params: 1 comes from first.json and must survive
        // each failed load. An array loads well but holds no keys, so the 4 before it is gone.
        int logModeAfter;
    } const cases[] = {
        {"no file keeps the params", false, "", true, 1},
        {"empty file", true, "", false, 1},
        {"text cut at a zero byte", true, std::string("\0{\"logMode\": 3}", 15), false, 1},
        {"not JSON", true, "{\"logMode\": ", false, 1},
        {"too large", true, tooLarge, false, 1},
        {"a comment and an empty object", true, "// nothing yet\n{}", true, 0},
        {"a new object replaces the old", true, R"({"logMode": 4})", true, 4},
        {"an array", true, "[1, 2]", true, 0},
    };
    for (const Case& c : cases) {
        _logged.clear();
        std::string path = _dir.filePath("absent.json").toStdString();
        if (c.file)
            path = Write("case.json", c.content);
        EXPECT_EQ(LoadVoIPParams(path.c_str()), c.ok) << c.name;
        EXPECT_EQ(GetVoIPParamInt("logMode", 0), c.logModeAfter) << c.name;
        EXPECT_EQ(_logged.empty(), !c.file) << c.name << ": the opening is logged";
    }
    // The reader's messages follow the opening line.
    _logged.clear();
    EXPECT_FALSE(LoadVoIPParams(Write("bad.json", "{\"a\": ]").c_str()));
    ASSERT_EQ(_logged.size(), 2u);
    EXPECT_NE(_logged[1].find("Line 1"), std::string::npos) << _logged[1];

    // A folder in the file's place counts as no file.
    EXPECT_TRUE(LoadVoIPParams(_dir.path().toStdString().c_str()));
}

TEST_F(VoIPParamsTest, DefaultPathIsInTheDocumentsFolderAndCanBeSet)
{
    const std::string home = _dir.filePath("home").toStdString();
    const char* oldHome = std::getenv("HOME");
    // Copied at once, because setenv may invalidate the pointer getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", _dir.filePath("config").toStdString().c_str(), 1);

    EXPECT_EQ(GetVoIPParamsDefaultPath(), home + "/Documents/voip.tolvane.txt");
    ASSERT_TRUE(QDir().mkpath(_dir.filePath("config")));
    // Nothing is reset between the two path checks, so the folder must be looked up on each call,
    // with $HOME in the entry replaced.
    Write("config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                   "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(GetDocumentsFolder(), home + "/Dokumente");
    EXPECT_EQ(GetVoIPParamsDefaultPath(), home + "/Dokumente/voip.tolvane.txt");

    ASSERT_TRUE(QDir().mkpath(_dir.filePath("home/Dokumente")));
    Write("home/Dokumente/voip.tolvane.txt", R"({"logMode": 5})");
    EXPECT_TRUE(LoadVoIPParams());
    EXPECT_EQ(GetVoIPParamInt("logMode", 0), 5);

    // A set path goes before the default one, whose file with logMode 5 is still there.
    SetVoIPParamsPath(Write("elsewhere.json", R"({"logMode": 6})"));
    EXPECT_TRUE(LoadVoIPParams());
    EXPECT_EQ(GetVoIPParamInt("logMode", 0), 6);

    setenv("HOME", savedHome.c_str(), 1);
    // A variable that was not set is removed again, since an empty one is not the same.
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
