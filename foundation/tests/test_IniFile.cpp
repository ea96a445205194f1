/*
 * Tests IniFile on files written into a temporary program folder: how headers, key lines and
 * comments are parsed, and where SetValue puts new keys and sections. It also covers how Save
 * rewrites the file (LF line ends, quoting, which blank lines are kept), which inputs and files
 * are refused, atomic saving, saving from the destructor and concurrent writers. The fixture's
 * Load replaces the store with a fresh one for each file, and Saved saves it and returns the
 * file's text. A file must open without error before SetValue or Save can succeed.
 */
#include "foundation/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempProgramFolder.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Writes the file, opens it in a fresh store and expects the open to work.
    IniFile& Load(const std::string& content) {
        folder.WriteFile("test.ini", content);
        ini = std::make_unique<IniFile>();
        EXPECT_TRUE(ini->Open("test.ini"));
        return *ini;
    }
    std::string Saved() {
        EXPECT_TRUE(ini->Save());
        return folder.ReadFile("test.ini");
    }
    std::string Value(const char* section, const char* key) {
        XStringA out;
        return ini->GetValue(section, key, "<none>", out) ? out.c_str() : "<none>";
    }
    std::vector<std::string> Sections() {
        std::vector<std::string> names;
        XStringAList list = ini->GetSectionNames();
        for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetAt(i).c_str());
        return names;
    }

    TempProgramFolder folder;
    std::unique_ptr<IniFile> ini;
};

TEST_F(IniFileTest, CrLfFileKeepsInlineCommentAndGetsLfLineEnds) {
    // The ";;" comment stays on the line after the value changes, and every CRLF becomes LF on
    // save.
    Load("[A]\r\nx = 1 ;; note\r\n");
    EXPECT_EQ(Value("A", "x"), "1");
    ASSERT_TRUE(ini->SetValue("A", "x", "2"));
    EXPECT_EQ(Saved(), "[A]\nx = 2 ;; note\n");
}

// SetValue keeps "a b" unquoted in memory but writes it quoted. After reopening, GetValue returns
// the quotes and GetString strips them.
TEST_F(IniFileTest, ValueWithBlankIsQuotedInTheFileOnly) {
    Load("[A]\nk=1\n");
    ASSERT_TRUE(ini->SetValue("A", "name", "a b"));
    EXPECT_EQ(Value("A", "name"), "a b");
    EXPECT_STREQ(ini->GetString("A", "name", "").c_str(), "a b");
    EXPECT_EQ(Saved(), "[A]\nk=1\nname=\"a b\"\n");

    ASSERT_TRUE(ini->Open("test.ini"));
    EXPECT_EQ(Value("A", "name"), "\"a b\"");
    EXPECT_STREQ(ini->GetString("A", "name", "").c_str(), "a b");
}

TEST_F(IniFileTest, InsertsNewKeysWhereTheSectionEnds) {
    struct Case {
        const char* file;
        const char* section;
        const char* expected;
    } cases[] = {
        // last section: after its last key
        {"[A]\nk=1\n[B]\nm=1\n", "B", "[A]\nk=1\n[B]\nm=1\nn=2\n"},
        // before the next header
        {"[A]\nk=1\n[B]\nm=1\n", "A", "[A]\nk=1\nn=2\n[B]\nm=1\n"},
        // before the blank line that closes the section
        {"[A]\r\nk=1\r\n\r\n[B]\r\nm=1\r\n", "A", "[A]\nk=1\nn=2\n\n[B]\nm=1\n"},
        // a header directly followed by the next one
        {"[A]\n[B]\nm=1\n", "A", "[A]\nn=2\n[B]\nm=1\n"},
        // new section after a key line: blank line, header, key
        {"[A]\nk=1\n", "C", "[A]\nk=1\n\n[C]\nn=2\n"},
        // new section after a closing comment
        {"[A]\r\nk=1\r\n\r\n; end\r\n\r\n", "C", "[A]\nk=1\n\n; end\n\n[C]\nn=2\n"},
    };
    // Each case loads its own file, so the cases do not affect each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Load(c.file);
        ASSERT_TRUE(ini->SetValue(c.section, "n", "2"));
        EXPECT_EQ(Value(c.section, "n"), "2");
        EXPECT_EQ(Saved(), c.expected);
    }
}

