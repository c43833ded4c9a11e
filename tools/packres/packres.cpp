// packres: packs the stub's numbered messages, its translations and its
// dialog templates into the compressed forms that the stub carries.
//
//   packres RESOURCE_DIR OUT.cpp [LANGUAGES.rc]
//
// RESOURCE_DIR holds messages.txt, main_dialog.txt, password_dialog.txt,
// overwrite_dialog.txt and license_dialog.txt (their formats are described
// at the top of each file) and lang/*.txt, the translations (resources/lang/README.md).
// OUT.cpp defines the symbols that startup/resource_data.h declares:
//
//   message_slots         the highest message number + 1 (numbers not given
//                         have an empty text)
//   resource_offsets[]    offsets of messages 0..slots-1 in the expanded
//                         table, then the offset of the main dialog template
//   message_stream        raw Deflate of: the NUL-terminated texts, zero
//                         padding to a 4-byte boundary, the main dialog
//                         template, 8 zero bytes
//   password_stream       raw Deflate of: the password dialog template,
//                         8 zero bytes
//   overwrite_stream      the same for the overwrite question's dialog
//
// With LANGUAGES.rc, each translation is checked against the English table
// (a placeholder that differs is refused: the stub would read its argument
// wrongly) and written beside it as lang_TAG.bin (message_table.h: length,
// CRC-32, raw Deflate of the texts), which LANGUAGES.rc names as an
// RCDATA resource under the language's LANGID.
//
// The stub expands the English table into a MESSAGE_TABLE_BLOCK-byte block
// whose last two bytes are guards, and each small dialog's template into a
// 600-byte block, so the packer refuses anything that would not fit.  The
// English texts are plain ASCII.
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "message_table.h"

namespace {

// The stub's message block (MESSAGE_TABLE_BLOCK in startup/resource_data.h);
// the last two bytes are guard bytes.
constexpr size_t kMessageRoom = 8192 - 2;
// The stub's block for an expanded small dialog (password, overwrite).
constexpr size_t kPasswordRoom = 600;
// Zero bytes that follow each template in its stream.
constexpr size_t kTemplateTail = 8;

constexpr uint32_t DS_SETFONT = 0x40;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using msgtable::read_text_file;
using msgtable::Token;

// Calls visit(tokens, where) for every line that is neither blank nor a
// comment.
template <typename Visit>
void for_each_line(const std::string& path, Visit visit) {
    std::istringstream in(read_text_file(path));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string where = path + ":" + std::to_string(number);
        visit(msgtable::tokenize(line, where, msgtable::Kind::English), where);
    }
}

long parse_number(const Token& token, long low, long high, const std::string& where) {
    if (token.quoted || token.text.empty()) throw Error(where + ": number expected");
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(token.text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || value < low || value > high)
        throw Error(where + ": bad number '" + token.text + "' (allowed " +
                    std::to_string(low) + " to " + std::to_string(high) + ")");
    return static_cast<long>(value);
}

const std::string& quoted_text(const Token& token, const std::string& where) {
    if (!token.quoted) throw Error(where + ": quoted text expected, found '" + token.text + "'");
    return token.text;
}

struct DialogItem {
    uint32_t style;
    int16_t x, y, cx, cy;
    uint16_t id;
    uint16_t class_atom;     // 0 when the class is given by name
    std::string class_name;  // used when class_atom is 0
    std::string text;
};

struct Dialog {
    uint32_t style = 0;
    uint32_t ext_style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::string title;
    bool has_font = false;
    uint16_t point_size = 0;
    std::string face;
    long expected_length = -1;  // -1: not declared
    std::vector<DialogItem> items;
};

