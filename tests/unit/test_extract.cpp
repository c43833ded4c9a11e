// Extraction runs over real and crafted archives, checked on disk: the
// walker, the byte source, target paths, the overwrite rule, the output
// sink and the decryption.
#include "tests/unit/support.h"
#include "ui/ui.h"

#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// A host path as the stub names it: every separator a backslash.
// A source tree with the sizes that matter to the sink's 2048-byte blocks,
// the 64 KB reads and the window, nested and empty folders, and a name with blanks.
void make_tree(const std::string &root) {
    std::string random;
    unsigned seed = 7;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245 + 12345;
        random += (char)(seed >> 16);
    }
    std::string text;
    while (text.size() < 150000) text += "The quick brown fox jumps over the lazy dog. ";
    shell(root, "mkdir -p src/sub/deeper src/empty 'src/with blanks'");
    write_file(root + "/src/zero", "");
    write_file(root + "/src/one", "1");
    write_file(root + "/src/sub/b2047", random.substr(0, 2047));
    write_file(root + "/src/sub/b2048", random.substr(0, 2048));
    write_file(root + "/src/sub/b2049", random.substr(0, 2049));
    write_file(root + "/src/sub/deeper/b65536", random.substr(0, 65536));
    write_file(root + "/src/random", random);
    write_file(root + "/src/with blanks/text file.txt", text);
}

const char *TREE_FILES[] = {"zero", "one", "sub/b2047", "sub/b2048", "sub/b2049",
                            "sub/deeper/b65536", "random", "with blanks/text file.txt"};

}  // namespace

class ExtractTest : public CoreTest {
protected:
    // Extracts `archive` into a fresh folder `out`; returns the result.
    int extract_to_out(const std::string &archive_bytes) {
        write_file(path("a.zip"), archive_bytes);
        return extract(path("a.zip"), path("out"));
    }
    void expect_tree_extracted(const std::string &out) {
        for (const char *name : TREE_FILES)
            EXPECT_EQ(read_file(out + "/" + name), read_file(path("src/") + name)) << name;
    }
};

TEST_F(ExtractTest, RealArchivesExtractLikeTheirSources) {
    make_tree(scratch);
    struct Maker {
        const char *name, *command;
    } makers[] = {
        {"zip -0", "cd src && zip -q -0 -r ../a.zip ."},
        {"zip -9", "cd src && zip -q -9 -r ../a.zip ."},
        {"python zipfile",
         "cd src && python3 -c \"import zipfile,os\n"
         "z=zipfile.ZipFile('../a.zip','w')\n"
         "for d,ds,fs in sorted(os.walk('.')):\n"
         "  [z.write(os.path.join(d,x),compress_type=zipfile.ZIP_DEFLATED if len(x)%2 else zipfile.ZIP_STORED) for x in sorted(fs+ds)]\n"
         "z.close()\""},
    };
    for (const Maker &maker : makers) {
        SCOPED_TRACE(maker.name);
        shell(scratch, "rm -rf a.zip out");
        shell(scratch, maker.command);
        EXPECT_EQ(extract(path("a.zip"), path("out")), 0) << testing::PrintToString(box_texts());
        expect_tree_extracted(path("out"));
        EXPECT_TRUE(exists(path("out/empty")));
        EXPECT_EQ(g.files_extracted, 8);
    }
}

// Sets the method of every local and central header of an archive.
std::string with_method(std::string archive, unsigned method) {
    for (size_t at = 0; (at = archive.find("PK", at)) != std::string::npos; at += 2) {
        if (archive.compare(at + 2, 2, "\3\4") == 0) archive.replace(at + 8, 2, u16(method));
        if (archive.compare(at + 2, 2, "\1\2") == 0) archive.replace(at + 10, 2, u16(method));
    }
    return archive;
}

