// Entries with 2 GiB of data or more (up to 4 GiB - 1): the stub counts an
// entry's data unsigned and seeks past 2 GiB.  The archives are sparse
// files, the output is written sparse, so the tests cost little disk.
#include "tests/unit/support.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const unsigned long BIG_SIZE = 0xC0000005ul;  // 3 GiB and 5 bytes
// Marked bytes at the start, on both sides of 2 GiB and at the end; the
// rest is zeros, a hole in the file.
struct Mark {
    unsigned long at;
    const char *bytes;
} const MARKS[] = {{0, "head"}, {0x7FFFFFFEul, "2G"}, {0x80000000ul, "past"}, {BIG_SIZE - 4, "tail"}};

// The CRC-32 of `length` zeros, by doubling.
uLong crc_of_zeros(unsigned long length) {
    uLong crc = 0, unit = crc32(0, (const Bytef *)"\0", 1);
    unsigned long unit_length = 1;
    for (; length != 0; length >>= 1) {
        if (length & 1) crc = crc32_combine(crc, unit, (z_off_t)unit_length);
        unit = crc32_combine(unit, unit, (z_off_t)unit_length);
        unit_length <<= 1;
    }
    return crc;
}

uLong big_crc() {
    uLong crc = 0;
    unsigned long done = 0;
    for (const Mark &m : MARKS) {
        crc = crc32_combine(crc, crc_of_zeros(m.at - done), (z_off_t)(m.at - done));
        crc = crc32(crc, (const Bytef *)m.bytes, (uInt)strlen(m.bytes));
        done = m.at + strlen(m.bytes);
    }
    return crc32_combine(crc, crc_of_zeros(BIG_SIZE - done), (z_off_t)(BIG_SIZE - done));
}

// Why this file system cannot hold the sparse archive ("" when it can).
std::string sparse_unsupported(const std::string &folder) {
    std::string probe = folder + "/probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "cannot create a file in " + folder;
    struct stat st;
    bool sparse = ftruncate(fd, (off_t)BIG_SIZE) == 0 && fstat(fd, &st) == 0 &&
                  (off_t)st.st_blocks * 512 < (1 << 20);
    close(fd);
    unlink(probe.c_str());
    return sparse ? "" : "the file system of " + folder + " holds no sparse file of 3 GiB";
}

// A stored entry "big.bin" of BIG_SIZE bytes, then a small "after.txt",
// the central directory and the end record.
void write_big_archive(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string head = local_entry("big.bin", "", (unsigned)big_crc(), 0, 0, 0x6000, 0x5521, BIG_SIZE);
    // local_entry takes the compressed size from the data given: put the real one.
    head.replace(18, 4, u32(BIG_SIZE));
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), (ssize_t)head.size());
    for (const Mark &m : MARKS)
        ASSERT_EQ(pwrite(fd, m.bytes, strlen(m.bytes), (off_t)(head.size() + m.at)), (ssize_t)strlen(m.bytes));
    std::string after = local_entry("after.txt", "after", crc_of("after"));
    unsigned long after_at = (unsigned long)(head.size() + BIG_SIZE);
    std::string records = central_record(head, 0) + central_record(after, after_at);
    std::string tail = after + records + "PK\5\6" + u16(0) + u16(0) + u16(2) + u16(2) +
                       u32(records.size()) + u32(after_at + after.size()) + u16(0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), (off_t)(head.size() + BIG_SIZE)), (ssize_t)tail.size());
    close(fd);
}

std::string read_at(const std::string &path, unsigned long at, size_t length) {
    std::string bytes(length, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd < 0 ? -1 : pread(fd, &bytes[0], length, (off_t)at);
    if (fd >= 0) close(fd);
    return got == (ssize_t)length ? bytes : "";
}

}  // namespace

class LargeEntryTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        std::string why = sparse_unsupported(scratch);
        if (!why.empty()) GTEST_SKIP() << why;
        write_big_archive(path("big.zip"));
        host_make_zero_writes_sparse(true);
        shell(scratch, "mkdir out");
    }
};

