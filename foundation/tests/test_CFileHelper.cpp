/*
 * Tests the file helpers inside a temporary folder that stands for the program folder. They cover
 * each open mode's effect on existence, size, reading and writing, and the rejection of unknown
 * modes, folders and non-regular files. They also cover whole-file and record reads, descriptor
 * numbering, appending and text writes, bare-name checks and atomic replacement.
 */
#include "foundation/CFileHelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/CKQTQueue.h"
#include "tests/support/TempProgramFolder.h"

namespace {

class CFileHelperTest : public ::testing::Test {
protected:
    // Turns a name inside the temporary folder into the full path that the helpers take.
    XStringA P(const std::string& name) const { return XStringA(folder.Path(name).c_str()); }
    TempProgramFolder folder;
};

// Describes one mode: whether opening needs an existing file, whether it empties the file, and
// which of reading and writing work.
struct ModeCase {
    const char* mode;
    bool mustExist;
    bool truncates;
    bool canRead;
    bool canWrite;
    const char* afterWrite;  // content after writing "XY" right after opening "hello"
};

// The contents written reflect the mode: "r+" writes at the start, so "XY" over "hello" leaves
// "XYllo", while the append modes add it at the end.
const ModeCase kModeCases[] = {
    {"r", true, false, true, false, "hello"},
    {"rb", true, false, true, false, "hello"},
    {"w", false, true, false, true, "XY"},
    {"wb", false, true, false, true, "XY"},
    {"a", false, false, false, true, "helloXY"},
    {"r+", true, false, true, true, "XYllo"},
    {"w+", false, true, true, true, "XY"},
    {"a+", false, false, true, true, "helloXY"},
};

// For each mode, three phases run on a fresh file: opening a missing file (only modes that may
// create it succeed and leave it behind), reading five bytes of "hello", and writing "XY".
TEST_F(CFileHelperTest, ModeTable) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.mode);
        std::filesystem::remove(folder.Path("f"));
        _FILE_INFO_ file;
        EXPECT_EQ(CFileHelper::Open(c.mode, file, P("f")), !c.mustExist);
        CFileHelper::Close(file.handle);
        EXPECT_EQ(folder.Exists("f"), !c.mustExist);

        folder.WriteFile("f", "hello");
        ASSERT_TRUE(CFileHelper::Open(c.mode, file, P("f")));
        // Descriptors 0 to 2 are the standard streams, so a real file handle is at least 3.
        EXPECT_GE(file.handle, 3);
        EXPECT_EQ(file.size, c.truncates ? 0u : 5u);
        char buffer[8] = {};
        // Truncating modes leave nothing to read, so "w+" reads 0 even though it can read.
        EXPECT_EQ(CFileHelper::Read(buffer, 5, file), c.canRead && !c.truncates ? 5u : 0u);
        CFileHelper::Close(file.handle);
        // Close also resets the record's handle to 0.
        EXPECT_EQ(file.handle, 0);

        folder.WriteFile("f", "hello");
        ASSERT_TRUE(CFileHelper::Open(c.mode, file, P("f")));
        EXPECT_EQ(CFileHelper::Write(file, "XY", 2), c.canWrite ? 2u : 0u);
        CFileHelper::Close(file.handle);
        EXPECT_EQ(folder.ReadFile("f"), c.afterWrite);
    }
}

TEST_F(CFileHelperTest, UnknownModesFail) {
    folder.WriteFile("f", "hello");
    // Modes must match the table exactly: case, extra letters, spaces and combinations such as
    // "rb+" are all rejected.
    for (const char* mode : {"R", "rt", "", "W", "wb+", "rw", "x", " r", "r ", "a+b", "rb+"}) {
        SCOPED_TRACE(mode);
        _FILE_INFO_ file;
        EXPECT_FALSE(CFileHelper::Open(mode, file, P("f")));
        EXPECT_EQ(file.handle, 0);
    }
    // None of the rejected modes, "W" included, truncated or altered the file.
    EXPECT_EQ(folder.ReadFile("f"), "hello");
}

TEST_F(CFileHelperTest, FoldersNeverOpen) {
    std::filesystem::create_directory(folder.Path("dir"));
    _FILE_INFO_ file;
    EXPECT_FALSE(CFileHelper::Open("r", file, P("dir")));
    // Even "a+", which would create a missing file, refuses a folder.
    EXPECT_FALSE(CFileHelper::Open("a+", file, P("dir")));
    EXPECT_FALSE(CFileHelper::IsExist(P("dir"), false));
    // The second argument selects the program folder as the base, so "dir" here names the same
    // folder as P("dir").
    EXPECT_FALSE(CFileHelper::IsExist("dir", true));
}

