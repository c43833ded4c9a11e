// The one rule for stored entry names, as a table of names and faults,
// and the lead bytes of the host layer's code pages.
#include "tests/unit/support.h"

#include "placement/entry_name.h"

TEST(EntryName, TableOfNames) {
    struct Case {
        std::string name;
        unsigned code_page;
        int fault;
        bool folder;
    } cases[] = {
        // Ordinary names, look-alikes of the refused ones among them.
        {"a.txt", 1252, NAME_OK, false},
        {"dir/sub\\file", 1252, NAME_OK, false},
        {"dir/sub/", 1252, NAME_OK, true},
        {"dir\\", 1252, NAME_OK, true},
        {"/rooted.txt", 1252, NAME_OK, false},
        {"a//b", 1252, NAME_OK, false},
        {"./a/./b", 1252, NAME_OK, false},
        {"a..b", 1252, NAME_OK, false},
        {"...txt", 1252, NAME_OK, false},
        {".profile", 1252, NAME_OK, false},
        {"a/.x/b", 1252, NAME_OK, false},
        {"console.txt", 1252, NAME_OK, false},
        {"com10", 1252, NAME_OK, false},
        {"lpt0.txt", 1252, NAME_OK, false},
        {"nul_x", 1252, NAME_OK, false},
        {"a nul", 1252, NAME_OK, false},
        {"caf\xE9 \xFC\xFF", 1252, NAME_OK, false},
        {"", 1252, NAME_OK, false},
        {std::string(200, 'n'), 1252, NAME_OK, false},
        // NUL within the stored length, wherever it stands.
        {std::string("..\\..\\evil\\x\0/", 14), 1252, NAME_HAS_NUL, true},
        {std::string("rel\\x\0/", 7), 1252, NAME_HAS_NUL, true},
        {std::string("a\0", 2), 1252, NAME_HAS_NUL, false},
        {std::string(201, 'n'), 1252, NAME_TOO_LONG, false},
        // Drive prefixes and stream names.
        {"C:evil.txt", 1252, NAME_ABSOLUTE, false},
        {"C:\\evil\\", 1252, NAME_ABSOLUTE, true},
        {"a/b:stream", 1252, NAME_ABSOLUTE, false},
        // Steps up, and their look-alikes.
        {"../evil.txt", 1252, NAME_CLIMBS, false},
        {"a/../../evil.txt", 1252, NAME_CLIMBS, false},
        {"a\\..\\..\\evil.txt", 1252, NAME_CLIMBS, false},
        {"a/.../evil.txt", 1252, NAME_CLIMBS, false},
        {"a/.. /evil.txt", 1252, NAME_CLIMBS, false},
        {"a/. ./x", 1252, NAME_CLIMBS, false},
        {"sub/../../", 1252, NAME_CLIMBS, true},
        {"..", 1252, NAME_CLIMBS, false},
        // Devices: any case, any component, extensions, trailing dots and blanks.
        {"NUL", 1252, NAME_DEVICE, false},
        {"aux.txt", 1252, NAME_DEVICE, false},
        {"COM1", 1252, NAME_DEVICE, false},
        {"dir/com9.log/x", 1252, NAME_DEVICE, false},
        {"Lpt5 .txt", 1252, NAME_DEVICE, false},
        {"con.", 1252, NAME_DEVICE, false},
        {"prn  ", 1252, NAME_DEVICE, false},
        {"conin$", 1252, NAME_DEVICE, false},
        {"CONOUT$.x", 1252, NAME_DEVICE, false},
        {"nul/", 1252, NAME_DEVICE, true},
        {"a.tar/aux.tar.gz", 1252, NAME_DEVICE, false},
        // Characters Windows does not take in a name.
        {"a<b", 1252, NAME_BAD_CHARACTER, false},
        {"a>b", 1252, NAME_BAD_CHARACTER, false},
        {"a\"b", 1252, NAME_BAD_CHARACTER, false},
        {"a|b", 1252, NAME_BAD_CHARACTER, false},
        {"what?", 1252, NAME_BAD_CHARACTER, false},
        {"*.txt", 1252, NAME_BAD_CHARACTER, false},
        {"tab\there", 1252, NAME_BAD_CHARACTER, false},
        {"esc\x1F", 1252, NAME_BAD_CHARACTER, false},
        // Components that end in a dot or a blank.
        {"name.", 1252, NAME_BAD_ENDING, false},
        {"name ", 1252, NAME_BAD_ENDING, false},
        {"dir./x", 1252, NAME_BAD_ENDING, false},
        {"dir /", 1252, NAME_BAD_ENDING, true},
        // Double-byte characters: a trail byte is part of its character.
        // A trail byte 0x5C is taken where a byte-wise reader, which
        // takes it for a backslash, reads the name as harmlessly:
        // "表示.txt", "ソフト/readme.txt", the folder "一覧表/".
        {"\x83\x7C.txt", 932, NAME_OK, false},
        {"\x83\x7C.txt", 1252, NAME_BAD_CHARACTER, false},
        {"dir/\x88\x9F\x88\xA0", 932, NAME_OK, false},
        {"rel\\\x83\x5C", 932, NAME_SPLIT_CHARACTER, false},
        {"..\\..\\evil\\\x83\x5C", 932, NAME_CLIMBS, false},
        {"x\\\x83\x5C", 932, NAME_SPLIT_CHARACTER, false},
        {"x\\\x83\x5C", 1252, NAME_OK, true},
        {"\x83\x2F", 932, NAME_SPLIT_CHARACTER, false},
        {"\xA4\x5C", 936, NAME_SPLIT_CHARACTER, false},
        {"\xA4\x5C", 949, NAME_SPLIT_CHARACTER, false},
        {"\xA4\x5C", 950, NAME_SPLIT_CHARACTER, false},
        {"\xA4\x5C", 932, NAME_OK, true},
        {"end\x83", 932, NAME_SPLIT_CHARACTER, false},
        {"\x95\x5C\x8E\xA6.txt", 932, NAME_OK, false},
        {"\x83\x5C\x83\x74\x83\x67/readme.txt", 932, NAME_OK, false},
        {"\x88\xEA\x97\x97\x95\x5C/", 932, NAME_OK, true},
        // ... but not where the readings part: a file to Windows that is
        // a folder byte-wise, or a component refused byte-wise.
        {"\x83\\..\\x", 932, NAME_BAD_ENDING, false},
        {"\x83\\con.\x83\\x", 932, NAME_SPLIT_CHARACTER, false},
        {"\x83\\con.\x83\\x", 1252, NAME_DEVICE, false},
        {"\x83\\ab.\x83\\x", 932, NAME_OK, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name) + " in " + std::to_string(c.code_page));
        EXPECT_EQ(entry_name_fault(c.name.data(), (unsigned)c.name.size(), c.code_page), c.fault);
        EXPECT_EQ(entry_names_folder(c.name.data(), (unsigned)c.name.size(), c.code_page), c.folder);
    }
}

// Code page 0 is the system's ANSI code page.
TEST(EntryName, ZeroMeansTheAnsiCodePage) {
    host_reset();
    const char name[] = "rel\\\x83\x5C";
    EXPECT_EQ(entry_name_fault(name, 6, 0), NAME_OK);
    host_set_code_page(932);
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(entry_name_fault(name, 6, 0), NAME_SPLIT_CHARACTER);
    host_reset();
}

TEST(EntryName, LeadBytesOfTheDoubleByteCodePages) {
    struct Case {
        unsigned code_page;
        std::vector<std::pair<int, int>> ranges;
    } cases[] = {
        {932, {{0x81, 0x9F}, {0xE0, 0xFC}}},
        {936, {{0x81, 0xFE}}},
        {949, {{0x81, 0xFE}}},
        {950, {{0x81, 0xFE}}},
        {1252, {}},
        {437, {}},
    };
    for (const Case &c : cases) {
        for (int byte = 0; byte < 256; ++byte) {
            bool lead = false;
            for (auto range : c.ranges) lead |= byte >= range.first && byte <= range.second;
            EXPECT_EQ(IsDBCSLeadByteEx(c.code_page, (BYTE)byte) != 0, lead) << c.code_page << " " << byte;
        }
    }
}
