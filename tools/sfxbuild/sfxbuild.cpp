// sfxbuild: turns a ZIP archive, a split archive or a folder into a
// self-extracting file for 32-bit Windows, and lists what a built file
// holds.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <map>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "write/build.h"
#include "legacy/codepages.h"
#include "write/languages.h"
#include "placement/entry_name.h"
#include "write/lzma_pack.h"
#include "read/file_details.h"
#include "read/names.h"
#include "write/pe.h"
#include "write/resources.h"
#include "resources/version.h"
#include "write/spanned.h"
#include "read/zip.h"

using namespace sfx;

namespace {

const char kVersion[] = "sfxbuild " TARSEL_VERSION_TEXT " (Tarsel Self-Extractor)\n";

const char kUsage[] =
    "usage: sfxbuild -o OUT.exe [options] ARCHIVE.zip|FOLDER|-\n"
    "       sfxbuild --list FILE.exe|FOLDER [--verbose] [folder options]\n"
    "\n"
    "Makes a self-extracting file: a copy of the stub with a section \"_tarsel_\"\n"
    "appended that holds the info texts and the ZIP archive.  ARCHIVE.zip may be\n"
    "the last part of a split set (x.z01, x.z02, ..., x.zip), or - for an archive\n"
    "on standard input; a FOLDER is packed into a new archive.  Every entry is\n"
    "decoded and its CRC-32 checked; ZIP64 records whose values fit in 32 bits,\n"
    "bzip2, LZMA and xz entries and bytes after the end record are rewritten.\n"
    "The result is still a ZIP file that unzip reads.\n"
    "\n"
    "  -o, --output OUT.exe   the file to write (written whole or not at all)\n"
    "  --stub PATH            the stub to copy (default: stub.exe beside sfxbuild)\n"
    "  --folder TEXT          default folder to unzip to (\".\": the folder the\n"
    "                         self-extractor runs from; without it or empty:\n"
    "                         the Temp folder itself, from TMP or TEMP).\n"
    "                         It may name environment variables, expanded on\n"
    "                         the user's machine (%LOCALAPPDATA%\\Foo); one that\n"
    "                         is not set there is refused with its name.  A\n"
    "                         relative folder is taken from the self-extractor's\n"
    "                         own folder\n"
    "  --license FILE         a license (UTF-8 text, at most 64 KiB) that the\n"
    "                         user reads and accepts with \"I agree\" before the\n"
    "                         dialog; Cancel ends with exit code 1, nothing\n"
    "                         written; /quiet counts it accepted\n"
    "  --prompt TEXT          question or notice shown at start-up\n"
    "  --ask yes-no|ok-cancel the start-up prompt asks, with Yes/No or OK/Cancel\n"
    "                         buttons (without --ask it only informs)\n"
    "  --caption TEXT         title of the start-up prompt (and of the dialog with\n"
    "                         --title-caption)\n"
    "  --title-caption        the main dialog is titled with the caption\n"
    "                         (\"Setup\" without one)\n"
    "  --info TEXT            text that the self-extractor's -info switch shows\n"
    "                         (the texts are stored in UTF-8, in any script; their\n"
    "                         room is in bytes: --folder 260, --prompt 513,\n"
    "                         --caption 64, --info 511, --run 259, that is as many\n"
    "                         ASCII characters, half as many other Latin, Greek\n"
    "                         or Cyrillic ones, a third as many Japanese or\n"
    "                         Chinese ones)\n"
    "  --run \"COMMAND\"        after a successful run, start COMMAND in the folder\n"
    "                         unzipped to; its first word (quoted if it holds\n"
    "                         blanks) is a program inside that folder, named with\n"
    "                         its extension (no other folder is searched);\n"
    "                         {target} in the rest stands for that folder; the\n"
    "                         program must be one of the packed files.  Run\n"
    "                         unattended, the self-extractor waits for it and\n"
    "                         exits with its exit code\n"
    "                         A program (.exe, .com, .bat, .cmd) is started, a\n"
    "                         .msi package is installed by msiexec /i, any other\n"
    "                         file (README.txt, a .pdf) is opened by the program\n"
    "                         that Windows associates with its type\n"
    "  --wait                 with --run: after the dialog's run too, wait for\n"
    "                         COMMAND and exit with its exit code\n"
    "  --temp                 with --run: unzip into a new private folder under\n"
    "                         the user's Temp folder (the dialog offers no\n"
    "                         folder), run COMMAND there, wait for it, remove the\n"
    "                         folder and exit with COMMAND's exit code\n"
    "  --admin                the manifest asks Windows for administrator rights\n"
    "                         (requireAdministrator; without it: asInvoker)\n"
    "  --no-tarsel-buttons    the dialog has no Run Tarsel, Help and About buttons\n"
    "  --overwrite            \"Overwrite files without prompting\" starts checked\n"
    "  --overwrite newer      replace an existing file only with a newer entry\n"
    "                         (by time stamp), keep it otherwise, without asking\n"
    "  --auto                 unzip unattended: no dialog interaction needed\n"
    "  --encrypted            ask for the password before the first run (set by\n"
    "                         itself when the archive has encrypted entries)\n"
    "  --no-crc               no self-check of the stub region\n"
    "  --crc-from-start       self-check from offset 0 instead of from the section\n"
    "                         table; then the PE headers cannot change afterwards\n"
    "                         (no signing), and the PE checksum is left 0\n"
    "  --crc-from-sections    self-check from the section table on (the default)\n"
    "  --icon FILE.ico        the file's icon: every image of FILE.ico (bitmaps or\n"
    "                         PNG, up to 256 x 256 pixels) in place of the stub's\n"
    "  --version-info KEY=VALUE  a version detail that Explorer shows (repeatable;\n"
    "                         KEY: FileDescription, ProductName, CompanyName,\n"
    "                         LegalCopyright, FileVersion, ProductVersion,\n"
    "                         Comments, InternalName, OriginalFilename,\n"
    "                         LegalTrademarks, PrivateBuild, SpecialBuild); any of\n"
    "                         them replaces the stub's own version details\n"
    "  --codepage N           the older form, for users of ANSI code page N only:\n"
    "                         the texts and every name stored in it, names\n"
    "                         unmarked (text or names it cannot hold are\n"
    "                         refused); with --list, the code page that such a\n"
    "                         file's texts are read in (default 1252).  Without\n"
    "                         it texts and names are stored in UTF-8 and come\n"
    "                         out exact on every Windows\n"
    "  --name-encoding N      Windows code page of an archive's unmarked names\n"
    "                         that are not a Unix or macOS host's UTF-8 (any\n"
    "                         that iconv converts, 20866 KOI8-R for one).\n"
    "                         Without it, the likeliest of the DOS code pages\n"
    "                         437, 850, 852, 866, 932, 936, 949 and 950 that\n"
    "                         read every such name (437 when none does); each\n"
    "                         name read so is listed on stderr\n"
    "  --language LL|auto     the language of the self-extractor's dialogs and\n"
    "                         messages: auto (the default) packs every built-in\n"
    "                         translation and shows the user's Windows language\n"
    "                         (English where none fits); LL packs that one only\n"
    "                         and shows it on every Windows: en, de, fr, es, it,\n"
    "                         pt-BR, ru, pl, ja, zh-CN, zh-TW, ko\n"
    "  --messages FILE        the packager's own wording (UTF-8, the format that\n"
    "                         --messages-template prints), shown on every\n"
    "                         Windows; a message it leaves out stays English\n"
    "  --messages-template    print the English messages in that format\n"
    "\n"
    "Compressing:\n"
    "  --level N              Deflate level 0-12 (default 12), libdeflate's; a\n"
    "                         FOLDER's files that do not shrink are stored, and\n"
    "                         0 stores them all (an ARCHIVE takes 1-12).  A file\n"
    "                         over 128 MiB, or more than memory holds, is\n"
    "                         compressed by zlib as it is read, at its level 9\n"
    "                         for levels above 9\n"
    "  --recompress           an ARCHIVE's Deflate entries compressed again\n"
    "                         (each kept where it comes out smaller, and\n"
    "                         checked); entries in methods the self-extractor\n"
    "                         does not read are always compressed again\n"
    "\n"
    "Packing a FOLDER:\n"
    "  --method M             deflate (the default) or lzma: LZMA (method 14),\n"
    "                         smaller, which the self-extractor, 7-Zip and\n"
    "                         Python's zipfile read (Windows' own ZIP folders\n"
    "                         and older unzip programs do not); --level is then\n"
    "                         liblzma's preset, 9 at most\n"
    "  --password-file F      encrypt every file, the password being F's first\n"
    "                         line in UTF-8 (at most 254 characters, no NUL: what\n"
    "                         the self-extractor's password box takes); files\n"
    "                         are encrypted with its UTF-8 bytes, which the\n"
    "                         self-extractor tries first on every locale\n"
    "  --encryption KIND      with --password-file: traditional (the default,\n"
    "                         which every unzip reads, but a known-plaintext\n"
    "                         attack breaks) or aes256 (AES-256 as WinZip\n"
    "                         writes it: AE-1, which keeps the CRC-32, and AE-2\n"
    "                         for files under 20 bytes)\n"
    "  --follow-links         store what a symbolic link that leads out of the\n"
    "                         folder points to (without it such links are\n"
    "                         skipped with a warning, as are dangling ones)\n"
    "  --exclude PATTERN      leave out what PATTERN matches (repeatable): a shell\n"
    "                         pattern matched against the path inside the folder,\n"
    "                         '*' also crossing '/' (\"*.log\", \"build/*\"); a\n"
    "                         pattern ending in '/' matches folders only\n"
    "                         (\"cache/\"); a folder is left out with all it holds\n"
    "  --verbose              name each path left out (also with --list FOLDER)\n"
    "\n"
    "Spanned sets over removable disks:\n"
    "  --spanned              write the archive as volumes, one per disk, named\n"
    "                         after OUT with .ZIP; OUT holds only the info texts\n"
    "  --exe-volumes          volumes named .EXE, OUT itself being disk 1's volume\n"
    "  --volume-size SIZE     bytes per disk (suffix k or m for 1024 or 1048576);\n"
    "                         default: the size of a split archive's first part\n"
    "\n"
    "  --list FILE.exe        show a built file's flags, texts (in UTF-8), languages\n"
    "                         and entries\n"
    "  --list FOLDER          show the entries that packing FOLDER would make\n"
    "  -q, --quiet            no progress line on a terminal\n"
    "  -h, --help             this text\n"
    "  --version              sfxbuild's version\n"
    "\n"
    "Exit codes: 0 built; 1 input refused or a file not written (the reasons on\n"
    "stderr, nothing written); 2 a command line that cannot be followed.\n"
    "\n"
    "Each option with an example: docs/packaging.md; the switches of a built\n"
    "file (/quiet, /log:, ...): docs/deployment.md.\n";

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, size_t(n));
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

