// Packing a folder: Deflate through zlib, an entry for every folder, DOS
// time stamps, sorted order, optional traditional encryption.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "zip.h"

namespace sfx {

namespace {

void dos_time(time_t t, uint16_t& time_out, uint16_t& date_out) {
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        tm = {};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    } else if (tm.tm_year > 207) {
        tm = {};
        tm.tm_year = 207;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
    }
    time_out = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    date_out = uint16_t((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
}

// The traditional PKWARE encryption.
struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    explicit Keys(const std::string& password) {
        for (unsigned char c : password) update(c);
    }
    static uint32_t crc_step(uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        return crc;
    }
    void update(uint8_t c) {
        k0 = crc_step(k0, c);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, uint8_t(k1 >> 24));
    }
    uint8_t stream_byte() const {
        uint16_t t = uint16_t(k2 | 2);
        return uint8_t((t * (t ^ 1)) >> 8);
    }
    uint8_t encrypt(uint8_t plain) {
        uint8_t c = plain ^ stream_byte();
        update(plain);
        return c;
    }
};

void random_bytes(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("no random bytes for the encryption header: ") + std::strerror(errno));
        }
        p += r;
        n -= size_t(r);
    }
}

Bytes deflate_raw(const Bytes& in, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("zlib: cannot start Deflate");
    Bytes out(deflateBound(&z, uLong(in.size())) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw Error("zlib: Deflate failed");
    return out;
}

struct Walker {
    const FolderOptions& opts;
    Archive& archive;
    Stream* data;
    int data_fd;
    uint64_t data_size = 0;
    std::vector<std::string> refusals;

    void put(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t w = pwrite(data_fd, b.data() + done, b.size() - done, off_t(data_size + done));
            if (w <= 0) throw Error(std::string("cannot write temporary data: ") + std::strerror(errno));
            done += size_t(w);
        }
        data_size += b.size();
    }

    void add_file(const std::string& path, const std::string& name, const struct stat& st) {
        Bytes content = read_file(path);
        if (content.size() > 0xFFFFFFFFull) {
            refusals.push_back("\"" + name + "\": larger than 4 GiB");
            return;
        }
        Entry e;
        dos_time(st.st_mtime, e.time, e.date);
        e.local_time = e.time;
        e.local_date = e.date;
        e.name = name;
        e.usize = uint32_t(content.size());
        e.crc = crc32_of(content.data(), content.size());
        e.external_attr = (st.st_mode & S_IWUSR) ? 0x20 : 0x21;
        Bytes packed;
        if (opts.level > 0 && !content.empty()) packed = deflate_raw(content, opts.level);
        if (!content.empty() && opts.level > 0 && packed.size() < content.size()) {
            e.method = 8;
        } else {
            e.method = 0;
            packed = std::move(content);
        }
        if (!opts.password.empty()) {
            Keys k(opts.password);
            Bytes head(12);
            random_bytes(head.data(), 11);
            head[11] = uint8_t(e.crc >> 24);  // check byte: no data descriptor
            Bytes enc;
            enc.reserve(12 + packed.size());
            for (uint8_t b : head) enc.push_back(k.encrypt(b));
            for (uint8_t b : packed) enc.push_back(k.encrypt(b));
            packed = std::move(enc);
            e.flags |= 1;
        }
        e.local_flags = e.flags;
        e.csize = uint32_t(packed.size());
        e.source = data;
        e.data_offset = data_size;
        put(packed);
        archive.entries.push_back(std::move(e));
    }

    void add_folder_entry(const std::string& name, const struct stat& st) {
        Entry e;
        dos_time(st.st_mtime, e.time, e.date);
        e.local_time = e.time;
        e.local_date = e.date;
        e.name = name;
        e.external_attr = 0x10;
        e.source = data;
        archive.entries.push_back(std::move(e));
    }

    // Entries of the folder at path, whose entry name prefix is prefix
    // ("" or ending in '/').
    void walk(const std::string& path, const std::string& prefix) {
        DIR* d = opendir(path.c_str());
        if (!d) throw Error("cannot read folder " + path + ": " + std::strerror(errno));
        std::vector<std::string> names;
        while (dirent* de = readdir(d)) {
            std::string n = de->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            std::string full = path + "/" + n;
            struct stat st;
            if (stat(full.c_str(), &st) != 0) throw Error("cannot examine " + full + ": " + std::strerror(errno));
            std::string name;
            try {
                name = prefix + to_codepage(n, opts.rules.codepage, "name \"" + prefix + n + "\"");
            } catch (const Error& err) {
                refusals.push_back(err.what());
                continue;
            }
            if (S_ISDIR(st.st_mode)) name += '/';
            std::string why = name_problem(name);
            if (!why.empty()) {
                refusals.push_back("\"" + name + "\": " + why);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                add_folder_entry(name, st);
                walk(full, name);
            } else if (S_ISREG(st.st_mode)) {
                add_file(full, name, st);
            } else {
                refusals.push_back("\"" + name + "\": neither a file nor a folder");
            }
        }
    }
};

}  // namespace

Archive read_folder(const std::string& path, const FolderOptions& opts) {
    Archive a;
    FILE* tmp = tmpfile();
    if (!tmp) throw Error(std::string("cannot create a temporary file: ") + std::strerror(errno));
    int fd = dup(fileno(tmp));
    fclose(tmp);
    if (fd < 0) throw Error(std::string("cannot create a temporary file: ") + std::strerror(errno));
    auto data = std::make_unique<Stream>();
    Walker w{opts, a, data.get(), fd, 0, {}};
    std::string root = path;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    w.walk(root, "");
    if (a.total_size() > 0xFFFFFFFFull)
        w.refusals.push_back("total size of the files is " + std::to_string(a.total_size()) +
                             " bytes, over the 4 GiB the self-extractor can count");
    if (!w.refusals.empty()) {
        close(fd);
        std::string msg = path + ": cannot be packed for the self-extractor:";
        for (auto& r : w.refusals) msg += "\n  " + r;
        throw Error(msg);
    }
    data->add_fd(fd, "temporary data");  // its size is now final
    a.streams.push_back(std::move(data));
    return a;
}

}  // namespace sfx
