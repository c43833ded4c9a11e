// Start-up: the command line, the info header, the self-check, the entry
// point and end record tests, the message table, and the refusals with
// their exit codes.
#include "tests/unit/support.h"

#include <unistd.h>
#include <zlib.h>

#include "startup/resource_data.h"

namespace {

const char MARKER[] = "KRT\1sfx\2";

// A small stand-in for a built file: a DOS header pointing at PE headers
// at 0x80, a "section" holding the record's copy, the info header and a
// tiny archive.  Offsets are filled into sfx_config.
struct Image {
    std::string bytes;
    DWORD record_at, section_at;
};

Image make_image(const std::string &info, DWORD entry_point = 0x1234, DWORD flags = 0) {
    Image image;
    std::string dos(0x80, '\0');
    dos[0] = 'M';
    dos[1] = 'Z';
    dos[0x3C] = (char)0x80;
    std::string pe = "PE" + std::string(2, '\0') + std::string(244, '\x11');
    pe.replace(40, 4, u32(entry_point));
    image.section_at = (DWORD)(dos.size() + pe.size());
    std::string section = std::string(40, 'S') + "code and data ";
    image.record_at = (DWORD)(image.section_at + section.size());
    section += std::string(MARKER, 8) + std::string(50, '\0') + "more data";
    image.bytes = dos + pe + section;
    sfx_config.info_offset = info.empty() ? 0 : (DWORD)image.bytes.size();
    image.bytes += info;
    sfx_config.archive_offset = (DWORD)image.bytes.size();
    image.bytes += local_entry("a.txt", "hello", crc_of("hello"));
    sfx_config.end_offset = (DWORD)image.bytes.size();
    image.bytes += end_record();
    sfx_config.entry_point = entry_point;
    sfx_config.flags = flags;
    return image;
}

// The stub's CRC rule: from the section table (or 0) to archive_offset,
// with the record's CRC field taken as zero.
DWORD region_crc(const Image &image, bool from_sections) {
    std::string region = image.bytes.substr(0, sfx_config.archive_offset);
    region.replace(image.record_at + 8, 4, std::string(4, '\0'));
    size_t start = from_sections ? 0x80 + 248 : 0;
    return (DWORD)crc32(0, (const Bytef *)region.data() + start, (uInt)(region.size() - start));
}

std::string five_texts(const std::string &folder, const std::string &skipped,
                       const std::string &prompt, const std::string &caption,
                       const std::string &info) {
    return folder + '\0' + skipped + '\0' + prompt + '\0' + caption + '\0' + info + '\0';
}

}  // namespace

class StartupTest : public CoreTest {
protected:
    // Writes the image as the own file and opens it as start-up would.
    void use_image(const Image &image) {
        write_file(path("self.exe"), image.bytes);
        set_text(g.own_path, path("self.exe").c_str());
        open_archive_file();
    }

    // Runs `step`; returns the box text of the fatal error it raised, or
    // "" when it returned normally.
    template <class Step>
    std::string fatal_text(Step step) {
        size_t before = host_boxes().size();
        if (setjmp(g.recovery_point) == 0) {
            step();
            return "";
        }
        EXPECT_EQ(host_boxes().size(), before + 1);
        return host_boxes().empty() ? "?" : host_boxes().back().text;
    }
};

TEST(CommandTail, ProgramNameEndsAtQuoteOrBlank) {
    struct Case {
        const char *line, *tail;
    } cases[] = {
        {"", ""},
        {"stub.exe", ""},
        {"\"C:\\My Dir\\stub.exe\"", ""},
        {"stub.exe /auto x", "/auto x"},
        {"\"C:\\a b\\s.exe\" /auto D:\\out", " /auto D:\\out"},
        {"\"unclosed name", ""},
    };
    for (const Case &c : cases) {
        WCHAR line[64];
        set_text(line, c.line);
        EXPECT_EQ(text_of(command_tail(line)), c.tail) << c.line;
    }
}