uint64_t parse_size(const std::string& s) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (end == s.c_str()) throw UsageError("bad size: " + s);
    std::string suffix(end);
    if (suffix == "k" || suffix == "K") v *= 1024;
    else if (suffix == "m" || suffix == "M") v *= 1024 * 1024;
    else if (!suffix.empty()) throw UsageError("bad size: " + s);
    return v;
}

// A Windows code page number that this machine can convert text to.
std::string checked_codepage(const std::string& option, const std::string& n) {
    bool digits = !n.empty() && n.size() <= 5 && n.find_first_not_of("0123456789") == std::string::npos;
    iconv_t cd = digits ? iconv_open(("CP" + n).c_str(), "UTF-8") : iconv_t(-1);
    if (cd == iconv_t(-1))
        throw UsageError(option + " " + n + ": not a code page number that can be converted to here");
    iconv_close(cd);
    return n;
}

const struct { uint32_t bit; const char* words; } kFlagWords[] = {
    {SFX_OVERWRITE, "overwrite without prompting"},
    {SFX_CAPTION, "caption"},
    {SFX_ENCRYPTED, "encrypted"},
    {SFX_UNATTENDED, "unattended"},
    {SFX_RUN_COMMAND, "run command"},
    {SFX_CRC_FROM_SECTIONS, "self-check from the section table"},
    {SFX_SPANNED, "spanned"},
    {SFX_EXE_VOLUMES, ".EXE volumes"},
    {SFX_TITLE_CAPTION, "caption as dialog title"},
    {SFX_PROMPT_ASKS, "prompt asks"},
    {SFX_PROMPT_OK_CANCEL, "OK/Cancel prompt"},
    {SFX_UTF8_TEXTS, "texts in UTF-8"},
    {SFX_TEMP_FOLDER, "temporary folder"},
    {SFX_NO_TARSEL_BUTTONS, "no Tarsel buttons"},
    {SFX_WAIT_FOR_RUN, "waits for the run command"},
    {SFX_OVERWRITE_NEWER, "overwrite only with newer files"},
};

