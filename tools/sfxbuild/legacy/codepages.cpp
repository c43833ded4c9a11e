#include "legacy/codepages.h"

#include <algorithm>
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "read/names.h"

namespace sfx {

namespace {

// Windows' code page numbers with the name under which glibc's iconv knows
// the same table; nullptr where that name is "CP" and the number. Left out:
// UTF-16 and UTF-32 (no byte text), and those that iconv lacks here (720,
// the Mac code pages other than 10000, 10007, 10017, 10029 and 10079, ISCII,
// the CNS and EBCDIC tables without an iconv twin).
const struct {
    unsigned number;
    const char* iconv;
} kWindowsCodePages[] = {
    {37, "IBM037"}, {437, nullptr}, {500, nullptr}, {708, "ASMO-708"}, {737, nullptr}, {775, nullptr},
    {850, nullptr}, {852, nullptr}, {855, nullptr}, {857, nullptr}, {858, nullptr}, {860, nullptr},
    {861, nullptr}, {862, nullptr}, {863, nullptr}, {864, nullptr}, {865, nullptr}, {866, nullptr},
    {869, nullptr}, {870, nullptr}, {874, nullptr}, {875, nullptr}, {932, nullptr}, {936, nullptr},
    {949, nullptr}, {950, nullptr}, {1026, nullptr}, {1047, nullptr}, {1140, nullptr}, {1141, nullptr},
    {1142, nullptr}, {1143, nullptr}, {1144, nullptr}, {1145, nullptr}, {1146, nullptr}, {1147, nullptr},
    {1148, nullptr}, {1149, nullptr}, {1250, nullptr}, {1251, nullptr}, {1252, nullptr}, {1253, nullptr},
    {1254, nullptr}, {1255, nullptr}, {1256, nullptr}, {1257, nullptr}, {1258, nullptr}, {1361, nullptr},
    {10000, "MACINTOSH"}, {10007, "MAC-CYRILLIC"}, {10017, "MACUKRAINIAN"}, {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"}, {20105, "ISO646-DE"}, {20106, "ISO646-SE"}, {20108, "ISO646-NO"},
    {20127, "ASCII"}, {20261, "T.61-8BIT"}, {20269, "ISO6937"}, {20273, "IBM273"}, {20277, "IBM277"},
    {20278, "IBM278"}, {20280, "IBM280"}, {20284, "IBM284"}, {20285, "IBM285"}, {20290, "IBM290"},
    {20297, "IBM297"}, {20420, "IBM420"}, {20423, "IBM423"}, {20424, "IBM424"}, {20866, "KOI8-R"},
    {20871, "IBM871"}, {20880, "IBM880"}, {20905, "IBM905"}, {20932, "EUC-JP"}, {20936, "GB2312"},
    {20949, "EUC-KR"}, {21025, "IBM1025"}, {21866, "KOI8-U"}, {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},
    {51936, "EUC-CN"}, {51949, "EUC-KR"}, {54936, "GB18030"}, {65000, "UTF-7"}, {65001, "UTF-8"},
};

// One character of a name under a reading: its code point and its bytes.
struct Unit {
    UChar32 c;
    unsigned bytes;
    unsigned char lead, trail;
};

// The name cut into characters of the code page: a byte that iconv does
// not take alone starts a two-byte character. False when a character is
// unassigned or cut off, or is a control character.
bool read_units(iconv_t cd, const std::string& name, std::vector<Unit>& out) {
    for (size_t i = 0; i < name.size();) {
        for (size_t n = 1; n <= 2; ++n) {
            if (i + n > name.size()) return false;
            char32_t c = 0;
            char* in = const_cast<char*>(name.data() + i);
            char* o = reinterpret_cast<char*>(&c);
            size_t il = n, ol = sizeof c;
            size_t r = iconv(cd, &in, &il, &o, &ol);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (r != size_t(-1) && ol == 0) {
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
                unsigned char lead = name[i], trail = n == 2 ? name[i + 1] : 0;
                out.push_back({UChar32(c), unsigned(n), lead, trail});
                i += n;
                break;
            }
            if (n == 2) return false;
        }
    }
    return true;
}

enum class Script { Neutral, Latin, Greek, Cyrillic, Hebrew, Arabic, HanKana, Hangul, Other };

Script script_of(UChar32 c) {
    UErrorCode err = U_ZERO_ERROR;
    switch (uscript_getScript(c, &err)) {
    case USCRIPT_COMMON:
    case USCRIPT_INHERITED: return Script::Neutral;
    case USCRIPT_LATIN: return Script::Latin;
    case USCRIPT_GREEK: return Script::Greek;
    case USCRIPT_CYRILLIC: return Script::Cyrillic;
    case USCRIPT_HEBREW: return Script::Hebrew;
    case USCRIPT_ARABIC: return Script::Arabic;
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA: return Script::HanKana;
    case USCRIPT_HANGUL: return Script::Hangul;
    default: return Script::Other;
    }
}

// The script that a single-byte code page was made for.
Script native_script(const std::string& cp) {
    if (cp == "866" || cp == "1251" || cp == "20866" || cp == "21866") return Script::Cyrillic;
    if (cp == "1253") return Script::Greek;
    if (cp == "1255") return Script::Hebrew;
    if (cp == "1256") return Script::Arabic;
    return Script::Latin;
}

// Whether the character is a letter of the script that the code page was
// made for, from the part of its table that ordinary text uses: Latin for
// the Western and Central European ones, Cyrillic for 866, 1251 and the
// KOI8 pages, Greek for 1253, Hebrew for 1255, Arabic for 1256; for the
// double-byte ones the national standard's rows of common characters (JIS
// X 0208's kana and kanji, GB2312's first level, the Hangul rows of KS X
// 1001, Big5's frequent characters), not the rarer rows nor the vendors'
// extensions nor half-width kana.  The bytes of KOI8's Cyrillic letters
// read as GB2312's and Big5's rarer characters.
bool native_letter(const std::string& cp, const Unit& u) {
    Script s = script_of(u.c);
    if (cp == "932") return u.bytes == 2 && u.lead <= 0xEA && s == Script::HanKana;
    if (cp == "936")
        return u.bytes == 2 && u.lead >= 0xB0 && u.lead <= 0xD7 && u.trail >= 0xA1 && s == Script::HanKana;
    if (cp == "949")
        return u.bytes == 2 && u.lead >= 0xB0 && u.lead <= 0xC8 && u.trail >= 0xA1 && s == Script::Hangul;
    if (cp == "950") return u.bytes == 2 && u.lead >= 0xA4 && u.lead <= 0xC6 && s == Script::HanKana;
    return s == native_script(cp);
}

// How plausible a reading is as words, summed over its non-ASCII characters
// and weighed by their bytes, so that single- and double-byte readings of
// the same bytes compare:
//   +2  a letter of the code page's own script (see native_letter), but
//       for the rarest Cyrillic ones (rare_cyrillic) and, in the Windows
//       pages 1250-1257, the letters of a Latin word without a plain
//       (ASCII) letter ("Ďđčâĺň" is 1251's "Привет" read in 1250, and
//       "ÖĐÎÄ" GB2312's "中文");
//   +1  another letter;
//    0  a letter in a word (a run of letters, ASCII ones included) that
//       mixes scripts, an upper-case letter after a lower-case one, and a
//       letter among four or more that follow each other in the alphabet
//       (in_table_order);
//   -2  anything else: box drawing, symbols, punctuation; and a '\' right
//       after such a character, which is what a double-byte character's
//       trail byte looks like in a single-byte reading.
// Readers of names in DOS code pages write '/' between folders, so a '\'
// there is no separator of theirs.
// The Cyrillic letters that words use least (ё ж й ф х ц ч ш щ ъ э ю and
// their capitals): KOI8's and 1251's tables hold the same letters in other
// places, so that each reads the other's words as Cyrillic too, but mostly
// as these.
bool rare_cyrillic(UChar32 c) {
    UChar32 lower = u_tolower(c);
    for (UChar32 rare : {0x451, 0x436, 0x439, 0x444, 0x445, 0x446, 0x447, 0x448, 0x449, 0x44A, 0x44D, 0x44E})
        if (lower == rare) return true;
    return false;
}

// Whether the letter at `i` of the word [w, end) belongs to a run of four or
// more whose code points rise by one: no language's words are made so, but
// a code page's bytes in the order of its table are.  Where one reading
// shows such bytes as accented Latin letters and another as an alphabet in
// order (0x81-0x90: "üéâäàåçêëèïîìÄÅÉ" in 437, "БВГДЕЖЗИЙКЛМНОПР" in 866),
// the Latin letters stay Latin.
bool in_table_order(const std::vector<Unit>& units, size_t w, size_t end, size_t i) {
    size_t first = i, last = i;
    while (first > w && units[first - 1].c + 1 == units[first].c) --first;
    while (last + 1 < end && units[last].c + 1 == units[last + 1].c) ++last;
    return last - first + 1 >= 4;
}

int plausibility(const std::string& cp, const std::vector<Unit>& units) {
    bool ansi = cp.size() == 4 && cp.compare(0, 3, "125") == 0;
    int score = 0;
    for (size_t w = 0; w < units.size();) {
        if (units[w].c == '\\' && w > 0 && units[w - 1].c >= 0x80) score -= 2;
        if (!u_isalpha(units[w].c)) {
            if (units[w].c >= 0x80) score -= 2 * int(units[w].bytes);
            ++w;
            continue;
        }
        size_t end = w;
        Script one = Script::Neutral;
        bool mixed = false;
        bool ascii = false;
        for (; end < units.size() && u_isalpha(units[end].c); ++end) {
            ascii |= units[end].c < 0x80;
            Script s = script_of(units[end].c);
            if (s == Script::Neutral) continue;
            mixed |= one != Script::Neutral && s != one;
            one = s;
        }
        for (size_t i = w; i < end; ++i) {
            const Unit& u = units[i];
            if (u.c < 0x80) continue;
            bool case_break = i > w && u_isUUppercase(u.c) && u_isULowercase(units[i - 1].c);
            if (mixed || case_break || in_table_order(units, w, end, i)) continue;
            // Latin words carry their accents among plain letters.
            bool unlikely = rare_cyrillic(u.c) || (ansi && one == Script::Latin && !ascii && end - w > 1);
            score += (native_letter(cp, u) && !unlikely ? 2 : 1) * int(u.bytes);
        }
        w = end;
    }
    return score;
}

}  // namespace

const char* const kGuessedCodePages[18] = {"437",  "850",  "852",  "866",  "932",  "949",   "936",  "950",  "1250",
                                           "1251", "1252", "1253", "1254", "1255", "1256", "1257", "20866", "21866"};

std::string iconv_codepage(const std::string& number) {
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos) return "";
    unsigned n = unsigned(std::stoul(number));
    for (const auto& cp : kWindowsCodePages) {
        if (cp.number != n) continue;
        std::string name = cp.iconv ? cp.iconv : "CP" + std::to_string(n);
        iconv_t cd = iconv_open("UTF-8", name.c_str());
        if (cd == iconv_t(-1)) return "";
        iconv_close(cd);
        return name;
    }
    return "";
}

CodePageGuess guess_code_page(const std::vector<std::string>& names) {
    std::vector<std::pair<int, std::string>> ranked;
    for (const char* cp : kGuessedCodePages) {
        std::string name = iconv_codepage(cp);
        iconv_t cd = name.empty() ? iconv_t(-1) : iconv_open("UTF-32LE", name.c_str());
        if (cd == iconv_t(-1)) continue;
        int score = 0;
        bool reads = true;
        for (const std::string& n : names) {
            std::vector<Unit> units;
            reads = read_units(cd, n, units);
            if (!reads) break;
            score += plausibility(cp, units);
        }
        iconv_close(cd);
        if (reads) ranked.emplace_back(score, cp);
    }
    // Ties keep the order of kGuessedCodePages.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    CodePageGuess g;
    for (auto& r : ranked) g.readers.push_back(r.second);
    return g;
}

std::string chosen_name_encoding(const std::vector<std::string>& names, std::string& note) {
    note.clear();
    if (names.empty()) return "437";
    if (std::all_of(names.begin(), names.end(), [](const std::string& n) { return valid_utf8(n); })) {
        note = "every such name is valid UTF-8, which text in another code page hardly ever is: they were read "
               "as UTF-8; to read them in a code page, pass --name-encoding N";
        return "65001";
    }
    CodePageGuess g = guess_code_page(names);
    if (g.readers.empty()) {
        std::string all;
        for (const char* cp : kGuessedCodePages) all += (all.empty() ? "" : ", ") + std::string(cp);
        note = "none of the code pages " + all + " reads every such name; they were read in 437: name theirs "
               "with --name-encoding N";
        return "437";
    }
    std::string others;
    for (size_t i = 1; i < g.readers.size(); ++i) others += (i > 1 ? ", " : "") + g.readers[i];
    note = "of the code pages that read every such name, " + g.readers[0] + " is the likeliest and was used" +
           (others.empty() ? "" : " (the others: " + others + ")") + "; to choose it, pass --name-encoding " +
           g.readers[0];
    return g.readers[0];
}

}  // namespace sfx
