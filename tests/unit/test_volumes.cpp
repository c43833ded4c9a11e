// Spanned archives on the host: disk labels, volume names, and whole runs
// over sets made by the building tool, with the disk in drive A: changed
// when a prompt asks for it.
#include "tests/unit/support.h"
#include "ui/ui.h"

namespace {

std::string disk_folder[8];
int last_disk = 3;
int next_answer_to_missing = IDRETRY;
bool insert_wrong_disk_once = false;

void insert_disk(int n) {
    host_map_drive('A', disk_folder[n], DRIVE_REMOVABLE, "PKBACK# 00" + std::to_string(n));
}

// Plays the user: inserts the disk that a prompt asks for.
int insert_asked_disk(const RecordedBox &box) {
    if (box.text == "Please insert last disk of set in drive A:.") {
        insert_disk(last_disk);
        return IDOK;
    }
    int wanted = 0;
    if (sscanf(box.text.c_str(), "Please insert disk %d", &wanted) == 1) {
        if (insert_wrong_disk_once && wanted == 2) {
            insert_wrong_disk_once = false;
            insert_disk(wanted == 3 ? 2 : 3);
        } else {
            insert_disk(wanted);
        }
        return IDOK;
    }
    if (box.text.rfind("The disk in the drive appears", 0) == 0) {
        int answer = next_answer_to_missing;
        if (answer == IDRETRY) insert_disk(3);
        next_answer_to_missing = IDRETRY;
        return answer;
    }
    return IDOK;
}

}  // namespace

// The sets are built from the stub without its translations (--language
// en) on disks of 175 KiB (240 KiB where the first disk must hold two
// entries), so that the first disk holds as much of the archive as the
// tests expect beside the stub's 107 KiB and their disks fall where they do.
class VolumeTest : public CoreTest {
protected:
    // Makes a spanned set of three disks from a folder of random files.
    void make_set(bool exe_volumes) {
        shell(scratch, "mkdir -p src dist && python3 -c \"import random\n"
                       "r=random.Random(3)\n"
                       "for i in range(6): open('src/f%d.bin'%i,'wb').write(r.randbytes(60000))\"");
        shell(scratch, "cd src && zip -q -0 -r ../in.zip .");
        shell(scratch, std::string(TARSEL_TOOLS_DIR "/sfxbuild --stub " TARSEL_SOURCE_DIR
                                   "/build/bin/stub.exe --language en -o dist/setup.exe --spanned "
                                   "--volume-size 175k ") +
                           (exe_volumes ? "--exe-volumes " : "") + "in.zip");
        use_set(exe_volumes);
    }

    // Takes the set in dist/ as the one in drive A:, disk 1 inserted.
    void use_set(bool exe_volumes) {
        disk_folder[1] = path("dist");
        last_disk = 1;
        while (last_disk + 1 < 8 && exists(path("dist/setup.disk" + std::to_string(last_disk + 1)))) {
            ++last_disk;
            disk_folder[last_disk] = path("dist/setup.disk" + std::to_string(last_disk));
        }
        std::string built = read_file(path("dist/setup.exe"));
        size_t at = built.find(std::string("KRT\1sfx\2", 8));
        ASSERT_NE(at, std::string::npos);
        copy_bytes(&sfx_config, built.data() + at, sizeof(SfxConfig));
        g.spanned = 1;
        g.exe_volumes = exe_volumes;
        set_text(g.own_path, "A:\\setup.exe");
        insert_disk(1);
        host_set_box_hook(insert_asked_disk);
    }

    int run_set() {
        set_text(g.target_folder, path("out").c_str());
        if (setjmp(g.recovery_point) != 0) return -1;
        open_volume(1, 1);  // as start-up does
        return run_extraction();
    }

    std::vector<std::string> prompts() const {
        std::vector<std::string> texts;
        for (const RecordedBox &box : host_boxes()) texts.push_back(box.text);
        return texts;
    }

    void expect_extracted() {
        for (int i = 0; i < 6; ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            EXPECT_TRUE(read_file(path("out/" + name)) == read_file(path("src/" + name))) << name;
        }
    }
};

TEST_F(VolumeTest, LabelsNameTheirDisk) {
    struct Case {
        const char *label;
        bool readable;
        DWORD number;
    } cases[] = {
        {"PKBACK# 001", true, 1},    {"PKBACK#.001", true, 1},  {"PKBACK# 12A", true, 12},
        {"PKBACK# 65535", true, 65535}, {"PKBACK# 65536", true, 65536},
        {"pkback# 001", true, 0xFFFF}, {"PKBACK#001", true, 0xFFFF}, {"PKBACK# ", true, 0xFFFF},
        {"", false, 0xFFFF},
    };
    for (const Case &c : cases) {
        host_map_drive('A', scratch, DRIVE_REMOVABLE, c.label, c.readable);
        const WCHAR drive[] = {'A', ':', 0};
        EXPECT_EQ(read_disk_number(drive), c.number) << c.label;
    }
}