// The default folder's environment variables come in pairs of % signs
// around a name; a lone % or an empty name would reach the user's machine
// as part of a folder's name.
void check_folder_form(const std::string& folder) {
    size_t p = folder.find('%');
    while (p != std::string::npos) {
        size_t end = folder.find('%', p + 1);
        if (end == std::string::npos)
            throw UsageError("--folder " + folder + ": a % sign without its pair; environment variables are "
                             "written %NAME%");
        if (end == p + 1) throw UsageError("--folder " + folder + ": %% names no environment variable");
        p = folder.find('%', end + 1);
    }
}

// How --list describes the default folder.
std::string folder_form(const std::string& folder) {
    if (folder.empty()) return "the Temp folder";
    bool variables = folder.find('%') != std::string::npos;
    bool absolute = folder[0] == '\\' || folder[0] == '/' || (folder.size() > 1 && folder[1] == ':');
    std::string form = variables ? "environment variables expanded on the user's machine" : "";
    if (variables && folder[0] == '%') return form;
    if (!absolute) form += std::string(form.empty() ? "" : "; ") + "relative: taken from the file's own folder";
    return form;
}

// A text of the info header in UTF-8: as it is under SFX_UTF8_TEXTS, else
// read in `codepage`; bytes that are not text there are shown as \xNN.
std::string shown_text(const std::string& text, uint32_t flags, const std::string& codepage) {
    std::string utf8 = text;
    bool read = (flags & SFX_UTF8_TEXTS) || from_codepage(text, codepage, utf8);
    return read && valid_utf8(utf8) ? utf8 : printable(text);
}

