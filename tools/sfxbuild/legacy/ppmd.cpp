// PPMd (method 98, variant I revision 1, as 7-Zip writes it) decoded by
// libarchive, whose public reader is the only way in: the entry is handed
// to it as a ZIP file of one local header and the entry's data, read as
// the reader asks for them.
#include "legacy/legacy_methods.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace sfx {

namespace {

struct Feed {
    const Entry* e;
    Progress* progress;
    Bytes head, block;
    uint64_t at = 0;  // of the entry's data handed over
    bool head_given = false;
};

la_ssize_t read_feed(struct archive*, void* data, const void** buffer) {
    Feed& f = *static_cast<Feed*>(data);
    if (!f.head_given) {
        f.head_given = true;
        *buffer = f.head.data();
        return la_ssize_t(f.head.size());
    }
    size_t n = size_t(std::min<uint64_t>(f.block.size(), f.e->csize - f.at));
    f.e->source->read(f.e->data_offset + f.at, f.block.data(), n);
    f.at += n;
    f.progress->add(n);
    *buffer = f.block.data();
    return la_ssize_t(n);
}

}  // namespace

void unppmd(const Entry& e, const Sink& out, Progress& progress) {
    Feed f{&e, &progress, {}, Bytes(1 << 16)};
    add32(f.head, 0x04034B50);
    add16(f.head, 63);
    add16(f.head, 0);
    add16(f.head, 98);
    add16(f.head, e.time);
    add16(f.head, e.date);
    add32(f.head, e.crc);
    add32(f.head, e.csize);
    add32(f.head, e.usize);
    add16(f.head, 1);
    add16(f.head, 0);
    f.head.push_back('e');
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), archive_read_free);
    if (!a || archive_read_support_format_zip_streamable(a.get()) != ARCHIVE_OK ||
        archive_read_open(a.get(), &f, nullptr, read_feed, nullptr) != ARCHIVE_OK)
        throw Error("libarchive: cannot start decoding PPMd");
    auto damaged = [&]() { return Error(std::string("damaged PPMd data (") + archive_error_string(a.get()) + ")"); };
    struct archive_entry* entry;
    if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) throw damaged();
    Bytes buf(1 << 16);
    for (;;) {
        la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
        if (n < 0) throw damaged();
        if (n == 0) break;
        out(buf.data(), size_t(n));
    }
}

}  // namespace sfx