TEST_F(VolumeTest, VolumeNamesReplaceTheExtension) {
    struct Case {
        const char *own, *exe, *zip;
    } cases[] = {
        {"A:\\setup.exe", "A:\\setup.EXE", "A:\\setup.ZIP"},
        {"A:\\dir.v2\\setup", "A:\\dir.v2\\setup.EXE", "A:\\dir.v2\\setup.ZIP"},
        {"A:\\a.b.c", "A:\\a.b.EXE", "A:\\a.b.ZIP"},
        {"setup", "setup.EXE", "setup.ZIP"},
    };
    for (const Case &c : cases) {
        set_text(g.own_path, c.own);
        WCHAR name[LONG_PATH_ROOM];
        volume_file_name(name, 1);
        EXPECT_EQ(text_of(name), c.exe);
        volume_file_name(name, 0);
        EXPECT_EQ(text_of(name), c.zip);
    }
}

TEST_F(VolumeTest, ZipVolumesExtractDiskByDisk) {
    make_set(false);
    EXPECT_EQ(run_set(), 0) << testing::PrintToString(prompts());
    expect_extracted();
    // The last disk first, for the directory, then the disks in order.
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Please insert last disk of set in drive A:.",
                                                   "Please insert disk 1 in drive A:.",
                                                   "Please insert disk 2 in drive A:.",
                                                   "Please insert disk 3 in drive A:."}));
    EXPECT_EQ(g.current_disk, 3);
}

// A set that fits on its first disk: that disk is the last, so the run
// reads the directory and the entries from it without a prompt.
TEST_F(VolumeTest, OneDiskSetAsksForNothing) {
    shell(scratch, "mkdir -p src && printf 'small' > src/a.txt");
    for (bool exe_volumes : {false, true}) {
        SCOPED_TRACE(exe_volumes);
        host_reset();
        shell(scratch, std::string("rm -rf dist out && mkdir dist && " TARSEL_BINARY_DIR "/bin/sfxbuild --stub "
                                   TARSEL_SOURCE_DIR "/build/bin/stub.exe --language en -o dist/setup.exe "
                                   "--spanned --volume-size 175k ") + (exe_volumes ? "--exe-volumes " : "") + "src");
        use_set(exe_volumes);
        ASSERT_EQ(last_disk, 1);
        EXPECT_EQ(run_set(), 0) << testing::PrintToString(prompts());
        EXPECT_EQ(read_file(path("out/a.txt")), "small");
        EXPECT_TRUE(prompts().empty()) << testing::PrintToString(prompts());
    }
}

// Disk 2 replaced by an ordinary ZIP file of another origin, labelled as
// disk 2.  Disk 1 holds empty files only, so it ends between two records
// and the walk reads disk 2's first record as a local header; a large
// file after them puts the directory on disk 3 alone.  Disk 2's entry is
// not one the directory lists there, and the run ends naming disk 2
// before the entry is made.
TEST_F(VolumeTest, ForeignDiskCreatesNothing) {
    shell(scratch, "mkdir -p dist foreign && python3 -c \"import random, zipfile\n"
                   "z = zipfile.ZipFile('in.zip', 'w')\n"
                   "for i in range(600): z.writestr('e%03d-' % i + '0' * 100, b'')\n"
                   "z.writestr('big.bin', random.Random(1).randbytes(200000))\"");
    shell(scratch, TARSEL_BINARY_DIR "/bin/sfxbuild --stub " TARSEL_SOURCE_DIR
                   "/build/bin/stub.exe --language en -o dist/setup.exe --spanned --volume-size 175k in.zip");
    shell(scratch, "cd foreign && printf 'not of this set' > foreign.txt && zip -q ../foreign.zip foreign.txt && "
                   "mv ../foreign.zip ../dist/setup.disk2/setup.ZIP");
    use_set(false);
    ASSERT_EQ(last_disk, 3);
    EXPECT_EQ(run_set(), 2) << testing::PrintToString(prompts());
    EXPECT_EQ(host_boxes().back().text, "No disk or invalid disk in drive.\nPlease insert disk number 2.");
    EXPECT_FALSE(exists(path("out/foreign.txt")));
    // Disk 1's entries were written before.
    EXPECT_TRUE(exists(path("out/e000-" + std::string(100, '0'))));
}