// 7-Zip's Deflate64 (method 9): matches beyond 32 KB back and longer than
// 258 bytes extract like their sources.  The same data marked as Deflate
// (and zip's Deflate marked as Deflate64), or with a byte changed, is damage.
TEST_F(ExtractTest, Deflate64ArchivesFrom7Zip) {
    std::string random;
    unsigned seed = 5;
    while (random.size() < 60000) {
        seed = seed * 1103515245 + 12345;
        random += (char)(seed >> 16);
    }
    shell(scratch, "mkdir -p src");
    // Repeats 40000 and 60000 bytes back, and runs of 100000 bytes.
    write_file(path("src/far"), random.substr(0, 40000) + random.substr(0, 40000) + random + random);
    write_file(path("src/runs"), std::string(100000, 'r') + random.substr(0, 100) + std::string(100000, 's'));
    shell(scratch, "cd src && 7z a -tzip -mm=Deflate64 -mx=9 -bd -bso0 ../a.zip far runs");
    std::string archive = read_file(path("a.zip"));
    ASSERT_EQ(archive.substr(8, 2), u16(9)) << "7-Zip did not write Deflate64";
    ASSERT_EQ(extract_to_out(archive), 0) << testing::PrintToString(box_texts());
    for (const char *name : {"far", "runs"})
        EXPECT_EQ(read_file(path("out/") + name), read_file(path("src/") + name)) << name;

    shell(scratch, "cd src && zip -q -9 ../b.zip runs");
    std::string damaged_middle = archive;
    damaged_middle[archive.find("PK\3\4", 4) / 2] ^= 0x55;
    const struct {
        const char *what;
        std::string archive;
    } damaged[] = {
        {"Deflate64 as Deflate", with_method(archive, 8)},
        {"Deflate as Deflate64", with_method(read_file(path("b.zip")), 9)},
        {"a byte changed", damaged_middle},
    };
    for (const auto &d : damaged) {
        SCOPED_TRACE(d.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(extract_to_out(d.archive), 2);
        ASSERT_EQ(box_texts().size(), 1u);
        EXPECT_EQ(box_texts()[0].rfind("ZIP damaged: file ", 0), 0u) << box_texts()[0];
    }
}

TEST_F(ExtractTest, TimeStampsAreAppliedAndClamped) {
    struct Case {
        unsigned time, date;
        const char *expected;  // UTC, the host's local time
    } cases[] = {
        {(12 << 11) | (34 << 5) | 28, (44 << 9) | (7 << 5) | 15, "2024-07-15 12:34:56"},
        {(31 << 11) | (63 << 5) | 31, (44 << 9) | (0 << 5) | 0, "2024-01-01 23:59:58"},
        {0, (20 << 9) | (15 << 5) | 3, "2000-12-03 00:00:00"},
    };
    std::string archive;
    for (size_t i = 0; i < 3; ++i)
        archive += local_entry("f" + std::to_string(i), "data", crc_of("data"), 0, 0, cases[i].time,
                               cases[i].date);
    ASSERT_EQ(extract_to_out(listed(archive)), 0);
    for (size_t i = 0; i < 3; ++i) {
        struct stat st;
        ASSERT_EQ(stat(path("out/f" + std::to_string(i)).c_str(), &st), 0);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", gmtime(&st.st_mtime));
        EXPECT_STREQ(stamp, cases[i].expected) << i;
    }
}

// Records the walker meets, and how each run ends.
TEST_F(ExtractTest, WalkerOutcomes) {
    std::string a = local_entry("a.txt", "alpha", crc_of("alpha"));
    std::string b = local_entry("b.txt", "beta", crc_of("beta"));
    std::string name200(200, 'n'), name201(201, 'n');
    std::string wide200;
    for (int i = 0; i < 200; ++i) wide200 += "\u65e5";
    auto with_comment = [](std::string archive, const std::string &comment) {
        return archive.replace(archive.size() - 2, 2, u16(comment.size())) + comment;
    };
    struct Case {
        const char *what;
        std::string archive;
        int result;
        std::string box;  // the error box, "" for none
        int files;
    } cases[] = {
        {"empty archive", end_record(), 0, "", 0},
        {"end record with comment", with_comment(listed(a + b), "comment"), 0, "", 2},
        {"span marker before the first record", "PK00" + a + central_directory(a, 4), 0, "", 1},
        // Bytes that no directory record accounts for: the directory's
        // offsets are off by them, and nothing is written.
        {"spanning signature", a + "PK\7\x08" + central_directory(a), 2, message(31), 0},
        {"unknown signature", a + "XXXX" + central_directory(a), 2, message(31), 0},
        // No end record: nothing lists the entries, nothing is written.
        {"digital signature instead of an end record", a + "PK\5\5" + std::string(18, '\0'), 2,
         message(31), 0},
        {"truncated signature", a + "PK", 2, message(31), 0},
        {"truncated local header", a + "PK\3\4" + std::string(10, '\0'), 2, message(31), 0},
        {"truncated end record", a + "PK\5\6" + std::string(10, '\0'), 2, message(31), 0},
        {"truncated data", a.substr(0, a.size() - 2), 2, message(31), 0},
        {"name of 200 bytes", listed(local_entry(name200, "x", crc_of("x"))), 0, "", 1},
        {"name of 201 bytes", listed(local_entry(name201, "x", crc_of("x"))), 2, message(50), 0},
        {"UTF-8 name of 601 bytes", listed(local_entry(wide200 + "n", "x", crc_of("x"), 0, 0x800)), 2,
         message(50), 0},
        {"unsupported method with data", listed(local_entry("m", "xyz", crc_of("xyz"), 12)), 2,
         message(29), 0},
        {"unsupported method without data", listed(local_entry("m", "", 0, 12)), 0, "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(extract_to_out(c.archive), c.result);
        EXPECT_EQ(g.files_extracted, c.files);
        std::vector<std::string> boxes = box_texts();
        if (c.result == 0) {
            EXPECT_TRUE(boxes.empty()) << boxes[0];
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            if (!c.box.empty()) EXPECT_EQ(boxes[0], c.box);
            EXPECT_EQ(host_boxes()[0].style, (UINT)MB_ICONERROR);
        }
        EXPECT_EQ(g.run_active, 0);
        EXPECT_EQ(host_current_cursor(), g.arrow_cursor);
    }
}

// A listed archive cut short anywhere has lost its end record: it is
// refused before anything is written.
TEST_F(ExtractTest, CutShortArchivesWriteNothing) {
    std::string whole = listed(local_entry("a.txt", "alpha", crc_of("alpha")) +
                               local_entry("b.txt", "beta", crc_of("beta")));
    for (size_t length : {whole.size() - 1, whole.size() - 22, size_t(30 + 5 + 3), size_t(2)}) {
        SCOPED_TRACE(length);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(extract_to_out(whole.substr(0, length)), 2);
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(31)});
        EXPECT_FALSE(exists(path("out/a.txt")));
    }
}

// The damaged new file is removed: what stays under an entry's name is
// whole and checked; the folder that the run made for it goes too.
TEST_F(ExtractTest, BadCrcNamesBothValuesAndRemovesTheFile) {
    std::string archive = listed(local_entry("dir/f.bin", "payload", 0x1234ABCD));
    EXPECT_EQ(extract_to_out(archive), 2);
    char expected[300];
    snprintf(expected, sizeof expected,
             "ZIP damaged: file %s: Bad CRC %08lx (should be 1234abcd).  Possible cause: file transfer error.",
             windows_path(path("out/dir/f.bin")).c_str(), crc_of("payload"));
    EXPECT_EQ(box_texts(), std::vector<std::string>{expected});
    EXPECT_FALSE(exists(path("out/dir/f.bin")));
    EXPECT_FALSE(exists(path("out/dir")));
    EXPECT_EQ(g.exit_code, EXIT_FAILED);
    EXPECT_EQ(g.output_file, 0);
}

// Damaged data fails the entry whatever its CRC-32 says, each kind with
// its own message that names the file alone (here the CRC-32 is always
// right): a decoder error, data that ends early, data after the stream,
// output beyond the declared size (nothing beyond it is handed to the
// file).  The file is removed.
TEST_F(ExtractTest, EachKindOfDamageHasItsOwnMessage) {
    const std::string big(1 << 20, 'b');
    const std::string packed = raw_deflate(big);
    const unsigned DEFLATE = 8;
    struct Case {
        const char *what;
        std::string entry;
        int message;
    } cases[] = {
        {"block type 3", local_entry("f", "\x07", 0, DEFLATE, 0, 0x6000, 0x5521, 0), 78},
        {"a distance before the stream's start",
         local_entry("f", std::string("\x03\x02\x00", 3), 0, DEFLATE, 0, 0x6000, 0x5521, 0), 78},
        {"no final block", local_entry("f", std::string("\0\0\0\xFF\xFF", 5), 0, DEFLATE, 0, 0x6000, 0x5521, 0),
         75},
        {"stream cut short", local_entry("f", packed.substr(0, packed.size() / 2), crc_of(big), DEFLATE, 0, 0x6000,
                                         0x5521, big.size()),
         75},
        {"stored, one byte more declared",
         local_entry("f", "payload", crc_of("payload"), 0, 0, 0x6000, 0x5521, 8), 75},
        {"1 MiB inflated, one byte more declared",
         local_entry("f", packed, crc_of(big), DEFLATE, 0, 0x6000, 0x5521, big.size() + 1), 75},
        {"a byte after the stream", local_entry("f", packed + "x", crc_of(big), DEFLATE, 0, 0x6000, 0x5521, big.size()),
         76},
        {"stored, longer than declared", local_entry("f", "payload", crc_of("payload"), 0, 0, 0x6000, 0x5521, 3),
         77},
        {"1 MiB inflated, 1 KiB declared", local_entry("f", packed, crc_of(big), DEFLATE, 0, 0x6000, 0x5521, 1024),
         77},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        shell(scratch, "rm -rf out");
        EXPECT_EQ(extract_to_out(listed(c.entry)), 2);
        EXPECT_FALSE(exists(path("out/f")));
        EXPECT_EQ(box_texts(), std::vector<std::string>{folder_message(c.message, windows_path(path("out/f")))});
    }
}

