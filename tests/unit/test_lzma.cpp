// LZMA entries (method 14) through the whole extraction: streams that
// liblzma and 7-Zip make, with and without the end marker, in every
// literal and position setting, encrypted; damaged streams are refused
// with the entry named.
#include "tests/unit/support.h"

#include <filesystem>
#include <lzma.h>

namespace {

struct LzmaForm {
    unsigned lc, lp, pb;
    uint32_t dictionary;
    bool end_marker;
};

const unsigned METHOD_LZMA = 14, GP_END_MARKER = 2;

// A method 14 entry's data: the encoder's version, the properties' size,
// the properties, then liblzma's raw LZMA stream.
std::string lzma_data(const std::string &data, const LzmaForm &f) {
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.lc = f.lc;
    o.lp = f.lp;
    o.pb = f.pb;
    o.dict_size = f.dictionary;
    o.ext_flags = 0;  // LZMA1EXT without this flag: no end marker
    lzma_filter filters[2] = {{f.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &o},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    size_t size = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, (const uint8_t *)data.data(), data.size(),
                                     (uint8_t *)&out[0], &size, out.size()),
              LZMA_OK);
    out.resize(size);
    return std::string("\x10\x02\x05\x00", 4) + (char)((f.pb * 5 + f.lp) * 9 + f.lc) + u32(f.dictionary) + out;
}

std::string lzma_entry(const std::string &name, const std::string &data, const std::string &packed,
                       bool end_marker, unsigned long uncompressed = ~0ul) {
    std::string entry = local_entry(name, packed, crc_of(data), METHOD_LZMA, end_marker ? GP_END_MARKER : 0,
                                    0x6000, 0x5521, uncompressed == ~0ul ? data.size() : uncompressed);
    return entry;
}

std::string text_of_size(size_t size) {
    std::string text;
    for (unsigned line = 0; text.size() < size; ++line)
        text += "line " + std::to_string(line * 7919 % 1000) + ": the archive unpacks itself\n";
    return text.substr(0, size);
}

std::string noise_of_size(size_t size, unsigned seed) {
    std::string noise;
    while (noise.size() < size) {
        seed = seed * 1103515245 + 12345;
        noise += (char)(seed >> 16);
    }
    return noise;
}

}  // namespace

class LzmaTest : public CoreTest {
protected:
    int run(const std::string &locals) {
        host_reset();
        std::filesystem::remove_all(path("out"));
        std::string archive = listed(locals);
        write_file(path("a.zip"), archive);
        sfx_config.end_offset = (DWORD)archive.rfind("PK\5\6");
        return extract(path("a.zip"), path("out"));
    }
    // The one box names the file and the kind of damage (message n).
    void expect_damaged(const std::string &name, int n) {
        EXPECT_EQ(box_texts(), std::vector<std::string>{folder_message(n, windows_path(path("out/" + name)))});
    }
};

// Every literal and position setting, a dictionary that the data wraps
// many times, output around the sink's and the hand-over's sizes, with
// the end marker and without.
TEST_F(LzmaTest, StreamsDecodeLikeTheirSource) {
    std::string mixed = text_of_size(90000) + noise_of_size(30000, 3) + text_of_size(90000);
    struct Case {
        const char *what;
        std::string data;
        LzmaForm form;
    } cases[] = {
        {"text", text_of_size(150000), {3, 0, 2, 1 << 16}},
        {"noise", noise_of_size(70000, 1), {3, 0, 2, 1 << 16}},
        {"empty", "", {3, 0, 2, 1 << 12}},
        {"one byte", "x", {3, 0, 2, 1 << 12}},
        {"the sink's block", text_of_size(2048), {3, 0, 2, 1 << 12}},
        {"a hand-over and a byte", mixed.substr(0, 65537), {3, 0, 2, 1 << 20}},
        {"4 KiB dictionary, wrapped", mixed, {3, 0, 2, 1 << 12}},
        {"lc 0 lp 4 pb 0", mixed, {0, 4, 0, 1 << 16}},
        {"lc 4 lp 0 pb 4", mixed, {4, 0, 4, 1 << 16}},
        {"lc 1 lp 2 pb 1", mixed, {1, 2, 1, 3 << 12}},
    };
    for (const Case &c : cases) {
        for (bool end_marker : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (end_marker ? ", end marker" : ", no end marker"));
            LzmaForm form = c.form;
            form.end_marker = end_marker;
            std::string packed = lzma_data(c.data, form);
            EXPECT_EQ(run(lzma_entry("f.bin", c.data, packed, end_marker) +
                          local_entry("after.txt", "after", crc_of("after"))),
                      0)
                << testing::PrintToString(box_texts());
            EXPECT_EQ(read_file(path("out/f.bin")), c.data);
            EXPECT_EQ(read_file(path("out/after.txt")), "after");
        }
    }
}