uint16_t predefined_atom(const std::string& name) {
    static const struct {
        const char* name;
        uint16_t atom;
    } classes[] = {{"BUTTON", 0x80}, {"EDIT", 0x81},      {"STATIC", 0x82},
                   {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
    for (const auto& c : classes)
        if (name == c.name) return c.atom;
    return 0;
}

Dialog read_dialog(const std::string& path) {
    Dialog d;
    bool have_style = false, have_pos = false, have_size = false;
    for_each_line(path, [&](const std::vector<Token>& t, const std::string& where) {
        const std::string& key = t[0].text;
        auto want = [&](size_t n) {
            if (t.size() != n + 1)
                throw Error(where + ": '" + key + "' takes " + std::to_string(n) + " value(s)");
        };
        auto coord = [&](const Token& tok) {
            return static_cast<int16_t>(parse_number(tok, INT16_MIN, INT16_MAX, where));
        };
        if (t[0].quoted) throw Error(where + ": keyword expected");
        if (key == "style") {
            want(1);
            d.style = static_cast<uint32_t>(parse_number(t[1], 0, UINT32_MAX, where));
            have_style = true;
        } else if (key == "exstyle") {
            want(1);
            d.ext_style = static_cast<uint32_t>(parse_number(t[1], 0, UINT32_MAX, where));
        } else if (key == "pos") {
            want(2);
            d.x = coord(t[1]);
            d.y = coord(t[2]);
            have_pos = true;
        } else if (key == "size") {
            want(2);
            d.cx = coord(t[1]);
            d.cy = coord(t[2]);
            have_size = true;
        } else if (key == "title") {
            want(1);
            d.title = quoted_text(t[1], where);
        } else if (key == "font") {
            want(2);
            d.point_size = static_cast<uint16_t>(parse_number(t[1], 1, UINT16_MAX, where));
            d.face = quoted_text(t[2], where);
            d.has_font = true;
        } else if (key == "length") {
            want(1);
            d.expected_length = parse_number(t[1], 1, 65535, where);
        } else if (key == "item") {
            want(8);
            DialogItem item;
            item.id = static_cast<uint16_t>(parse_number(t[1], 0, UINT16_MAX, where));
            if (t[2].quoted) {
                item.class_atom = 0;
                item.class_name = t[2].text;
                if (item.class_name.empty()) throw Error(where + ": empty class name");
            } else {
                item.class_atom = predefined_atom(t[2].text);
                if (item.class_atom == 0)
                    throw Error(where + ": unknown predefined class '" + t[2].text +
                                "' (quote a registered class name)");
            }
            item.text = quoted_text(t[3], where);
            item.style = static_cast<uint32_t>(parse_number(t[4], 0, UINT32_MAX, where));
            item.x = coord(t[5]);
            item.y = coord(t[6]);
            item.cx = coord(t[7]);
            item.cy = coord(t[8]);
            d.items.push_back(item);
        } else {
            throw Error(where + ": unknown keyword '" + key + "'");
        }
    });
    if (!have_style || !have_pos || !have_size)
        throw Error(path + ": style, pos and size are required");
    if (((d.style & DS_SETFONT) != 0) != d.has_font)
        throw Error(path + ": a font line is needed exactly when the style has DS_SETFONT");
    if (d.items.empty() || d.items.size() > UINT16_MAX) throw Error(path + ": no items");
    return d;
}

class Writer {
public:
    std::vector<uint8_t> bytes;
    void u16(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // ASCII to UTF-16LE, with the terminating NUL.
    void text(const std::string& s) {
        for (unsigned char c : s) u16(c);
        u16(0);
    }
    void align4() {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }
};

// The dialog as a DLGTEMPLATE in memory form.
std::vector<uint8_t> build_template(const Dialog& d) {
    Writer w;
    w.u32(d.style);
    w.u32(d.ext_style);
    w.u16(static_cast<uint16_t>(d.items.size()));
    w.u16(static_cast<uint16_t>(d.x));
    w.u16(static_cast<uint16_t>(d.y));
    w.u16(static_cast<uint16_t>(d.cx));
    w.u16(static_cast<uint16_t>(d.cy));
    w.u16(0);  // no menu
    w.u16(0);  // the predefined dialog class
    w.text(d.title);
    if (d.has_font) {
        w.u16(d.point_size);
        w.text(d.face);
    }
    for (const DialogItem& item : d.items) {
        w.align4();
        w.u32(item.style);
        w.u32(0);  // extended style
        w.u16(static_cast<uint16_t>(item.x));
        w.u16(static_cast<uint16_t>(item.y));
        w.u16(static_cast<uint16_t>(item.cx));
        w.u16(static_cast<uint16_t>(item.cy));
        w.u16(item.id);
        if (item.class_atom != 0) {
            w.u16(0xFFFF);
            w.u16(item.class_atom);
        } else {
            w.text(item.class_name);
        }
        w.text(item.text);
        w.u16(0);  // no creation data
    }
    return w.bytes;
}

std::vector<uint8_t> load_template(const std::string& path) {
    Dialog d = read_dialog(path);
    std::vector<uint8_t> t = build_template(d);
    if (d.expected_length >= 0 && t.size() != static_cast<size_t>(d.expected_length))
        throw Error(path + ": the template comes to " + std::to_string(t.size()) +
                    " bytes, but its length line says " +
                    std::to_string(d.expected_length));
    return t;
}

using msgtable::raw_deflate;

void write_array(std::ostream& out, const char* name, const std::vector<uint8_t>& data) {
    out << "const BYTE " << name << "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 12 == 0) out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X,", data[i]);
        out << hex;
    }
    out << "\n};\n";
}

// A small dialog's template with its tail, refused when it would not fit
// the stub's block.
std::vector<uint8_t> small_dialog(std::vector<uint8_t> bytes, const std::string& what) {
    bytes.insert(bytes.end(), kTemplateTail, 0);
    if (bytes.size() > kPasswordRoom)
        throw Error("the expanded " + what + " dialog takes " + std::to_string(bytes.size()) +
                    " bytes; the stub has room for " + std::to_string(kPasswordRoom));
    return bytes;
}

// Writes `data` to `path` through a temporary file, so that a failed run
// leaves no half-written output for the build to pick up.
void write_whole(const std::string& path, const std::string& data) {
    std::string temp = path + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << data;
        if (!file.flush()) throw Error("cannot write " + temp);
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw Error("cannot write " + path);
    }
}