TEST_F(ExtractTest, FolderEntriesAndDescriptors) {
    std::string descriptor = "PK\7\x08" + std::string(12, '\0');
    std::string archive =
        local_entry("d1/", "", 0) + local_entry("d2\\sub\\", "", 0) +
        local_entry("d3/", "xy", 0, 0, 0, 0x6000, 0x5521, 0) +           // 2 bytes skipped
        local_entry("d5/", "sixteen bytes...", crc_of("sixteen bytes...")) +  // data of its own
        local_entry("d4/", "", 0, 0, 8) + descriptor +                   // folder with descriptor
        local_entry("f.txt", "text", crc_of("text"), 0, 8) + descriptor + // file with descriptor
        local_entry("g.txt", "more", crc_of("more"));
    archive = listed(archive);
    ASSERT_EQ(extract_to_out(archive), 0) << testing::PrintToString(box_texts());
    for (const char *folder : {"d1", "d2/sub", "d3", "d4", "d5"}) EXPECT_TRUE(exists(path("out/") + folder));
    EXPECT_EQ(read_file(path("out/f.txt")), "text");
    EXPECT_EQ(read_file(path("out/g.txt")), "more");
    EXPECT_EQ(g.files_extracted, 2);
}

// The Unicode Path field gives the name wherever it lies in the local
// header's extra field: after other fields, across the end of the block
// that the walker reads at once, or behind a field longer than that block.
// A field that runs past the extra field's end ends the search, and the
// walk goes on after the extra field in every case.
TEST_F(ExtractTest, UnicodePathFieldAnywhereInTheExtraField) {
    const std::string stored = "cafe.txt";
    uLong crc = crc_of(stored);
    std::string path_data = std::string(1, '\1') + u32(crc) + "caf\xC3\xA9.txt";
    std::string path_field = u16(0x7075) + u16(path_data.size()) + path_data;
    auto padding = [](size_t size) { return u16(0xCAFE) + u16(size) + std::string(size, 'p'); };
    struct Case {
        std::string extra;
        const char *made;
    } cases[] = {
        {padding(5) + path_field, "caf\xC3\xA9.txt"},
        {padding(1000) + path_field, "caf\xC3\xA9.txt"},    // across the block's end
        {padding(3000) + path_field, "caf\xC3\xA9.txt"},    // behind a longer field
        {path_field + padding(2000), "caf\xC3\xA9.txt"},
        {padding(10) + "xyz", "cafe.txt"},                   // a stray tail
        {u16(0x7075) + u16(100) + path_data, "cafe.txt"},    // runs past the end
        {padding(2000) + u16(0x7075) + u16(3000) + path_data, "cafe.txt"},
    };
    for (const Case &c : cases) {
        std::string header = local_entry(stored, "data", crc_of("data"));
        header.replace(28, 2, u16(c.extra.size()));
        std::string entry = header.substr(0, 30 + stored.size()) + c.extra + "data";
        std::string archive = entry + local_entry("next.txt", "more", crc_of("more"));
        archive += central_directory(archive);
        shell(scratch, "rm -rf out");
        ASSERT_EQ(extract_to_out(archive), 0) << c.made << testing::PrintToString(box_texts());
        EXPECT_EQ(read_file(path("out/") + c.made), "data") << c.extra.size();
        EXPECT_EQ(read_file(path("out/next.txt")), "more") << c.extra.size();
    }
}

