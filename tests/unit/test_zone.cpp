// The mark of the web: the own file's Zone.Identifier text read, and the
// mark that every file unpacked from a downloaded file gets.
#include "tests/unit/support.h"

TEST(ZoneOfText, ReadAsWindowsReadsIt) {
    struct Case {
        const char *what;
        std::string text;
        int zone;
    } cases[] = {
        {"as a browser writes it", "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://x/s.exe\r\n", 3},
        {"untrusted", "[ZoneTransfer]\r\nZoneId=4\r\n", 4},
        {"line feeds, no last one", "[ZoneTransfer]\nZoneId=3", 3},
        {"any case, blanks around", "  [zonetransfer] \r\n\tzoneid = 2 \r\n", 2},
        {"leading zeros", "[ZoneTransfer]\r\nZoneId=00003\r\n", 3},
        {"the first ZoneId line", "[ZoneTransfer]\r\nZoneId=3\r\nZoneId=0\r\n", 3},
        {"its own section only", "[Other]\r\nZoneId=3\r\n[ZoneTransfer]\r\nZoneId=1\r\n", 1},
        {"up to the next section", "[ZoneTransfer]\r\nZoneId=3\r\n[Other]\r\nZoneId=0\r\n", 3},
        {"empty", "", -1},
        {"no section", "ZoneId=3\r\n", -1},
        {"another section", "[Other]\r\nZoneId=3\r\n", -1},
        {"after the section", "[ZoneTransfer]\r\n[Other]\r\nZoneId=3\r\n", -1},
        {"a section name with more", "[ZoneTransfer]x\r\nZoneId=3\r\n", -1},
        {"no value", "[ZoneTransfer]\r\nZoneId=\r\n", -1},
        {"not a number", "[ZoneTransfer]\r\nZoneId=3x\r\n", -1},
        {"a sign", "[ZoneTransfer]\r\nZoneId=-3\r\n", -1},
        {"two numbers", "[ZoneTransfer]\r\nZoneId=3 4\r\n", -1},
        {"six digits", "[ZoneTransfer]\r\nZoneId=000003\r\n", -1},
        {"a NUL in the value", std::string("[ZoneTransfer]\r\nZoneId=\0" "3\r\n", 26), -1},
        {"another key", "[ZoneTransfer]\r\nZoneIdentifier=3\r\nZone Id=3\r\n", -1},
        {"ZoneId inside a value", "[ZoneTransfer]\r\nReferrerUrl=http://x/?ZoneId=3\r\n", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(zone_of_text(c.text.data(), (DWORD)c.text.size()), c.zone) << c.what;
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

// A stream longer than what is read (1024 bytes): its ZoneId line counts
// when it lies wholly within, not when the read cuts it.
TEST_F(ZoneTest, LongStreamReadUpToItsLastWholeLine) {
    const std::string head = "[ZoneTransfer]\r\nHostUrl=", tail = "\r\nZoneId=3\r\n";
    for (size_t cut : {0, 1, 5}) {
        SCOPED_TRACE(cut);
        host_reset();
        shell(scratch, "rm -rf out a.zip*");
        std::string stream = head + std::string(1024 - head.size() - tail.size() + cut, 'h') + tail;
        ASSERT_EQ(extract_marked(stream.c_str(), local_entry("a.txt", "alpha", crc_of("alpha"))), 0);
        EXPECT_EQ(exists(path("out/a.txt:Zone.Identifier")), cut == 0);
    }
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
