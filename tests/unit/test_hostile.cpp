// Hostile archives through the walker and the target paths: names that
// Windows cannot use or would read otherwise than a byte-wise reader,
// skips that would move backwards, and the cost of folders already made.
#include "tests/unit/support.h"

#include <unistd.h>

#include <filesystem>
#include <set>

namespace {

// Every path below `root`, relative to it.
std::set<std::string> tree(const std::string &root) {
    std::set<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        found.insert(entry.path().lexically_relative(root).string());
    return found;
}

std::string formatted(int n, const char *argument) {
    char text[1024];
    wsprintfA(text, message_text(n), argument);
    return text;
}

// A local header and name whose sizes say what the test wants, without data.
std::string bare_entry(const std::string &name, unsigned long compressed,
                       unsigned long uncompressed) {
    return "PK\3\4" + u16(20) + u16(0) + u16(0) + u16(0x6000) + u16(0x5521) + u32(0) +
           u32(compressed) + u32(uncompressed) + u16(name.size()) + u16(0) + name;
}

}  // namespace

// The stub's current folder is scratch/exe/deep, as the folder of the
// .exe is under Windows: a relative path that escaped would land there
// or above it, still inside the scratch folder.
class HostileTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        shell(scratch, "mkdir -p exe/deep");
        ASSERT_TRUE(getcwd(saved, sizeof saved));
        ASSERT_EQ(chdir(path("exe/deep").c_str()), 0);
    }
    void TearDown() override {
        if (chdir(saved) != 0) ADD_FAILURE() << "chdir back";
        CoreTest::TearDown();
    }
    int run(const std::string &archive) {
        write_file(path("a.zip"), archive);
        return extract(path("a.zip"), path("out"));
    }
    char saved[4096];
};

// Files with message 28, folders with message 32, and nothing is created
// anywhere; a folder is told from a file by the code page's reading.
// A stored name as the code page reads it, in UTF-8, up to a NUL.
static std::string read_in_code_page(const std::string &name, unsigned code_page) {
    std::u16string text(name.size() + 1, u'\0');
    int units = MultiByteToWideChar(code_page, 0, name.data(), (int)name.size(), (WCHAR *)&text[0],
                                    (int)text.size());
    text.resize(units > 0 ? units : 0);
    return host_utf8((const WCHAR *)text.c_str());
}

TEST_F(HostileTest, NamesWindowsCannotUseCreateNothing) {
    struct Case {
        std::string name;
        unsigned code_page;
        int message;  // 0: extracted
    } cases[] = {
        {std::string("..\\..\\evil\\x\0/", 14), 1252, 32},
        {std::string("rel\\x\0/", 7), 1252, 32},
        {std::string("C:\\evil\\x\0/", 11), 1252, 32},
        {std::string("x.txt\0/../../y", 14), 1252, 28},
        {"..\\..\\evil\\\x83\x5C", 932, 28},
        {"rel\\\x83\x5C", 932, 28},
        {"rel\\\x83\x5C", 1252, 0},
        {"\x95\x5C\x8E\xA6.txt", 932, 0},
        {"\x83\x5C\x83\x74\x83\x67/", 932, 0},
        {"NUL", 1252, 28},
        {"aux.txt", 1252, 28},
        {"COM1", 1252, 28},
        {"a/con/b.txt", 1252, 28},
        {"d/Lpt9 . /", 1252, 32},
        {"what?.txt", 1252, 28},
        {"dir./", 1252, 32},
        {"dir/file ", 1252, 28},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name) + " in " + std::to_string(c.code_page));
        host_reset();
        host_set_code_page(c.code_page);
        shell(scratch, "rm -rf out");
        bool folder = c.message == 32 || c.name.back() == '\\' || c.name.back() == '/';
        std::string archive = local_entry(c.name, folder ? "" : "x", folder ? 0 : crc_of("x"));
        write_file(path("a.zip"), archive + end_record());
        std::set<std::string> before = tree(scratch);
        int result = extract(path("a.zip"), path("out"));
        if (c.message == 0) {
            EXPECT_EQ(result, 0) << testing::PrintToString(box_texts());
            std::string target = path("out") + "\\" + read_in_code_page(c.name, c.code_page);
            EXPECT_TRUE(exists(host_path((const WCHAR *)host_utf16(target).c_str())));
            continue;
        }
        EXPECT_EQ(result, 2);
        // The box names the entry in full characters, as the code page reads it.
        std::string shown = read_in_code_page(c.name, c.code_page);
        EXPECT_EQ(box_texts(), std::vector<std::string>{formatted(c.message, shown.c_str())});
        EXPECT_EQ(tree(scratch), before);
    }
}

// A skip that would take the walker back, or past the largest position,
// is damage (message 31), not a loop: for a folder entry's data, for a
// file entry passed over at the overwrite question, and at 2 GiB.
TEST_F(HostileTest, SkipsNeverMoveBackwards) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string folder = "d/", file = "b.txt";
    size_t folder_end = a.size() + bare_entry(folder, 0, 0).size();
    size_t file_end = a.size() + bare_entry(file, 0, 0).size();
    struct Case {
        const char *what;
        std::string archive;
        int overwrite_all;
    } cases[] = {
        {"folder back to the entry before",
         a + bare_entry(folder, 0x100000000ul - folder_end, 0), 1},
        {"folder back by 2 GiB", a + bare_entry(folder, 0x80000000ul, 0), 1},
        {"folder past 2 GiB", a + bare_entry(folder, 0x7FFFFFFFul, 0), 1},
        {"file passed over, back to the entry before",
         a + bare_entry(file, 0x100000000ul - file_end, 5), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        // Without the rule the walk would go round for ever; the pump
        // ends it with a silent abort after a few rounds.
        host_abort_at_pump(20);
        host_answer_boxes({IDNO});
        shell(scratch, "rm -rf out && mkdir out && printf old > out/b.txt");
        g.overwrite_all = c.overwrite_all;
        EXPECT_EQ(run(c.archive + end_record()), 2);
        ASSERT_FALSE(box_texts().empty());
        EXPECT_EQ(box_texts().back(), message(31));
        EXPECT_EQ(g.files_extracted, 1);
        EXPECT_EQ(read_file(path("out/b.txt")), "old");
    }
}

// Folders found or made during the run are remembered: the file system is
// asked about a folder once, however many entries it holds, and what
// lands on disk is the same.
TEST_F(HostileTest, KnownFoldersAreNotAskedAgain) {
    auto archive_of = [](int files_per_folder) {
        std::string archive = local_entry("top/", "", 0);
        for (const char *folder : {"top/a/", "top/b/", "top/a/deeper/"})
            for (int i = 0; i < files_per_folder; ++i) {
                std::string name = folder + std::to_string(i);
                archive += local_entry(name, name, crc_of(name));
            }
        return archive + end_record();
    };
    int calls[2];
    int counts[2] = {1, 30};
    for (int i = 0; i < 2; ++i) {
        host_reset();
        shell(scratch, "rm -rf out");
        ASSERT_EQ(run(archive_of(counts[i])), 0) << testing::PrintToString(box_texts());
        calls[i] = host_find_calls();
    }
    for (const char *name : {"top/a/0", "top/b/29", "top/a/deeper/0", "top/a/deeper/29"})
        EXPECT_EQ(read_file(path("out/") + name), name) << name;
    EXPECT_EQ(calls[1], calls[0]);
}
