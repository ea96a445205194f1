/*
 * Checks that version information is read from the running test executable and, through a
 * replaceable provider, from other files. The executable's block answers with the compiled-in
 * version numbers, a translation and its product name string, and is found through several paths
 * to the same file. Other files have none until SetVersionProvider installs a function that
 * answers for them, and passing nullptr removes it again.
 */
#include "platform/VersionResource.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ModulePath.h"
#include "tests/support/TempProgramFolder.h"

namespace {

TEST(VersionResource, OwnExecutableAnswersTheCompiledInVersion) {
    const std::string real = std::filesystem::read_symlink("/proc/self/exe").string();
    platform::VersionBlock block;
    ASSERT_TRUE(platform::GetFileVersionBlock(real, block));
    DWORD ms = 0, ls = 0;
    ASSERT_TRUE(platform::QueryFixedVersion(block, ms, ls));
    EXPECT_EQ(ms, (DWORD{VOREL_VERSION_MAJOR} << 16) | VOREL_VERSION_MINOR);
    EXPECT_EQ(ls, (DWORD{VOREL_VERSION_PATCH} << 16) | VOREL_VERSION_TWEAK);
    WORD language = 0, codePage = 0;
    ASSERT_TRUE(platform::QueryTranslation(block, language, codePage));
    std::string product;
    EXPECT_TRUE(platform::QueryString(block, "\\StringFileInfo\\040904b0\\ProductName", product));
    EXPECT_EQ(product, "Vorel");
    EXPECT_FALSE(platform::QueryString(block, "\\StringFileInfo\\040904b0\\Nothing", product));

    // Also under the path a test gives the program, and by another name for the same file.
    TempProgramFolder folder;
    EXPECT_TRUE(platform::GetFileVersionBlock(platform::ExecutablePath(), block));
    std::filesystem::create_symlink(real, folder.Path("alias"));
    EXPECT_TRUE(platform::GetFileVersionBlock(folder.Path("alias"), block));
}

TEST(VersionResource, OtherFilesHaveNoneUnlessAProviderAnswers) {
    platform::VersionBlock block;
    EXPECT_FALSE(platform::GetFileVersionBlock("/bin/sh", block));
    EXPECT_FALSE(platform::GetFileVersionBlock("", block));

    // Returning nullopt passes a path by, so only /bin/sh gains a block, holding just the word for
    // major 5, minor 1.
    platform::SetVersionProvider([](const std::string& path) -> std::optional<platform::VersionBlock> {
        if (path != "/bin/sh") return std::nullopt;
        platform::VersionBlock b;
        b.fileVersionMS = 0x00050001;
        return b;
    });
    ASSERT_TRUE(platform::GetFileVersionBlock("/bin/sh", block));
    EXPECT_EQ(block.fileVersionMS, 0x00050001u);
    EXPECT_FALSE(platform::GetFileVersionBlock("/bin/ls", block));
    const std::string real = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(platform::GetFileVersionBlock(real, block));  // the provider leaves the rest alone
    platform::SetVersionProvider(nullptr);
    EXPECT_FALSE(platform::GetFileVersionBlock("/bin/sh", block));
}

}  // namespace
