#include "read/end_records.h"

#include <algorithm>

namespace sfx {

namespace {

constexpr uint32_t kZip64EndSig = 0x06064B50, kDigitalSignatureSig = 0x05054B50,
                   kArchiveExtraDataSig = 0x08064B50;
constexpr uint16_t kMaskedHeadersFlag = 0x2000;

uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// "1 entry", "2 entries", "1 byte", "2 bytes".
std::string count(uint64_t n, const std::string& what) {
    if (n == 1) return "1 " + what;
    return std::to_string(n) + " " + (what.back() == 'y' ? what.substr(0, what.size() - 1) + "ies" : what + "s");
}

// Where the central directory's records starting at `at` end, `entries`
// of them and the digital signature record that may close them, read no
// further than `limit`; `found` counts the records there were.
uint64_t walk_directory(const Stream& s, uint64_t at, uint64_t limit, uint64_t entries, uint64_t& found) {
    for (found = 0; found < entries; ++found) {
        if (at + 46 > limit) return at;
        Bytes h = s.read(at, 46);
        if (get32(&h[0]) != kCentralSig) return at;
        at += 46 + uint64_t(get16(&h[28])) + get16(&h[30]) + get16(&h[32]);
    }
    if (at + 6 <= limit) {
        Bytes sig = s.read(at, 6);
        if (get32(&sig[0]) == kDigitalSignatureSig) at += 6 + uint64_t(get16(&sig[4]));
    }
    return at;
}

// What the central directory that ends at `cd_end` says against the end
// records' count of `entries` in `cd_size` bytes ("" when they agree).
std::string directory_disagreement(const Stream& s, uint64_t cd_end, uint64_t entries, uint64_t cd_size) {
    if (cd_size > cd_end)
        return "the end record puts a central directory of " + count(cd_size, "byte") +
               " before the start of the archive";
    uint64_t found = 0, start = cd_end - cd_size;
    uint64_t at = walk_directory(s, start, cd_end, entries, found);
    if (at == cd_end && found == entries) return "";
    std::string said = "the end record says " + count(entries, "entry") + " in " + count(cd_size, "byte");
    if (found == 0 && at == start && entries > 0) {
        std::string why = unreadable_directory(s, start);
        return said + ", but " + (why.empty() ? "no central directory record starts there" : why);
    }
    if (found < entries && at == cd_end) return said + ", but the central directory holds " + count(found, "entry");
    if (found == entries && at < cd_end && at + 4 <= cd_end && get32(&s.read(at, 4)[0]) == kCentralSig)
        return said + ", but the central directory holds more entries";
    if (found < entries) return said + ", but the central directory is damaged after " + count(found, "entry");
    return said + ", but its " + count(found, "entry") + " take " + count(at - start, "byte");
}

// Whether a field of the end record is at its maximum, where only a ZIP64
// end record can give its value.
bool field_at_maximum(const uint8_t* er) {
    return get16(er + 4) == 0xFFFF || get16(er + 6) == 0xFFFF || get16(er + 8) == 0xFFFF ||
           get16(er + 10) == 0xFFFF || get32(er + 12) == 0xFFFFFFFF || get32(er + 16) == 0xFFFFFFFF;
}

// Whether the end record at `pos` comes with a ZIP64 end record: a locator
// stands right before it, and either a field of the end record is at its
// maximum or the locator is sound (one disk of its count holds the ZIP64
// record, the end record's own, and its offset leads to the record's
// signature before the locator).  Anything else that reads as a locator
// (the last bytes of an entry's name, say) leaves the end record as it is,
// as other readers take it.  The self-extractor applies the same rule.
bool zip64_applies(const Stream& s, uint64_t pos, const uint8_t* er) {
    if (pos < 20) return false;
    Bytes loc = s.read(pos - 20, 20);
    if (get32(&loc[0]) != kZip64LocatorSig) return false;
    if (field_at_maximum(er)) return true;
    uint32_t disk = get32(&loc[4]), disks = get32(&loc[16]);
    uint64_t at = get64(&loc[8]);
    return disk < disks && disk == get16(er + 4) && at <= pos - 20 && pos - 20 - at >= 56 &&
           get32(&s.read(at, 4)[0]) == kZip64EndSig;
}

// Why a candidate end record at `pos` is not the archive's ("" when it
// is): its central directory, just before it, must hold what it says (so
// that bytes after an archive, or an archive stored inside an entry's
// data, do not pass for the archive's end). Records of a split set or
// with ZIP64 fields are located through other records or files and are
// checked once those are read.
std::string end_disagreement(const Stream& s, uint64_t pos, const uint8_t* er) {
    if (zip64_applies(s, pos, er) || get16(er + 4) != 0) return "";
    uint16_t here = get16(er + 8), entries = get16(er + 10);
    uint32_t cd_size = get32(er + 12), cd_offset = get32(er + 16);
    if (here != entries)
        return "the end record says " + count(here, "entry") + " on this disk but " + std::to_string(entries) +
               " in all";
    // An empty archive's record has nothing before it to check: it must
    // say where it stands.
    if (entries == 0 && cd_size == 0 && cd_offset != pos)
        return "the end record of an empty archive puts its central directory at offset " +
               std::to_string(cd_offset) + ", not at " + std::to_string(pos) + " where it stands";
    return directory_disagreement(s, pos, entries, cd_size);
}

bool all_zero(const Stream& s, uint64_t from) {
    for (uint64_t at = from; at < s.size();) {
        Bytes b = s.read(at, size_t(std::min<uint64_t>(s.size() - at, 1 << 20)));
        if (std::any_of(b.begin(), b.end(), [](uint8_t c) { return c != 0; })) return false;
        at += b.size();
    }
    return true;
}

EndRecord end_at(const Stream& s, uint64_t i, const uint8_t* er, const std::string& label) {
    uint64_t size = s.size();
    EndRecord end;
    end.pos = i;
    end.cd_end = i;
    end.this_disk = get16(er + 4);
    end.cd_disk = get16(er + 6);
    end.entries_here = get16(er + 8);
    end.entries = get16(er + 10);
    end.cd_size = get32(er + 12);
    end.cd_offset = get32(er + 16);
    uint64_t comment = std::min<uint64_t>(get16(er + 20), size - (i + 22));
    if (comment < get16(er + 20))
        warn(label + ": the archive's comment runs past the end of the file; it is cut to the " +
             std::to_string(comment) + " bytes there");
    Bytes text = s.read(i + 22, size_t(comment));
    end.comment.assign(text.begin(), text.end());
    uint64_t after = i + 22 + end.comment.size();
    if (!all_zero(s, after))  // zeros: a built file's padding
        warn(label + ": " + std::to_string(size - after) + " bytes after the archive's end record are left out");
    return end;
}

// One field of the ZIP64 end record taken where the end record's is at
// its maximum; a field that is not must say the same.
void fold_field(uint64_t& classic, uint64_t most, uint64_t zip64, const char* what, const std::string& label) {
    if (classic == most) classic = zip64;
    else if (classic != zip64)
        throw Error(label + ": the end record and the ZIP64 end record disagree on " + what + " (" +
                    std::to_string(classic) + " and " + std::to_string(zip64) + ")");
}

// Takes the ZIP64 end record's values for the classic fields at their
// maximum. Its locator, just before the classic record, gives its offset;
// the record (56 bytes and any extensible data) ends where the locator
// starts, which also finds it when data was put in front of the archive.
void read_zip64_end(const Stream& s, EndRecord& end, const std::string& label) {
    const std::string damaged = label + ": damaged ZIP64 end record";
    uint64_t locator = end.pos - 20;
    Bytes loc = s.read(locator, 20);
    auto ends_at_locator = [&](uint64_t at) {
        if (at > locator || locator - at < 56) return false;
        Bytes z = s.read(at, 12);
        return get32(&z[0]) == kZip64EndSig && get64(&z[4]) == locator - at - 12;
    };
    uint64_t at = get64(&loc[8]);
    if (!ends_at_locator(at)) {
        // Data in front of the archive shifts the recorded offset: the
        // record is the one that ends at the locator.
        uint64_t lowest = locator >= 56 + 65536 ? locator - 56 - 65536 : 0;
        at = locator >= 56 ? locator - 56 : 0;
        while (at > lowest && !ends_at_locator(at)) --at;
        if (!ends_at_locator(at)) throw Error(damaged + " (not found through its locator)");
    }
    Bytes z = s.read(at, 56);
    uint64_t this_disk = end.this_disk, cd_disk = end.cd_disk;
    fold_field(this_disk, 0xFFFF, get32(&z[16]), "the number of this disk", label);
    fold_field(cd_disk, 0xFFFF, get32(&z[20]), "the disk where the central directory starts", label);
    fold_field(end.entries, 0xFFFF, get64(&z[32]), "the number of entries", label);
    fold_field(end.entries_here, 0xFFFF, get64(&z[24]), "the number of entries on this disk", label);
    fold_field(end.cd_size, 0xFFFFFFFF, get64(&z[40]), "the size of the central directory", label);
    fold_field(end.cd_offset, 0xFFFFFFFF, get64(&z[48]), "the offset of the central directory", label);
    end.this_disk = uint32_t(this_disk);
    end.cd_disk = uint32_t(cd_disk);
    end.cd_end = at;
    end.zip64 = true;
    if (end.this_disk == 0 && end.entries_here != end.entries)
        throw Error(label + ": the ZIP64 end record says " + count(end.entries_here, "entry") +
                    " on this disk but " + std::to_string(end.entries) + " in all");
}

const char kEncryptedDirectory[] =
    "the central directory is encrypted (PKWARE's strong encryption), which the self-extractor cannot read";

// Central directory encryption masks the local headers' values and marks
// them (flag bit 13); the first local header shows it.
bool headers_masked(const Stream& s) {
    return s.size() >= 30 && get32(&s.read(0, 4)[0]) == kLocalSig && (get16(&s.read(6, 2)[0]) & kMaskedHeadersFlag);
}

}  // namespace

std::string unreadable_directory(const Stream& s, uint64_t at) {
    // It also puts its own record in front of the directory.
    bool extra_record = at + 4 <= s.size() && get32(&s.read(at, 4)[0]) == kArchiveExtraDataSig;
    if (extra_record || headers_masked(s)) return kEncryptedDirectory;
    return "";
}

namespace {

EndRecord find_end_record(const Stream& s, const std::string& label) {
    uint64_t size = s.size();
    const size_t window = 1 << 20;
    std::string why_not;  // of the last candidate that its directory did not confirm
    for (uint64_t hi = size; hi >= 22;) {
        uint64_t lo = hi > window ? hi - window : 0;
        Bytes b = s.read(lo, size_t(std::min<uint64_t>(size, hi + 21) - lo));
        for (uint64_t i = hi - 22 + 1; i-- > lo;) {
            const uint8_t* er = &b[i - lo];
            if (get32(er) != kEndSig) continue;
            std::string why = end_disagreement(s, i, er);
            if (!why.empty()) {
                if (why_not.empty()) why_not = why;
                continue;
            }
            EndRecord end = end_at(s, i, er, label);
            if (zip64_applies(s, i, er)) read_zip64_end(s, end, label);
            return end;
        }
        if (lo == 0) break;
        hi = lo + 21;  // a record may straddle the window's edge
    }
    if (!why_not.empty()) throw Error(label + ": damaged end record: " + why_not);
    throw Error(label + ": not a ZIP archive (no end-of-central-directory record)");
}

}  // namespace

EndRecord find_end(const Stream& s, const std::string& label) {
    try {
        return find_end_record(s, label);
    } catch (const Error&) {
        // Central directory encryption masks the end records' values too:
        // it is named, not the values.
        if (headers_masked(s)) throw Error(label + ": " + kEncryptedDirectory);
        throw;
    }
}

void check_directory_end(const Stream& s, uint64_t at, uint64_t cd_end, const EndRecord& end,
                         const std::string& label) {
    uint64_t found = 0;
    at = walk_directory(s, at, cd_end, 0, found);
    if (at == cd_end) return;
    std::string said = "the end record" + std::string(end.zip64 ? "s say " : " says ") +
                       count(end.entries, "entry") + " in " + count(end.cd_size, "byte");
    if (at < cd_end && at + 4 <= cd_end && get32(&s.read(at, 4)[0]) == kCentralSig)
        throw Error(label + ": " + said + ", but the central directory holds more entries");
    throw Error(label + ": " + said + ", but its records end " + count(at > cd_end ? at - cd_end : cd_end - at, "byte") +
                (at > cd_end ? " after that" : " before that"));
}

}  // namespace sfx