void print_entries(const Archive& a) {
    std::printf("entries: %zu\n", a.entries.size());
    for (const Entry& e : a.entries) {
        const char* encrypted = !(e.flags & 1) ? "" : e.method == 99 ? "  (AES-encrypted)" : "  (encrypted)";
        uint16_t method = data_method(e);
        const char* shown = method == 8 ? "deflate" : method == kMethodLzma ? "lzma" : "stored";
        std::printf("%10u %10u %-7s %s%s\n", e.usize, e.csize, shown,
                    e.name.c_str(), encrypted);
    }
}

void print_left_out(const Archive& a) {
    for (const std::string& p : a.left_out) std::printf("left out: %s\n", p.c_str());
}

// A built file's record, texts and entries; texts of the older form are
// read in `codepage`.
int list(const std::string& path, const std::string& codepage) {
    Bytes f = read_file(path);
    PeImage pe = parse_pe(f, path);
    (void)pe;
    size_t rec = find_record(f, f.size(), path);
    const uint8_t* r = &f[rec];
    uint32_t flags = get32(r + offsetof(SfxConfig, flags));
    uint32_t info = get32(r + offsetof(SfxConfig, info_offset));
    uint32_t arch = get32(r + offsetof(SfxConfig, archive_offset));
    std::printf("file: %s\n", path.c_str());
    std::printf("complete: %s\n", get16(r + offsetof(SfxConfig, complete)) ? "yes" : "no");
    std::printf("flags: 0x%X", flags);
    const char* sep = " (";
    for (auto& fw : kFlagWords)
        if (flags & fw.bit) {
            std::printf("%s%s", sep, fw.words);
            sep = ", ";
        }
    std::printf("%s\n", *sep == ',' ? ")" : "");
    std::printf("stub CRC: 0x%08X\n", get32(r + offsetof(SfxConfig, stub_crc)));
    std::printf("info header at %u, archive at %u, end record at %u, total size %u\n", info, arch,
                get32(r + offsetof(SfxConfig, end_offset)), get32(r + offsetof(SfxConfig, total_size)));
    const char* const names[5] = {"folder", flags & SFX_RUN_COMMAND ? "run" : "text 2", "prompt", "caption",
                                  "info"};
    if (info != 0 && info <= arch && arch <= f.size()) {
        size_t p = info;
        for (int i = 0; i < 5; ++i) {
            size_t q = p;
            while (q < arch && f[q] != 0) ++q;
            std::string text(f.begin() + p, f.begin() + q);
            std::string form = i == 0 ? folder_form(text) : "";
            std::printf("%-8s\"%s\"%s\n", (std::string(names[i]) + ":").c_str(),
                        shown_text(text, flags, codepage).c_str(), form.empty() ? "" : (" (" + form + ")").c_str());
            p = q < arch ? q + 1 : q;
        }
    }
    uint32_t license_length = get32(r + offsetof(SfxConfig, license_length));
    if (license_length) std::printf("license: %u bytes of UTF-8 text, accepted before the dialog\n", license_length);
    std::printf("%s\n", languages_line(f, path).c_str());
    for (const std::string& line : file_detail_lines(f, path)) std::printf("%s\n", line.c_str());
    std::printf("%s\n", rights_line(f, path).c_str());
    if (flags & SFX_SPANNED) {
        std::printf("entries: on the volumes of the spanned set\n");
        return 0;
    }
    print_entries(read_zip(path, NameRules{}));
    return 0;
}

// The run command's first word, without its double quotes.
std::string run_program_of(const std::string& command) {
    return command[0] == '"' ? command.substr(1, command.find('"', 1) - 1) : command.substr(0, command.find(' '));
}

