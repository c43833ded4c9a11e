// The message tables of the self-extractor: the English one
// (resources/messages.txt), the built-in translations (resources/lang/*.txt)
// and a packager's own (sfxbuild --messages), read, checked against the
// English table and packed into the form that the stub reads.  Shared by
// packres, sfxbuild and their tests.
//
// The format is described in resources/lang/README.txt: UTF-8 text, one
// message per line as `NN "text"`, comments after #, an optional
// `language TAG 0xLANGID "Name"` line.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace msgtable {

// Message numbers run from 0 to kHighest.
constexpr int kHighest = 199;
// The stub's room for an expanded translation, in bytes.
constexpr size_t kLanguageRoom = 16384;
// The resource type (RT_RCDATA) and the name under which a table that is
// shown whatever the user's language lies (sfxbuild --language LL,
// --messages); a built-in translation lies under its language's LANGID.
constexpr uint32_t kResourceType = 10;
constexpr uint32_t kForcedName = 1;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Message {
    std::string text;  // UTF-8, escapes undone
    bool fixed = false;
    int line = 0;
};

struct Table {
    std::map<int, Message> messages;
    std::string tag;      // from the language line: "de", "pt-BR"; empty without one
    uint16_t langid = 0;  // its LANGID, 0 without one
    std::string name;     // the language's own name: "Deutsch"
};

enum class Kind {
    English,      // plain ASCII, `fixed` allowed, every number at most once
    Translation,  // UTF-8, no `fixed`
};

// The whole of a file, as bytes; throws Error when it cannot be opened.
std::string read_text_file(const std::string& path);

// One token of a source line: a bare word (or number) or a quoted text.
struct Token {
    bool quoted;
    std::string text;
};

// One line's tokens: bare words and quoted texts with the escapes \n, \"
// and \\; a # outside a text starts a comment.  English texts (and the
// dialog templates') are printable ASCII; translations any UTF-8 without
// control characters.
std::vector<Token> tokenize(const std::string& line, const std::string& where, Kind kind);

// Reads a table from its text; `path` names it in errors (path:line: ...).
Table parse(const std::string& content, const std::string& path, Kind kind);
Table read(const std::string& path, Kind kind);

// The wsprintf conversions of a text in order ("%s", "%d", "%08lx"); "%%"
// is none.  Throws on a % that starts no conversion that wsprintf knows.
std::vector<std::string> placeholders(const std::string& text, const std::string& where);

// The longest text that message n may have, in UTF-16 units, for the
// stub's buffers.
size_t longest_text(int n);

// Checks a translation against the English table: every number known and
// not fixed, the same placeholders in the same order, each text within its
// room and valid UTF-8 without control characters other than the line
// feed, the whole within kLanguageRoom.  Throws naming the message number
// and what differs; `what` names the table.
void check(const Table& english, const Table& table, const std::string& what);

// The numbers of the English table's translatable messages that `table`
// lacks.
std::vector<int> missing(const Table& english, const Table& table);

// The number of slots of the stub's tables: the highest English number + 1.
int slot_count(const Table& english);

// The expanded form the stub reads: `slots` NUL-terminated UTF-8 texts,
// empty for a message the table lacks (the stub shows the English one).
std::vector<uint8_t> expanded(const Table& table, int slots);

// What a resource holds: the expanded length and CRC-32 (4 bytes each,
// little-endian), then the expanded form in raw Deflate.
std::vector<uint8_t> packed(const std::vector<uint8_t>& expanded);

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data);

// The English table in the translation format, with the comments of
// resources/messages.txt and a head that explains it: what
// `sfxbuild --messages-template` prints.  Fixed messages are left out.
std::string template_text(const std::string& english_source);

// The built-in languages, as sfxbuild --language names them.
struct Language {
    const char* tag;
    uint16_t langid;
    const char* english_name;
};
extern const Language kLanguages[];
extern const size_t kLanguageCount;
// The language of a tag (case-insensitive; "pt" is "pt-BR", "zh" is
// "zh-CN", "zh-Hans"/"zh-Hant" are "zh-CN"/"zh-TW"), or null.
const Language* find_language(const std::string& tag);
const Language* find_language(uint16_t langid);

}  // namespace msgtable