// Removing B leaves the blank line that ended A, and the new section C reuses that line instead of
// adding another blank.
TEST_F(IniFileTest, NewSectionAfterABlankLineAddsNoSecondOne) {
    Load("[A]\r\nk=1\r\n\r\n[B]\r\nm=1\r\n");
    ini->RemoveSection("B");
    ASSERT_TRUE(ini->SetValue("C", "n", "2"));
    EXPECT_EQ(Saved(), "[A]\nk=1\n\n[C]\nn=2\n");
}

// A new section placed after a key line gets one blank separator line, and its second key goes
// directly after its first.
TEST_F(IniFileTest, SecondNewKeyInLastSectionFollowsTheFirst) {
    Load("[A]\nk=1\n");
    ASSERT_TRUE(ini->SetValue("A", "m", "2"));
    ASSERT_TRUE(ini->SetValue("A", "n", "3"));
    ASSERT_TRUE(ini->SetValue("B", "x", "4"));
    ASSERT_TRUE(ini->SetValue("B", "y", "5"));
    EXPECT_EQ(Saved(), "[A]\nk=1\nm=2\nn=3\n\n[B]\nx=4\ny=5\n");
}

// The later [A] header is dropped and its keys move under the first [A], so B ends up after the
// merged A.
TEST_F(IniFileTest, RepeatedSectionsAreMerged) {
    Load("[A]\nk=1\n[B]\n[A]\nm=2\n");
    EXPECT_EQ(Sections(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(Value("A", "k"), "1");
    EXPECT_EQ(Value("A", "m"), "2");
    ASSERT_TRUE(ini->SetValue("B", "b", "3"));
    EXPECT_EQ(Saved(), "[A]\nk=1\nm=2\n[B]\nb=3\n");
}

TEST_F(IniFileTest, ThreeTimesRepeatedSectionKeepsAllKeysInOrder) {
    Load("[A]\nk=1\n[B]\nx=0\n[A]\nm=2\n[C]\n[A]\nn=3\n");
    EXPECT_EQ(Sections(), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(ini->SetValue("C", "c", "4"));
    EXPECT_EQ(Saved(), "[A]\nk=1\nm=2\nn=3\n[B]\nx=0\n[C]\nc=4\n");
}

// Blank lines from an LF file are dropped. A CRLF file keeps blank lines between other lines but
// loses the ones trailing at its end.
TEST_F(IniFileTest, BlankLinesSurviveOnlyInCrLfFiles) {
    Load("[A]\n\nk=1\n\n[B]\n");
    ASSERT_TRUE(ini->SetValue("A", "k", "2"));
    EXPECT_EQ(Saved(), "[A]\nk=2\n[B]\n");

    Load("[A]\r\n\r\nk=1\r\n\r\n[B]\r\n\r\n\r\n");
    ASSERT_TRUE(ini->SetValue("A", "k", "2"));
    EXPECT_EQ(Saved(), "[A]\n\nk=2\n\n[B]\n");
}

// The name is the text between the first brackets, with blanks kept. Text around the brackets is
// ignored, and an empty name is allowed.
TEST_F(IniFileTest, HeaderForms) {
    struct Case {
        const char* header;
        const char* name;
    } cases[] = {
        {"[Main]", "Main"},
        {"  [Main] ; x", "Main"},
        {"x[Main]y", "Main"},
        {"[ Main ]", " Main "},
        {"[]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Load(std::string(c.header) + "\nk=1\n");
        EXPECT_EQ(Sections(), std::vector<std::string>{c.name});
        EXPECT_EQ(Value(c.name, "k"), "1");
    }
}

// The line is split at its first "=", and key and value are trimmed. The value ends at the first
// ";;", or else at the first "'", "//" or "::".
TEST_F(IniFileTest, KeyLineGrammar) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"a = x ' y ;; z", "a", "x ' y"},  // ";;" is looked for first
        {"a = x ' y // z", "a", "x"},
        {"a = x // y :: z", "a", "x"},
        {"a = x :: y", "a", "x"},
        {"a = x ; y", "a", "x ; y"},  // a single ";" is text
        {"a = ' y", "a", ""},
        {"  spaced key  =  v  ", "spaced key", "v"},
        {"a=b=c", "a", "b=c"},
        {"=v", "", "v"},
        {"[x]=1", "[x]", "1"},  // inside a section "=" makes a key line
        {"key=", "key", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Load(std::string("[S]\n") + c.line + "\n");
        EXPECT_EQ(Sections(), std::vector<std::string>{"S"});
        EXPECT_EQ(Value("S", c.key), c.value);
    }
}

// Lines before the first header, comment lines and lines without "=" are kept as they are, and the
// new key goes after the section's last key.
TEST_F(IniFileTest, CommentsAndStrayLinesStayVerbatim) {
    Load("; top\nk=1\nstray\n[A]\n' one\n// two\n:: three\nnot a key\nk=2\n");
    EXPECT_EQ(Value("A", "k"), "2");
    EXPECT_EQ(Sections(), std::vector<std::string>{"A"});  // the key line before the header is no key
    ASSERT_TRUE(ini->SetValue("A", "m", "3"));
    EXPECT_EQ(Saved(), "; top\nk=1\nstray\n[A]\n' one\n// two\n:: three\nnot a key\nk=2\nm=3\n");
}

// Section and key lookups use exact, case-sensitive matches, and HasSection does not match a
// prefix.
TEST_F(IniFileTest, NamesAreCaseSensitive) {
    Load("[Main]\nKey=1\n");
    EXPECT_EQ(Value("main", "Key"), "<none>");
    EXPECT_EQ(Value("Main", "key"), "<none>");
    EXPECT_EQ(Value("Main", "Key"), "1");
    EXPECT_TRUE(ini->HasSection("Main"));
    EXPECT_FALSE(ini->HasSection("main"));
    EXPECT_FALSE(ini->HasSection("Mai"));
}

// An empty value reads as -1 for GetInt and as true for GetBool, and "-" reads as 0. "12a" and
// "+5" are refused and leave the output at 7, as does a missing key. GetString strips a leading
// quote even if there is no closing quote.
TEST_F(IniFileTest, TypedReads) {
    Load("[A]\nempty=\nneg=-12\nnum=42\nminus=-\nbad=12a\nplus=+5\nf=FALSE\nz=0\nt=yes\nq=\"quoted\"\nhalf=\"x\n");
    struct IntCase {
        const char* key;
        bool found;
        int value;
    } ints[] = {
        {"empty", true, -1}, {"neg", true, -12}, {"num", true, 42}, {"minus", true, 0},
        {"bad", false, 7},   {"plus", false, 7}, {"missing", false, 7},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.key);
        int out = 7;
        EXPECT_EQ(ini->GetInt("A", c.key, out), c.found);
        EXPECT_EQ(out, c.value);
    }
    struct BoolCase {
        const char* key;
        bool found;
        bool value;
    } bools[] = {{"empty", true, true}, {"f", true, false}, {"z", true, false}, {"t", true, true}, {"missing", false, true}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.key);
        bool out = true;
        EXPECT_EQ(ini->GetBool("A", c.key, out), c.found);
        EXPECT_EQ(out, c.value);
    }
    EXPECT_STREQ(ini->GetString("A", "q", "d").c_str(), "quoted");
    EXPECT_STREQ(ini->GetString("A", "half", "d").c_str(), "x");
    EXPECT_STREQ(ini->GetString("A", "missing", "d").c_str(), "d");
    EXPECT_STREQ(ini->GetString("Nope", "q", "d").c_str(), "d");
}