// The translations in RESOURCE_DIR/lang, checked, each packed beside
// LANGUAGES.rc, which names them.
void pack_languages(const std::string& dir, const msgtable::Table& english, const std::string& rc_path) {
    std::vector<std::string> files;
    if (DIR* d = opendir((dir + "/lang").c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) files.push_back(name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    size_t slash = rc_path.find_last_of('/');
    std::string out_dir = slash == std::string::npos ? "." : rc_path.substr(0, slash);
    std::ostringstream rc;
    rc << "// Generated by packres from resources/lang; do not edit.  Each translation\n"
          "// of the message table, packed, under its language's LANGID.\n";
    size_t total = 0;
    for (const std::string& name : files) {
        std::string path = dir + "/lang/" + name;
        msgtable::Table t = msgtable::read(path, msgtable::Kind::Translation);
        if (t.tag.empty()) throw Error(path + ": the language line is missing");
        if (t.tag + ".txt" != name) throw Error(path + ": the language line names " + t.tag);
        const msgtable::Language* known = msgtable::find_language(t.tag);
        if (!known || known->langid != t.langid)
            throw Error(path + ": the language line does not give the LANGID of a built-in language");
        msgtable::check(english, t, path);
        std::vector<int> lacking = msgtable::missing(english, t);
        if (!lacking.empty()) {
            std::string numbers;
            for (int n : lacking) numbers += " " + std::to_string(n);
            std::fprintf(stderr, "packres: %s lacks message(s)%s, shown in English\n", path.c_str(), numbers.c_str());
        }
        std::vector<uint8_t> data = msgtable::packed(msgtable::expanded(t, msgtable::slot_count(english)));
        total += data.size();
        std::string bin = "lang_" + t.tag + ".bin";
        write_whole(out_dir + "/" + bin, std::string(data.begin(), data.end()));
        char id[16];
        std::snprintf(id, sizeof id, "0x%04X", t.langid);
        rc << id << " RCDATA \"" << bin << "\"\n";
    }
    write_whole(rc_path, rc.str());
    std::printf("packres: %zu translations, %zu bytes packed\n", files.size(), total);
}

int pack(const std::string& dir, const std::string& out_path, const std::string& rc_path) {
    msgtable::Table english = msgtable::read(dir + "/messages.txt", msgtable::Kind::English);
    int slots = msgtable::slot_count(english);
    std::vector<std::string> texts(slots);
    for (const auto& [n, m] : english.messages) {
        msgtable::placeholders(m.text, dir + "/messages.txt: message " + std::to_string(n));
        texts[n] = m.text;
    }
    if (!rc_path.empty()) pack_languages(dir, english, rc_path);
    std::vector<uint8_t> main_template = load_template(dir + "/main_dialog.txt");
    std::vector<uint8_t> password_template = load_template(dir + "/password_dialog.txt");

    // The expanded message table.
    std::vector<uint8_t> table;
    std::vector<uint32_t> offsets;
    for (const std::string& text : texts) {
        offsets.push_back(static_cast<uint32_t>(table.size()));
        table.insert(table.end(), text.begin(), text.end());
        table.push_back(0);
    }
    while (table.size() % 4 != 0) table.push_back(0);
    offsets.push_back(static_cast<uint32_t>(table.size()));
    table.insert(table.end(), main_template.begin(), main_template.end());
    table.insert(table.end(), kTemplateTail, 0);
    if (table.size() > kMessageRoom)
        throw Error("the expanded message table takes " + std::to_string(table.size()) +
                    " bytes; the stub has room for " + std::to_string(kMessageRoom) +
                    ": shorten the texts");

    std::vector<uint8_t> password = small_dialog(password_template, "password");
    std::vector<uint8_t> overwrite = small_dialog(load_template(dir + "/overwrite_dialog.txt"), "overwrite");
    std::vector<uint8_t> license = small_dialog(load_template(dir + "/license_dialog.txt"), "license");

    std::vector<uint8_t> message_stream = raw_deflate(table);
    std::vector<uint8_t> password_stream = raw_deflate(password);
    std::vector<uint8_t> overwrite_stream = raw_deflate(overwrite);
    std::vector<uint8_t> license_stream = raw_deflate(license);

    std::ostringstream out;
    out << "// Generated by packres from the message texts and dialog templates in\n"
           "// resources/; do not edit.  Expanded sizes: message table "
        << table.size() << " bytes, password dialog " << password.size() << " bytes.\n"
        << "#include \"startup/resource_data.h\"\n\n"
        << "const int message_slots = " << slots << ";\n\n"
        << "const DWORD resource_offsets[" << offsets.size() << "] = {";
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (i % 8 == 0) out << "\n   ";
        out << " " << offsets[i] << ",";
    }
    out << "\n};\n\n";
    write_array(out, "message_stream", message_stream);
    out << "const int message_stream_length = " << message_stream.size() << ";\n\n";
    write_array(out, "password_stream", password_stream);
    out << "const int password_stream_length = " << password_stream.size() << ";\n\n";
    write_array(out, "overwrite_stream", overwrite_stream);
    out << "const int overwrite_stream_length = " << overwrite_stream.size() << ";\n\n";
    write_array(out, "license_stream", license_stream);
    out << "const int license_stream_length = " << license_stream.size() << ";\n\n";
    // What the stub checks its expansions against: a damaged table is
    // refused instead of shown.
    out << "const DWORD message_table_length = " << table.size() << ";\n"
        << "const DWORD message_table_crc = 0x" << std::hex
        << crc32(0, table.data(), (uInt)table.size()) << ";\n"
        << "const DWORD password_template_length = " << std::dec << password.size() << ";\n"
        << "const DWORD password_template_crc = 0x" << std::hex
        << crc32(0, password.data(), (uInt)password.size()) << ";\n"
        << "const DWORD overwrite_template_length = " << std::dec << overwrite.size() << ";\n"
        << "const DWORD overwrite_template_crc = 0x" << std::hex
        << crc32(0, overwrite.data(), (uInt)overwrite.size()) << ";\n"
        << "const DWORD license_template_length = " << std::dec << license.size() << ";\n"
        << "const DWORD license_template_crc = 0x" << std::hex
        << crc32(0, license.data(), (uInt)license.size()) << std::dec << ";\n";

    write_whole(out_path, out.str());
    std::printf("packres: %zu-byte message table -> %zu bytes, %zu-byte password dialog -> "
                "%zu bytes\n",
                table.size(), message_stream.size(), password.size(), password_stream.size());
    return 0;
}

}  // namespace

// A file's bytes as a C++ string constant named `symbol`, with its length.
int embed(const std::string& path, const std::string& out_path, const std::string& symbol) {
    std::string data = read_text_file(path);
    std::ostringstream out;
    out << "// Generated by packres from " << path << "; do not edit.\n"
        << "#include <cstddef>\n"
        << "extern const char " << symbol << "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 16 == 0) out << "\n   ";
        out << " " << int(static_cast<unsigned char>(data[i])) << ",";
    }
    out << " 0\n};\nextern const size_t " << symbol << "_length = " << data.size() << ";\n";
    write_whole(out_path, out.str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--embed") {
        try {
            return embed(argv[2], argv[3], argv[4]);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "packres: %s\n", e.what());
            return 1;
        }
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: packres RESOURCE_DIR OUT.cpp [LANGUAGES.rc]\n"
                             "       packres --embed FILE OUT.cpp SYMBOL\n");
        return 2;
    }
    try {
        return pack(argv[1], argv[2], argc == 4 ? argv[3] : "");
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "packres: %s\n", e.what());
        return 1;
    }
}
