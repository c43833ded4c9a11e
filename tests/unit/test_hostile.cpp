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
        write_file(path("a.zip"), listed(archive));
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
// is damage (message 31), not a loop: for a folder entry's data and for a
// file entry passed over at the overwrite question.  Counts are unsigned:
// 2 GiB or more is a step forward, past this archive's end, which the next
// read finds.
TEST_F(HostileTest, SkipsNeverMoveBackwards) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string folder = "d/", file = "b.txt";
    size_t folder_end = a.size() + bare_entry(folder, 0, 0).size();
    size_t file_end = a.size() + bare_entry(file, 0, 0).size();
    struct Case {
        const char *what;
        std::string archive;
        int overwrite_all;
        bool past_end;  // found by the read of the next signature (read error 9)
    } cases[] = {
        {"folder back to the entry before",
         a + bare_entry(folder, 0x100000000ul - folder_end, 0), 1, false},
        {"folder forward by 2 GiB", a + bare_entry(folder, 0x80000000ul, 0), 1, true},
        {"folder forward by 4 GiB - 1", a + bare_entry(folder, 0xFFFFFFFFul, 0), 1, false},
        {"file passed over, back to the entry before",
         a + bare_entry(file, 0x100000000ul - file_end, 5), 0, false},
        {"file passed over, forward by 3 GiB", a + bare_entry(file, 0xC0000000ul, 5), 0, true},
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
        EXPECT_EQ(run(listed(c.archive)), 2);
        ASSERT_FALSE(box_texts().empty());
        char read_error[600];
        wsprintfA(read_error, message_text(36), text_of(g.own_path).c_str());
        lstrcatA(read_error, " <9>");
        EXPECT_EQ(box_texts().back(), c.past_end ? std::string(read_error) : message(31));
        EXPECT_EQ(g.files_extracted, 1);
        EXPECT_EQ(read_file(path("out/b.txt")), "old");
    }
}

// Folders found or made during the run are remembered: the file system is
// asked about a folder once, however many entries it holds (and about each
// file once, for the overwrite question), and what lands on disk is the
// same.
TEST_F(HostileTest, KnownFoldersAreNotAskedAgain) {
    auto archive_of = [](int files_per_folder) {
        std::string archive = local_entry("top/", "", 0);
        for (const char *folder : {"top/a/", "top/b/", "top/a/deeper/"})
            for (int i = 0; i < files_per_folder; ++i) {
                std::string name = folder + std::to_string(i);
                archive += local_entry(name, name, crc_of(name));
            }
        return listed(archive);
    };
    int calls[2];
    int counts[2] = {1, 30};
    for (int i = 0; i < 2; ++i) {
        host_reset();
        shell(scratch, "rm -rf out");
        ASSERT_EQ(run(archive_of(counts[i])), 0) << testing::PrintToString(box_texts());
        calls[i] = host_find_calls() - 3 * counts[i];
    }
    for (const char *name : {"top/a/0", "top/b/29", "top/a/deeper/0", "top/a/deeper/29"})
        EXPECT_EQ(read_file(path("out/") + name), name) << name;
    EXPECT_EQ(calls[1], calls[0]);
}

namespace {

// A Deflate entry whose compressed size runs on past its stream: the
// stream is followed by zeros up to `slack` bytes and then by whatever
// `hidden` holds, all inside the entry's data, where no ZIP tool looks for
// records.
std::string entry_with_slack(const std::string &name, const std::string &text,
                             size_t slack, const std::string &hidden) {
    std::string data = raw_deflate(text);
    data += std::string(slack - data.size(), '\0') + hidden;
    return local_entry(name, data, crc_of(text), 8, 0, 0x6000, 0x5521, text.size());
}

// Two entries and the records of a directory: the end record lists
// `records`, counting `count` entries.
std::string with_records(const std::string &locals, const std::string &records, unsigned count) {
    return locals + records + "PK\5\6" + u16(0) + u16(0) + u16(count) + u16(count) +
           u32(records.size()) + u32(locals.size()) + u16(0);
}

}  // namespace

class ListedTest : public HostileTest {
protected:
    // Runs `archive` behind `prefix` bytes with its end record where the
    // building tool records it, so that the walk is checked against the
    // central directory.
    int run_listed(const std::string &archive, unsigned long prefix = 0) {
        std::string file = std::string(prefix, 'S') + archive;
        write_file(path("a.zip"), file);
        sfx_config.archive_offset = (DWORD)prefix;
        sfx_config.end_offset = (DWORD)file.rfind("PK\5\6");
        int result = extract(path("a.zip"), path("out"));
        sfx_config.archive_offset = sfx_config.end_offset = 0;
        return result;
    }
};