// Disk 2 of another set in disk 2's place: the other set holds the same
// files under other names of the same length, so its disk 2 lines up
// with this set's byte for byte but for the names of the entries that
// start there.  The walk reads them, but the directory on the last disk
// lists others: the run ends naming disk 2.
TEST_F(VolumeTest, DiskOfAnotherArchiveIsNamed) {
    make_set(false);
    shell(scratch, "python3 -c \"d=open('in.zip','rb').read()\n"
                   "for i in range(6): d=d.replace(b'f%d.bin'%i,b'g%d.bin'%i)\n"
                   "open('other.zip','wb').write(d)\"");
    shell(scratch, "mkdir -p other && " TARSEL_TOOLS_DIR "/sfxbuild --stub " TARSEL_SOURCE_DIR
                   "/build/bin/stub.exe --language en -o other/setup.exe --spanned --volume-size 175k other.zip");
    disk_folder[2] = path("other/setup.disk2");
    EXPECT_EQ(run_set(), 2);
    ASSERT_FALSE(host_boxes().empty());
    EXPECT_EQ(host_boxes().back().text, "No disk or invalid disk in drive.\nPlease insert disk number 2.");
    EXPECT_EQ(host_boxes().back().style, (UINT)MB_ICONERROR);
    EXPECT_EQ(read_file(path("out/f0.bin")), read_file(path("src/f0.bin")));
}

TEST_F(VolumeTest, ExeVolumesWithAWrongAndAMissingDisk) {
    make_set(true);
    insert_wrong_disk_once = true;  // disk 3 first when disk 2 is asked for
    EXPECT_EQ(run_set(), 0) << testing::PrintToString(prompts());
    expect_extracted();
    std::vector<std::string> texts = prompts();
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[2], "Please insert disk 2 in drive A:.");
    EXPECT_EQ(texts[3], "Please insert disk 2 in drive A:.");
}

TEST_F(VolumeTest, MissingDiskRetryIgnoreAndAbort) {
    make_set(false);
    // Disk 3 is asked for while the drive is empty: Retry after inserting.
    host_set_box_hook([](const RecordedBox &box) {
        if (box.text == "Please insert disk 3 in drive A:.") {
            host_map_drive('A', "/nonexistent", DRIVE_REMOVABLE, "", false);
            return IDOK;
        }
        return insert_asked_disk(box);
    });
    EXPECT_EQ(run_set(), 0);
    expect_extracted();
    EXPECT_EQ(prompts().back(),
              "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk number 3.");
    EXPECT_EQ(host_boxes().back().style, (UINT)(MB_ABORTRETRYIGNORE | MB_ICONQUESTION));

    // Abort ends the run without a further box.
    host_reset();
    shell(scratch, "rm -rf out");
    insert_disk(1);
    next_answer_to_missing = IDABORT;
    host_set_box_hook([](const RecordedBox &box) {
        if (box.text == "Please insert disk 2 in drive A:.") {
            host_map_drive('A', disk_folder[2], DRIVE_REMOVABLE, "", true);  // no label
            return IDOK;
        }
        return insert_asked_disk(box);
    });
    EXPECT_EQ(run_set(), 2);
    EXPECT_EQ(prompts().size(), 4u);

    // Ignore takes the unlabelled disk for the wanted one.
    host_reset();
    shell(scratch, "rm -rf out");
    insert_disk(1);
    next_answer_to_missing = IDIGNORE;
    host_set_box_hook([](const RecordedBox &box) {
        if (box.text == "Please insert disk 2 in drive A:.") {
            host_map_drive('A', disk_folder[2], DRIVE_REMOVABLE, "", true);
            return IDOK;
        }
        return insert_asked_disk(box);
    });
    EXPECT_EQ(run_set(), 0);
    expect_extracted();
}

// A folder packed with AES-256 over disks of 240 KiB, the second file's
// size chosen so that the first disk ends inside its authentication code
// (4 of its 10 bytes there) or right before it: the code is read across
// the change of disk.
TEST_F(VolumeTest, AesCodeReadAcrossTheEndOfADisk) {
    auto build = [&](size_t second) {
        shell(scratch, "rm -rf src dist out && mkdir -p src dist && python3 -c \"import random\n"
                       "r=random.Random(3)\n"
                       "for i, n in enumerate([60000, " + std::to_string(second) + ", 60000, 60000]):"
                       " open('src/f%d.bin'%i,'wb').write(r.randbytes(n))\" && printf 'pw\\n' > pw");
        shell(scratch, TARSEL_TOOLS_DIR "/sfxbuild --stub " TARSEL_SOURCE_DIR
                       "/build/bin/stub.exe --language en -o dist/setup.exe --spanned --volume-size 240k "
                       "--password-file pw --encryption aes256 src");
        return read_file(path("dist/setup.ZIP"));
    };
    // The second file's data starts after the spanning signature, the
    // first entry (header, name, AES field, salt and verifier, data, code)
    // and the second one's header, name, AES field, salt and verifier.
    const size_t entry_head = 30 + 6 + 11, second_data = 4 + entry_head + 18 + 60000 + 10 + entry_head + 18;
    size_t first_disk = build(60000).size();
    ASSERT_GT(first_disk, second_data + 10);
    for (size_t code_on_first : {4, 0}) {
        SCOPED_TRACE(code_on_first);
        size_t second = first_disk - code_on_first - second_data;
        // The first disk holds as much as before, so the code starts
        // code_on_first bytes before its end.
        ASSERT_EQ(build(second).size(), first_disk);
        host_reset();
        use_set(false);
        store_password((const WCHAR *)host_utf16("pw").c_str());
        EXPECT_EQ(run_set(), 0) << testing::PrintToString(prompts());
        for (int i = 0; i < 4; ++i) {
            std::string name = "f" + std::to_string(i) + ".bin";
            EXPECT_TRUE(read_file(path("out/" + name)) == read_file(path("src/" + name))) << name;
        }
        forget_password();
    }
}