// The run command's program must be a file inside the folder unzipped to
// that Windows reads as it is written: the self-extractor judges it by the
// rule for entry names and refuses anything else when it comes to run it.
void check_run_command(const std::string& command) {
    std::string program = run_program_of(command);
    WCHAR text[LONGEST_STORED_NAME + 1];
    int units = decode_utf8(program.data(), unsigned(program.size()), text, LONGEST_STORED_NAME);
    if (program.empty() || units <= 0 || entry_name_fault(text, unsigned(units)) != NAME_OK ||
        entry_names_folder(text, unsigned(units)))
        throw UsageError("--run " + command + ": the program \"" + program +
                         "\" must be a file inside the folder unzipped to, named as an entry may be (no drive, "
                         "stream or leading separator, no \"..\" or \"...\", no trailing dot or blank)");
    if (command.size() > INFO_RUN_ROOM)
        throw UsageError("--run: the command is " + std::to_string(command.size()) + " bytes long; it has room for " +
                         std::to_string(int(INFO_RUN_ROOM)));
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// The program is one of the files that the archive holds, named as it is
// stored (separators aside): otherwise every user would be told that it
// could not be run.  A name that differs only in case or by a missing
// extension is offered in the refusal.
void check_run_program_packed(const std::string& command, const Archive& archive) {
    std::string program = run_program_of(command);
    std::replace(program.begin(), program.end(), '\\', '/');
    std::string near;
    for (const Entry& e : archive.entries) {
        if (e.is_folder()) continue;
        if (e.name == program) return;
        std::string lower = ascii_lower(e.name), wanted = ascii_lower(program);
        if (lower == wanted || lower.compare(0, wanted.size() + 1, wanted + ".") == 0) near = e.name;
    }
    throw UsageError("--run " + command + ": the program \"" + program + "\" is not among the packed files" +
                     (near.empty() ? std::string() : " (did you mean \"" + near + "\"?)"));
}

// The password box of the self-extractor takes this many characters
// (UTF-16 units).
constexpr size_t kLongestPassword = 254;

// The first line of the password file, without a byte-order mark, read no
// further than a line the password box could hold (a password that no user can type is refused).
// It is UTF-8, and its UTF-8 bytes are what the files are encrypted with:
// the self-extractor tries the typed text as UTF-8 first.
std::string read_password(const std::string& path) {
    // A character takes at most 4 bytes of UTF-8, and the line ends in CR LF.
    const size_t most = kLongestPassword * 4 + 2;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) throw Error("cannot open " + path + ": " + std::strerror(errno));
    std::string p;
    char buf[4096];
    while (p.size() <= most && p.find('\n') == std::string::npos) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            close(fd);
            throw Error("cannot read " + path + ": " + std::strerror(err));
        }
        if (r == 0) break;
        p.append(buf, size_t(r));
    }
    close(fd);
    size_t nl = p.find('\n');
    if (nl != std::string::npos) p.resize(nl);
    // A byte-order mark (Notepad writes one) is not part of the password,
    // as the self-extractor's /passwordfile: reads it.
    if (p.compare(0, 3, "\xEF\xBB\xBF") == 0) p.erase(0, 3);
    if (!p.empty() && p.back() == '\r') p.pop_back();
    if (p.empty()) throw Error(path + ": the password is empty");
    if (p.find('\0') != std::string::npos)
        throw Error(path + ": the password holds a NUL byte, which the password box cannot take");
    if (p.size() <= most && !valid_utf8(p)) throw Error(path + ": the password is not valid UTF-8");
    WCHAR units[kLongestPassword];
    if (p.size() > most || decode_utf8(p.data(), unsigned(p.size()), units, kLongestPassword) < 0)
        throw Error(path + ": the password's first line is longer than the " + std::to_string(kLongestPassword) +
                    " characters that the self-extractor's password box takes");
    return p;
}

// The license file: UTF-8 text (a byte-order mark left out), at most
// LICENSE_ROOM bytes.
std::string read_license(const std::string& path) {
    Bytes b = read_file(path);
    std::string text(b.begin(), b.end());
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (text.empty()) throw Error(path + ": the license is empty");
    if (!valid_utf8(text) || text.find('\0') != std::string::npos)
        throw Error(path + ": the license is not UTF-8 text");
    if (text.size() > LICENSE_ROOM)
        throw Error(path + ": the license takes " + std::to_string(text.size()) + " bytes; at most " +
                    std::to_string(int(LICENSE_ROOM)) + " fit");
    return text;
}

// How the self-extractor starts the run command's program, by its
// extension (ui/run_command.cpp).
std::string run_way_text(const std::string& program) {
    size_t dot = program.find_last_of('.');
    size_t slash = program.find_last_of("/\\");
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? "" : ascii_lower(program.substr(dot));
    for (const char* p : {".exe", ".com", ".bat", ".cmd"})
        if (extension == p) return program + " is started as a program";
    if (extension == ".msi") return program + " is installed by msiexec /i";
    return program + " is opened by the program that Windows associates with " +
           (extension.empty() ? std::string("files without an extension") : extension + " files");
}

