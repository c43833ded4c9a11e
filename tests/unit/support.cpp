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

std::string folder_message(int n, const std::string &argument) {
    char text[1024];
    wsprintfA(text, message_text(n), argument.c_str());
    return text;
}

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

std::string central_record(const std::string &local, unsigned long offset) {
    size_t name_length = (unsigned char)local[26] | (unsigned char)local[27] << 8;
    size_t extra_length = (unsigned char)local[28] | (unsigned char)local[29] << 8;
    return "PK\1\2" + u16(20) + local.substr(4, 26) + u16(0) + u16(0) + u16(0) + u32(0) +
           u32(offset) + local.substr(30, name_length + extra_length);
}

std::string end_record(const std::string &comment) {
    return "PK\5\6" + std::string(16, '\0') + u16(comment.size()) + comment;
}

// A raw Deflate stream of `data` made by zlib.
std::string raw_deflate(const std::string &data) {
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Walks the local entries laid one after the other (each header's sizes
// and descriptor flag say where the next begins) and writes the directory
// that lists them as they stand, then the end record.
std::string central_directory(const std::string &locals, unsigned long base) {
    std::string records;
    unsigned count = 0;
    size_t at = 0;
    while (at + 30 <= locals.size() && locals.compare(at, 4, "PK\3\4") == 0) {
        auto field = [&](size_t offset, int width) {
            unsigned long value = 0;
            for (int i = width - 1; i >= 0; --i) value = value << 8 | (unsigned char)locals[at + offset + i];
            return value;
        };
        unsigned long flags = field(6, 2), compressed = field(18, 4);
        unsigned long name_length = field(26, 2), extra_length = field(28, 2);
        records += central_record(locals.substr(at, 30 + name_length + extra_length), base + at);
        at += 30 + name_length + extra_length + compressed + (flags & 8 ? 16 : 0);
        ++count;
    }
    return records + "PK\5\6" + u16(0) + u16(0) + u16(count) + u16(count) + u32(records.size()) +
           u32(base + locals.size()) + u16(0);
}

std::string windows_path(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string listed(const std::string &locals) { return locals + central_directory(locals); }

void set_text(WCHAR *to, const std::string &utf8) { lstrcpyW(to, (const WCHAR *)host_utf16(utf8).c_str()); }

std::string text_of(const WCHAR *text) { return host_utf8(text); }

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
