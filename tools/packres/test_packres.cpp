// Checks the packed resource table: it inflates the streams that packres
// generated from resources/ and compares texts, offsets and both dialog
// templates with what the stub relies on; and it runs packres on altered
// sources that it must refuse.
#include "startup/resource_data.h"
#include "message_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t kMainTemplateSize = 638;
constexpr size_t kPasswordTemplateSize = 402;
constexpr size_t kTail = 8;
constexpr size_t kMessageRoom = MESSAGE_TABLE_BLOCK - 2;

std::vector<uint8_t> inflate_raw(const BYTE* data, int length) {
    std::vector<uint8_t> out(1 << 16);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "the stream must end exactly at its stated length";
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

const std::vector<uint8_t>& message_table() {
    static const std::vector<uint8_t> table = inflate_raw(message_stream, message_stream_length);
    return table;
}

std::string text_at(const std::vector<uint8_t>& table, size_t offset) {
    if (offset >= table.size()) throw std::out_of_range("text offset");
    const char* begin = reinterpret_cast<const char*>(table.data() + offset);
    size_t n = strnlen(begin, table.size() - offset);
    if (offset + n == table.size()) throw std::out_of_range("text without NUL");
    return std::string(begin, n);
}

// ---------------------------------------------------------------- texts

struct FixedText {
    int n;
    const char* text;
};

// Every message whose wording is fixed, exactly.
const FixedText kFixedTexts[] = {
    {0, "This is an incomplete self-extractor;\nplease re-create the file and try again."},
    {1, "Please insert disk %d in drive %s."},
    {2, "Please insert last disk of set in drive %s."},
    {3, "No disk or invalid disk in drive.\nPlease insert disk number %d."},
    {4, "The disk in the drive appears to be\nmissing or has an incorrect label.\nInsert disk "
        "number %d."},
    {5, "No password specified"},
    {6, "Incorrect password specified"},
    {7, "NOAUTO"},
    {8, "Setup"},
    {9, "AUTO"},
    {10, "This 32-bit self-extracting Zip file requires Windows 95, 98, NT, or 2000."},
    {11, "Abort unzip operation?"},
    {12, "File %s is in use by the system.  Skipping ..."},
    {13, "Unzip Aborted"},
    {14, "Error %d running command %s"},
    {15, "Error changing to \"Unzip To\" folder"},
    {16, "File %s already exists.  Overwrite file?"},
    {17, "No folder specified."},
    {18, "\\TEMP"},
    {19, "This file is intended for use under Windows 95, 98, NT, 2000 or a system with "
         "compatible long filename support.\nOn the version of Windows you are currently "
         "running, any long filenames will probably be truncated and improper operation may "
         "result.\n\nContinue anyway?"},
    {20, "TEMP="},
    {21, "%d file(s) unzipped successfully"},
    {22, "To unzip all files in %s to the specified folder press the Unzip button."},
    {23, "Tarsel"},
    {24, "extensions"},
    {25, "When &done unzipping open: "},
    {28, "Can't create output file: %s"},
    {29, "Unsupported compression method"},
    {30, "ZIP damaged: file %s: Bad CRC %08lx (should be %08lx).  Possible cause: file "
         "transfer error."},
    {31, "Invalid ZIP header.  Possible cause: file transfer error."},
    {32, "Could not create \"%s\" - unzip operation cancelled."},
    {33, "Error in folder name specified on the command line."},
    {34, "Unzipping %s"},
    {35, "Error writing to %s.  Possible cause: disk full."},
    {36, "Error reading %s.  Possible cause: bad disk or file transfer error."},
    {37, "I/O error on file.  Possible cause: file transfer error."},
    {39, "Zip file is damaged, truncated, or has been changed since it was created.   If you "
         "downloaded this file, try downloading again."},
    {45, "Drive %s is not a valid drive, unzip operation cancelled."},
    {46, "Cannot use command file %s\nWindows does not have a program associated to run with "
         "it."},
    {47, "TMP="},
    {48, "Unzip to Folder:"},
    {49, "TEMP"},
    {50, "Zip file contains filenames longer than are allowed by\nWindows. Tarsel "
         "Self-Extractor cannot process this\nZip file."},
    {51, "this self-extractor file"},
    {52, "The selected folder contains unsupported\ncharacters, please choose a different "
         "folder."},
};

const char kHelpStart[] =
    "To unzip all files in %s press the \"Unzip\" button. Files will be unzipped to the "
    "folder specified in the \"Unzip To Folder\" field. This folder will be created if it "
    "does not exist.\n\n";

TEST(PackedMessages, FixedTextsAreExact) {
    for (const FixedText& m : kFixedTexts)
        EXPECT_EQ(text_at(message_table(), resource_offsets[m.n]), m.text) << "message " << m.n;
}

TEST(PackedMessages, OwnWordingsSayWhatTheyMust) {
    const auto& t = message_table();
    auto text = [&](int n) { return text_at(t, resource_offsets[n]); };
    // Help: the fixed start, one more sentence, and %s as its only format.
    std::string help = text(38);
    ASSERT_EQ(help.compare(0, strlen(kHelpStart), kHelpStart), 0) << help;
    EXPECT_GT(help.size(), strlen(kHelpStart) + 10);
    EXPECT_NE(help.find("zip utility", strlen(kHelpStart)), std::string::npos);
    EXPECT_EQ(help.find('%', 0), help.find("%s"));
    EXPECT_EQ(help.find('%', help.find("%s") + 1), std::string::npos);
    // The help text formatted with a 100-character name fits its 500-byte buffer.
    EXPECT_LT(help.size() - 2 + 100, 500u);
    EXPECT_EQ(text(43), text(44));
    // Shown without formatting, so they carry no format characters.
    struct Own {
        int n;
        const char* names;
    } own[] = {{27, "Tarsel archiver"}, {40, "sfxbuild"}, {43, "Tarsel building tool"}};
    for (const Own& o : own) {
        EXPECT_NE(text(o.n).find(o.names), std::string::npos) << "message " << o.n;
        EXPECT_EQ(text(o.n).find('%'), std::string::npos) << "message " << o.n;
    }
    for (int n : {26, 41, 42}) EXPECT_FALSE(text(n).empty()) << "message " << n;
}

TEST(PackedMessages, TextsMeetAndTemplateIsAligned) {
    const auto& t = message_table();
    EXPECT_EQ(resource_offsets[0], 0u);
    for (int n = 0; n < message_slots - 1; ++n)
        EXPECT_EQ(resource_offsets[n + 1], resource_offsets[n] + text_at(t, resource_offsets[n]).size() + 1)
            << "message " << n + 1 << " must start right after the NUL of message " << n;
    size_t texts_end = resource_offsets[message_slots - 1] + text_at(t, resource_offsets[message_slots - 1]).size() + 1;
    size_t tmpl = resource_offsets[message_slots];
    EXPECT_EQ(tmpl % 4, 0u);
    EXPECT_EQ(tmpl, (texts_end + 3) & ~size_t(3));
    for (size_t i = texts_end; i < tmpl; ++i) EXPECT_EQ(t[i], 0) << "padding byte " << i;
    for (size_t i = 0; i < texts_end; ++i) EXPECT_LT(t[i], 0x80) << "byte " << i << " is not ASCII";
    EXPECT_EQ(t.size(), tmpl + kMainTemplateSize + kTail);
    EXPECT_LE(t.size(), kMessageRoom);
}

// ------------------------------------------------------------ templates

struct Item {
    uint32_t style = 0, ext_style = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    uint16_t atom = 0;  // 0 when the class is a name
    std::string class_name, text;
    uint16_t extra = 0;
};

struct Template {
    uint32_t style = 0, ext_style = 0;
    uint16_t cdit = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t menu = 0, window_class = 0;
    std::string title;
    uint16_t point_size = 0;
    std::string face;
    std::vector<Item> items;
    size_t end = 0;  // where the last item ends
};

// Walks a DLGTEMPLATE in memory form the way the dialog manager reads it.
class TemplateReader {
public:
    explicit TemplateReader(const std::vector<uint8_t>& b) : b_(b) {}
    uint16_t u16() {
        if (pos_ + 2 > b_.size()) throw std::out_of_range("template ends early");
        uint16_t v = static_cast<uint16_t>(b_[pos_] | b_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        uint32_t low = u16();
        return low | static_cast<uint32_t>(u16()) << 16;
    }
    std::string text() {
        std::string s;
        for (uint16_t c; (c = u16()) != 0;) s += c < 0x80 ? static_cast<char>(c) : '?';
        return s;
    }
    void align4() { pos_ = (pos_ + 3) & ~size_t(3); }
    size_t pos() const { return pos_; }

private:
    const std::vector<uint8_t>& b_;
    size_t pos_ = 0;
};

Template parse_template(const std::vector<uint8_t>& bytes) {
    TemplateReader r(bytes);
    Template t;
    t.style = r.u32();
    t.ext_style = r.u32();
    t.cdit = r.u16();
    t.x = r.u16();
    t.y = r.u16();
    t.cx = r.u16();
    t.cy = r.u16();
    t.menu = r.u16();
    t.window_class = r.u16();
    t.title = r.text();
    if (t.style & 0x40) {  // DS_SETFONT
        t.point_size = r.u16();
        t.face = r.text();
    }
    for (int i = 0; i < t.cdit; ++i) {
        r.align4();
        Item item;
        item.style = r.u32();
        item.ext_style = r.u32();
        item.x = r.u16();
        item.y = r.u16();
        item.cx = r.u16();
        item.cy = r.u16();
        item.id = r.u16();
        uint16_t first = r.u16();
        if (first == 0xFFFF) {
            item.atom = r.u16();
        } else {
            item.class_name = first ? std::string(1, static_cast<char>(first)) + r.text() : "";
        }
        item.text = r.text();
        item.extra = r.u16();
        t.items.push_back(item);
    }
    t.end = r.pos();
    return t;
}

struct ExpectedItem {
    uint16_t id;
    uint16_t atom;
    const char* class_name;
    const char* text;
    uint32_t style;
    int16_t x, y, cx, cy;
};

struct ExpectedDialog {
    const char* name;
    size_t size;
    int16_t x, y, cx, cy;
    const char* title;
    std::vector<ExpectedItem> items;
};

constexpr uint16_t BUTTON = 0x80, EDIT = 0x81, STATIC = 0x82;

const ExpectedDialog kMainDialog = {
    "main", kMainTemplateSize, 94, 23, 230, 117, "",
    {{101, STATIC, "", "", 0x50020080, 6, 6, 162, 24},
     {105, STATIC, "", "Unzip to &folder: ", 0x50020000, 6, 34, 74, 8},
     {106, EDIT, "", "", 0x50810080, 6, 43, 108, 12},
     {115, BUTTON, "", "&Browse...", 0x50010000, 118, 42, 50, 14},
     {102, BUTTON, "", "&Overwrite files without prompting", 0x50010003, 6, 59, 161, 10},
     {111, BUTTON, "", "", 0x50010003, 6, 73, 166, 10},
     {1, BUTTON, "", "&Unzip", 0x50010001, 174, 6, 50, 14},
     {113, BUTTON, "", "Run &Tarsel", 0x50010000, 174, 24, 50, 14},
     {2, BUTTON, "", "&Close", 0x50010000, 174, 42, 50, 14},
     {112, BUTTON, "", "&About", 0x50010000, 174, 60, 50, 14},
     {104, BUTTON, "", "&Help", 0x50010000, 174, 78, 50, 14},
     {103, STATIC, "", "", 0x50020080, 17, 85, 153, 8},
     {109, STATIC, "", "", 0x50020081, 0, 104, 230, 8},
     {201, 0, "meter", "", 0x50800000, 6, 101, 218, 12}}};

const ExpectedDialog kPasswordDialog = {
    "password", kPasswordTemplateSize, 71, 71, 186, 76, "Tarsel Self-Extractor - Password",
    {{401, STATIC, "", "This self-extracting Zip file is password protected.\n\nPlease type the &password:",
      0x50020000, 6, 6, 174, 24},
     {402, EDIT, "", "", 0x508100A0, 6, 38, 174, 12},
     {1, BUTTON, "", "OK", 0x50010001, 35, 56, 50, 14},
     {2, BUTTON, "", "Cancel", 0x50010000, 101, 56, 50, 14}}};

void check_dialog(const std::vector<uint8_t>& bytes, const ExpectedDialog& want) {
    SCOPED_TRACE(std::string(want.name) + " dialog");
    ASSERT_EQ(bytes.size(), want.size + kTail);
    for (size_t i = want.size; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << "tail byte " << i;
    Template t = parse_template(bytes);
    EXPECT_EQ(t.end, want.size) << "the items must end exactly at the template's size";
    EXPECT_EQ(t.style, 0x90C800C4u);
    EXPECT_EQ(t.ext_style, 0u);
    EXPECT_EQ(t.x, want.x);
    EXPECT_EQ(t.y, want.y);
    EXPECT_EQ(t.cx, want.cx);
    EXPECT_EQ(t.cy, want.cy);
    EXPECT_EQ(t.menu, 0);
    EXPECT_EQ(t.window_class, 0);
    EXPECT_EQ(t.title, want.title);
    EXPECT_EQ(t.point_size, 8);
    EXPECT_EQ(t.face, "MS Shell Dlg");
    ASSERT_EQ(t.cdit, want.items.size());
    for (size_t i = 0; i < want.items.size(); ++i) {
        const Item& got = t.items[i];
        const ExpectedItem& w = want.items[i];
        SCOPED_TRACE("item " + std::to_string(i) + " (id " + std::to_string(w.id) + ")");
        EXPECT_EQ(got.id, w.id);
        EXPECT_EQ(got.atom, w.atom);
        EXPECT_EQ(got.class_name, w.class_name);
        EXPECT_EQ(got.text, w.text);
        EXPECT_EQ(got.style, w.style);
        EXPECT_EQ(got.ext_style, 0u);
        EXPECT_EQ(got.x, w.x);
        EXPECT_EQ(got.y, w.y);
        EXPECT_EQ(got.cx, w.cx);
        EXPECT_EQ(got.cy, w.cy);
        EXPECT_EQ(got.extra, 0);
    }
}

TEST(PackedTemplates, MainDialog) {
    const auto& t = message_table();
    size_t at = resource_offsets[message_slots];
    ASSERT_LE(at, t.size());
    check_dialog(std::vector<uint8_t>(t.begin() + at, t.end()), kMainDialog);
}

TEST(PackedTemplates, PasswordDialog) {
    check_dialog(inflate_raw(password_stream, password_stream_length), kPasswordDialog);
    // The stub expands it into a 600-byte block.
    EXPECT_LE(kPasswordTemplateSize + kTail, 600u);
}

// ------------------------------------------------------- refused sources

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

struct Alteration {
    const char* what;
    const char* file;
    std::string find, replace;
    bool accepted;
};

TEST(Packer, RefusesSourcesTheStubCannotUse) {
    const Alteration cases[] = {
        {"unchanged sources", "messages.txt", "", "", true},
        {"a non-ASCII text", "messages.txt", "5 \"No password specified\"",
         "5 \"No password sp\xC3\xA9" "cified\"", false},
        {"a table beyond the stub's block", "messages.txt", "26 \"(unused)\"",
         "26 \"" + std::string(6000, 'x') + "\"", false},
        {"a message given twice", "messages.txt", "\n52 \"", "\n51 \"", false},
        {"a stray % in an English text", "messages.txt", "No password specified", "No password 100%", false},
        {"a translation whose placeholder differs", "lang/de.txt", "%s", "%d", false},
        {"a translation with a placeholder too many", "lang/ja.txt", "%d", "%d %s", false},
        {"a translation of a fixed word", "lang/fr.txt", "\n8 \"", "\n9 \"AUTOMATIQUE\"\n8 \"", false},
        {"a translation of an unknown number", "lang/fr.txt", "\n8 \"", "\n99 \"Rien\"\n8 \"", false},
        {"a translation too long for its buffer", "lang/it.txt", "\n48 \"", "\n48 \"" + std::string(70, 'x'), false},
        {"a template that no longer matches its length", "main_dialog.txt", "\"&Unzip\"",
         "\"&Unzip now\"", false},
    };
    for (const Alteration& c : cases) {
        SCOPED_TRACE(c.what);
        char dir_template[] = "/tmp/packres_test.XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        std::string dir = dir_template;
        ASSERT_EQ(mkdir((dir + "/lang").c_str(), 0700), 0);
        for (const char* name : {"messages.txt", "main_dialog.txt", "password_dialog.txt", "overwrite_dialog.txt",
                                 "license_dialog.txt", "lang/de.txt", "lang/fr.txt", "lang/it.txt", "lang/ja.txt"}) {
            std::string data = read_file(std::string(RESOURCE_DIR) + "/" + name);
            ASSERT_FALSE(data.empty()) << name;
            if (name == std::string(c.file) && !c.find.empty()) {
                size_t at = data.find(c.find);
                ASSERT_NE(at, std::string::npos) << c.find;
                data.replace(at, c.find.size(), c.replace);
            }
            write_file(dir + "/" + name, data);
        }
        std::string out = dir + "/out.cpp";
        std::string command =
            std::string(PACKRES_PATH) + " " + dir + " " + out + " " + dir + "/languages.rc >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        bool produced = access(out.c_str(), F_OK) == 0;
        EXPECT_EQ(WEXITSTATUS(status) == 0, c.accepted);
        EXPECT_EQ(produced, c.accepted);
        std::string cleanup = "rm -rf " + dir;
        std::system(cleanup.c_str());
    }
}

// --------------------------------------------------------- translations

std::vector<std::string> language_files() {
    std::vector<std::string> files;
    if (DIR* d = opendir(RESOURCE_DIR "/lang")) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) files.push_back(name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

const msgtable::Table& english() {
    static const msgtable::Table t = msgtable::read(RESOURCE_DIR "/messages.txt", msgtable::Kind::English);
    return t;
}

// Every built-in language: the eleven that the stub carries are there, and each has
// every translatable message of the English table with the same
// placeholders in the same order.  A message added to the English table
// fails here until it is translated (it is shown in English meanwhile).
TEST(Translations, EveryLanguageHasEveryMessageWithItsPlaceholders) {
    std::vector<std::string> files = language_files();
    std::vector<std::string> wanted;
    for (size_t i = 0; i < msgtable::kLanguageCount; ++i) wanted.push_back(std::string(msgtable::kLanguages[i].tag) + ".txt");
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(files, wanted);
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        msgtable::Table t = msgtable::read(RESOURCE_DIR "/lang/" + name, msgtable::Kind::Translation);
        EXPECT_EQ(t.tag + ".txt", name);
        const msgtable::Language* l = msgtable::find_language(t.tag);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->langid, t.langid);
        EXPECT_FALSE(t.name.empty());
        EXPECT_NO_THROW(msgtable::check(english(), t, name));
        for (const auto& [n, m] : english().messages) {
            if (m.fixed) {
                EXPECT_EQ(t.messages.count(n), 0u) << "message " << n << " is never translated";
                continue;
            }
            auto it = t.messages.find(n);
            if (it == t.messages.end()) {
                ADD_FAILURE() << "message " << n << " (\"" << m.text << "\") is not translated";
                continue;
            }
            EXPECT_EQ(msgtable::placeholders(it->second.text, name), msgtable::placeholders(m.text, "English"))
                << "message " << n;
            EXPECT_FALSE(it->second.text.empty()) << "message " << n;
            // A dialog's text keeps an accelerator where the English one has one.
            if (n >= 100 && m.text.find('&') != std::string::npos) {
                EXPECT_NE(it->second.text.find('&'), std::string::npos) << "message " << n;
            }
        }
    }
}

// The dialog templates' own texts (shown only until the program sets the
// table's) are the English table's.
TEST(Translations, TemplatesHoldTheEnglishTexts) {
    const msgtable::Table& e = english();
    auto text = [&](int n) { return e.messages.at(n).text; };
    std::string main = read_file(RESOURCE_DIR "/main_dialog.txt");
    for (int n : {101, 102, 103, 104, 105, 106, 107}) EXPECT_NE(main.find("\"" + text(n) + "\""), std::string::npos) << n;
    std::string password = read_file(RESOURCE_DIR "/password_dialog.txt");
    for (int n : {110, 112, 113}) EXPECT_NE(password.find("\"" + text(n) + "\""), std::string::npos) << n;
    std::string overwrite = read_file(RESOURCE_DIR "/overwrite_dialog.txt");
    for (int n : {120, 121, 122, 123, 124}) EXPECT_NE(overwrite.find("\"" + text(n) + "\""), std::string::npos) << n;
}

TEST(Translations, PlaceholdersAreReadAsWsprintfReadsThem) {
    EXPECT_EQ(msgtable::placeholders("Bad CRC %08lx (should be %08lx) in %s, 100%% done, %d", "t"),
              (std::vector<std::string>{"%08lx", "%08lx", "%s", "%d"}));
    // wsprintf reads "% s" as %s with a blank for a flag: a percent sign
    // written bare before "sure" is a placeholder, which the check refuses.
    EXPECT_EQ(msgtable::placeholders("100% sure", "t"), std::vector<std::string>{"% s"});
    EXPECT_THROW(msgtable::placeholders("100%!", "t"), msgtable::Error);
    EXPECT_THROW(msgtable::placeholders("ends in %", "t"), msgtable::Error);
}

}  // namespace
