/*
 * Checks ReadHardwareModel against one temporary file, rewritten for each case, then against the
 * same path once the file is gone.
 */
#include "voip/base/HardwareModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

TEST(HardwareModel, ReadsTheFirstLineUpToItsLimitAndIsEmptyWithoutAFile)
{
    struct Case {
        std::string content;
        std::string model;
    };
    char path[] = "/tmp/hwmodelXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The text ends at a newline or a zero byte and holds at most 127 characters, so 300 'm's come
    // back as 127.
    for (const Case& c : {Case{"Box 3000\n", "Box 3000"}, Case{"", ""}, Case{"A\nB\n", "A"},
                          Case{std::string("X\0Y", 3), "X"}, Case{std::string(300, 'm'), std::string(127, 'm')}}) {
        SCOPED_TRACE(c.model);
        FILE* file = std::fopen(path, "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(c.content.data(), 1, c.content.size(), file);
        std::fclose(file);
        EXPECT_EQ(ReadHardwareModel(path), c.model);
    }
    std::remove(path);
    EXPECT_EQ(ReadHardwareModel(path), "");
    EXPECT_LT(GetHardwareModel().size(), 128u);
}
