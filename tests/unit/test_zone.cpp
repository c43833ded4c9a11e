// The mark of the web: the own file's Zone.Identifier text read, and the
// mark that every file unpacked from a downloaded file gets.
#include "tests/unit/support.h"

// The text in UTF-16, little- or big-endian, after its byte-order mark.
static std::string utf16_text(const std::string &ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

TEST(ZoneOfText, ReadAsWindowsReadsIt) {
    const std::string marked = "[ZoneTransfer]\r\nZoneId=3\r\n";
    struct Case {
        const char *what;
        std::string text;
        int zone;
    } cases[] = {
        {"as a browser writes it", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://x/s.exe\r\n", 3},
        {"untrusted", "[ZoneTransfer]\r\nZoneId=4\r\n", 4},
        {"line feeds, no last one", "[ZoneTransfer]\nZoneId=3", 3},
        {"carriage returns", "[ZoneTransfer]\rZoneId=3\r", 3},
        {"any case, blanks around", "  [zonetransfer] \r\n\tzoneid = 2 \r\n", 2},
        {"blanks inside the brackets", "[ ZoneTransfer ]\r\nZoneId=3\r\n", 3},
        {"leading zeros", "[ZoneTransfer]\r\nZoneId=000003\r\n", 3},
        {"the first ZoneId line", "[ZoneTransfer]\r\nZoneId=1\r\nZoneId=2\r\n", 1},
        {"any ZoneId that marks", "[ZoneTransfer]\r\nZoneId=0\r\nZoneId=3\r\n", 3},
        {"its own section only", "[Other]\r\nZoneId=3\r\n[ZoneTransfer]\r\nZoneId=1\r\n", 1},
        {"up to the next section", "[ZoneTransfer]\r\nZoneId=3\r\n[Other]\r\nZoneId=0\r\n", 3},
        {"a second such section", "[ZoneTransfer]\r\nZoneId=0\r\n[ZoneTransfer]\r\nZoneId=4\r\n", 4},
        {"text after the bracket", "[ZoneTransfer]x\r\nZoneId=3\r\n", 3},
        {"no closing bracket", "[ZoneTransfer\r\nZoneId=3\r\n", 3},
        {"a NUL after the value", std::string("[ZoneTransfer]\r\nZoneId=3\0\r\n", 27), 3},
        {"a NUL after it all", marked + std::string(1, '\0'), 3},
        {"a sign", "[ZoneTransfer]\r\nZoneId=+3\r\n", 3},
        {"the leading number", "[ZoneTransfer]\r\nZoneId=3garbage\r\n", 3},
        {"two numbers", "[ZoneTransfer]\r\nZoneId=3 4\r\n", 3},
        {"32 bits that wrap", "[ZoneTransfer]\r\nZoneId=4294967299\r\n", 3},
        {"a minus", "[ZoneTransfer]\r\nZoneId=-3\r\n", -3},
        {"ZoneId after 1,024 bytes", "[ZoneTransfer]\r\nHostUrl=" + std::string(3000, 'h') + "\r\nZoneId=3\r\n", 3},
        {"UTF-16", utf16_text(marked, false), 3},
        {"UTF-16, big-endian", utf16_text(marked, true), 3},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + marked, 3},
        {"a dotless i, as Windows compares", "[ZoneTransfer]\r\nZone\xC4\xB1" "d=3\r\n", 3},
        {"empty", "", -1},
        {"no section", "ZoneId=3\r\n", -1},
        {"another section", "[Other]\r\nZoneId=3\r\n", -1},
        {"after the section", "[ZoneTransfer]\r\n[Other]\r\nZoneId=3\r\n", -1},
        {"no value", "[ZoneTransfer]\r\nZoneId=\r\n", -1},
        {"not a number", "[ZoneTransfer]\r\nZoneId=x3\r\n", -1},
        {"a NUL before the value", std::string("[ZoneTransfer]\r\nZoneId=\0" "3\r\n", 26), -1},
        {"another key", "[ZoneTransfer]\r\nZoneIdentifier=3\r\nZone Id=3\r\n", -1},
        {"ZoneId inside a value", "[ZoneTransfer]\r\nReferrerUrl=http://x/?ZoneId=3\r\n", -1},
    };
    // The dotless i is a character of the ANSI code page only as UTF-8.
    host_set_code_page(CP_UTF8);
    for (const Case &c : cases)
        EXPECT_EQ(zone_of_text((const BYTE *)c.text.data(), (DWORD)c.text.size()), c.zone) << c.what;
    host_set_code_page(1252);
}

class ZoneTest : public CoreTest {
protected:
    // Extracts an archive of a file, a file in a folder and a folder from
    // a.zip, whose stream holds `stream` (none when null).
    int extract_marked(const char *stream, const std::string &locals) {
        write_file(path("a.zip"), listed(locals));
        if (stream) write_file(path("a.zip:Zone.Identifier"), stream);
        set_text(g.own_path, path("a.zip"));
        read_own_zone();
        return extract(path("a.zip"), path("out"));
    }

    std::string files_and_folder() {
        return local_entry("a.txt", "alpha", crc_of("alpha")) + local_entry("dir/", "", 0) +
               local_entry("dir/b.txt", "beta", crc_of("beta"));
    }

    std::string expected_mark(char zone) {
        return std::string("[ZoneTransfer]\r\nZoneId=") + zone + "\r\nReferrerUrl=" + path("a.zip") + "\r\n";
    }
};

TEST_F(ZoneTest, DownloadedFilesPassTheirZoneOn) {
    struct Case {
        const char *stream;
        char zone;  // 0: no file gets a mark
    } cases[] = {
        {"[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://x/\r\n", '3'},
        {"[ZoneTransfer]\r\nZoneId=4\r\n", '4'},
        {"[ZoneTransfer]\r\nZoneId=2\r\n", 0},
        {"[ZoneTransfer]\r\nZoneId=1\r\n", 0},
        {"[ZoneTransfer]\r\nZoneId=0\r\n", 0},
        {"[ZoneTransfer]\r\nZoneId=three\r\n", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream ? c.stream : "no stream");
        host_reset();
        shell(scratch, "rm -rf out a.zip*");
        ASSERT_EQ(extract_marked(c.stream, files_and_folder()), 0);
        EXPECT_EQ(read_file(path("out/dir/b.txt")), "beta");
        if (c.zone) {
            EXPECT_EQ(read_file(path("out/a.txt:Zone.Identifier")), expected_mark(c.zone));
            EXPECT_EQ(read_file(path("out/dir/b.txt:Zone.Identifier")), expected_mark(c.zone));
            shell(scratch, "test \"$(ls out | tr '\\n' ' ')\" = 'a.txt a.txt:Zone.Identifier dir '");
        } else {
            shell(scratch, "test \"$(ls -R out | grep -c Zone)\" = 0");
        }
    }
}

// A stream that is there but cannot be read (here a folder of its name)
// marks the files with the Internet zone; a long one is read whole.
TEST_F(ZoneTest, UnreadableStreamMarksAndLongOneIsReadWhole) {
    shell(scratch, "mkdir -p 'a.zip:Zone.Identifier'");
    ASSERT_EQ(extract_marked(nullptr, local_entry("a.txt", "alpha", crc_of("alpha"))), 0);
    EXPECT_EQ(read_file(path("out/a.txt:Zone.Identifier")), expected_mark('3'));

    host_reset();
    shell(scratch, "rm -rf out a.zip*");
    std::string stream = "[ZoneTransfer]\r\nHostUrl=" + std::string(100000, 'h') + "\r\nZoneId=4\r\n";
    ASSERT_EQ(extract_marked(stream.c_str(), local_entry("a.txt", "alpha", crc_of("alpha"))), 0);
    EXPECT_EQ(read_file(path("out/a.txt:Zone.Identifier")), expected_mark('4'));
}

// What a run removes goes with its mark: a damaged replacement of an
// existing file, a damaged new file, and a new file that failed under a
// wrong password.
TEST_F(ZoneTest, RemovedFilesTakeTheirMarkWithThem) {
    const char *stream = "[ZoneTransfer]\r\nZoneId=3\r\n";
    shell(scratch, "mkdir out && printf old > out/a.txt");
    g.overwrite_all = 1;
    EXPECT_EQ(extract_marked(stream, local_entry("a.txt", "alpha", crc_of("alpha") ^ 1)), 2);
    EXPECT_EQ(read_file(path("out/a.txt")), "old");
    shell(scratch, "test \"$(ls out)\" = a.txt");

    host_reset();
    shell(scratch, "rm -rf out a.zip*");
    EXPECT_EQ(extract_marked(stream, local_entry("a.txt", "alpha", crc_of("alpha") ^ 1)), 2);
    shell(scratch, "test -z \"$(ls out)\"");

    // As the walk removes a new file that a wrong password wrote.
    EXPECT_EQ(extract_marked(stream, local_entry("a.txt", "alpha", crc_of("alpha"))), 0);
    EXPECT_EQ(read_file(path("out/a.txt:Zone.Identifier")), expected_mark('3'));
    set_text(g.output_path, path("out/a.txt"));
    g.replacing = 0;
    remove_failed_entry();
    shell(scratch, "test -z \"$(ls out)\"");
}