TEST_F(CFileHelperTest, IsExistRelativeToTheProgramFolder) {
    folder.WriteFile("here.txt", "x");
    EXPECT_TRUE(CFileHelper::IsExist("here.txt", true));
    EXPECT_TRUE(CFileHelper::IsExist(P("here.txt"), false));
    EXPECT_FALSE(CFileHelper::IsExist("missing.txt", true));
    EXPECT_FALSE(CFileHelper::IsExist("", false));
}

TEST_F(CFileHelperTest, ReadAll) {
    // A null buffer asks only for the file size; a missing file gives 0.
    EXPECT_EQ(CFileHelper::ReadAll(P("missing"), nullptr), 0u);
    folder.WriteFile("empty", "");
    char buffer[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    EXPECT_EQ(CFileHelper::ReadAll(P("empty"), buffer), 0u);
    EXPECT_EQ(CFileHelper::ReadAll(P("empty"), nullptr), 0u);

    // The embedded zero byte must survive, so ReadAll is not text-based.
    folder.WriteFile("abc", std::string("a\0c", 3));
    EXPECT_EQ(CFileHelper::ReadAll(P("abc"), nullptr), 3u);
    EXPECT_EQ(CFileHelper::ReadAll(P("abc"), buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), std::string("a\0c", 3));

    // The bounded form never writes past the capacity, even when the file grew.
    folder.WriteFile("grown", "123456");
    char small[4] = {'.', '.', '.', '.'};
    EXPECT_EQ(CFileHelper::ReadAll(P("grown"), small, 3), 3u);
    EXPECT_EQ(std::string(small, 4), "123.");
    // With a null buffer, the bounded form still reports the full size, 6, not the capacity.
    EXPECT_EQ(CFileHelper::ReadAll(P("grown"), nullptr, 3), 6u);
}

TEST_F(CFileHelperTest, ReadOfARecord) {
    folder.WriteFile("f", "hello");
    _FILE_INFO_ none;
    char buffer[8] = {};
    // A default record has no open handle, so nothing is read.
    EXPECT_EQ(CFileHelper::Read(buffer, 5, none), 0u);

    _FILE_INFO_ file;
    ASSERT_TRUE(CFileHelper::Open("rb", file, P("f")));
    EXPECT_EQ(CFileHelper::Read(buffer, 0, file), 0u);
    // With a null buffer, Read returns the count it would read, capped at the file size: 3, then 5
    // for 9.
    EXPECT_EQ(CFileHelper::Read(nullptr, 3, file), 3u);
    EXPECT_EQ(CFileHelper::Read(nullptr, 9, file), 5u);
    EXPECT_EQ(CFileHelper::Read(buffer, 3, file), 3u);
    EXPECT_EQ(CFileHelper::Read(buffer, 8, file), 5u);  // always from the start
    EXPECT_EQ(std::string(buffer, 5), "hello");
    CFileHelper::Close(file.handle);
    CFileHelper::Close(file.handle);  // a second close does nothing

    folder.WriteFile("empty", "");
    ASSERT_TRUE(CFileHelper::Open("r", file, P("empty")));
    EXPECT_EQ(CFileHelper::Read(buffer, 5, file), 0u);
    CFileHelper::Close(file.handle);
}

TEST_F(CFileHelperTest, HandlesAreNeverStandardStreams) {
    folder.WriteFile("f", "x");
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    // With descriptor 0 free, it would be the lowest one handed out; Open must still return 3 or
    // more.
    close(0);
    _FILE_INFO_ file;
    const bool opened = CFileHelper::Open("r", file, P("f"));
    // Standard input is restored before the ASSERT, because a failed ASSERT returns at once and
    // would leave it closed.
    dup2(saved, 0);
    close(saved);
    ASSERT_TRUE(opened);
    EXPECT_GE(file.handle, 3);
    CFileHelper::Close(file.handle);
}

TEST_F(CFileHelperTest, CreateAppendAndWriteText) {
    folder.WriteFile("f", "old content");
    // Create empties an existing file and makes a missing one.
    CFileHelper::Create(P("f"));
    EXPECT_TRUE(folder.Exists("f"));
    EXPECT_EQ(folder.ReadFile("f"), "");
    CFileHelper::Create(P("new"));
    EXPECT_TRUE(folder.Exists("new"));

    EXPECT_EQ(CFileHelper::Append(P("log"), "ab", 2), 2u);
    EXPECT_EQ(CFileHelper::Append(P("log"), "cd", 2), 2u);
    // Zero and negative lengths write nothing and count as 0.
    EXPECT_EQ(CFileHelper::Append(P("log"), "zz", 0), 0u);
    EXPECT_EQ(CFileHelper::Append(P("log"), "zz", -1), 0u);
    CKQTQueue queue;
    queue.Add("e\0f", 3);
    EXPECT_EQ(CFileHelper::Append(queue, P("log")), 3u);
    EXPECT_EQ(folder.ReadFile("log"), std::string("abcde\0f", 7));
    // Append does not create missing folders.
    EXPECT_EQ(CFileHelper::Append(P("no/such/folder/log"), "ab", 2), 0u);

    // The count is of the XStringA's bytes, embedded zero included.
    EXPECT_EQ(CFileHelper::WriteText(P("text"), XStringA("x\0y", 3)), 3u);
    EXPECT_EQ(folder.ReadFile("text"), std::string("x\0y", 3));
    EXPECT_EQ(CFileHelper::WriteText(P("text"), "replaced"), 8u);
    EXPECT_EQ(folder.ReadFile("text"), "replaced");
    EXPECT_EQ(CFileHelper::WriteText(P("text"), ""), 0u);
    EXPECT_EQ(CFileHelper::WriteText(P("no/such/folder/text"), "x"), 0u);
}

TEST_F(CFileHelperTest, RegularFilesOnlyForOutsideNames) {
    folder.WriteFile("five", std::string("ab\0de", 5));
    std::filesystem::create_directory(folder.Path("dir"));
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);

    _FILE_INFO_ file;
    ASSERT_TRUE(CFileHelper::OpenRegularFile(P("five"), file));
    EXPECT_EQ(file.size, 5u);
    CFileHelper::Close(file.handle);
    // The third argument is a size limit: 5 bytes pass at a limit of 5 and fail at 4.
    EXPECT_TRUE(CFileHelper::OpenRegularFile(P("five"), file, 5));
    CFileHelper::Close(file.handle);
    EXPECT_FALSE(CFileHelper::OpenRegularFile(P("five"), file, 4));
    for (const char* path : {"dir", "fifo", "missing"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(CFileHelper::OpenRegularFile(P(path), file));
        EXPECT_EQ(file.handle, 0);
    }
    // Device files count as not regular.
    EXPECT_FALSE(CFileHelper::OpenRegularFile("/dev/null", file));

    std::vector<BYTE> bytes;
    ASSERT_TRUE(CFileHelper::ReadRegularFile(P("five"), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("ab\0de", 5));
    EXPECT_FALSE(CFileHelper::ReadRegularFile(P("fifo"), bytes));
    // A failed read clears the vector, which held five bytes before.
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(CFileHelper::ReadRegularFile("/dev/zero", bytes));
    EXPECT_FALSE(CFileHelper::ReadRegularFile(P("five"), bytes, 4));
}

TEST_F(CFileHelperTest, BareFileNames) {
    const struct {
        const char* name;
        bool bare;
    } cases[] = {
        {"layout.ini", true}, {"a b.ini", true}, {"", false}, {".", false}, {"..", false},
        {"../x.ini", false}, {"sub/x.ini", false}, {"sub\\x.ini", false}, {"/etc/passwd", false},
        {"x..ini", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CFileHelper::IsBareFileName(c.name), c.bare);
    }
    // The name's length runs past the zero byte, so the slash after it still makes the name not
    // bare.
    EXPECT_FALSE(CFileHelper::IsBareFileName(XStringA("a\0/b", 4)));
}

TEST_F(CFileHelperTest, WriteFileAtomic) {
    EXPECT_TRUE(CFileHelper::WriteFileAtomic(P("a.ini"), "one", 3));
    EXPECT_EQ(folder.ReadFile("a.ini"), "one");
    ASSERT_EQ(chmod(folder.Path("a.ini").c_str(), 0600), 0);
    EXPECT_TRUE(CFileHelper::WriteFileAtomic(P("a.ini"), "two!", 4));
    EXPECT_EQ(folder.ReadFile("a.ini"), "two!");
    struct stat st;
    ASSERT_EQ(stat(folder.Path("a.ini").c_str(), &st), 0);
    // The replacement keeps the permissions of the file it replaces.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A null buffer with length 0 replaces the file with an empty one.
    EXPECT_TRUE(CFileHelper::WriteFileAtomic(P("a.ini"), nullptr, 0));
    EXPECT_EQ(folder.ReadFile("a.ini"), "");

    // Through a link the file it points to is replaced and the link stays.
    std::filesystem::create_symlink(folder.Path("a.ini"), folder.Path("link.ini"));
    EXPECT_TRUE(CFileHelper::WriteFileAtomic(P("link.ini"), "via", 3));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("link.ini")));
    EXPECT_EQ(folder.ReadFile("a.ini"), "via");

    std::filesystem::create_directory(folder.Path("dir"));
    // Neither a folder nor a path inside a missing folder can be replaced.
    EXPECT_FALSE(CFileHelper::WriteFileAtomic(P("dir"), "x", 1));
    EXPECT_FALSE(CFileHelper::WriteFileAtomic(P("no/such/folder/x"), "x", 1));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 3);  // a.ini, link.ini, dir: no temporary file left behind
}

}  // namespace