struct Args {
    std::string out, stub, input, password_file, codepage = "1252", name_encoding;
    std::string encryption;  // "" or "traditional": the traditional cipher; "aes256"
    bool codepage_names = false;  // --codepage given: names and texts in it, the older form
    std::string texts[5];
    uint32_t flags = 0;
    CrcMode crc = CrcMode::FromSections;
    int level = 12;
    bool recompress = false, lzma = false;
    bool spanned = false, exe_volumes = false, follow_links = false, admin = false;
    uint64_t volume_size = 0;
    std::string ask;
    std::string icon, run, license;
    std::map<std::string, std::string> version_info;
    std::vector<std::string> exclude;
    bool verbose = false;
    LanguageChoice languages;
};

void add_version_info(Args& a, const std::string& item) {
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    if (eq == std::string::npos || !is_version_key(key))
        throw UsageError("--version-info takes KEY=VALUE with a KEY of those that --help lists, not " + item);
    if (!a.version_info.emplace(key, item.substr(eq + 1)).second)
        throw UsageError("--version-info " + key + " given twice");
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The output replaces its file only once it is complete; naming the input
// would replace what is being read.
void refuse_output_over_input(const Args& a) {
    if (a.input != "-" && same_file(a.out, a.input))
        throw UsageError("-o " + a.out + " names the input; the input would be replaced");
}

// --list on a built file, or on a folder: the entries that packing it
// would make, and with --verbose what the patterns leave out.
int list_path_given(const std::string& path, const Args& a) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return list(path, a.codepage);
    FolderOptions fo;
    fo.level = a.level;
    fo.lzma = a.lzma;
    fo.follow_links = a.follow_links;
    if (a.codepage_names) fo.rules.codepage = a.codepage;
    fo.exclude = a.exclude;
    Archive archive = read_folder(path, fo);
    std::printf("folder: %s\n", path.c_str());
    print_entries(archive);
    if (a.verbose) print_left_out(archive);
    return 0;
}

// --list FILE... : each file or folder in turn, a blank line between them.
int list_paths_given(std::vector<std::string> paths, const std::vector<std::string>& more, const Args& a) {
    paths.insert(paths.end(), more.begin(), more.end());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) std::printf("\n");
        list_path_given(paths[i], a);
    }
    return 0;
}

// --messages-template [LL]: nothing else may be asked for with it.
int print_messages_template(const std::string& language, const Args& a, const std::vector<std::string>& inputs) {
    if (!inputs.empty()) throw UsageError("--messages-template takes one language, not " + inputs[0]);
    std::string stub_path = a.stub.empty() ? self_dir() + "/stub.exe" : a.stub;
    Bytes stub = language == "en" ? Bytes() : read_file(stub_path);
    std::fputs(messages_template(language, stub, stub_path).c_str(), stdout);
    return 0;
}

// A text as the info header stores it: UTF-8 (the command line's own
// text), or in the code page that --codepage names, for the older form.
std::string stored_text(const Args& a, const std::string& text, const std::string& what) {
    if (a.codepage_names) return to_codepage(text, a.codepage, what);
    if (!valid_utf8(text)) throw UsageError(what + ": not valid UTF-8");
    return text;
}