// A Deflate stream that ends before its entry's data does is damage
// (message 30), checked against the directory or not: a complete local
// header in the slack, where the walk would resume after the first 2048
// bytes, is never taken for an entry, and padding is not read as the next
// record.
TEST_F(ListedTest, StreamEndingBeforeItsDataIsDamage) {
    std::string a_text(300, 'a');
    std::string hidden = local_entry("hidden.txt", "evil", crc_of("evil"));
    std::string b = local_entry("b.txt", "beta", crc_of("beta"));
    struct Case {
        const char *what;
        std::string first;
        bool listed;
    } cases[] = {
        {"a local header at the refill's end", entry_with_slack("a.txt", a_text, 2048, hidden), false},
        {"the same, listed", entry_with_slack("a.txt", a_text, 2048, hidden), true},
        {"plain padding", entry_with_slack("a.txt", a_text, 100, ""), false},
        {"one byte of padding", entry_with_slack("a.txt", a_text, raw_deflate(a_text).size() + 1, ""),
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        std::string locals = c.first + b;
        std::string archive = locals + central_directory(locals);
        int result = c.listed ? run_listed(archive) : run(archive);
        EXPECT_EQ(result, 2);
        ASSERT_EQ(box_texts().size(), 1u);
        EXPECT_EQ(box_texts()[0].rfind("ZIP damaged: file ", 0), 0u) << box_texts()[0];
        EXPECT_FALSE(exists(path("out/hidden.txt")));
        EXPECT_FALSE(exists(path("out/b.txt")));
    }
}

// A directory that the check has compared whole is not read again by the
// walk: an entry costs four reads (signature, header, name, data), the
// directory a few blocks beside the walk.
TEST_F(ListedTest, ComparedDirectoryIsPassedOver) {
    const int entries = 60;
    std::string locals;
    for (int i = 0; i < entries; ++i) {
        std::string data = "entry " + std::to_string(i);
        locals += local_entry("f" + std::to_string(i) + ".txt", data, crc_of(data));
    }
    EXPECT_EQ(run_listed(locals + central_directory(locals)), 0) << testing::PrintToString(box_texts());
    EXPECT_EQ(read_file(path("out/f59.txt")), "entry 59");
    EXPECT_LE(host_read_calls(), 4 * entries + 10);
}

// Each local header is compared with the directory's next record before
// anything is made for it; a disagreement is message 31 and the entry is
// not created.  The entries before it are written; the count and the
// records left over are checked when the walk ends.
TEST_F(ListedTest, WalkDisagreeingWithTheDirectoryIsRefused) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string b = local_entry("b.txt", "beta", crc_of("beta"));
    std::string directory = central_directory(a + b);
    size_t second = directory.find("PK\1\2", 4), end = directory.find("PK\5\6");
    std::string record_a = directory.substr(0, second), record_b = directory.substr(second, end - second);
    // Fields count from the record's signature.
    auto changed = [&](size_t at, const std::string &bytes) {
        std::string d = directory;
        d.replace(second + at, bytes.size(), bytes);
        return a + b + d;
    };
    struct Case {
        const char *what;
        std::string archive;
        bool b_written;
    } cases[] = {
        {"an entry the directory does not list", with_records(a + b, record_a, 1), false},
        {"another name", changed(46, "c"), false},
        {"another CRC", changed(16, u32(crc_of("beta") ^ 1)), false},
        {"another compressed size", changed(20, u32(5)), false},
        {"another size", changed(24, u32(5)), false},
        {"another offset", changed(42, u32(a.size() + 1)), false},
        {"another method", changed(10, u16(8)), false},
        {"marked UTF-8 in the directory only", changed(8, u16(0x800)), false},
        {"encrypted in the directory only", changed(8, u16(1)), false},
        {"a record running past the directory's end", changed(30, u16(1)), false},
        {"one entry more counted", with_records(a + b, record_a + record_b, 3), true},
        {"a record more listed", with_records(a + b, record_a + record_b + record_a, 3), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(run_listed(c.archive), 2);
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(31)});
        EXPECT_EQ(read_file(path("out/a.txt")), "alpha");
        EXPECT_EQ(exists(path("out/b.txt")), c.b_written);
        EXPECT_FALSE(exists(path("out/c.txt")));
    }
}

