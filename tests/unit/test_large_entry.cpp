// Entries with 2 GiB of data or more (up to 4 GiB - 1): the stub counts an
// entry's data unsigned and seeks past 2 GiB.  The archives are sparse
// files, the output is written sparse, so the tests cost little disk.
#include "tests/unit/support.h"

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