// Reads and updates use the first of two equal keys, and the second stays. The spacing around "="
// and a trailing comment are kept.
TEST_F(IniFileTest, UpdateKeepsSpacingCommentAndFirstOccurrence) {
    Load("[A]\nk = 1\nk = 2\ne= ;; note\n[B]\nk=9\n");
    EXPECT_EQ(Value("A", "k"), "1");
    ASSERT_TRUE(ini->SetValue("A", "k", "3"));
    ASSERT_TRUE(ini->SetValue("A", "e", "5"));
    ASSERT_TRUE(ini->SetInt("B", "k", -4));
    EXPECT_EQ(Value("A", "k"), "3");
    EXPECT_EQ(Saved(), "[A]\nk = 3\nk = 2\ne=5 ;; note\n[B]\nk=-4\n");
}

// RemoveSection drops the header and every line, blank lines and comments included, up to the next
// header.
TEST_F(IniFileTest, RemoveSectionTakesItsLinesUpToTheNextHeader) {
    Load("[A]\nk=1\n[B]\n; about b\nm=2\n\n[C]\nn=3\n");
    ini->RemoveSection("B");
    EXPECT_EQ(Sections(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(Value("B", "m"), "<none>");
    EXPECT_EQ(Saved(), "[A]\nk=1\n[C]\nn=3\n");

    Load("[A]\nk=1\n");
    // Removing a section that does not exist does not mark the store as changed.
    ini->RemoveSection("Missing");
    EXPECT_FALSE(ini->IsDirty());
    ini->RemoveSection("A");
    EXPECT_TRUE(Sections().empty());
    ASSERT_TRUE(ini->SetValue("N", "x", "1"));  // a store emptied of every line still works
    EXPECT_EQ(Saved(), "[N]\nx=1\n");
}

// A failed open leaves the store unloaded with an empty path, so setting values and saving are
// refused.
TEST_F(IniFileTest, OpenFailures) {
    IniFile store;
    EXPECT_FALSE(store.Open(""));
    EXPECT_FALSE(store.Open("missing.ini"));
    EXPECT_STREQ(store.GetPath().c_str(), "");
    EXPECT_FALSE(store.SetValue("A", "k", "1"));
    EXPECT_FALSE(store.Save());

    // Empty content, content of only line breaks and blanks, and content starting with a zero byte
    // are all refused on open.
    const std::vector<std::string> contents = {"", "\r\n\r\n  \n", std::string("\0[A]\nk=1\n", 9)};
    for (const std::string& content : contents) {
        folder.WriteFile("blank.ini", content);
        IniFile blank;
        EXPECT_FALSE(blank.Open("blank.ini"));
        EXPECT_FALSE(blank.IsLoaded());
        EXPECT_FALSE(blank.SetValue("A", "k", "1"));
    }
    EXPECT_EQ(folder.ReadFile("blank.ini"), contents.back());  // nothing was ever written

    // A fifo is not read (and does not hang the caller).
    ASSERT_EQ(mkfifo(folder.Path("fifo.ini").c_str(), 0600), 0);
    IniFile fifo;
    EXPECT_FALSE(fifo.Open("fifo.ini"));
}

// A failed reopen drops the content loaded before, so old keys are no longer readable or writable.
TEST_F(IniFileTest, ReopenOfAVanishedFileUnloads) {
    Load("[A]\nk=1\n");
    std::filesystem::remove(folder.Path("test.ini"));
    EXPECT_FALSE(ini->Open("test.ini"));
    EXPECT_EQ(Value("A", "k"), "<none>");
    EXPECT_FALSE(ini->SetValue("A", "k", "2"));
}

// Refused inputs are: section names with brackets, CR or LF; keys with "=", CR or LF; values with
// CR or LF; and any text with a zero byte. Refused calls leave the store unchanged and the file as
// it was.
TEST_F(IniFileTest, RefusesTextsThatWouldBreakTheFile) {
    const std::string content = "[A]\nk=1\n";
    struct Case {
        std::string section, key, value;
    } cases[] = {
        {"A[", "k", "v"},         {"A]", "k", "v"},         {"A\r", "k", "v"},
        {"A\n", "k", "v"},        {"A", "k=x", "v"},        {"A", "k\n", "v"},
        {"A", "k\r", "v"},        {"A", "k", "v\r\n[B]"},   {"A", "k", "v\n"},
        {"A", std::string("k\0x", 3), "v"}, {"A", "k", std::string("v\0x", 3)},
    };
    Load(content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section + "|" + c.key + "|" + c.value);
        XStringA section(c.section.data(), static_cast<int>(c.section.size()));
        XStringA key(c.key.data(), static_cast<int>(c.key.size()));
        XStringA value(c.value.data(), static_cast<int>(c.value.size()));
        EXPECT_FALSE(ini->SetValue(section, key, value));
    }
    EXPECT_FALSE(ini->IsDirty());
    EXPECT_EQ(Value("A", "k"), "1");
    ini.reset();
    EXPECT_EQ(folder.ReadFile("test.ini"), content);
}

// After the save the file keeps mode 0640 and is the only entry in the folder.
TEST_F(IniFileTest, SaveReplacesTheFileAtomicallyAndKeepsItsMode) {
    Load("[A]\nk=1\n");
    ASSERT_EQ(chmod(folder.Path("test.ini").c_str(), 0640), 0);
    ASSERT_TRUE(ini->SetValue("A", "k", "2"));
    EXPECT_EQ(Saved(), "[A]\nk=2\n");
    struct stat st;
    ASSERT_EQ(stat(folder.Path("test.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Dir())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"test.ini"});  // no temporary file left behind
    EXPECT_FALSE(ini->IsDirty());
    // A store with no changes reports success without writing.
    EXPECT_TRUE(ini->Save());  // nothing to write
}

// A directory with the file's name makes the save fail, and the change stays pending until a later
// save succeeds.
TEST_F(IniFileTest, FailedSaveKeepsChangesPending) {
    Load("[A]\nk=1\n");
    ASSERT_TRUE(ini->SetValue("A", "k", "2"));
    std::filesystem::remove(folder.Path("test.ini"));
    std::filesystem::create_directory(folder.Path("test.ini"));
    EXPECT_FALSE(ini->Save());
    EXPECT_TRUE(ini->IsDirty());
    std::filesystem::remove(folder.Path("test.ini"));
    EXPECT_TRUE(ini->Save());
    EXPECT_EQ(folder.ReadFile("test.ini"), "[A]\nk=2\n");
}

TEST_F(IniFileTest, DestructorSavesPendingChanges) {
    Load("[A]\nk=1\n");
    ASSERT_TRUE(ini->SetValue("A", "k", "5"));
    // Destroying the store writes the pending change.
    ini.reset();
    EXPECT_EQ(folder.ReadFile("test.ini"), "[A]\nk=5\n");
}

// Four threads write to two sections, two threads per section, and each reads back every value it
// sets. A fresh store opened after the save must find all 200 keys.
TEST_F(IniFileTest, ConcurrentWritersAllLand) {
    Load("[A]\nk=1\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
                ini->SetInt(("S" + std::to_string(t % 2)).c_str(), key.c_str(), i);
                int out = -1;
                EXPECT_TRUE(ini->GetInt(("S" + std::to_string(t % 2)).c_str(), key.c_str(), out));
                EXPECT_EQ(out, i);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(ini->Save());
    IniFile reread;
    ASSERT_TRUE(reread.Open("test.ini"));
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 50; ++i) {
            int out = -1;
            const std::string key = "t" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_TRUE(reread.GetInt(("S" + std::to_string(t % 2)).c_str(), key.c_str(), out)) << key;
            EXPECT_EQ(out, i);
        }
    }
}

}  // namespace
