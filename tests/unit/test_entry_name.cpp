// The one rule for stored entry names: the decoding of stored names
// (UTF-8, the Unicode Path field, the code pages) and the rule over the
// decoded text, as tables of names and faults.
#include "tests/unit/support.h"

#include <zlib.h>

#include "placement/entry_name.h"

namespace {

struct Judged {
    int fault;
    bool folder;
};

// Decodes a stored name and judges it, as the walker does.
Judged judge(const std::string &name, unsigned code_page, WORD flags = 0, const std::string &field = "") {
    StoredName stored{name.data(), (unsigned)name.size(), flags,
                      field.empty() ? nullptr : (const BYTE *)field.data(), (unsigned)field.size(), code_page};
    WCHAR text[LONGEST_ENTRY_NAME + 1];
    unsigned length = 0;
    bool folder = false;
    int fault = judge_stored_name(stored, text, &length, &folder);
    return {fault, folder};
}

std::u16string decoded(const std::string &name, unsigned code_page, WORD flags = 0, const std::string &field = "") {
    StoredName stored{name.data(), (unsigned)name.size(), flags,
                      field.empty() ? nullptr : (const BYTE *)field.data(), (unsigned)field.size(), code_page};
    WCHAR text[LONGEST_ENTRY_NAME + 1];
    unsigned length = 0;
    if (decode_entry_name(stored, text, &length) != NAME_OK) return u"(fault)";
    return std::u16string(text, length);
}

// A Unicode Path field's data: version, the CRC-32 of the stored name,
// the UTF-8 name.
std::string unicode_path(const std::string &stored, const std::string &utf8, int version = 1) {
    uLong crc = crc32(0, (const Bytef *)stored.data(), (uInt)stored.size());
    std::string field(1, (char)version);
    for (int i = 0; i < 4; ++i) field += (char)(crc >> (8 * i));
    return field + utf8;
}

std::string printable(const std::u16string &text) {
    std::string out;
    for (char16_t c : text) {
        char unit[8];
        snprintf(unit, sizeof unit, c < 0x80 && c >= 0x20 ? "%c" : "<%04X>", (unsigned)c);
        out += unit;
    }
    return out;
}

}  // namespace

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
        {"\x83\x2F", 932, NAME_SPLIT_CHARACTER, true},  // not decoded: the stored last byte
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
        Judged j = judge(c.name, c.code_page);
        EXPECT_EQ(j.fault, c.fault);
        EXPECT_EQ(j.folder, c.folder);
    }
}