int build(const Args& a) {
    struct stat st;
    if (a.input != "-" && stat(a.input.c_str(), &st) != 0) throw Error("cannot find " + a.input);
    bool folder = a.input != "-" && S_ISDIR(st.st_mode);
    if (!folder && (a.lzma || !a.password_file.empty() || a.follow_links || !a.exclude.empty()))
        throw UsageError("--method, --password-file, --follow-links and --exclude apply to packing a folder");
    if (!folder && a.level == 0) throw UsageError("--level 0 applies to packing a folder; an archive takes 1 to 12");
    if (folder && a.recompress) throw UsageError("--recompress applies to an archive");
    if (!a.encryption.empty() && a.password_file.empty())
        throw UsageError("--encryption applies with --password-file");

    SfxSettings s;
    s.flags = a.flags;
    s.crc = a.crc;
    const char* text_names[5] = {"--folder", "text 2", "--prompt", "--caption", "--info"};
    if (!a.codepage_names) s.flags |= SFX_UTF8_TEXTS;
    for (int i = 0; i < 5; ++i) s.texts[i] = stored_text(a, a.texts[i], std::string(text_names[i]) + " text");
    check_folder_form(a.texts[0]);
    if (!a.license.empty()) s.license = read_license(a.license);
    if (!a.run.empty()) {
        check_run_command(a.run);
        s.texts[1] = stored_text(a, a.run, "--run command");
        s.flags |= SFX_RUN_COMMAND;
    }
    if (!a.ask.empty()) {
        if (a.texts[2].empty()) throw UsageError("--ask needs a --prompt");
        s.flags |= SFX_PROMPT_ASKS;
        if (a.ask == "ok-cancel") s.flags |= SFX_PROMPT_OK_CANCEL;
    }
    info_header(s.texts, (s.flags & SFX_UTF8_TEXTS) != 0);  // refuse over-long texts before any work
    if (!a.languages.messages.empty()) read_packager_table(a.languages.messages);  // refused before any work too

    NameRules rules;
    if (a.codepage_names) rules.codepage = a.codepage;
    rules.name_encoding = a.name_encoding;
    Archive archive;
    if (folder) {
        FolderOptions fo;
        fo.level = a.level;
        fo.lzma = a.lzma;
        fo.follow_links = a.follow_links;
        fo.rules = rules;
        fo.exclude = a.exclude;
        size_t slash = a.out.find_last_of('/');
        std::string out_dir = slash == std::string::npos ? "." : a.out.substr(0, slash + 1);
        fo.output_name = slash == std::string::npos ? a.out : a.out.substr(slash + 1);
        struct stat ds;
        if (stat(out_dir.c_str(), &ds) == 0) fo.output_folder = {ds.st_dev, ds.st_ino};
        if (!a.password_file.empty()) {
            fo.password = read_password(a.password_file);
            fo.aes = a.encryption == "aes256";
            s.flags |= SFX_ENCRYPTED;
        }
        archive = read_folder(a.input, fo);
        if (a.verbose) print_left_out(archive);
    } else {
        archive = read_zip(a.input, rules, Recompression{a.level, a.recompress});
    }
    if (archive.entries.empty())
        warn(a.input + ": no entries to extract; the self-extracting file will write nothing");
    for (const Entry& e : archive.entries)
        if (e.flags & 1) s.flags |= SFX_ENCRYPTED;
    if (!a.run.empty()) {
        check_run_program_packed(a.run, archive);
        std::printf("--run: %s\n", run_way_text(run_program_of(a.run)).c_str());
    }

    std::string stub_path = a.stub.empty() ? self_dir() + "/stub.exe" : a.stub;
    Bytes stub = read_file(stub_path);
    if (!a.icon.empty() || !a.version_info.empty() || a.admin)
        stub = with_packager_resources(stub, stub_path, a.icon, a.version_info, a.admin);
    LanguageChoice languages = a.languages;
    languages.verbose = a.verbose;
    stub = with_languages(stub, stub_path, languages);

    if (a.spanned) {
        SpanOptions so;
        so.exe_volumes = a.exe_volumes;
        so.volume_size = a.volume_size ? a.volume_size : archive.first_part_size;
        if (so.volume_size == 0)
            throw UsageError("--spanned needs --volume-size when the archive is not split");
        write_spanned(stub, stub_path, s, archive, a.out, so);
        return 0;
    }

    TempOutput out(a.out, true);
    build_sfx(stub, stub_path, s,
              [&](uint32_t archive_offset) {
                  Layout l = plan_archive(archive, archive_offset);
                  Body b;
                  b.length = l.end - archive_offset;
                  b.end_offset = uint32_t(l.end_offset);
                  b.total_size = uint32_t(archive.total_size());
                  b.write = [&archive, l](TempOutput& o) { write_archive(archive, l, o); };
                  return b;
              },
              out);
    out.commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    std::vector<std::string> list_paths, inputs;
    bool list_given = false, template_given = false;
    std::string template_language = "en";
    try {
        for (int i = 1; i < argc; ++i) {
            std::string o = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw UsageError(o + " needs a value");
                return argv[++i];
            };
            if (o == "-h" || o == "--help") {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (o == "--version") {
                std::fputs(kVersion, stdout);
                return 0;
            } else if (o == "-o" || o == "--output") a.out = value();
            else if (o == "--stub") a.stub = value();
            else if (o == "--folder") a.texts[0] = value();
            else if (o == "--prompt") a.texts[2] = value();
            else if (o == "--caption") {
                a.texts[3] = value();
                a.flags |= SFX_CAPTION;
            } else if (o == "--info") a.texts[4] = value();
            else if (o == "--overwrite" && i + 1 < argc && std::string(argv[i + 1]) == "newer") {
                a.flags |= SFX_OVERWRITE_NEWER;
                ++i;
            } else if (o == "--overwrite") a.flags |= SFX_OVERWRITE;
            else if (o == "--license") a.license = value();
            else if (o == "--wait") a.flags |= SFX_WAIT_FOR_RUN;
            else if (o == "--auto") a.flags |= SFX_UNATTENDED;
            else if (o == "--title-caption") a.flags |= SFX_TITLE_CAPTION;
            else if (o == "--encrypted") a.flags |= SFX_ENCRYPTED;
            else if (o == "--ask") {
                a.ask = value();
                if (a.ask != "yes-no" && a.ask != "ok-cancel") throw UsageError("--ask takes yes-no or ok-cancel");
            } else if (o == "--no-crc") a.crc = CrcMode::None;
            else if (o == "--crc-from-start") a.crc = CrcMode::FromStart;
            else if (o == "--crc-from-sections") a.crc = CrcMode::FromSections;
            else if (o == "--icon") a.icon = value();
            else if (o == "--run") a.run = value();
            else if (o == "--temp") a.flags |= SFX_TEMP_FOLDER;
            else if (o == "--admin") a.admin = true;
            else if (o == "--no-tarsel-buttons") a.flags |= SFX_NO_TARSEL_BUTTONS;
            else if (o == "--exclude") a.exclude.push_back(value());
            else if (o == "--verbose") a.verbose = true;
            else if (o == "--version-info") add_version_info(a, value());
            else if (o == "--codepage") {
                a.codepage = checked_codepage(o, value());
                a.codepage_names = true;
            } else if (o == "--name-encoding") {
                a.name_encoding = value();
                if (iconv_codepage(a.name_encoding).empty())
                    throw UsageError(o + " " + a.name_encoding + ": not a Windows code page that can be converted from here");
            }
            else if (o == "--level") {
                std::string v = value();
                bool digits = !v.empty() && v.size() <= 2 && v.find_first_not_of("0123456789") == std::string::npos;
                if (!digits || std::stoi(v) > 12) throw UsageError("--level takes 0 to 12");
                a.level = std::stoi(v);
            } else if (o == "--recompress") a.recompress = true;
            else if (o == "--method") {
                std::string v = value();
                if (v != "deflate" && v != "lzma") throw UsageError("--method takes deflate or lzma");
                a.lzma = v == "lzma";
            }
            else if (o == "--password-file") a.password_file = value();
            else if (o == "--encryption") {
                a.encryption = value();
                if (a.encryption != "traditional" && a.encryption != "aes256")
                    throw UsageError("--encryption takes traditional or aes256");
            }
            else if (o == "--spanned") a.spanned = true;
            else if (o == "--exe-volumes") a.exe_volumes = true;
            else if (o == "--volume-size") a.volume_size = parse_size(value());
            else if (o == "--list") {
                list_paths.push_back(value());
                list_given = true;
            }
            else if (o == "--language") {
                a.languages.language = value();
                check_language_option(a.languages.language);
            } else if (o == "--messages") a.languages.messages = value();
            else if (o == "--messages-template") {
                template_given = true;
                if (i + 1 < argc && argv[i + 1][0] != '-') template_language = argv[++i];
            }
            else if (o == "--follow-links") a.follow_links = true;
            else if (o == "-q" || o == "--quiet") Progress::quiet = true;
            else if (!o.empty() && o[0] == '-' && o != "-") throw UsageError("unknown option " + o + " (see --help)");
            else inputs.push_back(o);
        }
        if (template_given) return print_messages_template(template_language, a, inputs);
        if (list_given) return list_paths_given(list_paths, inputs, a);
        if (inputs.size() > 1) throw UsageError("more than one input given: " + inputs[0] + " and " + inputs[1]);
        if (!inputs.empty()) a.input = inputs[0];
        if (a.out.empty() || a.input.empty()) {
            std::fputs("usage: sfxbuild -o OUT.exe [options] ARCHIVE.zip|FOLDER  (see --help)\n", stderr);
            return 2;
        }
        if ((a.flags & SFX_TEMP_FOLDER) && a.run.empty()) throw UsageError("--temp needs --run");
        if ((a.flags & SFX_WAIT_FOR_RUN) && a.run.empty()) throw UsageError("--wait needs --run");
        if ((a.flags & SFX_OVERWRITE_NEWER) && (a.flags & SFX_OVERWRITE))
            throw UsageError("--overwrite and --overwrite newer exclude each other");
        if (!a.license.empty() && a.spanned) throw UsageError("--license does not apply to a spanned set");
        if (a.exe_volumes && !a.spanned) throw UsageError("--exe-volumes needs --spanned");
        if (!a.languages.messages.empty() && a.languages.language != "auto")
            throw UsageError("--messages and --language exclude each other: a packager's table is shown on every Windows");
        if (a.volume_size && !a.spanned) throw UsageError("--volume-size needs --spanned");
        refuse_output_over_input(a);
        return build(a);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "sfxbuild: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sfxbuild: %s\n", e.what());
        return 1;
    }
}
