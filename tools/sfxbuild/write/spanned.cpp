// Spanned sets. The self-extractor reads the volumes strictly in order and
// cannot join a record across a volume end, so the archive is laid out
// afresh here rather than copied part by part:
//   - volume 1 starts with the spanning signature 50 4B 07 08;
//   - a local header, its name and extra field, and an encrypted entry's
//     12-byte encryption header (an AES entry's salt and verifier) always
//     lie whole on one volume;
//   - entry data may continue on the next volume anywhere, except that a
//     data descriptor lies whole on the volume that holds the data's last
//     byte (so the 16-byte skip after the data never leaves the volume);
//   - with .EXE volumes, volume 1 is the self-extracting file from
//     archive_offset on, and the payload section is padded with zeros to
//     the file alignment; the walker passes over zeros between records but
//     would take them for data, so volume 1 either ends between records or
//     ends inside an entry's data exactly at a file-alignment boundary;
//   - central directory headers and the end record are whole on a volume;
//     their disk numbers and offsets count per volume file (volume 1's from
//     the start of the self-extracting file with .EXE volumes).
#include "write/spanned.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "write/pe.h"

namespace sfx {

namespace {

struct Piece {
    Bytes bytes;          // literal bytes, or
    int entry = -1;       // n data bytes of an entry from `from` on
    uint64_t from = 0, n = 0;
};

struct Volume {
    std::vector<Piece> pieces;
    uint64_t size = 0;
};

struct Plan {
    std::vector<Volume> volumes;
    uint64_t first_capacity = 0, capacity = 0;
    bool strict_first = false;  // volume 1 may end inside data only when full
    uint64_t first_base = 0;    // file offset of volume 1's first byte