// Code page 0 is the system's ANSI code page.
TEST(EntryName, ZeroMeansTheAnsiCodePage) {
    host_reset();
    const std::string name = "rel\\\x83\x5C";
    EXPECT_EQ(judge(name, 0).fault, NAME_OK);
    host_set_code_page(932);
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(judge(name, 0).fault, NAME_SPLIT_CHARACTER);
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

// Names that Windows drops parts of, so that two different names would
// land on one file: empty components and lone dots.
TEST(EntryName, EmptyAndDotComponentsAreRefused) {
    struct Case {
        std::string name;
        bool folder;
    } cases[] = {
        {"", false},        {"/a.txt", false},    {"dir//a.txt", false}, {"dir/./a.txt", false},
        {".", false},       {"a/.", false},       {"./.", false},        {"./d", false},
        {"\\a.txt", false}, {"dir//", true},      {"./", true},          {"/", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        for (WORD flags : {0, 0x800}) {
            Judged j = judge(c.name, 1252, flags);
            EXPECT_EQ(j.fault, NAME_EMPTY_COMPONENT);
            EXPECT_EQ(j.folder, c.folder);
        }
    }
    EXPECT_EQ(judge("dir/", 1252).fault, NAME_OK);
    EXPECT_EQ(judge(".d/x", 1252).fault, NAME_OK);
}

// Names marked UTF-8: the decoding refuses every form that could carry a
// character past the rule, and the rule judges the decoded characters,
// look-alikes that a code page turns into refused ones among them.
TEST(EntryName, MarkedUtf8Names) {
    struct Case {
        std::string name;
        int fault;
    } cases[] = {
        {"caf\xC3\xA9.txt", NAME_OK},
        {"cafe\xCC\x81.txt", NAME_OK},                       // decomposed é
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", NAME_OK},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE8\xA1\xA8.txt", NAME_OK},  // 日本語/表.txt
        {"\xF0\x9F\x8E\x89.txt", NAME_OK},                   // an emoji: a surrogate pair
        {"\xEF\xBC\x9F.txt", NAME_OK},                       // full-width '?' stays a character
        {"\xE3\x80\x82x", NAME_OK},                          // ideographic full stop
        {std::string(200, 'n'), NAME_OK},
        {"\xC0\xAF", NAME_BAD_ENCODING},                     // overlong '/'
        {"a\xC0\xAF..\xC0\xAFx", NAME_BAD_ENCODING},
        {"\xE0\x80\xAF", NAME_BAD_ENCODING},                 // overlong '/' in three bytes
        {"\xF0\x80\x80\xAF", NAME_BAD_ENCODING},             // ... and in four
        {"\xC1\x9C", NAME_BAD_ENCODING},                     // overlong '\'
        {"\xC0\xBA", NAME_BAD_ENCODING},                     // overlong ':'
        {"a\xC0\x80", NAME_BAD_ENCODING},                    // overlong NUL
        {"\xC0\xAE\xC0\xAE/x", NAME_BAD_ENCODING},           // overlong ".."
        {"\xED\xA0\x80", NAME_BAD_ENCODING},                 // an encoded high surrogate
        {"\xED\xBF\xBF", NAME_BAD_ENCODING},                 // an encoded low surrogate
        {"\xED\xA0\xBD\xED\xB8\x80", NAME_BAD_ENCODING},     // a pair, each encoded alone
        {"\xF4\x90\x80\x80", NAME_BAD_ENCODING},             // over U+10FFFF
        {"\xF8\x88\x80\x80\x80", NAME_BAD_ENCODING},
        {"\xE6\x97", NAME_BAD_ENCODING},                     // cut off
        {"a\xE6", NAME_BAD_ENCODING},
        {"\x80x", NAME_BAD_ENCODING},                        // a trail byte alone
        {"\xFF", NAME_BAD_ENCODING},
        {std::string("a\0b", 3), NAME_HAS_NUL},
        {"a\\b:c", NAME_ABSOLUTE},
        {"a\xEF\xBC\xBC" "b", NAME_BAD_CHARACTER},            // full-width '\'
        {"a\xEF\xBC\x8F" "b", NAME_BAD_CHARACTER},            // full-width '/'
        {"a\xE2\x88\x95" "b", NAME_BAD_CHARACTER},            // division slash
        {"a\xE2\x88\x96" "b", NAME_BAD_CHARACTER},            // set minus
        {"C\xEF\xBC\x9A" "x", NAME_BAD_CHARACTER},            // full-width ':'
        {"a\xC2\xA5" "b", NAME_BAD_CHARACTER},                // yen sign: 0x5C in 932
        {"a\xE2\x82\xA9" "b", NAME_BAD_CHARACTER},            // won sign: 0x5C in 949
        {"a\xEF\xBC\x8A", NAME_BAD_CHARACTER},                // full-width '*'
        {"a\xEF\xBD\x9C" "b", NAME_BAD_CHARACTER},            // full-width '|'
        {"\xEF\xBC\x8E\xEF\xBC\x8E/x", NAME_CLIMBS},          // full-width ".."
        {".\xEF\xBC\x8E\\x", NAME_CLIMBS},
        {"a\xEF\xBC\x8E", NAME_BAD_ENDING},                   // ends in a full-width dot
        {"a\xE3\x80\x80", NAME_BAD_ENDING},                   // ... an ideographic space
        {"COM\xC2\xB9", NAME_DEVICE},                         // COM¹
        {"lpt\xC2\xB2.txt", NAME_DEVICE},
        {"d/COM\xC2\xB3.log", NAME_DEVICE},
        {"COM\xC2\xB9\xC2\xB2", NAME_OK},
        {"COM\xE2\x81\xB4", NAME_OK},                         // superscript four
        {std::string(201, 'n'), NAME_TOO_LONG},
        {std::string(100, 'n') + std::string(50, '\xF0') , NAME_BAD_ENCODING},
        {"invoice\xE2\x80\xAEtxt.exe", NAME_DECEPTIVE},        // right-to-left override
        {"a\xE2\x80\xAA" "b", NAME_DECEPTIVE},                 // left-to-right embedding
        {"d\xE2\x81\xA6/x", NAME_DECEPTIVE},                    // left-to-right isolate
        {"a\xE2\x81\xA9", NAME_DECEPTIVE},                      // pop directional isolate
        {"a\xEF\xBF\xBE", NAME_DECEPTIVE},                      // U+FFFE
        {"\xEF\xBF\xBFx", NAME_DECEPTIVE},                      // U+FFFF
        {"a\xEF\xB7\x90", NAME_DECEPTIVE},                      // U+FDD0
        {"a\xEF\xB7\xAF", NAME_DECEPTIVE},                      // U+FDEF
        {"a\xF0\x9F\xBF\xBE", NAME_DECEPTIVE},                  // U+1FFFE
        {"a\xF4\x8F\xBF\xBF", NAME_DECEPTIVE},                  // U+10FFFF
        {"a\xE2\x80\x8F" "b", NAME_OK},                        // a right-to-left mark
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", NAME_OK},      // Hebrew: right to left by itself
        {"a\xEF\xB7\x8F\xEF\xB7\xB0", NAME_OK},                // U+FDCF, U+FDF0
        {"a\xF0\x9F\xBF\xBD", NAME_OK},                        // U+1FFFD
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(judge(c.name, 1252, 0x800).fault, c.fault);
        EXPECT_EQ(judge(c.name, 932, 0x800).fault, c.fault);  // the code page plays no part
    }
    // 100 emoji are 200 units: the length counts UTF-16 units, not bytes
    // or characters.
    std::string emoji;
    for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x8E\x89";
    EXPECT_EQ(judge(emoji, 1252, 0x800).fault, NAME_OK);
    EXPECT_EQ(judge(emoji + "x", 1252, 0x800).fault, NAME_TOO_LONG);
    EXPECT_EQ(decoded("\xF0\x9F\x8E\x89", 1252, 0x800), std::u16string(u"\U0001F389"));
    EXPECT_EQ(decoded("cafe\xCC\x81", 1252, 0x800), std::u16string(u"cafe\u0301"));
}

// The rule on text that did not come from UTF-8: surrogates must pair.
TEST(EntryName, UnpairedSurrogatesAreRefused) {
    struct Case {
        std::u16string text;
        int fault;
    } cases[] = {
        {u"a\xD83C\xDF89", NAME_OK},
        {std::u16string(1, (char16_t)0xD83C) + u"a", NAME_BAD_ENCODING},
        {u"a" + std::u16string(1, (char16_t)0xDF89), NAME_BAD_ENCODING},
        {u"a" + std::u16string(1, (char16_t)0xD83C), NAME_BAD_ENCODING},
        {std::u16string(2, (char16_t)0xDF89), NAME_BAD_ENCODING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(printable(c.text));
        EXPECT_EQ(entry_name_fault((const WCHAR *)c.text.data(), (unsigned)c.text.size()), c.fault);
    }
}

TEST(EntryName, Utf8DecoderKeepsToItsRoom) {
    WCHAR out[4];
    EXPECT_EQ(decode_utf8("abc", 3, out, 3), 3);
    EXPECT_EQ(decode_utf8("abcd", 4, out, 3), -1);
    EXPECT_EQ(decode_utf8("ab\xF0\x9F\x8E\x89", 6, out, 3), -1);  // a pair needs two units
    EXPECT_EQ(decode_utf8("a\xF0\x9F\x8E\x89", 5, out, 3), 3);
    EXPECT_EQ(out[1], 0xD83C);
    EXPECT_EQ(out[2], 0xDF89);
}

// An unmarked name with a Unicode Path field takes the field's name when
// the field is of version 1 and was written for this stored name.
TEST(EntryName, UnicodePathField) {
    const std::string stored = "caf\x82.txt";  // code page 437, as DOS archivers write it
    struct Case {
        std::string field;
        WORD flags;
        std::u16string name;
    } cases[] = {
        {unicode_path(stored, "caf\xC3\xA9.txt"), 0, u"caf\u00E9.txt"},
        {unicode_path(stored, "\xE8\xA1\xA8.txt"), 0, u"\u8868.txt"},
        {unicode_path(stored, "caf\xC3\xA9.txt", 2), 0, u"caf\u201A.txt"},       // another version
        {unicode_path("other", "caf\xC3\xA9.txt"), 0, u"caf\u201A.txt"},         // another name's
        {unicode_path(stored, "").substr(0, 4), 0, u"caf\u201A.txt"},           // cut short
        {unicode_path(stored, "x.txt"), 0x800, u"caf\u201A.txt"},               // the flag: the stored name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(printable(c.name));
        std::string name = c.flags ? std::string("caf\xE2\x80\x9A.txt") : stored;
        EXPECT_EQ(decoded(name, 1252, c.flags, c.field), c.name);
    }
    // The field's name is judged like any other, and must be valid UTF-8.
    EXPECT_EQ(judge(stored, 1252, 0, unicode_path(stored, "../x.txt")).fault, NAME_CLIMBS);
    EXPECT_EQ(judge(stored, 1252, 0, unicode_path(stored, "\xC0\xAFx")).fault, NAME_BAD_ENCODING);
    EXPECT_EQ(judge(stored, 1252, 0, unicode_path(stored, "d/")).folder, true);
}

// The code pages the building tool and the host read names in.
TEST(EntryName, CodePagesOfTheHostLayer) {
    struct Case {
        unsigned code_page;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {1252, "caf\xE9\x80", u"caf\u00E9\u20AC"},
        {1252, "\x81", u"\u0081"},  // undefined in 1252: the byte's own value
        {437, "caf\x82", u"caf\u00E9"},
        {866, "\x8F", u"\u041F"},
        {1251, "\xCF", u"\u041F"},
        {932, "\x95\x5C.txt", u"\u8868.txt"},
        {936, "\xD6\xD0", u"\u4E2D"},
        {949, "\xC7\xD1", u"\uD55C"},
        {950, "\xA4\xA4", u"\u4E2D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code_page);
        EXPECT_EQ(decoded(c.bytes, c.code_page), c.text);
    }
}