// Names that would climb out of the target folder, or that Windows would
// shorten (empty and "." components), are refused before anything is
// created for them; look-alikes stay legal.
TEST_F(ExtractTest, NamesThatLeaveTheTargetAreRefused) {
    struct Case {
        const char *name;
        bool refused;
    } cases[] = {
        {"../evil.txt", true},     {"a/../../evil.txt", true}, {"a\\..\\..\\evil.txt", true},
        {"a/.../evil.txt", true},  {"a/.. /evil.txt", true},   {"C:evil.txt", true},
        {"a/b:stream", true},      {"../", true},              {"sub/../../", true},
        {"a..b", false},           {"...txt", false},          {".profile", false},
        {"a/.x/b", false},         {"/rooted.txt", true},      {"a//b.txt", true},
        {"a/./b.txt", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_reset();
        shell(scratch, "rm -rf out");
        bool folder = c.name[strlen(c.name) - 1] == '/';
        std::string archive = local_entry(c.name, folder ? "" : "x", folder ? 0 : crc_of("x"));
        EXPECT_EQ(extract_to_out(listed(archive)), c.refused ? 2 : 0);
        if (c.refused)
            EXPECT_EQ(box_texts(), std::vector<std::string>{folder_message(folder ? 32 : 28, c.name)});
        EXPECT_FALSE(exists(path("evil.txt")));
        EXPECT_EQ(exists(path("out")), !c.refused);
    }
}

TEST_F(ExtractTest, TargetPathLimitsAndDrives) {
    // Target folder and name together may pass 260 characters: such a
    // path is taken in its long form, files and folder entries alike.
    std::string folder = path(std::string(60, 'd') + "/" + std::string(60, 'e'));
    shell(scratch, "mkdir -p " + folder);
    std::string name = std::string(99, 'n') + "/" + std::string(100, 'm');
    ASSERT_GT(folder.size() + 1 + name.size(), 300u);
    write_file(path("a.zip"), listed(local_entry(name, "x", crc_of("x"))));
    EXPECT_EQ(extract(path("a.zip"), folder), 0);
    EXPECT_EQ(read_file(folder + "/" + name), "x");
    std::string folder_name = std::string(199, 'f') + "/";
    write_file(path("a.zip"), listed(local_entry(folder_name, "", 0)));
    EXPECT_EQ(extract(path("a.zip"), folder), 0);
    EXPECT_TRUE(exists(folder + "/" + folder_name));
    // A name over 200 characters is refused as too long, whatever the path.
    write_file(path("a.zip"), listed(local_entry("f" + folder_name, "", 0)));
    EXPECT_EQ(extract(path("a.zip"), folder), 2);
    EXPECT_EQ(box_texts().back(), message(50));

    // A drive that does not exist is named alone; a mapped one works.
    host_reset();
    write_file(path("a.zip"), listed(local_entry("x/y.txt", "y", crc_of("y"))));
    EXPECT_EQ(extract(path("a.zip"), "Q:\\out"), 2);
    EXPECT_EQ(box_texts(), std::vector<std::string>{folder_message(45, "Q")});
    host_map_drive('Q', scratch, DRIVE_FIXED, "");
    EXPECT_EQ(extract(path("a.zip"), "Q:\\out"), 0);
    EXPECT_EQ(read_file(path("out/x/y.txt")), "y");
}

TEST_F(ExtractTest, OverwriteAnswers) {
    std::string archive = listed(local_entry("a.txt", "new a", crc_of("new a")) +
                          local_entry("b.txt", "new b", crc_of("new b")));
    struct Case {
        int overwrite_all;
        std::vector<int> answers;
        int result;
        const char *a, *b;
        size_t questions;
        int kept = 0;   // files counted as kept as they were
        int quiet = 0;  // no one to ask: kept unless overwritten
    } cases[] = {
        {1, {}, 0, "new a", "new b", 0},
        {0, {IDYES, IDYES}, 0, "new a", "new b", 2},
        {0, {IDNO, IDYES}, 0, "old a", "new b", 2, 1},
        {0, {IDCANCEL}, 1, "old a", "old b", 1},
        // The answers for all files hold for the rest of the run only.
        {0, {ID_YES_TO_ALL}, 0, "new a", "new b", 1},
        {0, {ID_NO_TO_ALL}, 0, "old a", "old b", 1, 2},
        {0, {IDNO, ID_YES_TO_ALL}, 0, "old a", "new b", 2, 1},
        {0, {}, 0, "old a", "old b", 0, 2, 1},
        {1, {}, 0, "new a", "new b", 0, 0, 1},
    };
    for (const Case &c : cases) {
        host_reset();
        shell(scratch, "rm -rf out && mkdir out && printf 'old a' > out/a.txt && printf 'old b' > out/b.txt");
        for (const char *name : {"c.txt", "d.txt"}) write_file(path("out/") + name, "old");
        host_answer_boxes(c.answers);
        g.overwrite_all = c.overwrite_all;
        g.quiet = c.quiet;
        EXPECT_EQ(extract_to_out(archive), c.result);
        g.quiet = 0;
        EXPECT_EQ(read_file(path("out/a.txt")), c.a);
        EXPECT_EQ(read_file(path("out/b.txt")), c.b);
        EXPECT_EQ(g.files_kept, c.kept);
        ASSERT_EQ(host_boxes().size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(host_boxes()[0].text, folder_message(16, windows_path(path("out/a.txt"))));
            EXPECT_EQ(host_boxes()[0].style, (UINT)MB_YESNOCANCEL);
        }
    }
    // After No to All, the next run asks again.
    host_reset();
    host_answer_boxes({ID_NO_TO_ALL});
    g.overwrite_all = 0;
    EXPECT_EQ(extract_to_out(archive), 0);
    host_answer_boxes({IDYES, IDNO});
    EXPECT_EQ(extract_to_out(archive), 0);
    EXPECT_EQ(host_boxes().size(), 3u);
    EXPECT_EQ(read_file(path("out/a.txt")), "new a");
}

// The overwrite prompt takes the packager's caption for its title; the
// damage report after it keeps the program's name.
TEST_F(ExtractTest, PromptTitleFollowsTheCaption) {
    std::string archive = listed(local_entry("a.txt", "new a", crc_of("new a")) +
                          local_entry("b.txt", "b", crc_of("not b")));
    struct Case {
        DWORD flags;
        const char *caption, *title;
    } cases[] = {
        {SFX_CAPTION, "Foo Setup", "Foo Setup"},
        {SFX_CAPTION, "", TITLE},
        {0, "Foo Setup", TITLE},
    };
    DWORD saved_flags = sfx_config.flags;
    char *saved_caption = g.caption;
    char caption[65];
    for (const Case &c : cases) {
        host_reset();
        shell(scratch, "rm -rf out && mkdir out && printf 'old a' > out/a.txt");
        host_answer_boxes({IDYES});
        g.overwrite_all = 0;
        sfx_config.flags = c.flags;
        lstrcpyA(caption, c.caption);
        g.caption = caption;
        EXPECT_EQ(extract_to_out(archive), 2);
        ASSERT_EQ(host_boxes().size(), 2u);
        EXPECT_EQ(host_boxes()[0].title, c.title) << "the overwrite prompt";
        // Errors of the run too.
        EXPECT_EQ(host_boxes()[1].title, c.title) << "the CRC error";
    }
    sfx_config.flags = saved_flags;
    g.caption = saved_caption;
}

// A file that was there before is replaced only by a complete, correct new
// one: whatever ends the run inside the entry (a full disk, an abort,
// damaged data, the archive's end), the old file is as it was and no
// temporary file is left beside it; a whole entry replaces it.
TEST_F(ExtractTest, FailedRunLeavesAnOverwrittenFileAsItWas) {
    std::string big(10000, 'z');
    std::string stored = local_entry("big", big, crc_of(big));
    struct Case {
        const char *what;
        std::string archive;
        int abort_at_pump;
        long disk_room;
        int result;
    } cases[] = {
        {"disk full", listed(stored), 0, 5000, 2},
        {"abort", listed(stored), 5, -1, 2},
        {"bad CRC", listed(local_entry("big", big, crc_of(big) ^ 1)), 0, -1, 2},
        {"archive ends inside the data", stored.substr(0, stored.size() - 100), 0, -1, 2},
        {"complete", listed(stored), 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host_reset();
        // The pump runs at every check: the entry, then a refill of the
        // input and a block handed over, in turn.
        host_set_tick_step(INTERFACE_INTERVAL);
        host_abort_at_pump(c.abort_at_pump);
        host_limit_writes(c.disk_room);
        shell(scratch, "rm -rf out && mkdir out && printf old > out/big");
        g.overwrite_all = 1;
        EXPECT_EQ(extract_to_out(c.archive), c.result) << testing::PrintToString(box_texts());
        EXPECT_EQ(read_file(path("out/big")), c.result == 0 ? big : "old");
        shell(scratch, "test \"$(ls out)\" = big");
        EXPECT_EQ(g.output_file, 0);
    }
}

// Whatever ends the run inside a new file's entry, no file is left under
// its name, and the exit code says why: 100,000 bytes (48 full blocks,
// written in batches of 16), stored and deflated, ended by an abort at a
// pump (the clock moving on, so that the pump runs at every refill of the
// input and every block handed over) in or at the end of a batch, a full
// disk, or the disk failing inside the stored data.
TEST_F(ExtractTest, FailedEntryLeavesNoFileUnderItsName) {
    std::string data;
    unsigned seed = 11;
    while (data.size() < 100000) {
        seed = seed * 1103515245 + 12345;
        data += seed & 0x10000 ? (char)(seed >> 17) : "meter folder "[(seed >> 17) % 13];
    }
    std::string stored = local_entry("big", data, crc_of(data));
    std::string deflated = local_entry("big", raw_deflate(data), crc_of(data), 8, 0, 0x6000, 0x5521,
                                       data.size());
    const size_t header = stored.size() - data.size();
    std::string write_error = folder_message(35, windows_path(path("out/big")));
    std::string read_error = folder_message(36, path("a.zip")) + " <2>";
    struct Case {
        const char *name;
        std::string archive;
        int abort_at_pump;
        long disk_room;
        std::vector<std::string> boxes;
        int exit_code;
        long long read_cut = -1;
    } cases[] = {
        // Stored: the pump's first call is the entry's, the second the
        // first 64 KB refill's; the k-th block's is call k + 2, and after
        // the second refill (call 35) call k + 3.  A batch is 32 blocks.
        {"stored, abort in the second batch", listed(stored), 40, -1, {}, EXIT_CANCELLED},
        {"deflated, abort in the second batch", listed(deflated), 40, -1, {}, EXIT_CANCELLED},
        {"stored, abort at the first batch's end", listed(stored), 34, -1, {}, EXIT_CANCELLED},
        {"stored, abort after the last block", listed(stored), 52, -1, {}, EXIT_CANCELLED},
        {"stored, disk full in the second batch", listed(stored), 0, 70000, {write_error}, EXIT_DISK_FULL},
        {"deflated, disk full in the second batch", listed(deflated), 0, 70000, {write_error}, EXIT_DISK_FULL},
        {"stored, the second refill fails", listed(stored), 0, -1, {read_error}, EXIT_FAILED,
         (long long)(header + 80000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host_reset();
        host_set_tick_step(INTERFACE_INTERVAL);
        host_abort_at_pump(c.abort_at_pump);
        host_limit_writes(c.disk_room);
        host_cut_reads_at(c.read_cut);
        shell(scratch, "rm -rf out");
        g.exit_code = 0;
        EXPECT_EQ(extract_to_out(c.archive), 2);
        EXPECT_EQ(box_texts(), c.boxes);
        EXPECT_EQ(g.exit_code, c.exit_code);
        shell(scratch, "test -z \"$(ls out)\"");
        EXPECT_EQ(g.output_file, 0);
    }
}

// The display and the pump run on the clock, not per block: a run of
// 100 stored blocks (4 refills of up to 64 KB, 100 blocks handed over and
// the entry's own check: 105 checks) pumps at every check when each read
// of the clock finds the interval passed, every fifth when it finds a
// fifth of it, and
// once (as the entry's file is made: the meter starts at 0) when the clock
// stands still.  A visible meter is moved only to a new position and ends
// at 100, counting the last, partial block too.
TEST_F(ExtractTest, DisplayAndPumpRunOnTheClock) {
    std::string data(100 * 2048 - 1000, 'p');
    std::string archive = listed(local_entry("p", data, crc_of(data)));
    struct Case {
        DWORD tick_step;
        int pumps;
    } cases[] = {{INTERFACE_INTERVAL, 105}, {INTERFACE_INTERVAL / 5, 21}, {0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tick_step);
        host_reset();
        host_set_tick_step(c.tick_step);
        g.meter_visible = 1;
        sfx_config.total_size = (DWORD)data.size();
        ASSERT_EQ(extract_to_out(archive), 0);
        EXPECT_EQ(host_pump_calls(), c.pumps);
        std::vector<unsigned long> positions;
        for (const std::string &call : host_window_calls())
            if (call.rfind("SendDlgItemMessageA 201 0x402 ", 0) == 0)
                positions.push_back(std::stoul(call.substr(30)));
        ASSERT_FALSE(positions.empty());
        if (c.tick_step == 0) EXPECT_EQ(positions, std::vector<unsigned long>{0});
        for (size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);
        if (c.tick_step == INTERFACE_INTERVAL) EXPECT_EQ(positions.back(), 100u);
        EXPECT_EQ(g.bytes_done, data.size());
    }
}

// A valid stream that yields no output (many empty blocks) still lets the
// user interface run as its input is read: an abort ends the run.
TEST_F(ExtractTest, AbortOnAStreamWithoutOutput) {
    std::string stream = empty_fixed_blocks(100000);
    std::string archive = listed(local_entry("e", stream, 0, 8, 0, 0x6000, 0x5521, 0));
    host_set_tick_step(INTERFACE_INTERVAL);
    host_abort_at_pump(3);
    EXPECT_EQ(extract_to_out(archive), 2);
    EXPECT_TRUE(host_boxes().empty());
    EXPECT_EQ(read_file(path("out/e")), "");
    // Not aborted, it extracts an empty file.
    host_reset();
    EXPECT_EQ(extract_to_out(archive), 0);
    EXPECT_TRUE(host_boxes().empty());
}

// Many small entries (three checks of the clock each: the entry, a refill
// and its one block), the clock letting the display run at every fifth
// check: the status line (meter hidden) names entries in their order,
// none twice, far fewer times than there are entries; a visible meter
// moves by the bytes of entries that fill no whole block.
TEST_F(ExtractTest, StatusLineAndMeterFollowSmallEntries) {
    std::string archive;
    for (int i = 0; i < 60; ++i)
        archive += local_entry("f" + std::to_string(i), "small", crc_of("small"));
    archive = listed(archive);
    for (int meter = 0; meter < 2; ++meter) {
        SCOPED_TRACE(meter);
        host_reset();
        host_set_tick_step(INTERFACE_INTERVAL / 5);
        g.meter_visible = meter;
        sfx_config.total_size = 60 * 5;
        ASSERT_EQ(extract_to_out(archive), 0);
        EXPECT_EQ(host_pump_calls(), 36);
        std::vector<int> shown;
        for (const std::string &call : host_window_calls()) {
            if (call.rfind("SetDlgItemTextW 109 Unzipping f", 0) == 0)
                shown.push_back(std::stoi(call.substr(31)));
            if (call.rfind("SendDlgItemMessageA 201 0x402 ", 0) == 0)
                shown.push_back(std::stoi(call.substr(30)));
        }
        EXPECT_GE(shown.size(), 30u);
        EXPECT_LE(shown.size(), 36u);
        for (size_t i = 1; i < shown.size(); ++i)
            if (meter) EXPECT_GE(shown[i], shown[i - 1]);
            else EXPECT_GT(shown[i], shown[i - 1]);
        EXPECT_GE(shown.back(), meter ? 90 : 55);
    }
}

// After a run, a fatal error lands on the recovery point that was in
// force before it.
TEST_F(ExtractTest, RunRestoresTheOuterRecoveryPoint) {
    write_file(path("a.zip"), end_record());
    set_text(g.own_path, path("a.zip").c_str());
    open_archive_file();
    set_text(g.target_folder, path("out").c_str());
    volatile int landings = 0;
    if (setjmp(g.recovery_point) == 0) {
        EXPECT_EQ(run_extraction(), 0);
        fatal_error("after the run");
    } else {
        ++landings;
    }
    EXPECT_EQ(landings, 1);
}

// Archives encrypted by Info-ZIP zip, with the password and without it.
class DecryptTest : public ExtractTest {
protected:
    void make_encrypted(const char *options) {
        make_tree(scratch);
        shell(scratch, std::string("cd src && zip -q -r -P secret ") + options + " ../a.zip .");
    }
    // The password as the dialog takes it: UTF-16 text, kept in its forms.
    void set_password(const std::string &typed) {
        ASSERT_TRUE(store_password((const WCHAR *)host_utf16(typed).c_str()));
    }
};

TEST_F(DecryptTest, RightPasswordExtractsStoredAndDeflated) {
    for (const char *options : {"-0", "-9"}) {
        SCOPED_TRACE(options);
        shell(scratch, "rm -rf src a.zip out");
        make_encrypted(options);
        set_password("secret");
        EXPECT_EQ(extract(path("a.zip"), path("out")), 0) << testing::PrintToString(box_texts());
        expect_tree_extracted(path("out"));
        forget_password();
    }
}

TEST_F(DecryptTest, StreamedEncryptedArchiveRewrittenByTheBuildingTool) {
    make_tree(scratch);
    shell(scratch, "cd src && zip -q -r -P secret - . | cat > ../streamed.zip");
    shell(scratch, TARSEL_TOOLS_DIR "/sfxbuild --stub " TARSEL_SOURCE_DIR
                   "/build/bin/stub.exe -o built.exe streamed.zip");
    // The built file's record, as the stub would find it in itself.
    std::string built = read_file(path("built.exe"));
    size_t at = built.find(std::string("KRT\1sfx\2", 8));
    ASSERT_NE(at, std::string::npos);
    copy_bytes(&sfx_config, built.data() + at, sizeof(SfxConfig));
    set_password("secret");
    EXPECT_EQ(extract(path("built.exe"), path("out")), 0) << testing::PrintToString(box_texts());
    expect_tree_extracted(path("out"));
}

TEST_F(DecryptTest, MissingOrWrongPassword) {
    make_encrypted("-9");
    EXPECT_EQ(extract(path("a.zip"), path("out")), 2);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(5)});

    // A wrong password is asked for again; Cancel ends the run.
    host_reset();
    set_password("wrong");
    host_answer_passwords({"still wrong"});
    EXPECT_EQ(extract(path("a.zip"), path("out")), 1);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{message(6), message(6)}));

    // The right one, typed after two wrong ones, extracts everything.
    shell(scratch, "rm -rf out");
    host_reset();
    host_answer_passwords({"again wrong", "secret"});
    EXPECT_EQ(extract(path("a.zip"), path("out")), 0);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{message(6), message(6)}));
    expect_tree_extracted(path("out"));
}