// -info is a word of its own anywhere in the tail; the letters inside a
// folder's name, or glued to other text, are not the switch.
TEST(CommandTail, InfoSwitchIsAWordOfItsOwn) {
    struct Case {
        const char *tail;
        bool info;
    } cases[] = {
        {"-info", true},
        {" -info", true},
        {"/auto C:\\out -info", true},
        {"-info /auto", true},
        {"/auto\t-info\tx", true},
        {"/auto C:\\site-info\\out", false},
        {"/auto C:\\site -infox", false},
        {"x-info", false},
        {"-inf", false},
        {"", false},
    };
    for (const Case &c : cases) {
        WCHAR tail[64];
        set_text(tail, c.tail);
        EXPECT_EQ(has_info_switch(tail), c.info) << c.tail;
    }
}

TEST_F(StartupTest, OptionsAutoNoautoAndTheFolder) {
    struct Case {
        const char *tail;
        int unattended_before, unattended;
        const char *folder;
    } cases[] = {
        {"", 0, 0, "default"},
        {" /auto D:\\out", 0, 1, "D:\\out"},
        {"/AUTO C:\\My Files\\Out", 0, 1, "C:\\My Files\\Out"},
        {"/auto \"C:\\a b\" more words", 0, 1, "C:\\a b"},
        {"/auto \"C:\\a b", 0, 1, "C:\\a b"},
        {"/AUTOMATIC", 0, 1, "MATIC"},
        {"/autoc:\\x", 0, 1, "C:\\X"},
        {"-auto", 0, 1, "default"},
        {"/auto   ", 0, 1, "default"},
        {"/au", 0, 0, "default"},
        {"-x /auto", 0, 0, "default"},
        {"my-file /auto", 0, 0, "default"},
        {"/noauto", 1, 0, "default"},
        {"/NoAuto D:\\x", 1, 0, "default"},
    };
    for (const Case &c : cases) {
        WCHAR tail[128];
        set_text(tail, c.tail);
        g.unattended = c.unattended_before;
        set_text(g.target_folder, "default");
        parse_options(tail);
        EXPECT_EQ(g.unattended, c.unattended) << c.tail;
        EXPECT_EQ(text_of(g.target_folder), c.folder) << c.tail;
    }
}

