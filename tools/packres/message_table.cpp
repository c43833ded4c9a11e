#include "message_table.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace msgtable {

namespace {

// The code point at text[i] of strict UTF-8, and its length in bytes; -1
// for bytes that are not UTF-8 (overlong forms, surrogates, beyond
// U+10FFFF, cut-off sequences).
long next_code_point(const std::string& text, size_t i, size_t& length) {
    unsigned char c = text[i];
    if (c < 0x80) {
        length = 1;
        return c;
    }
    int more;
    long value, least;
    if ((c & 0xE0) == 0xC0) more = 1, value = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) more = 2, value = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) more = 3, value = c & 0x07, least = 0x10000;
    else return -1;
    if (i + more >= text.size()) return -1;
    for (int k = 1; k <= more; ++k) {
        unsigned char t = text[i + k];
        if ((t & 0xC0) != 0x80) return -1;
        value = value << 6 | (t & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
    length = size_t(more) + 1;
    return value;
}

bool parse_number(const std::string& word, long low, long high, long& value) {
    if (word.empty() || !std::isdigit((unsigned char)word[0])) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(word.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v < low || v > high) return false;
    value = long(v);
    return true;
}

size_t utf16_units(const std::string& text) {
    size_t units = 0, length = 1;
    for (size_t i = 0; i < text.size(); i += length) {
        long code = next_code_point(text, i, length);
        if (code < 0) {
            length = 1;
            ++units;
            continue;
        }
        units += code >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::string joined(const std::vector<std::string>& v) {
    if (v.empty()) return "none";
    std::string s;
    for (const std::string& p : v) s += (s.empty() ? "" : " ") + p;
    return s;
}

uint32_t crc_of(const std::vector<uint8_t>& data) {
    return uint32_t(crc32(0, data.data(), uInt(data.size())));
}

}  // namespace

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One line's tokens: bare words and quoted texts with the escapes \n, \"
// and \\.  English texts are printable ASCII; translations any UTF-8
// without control characters.
std::vector<Token> tokenize(const std::string& line, const std::string& where, Kind kind) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        unsigned char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '#') break;  // a comment after the message
        if (c == '"') {
            std::string text;
            ++i;
            for (;;) {
                if (i >= line.size()) throw Error(where + ": the text has no closing double quote");
                unsigned char t = line[i];
                if (t == '"') {
                    ++i;
                    break;
                }
                if (t == '\\') {
                    if (i + 1 >= line.size()) throw Error(where + ": the text has no closing double quote");
                    char e = line[i + 1];
                    if (e == 'n') text += '\n';
                    else if (e == '"' || e == '\\') text += e;
                    else throw Error(where + ": unknown escape \\" + std::string(1, e) +
                                     " (only \\n, \\\" and \\\\ are known)");
                    i += 2;
                    continue;
                }
                size_t length = 1;
                long code = next_code_point(line, i, length);
                if (code < 0) throw Error(where + ": the text is not valid UTF-8");
                if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
                    throw Error(where + ": the text holds a control character (write a line feed as \\n)");
                if (kind == Kind::English && code > 0x7E)
                    throw Error(where + ": the English texts must be plain ASCII");
                text.append(line, i, length);
                i += length;
            }
            tokens.push_back({true, text});
            continue;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"') ++i;
        tokens.push_back({false, line.substr(start, i - start)});
    }
    return tokens;
}