// About one wrong password in 256 passes the check byte: the entry's data
// then does not come out right, the file written under it is removed and
// the password asked for again.
TEST_F(DecryptTest, WrongPasswordThatPassesTheCheckByte) {
    std::string text(5000, 't');
    write_file(path("t.txt"), text);
    write_file(path("u.txt"), "u");
    shell(scratch, "zip -q -P secret a.zip t.txt u.txt");
    std::string archive = read_file(path("a.zip"));
    copy_bytes(&g.local_header, archive.data() + 4, sizeof g.local_header);
    g.has_descriptor = (g.local_header.gp_flags & 8) != 0;
    std::string candidate;
    for (int i = 0; i < 5000 && candidate.empty(); ++i) {
        set_password(("guess" + std::to_string(i)).c_str());
        if (verify_encryption_header((const BYTE *)archive.data() + 30 + 5) == 0) candidate = g.password;
        forget_password();
    }
    ASSERT_FALSE(candidate.empty());
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "typed again");
        shell(scratch, "rm -rf out");
        host_reset();
        set_password(candidate.c_str());
        host_answer_passwords(cancel ? std::vector<std::string>{} : std::vector<std::string>{"secret"});
        EXPECT_EQ(extract(path("a.zip"), path("out")), cancel ? 1 : 0);
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(6)});
        EXPECT_EQ(exists(path("out/t.txt")), !cancel);
        if (!cancel) EXPECT_EQ(read_file(path("out/t.txt")), text);
        EXPECT_EQ(g.files_extracted, cancel ? 0 : 2);
    }
}

