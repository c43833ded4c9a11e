// Packing a folder: a first pass that finds what it holds and what is
// refused, then each file streamed through zlib's Deflate into a spool; an
// entry for every folder, DOS time stamps, sorted order, optional
// traditional or AES-256 encryption; symbolic links followed within the
// folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "read/codec.h"
#include "write/lzma_pack.h"
#include "crypto/crypto.h"
#include "read/names.h"
#include "read/zip.h"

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

// AES-256 as WinZip writes it, with the stub's own primitives: a random
// 16-byte salt, PBKDF2-HMAC-SHA1 (1000 iterations) giving the AES key, the
// HMAC key and a 2-byte password verifier; the data encrypted in counter
// mode, then a 10-byte HMAC-SHA1 of the encrypted data.  The entry's method
// becomes 99 and its real method goes into the AES field.  The code covers
// only the encrypted bytes, not the headers: the CRC-32 of the plain data
// (AE-1) is what ties the data to its entry, its real method and its
// name, and nobody without the password can make it fit other data.  A
// file under 20 bytes is AE-2, with the CRC-32 stored as 0, since the
// CRC-32 of so few bytes would tell too much of them.
struct AesWriter {
    static constexpr int kKey = 32, kSalt = 16, kVerifier = 2, kTag = 10, kIterations = 1000;
    static constexpr uint64_t kOverhead = kSalt + kVerifier + kTag;
    AesCtr ctr = {};
    HmacSha1 mac = {};

    // Keys the cipher and returns the salt and verifier that lead the data.
    Bytes start(const std::string& password) {
        Bytes lead(kSalt + kVerifier);
        random_bytes(lead.data(), kSalt);
        uint8_t keys[2 * kKey + kVerifier];
        pbkdf2_sha1(reinterpret_cast<const BYTE*>(password.data()), DWORD(password.size()), lead.data(), kSalt,
                    kIterations, keys, sizeof keys);
        aes_set_key(&ctr, keys, kKey);
        hmac_sha1_init(&mac, keys + kKey, kKey);
        std::copy(keys + 2 * kKey, keys + sizeof keys, lead.begin() + kSalt);
        return lead;
    }
    void encrypt(uint8_t* p, size_t n) {
        aes_ctr_crypt(&ctr, p, DWORD(n));
        hmac_sha1_update(&mac, p, DWORD(n));
    }
    Bytes tag() {
        uint8_t full[SHA1_DIGEST];
        hmac_sha1_final(&mac, full);
        return Bytes(full, full + kTag);
    }
    static constexpr uint64_t kSmallestWithCrc = 20;
    static bool keeps_crc(uint64_t size) { return size >= kSmallestWithCrc; }
    // The AES field: AE-1 or AE-2, "AE", strength 3 (256 bits), the real method.
    static std::string field(bool ae1, uint16_t method) {
        const char f[11] = {1, char(0x99), 7, 0, char(ae1 ? 1 : 2), 0, 'A', 'E', 3, char(method), 0};
        return std::string(f, sizeof f);
    }
};