namespace {

// A local entry with `extra` as its extra field.
std::string with_extra(const std::string &local, const std::string &extra) {
    size_t name_length = (unsigned char)local[26] | (unsigned char)local[27] << 8;
    return local.substr(0, 28) + u16(extra.size()) + local.substr(30, name_length) + extra +
           local.substr(30 + name_length);
}

// An Info-ZIP Unicode Path field naming `name` for the stored name `stored`.
std::string unicode_path_field(const std::string &stored, const std::string &name) {
    std::string data = "\1" + u32(crc_of(stored)) + name;
    return u16(0x7075) + u16(data.size()) + data;
}

}  // namespace

// The directory's Unicode Path field decides an entry's name, as it does
// for other ZIP tools: a local header's field that the directory does not
// have, or has otherwise, is a disagreement, and where only the directory
// has one, its name is the one written.
TEST_F(ListedTest, UnicodePathFieldOfTheDirectoryDecides) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string b = local_entry("b.txt", "beta", crc_of("beta"));
    std::string evil = unicode_path_field("b.txt", "evil.exe");
    std::string other = unicode_path_field("b.txt", "other.exe");
    // The directory records of a and of b with the given extra field.
    auto records = [&](const std::string &b_extra) {
        return central_record(a, 0) + central_record(with_extra(b, b_extra), a.size());
    };
    struct Case {
        const char *what;
        std::string archive;
        const char *written;  // b's name on disk, null when refused
    } cases[] = {
        {"in the local header only", with_records(a + with_extra(b, evil), records(""), 2), nullptr},
        {"another in the directory", with_records(a + with_extra(b, evil), records(other), 2), nullptr},
        {"the same in both", with_records(a + with_extra(b, evil), records(evil), 2), "evil.exe"},
        {"in the directory only", with_records(a + b, records(evil), 2), "evil.exe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(run_listed(c.archive), c.written ? 0 : 2) << testing::PrintToString(box_texts());
        EXPECT_EQ(read_file(path("out/a.txt")), "alpha");
        EXPECT_FALSE(exists(path("out/b.txt")));
        if (c.written) EXPECT_EQ(read_file(path("out/") + c.written), "beta");
        else EXPECT_FALSE(exists(path("out/evil.exe")));
    }
}

// The end record is found as other ZIP tools find it, near the archive's
// end: the place that the building tool records must be that one, and
// without one recorded the walk is still checked.  A signature appended
// to the file after the archive (the PE header's certificate table) is
// passed over, whatever it holds.
TEST_F(ListedTest, EndRecordIsFoundWhateverTheRecordSays) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string hidden = local_entry("hidden.exe", "evil", crc_of("evil"));
    std::string listed_a = a + central_directory(a);
    // An image head whose certificate entry (e_lfanew 0x40, then 24 + 128
    // bytes) points at `length` bytes after the archive.
    auto signed_file = [&](const std::string &archive, const std::string &signature) {
        std::string head(0x200, '\0');
        head.replace(0, 2, "MZ");
        head.replace(0x3C, 4, u32(0x40));
        head.replace(0x40 + 24 + 128, 8, u32(head.size() + archive.size()) + u32(signature.size()));
        return head + archive + signature;
    };
    std::string fake_end = "PK\5\6" + std::string(16, '\0') + u16(0);
    struct Case {
        const char *what;
        std::string file;
        unsigned long archive_offset, end_offset;  // end_offset 0: none recorded
        bool extracts;
    } cases[] = {
        {"no place recorded, an entry the directory does not list", hidden + listed_a, 0, 0, false},
        {"the place of an earlier archive's end record", listed_a + hidden + central_directory(hidden),
         0, listed_a.size() - 22, false},
        {"a signature after the archive", signed_file(listed_a, std::string(3000, 's') + fake_end),
         0x200, 0x200 + listed_a.size() - 22, true},
        {"a signature after the archive, no place recorded",
         signed_file(listed_a, fake_end + std::string(100, 's')), 0x200, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        write_file(path("a.zip"), c.file);
        sfx_config.archive_offset = (DWORD)c.archive_offset;
        sfx_config.end_offset = (DWORD)c.end_offset;
        int result = extract(path("a.zip"), path("out"));
        sfx_config.archive_offset = sfx_config.end_offset = 0;
        EXPECT_EQ(result, c.extracts ? 0 : 2) << testing::PrintToString(box_texts());
        EXPECT_EQ(exists(path("out/a.txt")), c.extracts);
        EXPECT_FALSE(exists(path("out/hidden.exe")));
    }
}