Table parse(const std::string& content, const std::string& path, Kind kind) {
    Table table;
    std::istringstream in(content);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string where = path + ":" + std::to_string(number);
        std::vector<Token> t = tokenize(line, where, kind);
        if (t.empty()) continue;
        if (!t[0].quoted && t[0].text == "language") {
            long id = 0;
            if (t.size() != 4 || t[1].quoted || t[2].quoted || !t[3].quoted ||
                !parse_number(t[2].text, 1, 0xFFFF, id))
                throw Error(where + ": expected: language TAG 0xLANGID \"Name\"");
            if (!table.tag.empty()) throw Error(where + ": a second language line");
            table.tag = t[1].text;
            table.langid = uint16_t(id);
            table.name = t[3].text;
            continue;
        }
        long n = 0;
        if (t[0].quoted || !parse_number(t[0].text, 0, kHighest, n))
            throw Error(where + ": a message number from 0 to " + std::to_string(kHighest) + " expected, found '" +
                        t[0].text + "'");
        bool fixed = t.size() == 3 && !t[2].quoted && t[2].text == "fixed";
        if (fixed && kind != Kind::English)
            throw Error(where + ": `fixed` belongs to the English table only");
        if (t.size() < 2 || !t[1].quoted || (t.size() != 2 && !fixed))
            throw Error(where + ": expected: NUMBER \"text\"");
        if (table.messages.count(int(n)))
            throw Error(where + ": message " + std::to_string(n) + " is given twice (first on line " +
                        std::to_string(table.messages[int(n)].line) + ")");
        table.messages[int(n)] = Message{t[1].text, fixed, number};
    }
    return table;
}

Table read(const std::string& path, Kind kind) { return parse(read_text_file(path), path, kind); }

std::vector<std::string> placeholders(const std::string& text, const std::string& where) {
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && text[j] != 0 && std::strchr("-#0 +", text[j])) ++j;
        while (j < text.size() && std::isdigit((unsigned char)text[j])) ++j;
        if (j < text.size() && text[j] == '.') {
            ++j;
            while (j < text.size() && std::isdigit((unsigned char)text[j])) ++j;
        }
        if (j < text.size() && (text[j] == 'l' || text[j] == 'h')) ++j;
        if (j >= text.size() || text[j] == 0 || !std::strchr("cCdiuxXsS", text[j]))
            throw Error(where + ": a % that starts no placeholder (write %% for a percent sign)");
        found.push_back(text.substr(i, j + 1 - i));
        i = j;
    }
    return found;
}

size_t longest_text(int n) {
    switch (n) {
    case 34: return 250;           // the status line, in a 292-unit buffer with the name
    case 48: case 51: return 63;   // in 64-unit buffers
    case 111: return 300;          // the password dialog's text
    }
    if (n >= 100) return 120;      // a control's text
    return 1000;                   // the message buffer holds 1024 units
}

int slot_count(const Table& english) {
    return english.messages.empty() ? 0 : english.messages.rbegin()->first + 1;
}

std::vector<uint8_t> expanded(const Table& table, int slots) {
    std::vector<uint8_t> out;
    for (int n = 0; n < slots; ++n) {
        auto it = table.messages.find(n);
        if (it != table.messages.end() && !it->second.fixed) out.insert(out.end(), it->second.text.begin(), it->second.text.end());
        out.push_back(0);
    }
    return out;
}

void check(const Table& english, const Table& table, const std::string& what) {
    for (const auto& [n, m] : table.messages) {
        std::string where = what + ": message " + std::to_string(n);
        auto e = english.messages.find(n);
        if (e == english.messages.end()) throw Error(where + " is not one of the self-extractor's messages");
        if (e->second.fixed)
            throw Error(where + " (\"" + e->second.text + "\") is not translated: the program matches it as it stands");
        std::vector<std::string> want = placeholders(e->second.text, what + ": English message " + std::to_string(n));
        std::vector<std::string> have = placeholders(m.text, where);
        if (want != have)
            throw Error(where + " has the placeholders " + joined(have) + " where the English text has " +
                        joined(want) + " (the same ones, in the same order)");
        size_t units = utf16_units(m.text), room = longest_text(n);
        if (units > room)
            throw Error(where + " is " + std::to_string(units) + " characters long; it has room for " +
                        std::to_string(room));
    }
    size_t size = expanded(table, slot_count(english)).size();
    if (size > kLanguageRoom)
        throw Error(what + ": the texts take " + std::to_string(size) + " bytes of UTF-8; the self-extractor has room for " +
                    std::to_string(kLanguageRoom));
}

std::vector<int> missing(const Table& english, const Table& table) {
    std::vector<int> out;
    for (const auto& [n, m] : english.messages)
        if (!m.fixed && !table.messages.count(n)) out.push_back(n);
    return out;
}

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw Error("deflateInit2 failed");
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw Error("deflate failed");
    out.resize(z.total_out);
    return out;
}

