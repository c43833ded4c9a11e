// Shared helpers of sfxbuild and stubpatch: errors, little-endian fields,
// whole-file and temporary-file handling, CRC-32, a byte stream made of
// one or more files read as one, a spool for data made while building, and
// progress on a terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "startup/config.h"

namespace sfx {

using Bytes = std::vector<uint8_t>;

// A refusal or failure that ends the run with its message on stderr.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A command line that cannot be followed (exit code 2 rather than 1).
struct UsageError : Error {
    using Error::Error;
};

// A warning on stderr; the build goes on.
void warn(const std::string& what);

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void add16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void add_str(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
inline uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

Bytes read_file(const std::string& path);

// SOURCE_DATE_EPOCH, the reproducible-builds convention's time of a build
// in seconds since 1970, when it is set; an unreadable value is an error.
bool source_date_epoch(uint32_t& epoch);
uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc = 0);

// An output file written under a temporary name beside its final name and
// renamed into place by commit(); destroyed uncommitted, it is removed.
class TempOutput {
public:
    explicit TempOutput(const std::string& final_path, bool executable = false);
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;
    void write(const uint8_t* p, size_t n);
    void write(const Bytes& b) { write(b.data(), b.size()); }
    void write_at(uint64_t offset, const uint8_t* p, size_t n);
    void read_at(uint64_t offset, uint8_t* p, size_t n);
    uint64_t size() const { return size_; }
    void commit();
    const std::string& final_path() const { return final_; }
    // Where the file is written until commit().
    const std::string& temp_path() const { return temp_; }

private:
    std::string final_, temp_;
    int fd_ = -1;
    uint64_t size_ = 0;
    bool executable_;
};

// Several files read as one sequence of bytes (the parts of a split
// archive, or one file).
class Stream {
public:
    void add_file(const std::string& path);   // opened read-only, appended
    void add_fd(int fd, const std::string& label);
    ~Stream();
    uint64_t size() const { return total_; }
    size_t parts() const { return parts_.size(); }
    uint64_t part_start(size_t i) const { return parts_.at(i).start; }
    uint64_t part_size(size_t i) const { return parts_.at(i).size; }
    // Reads exactly n bytes at offset, or throws naming what was short.
    void read(uint64_t offset, uint8_t* p, size_t n) const;
    Bytes read(uint64_t offset, size_t n) const;

private:
    struct Part { int fd; uint64_t start, size; std::string label; };
    std::vector<Part> parts_;
    uint64_t total_ = 0;
};

// Data made while building (compressed files, re-compressed entries, an
// archive read from a pipe), kept in an unlinked temporary file. Entries
// point into stream(), which serves reads once finish() has been called.
class Spool {
public:
    Spool();
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    void write(const uint8_t* p, size_t n);
    uint64_t size() const { return size_; }
    void truncate(uint64_t size);  // drops what was written after `size`
    Stream* stream() const { return stream_.get(); }
    std::unique_ptr<Stream> finish();

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::unique_ptr<Stream> stream_;
};

// Bytes done out of a total, shown on stderr as one line rewritten in place
// when stderr is a terminal, the total is large enough to take a few
// seconds' work, and progress is not turned off; silent otherwise.
class Progress {
public:
    Progress(const std::string& what, uint64_t total);
    ~Progress();
    void add(uint64_t n);
    static bool quiet;

private:
    std::string what_;
    uint64_t total_, done_ = 0;
    double shown_ = 0;
    bool active_;
};

}  // namespace sfx
