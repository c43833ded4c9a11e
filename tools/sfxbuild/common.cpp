#include "common.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <zlib.h>

namespace sfx {

static std::string sys_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

Bytes read_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw Error(sys_error("cannot open", path));
    Bytes out;
    uint8_t buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            int e = errno;
            close(fd);
            errno = e;
            throw Error(sys_error("cannot read", path));
        }
        if (r == 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    close(fd);
    return out;
}

uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc) {
    while (n > 0) {
        uInt chunk = n > 0x40000000 ? 0x40000000 : uInt(n);
        crc = uint32_t(::crc32(crc, p, chunk));
        p += chunk;
        n -= chunk;
    }
    return crc;
}

TempOutput::TempOutput(const std::string& final_path, bool executable)
    : final_(final_path), executable_(executable) {
    std::string tmpl = final_path + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw Error(sys_error("cannot create", final_path));
    temp_ = name.data();
}

TempOutput::~TempOutput() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
}

void TempOutput::write(const uint8_t* p, size_t n) {
    write_at(size_, p, n);
}

void TempOutput::write_at(uint64_t offset, const uint8_t* p, size_t n) {
    uint64_t end = offset + n;
    while (n > 0) {
        ssize_t w = pwrite(fd_, p, n, off_t(offset));
        if (w <= 0) throw Error(sys_error("cannot write", final_));
        p += w;
        n -= size_t(w);
        offset += uint64_t(w);
    }
    if (end > size_) size_ = end;
}

void TempOutput::read_at(uint64_t offset, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = pread(fd_, p, n, off_t(offset));
        if (r <= 0) throw Error(sys_error("cannot read back", final_));
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
}

void TempOutput::commit() {
    if (fchmod(fd_, executable_ ? 0755 : 0644) != 0 || fsync(fd_) != 0)
        throw Error(sys_error("cannot finish", final_));
    if (close(fd_) != 0) {
        fd_ = -1;
        throw Error(sys_error("cannot finish", final_));
    }
    fd_ = -1;
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw Error(sys_error("cannot rename to", final_));
    temp_.clear();
}

Stream::~Stream() {
    for (auto& p : parts_) close(p.fd);
}

void Stream::add_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw Error(sys_error("cannot open", path));
    add_fd(fd, path);
}

void Stream::add_fd(int fd, const std::string& label) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        throw Error(sys_error("cannot examine", label));
    }
    parts_.push_back({fd, total_, uint64_t(st.st_size), label});
    total_ += uint64_t(st.st_size);
}

void Stream::read(uint64_t offset, uint8_t* p, size_t n) const {
    if (offset > total_ || n > total_ - offset)
        throw Error("unexpected end of the archive data (needed " + std::to_string(n) +
                    " bytes at offset " + std::to_string(offset) + ")");
    for (const Part& part : parts_) {
        if (n == 0) break;
        if (offset >= part.start + part.size) continue;
        uint64_t in = offset - part.start;
        size_t take = size_t(std::min<uint64_t>(n, part.size - in));
        size_t done = 0;
        while (done < take) {
            ssize_t r = pread(part.fd, p + done, take - done, off_t(in + done));
            if (r <= 0) throw Error(sys_error("cannot read", part.label));
            done += size_t(r);
        }
        p += take;
        n -= take;
        offset += take;
    }
}

Bytes Stream::read(uint64_t offset, size_t n) const {
    Bytes b(n);
    read(offset, b.data(), n);
    return b;
}

void warn(const std::string& what) {
    std::fprintf(stderr, "sfxbuild: warning: %s\n", what.c_str());
}

Spool::Spool() : stream_(std::make_unique<Stream>()) {
    FILE* tmp = tmpfile();
    if (tmp) {
        fd_ = dup(fileno(tmp));
        fclose(tmp);
    }
    if (fd_ < 0) throw Error(std::string("cannot create a temporary file: ") + std::strerror(errno));
}

Spool::~Spool() {
    if (fd_ >= 0) close(fd_);
}

void Spool::write(const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = pwrite(fd_, p, n, off_t(size_));
        if (w <= 0) throw Error(std::string("cannot write temporary data: ") + std::strerror(errno));
        p += w;
        n -= size_t(w);
        size_ += uint64_t(w);
    }
}

void Spool::truncate(uint64_t size) {
    if (ftruncate(fd_, off_t(size)) != 0)
        throw Error(std::string("cannot shorten temporary data: ") + std::strerror(errno));
    size_ = size;
}

std::unique_ptr<Stream> Spool::finish() {
    stream_->add_fd(fd_, "temporary data");  // its size is now final
    fd_ = -1;
    return std::move(stream_);
}

bool source_date_epoch(uint32_t& epoch) {
    const char* v = std::getenv("SOURCE_DATE_EPOCH");
    if (!v) return false;
    uint64_t n = 0;
    for (const char* p = v; *p; ++p) {
        if (*p < '0' || *p > '9' || n > 0xFFFFFFFFull) n = ~0ull;
        else n = n * 10 + uint64_t(*p - '0');
    }
    if (!*v || n > 0xFFFFFFFFull)
        throw Error("SOURCE_DATE_EPOCH=\"" + std::string(v) +
                    "\" is not a number of seconds since 1970 that a PE time stamp can hold");
    epoch = uint32_t(n);
    return true;
}

bool Progress::quiet = false;

// Inputs from this size on take a few seconds' work.
constexpr uint64_t kProgressFrom = 64ull << 20;

static double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

Progress::Progress(const std::string& what, uint64_t total)
    : what_(what), total_(total), active_(!quiet && isatty(2) && total >= kProgressFrom) {}

Progress::~Progress() {
    if (shown_ > 0) std::fputc('\n', stderr);
}

void Progress::add(uint64_t n) {
    done_ += n;
    if (!active_) return;
    double t = now();
    if (t - shown_ < 0.2 && done_ < total_) return;
    shown_ = t;
    const double mib = 1024.0 * 1024.0;
    std::fprintf(stderr, "\rsfxbuild: %s %.1f of %.1f MiB", what_.c_str(), double(done_) / mib,
                 double(total_) / mib);
    std::fflush(stderr);
}

}  // namespace sfx