// A ZIP64 end record is read where the rule that sfxbuild reads archives
// with finds one: a locator before the end record that leads to the
// record, or a field of the end record at its maximum.  Each field that
// the two share must agree; a file patched to disagree is refused before
// anything is written.  Bytes that only read as a locator (the end of the
// last record's comment) leave the end record alone.
TEST_F(ListedTest, Zip64EndRecordMustAgree) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string b = local_entry("b.txt", "beta", crc_of("beta"));
    std::string locals = a + b, directory = central_directory(locals);
    std::string records = directory.substr(0, directory.find("PK\5\6"));
    auto u64 = [](unsigned long long v) { return u32((unsigned long)(v & 0xFFFFFFFF)) + u32((unsigned long)(v >> 32)); };
    // The records, a ZIP64 end record counting `entries` (its directory
    // `shift` bytes after where it is), its locator pointing at `record_at` (-1: the record) and
    // an end record counting `classic` entries.
    auto with_zip64 = [&](const std::string &before, unsigned entries, unsigned long shift, long record_at,
                          unsigned classic) {
        size_t at = locals.size() + before.size();
        std::string zip64 = "PK\6\6" + u64(44) + u16(45) + u16(45) + u32(0) + u32(0) + u64(entries) +
                            u64(entries) + u64(before.size()) + u64(locals.size() + shift);
        std::string locator = "PK\6\7" + u32(0) + u64(record_at < 0 ? at : (unsigned long)record_at) + u32(1);
        return locals + before + zip64 + locator + "PK\5\6" + u16(0) + u16(0) + u16(classic) + u16(classic) +
               u32(before.size()) + u32(locals.size()) + u16(0);
    };
    // The last record's comment ends in bytes that read as a locator.
    std::string commented = records;
    std::string fake_locator = "PK\6\7" + u32(0) + u64(0x4242424242424242ull) + u32(1);
    size_t last = commented.rfind("PK\1\2");
    commented.replace(last + 32, 2, u16(fake_locator.size()));
    commented += fake_locator;
    struct Case {
        const char *what;
        std::string archive;
        bool extracts;
    } cases[] = {
        {"a ZIP64 end record that agrees", with_zip64(records, 2, 0, -1, 2), true},
        {"the count at its maximum, given by the ZIP64 record", with_zip64(records, 2, 0, -1, 0xFFFF), true},
        {"another count", with_zip64(records, 3, 0, -1, 2), false},
        {"another directory offset", with_zip64(records, 2, 5, -1, 2), false},
        {"the count at its maximum, the locator leading nowhere", with_zip64(records, 2, 0, 7, 0xFFFF), false},
        {"locator bytes ending a comment", with_records(locals, commented, 2), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(run_listed(c.archive), c.extracts ? 0 : 2) << testing::PrintToString(box_texts());
        EXPECT_EQ(exists(path("out/a.txt")), c.extracts);
        if (!c.extracts) EXPECT_EQ(box_texts(), std::vector<std::string>{message(31)});
    }
}

// Archives that agree with their directory extract whole: offsets counted
// from the file's start or from the archive's, behind a prefix; an entry
// whose local header leaves its sizes and CRC to the data descriptor takes
// them from the directory; a directory read in several blocks.
TEST_F(ListedTest, ArchivesAgreeingWithTheDirectoryExtract) {
    std::string text(5000, 'x'), packed = raw_deflate(text);
    std::string descriptor = "PK\7\10" + u32(crc_of(text)) + u32(packed.size()) + u32(text.size());
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string d = local_entry("d.txt", packed, crc_of(text), 8, 8, 0x6000, 0x5521, text.size()) + descriptor;
    std::string d_deferred = d;
    d_deferred.replace(14, 12, std::string(12, '\0'));
    std::string many;
    for (int i = 0; i < 60; ++i) {
        std::string name = std::string(40, 'n') + std::to_string(i);
        many += local_entry(name, name, crc_of(name));
    }
    std::string last = std::string(40, 'n') + "59";
    struct Case {
        const char *what;
        std::string archive;
        unsigned long prefix;
        const char *probe;
        std::string content;
    } cases[] = {
        {"offsets from the archive's start", a + central_directory(a), 0, "a.txt", "alpha"},
        {"behind a prefix, offsets from the file's start", a + central_directory(a, 77), 77, "a.txt",
         "alpha"},
        {"behind a prefix, offsets from the archive's start", a + central_directory(a), 77, "a.txt",
         "alpha"},
        {"sizes in the descriptor only", a + d_deferred + central_directory(a + d), 0, "d.txt", text},
        {"a directory of several blocks", many + central_directory(many), 0, last.c_str(), last},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(run_listed(c.archive, c.prefix), 0) << testing::PrintToString(box_texts());
        EXPECT_EQ(read_file(path("out/") + c.probe), c.content);
    }
}

