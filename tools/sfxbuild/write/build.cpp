#include "write/build.h"

#include <cstddef>
#include <cstring>

#include "read/stub_directory.h"
#include "write/pe.h"

namespace sfx {

// How far from a file's end its end record may lie for the readers to find
// it, the stub among them: the record and the longest comment.
constexpr uint64_t kEndRecordReach = 22 + 0xFFFF;

// Why text `t` does not fit its room of `room` bytes; in UTF-8 counted in
// characters too, which take one to three bytes (four outside the Basic
// Multilingual Plane).
static std::string too_long(const std::string& name, const std::string& t, size_t room, bool utf8) {
    if (!utf8)
        return "the " + name + " text is " + std::to_string(t.size()) + " bytes long; it has room for " +
               std::to_string(room);
    size_t characters = 0;
    for (unsigned char c : t) characters += (c & 0xC0) != 0x80;
    return "the " + name + " text is " + std::to_string(characters) + " characters long (" +
           std::to_string(t.size()) + " bytes of UTF-8); it has room for " + std::to_string(room) + " bytes: " +
           std::to_string(room) + " characters of ASCII, " + std::to_string(room / 2) +
           " of other Latin, Greek or Cyrillic letters, " + std::to_string(room / 3) + " of Japanese or Chinese";
}

Bytes info_header(const std::string (&texts)[5], bool utf8) {
    static const char* const names[5] = {"folder", "text 2", "prompt", "caption", "info"};
    static const size_t room[5] = {INFO_FOLDER_ROOM, INFO_TEXT_ROOM, INFO_PROMPT_ROOM,
                                   INFO_CAPTION_ROOM, INFO_TEXT_ROOM};
    Bytes h;
    for (int i = 0; i < 5; ++i) {
        const std::string& t = texts[i];
        if (t.size() > room[i]) throw Error(too_long(names[i], t, room[i], utf8));
        if (t.find('\0') != std::string::npos)
            throw Error("the " + std::string(names[i]) + " text contains a NUL byte");
        add_str(h, t);
        h.push_back(0);
    }
    if (h.size() > INFO_HEADER_MAX)
        throw Error("the texts take " + std::to_string(h.size()) + " bytes with their terminators; at most " +
                    std::to_string(int(INFO_HEADER_MAX)) + " fit");
    return h;
}

void build_sfx(const Bytes& stub, const std::string& stub_name, const SfxSettings& s,
               const std::function<Body(uint32_t)>& plan_body, TempOutput& out) {
    PeImage pe = parse_pe(stub, stub_name);
    size_t rec = find_record(stub, stub.size(), stub_name);
    if (get16(&stub[rec + offsetof(SfxConfig, complete)]) != 0)
        throw Error(stub_name + ": the configuration record is already completed; use a fresh stub");
    Bytes header = info_header(s.texts, (s.flags & SFX_UTF8_TEXTS) != 0);
    // The licence follows the info header, inside the self-check's region.
    size_t license_offset_in_payload = header.size();
    add_str(header, s.license);

    uint64_t section_offset = align_up(stub.size(), pe.file_alignment);
    uint64_t info_offset = section_offset;
    uint64_t archive_offset = info_offset + header.size();
    if (archive_offset > 0xFFFFFFFFull) throw Error(stub_name + ": stub too large");
    Body body = plan_body(uint32_t(archive_offset));
    uint64_t fill = align_up(header.size() + body.length, pe.file_alignment) - (header.size() + body.length);
    if (body.end_offset != 0 && archive_offset + body.length + fill - body.end_offset > kEndRecordReach) {
        // The zeros that fill the section to the file alignment would put
        // a long comment's end record out of the reach of every reader's
        // search from the file's end: they go in front of the info header.
        info_offset += fill;
        archive_offset += fill;
        uint64_t planned = body.length;
        body = plan_body(uint32_t(archive_offset));
        if (body.length != planned) throw Error("internal error: the archive's size depends on its place");
    }
    uint64_t payload = archive_offset - section_offset + body.length;
    if (section_offset + align_up(payload, pe.file_alignment) > 0xFFFFFFFFull)
        throw Error("the self-extracting file would exceed 4 GiB");

    Bytes head(stub);
    head.resize(info_offset, 0);
    head.insert(head.end(), header.begin(), header.end());
    add_payload_section(head, pe, uint32_t(section_offset), uint32_t(payload), stub_name);

    uint32_t flags = s.flags & ~uint32_t(SFX_CRC_FROM_SECTIONS);
    if (s.crc != CrcMode::FromStart) flags |= SFX_CRC_FROM_SECTIONS;
    uint8_t* r = &head[rec];
    put32(r + offsetof(SfxConfig, stub_crc), 0);
    put32(r + offsetof(SfxConfig, archive_offset), uint32_t(archive_offset));
    put32(r + offsetof(SfxConfig, info_offset), uint32_t(info_offset));
    // The stub seeks with signed 32-bit offsets, so it cannot test an end
    // record at 2 GiB or beyond; 0 tells it to skip that start-up test.
    uint32_t recorded_end = body.end_offset <= 0x7FFFFFFF ? body.end_offset : 0;
    put32(r + offsetof(SfxConfig, end_offset), recorded_end);
    put32(r + offsetof(SfxConfig, total_size), body.total_size);
    put32(r + offsetof(SfxConfig, flags), flags);
    if (!s.license.empty()) {
        put32(r + offsetof(SfxConfig, license_offset), uint32_t(info_offset + license_offset_in_payload));
        put32(r + offsetof(SfxConfig, license_length), uint32_t(s.license.size()));
    }
    put16(r + offsetof(SfxConfig, complete), 0xFFFF);
    put32(r + offsetof(SfxConfig, reserved2), 8);
    put32(r + offsetof(SfxConfig, entry_point), pe.entry_point);
    uint32_t epoch;
    if (source_date_epoch(epoch)) put32(&head[pe.timestamp_offset], epoch);

    // The PE checksum covers the whole file; it is recomputed at the end
    // where it lies outside the CRC region, and left 0 where it lies inside.
    uint32_t region = s.crc == CrcMode::FromStart ? 0 : pe.e_lfanew + kHeadersAfterLfanew;
    bool checksum_in_region = s.crc != CrcMode::None && pe.checksum_offset >= region;
    put32(&head[pe.checksum_offset], 0);
    if (s.crc != CrcMode::None) {
        if (region >= archive_offset) throw Error(stub_name + ": the stub region is empty");
        put32(r + offsetof(SfxConfig, stub_crc), crc32_of(&head[region], archive_offset - region));
    }

    out.write(head);
    body.write(out);
    if (out.size() != archive_offset + body.length)
        throw Error("internal error: the archive's planned and written sizes differ");
    Bytes pad(align_up(out.size(), pe.file_alignment) - out.size(), 0);
    out.write(pad);

    // What the stub will find: its end record, and a directory that lists
    // every local header as it stands.
    if (body.end_offset != 0 && !(flags & SFX_SPANNED))
        check_as_stub(out, uint32_t(archive_offset), recorded_end);

    if (!checksum_in_region) {
        PeChecksum sum(pe.checksum_offset);
        Bytes buf(1 << 20);
        for (uint64_t at = 0; at < out.size(); at += buf.size()) {
            size_t n = size_t(std::min<uint64_t>(buf.size(), out.size() - at));
            out.read_at(at, buf.data(), n);
            sum.add(buf.data(), n, at);
        }
        uint8_t cs[4];
        put32(cs, sum.finish(out.size()));
        out.write_at(pe.checksum_offset, cs, 4);
    }
}

}  // namespace sfx
