// Code pages of names that their writer did not mark: the Windows numbers
// that iconv converts here, and the guess of which code page an archive's
// names were written in.
#pragma once

#include <string>
#include <vector>

namespace sfx {

// iconv's name for Windows code page `number` (decimal digits), or "" when
// it is no Windows code page that iconv here converts from.
std::string iconv_codepage(const std::string& number);

// The code pages that unmarked names are guessed in: the OEM ones that
// Windows' compressed folders and DOS archivers write names in, the
// Windows ANSI ones 1250-1257 and KOI8-R and KOI8-U (20866, 21866), in the
// order in which a tie between them is settled.
extern const char* const kGuessedCodePages[18];

struct CodePageGuess {
    // The code pages of kGuessedCodePages that read every name as text,
    // likeliest first; empty when none does.
    std::vector<std::string> readers;
};

// Which of kGuessedCodePages read all of `names` (raw bytes) without a
// control character, an unassigned byte or a cut-off double-byte
// character, ranked by how plausible their reading is as words.
CodePageGuess guess_code_page(const std::vector<std::string>& names);

// The code page in which to read `names`, the unmarked names that are not
// a Unix host's UTF-8, when the packager named none: UTF-8 (65001) when
// every one of them is valid UTF-8 (text in another code page hardly ever
// is), else the likeliest of kGuessedCodePages that reads them all, else
// 437, the format's own. `note` tells the packager which code pages read
// them and the option that chooses one ("" when there are no such names).
std::string chosen_name_encoding(const std::vector<std::string>& names, std::string& note);

}  // namespace sfx