// The whole entry is read, checked against its CRC-32 and written; the
// entry after it is found where the unsigned count ends.
TEST_F(LargeEntryTest, ThreeGibEntryExtracts) {
    EXPECT_EQ(extract(path("big.zip"), path("out")), 0);
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
    EXPECT_EQ(g.files_extracted, 2);
    struct stat st;
    ASSERT_EQ(stat(path("out/big.bin").c_str(), &st), 0);
    EXPECT_EQ((unsigned long)st.st_size, BIG_SIZE);
    for (const Mark &m : MARKS) EXPECT_EQ(read_at(path("out/big.bin"), m.at, strlen(m.bytes)), m.bytes);
    EXPECT_EQ(read_file(path("out/after.txt")), "after");
}

// Kept at the overwrite question, the entry's data is passed over with one
// seek of 3 GiB.
TEST_F(LargeEntryTest, ThreeGibEntryPassedOver) {
    write_file(path("out/big.bin"), "old");
    g.overwrite_all = 0;
    host_answer_boxes({IDNO});
    EXPECT_EQ(extract(path("big.zip"), path("out")), 0);
    ASSERT_EQ(box_texts().size(), 1u);
    EXPECT_EQ(read_at(path("out/big.bin"), 0, 3), "old");
    EXPECT_EQ(read_file(path("out/after.txt")), "after");
}

namespace {

// A range encoder and just enough of LZMA to write `size` zeros: a literal
// 0, then repeats of the last distance (1), 273 bytes each, the last one
// shorter; lc 3, lp 0, pb 2, no end marker.  Its probabilities follow the
// decoder's layout only as far as these symbols use them.
class ZerosEncoder {
public:
    std::string encode(unsigned long size) {
        std::string head = std::string("\x10\x02\x05\x00", 4) + (char)((2 * 5 + 0) * 9 + 3) + u32(1 << 16);
        unsigned long produced = 0;
        WORD literal[0x300];
        for (WORD &p : literal) p = 1024;
        encode_bit(is_match[0][0], 0);
        for (unsigned symbol = 1; symbol < 0x100; symbol <<= 1) encode_bit(literal[symbol], 0);
        produced = 1;
        unsigned state = 0;
        while (produced < size) {
            unsigned pos_state = produced & 3;
            unsigned long length = size - produced < 273 ? size - produced : 273;
            encode_bit(is_match[state][pos_state], 1);
            encode_bit(is_rep[state], 1);
            encode_bit(is_rep_g0[state], 0);
            encode_bit(is_rep0_long[state][pos_state], length > 1);
            if (length == 1) {
                state = state < 7 ? 9 : 11;
            } else {
                encode_length((unsigned)length - 2, pos_state);
                state = state < 7 ? 8 : 11;
            }
            produced += length;
        }
        for (int i = 0; i < 5; i++) shift_low();
        return head + out;
    }

private:
    void encode_bit(WORD &p, unsigned bit) {
        uint32_t bound = (range >> 11) * p;
        if (bit == 0) {
            range = bound;
            p = (WORD)(p + ((2048 - p) >> 5));
        } else {
            low += bound;
            range -= bound;
            p = (WORD)(p - (p >> 5));
        }
        while (range < (1u << 24)) {
            range <<= 8;
            shift_low();
        }
    }
    void shift_low() {
        if ((uint32_t)low < 0xFF000000u || (low >> 32) != 0) {
            unsigned carry = (unsigned)(low >> 32);
            unsigned byte = cache;
            do {
                out += (char)(byte + carry);
                byte = 0xFF;
            } while (--pending != 0);
            cache = (unsigned)(low >> 24) & 0xFF;
        }
        pending++;
        low = (low & 0x00FFFFFF) << 8;
    }
    void encode_tree(WORD *probabilities, unsigned bits, unsigned value) {
        unsigned m = 1;
        for (unsigned i = bits; i-- > 0;) {
            unsigned bit = (value >> i) & 1;
            encode_bit(probabilities[m], bit);
            m = (m << 1) | bit;
        }
    }
    void encode_length(unsigned length, unsigned pos_state) {
        if (length < 8) {
            encode_bit(choice, 0);
            encode_tree(low_lengths[pos_state], 3, length);
        } else if (length < 16) {
            encode_bit(choice, 1);
            encode_bit(choice2, 0);
            encode_tree(mid_lengths[pos_state], 3, length - 8);
        } else {
            encode_bit(choice, 1);
            encode_bit(choice2, 1);
            encode_tree(high_lengths, 8, length - 16);
        }
    }
    static void fill(WORD *p, size_t n) { std::fill(p, p + n, 1024); }
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFF;
    unsigned cache = 0;
    uint64_t pending = 1;
    std::string out;
    WORD is_match[12][16], is_rep[12], is_rep_g0[12], is_rep0_long[12][16];
    WORD choice, choice2, low_lengths[16][8], mid_lengths[16][8], high_lengths[256];

public:
    ZerosEncoder() {
        fill(&is_match[0][0], 12 * 16);
        fill(is_rep, 12);
        fill(is_rep_g0, 12);
        fill(&is_rep0_long[0][0], 12 * 16);
        choice = choice2 = 1024;
        fill(&low_lengths[0][0], 16 * 8);
        fill(&mid_lengths[0][0], 16 * 8);
        fill(high_lengths, 256);
    }
};

}  // namespace