TEST_F(DecryptTest, EmptyEncryptedEntryAndCheckByteRule) {
    // An encrypted empty file is its 12-byte header alone.
    write_file(path("empty"), "");
    shell(scratch, "zip -q -P pw a.zip empty");
    set_password("pw");
    EXPECT_EQ(extract(path("a.zip"), path("out")), 0) << testing::PrintToString(box_texts());
    EXPECT_TRUE(exists(path("out/empty")));
    EXPECT_EQ(read_file(path("out/empty")), "");

    // The check byte: DOS time with a descriptor, CRC without.
    BYTE header[12] = {};
    init_keys("pw");
    BYTE plain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xAB};
    for (int i = 0; i < 12; ++i) {
        header[i] = (BYTE)(plain[i] ^ decrypt_byte());
        update_keys(plain[i]);
    }
    g.local_header.mod_time = 0xAB00;
    g.local_header.crc32 = 0x12000000;
    g.has_descriptor = 1;
    EXPECT_EQ(verify_encryption_header(header), 0);
    g.has_descriptor = 0;
    EXPECT_EQ(verify_encryption_header(header), -1);
    g.local_header.crc32 = 0xAB000000;
    EXPECT_EQ(verify_encryption_header(header), 0);
}

// `data` under the traditional cipher keyed by the bytes of `password`,
// behind an encryption header whose first 11 bytes come from `seed`.
std::string encrypt_traditional(const std::string &password, const std::string &data, unsigned long crc,
                                unsigned seed) {
    init_keys(password.c_str());
    std::string plain;
    for (int i = 0; i < 11; ++i) plain += (char)((seed >> (i % 4 * 8)) ^ (unsigned)i * 37u);
    plain += (char)(crc >> 24);
    plain += data;
    std::string out;
    for (char c : plain) {
        out += (char)((BYTE)c ^ decrypt_byte());
        update_keys((BYTE)c);
    }
    return out;
}