std::vector<uint8_t> packed(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (uint32_t v : {uint32_t(data.size()), crc_of(data)})
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
    std::vector<uint8_t> body = raw_deflate(data);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string template_text(const std::string& english_source) {
    std::string out =
        "# The self-extractor's messages, for a packager's own wording:\n"
        "#     sfxbuild --messages THIS-FILE -o setup.exe ...\n"
        "# shows these texts to every user, whatever the language of their Windows.\n"
        "#\n"
        "# The file is UTF-8 (a byte-order mark is allowed).  One message a line:\n"
        "#     NN \"text\"\n"
        "# NN is the message's number; the text stands between double quotes, with\n"
        "# \\n for a line break, \\\" for a double quote and \\\\ for a backslash.\n"
        "# Lines starting with # are comments.  Leave out a message to keep its\n"
        "# English text.  Keep every placeholder (%s, %d, %08lx) of a message, in the\n"
        "# same order: sfxbuild refuses a table whose placeholders differ from the\n"
        "# English ones, a number that is not listed here, and a text too long for\n"
        "# the self-extractor (1000 characters; 250 for 34, 63 for 48 and 51, 120\n"
        "# for 100-124, 300 for 111).  & before a letter of a dialog's text (100-124)\n"
        "# marks the key that Alt takes.\n"
        "#\n"
        "# Not listed, as they are never translated: 7 \"NOAUTO\" and 9 \"AUTO\" (the\n"
        "# command-line switches), 18 \"\\TEMP\", 20 \"TEMP=\", 47 \"TMP=\" and 49 \"TEMP\"\n"
        "# (names of the Temp folder and its variables), 23 \"Tarsel\", 24\n"
        "# \"extensions\", and 26 and 42 (unused).\n"
        "#\n";
    std::istringstream in(english_source);
    std::string line;
    bool head = true;
    std::string pending;  // comments wait for the message they describe
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        bool comment = first == std::string::npos || line[first] == '#';
        if (head && comment) continue;  // the English file's own head
        head = false;
        if (comment) {
            pending += line + "\n";
            continue;
        }
        std::vector<Token> t = tokenize(line, "messages.txt", Kind::English);
        bool fixed = t.size() == 3 && !t[2].quoted && t[2].text == "fixed";
        if (!fixed) out += pending + line + "\n";
        pending.clear();
    }
    return out;
}

const Language kLanguages[] = {
    {"de", 0x0407, "German"},   {"fr", 0x040C, "French"},  {"es", 0x040A, "Spanish"},
    {"it", 0x0410, "Italian"},  {"pt-BR", 0x0416, "Brazilian Portuguese"}, {"ru", 0x0419, "Russian"},
    {"pl", 0x0415, "Polish"},   {"ja", 0x0411, "Japanese"}, {"zh-CN", 0x0804, "Simplified Chinese"},
    {"zh-TW", 0x0404, "Traditional Chinese"}, {"ko", 0x0412, "Korean"},
};
const size_t kLanguageCount = sizeof kLanguages / sizeof kLanguages[0];

const Language* find_language(const std::string& given) {
    std::string tag;
    for (char c : given) tag += char(std::tolower((unsigned char)c));
    if (tag == "pt") tag = "pt-br";
    if (tag == "zh" || tag == "zh-hans") tag = "zh-cn";
    if (tag == "zh-hant" || tag == "zh-hk" || tag == "zh-mo") tag = "zh-tw";
    for (size_t i = 0; i < kLanguageCount; ++i) {
        std::string own;
        for (const char* p = kLanguages[i].tag; *p; ++p) own += char(std::tolower((unsigned char)*p));
        if (own == tag) return &kLanguages[i];
    }
    return nullptr;
}

const Language* find_language(uint16_t langid) {
    for (size_t i = 0; i < kLanguageCount; ++i)
        if (kLanguages[i].langid == langid) return &kLanguages[i];
    return nullptr;
}

}  // namespace msgtable
