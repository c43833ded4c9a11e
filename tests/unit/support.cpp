#include "tests/unit/support.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

void CoreTest::SetUp() {
    begin_core_session();
    char pattern[] = "/tmp/tarsel-test-XXXXXX";
    scratch = mkdtemp(pattern);
}

void CoreTest::TearDown() {
    end_core_session();
    std::string command = "rm -rf '" + scratch + "'";
    if (system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << scratch;
}

int CoreTest::extract(const std::string &archive, const std::string &folder) {
    int result = extract_archive(archive, folder);
    if (result == -1) ADD_FAILURE() << "fatal error outside the run";
    return result;
}

std::vector<std::string> CoreTest::box_texts() const {
    std::vector<std::string> texts;
    for (const RecordedBox &box : host_boxes()) texts.push_back(box.text);
    return texts;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void shell(const std::string &folder, const std::string &command) {
    std::string line = "cd '" + folder + "' && (" + command + ") >/dev/null 2>&1";
    ASSERT_EQ(system(line.c_str()), 0) << command;
}

std::string message(int n) { return message_text(n); }

std::string u16(unsigned value) {
    return std::string{(char)(value & 0xFF), (char)((value >> 8) & 0xFF)};
}

std::string u32(unsigned long value) { return u16(value & 0xFFFF) + u16((value >> 16) & 0xFFFF); }

unsigned long crc_of(const std::string &data) {
    return crc32(0, (const Bytef *)data.data(), (uInt)data.size());
}

std::string local_entry(const std::string &name, const std::string &data, unsigned crc,
                        unsigned method, unsigned flags, unsigned time, unsigned date,
                        unsigned long uncompressed) {
    if (uncompressed == ~0ul) uncompressed = data.size();
    return "PK\3\4" + u16(20) + u16(flags) + u16(method) + u16(time) + u16(date) + u32(crc) +
           u32(data.size()) + u32(uncompressed) + u16(name.size()) + u16(0) + name + data;
}

std::string central_header(const std::string &name) {
    return "PK\1\2" + std::string(24, '\0') + u16(name.size()) + u16(0) + u16(0) +
           std::string(12, '\0') + name;
}

std::string end_record(const std::string &comment) {
    return "PK\5\6" + std::string(16, '\0') + u16(comment.size()) + comment;
}

std::string empty_fixed_blocks(size_t count) {
    // Each block is ten bits: the last-block bit, type 01 and the seven
    // zero bits of the end-of-block code; only the last has its first bit
    // set.
    std::string stream((count * 10 + 7) / 8, '\0');
    for (size_t block = 0; block < count; ++block) {
        size_t at = block * 10;
        if (block + 1 == count) stream[at / 8] |= (char)(1 << (at % 8));
        stream[(at + 1) / 8] |= (char)(1 << ((at + 1) % 8));
    }
    return stream;
}