// A password that is wrong but passes the check byte (one in 256 does)
// on an entry that runs from disk 1 onto disk 2: its data is read to the
// end on disk 2 and fails its CRC-32, and the entry is read again from
// its start on disk 1 with the password asked for again.
TEST_F(VolumeTest, WrongPasswordPassingTheCheckByteOnAnEntryAcrossDisks) {
    shell(scratch, "mkdir -p src dist && python3 -c \"import random\n"
                   "r=random.Random(5)\n"
                   "open('src/big.bin','wb').write(r.randbytes(200000))\" && printf 'right\\n' > pw");
    shell(scratch, TARSEL_TOOLS_DIR "/sfxbuild --stub " TARSEL_SOURCE_DIR
                   "/build/bin/stub.exe --language en -o dist/setup.exe --spanned --volume-size 175k --password-file pw src");
    use_set(false);
    // The first entry's header and encryption header, after the spanning
    // signature.
    std::string disk = read_file(path("dist/setup.ZIP"));
    ASSERT_GT(disk.size(), 4u + 30u + 12u);
    copy_bytes(&g.local_header, disk.data() + 8, sizeof(LocalHeader));
    g.has_descriptor = (g.local_header.gp_flags & 8) != 0;
    const BYTE *header = (const BYTE *)disk.data() + 4 + 30 + g.local_header.name_length +
                         g.local_header.extra_length;
    std::string wrong;
    char candidate[16];
    g.password = candidate;
    for (int i = 0; wrong.empty() && i < 100000; ++i) {
        snprintf(candidate, sizeof candidate, "w%d", i);
        if (verify_encryption_header(header) == 0) wrong = candidate;
    }
    g.password = nullptr;
    ASSERT_FALSE(wrong.empty());
    host_answer_passwords({wrong, "right"});
    ask_password(nullptr);  // the wrong one first, as the dialog takes it before a run
    EXPECT_EQ(run_set(), 0) << testing::PrintToString(prompts());
    EXPECT_TRUE(read_file(path("out/big.bin")) == read_file(path("src/big.bin")));
    EXPECT_EQ(prompts(), (std::vector<std::string>{"Please insert last disk of set in drive A:.",
                                                   "Please insert disk 1 in drive A:.",
                                                   "Please insert disk 2 in drive A:.", "Incorrect password specified",
                                                   "Please insert disk 1 in drive A:.",
                                                   "Please insert disk 2 in drive A:."}));
}

// LZMA entries packed by the building tool over three disks, plain and
// encrypted: each file's stream runs from one disk onto the next, and the
// decoder reads on through the change of disk.
TEST_F(VolumeTest, LzmaEntriesAcrossDisks) {
    shell(scratch, "mkdir -p src && printf 'pw\\n' > pw && python3 -c \"import random\n"
                   "r=random.Random(5)\n"
                   "for i in range(6): open('src/f%d.bin'%i,'wb').write(r.randbytes(60000) * 2)\"");
    for (const char *options : {"", "--password-file pw "}) {
        SCOPED_TRACE(options);
        host_reset();
        shell(scratch, std::string("rm -rf dist out && mkdir dist && " TARSEL_TOOLS_DIR "/sfxbuild --stub "
                                   TARSEL_SOURCE_DIR "/build/bin/stub.exe -o dist/setup.exe --spanned "
                                   "--volume-size 175k --method lzma --level 1 ") + options + "src");
        ASSERT_TRUE(exists(path("dist/setup.disk3/setup.ZIP")));
        use_set(false);
        if (*options) store_password((const WCHAR *)host_utf16("pw").c_str());
        EXPECT_EQ(run_set(), 0) << testing::PrintToString(prompts());
        expect_extracted();
        forget_password();
    }
}