// 7-Zip's LZMA entries, with and without the end marker, plain, with the
// traditional encryption and with AES.
TEST_F(LzmaTest, SevenZipEntriesExtract) {
    shell(scratch, "mkdir -p src/sub");
    std::string text = text_of_size(200000), noise = noise_of_size(40000, 5);
    write_file(path("src/text.txt"), text);
    write_file(path("src/sub/noise.bin"), noise);
    write_file(path("src/empty"), "");
    for (const char *options : {"-mm=LZMA", "-mm=LZMA:eos=off", "-mm=LZMA -psecret",
                                "-mm=LZMA:eos=off -psecret -mem=AES256"}) {
        SCOPED_TRACE(options);
        host_reset();
        shell(scratch, std::string("rm -rf out a.zip && cd src && 7z a -tzip -bd -bso0 ") + options + " ../a.zip .");
        std::string archive = read_file(path("a.zip"));
        sfx_config.end_offset = (DWORD)archive.rfind("PK\5\6");
        if (strstr(options, "-psecret")) store_password((const WCHAR *)host_utf16("secret").c_str());
        EXPECT_EQ(extract(path("a.zip"), path("out")), 0) << testing::PrintToString(box_texts());
        EXPECT_EQ(read_file(path("out/text.txt")), text);
        EXPECT_EQ(read_file(path("out/sub/noise.bin")), noise);
        EXPECT_TRUE(exists(path("out/empty")));
        forget_password();
    }
}

// Cut anywhere, the stream is refused: at every length of a stream with
// the end marker and of one without, the entry fails as damaged and the
// walk goes no further.
TEST_F(LzmaTest, EveryTruncationIsRefused) {
    std::string data = text_of_size(2000) + noise_of_size(100, 9);
    for (bool end_marker : {true, false}) {
        std::string packed = lzma_data(data, {3, 0, 2, 1 << 12, end_marker});
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            SCOPED_TRACE(std::to_string(cut) + (end_marker ? " with end marker" : ""));
            EXPECT_EQ(run(lzma_entry("f.bin", data, packed.substr(0, cut), end_marker) +
                          local_entry("after.txt", "after", crc_of("after"))),
                      2);
            expect_damaged("f.bin", 75);
            EXPECT_FALSE(exists(path("out/after.txt")));
            if (HasFailure()) return;
        }
    }
}

// Damage that the stream's own structure shows, whatever the CRC-32 says,
// each kind in its own words: invalid data (78), data that ends before the
// stream does (75), data after the stream (76).
TEST_F(LzmaTest, DamagedStreamsAreRefused) {
    std::string data = text_of_size(5000);
    std::string with = lzma_data(data, {3, 0, 2, 1 << 12, true});
    std::string without = lzma_data(data, {3, 0, 2, 1 << 12, false});
    auto changed = [](std::string s, size_t at, char value) {
        s[at] = value;
        return s;
    };
    struct Case {
        const char *what;
        std::string packed;
        bool end_marker;
        unsigned long uncompressed;
        int message;
    } cases[] = {
        {"range coder's first byte not zero", changed(without, 9, 1), false, data.size(), 78},
        {"range coder not at zero at the end", changed(without, without.size() - 1, (char)(without.back() ^ 0x40)),
         false, data.size(), 78},
        {"a byte after the stream", without + "x", false, data.size(), 76},
        {"a byte after the end marker", with + "x", true, data.size(), 76},
        {"end marker, size too small", with, true, data.size() - 1, 78},
        {"end marker, size too large", with, true, data.size() + 1, 78},
        {"no end marker, size too small", without, false, data.size() - 1, 78},
        {"end marker flag on a stream without", without, true, data.size(), 78},
        {"no end marker flag, a byte after the end marker", with + "x", false, data.size(), 76},
        {"no end marker flag, the end marker before the size", with, false, data.size() + 1, 78},
        {"no end marker flag, the size before the end marker", with, false, data.size() - 1, 78},
        {"properties byte 225", changed(with, 4, (char)225), true, data.size(), 78},
        {"properties size 4", changed(with, 2, 4), true, data.size(), 78},
        {"header only", with.substr(0, 9), true, data.size(), 75},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(lzma_entry("f.bin", data, c.packed, c.end_marker, c.uncompressed)), 2);
        expect_damaged("f.bin", c.message);
    }
}