// An LZMA entry of 3 GiB and 5 bytes (zeros): the decoder counts what it
// produces and what is left unsigned, hands the dictionary over as it
// wraps, and the entry passes its CRC-32.
TEST_F(LargeEntryTest, ThreeGibLzmaEntryExtracts) {
    std::string packed = ZerosEncoder().encode(BIG_SIZE);
    std::string entry = local_entry("zeros.bin", packed, (unsigned)crc_of_zeros(BIG_SIZE), 14, 0, 0x6000, 0x5521,
                                    BIG_SIZE);
    write_file(path("lzma.zip"), listed(entry + local_entry("after.txt", "after", crc_of("after"))));
    EXPECT_EQ(extract(path("lzma.zip"), path("out")), 0) << testing::PrintToString(box_texts());
    struct stat st;
    ASSERT_EQ(stat(path("out/zeros.bin").c_str(), &st), 0);
    EXPECT_EQ((unsigned long)st.st_size, BIG_SIZE);
    EXPECT_EQ(read_file(path("out/after.txt")), "after");
}

// A Deflate stream that ends where the first 64 KB read of its entry ends,
// in an entry that declares 3 GiB of data: what follows the stream is
// damage however far past 2 GiB it reaches, and the file is removed.
TEST_F(LargeEntryTest, DataLeftAfterADeflateStreamPast2GibIsDamage) {
    const unsigned long declared = 0xC0000000ul;
    std::string data(65531, 'd');
    // One final stored block: its header byte, LEN and NLEN, the bytes.
    std::string stream = std::string("\x01", 1) + u16(data.size()) + u16(~data.size() & 0xFFFF) + data;
    ASSERT_EQ(stream.size(), 65536u);
    std::string head = local_entry("f.bin", "", crc_of(data), 8, 0, 0x6000, 0x5521, data.size());
    head.replace(18, 4, u32(declared));
    std::string records = central_record(head, 0);
    std::string tail = records + "PK\5\6" + u16(0) + u16(0) + u16(1) + u16(1) + u32(records.size()) +
                       u32(head.size() + declared) + u16(0);
    std::string zip = path("tail.zip");
    int fd = open(zip.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), (ssize_t)head.size());
    ASSERT_EQ(pwrite(fd, stream.data(), stream.size(), (off_t)head.size()), (ssize_t)stream.size());
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), (off_t)(head.size() + declared)), (ssize_t)tail.size());
    close(fd);
    EXPECT_EQ(extract(zip, path("out")), 2);
    EXPECT_EQ(box_texts(), std::vector<std::string>{folder_message(76, windows_path(path("out/f.bin")))});
    struct stat st;
    EXPECT_NE(stat(path("out/f.bin").c_str(), &st), 0);
}