// The switches of unattended deployment, in any case and order before the
// folder; an unknown first switch means no options, an unknown later one
// begins the folder.
TEST_F(StartupTest, SwitchesForDeployment) {
    struct Case {
        const char *tail;
        int quiet, overwrite, help, auto_word;
        const char *log, *folder;  // null: none
    } cases[] = {
        {" /quiet", 1, 0, 0, -1, nullptr, nullptr},
        {" /QUIET /Overwrite D:\\out dir", 1, 1, 0, -1, nullptr, "D:\\out dir"},
        {" -quiet /log:C:\\l.txt \"D:\\a b\"", 1, 0, 0, -1, "C:\\l.txt", "D:\\a b"},
        // Switches after an unquoted folder end it; a quoted one stays whole.
        {" /quiet C:\\App /log:C:\\setup.log", 1, 0, 0, -1, "C:\\setup.log", "C:\\App"},
        {" /quiet C:\\My App  /overwrite /auto", 1, 1, 0, 1, nullptr, "C:\\My App"},
        {" /auto C:\\a-quiet /quieter", 0, 0, 0, 1, nullptr, "C:\\a-quiet /quieter"},
        {" /quiet \"C:\\x /log:y\" /log:z", 1, 0, 0, -1, "z", "C:\\x /log:y"},
        {" /log:\"C:\\my logs\\l.txt\" /auto", 0, 0, 0, 1, "C:\\my logs\\l.txt", nullptr},
        {" /auto /quiet D:\\x", 1, 0, 0, 1, nullptr, "D:\\x"},
        {" /quieter D:\\x", 0, 0, 0, -1, nullptr, nullptr},
        {" /quiet -x", 1, 0, 0, -1, nullptr, "-x"},
        {" /?", 0, 0, 1, -1, nullptr, nullptr},
        {" -? /help", 0, 0, 1, -1, nullptr, nullptr},
        {" /quiet /noauto D:\\x", 1, 0, 0, 0, nullptr, nullptr},
        {"", 0, 0, 0, -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        WCHAR tail[128];
        set_text(tail, c.tail);
        Switches found;
        read_switches(tail, &found);
        EXPECT_EQ(found.quiet, c.quiet) << c.tail;
        EXPECT_EQ(found.overwrite, c.overwrite) << c.tail;
        EXPECT_EQ(found.help, c.help) << c.tail;
        EXPECT_EQ(found.auto_word, c.auto_word) << c.tail;
        std::u16string log = found.log_path ? std::u16string((const char16_t *)found.log_path, found.log_length) : u"";
        EXPECT_EQ(log, c.log ? host_utf16(c.log) : u"") << c.tail;
        std::u16string folder =
            found.folder ? std::u16string((const char16_t *)found.folder, found.folder_length) : u"";
        EXPECT_EQ(folder, c.folder ? host_utf16(c.folder) : u"") << c.tail;
    }
    // Applied: /quiet is unattended, /overwrite overwrites, the folder is
    // taken as after AUTO.
    WCHAR tail[64];
    set_text(tail, " /quiet /overwrite \"D:\\a b\" more");
    g.unattended = g.quiet = g.overwrite_all = 0;
    parse_options(tail);
    EXPECT_EQ(g.quiet, 1);
    EXPECT_EQ(g.unattended, 1);
    EXPECT_EQ(g.overwrite_all, 1);
    EXPECT_EQ(text_of(g.target_folder), "D:\\a b");
}

TEST_F(StartupTest, OverlongFolderArgumentIsRefusedNotCut) {
    // As long as the stub can unzip to, past the 260 characters of a
    // path that is not in the long form.
    std::u16string fits = host_utf16("/auto " + std::string(FOLDER_ROOM - 1, 'f'));
    EXPECT_EQ(fatal_text([&] { parse_options((WCHAR *)&fits[0]); }), "");
    EXPECT_EQ(lstrlenW(g.target_folder), FOLDER_ROOM - 1);
    std::u16string too_long = host_utf16("/auto " + std::string(FOLDER_ROOM, 'f'));
    EXPECT_EQ(fatal_text([&] { parse_options((WCHAR *)&too_long[0]); }), message(33));
}

TEST_F(StartupTest, InfoHeaderFillsTheTexts) {
    struct Case {
        std::string header;
        DWORD flags;
        const char *folder, *prompt, *caption, *info, *run;
    } cases[] = {
        {five_texts("C:\\out", "skip me", "Go?", "My caption", "The info"), SFX_CAPTION,
         "C:\\out", "Go?", "My caption", "The info", ""},
        {five_texts("C:\\out", "setup.exe {target}", "", "", "The info"), SFX_RUN_COMMAND,
         "C:\\out", nullptr, "", "The info", "setup.exe {target}"},
        {five_texts("", "", "", "", ""), 0, "", nullptr, "", "", ""},
        {five_texts(".", "", "", "ignored caption", "info after it"), 0, ".", nullptr, "",
         "info after it", ""},
        {"", 0, "", nullptr, "", "", ""},  // no info header at all
    };
    // Each case in a fresh session: the fixture's own set-up is ended
    // first, and the last case's is ended by the fixture.
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        use_image(make_image(c.header, 0x1234, c.flags));
        read_info_header();
        EXPECT_EQ(text_of(g.target_folder), c.folder);
        if (c.prompt) EXPECT_STREQ(g.startup_prompt, c.prompt);
        else EXPECT_EQ(g.startup_prompt, nullptr);
        EXPECT_STREQ(g.caption, c.caption);
        EXPECT_STREQ(g.info_text, c.info);
        EXPECT_STREQ(g.run_command, c.run);
    }
}