// The run command's program counts as written only when this run wrote
// it and found it right: an existing file kept at the overwrite question,
// or one that the archive does not hold, is not the packager's.
TEST_F(HostileTest, RunProgramCountsOnlyWhenThisRunWroteIt) {
    std::string setup = local_entry("Bin/Setup.exe", "MZ new", crc_of("MZ new"));
    std::string other = local_entry("readme.txt", "text", crc_of("text"));
    struct Case {
        const char *what;
        const char *command;
        std::string archive;
        bool exists_before;
        std::vector<int> answers;
        int written;
    } cases[] = {
        {"written", "\"bin\\setup.exe\" /S", listed(other + setup), false, {}, 1},
        {"overwritten", "bin/SETUP.EXE", listed(setup), true, {IDYES}, 1},
        {"kept at the question", "bin\\setup.exe", listed(setup), true, {IDNO}, 0},
        {"not in the archive", "bin\\setup.exe", listed(other), true, {}, 0},
        {"another file of the archive", "bin\\setup.exe", listed(other), false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        shell(scratch, "mkdir -p out/Bin");
        if (c.exists_before) write_file(path("out/Bin/Setup.exe"), "MZ old");
        lstrcpyA(g.run_command, c.command);
        g.overwrite_all = 0;
        host_answer_boxes(c.answers);
        EXPECT_EQ(run(c.archive), 0) << testing::PrintToString(box_texts());
        EXPECT_EQ(g.run_program_written, c.written);
        EXPECT_EQ(box_texts().size(), c.answers.size());
        g.run_command[0] = 0;
        g.overwrite_all = 1;
    }
}

// Nothing is written through a link that exists inside the target folder,
// a folder's or a file's, dangling or not: the run ends naming it, and
// the place it points to is untouched.  The target folder itself may be
// a link.
TEST_F(HostileTest, LinksInsideTheTargetAreNotWrittenThrough) {
    std::string archive = listed(local_entry("dir/a.txt", "alpha", crc_of("alpha")) +
                                 local_entry("b.txt", "beta", crc_of("beta")));
    struct Case {
        const char *what;
        const char *setup;  // shell commands run in the scratch folder
        const char *named;  // the link the message names, "" when it extracts
    } cases[] = {
        {"a folder's link", "mkdir -p out elsewhere && ln -s ../elsewhere out/dir", "out/dir"},
        {"a dangling link to a folder", "mkdir -p out && ln -s ../elsewhere/gone out/dir", "out/dir"},
        {"a dangling link in a file's place", "mkdir -p out/dir elsewhere && ln -s ../elsewhere/b.txt out/b.txt",
         "out/b.txt"},
        {"a link to a file in a file's place",
         "mkdir -p out/dir elsewhere && echo old > elsewhere/b.txt && ln -s ../elsewhere/b.txt out/b.txt",
         "out/b.txt"},
        {"the target folder a link", "mkdir -p real && ln -s real out", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out real elsewhere");
        shell(scratch, c.setup);
        std::string before = read_file(path("elsewhere/b.txt"));
        int result = run(archive);
        if (*c.named == 0) {
            EXPECT_EQ(result, 0) << testing::PrintToString(box_texts());
            EXPECT_EQ(read_file(path("real/dir/a.txt")), "alpha");
            continue;
        }
        EXPECT_EQ(result, 2);
        EXPECT_EQ(box_texts(), std::vector<std::string>{windows_path(path(c.named)) +
                                                        " is a link, junction or mount point: "
                                                        "nothing is unzipped through it."});
        EXPECT_FALSE(exists(path("elsewhere/a.txt")));
        EXPECT_EQ(read_file(path("elsewhere/b.txt")), before);
    }
}