// Reads the file from its start through `sink` in pieces of a bounded
// size; returns the number of bytes read.
uint64_t read_through(int fd, const std::string& path, const Sink& sink, Progress* progress) {
    Bytes buf(1 << 20);
    uint64_t at = 0;
    for (;;) {
        ssize_t r = pread(fd, buf.data(), buf.size(), off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Error("cannot read " + path + ": " + std::strerror(errno));
        if (r == 0) return at;
        sink(buf.data(), size_t(r));
        at += uint64_t(r);
        if (progress) progress->add(uint64_t(r));
    }
}

// A file as the scan found it: the packing opens this path and checks that
// it still leads to the same file.
struct ScannedFile {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    bool was_link = false;
};

// The bytes that encryption adds to a file's data.
uint64_t encryption_overhead(const FolderOptions& opts) {
    if (opts.password.empty()) return 0;
    return opts.aes ? AesWriter::kOverhead : 12;
}

struct Packer {
    const FolderOptions& opts;
    Spool& spool;
    Progress& progress;

    uint64_t encryption_overhead() const { return sfx::encryption_overhead(opts); }

    // Writes the entry's data (its encryption header first when there is a
    // password) from `start` on; returns the file's size and CRC-32 as read.
    uint64_t write_data(Entry& e, int fd, const std::string& path, bool compress, uint32_t& crc, uint64_t start) {
        spool.truncate(start);
        std::unique_ptr<Keys> keys;
        std::unique_ptr<AesWriter> aes;
        Sink put = [&](const uint8_t* p, size_t n) {
            if (!keys && !aes) return spool.write(p, n);
            Bytes enc(p, p + n);
            if (aes)
                aes->encrypt(enc.data(), n);
            else
                for (uint8_t& b : enc) b = keys->encrypt(b);
            spool.write(enc.data(), enc.size());
        };
        if (opts.aes) {
            aes = std::make_unique<AesWriter>();
            Bytes lead = aes->start(opts.password);
            spool.write(lead.data(), lead.size());
        } else if (!opts.password.empty()) {
            keys = std::make_unique<Keys>(opts.password);
            uint8_t head[12];
            random_bytes(head, 11);
            head[11] = uint8_t(e.crc >> 24);  // check byte: no data descriptor
            put(head, 12);
        }
        crc = 0;
        uint64_t n;
        auto pack_with = [&](auto&& z) {
            n = read_through(fd, path, [&](const uint8_t* p, size_t n) { crc = crc32_of(p, n, crc); z.add(p, n); },
                             &progress);
            z.finish();
        };
        if (!compress) {
            n = read_through(fd, path, [&](const uint8_t* p, size_t n) { crc = crc32_of(p, n, crc); put(p, n); },
                             nullptr);
        } else if (opts.lzma) {
            pack_with(LzmaPacker(std::min(opts.level, 9), e.usize, put));
        } else {
            pack_with(Deflater(opts.level, put));
        }
        if (aes) {
            Bytes tag = aes->tag();
            spool.write(tag.data(), tag.size());
        }
        return n;
    }

    // Deflate (or LZMA) where it shrinks the file, stored otherwise. The file opened
    // must be the one the scan found (a name swapped for a link to a file
    // elsewhere in the meantime is refused): a name that was no link is
    // opened without following one, and every file's device and inode must
    // be those of the scan.
    void pack_file(Entry& e, const ScannedFile& f) {
        const std::string& path = f.path;
        int fd = open(path.c_str(), O_RDONLY | (f.was_link ? 0 : O_NOFOLLOW));
        if (fd < 0 && errno == ELOOP) throw Error(path + " changed since the folder was read (now a symbolic link)");
        if (fd < 0) throw Error("cannot open " + path + ": " + std::strerror(errno));
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{fd};
        struct stat st;
        if (fstat(fd, &st) != 0) throw Error("cannot examine " + path + ": " + std::strerror(errno));
        if (st.st_dev != f.dev || st.st_ino != f.ino)
            throw Error(path + " changed since the folder was read (another file under its name)");
        if (!opts.password.empty() && !opts.aes)  // the check byte comes from the CRC-32, before the data
            read_through(fd, path, [&](const uint8_t* p, size_t n) { e.crc = crc32_of(p, n, e.crc); }, nullptr);
        uint64_t start = spool.size();
        uint32_t crc;
        uint64_t size = 0;
        bool compress = opts.level > 0 && e.usize > 0;
        if (compress) {
            size = write_data(e, fd, path, true, crc, start);
            e.method = opts.lzma ? kMethodLzma : 8;
        }
        uint64_t header = encryption_overhead();
        if (!compress || spool.size() - start - header >= e.usize) {
            size = write_data(e, fd, path, false, crc, start);
            e.method = 0;
            if (!compress) progress.add(size);
        }
        if (e.method == kMethodLzma) e.needed = e.local_needed = kLzmaVersion;
        if (size != e.usize || (!opts.password.empty() && !opts.aes && crc != e.crc))
            throw Error(path + " changed while it was being packed");
        e.crc = opts.aes && !AesWriter::keeps_crc(size) ? 0 : crc;
        std::string large = data_too_large(spool.size() - start);
        if (!large.empty()) throw Error(path + ": packed, " + large);
        e.csize = uint32_t(spool.size() - start);
        e.data_offset = start;
        if (!opts.password.empty()) e.flags |= 1;
        e.local_flags = e.flags;
        if (opts.aes) {
            e.local_extra = e.central_extra = AesWriter::field(AesWriter::keeps_crc(size), e.method);
            e.needed = e.local_needed = std::max<uint16_t>(e.needed, 51);
            e.method = 99;
        }
    }
};

// The first pass over the folder: what it holds and what is refused, from
// the file system's sizes alone, before any file is read.
struct Scanner {
    const FolderOptions& opts;
    std::string root_real;
    std::vector<Entry> entries;
    std::vector<ScannedFile> files;  // the file each entry is made from
    std::vector<std::string> refusals;
    std::vector<std::string> left_out;
    // The folders being walked, outermost first, to tell a loop of links.
    std::vector<std::pair<dev_t, ino_t>> open_ids;
    std::vector<std::string> open_names;

    // The most data a file of `size` bytes can take: Deflate that would not
    // shrink it gives way to storing it, behind the encryption header.
    uint64_t largest_data(uint64_t size) const { return size + encryption_overhead(opts); }

    bool inside_root(const std::string& full) {
        char* real = realpath(full.c_str(), nullptr);
        if (!real) return false;
        std::string r = real;
        free(real);
        return r == root_real || r.compare(0, root_real.size() + 1, root_real + "/") == 0;
    }

    // A name from the file system as stored: UTF-8, marked where it is
    // not plain ASCII, or converted to the code page that --codepage gives.
    std::string folder_entry_name(const std::string& n, const std::string& shown) {
        if (!opts.rules.codepage.empty()) return to_codepage(n, opts.rules.codepage, "name \"" + shown + "\"");
        if (!valid_utf8(n)) throw Error("\"" + printable(shown) + "\": name is not valid UTF-8");
        return n;
    }

    static std::string link_target(const std::string& full) {
        char buf[4096];
        ssize_t n = readlink(full.c_str(), buf, sizeof buf);
        return n < 0 ? std::string("?") : std::string(buf, size_t(n));
    }

    // Follows a symbolic link into st, or says why it is skipped.
    bool follow(const std::string& full, const std::string& shown, struct stat& st) {
        std::string target = link_target(full);
        if (stat(full.c_str(), &st) != 0) {
            warn("skipped \"" + shown + "\": a symbolic link to \"" + target + "\", which " +
                 (errno == ELOOP ? "leads round in a loop" : "does not exist"));
            return false;
        }
        if (!opts.follow_links && !inside_root(full)) {
            warn("skipped \"" + shown + "\": a symbolic link to \"" + target +
                 "\", outside the folder (--follow-links stores what it points to)");
            return false;
        }
        return true;
    }

    // A pattern that ends in '/' matches folders only, with a '/' after
    // their path, so that "cache/" leaves out a folder and not a file of
    // that name.
    bool excluded(const std::string& shown, bool folder) {
        for (const std::string& pattern : opts.exclude) {
            bool folders_only = !pattern.empty() && pattern.back() == '/';
            if (folders_only && !folder) continue;
            if (fnmatch(pattern.c_str(), (folders_only ? shown + "/" : shown).c_str(), 0) == 0) {
                left_out.push_back(shown + (folder ? "/" : ""));
                return true;
            }
        }
        return false;
    }

    void add(Entry e, const std::string& path, const struct stat& st, bool was_link) {
        // Under SOURCE_DATE_EPOCH a file newer than the build's time gets
        // that time, so that copies of one folder made at other times give
        // the same file.
        time_t t = st.st_mtime;
        uint32_t epoch;
        if (source_date_epoch(epoch) && t > time_t(epoch)) t = time_t(epoch);
        dos_time(t, e.time, e.date);
        e.local_time = e.time;
        e.local_date = e.date;
        entries.push_back(std::move(e));
        files.push_back({path, st.st_dev, st.st_ino, was_link});
    }

    // The output file when it is written into the folder being packed (a
    // second run would pack the first run's result).
    bool is_output(const std::string& n, const std::string& shown) {
        if (n != opts.output_name || open_ids.back() != opts.output_folder) return false;
        warn("left out \"" + shown + "\": the output file, written into the folder being packed");
        return true;
    }

    // Entries of the folder at path, whose entry name prefix is prefix
    // ("" or ending in '/'); `shown` is the prefix as the packager wrote it.
    void scan(const std::string& path, const std::string& prefix, const std::string& shown) {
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
            std::string full = path + "/" + n, shown_n = shown + n;
            struct stat st;
            if (lstat(full.c_str(), &st) != 0) throw Error("cannot examine " + full + ": " + std::strerror(errno));
            if (excluded(shown_n, S_ISDIR(st.st_mode))) continue;
            bool link = S_ISLNK(st.st_mode);
            if (link && !follow(full, shown_n, st)) continue;
            if (is_output(n, shown_n)) continue;
            Entry e;
            try {
                e.name = prefix + folder_entry_name(n, shown_n);
            } catch (const Error& err) {
                refusals.push_back(err.what());
                continue;
            }
            if (opts.rules.codepage.empty() &&
                std::any_of(e.name.begin(), e.name.end(), [](char c) { return (unsigned char)c >= 0x80; }))
                mark_utf8(e);
            if (S_ISDIR(st.st_mode)) e.name += '/';
            std::string why = name_problem(e.name, e.flags & kUtf8Flag, opts.rules.codepage);
            if (!why.empty()) {
                refusals.push_back("\"" + shown_n + "\": " + why);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                auto id = std::make_pair(st.st_dev, st.st_ino);
                auto loop = std::find(open_ids.begin(), open_ids.end(), id);
                if (loop != open_ids.end()) {
                    refusals.push_back("\"" + shown_n + "\": a symbolic link to \"" +
                                       open_names[size_t(loop - open_ids.begin())] +
                                       "\", a folder that contains it (a loop)");
                    continue;
                }
                e.external_attr = 0x10;
                std::string name = e.name;
                add(std::move(e), full, st, link);
                open_ids.push_back(id);
                open_names.push_back(shown_n);
                scan(full, name, shown_n + "/");
                open_ids.pop_back();
                open_names.pop_back();
            } else if (S_ISREG(st.st_mode)) {
                std::string large = data_too_large(largest_data(uint64_t(st.st_size)));
                if (!large.empty()) {
                    refusals.push_back("\"" + shown_n + "\": stored, " + large);
                    continue;
                }
                e.usize = uint32_t(st.st_size);
                e.external_attr = (st.st_mode & S_IWUSR) ? 0x20 : 0x21;
                add(std::move(e), full, st, link);
            } else {
                refusals.push_back("\"" + shown_n + "\": neither a file nor a folder");
            }
        }
    }
};