// Texts beyond their room, a missing NUL or an over-long header are
// refused, never copied past a buffer's end.
TEST_F(StartupTest, DamagedInfoHeadersAreRefused) {
    std::string cases[] = {
        five_texts(std::string(261, 'f'), "", "", "", ""),
        five_texts("", "", std::string(514, 'p'), "", ""),
        five_texts("", "", "", "", std::string(512, 'i')),
        five_texts("", "", "", "", "") + std::string(1252, 'x'),
        std::string("a\0b\0c\0d\0e", 9),
        five_texts("", std::string(260, 'r'), "", "", ""),  // a run command beyond its room
    };
    for (const std::string &header : cases) {
        TearDown();
        SetUp();
        use_image(make_image(header, 0x1234, SFX_RUN_COMMAND));
        EXPECT_EQ(fatal_text([] { read_info_header(); }), HEADER_CORRUPT);
    }
    TearDown();
    SetUp();
    use_image(make_image(five_texts("", "", "", std::string(65, 'c'), "")));
    EXPECT_EQ(fatal_text([] { read_info_header(); }), "") << "a long text 4 without a caption";
}

// Which bytes the self-check covers: everything before the archive but the
// CRC field, and with the section-table rule not the DOS and PE headers.
TEST_F(StartupTest, SelfCheckRegion) {
    enum { NOTHING = -1 };
    struct Change {
        const char *what;
        long at;
        bool after_archive_offset;  // `at` counts from archive_offset
        bool fails_from_start, fails_from_sections;
    } changes[] = {
        {"nothing", NOTHING, false, false, false},
        {"DOS header", 2, false, true, false},
        {"PE checksum", 0x80 + 88, false, true, false},
        {"section", 0x80 + 248 + 3, false, true, true},
        {"info header", -2, true, true, true},
        {"archive", 1, true, false, false},
    };
    for (bool from_sections : {false, true}) {
        for (const Change &change : changes) {
            SCOPED_TRACE(std::string(change.what) + (from_sections ? " from sections" : " from start"));
            Image image = make_image(five_texts("", "", "", "", "info"), 0x1234,
                                     from_sections ? SFX_CRC_FROM_SECTIONS : 0);
            DWORD expected = region_crc(image, from_sections);
            image.bytes.replace(image.record_at + 8, 4, u32(0xDEADBEEF));  // never covered
            if (change.at != NOTHING)
                image.bytes[change.at + (change.after_archive_offset ? sfx_config.archive_offset : 0)] ^= 0x20;
            use_image(image);
            bool fails = from_sections ? change.fails_from_sections : change.fails_from_start;
            std::string text = fatal_text([&] {
                check_stub_crc(sfx_config.archive_offset, expected, sfx_config.marker);
            });
            EXPECT_EQ(text, fails ? HEADER_CORRUPT : "");
            _lclose(g.archive_file);
            g.archive_file = 0;
        }
    }
}

TEST_F(StartupTest, SelfCheckNeedsTheMarkerAndAWholeRegion) {
    Image image = make_image("");
    DWORD expected = region_crc(image, false);
    image.bytes.replace(image.record_at, 3, "XXX");
    use_image(image);
    EXPECT_EQ(fatal_text([&] { check_stub_crc(sfx_config.archive_offset, expected, MARKER); }),
              HEADER_CORRUPT);
    _lclose(g.archive_file);
    use_image(make_image(""));
    EXPECT_EQ(fatal_text([&] { check_stub_crc(6, expected, MARKER); }), HEADER_CORRUPT);
    EXPECT_EQ(fatal_text([&] { check_stub_crc(0, expected, MARKER); }), HEADER_CORRUPT);
    EXPECT_EQ(fatal_text([&] {
        check_stub_crc((DWORD)image.bytes.size() + 10, expected, MARKER);
    }), HEADER_CORRUPT);
}