// What a password typed in any script opens.  Files that sfxbuild built
// are encrypted with its UTF-8 bytes and open on every code page, with
// either cipher; an archive that Info-ZIP's zip made with the bytes of
// code page 1252 (or of 437, the OEM code page beside it) opens when the
// same text is typed under 1252, and not under 932, which cannot spell it.
TEST_F(DecryptTest, PasswordFormsOnEveryCodePage) {
    const std::string mixed = "S\xc3\xa9same-ouvre-toi 42 \xe6\x97\xa5\xe6\x9c\xac";  // Sésame-ouvre-toi 42 日本
    const std::string sesame = "S\xc3\xa9same";
    struct Case {
        const char *what;
        std::string maker;   // "traditional" or "aes256": sfxbuild; "zip": zip -P `bytes`
        std::string bytes;
        UINT code_page;
        std::string typed;
        bool opens;
    } cases[] = {
        {"built here, traditional, 1252", "traditional", "", 1252, mixed, true},
        {"built here, traditional, 932", "traditional", "", 932, mixed, true},
        {"built here, AES, 1252", "aes256", "", 1252, mixed, true},
        {"built here, AES, 932", "aes256", "", 932, mixed, true},
        {"zip with 1252 bytes, 1252", "zip", "S\xe9same", 1252, sesame, true},
        {"zip with 437 bytes, 1252", "zip", "S\x82same", 1252, sesame, true},
        {"zip with 932 bytes, 932", "zip", "\x93\xfa\x96\x7b", 932, "\xe6\x97\xa5\xe6\x9c\xac", true},
        {"zip with 1252 bytes, 932", "zip", "S\xe9same", 932, sesame, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        shell(scratch, "rm -rf src out a.zip built.exe");
        make_tree(scratch);
        std::string archive = path("a.zip");
        fill_bytes(&sfx_config, 0, sizeof sfx_config);
        if (c.maker == "zip") {
            shell(scratch, "cd src && zip -q -r -P '" + c.bytes + "' ../a.zip .");
        } else {
            write_file(path("pw.txt"), c.typed + "\n");
            shell(scratch, TARSEL_TOOLS_DIR "/sfxbuild --stub " TARSEL_SOURCE_DIR
                           "/build/bin/stub.exe -q -o built.exe --password-file pw.txt --encryption " +
                               c.maker + " src");
            archive = path("built.exe");
            std::string built = read_file(archive);
            size_t at = built.find(std::string("KRT\1sfx\2", 8));
            ASSERT_NE(at, std::string::npos);
            copy_bytes(&sfx_config, built.data() + at, sizeof(SfxConfig));
        }
        host_reset();
        host_set_code_page(c.code_page);
        set_password(c.typed);
        EXPECT_EQ(extract(archive, path("out")), c.opens ? 0 : 1);
        EXPECT_EQ(box_texts(), c.opens ? std::vector<std::string>{} : std::vector<std::string>{message(6)});
        if (c.opens) expect_tree_extracted(path("out"));
        forget_password();
    }
}

// A form of the password that passes the check byte but whose data comes
// out wrong is followed by the next form before the user is asked again:
// here the UTF-8 form passes the check byte of an entry encrypted with
// the bytes of code page 1252.
TEST_F(DecryptTest, NextFormAfterACheckByteThatPassedOnWrongData) {
    const std::string typed = "S\xc3\xa9same", ansi = "S\xe9same", text = "the plain text of t.txt\n";
    unsigned long crc = crc_of(text);
    g.local_header.crc32 = (DWORD)crc;
    g.has_descriptor = 0;
    std::string encrypted;
    for (unsigned seed = 0; seed < 100000 && encrypted.empty(); ++seed) {
        std::string candidate = encrypt_traditional(ansi, text, crc, seed);
        set_password(typed);
        if (verify_encryption_header((const BYTE *)candidate.data()) == 0) encrypted = candidate;
        forget_password();
    }
    ASSERT_FALSE(encrypted.empty());
    write_file(path("a.zip"), listed(local_entry("t.txt", encrypted, crc, 0, 1, 0x6000, 0x5521, text.size())));
    set_password(typed);
    EXPECT_EQ(extract(path("a.zip"), path("out")), 0) << testing::PrintToString(box_texts());
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
    EXPECT_EQ(read_file(path("out/t.txt")), text);
    EXPECT_EQ(g.files_extracted, 1);
}

// Archives encrypted with AES by 7-Zip, which writes AE-2 entries (CRC-32
// zero); their AE-1 form is the same archive with the AES field's version
// 1 and the real CRC-32 in both headers.  Every run checks the walk
// against the directory.
class AesTest : public DecryptTest {
protected:
    std::string make_aes(const std::string &options) {
        make_tree(scratch);
        shell(scratch, "cd src && 7z a -tzip -bd -bso0 -psecret " + options + " ../a.zip .");
        return read_file(path("a.zip"));
    }
    int run(const std::string &archive) {
        write_file(path("a.zip"), archive);
        sfx_config.end_offset = (DWORD)archive.rfind("PK\5\6");
        return extract(path("a.zip"), path("out"));
    }
    // Where each entry's local header and central record lie.
    struct Record {
        std::string name;
        size_t local, central;
    };
    static std::vector<Record> records(const std::string &zip) {
        std::vector<Record> list;
        size_t at = zip.rfind("PK\5\6");
        size_t central = get32(zip, at + 16);
        for (unsigned i = 0; i < get16(zip, at + 10); ++i) {
            std::string name = zip.substr(central + 46, get16(zip, central + 28));
            list.push_back({name, get32(zip, central + 42), central});
            central += 46 + name.size() + get16(zip, central + 30) + get16(zip, central + 32);
        }
        return list;
    }
    static unsigned get16(const std::string &s, size_t at) {
        return (unsigned char)s[at] | (unsigned char)s[at + 1] << 8;
    }
    static size_t get32(const std::string &s, size_t at) { return get16(s, at) | (size_t)get16(s, at + 2) << 16; }
    // The offset of the AES field's data in the extra field at `extra`.
    static size_t aes_field(const std::string &s, size_t extra, size_t length) {
        for (size_t at = extra; at + 4 <= extra + length; at += 4 + get16(s, at + 2))
            if (get16(s, at) == 0x9901) return at + 4;
        ADD_FAILURE() << "no AES field";
        return 0;
    }
    static size_t local_field(const std::string &s, const Record &r) {
        return aes_field(s, r.local + 30 + get16(s, r.local + 26), get16(s, r.local + 28));
    }
    static size_t central_field(const std::string &s, const Record &r) {
        return aes_field(s, r.central + 46 + get16(s, r.central + 28), get16(s, r.central + 30));
    }
    static size_t data_start(const std::string &s, const Record &r) {
        return r.local + 30 + get16(s, r.local + 26) + get16(s, r.local + 28);
    }
    std::string to_ae1(std::string zip) {
        for (const Record &r : records(zip)) {
            if (r.name.back() == '/') continue;
            std::string crc = u32(crc_of(read_file(path("src/") + r.name)));
            zip.replace(r.local + 14, 4, crc);
            zip.replace(r.central + 16, 4, crc);
            zip[local_field(zip, r)] = 1;
            zip[central_field(zip, r)] = 1;
        }
        return zip;
    }
    static Record record_of(const std::string &zip, const std::string &name) {
        for (const Record &r : records(zip))
            if (r.name == name) return r;
        ADD_FAILURE() << name;
        return {};
    }
};

TEST_F(AesTest, EveryStrengthAndFormExtractsLikeItsSource) {
    for (const char *options : {"-mem=AES256", "-mem=AES128 -mm=Copy", "-mem=AES192 -mx=1"}) {
        shell(scratch, "rm -rf src a.zip");
        std::string ae2 = make_aes(options);
        ASSERT_EQ(records(ae2).front().name.empty(), false);
        for (bool ae1 : {false, true}) {
            SCOPED_TRACE(std::string(options) + (ae1 ? " AE-1" : " AE-2"));
            shell(scratch, "rm -rf out");
            host_reset();
            set_password("secret");
            EXPECT_EQ(run(ae1 ? to_ae1(ae2) : ae2), 0) << testing::PrintToString(box_texts());
            expect_tree_extracted(path("out"));
            forget_password();
        }
    }
}

// The verifier refuses a wrong password before any file is made; it is
// asked for again until the right one or Cancel.
TEST_F(AesTest, WrongPasswordIsAskedAgain) {
    std::string zip = make_aes("-mem=AES256");
    set_password("wrong");
    host_answer_passwords({"still wrong"});
    EXPECT_EQ(run(zip), 1);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{message(6), message(6)}));
    EXPECT_FALSE(exists(path("out/random")));

    shell(scratch, "rm -rf out");
    host_reset();
    set_password("wrong");
    host_answer_passwords({"secret"});
    EXPECT_EQ(run(zip), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{message(6)});
    expect_tree_extracted(path("out"));
}