// An end marker right at the entry's size is taken whether or not the
// flags announce it, as liblzma takes it: Python's zipfile writes the
// marker, and zip.js and others write such streams without the flag.
TEST_F(LzmaTest, UnannouncedEndMarkerAtTheSize) {
    std::string data = text_of_size(70000) + noise_of_size(3000, 4);
    write_file(path("data.bin"), data);
    shell(scratch, "python3 -c \"import zipfile\n"
                   "with zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_LZMA) as z: z.write('data.bin')\"");
    std::string archive = read_file(path("py.zip"));
    // Bit 1 of the flags, in the local header and the directory record.
    for (size_t at : {archive.find("PK\3\4") + 6, archive.find("PK\1\2") + 8}) {
        ASSERT_EQ(archive[at] & GP_END_MARKER, GP_END_MARKER);
        archive[at] &= ~GP_END_MARKER;
    }
    write_file(path("a.zip"), archive);
    host_reset();
    std::filesystem::remove_all(path("out"));
    sfx_config.end_offset = (DWORD)archive.rfind("PK\5\6");
    EXPECT_EQ(extract(path("a.zip"), path("out")), 0) << testing::PrintToString(box_texts());
    EXPECT_EQ(read_file(path("out/data.bin")), data);
    // liblzma's own stream with the marker, with and without the flag.
    std::string with = lzma_data(data, {3, 0, 2, 1 << 16, true});
    for (bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        EXPECT_EQ(run(lzma_entry("f.bin", data, with, flag) + local_entry("after.txt", "after", crc_of("after"))), 0)
            << testing::PrintToString(box_texts());
        EXPECT_EQ(read_file(path("out/f.bin")), data);
        EXPECT_EQ(read_file(path("out/after.txt")), "after");
    }
}

// An entry whose dictionary would be larger than the limit is refused
// before anything is decoded, with a message that names it, and nothing
// is left under its name; a large dictionary is no fault where the entry
// is smaller than the limit.
TEST_F(LzmaTest, DictionaryOverTheLimitIsRefused) {
    std::string data = text_of_size(20000);
    std::string packed = lzma_data(data, {3, 0, 2, 1 << 12, true});
    std::string huge = packed;
    huge.replace(5, 4, u32(64ul << 20));
    EXPECT_EQ(run(lzma_entry("small.txt", data, huge, true)), 0) << testing::PrintToString(box_texts());
    EXPECT_EQ(read_file(path("out/small.txt")), data);

    // The entry's size says 20 MiB: the dictionary in use would be 64 MiB.
    // Encrypted, it is refused once the password has opened it.
    unsigned long big = 20ul << 20;
    unsigned long crc = crc_of(data);
    std::string encrypted = encrypt_traditional("pw", huge, crc, 5);
    for (bool with_password : {false, true}) {
        SCOPED_TRACE(with_password ? "encrypted" : "plain");
        std::string entry = with_password ? local_entry("big.bin", encrypted, crc, METHOD_LZMA, 1 | GP_END_MARKER,
                                                        0x6000, 0x5521, big)
                                          : lzma_entry("big.bin", data, huge, true, big);
        if (with_password) store_password((const WCHAR *)host_utf16("pw").c_str());
        EXPECT_EQ(run(entry), 2);
        char expected[1024];
        wsprintfA(expected, message_text(LZMA_DICTIONARY_MESSAGE), "%s", 16);
        std::string text = expected;
        text.replace(text.find("%s"), 2, windows_path(path("out/big.bin")));
        EXPECT_EQ(box_texts(), std::vector<std::string>{text});
        EXPECT_FALSE(exists(path("out/big.bin")));
        forget_password();
    }
}