    uint64_t cap(size_t k) const { return k == 0 ? first_capacity : capacity; }
    uint64_t space() const { return cap(volumes.size() - 1) - volumes.back().size; }
    bool strict() const { return strict_first && volumes.size() == 1; }
    uint64_t position() const { return (volumes.size() == 1 ? first_base : 0) + volumes.back().size; }
    void next() {
        if (volumes.size() >= 0xFFFE) throw Error("the set would need more than 65534 disks");
        volumes.emplace_back();
    }
    void add(Bytes b) {
        volumes.back().size += b.size();
        Piece p;
        p.bytes = std::move(b);
        volumes.back().pieces.push_back(std::move(p));
    }
    void add_data(int entry, uint64_t from, uint64_t n) {
        if (n == 0) return;
        volumes.back().size += n;
        Piece p;
        p.entry = entry;
        p.from = from;
        p.n = n;
        volumes.back().pieces.push_back(std::move(p));
    }
    // Makes room for a unit that must not be split.
    void room_for(uint64_t n, const std::string& what) {
        if (n > capacity)
            throw Error("the volume size " + std::to_string(capacity) + " is too small for " + what +
                        " (" + std::to_string(n) + " bytes that must stay on one disk)");
        if (n > space()) next();
    }
};

Plan plan_volumes(const Archive& a, uint64_t first_capacity, uint64_t capacity, bool strict_first,
                  uint64_t first_base) {
    Plan p;
    p.first_capacity = first_capacity;
    p.capacity = capacity;
    p.strict_first = strict_first;
    p.first_base = first_base;
    p.volumes.emplace_back();
    p.add(Bytes{0x50, 0x4B, 0x07, 0x08});

    struct Where { uint16_t disk; uint32_t offset; };
    std::vector<Where> local(a.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const Entry& e = a.entries[i];
        std::string what = "the headers of entry \"" + e.name + "\"";
        Bytes head = local_header(e);
        uint64_t lead = std::min<uint64_t>(encryption_lead(e), e.csize);
        uint64_t rest = e.csize - lead;
        Bytes desc = descriptor(e);
        uint64_t unit = head.size() + lead + (rest == 0 ? desc.size() : 0);
        p.room_for(unit, what);
        if (p.strict() && rest > 0) {
            uint64_t after = p.space() - unit;
            if (rest <= after && rest + desc.size() > after) p.next();
        }
        local[i] = {uint16_t(p.volumes.size() - 1), uint32_t(p.position())};
        p.add(std::move(head));
        p.add_data(int(i), 0, lead);
        uint64_t from = lead;
        if (rest == 0) {
            p.add(desc);
            continue;
        }
        while (rest > 0) {
            uint64_t s = p.space();
            uint64_t take;
            if (rest + desc.size() <= s) {
                p.add_data(int(i), from, rest);
                p.add(desc);
                break;
            }
            if (rest <= s) {
                take = rest - 1;  // the last byte goes on with the descriptor
            } else {
                take = s;
            }
            p.add_data(int(i), from, take);
            from += take;
            rest -= take;
            p.next();
        }
    }

    uint16_t cd_disk = 0;
    uint32_t cd_offset = 0;
    uint64_t cd_size = 0;
    uint16_t here = 0;
    for (size_t i = 0; i < a.entries.size(); ++i) {
        Bytes h = central_header(a.entries[i], local[i].disk, local[i].offset);
        size_t before = p.volumes.size();
        p.room_for(h.size(), "a central directory header");
        if (p.volumes.size() != before) here = 0;
        if (i == 0) {
            cd_disk = uint16_t(p.volumes.size() - 1);
            cd_offset = uint32_t(p.position());
        }
        cd_size += h.size();
        ++here;
        p.add(std::move(h));
    }
    uint64_t end_size = 22 + a.comment.size();
    size_t before = p.volumes.size();
    p.room_for(end_size, "the end record");
    if (p.volumes.size() != before) here = 0;
    if (a.entries.empty()) {
        cd_disk = uint16_t(p.volumes.size() - 1);
        cd_offset = uint32_t(p.position());
    }
    uint16_t n = uint16_t(a.entries.size());
    p.add(end_record(uint16_t(p.volumes.size() - 1), cd_disk, here, n, uint32_t(cd_size), cd_offset, a.comment));
    return p;
}

void write_volume(const Archive& a, const Volume& v, TempOutput& out) {
    for (const Piece& piece : v.pieces) {
        if (piece.entry < 0) out.write(piece.bytes);
        else copy_data(a.entries[size_t(piece.entry)], piece.from, piece.n, out);
    }
}

std::string label_of(size_t disk) {
    char buf[32];
    snprintf(buf, sizeof buf, "PKBACK# %03zu", disk);
    return buf;
}

}  // namespace

void write_spanned(const Bytes& stub, const std::string& stub_name, SfxSettings s, const Archive& a,
                   const std::string& out_path, const SpanOptions& o) {
    size_t slash = out_path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "" : out_path.substr(0, slash + 1);
    std::string base = out_path.substr(dir.size());
    size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        throw Error("the output of a spanned set needs a name with an extension, such as SETUP.EXE: the "
                    "volumes are found by replacing it");
    std::string stem = base.substr(0, dot);
    std::string ext = o.exe_volumes ? ".EXE" : ".ZIP";
    if (o.volume_size < 1024) throw Error("the volume size must be at least 1024 bytes");
    PeImage pe = parse_pe(stub, stub_name);

    s.flags |= SFX_SPANNED;
    if (o.exe_volumes) s.flags |= SFX_EXE_VOLUMES;

    Plan plan;
    TempOutput exe(out_path, true);
    build_sfx(stub, stub_name, s,
              [&](uint32_t archive_offset) {
                  uint64_t exe_size = align_up(archive_offset, pe.file_alignment);
                  if (exe_size + 4 > o.volume_size)
                      throw Error("the volume size " + std::to_string(o.volume_size) +
                                  " leaves no room on disk 1 beside the self-extracting file (" +
                                  std::to_string(exe_size) + " bytes)");
                  Body b;
                  b.total_size = uint32_t(a.total_size());
                  if (o.exe_volumes) {
                      uint64_t end = o.volume_size / pe.file_alignment * pe.file_alignment;
                      plan = plan_volumes(a, end - archive_offset, o.volume_size, true, archive_offset);
                      b.length = plan.volumes[0].size;
                      b.write = [&](TempOutput& out) { write_volume(a, plan.volumes[0], out); };
                  } else {
                      plan = plan_volumes(a, o.volume_size - exe_size, o.volume_size, false, 0);
                      b.write = [](TempOutput&) {};
                  }
                  return b;
              },
              exe);

    // Folders for disks 2, 3, ...; removed again if anything fails.
    struct Dirs {
        std::vector<std::string> made;
        bool keep = false;
        ~Dirs() {
            if (!keep)
                for (auto& d : made) rmdir(d.c_str());
        }
    } dirs;
    std::vector<std::unique_ptr<TempOutput>> files;
    std::vector<std::string> where(plan.volumes.size() + 1);
    where[1] = out_path;
    for (size_t k = 1; k <= plan.volumes.size(); ++k) {
        if (k == 1 && o.exe_volumes) continue;
        std::string folder = dir;
        if (k > 1) {
            folder = dir + stem + ".disk" + std::to_string(k) + "/";
            if (mkdir(folder.c_str(), 0755) == 0) dirs.made.push_back(folder);
            else if (errno != EEXIST) throw Error("cannot create " + folder + ": " + std::strerror(errno));
        }
        std::string path = folder + stem + ext;
        files.push_back(std::make_unique<TempOutput>(path));
        write_volume(a, plan.volumes[k - 1], *files.back());
        where[k] = (k == 1 ? where[1] + ", " : std::string()) + path;
    }
    for (auto& f : files) f->commit();
    exe.commit();
    dirs.keep = true;

    std::printf("spanned set of %zu disks; copy each file under its name to the disk labelled:\n",
                plan.volumes.size());
    for (size_t k = 1; k <= plan.volumes.size(); ++k)
        std::printf("disk %zu  label \"%s\": %s\n", k, label_of(k).c_str(), where[k].c_str());
}

}  // namespace sfx