// Tests change the folder between the scan and the packing: with
// SFXBUILD_TEST_PAUSE naming a FIFO, the packing waits until the FIFO's
// writer has closed it.
void pause_for_tests() {
    const char* fifo = getenv("SFXBUILD_TEST_PAUSE");
    if (!fifo) return;
    int fd = open(fifo, O_RDONLY);
    if (fd < 0) return;
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
    close(fd);
}

}  // namespace

Archive read_folder(const std::string& path, const FolderOptions& opts) {
    std::string root = path;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    char* real = realpath(root.c_str(), nullptr);
    if (!real) throw Error("cannot find " + path + ": " + std::strerror(errno));
    Scanner sc{opts, real, {}, {}, {}, {}, {}, {}};
    free(real);
    struct stat st;
    if (stat(root.c_str(), &st) != 0) throw Error("cannot examine " + path + ": " + std::strerror(errno));
    sc.open_ids.push_back({st.st_dev, st.st_ino});
    sc.open_names.push_back(root);
    sc.scan(root, "", "");

    Archive a;
    a.entries = std::move(sc.entries);
    a.left_out = std::move(sc.left_out);
    refuse_name_clashes(a.entries, opts.rules.codepage, sc.refusals);
    if (a.entries.size() > 0xFFFF)
        sc.refusals.push_back(std::to_string(a.entries.size()) +
                              " files and folders; the self-extractor's archive holds at most 65535");
    if (a.total_size() > 0xFFFFFFFFull)
        sc.refusals.push_back("total size of the files is " + std::to_string(a.total_size()) +
                              " bytes, over the 4 GiB the self-extractor can count");
    if (!sc.refusals.empty()) {
        std::string msg = path + ": cannot be packed for the self-extractor:";
        for (auto& r : sc.refusals) msg += "\n  " + r;
        throw Error(msg);
    }

    pause_for_tests();
    Spool spool;
    Progress progress("packing", a.total_size());
    Packer packer{opts, spool, progress};
    for (size_t i = 0; i < a.entries.size(); ++i) {
        Entry& e = a.entries[i];
        e.source = spool.stream();
        if (!e.is_folder()) packer.pack_file(e, sc.files[i]);
    }
    a.streams.push_back(spool.finish());
    return a;
}

}  // namespace sfx
