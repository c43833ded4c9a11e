// The stub's translations of its messages as sfxbuild packs them: all the
// built-in ones (--language auto), one shown to every user (--language LL),
// none (--language en) or a packager's own table (--messages FILE).
#pragma once

#include <string>

#include "common.h"
#include "message_table.h"

namespace sfx {

struct LanguageChoice {
    std::string language = "auto";  // "auto", "en" or a built-in language's tag
    std::string messages;           // --messages FILE, or empty
    bool verbose = false;           // name the messages that a packager's table lacks
};

// The English table as built into sfxbuild (resources/messages.txt).
const std::string& english_source();
const msgtable::Table& english_table();

// Refuses a --language that names no built-in language (UsageError).
void check_language_option(const std::string& language);

// A packager's table, read and checked against the English one; refused
// (Error) with the message number and what differs.
msgtable::Table read_packager_table(const std::string& path);

// The stub with the translations that `choice` asks for.
Bytes with_languages(const Bytes& stub, const std::string& what, const LanguageChoice& choice);

// What --messages-template LL prints: the English template with the
// texts of the stub's LL translation (en: the English texts).
std::string messages_template(const std::string& language, const Bytes& stub, const std::string& what);

// What sfxbuild --list says of a built file's translations: one line.
std::string languages_line(const Bytes& file, const std::string& what);

}  // namespace sfx