TEST_F(StartupTest, EntryPointAndEndRecord) {
    Image image = make_image("", 0x4321);
    use_image(image);
    EXPECT_TRUE(check_entry_point());
    sfx_config.entry_point = 0x4322;
    EXPECT_FALSE(check_entry_point());

    // The end record test passes on an end record or a digital signature
    // record, and fails with message 39 on anything else or a short file.
    auto end_test = [&](const std::string &bytes) {
        write_file(path("self.exe"), bytes);
        _lclose(g.archive_file);
        open_archive_file();
        return fatal_text([] { initialise_archive(); });
    };
    std::string good = image.bytes;
    EXPECT_EQ(end_test(good), "");
    std::string signature = good;
    signature.replace(sfx_config.end_offset, 4, "PK\5\5");
    EXPECT_EQ(end_test(signature), "");
    EXPECT_EQ(end_test(good.substr(0, sfx_config.end_offset + 3)), message(39));
    sfx_config.end_offset = 0;
    EXPECT_EQ(end_test(good.substr(0, sfx_config.archive_offset + 3)), "");
}

// The message table comes from the stub's own decoder and matches what
// zlib makes of the same stream.
TEST_F(StartupTest, MessageTableExpandsToTheTexts) {
    std::vector<BYTE> expected(MESSAGE_TABLE_BLOCK);
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = (Bytef *)message_stream;
    z.avail_in = (uInt)message_stream_length;
    z.next_out = expected.data();
    z.avail_out = (uInt)expected.size();
    ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    size_t length = z.total_out;
    inflateEnd(&z);

    EXPECT_EQ(memcmp(g.message_table, expected.data(), length), 0);
    for (int n = 0; n < 52; ++n)
        EXPECT_EQ(message_text(n) + lstrlenA(message_text(n)) + 1, message_text(n + 1)) << n;
    EXPECT_EQ((main_dialog_template() - g.message_table) % 4, 0);
    for (size_t i = length; i < MESSAGE_TABLE_BLOCK - 2; ++i) ASSERT_EQ(g.message_table[i], 0) << i;
    EXPECT_EQ((BYTE)g.message_table[MESSAGE_TABLE_BLOCK - 2], 0xDE);
    EXPECT_EQ((BYTE)g.message_table[MESSAGE_TABLE_BLOCK - 1], 0xAD);

    struct Fixed {
        int n;
        const char *text;
    } fixed[] = {
        {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
        {7, "NOAUTO"}, {9, "AUTO"}, {13, "Unzip Aborted"},
        {21, "%d file(s) unzipped successfully"},
        {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file transfer error."},
        {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
        {39, "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this file, try downloading again."},
        {49, "TEMP"}, {51, "this self-extractor file"},
    };
    for (const Fixed &f : fixed) EXPECT_STREQ(message_text(f.n), f.text);
}

TEST_F(StartupTest, ReadErrorNamesTheOwnPathAndCode) {
    set_text(g.own_path, "C:\\dl\\setup.exe");
    EXPECT_EQ(fatal_text([] { fatal_read_error(9); }),
              "Error reading C:\\dl\\setup.exe.  Possible cause: bad disk or file transfer error. <9>");
}

// WinMain from the top: each refusal shows its box and ends with its exit
// code; no shutdown runs after a refusal.
class WinMainTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        release_everything();
    }
    void TearDown() override {
        release_everything();
        if (chdir("/") != 0) ADD_FAILURE() << "chdir";
        CoreTest::TearDown();
    }
    // What a refused start-up leaves allocated.
    static void release_everything() {
        release_buffers();
        GlobalFree(g.caption);
        GlobalFree(g.info_text);
        GlobalFree(g.message_buffer);
        GlobalFree(g.message_table);
        if (g.startup_prompt) LocalFree(g.startup_prompt);
        stub_state_reset();
    }
    int run(const Image &image, const char *tail) {
        release_everything();
        write_file(path("setup.exe"), image.bytes);
        host_set_module_path(path("setup.exe"));
        WCHAR line[256];
        set_text(line, tail);
        return wWinMain((HINSTANCE)1, nullptr, line, 0);
    }
    std::string last_box() const { return host_boxes().empty() ? "" : host_boxes().back().text; }
};

TEST_F(WinMainTest, RefusalsAndTheirExitCodes) {
    Image image = make_image(five_texts("", "", "", "", "Built by us"));
    sfx_config.complete = 0xFFFF;
    EXPECT_EQ(run(image, " -info"), 0);
    EXPECT_EQ(last_box(), "Built by us");
    EXPECT_EQ(host_boxes().back().style, (UINT)MB_OK);

    sfx_config.complete = 0;
    EXPECT_EQ(run(image, ""), 2);
    EXPECT_EQ(last_box(), message(0));

    sfx_config.complete = 0xFFFF;
    host_set_version(0x80000A03);
    EXPECT_EQ(run(image, ""), 2);
    EXPECT_EQ(last_box(), message(10));
    // The dialog closed without a run: nothing was unzipped.
    host_set_version(0x00000004);
    EXPECT_EQ(run(image, ""), 1);

    sfx_config.entry_point = 0x999;
    EXPECT_EQ(run(image, " -info"), 2);
    EXPECT_EQ(last_box(), message(39));

    sfx_config.entry_point = 0x1234;
    sfx_config.stub_crc = 0x12345678;
    EXPECT_EQ(run(image, " -info"), 2);
    EXPECT_EQ(last_box(), HEADER_CORRUPT);
    EXPECT_EQ(host_boxes().back().owner, nullptr);
}

TEST_F(WinMainTest, StartupPromptButtonsTitlesAndAnswers) {
    struct Case {
        DWORD flags;
        std::string caption;
        int answer;
        UINT buttons;
        const char *title;
        int exit_code, dialogs;
    } cases[] = {
        // A declined prompt, like a dialog closed without a run, is 1.
        {0, "", IDOK, MB_OK, "Tarsel Self-Extractor", 1, 1},
        {SFX_PROMPT_ASKS, "", IDNO, MB_YESNO, "Tarsel Self-Extractor", 1, 0},
        {SFX_PROMPT_ASKS, "", IDYES, MB_YESNO, "Tarsel Self-Extractor", 1, 1},
        {SFX_PROMPT_ASKS | SFX_PROMPT_OK_CANCEL | SFX_CAPTION, "Setup of X", IDCANCEL,
         MB_OKCANCEL, "Setup of X", 1, 0},
        {SFX_CAPTION, "", IDOK, MB_OK, "Tarsel Self-Extractor", 1, 1},
    };
    for (const Case &c : cases) {
        Image image = make_image(five_texts("", "", "Install it?", c.caption, ""), 0x1234, c.flags);
        sfx_config.complete = 0xFFFF;
        host_reset();
        host_answer_boxes({c.answer});
        EXPECT_EQ(run(image, ""), c.exit_code);
        ASSERT_EQ(host_boxes().size(), 1u);
        EXPECT_EQ(host_boxes()[0].text, "Install it?");
        EXPECT_EQ(host_boxes()[0].title, c.title);
        EXPECT_EQ(host_boxes()[0].style, (UINT)(MB_TASKMODAL | c.buttons));
        int dialogs = 0;
        for (const std::string &call : host_window_calls()) dialogs += call == "DialogBoxIndirectParamW";
        EXPECT_EQ(dialogs, c.dialogs);
    }
}

// The packager's texts as the user reads them.  Under SFX_UTF8_TEXTS they
// are UTF-8 and come out exact on every code page: the start-up prompt and
// its title, the -info box, the folder offered and the run command.  A
// file without the flag holds them in one ANSI code page and shows them
// as that code page reads, as it always did: a text of 1252 under 932
// loses its é and the blank after it.
TEST_F(WinMainTest, TextsInEveryScript) {
    const std::string mixed = "Caf\xc3\xa9 \xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5\xe6\x9c\xac";
    struct Case {
        const char *what;
        DWORD flags;
        UINT code_page;
        std::string stored, shown;
    } cases[] = {
        {"UTF-8 under 1252", SFX_UTF8_TEXTS, 1252, mixed, mixed},
        {"UTF-8 under 932", SFX_UTF8_TEXTS, 932, mixed, mixed},
        {"1252 under 1252", 0, 1252, "Caf\xe9 edition", "Caf\xc3\xa9 edition"},
        {"932 under 932", 0, 932, "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"1252 under 932", 0, 932, "Caf\xe9 edition", "Caf\xe3\x83\xbb" "edition"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DWORD flags = c.flags | SFX_CAPTION | SFX_RUN_COMMAND | SFX_PROMPT_ASKS;
        std::string command_text = "\"" + c.stored + ".exe\" {target}";
        Image image = make_image(five_texts(c.stored, command_text, c.stored, c.stored, c.stored), 0x1234, flags);
        sfx_config.complete = 0xFFFF;
        host_reset();
        host_set_code_page(c.code_page);
        EXPECT_EQ(run(image, " -info"), 0);
        EXPECT_EQ(last_box(), c.shown);

        host_answer_boxes({IDNO});
        EXPECT_EQ(run(image, ""), 1);
        ASSERT_EQ(host_boxes().size(), 2u);
        EXPECT_EQ(host_boxes()[1].text, c.shown);
        EXPECT_EQ(host_boxes()[1].title, c.shown);
        EXPECT_EQ(text_of(g.target_folder), c.shown);
        WCHAR command[PATH_ROOM], program[PATH_ROOM];
        run_command_text(command);
        take_run_program(command, program);
        EXPECT_EQ(text_of(program), c.shown + ".exe");
    }
}

// A damaged table is refused, not shown: the expansion must come out at
// its recorded length and CRC-32.
TEST_F(StartupTest, DamagedTableIsRefused) {
    std::vector<BYTE> out(MESSAGE_TABLE_BLOCK);
    std::vector<BYTE> stream(message_stream, message_stream + message_stream_length);
    auto verifies = [&](const std::vector<BYTE> &s) {
        return expand_and_verify(s.data(), (int)s.size(), out.data(), MESSAGE_TABLE_BLOCK - 2, message_table_length,
                                 message_table_crc);
    };
    EXPECT_TRUE(verifies(stream));
    for (size_t at : {(size_t)0, stream.size() / 2, stream.size() - 1}) {
        std::vector<BYTE> damaged = stream;
        // The last byte's high bits may be padding after the final block;
        // its lowest bit always belongs to the stream.
        damaged[at] ^= at == stream.size() - 1 ? 0x01 : 0x10;
        EXPECT_FALSE(verifies(damaged)) << at;
    }
    EXPECT_FALSE(verifies(std::vector<BYTE>(stream.begin(), stream.end() - 20)));
}

// The translation for a UI language: the language with its default
// sublanguage, Chinese by its script, Portuguese as Brazilian.
TEST(Language, ResourceNameForTheUiLanguage) {
    struct Case {
        WORD language, name;
    } cases[] = {
        {0x0407, 0x0407}, {0x0C07, 0x0407}, {0x0807, 0x0407},  // de-DE, de-AT, de-CH
        {0x0409, 0x0409}, {0x0809, 0x0409},                    // en-US, en-GB
        {0x0C0A, 0x040A}, {0x080A, 0x040A},                    // es-ES (modern), es-MX
        {0x0416, 0x0416}, {0x0816, 0x0416},                    // pt-BR, pt-PT
        {0x0411, 0x0411}, {0x0412, 0x0412}, {0x0419, 0x0419},
        {0x0804, 0x0804}, {0x1004, 0x0804}, {0x0004, 0x0804},  // zh-CN, zh-SG, zh-Hans
        {0x0404, 0x0404}, {0x0C04, 0x0404}, {0x1404, 0x0404}, {0x7C04, 0x0404},  // TW, HK, MO, Hant
    };
    for (const Case &c : cases) EXPECT_EQ(language_resource_name(c.language), c.name) << std::hex << c.language;
}

class LanguageTest : public CoreTest {
protected:
    static std::vector<BYTE> packed(const char *tag) {
        std::string data = read_file(std::string(TARSEL_BINARY_DIR "/gen/lang_") + tag + ".bin");
        EXPECT_FALSE(data.empty()) << tag;
        return std::vector<BYTE>(data.begin(), data.end());
    }
    // Drops the table that start-up took, and takes one again.
    void reload() {
        if (g.language_table) LocalFree(g.language_table);
        if (g.language_offsets) LocalFree(g.language_offsets);
        g.language_table = nullptr;
        g.language_offsets = nullptr;
        g.language_slots = 0;
        load_language();
    }
};

TEST_F(LanguageTest, UserLanguageChoosesTheTranslation) {
    host_set_resource(LANGUAGE_RESOURCE_TYPE, 0x0407, packed("de"));
    host_set_resource(LANGUAGE_RESOURCE_TYPE, 0x0411, packed("ja"));
    host_set_ui_language(0x0C07);  // German (Austria)
    reload();
    EXPECT_STREQ(message_text(103), "&Entpacken");
    EXPECT_STREQ(message_text(17), "Es wurde kein Ordner angegeben.");
    // Words that are never translated, and English's own table, stay.
    EXPECT_STREQ(message_text(9), "AUTO");
    EXPECT_STREQ(english_text(103), "&Unzip");
    // Formatted through the wide calls, any script comes out whole.
    format_message(21, 3);
    EXPECT_EQ(text_of(g.message_buffer), "3 Datei(en) erfolgreich entpackt");
    host_set_ui_language(0x0411);
    reload();
    format_message(21, 3);
    EXPECT_EQ(text_of(g.message_buffer), "3 \u500b\u306e\u30d5\u30a1\u30a4\u30eb\u3092\u5c55\u958b\u3057\u307e\u3057\u305f");
    // A language the file does not carry: English.
    host_set_ui_language(0x0419);
    reload();
    EXPECT_STREQ(message_text(103), "&Unzip");
}

TEST_F(LanguageTest, TableChosenByThePackagerComesFirst) {
    host_set_resource(LANGUAGE_RESOURCE_TYPE, 0x0407, packed("de"));
    host_set_resource(LANGUAGE_RESOURCE_TYPE, FORCED_LANGUAGE_NAME, packed("fr"));
    host_set_ui_language(0x0407);
    reload();
    EXPECT_STREQ(message_text(103), "&Extraire");
}

TEST_F(LanguageTest, DamagedTableLeavesEnglish) {
    std::vector<BYTE> table = packed("de");
    for (size_t at : {(size_t)0, (size_t)4, table.size() / 2}) {
        std::vector<BYTE> damaged = table;
        damaged[at] ^= 0x10;
        host_set_resource(LANGUAGE_RESOURCE_TYPE, 0x0407, damaged);
        host_set_ui_language(0x0407);
        reload();
        EXPECT_STREQ(message_text(103), "&Unzip") << at;
        EXPECT_EQ(g.language_table, nullptr) << at;
    }
    host_set_resource(LANGUAGE_RESOURCE_TYPE, 0x0407, std::vector<BYTE>(table.begin(), table.begin() + 6));
    reload();
    EXPECT_EQ(g.language_table, nullptr);
}