// Data that does not come out as it went in fails on the authentication
// code, whether the change would decode or not, and the file is removed;
// an AE-1 entry's CRC-32 is checked too.
TEST_F(AesTest, DamageFailsOnTheAuthenticationCode) {
    std::string made = make_aes("-mem=AES256 -mm=Copy");
    Record r = record_of(made, "sub/b2049");
    size_t data = data_start(made, r) + 16 + 2, tag = data + 2049;
    struct {
        const char *what;
        bool ae1;
        size_t flip, crc_at;
        int message;
    } cases[] = {
        {"a byte of the data", false, data + 1000, 0, 41},
        {"the data's last byte", false, tag - 1, 0, 41},
        {"a byte of the code", false, tag + 9, 0, 41},
        {"an AE-1 entry's data", true, data, 0, 41},
        {"an AE-1 entry's CRC-32", true, 0, r.local + 14, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        shell(scratch, "rm -rf out");
        host_reset();
        set_password("secret");
        std::string zip = c.ae1 ? to_ae1(made) : made;
        if (c.flip) zip[c.flip] ^= 0x20;
        if (c.crc_at) {
            zip[c.crc_at] ^= 1;
            zip[r.central + 16] ^= 1;
        }
        EXPECT_EQ(run(zip), 2);
        std::string shown = c.message == 41 ? folder_message(41, windows_path(path("out/sub/b2049")))
                                            : box_texts().empty() ? "" : box_texts().back();
        EXPECT_EQ(box_texts(), std::vector<std::string>{shown});
        if (c.message == 30) EXPECT_NE(shown.find("Bad CRC"), std::string::npos);
        EXPECT_FALSE(exists(path("out/sub/b2049")));
        forget_password();
    }

    // Data too short for salt, verifier and code ends early.
    shell(scratch, "rm -rf out");
    host_reset();
    set_password("secret");
    Record one = record_of(made, "one");
    std::string zip = made;
    zip.replace(one.local + 18, 4, u32(16 + 2 + 9));
    zip.replace(one.central + 20, 4, u32(16 + 2 + 9));
    EXPECT_EQ(run(zip), 2);
    EXPECT_EQ(box_texts(), std::vector<std::string>{folder_message(75, windows_path(path("out/one")))});
    EXPECT_FALSE(exists(path("out/one")));
}

// The verifier takes one wrong password in 65,536: a code that does not
// match on the first entry that a newly typed password opens is taken for
// a wrong password and asked again; the same text typed again, or a code
// that fails once an entry has come out right, is damage.
TEST_F(AesTest, FirstCodeThatFailsAsksAgainOnce) {
    std::string made = make_aes("-mem=AES256 -mm=Copy");
    Record first = {"", made.size(), 0};
    for (const Record &r : records(made))
        if (r.name.back() != '/' && r.local < first.local) first = r;
    // The last byte of the first file's code.
    std::string zip = made;
    zip[data_start(made, first) + get32(made, first.local + 18) - 1] ^= 0x20;
    std::string shown = folder_message(41, windows_path(path("out/" + first.name)));
    struct {
        const char *what;
        std::vector<std::string> answers;
        int result;
        std::vector<std::string> boxes;
    } cases[] = {
        {"cancelled", {}, 1, {message(6)}},
        {"the same text again", {"secret"}, 2, {message(6), shown}},
        {"another text, then the same", {"other", "other"}, 1, {message(6), message(6), message(6)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        shell(scratch, "rm -rf out");
        host_reset();
        set_password("secret");
        host_answer_passwords(c.answers);
        EXPECT_EQ(run(zip), c.result);
        EXPECT_EQ(box_texts(), c.boxes);
        EXPECT_FALSE(exists(path("out/" + first.name)));
        forget_password();
    }
}

// Method 99 and the AES field must be the directory's; an AES field of a
// version, strength or method not known is refused as a method.
TEST_F(AesTest, AesFieldAgreesWithTheDirectory) {
    std::string made = make_aes("-mem=AES256");
    Record r = record_of(made, "one");
    size_t local = local_field(made, r), central = central_field(made, r);
    struct {
        const char *what;
        size_t at;
        char value;
        size_t also;
        int message;
    } cases[] = {
        {"local strength", local + 4, 1, 0, 31},
        {"directory's version", central, 1, 0, 31},
        {"directory's method", r.central + 10, 8, 0, 31},
        {"local method", r.local + 8, 8, 0, 31},
        {"strength 4 in both", local + 4, 4, central + 4, 29},
        {"version 3 in both", local, 3, central, 29},
        {"method 12 in both", local + 5, 12, central + 5, 29},
        {"vendor in both", local + 2, 'B', central + 2, 29},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        shell(scratch, "rm -rf out");
        host_reset();
        set_password("secret");
        std::string zip = made;
        zip[c.at] = c.value;
        if (c.also) zip[c.also] = c.value;
        EXPECT_EQ(run(zip), 2);
        EXPECT_EQ(box_texts(), std::vector<std::string>{message(c.message)});
        EXPECT_FALSE(exists(path("out/one")));
        forget_password();
    }
}

// A run killed while it replaced a file leaves its temporary file in the
// folder; the next run of the same file removes it, and only it.
TEST_F(ExtractTest, NextRunRemovesAKilledRunsLeftover) {
    shell(scratch, "mkdir out && printf old > out/a.txt && printf theirs > out/tsx1.tmp");
    // The killed run: its replacement made, never finished.
    set_text(g.own_path, path("a.zip"));
    set_text(g.entry_name, path("out/a.txt"));
    g.target_attributes = FILE_ATTRIBUTE_NORMAL;
    create_output_file();
    _lclose(g.output_file);
    g.output_file = 0;
    std::string leftover = text_of(g.replacement_path);
    ASSERT_TRUE(exists(leftover));
    ASSERT_EQ(leftover.size(), path("out/tsx0000.tmp").size()) << leftover;
    ASSERT_EQ(leftover.rfind(path("out/tsx"), 0), 0u) << leftover;
    write_file(leftover, "partial");

    write_file(path("a.zip"), listed(local_entry("a.txt", "alpha", crc_of("alpha"))));
    g.overwrite_all = 1;
    ASSERT_EQ(extract(path("a.zip"), path("out")), 0);
    EXPECT_EQ(read_file(path("out/a.txt")), "alpha");
    EXPECT_FALSE(exists(leftover));
    EXPECT_EQ(read_file(path("out/tsx1.tmp")), "theirs");
    shell(scratch, "test \"$(ls out | tr '\\n' ' ')\" = 'a.txt tsx1.tmp '");
}
