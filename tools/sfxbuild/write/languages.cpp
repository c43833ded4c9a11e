#include "write/languages.h"

#include <algorithm>
#include <zlib.h>

#include "write/resources.h"

extern const char english_messages[];
extern const size_t english_messages_length;

namespace sfx {

const std::string& english_source() {
    static const std::string source(english_messages, english_messages_length);
    return source;
}

const msgtable::Table& english_table() {
    static const msgtable::Table table =
        msgtable::parse(english_source(), "messages.txt", msgtable::Kind::English);
    return table;
}

static std::string known_tags() {
    std::string tags = "auto, en";
    for (size_t i = 0; i < msgtable::kLanguageCount; ++i) tags += std::string(", ") + msgtable::kLanguages[i].tag;
    return tags;
}

void check_language_option(const std::string& language) {
    if (language != "auto" && language != "en" && !msgtable::find_language(language))
        throw UsageError("--language " + language + ": not one of " + known_tags());
}

msgtable::Table read_packager_table(const std::string& path) {
    msgtable::Table t;
    try {
        t = msgtable::read(path, msgtable::Kind::Translation);
        msgtable::check(english_table(), t, path);
    } catch (const msgtable::Error& e) {
        throw Error(std::string("--messages ") + e.what());
    }
    return t;
}

static bool is_table(const Resource& r) { return r.type == msgtable::kResourceType; }

Bytes with_languages(const Bytes& stub, const std::string& what, const LanguageChoice& choice) {
    if (choice.messages.empty() && choice.language == "auto") return stub;
    std::vector<Resource> resources = read_resources(stub, what);
    std::vector<Resource> tables;
    for (const Resource& r : resources)
        if (is_table(r)) tables.push_back(r);
    resources.erase(std::remove_if(resources.begin(), resources.end(), is_table), resources.end());
    if (!choice.messages.empty()) {
        msgtable::Table t = read_packager_table(choice.messages);
        if (choice.verbose)
            for (int n : msgtable::missing(english_table(), t))
                warn(choice.messages + ": message " + std::to_string(n) + " is not given; it is shown in English");
        std::vector<uint8_t> data = msgtable::packed(msgtable::expanded(t, msgtable::slot_count(english_table())));
        resources.push_back({msgtable::kResourceType, msgtable::kForcedName, 0, Bytes(data.begin(), data.end())});
    } else if (choice.language != "en") {
        const msgtable::Language* l = msgtable::find_language(choice.language);
        auto it = std::find_if(tables.begin(), tables.end(), [&](const Resource& r) { return r.name == l->langid; });
        if (it == tables.end()) throw Error(what + ": the stub carries no " + l->english_name + " messages");
        resources.push_back({msgtable::kResourceType, msgtable::kForcedName, l->langid, it->data});
    }
    return replace_resources(stub, resources, what);
}

std::string languages_line(const Bytes& file, const std::string& what) {
    std::vector<Resource> tables;
    for (const Resource& r : read_resources(file, what))
        if (is_table(r)) tables.push_back(r);
    for (const Resource& r : tables)
        if (r.name == msgtable::kForcedName) {
            const msgtable::Language* l = r.language ? msgtable::find_language(uint16_t(r.language)) : nullptr;
            return l ? std::string("language: ") + l->tag + " (" + l->english_name + "), shown on every Windows"
                     : std::string("language: the packager's own messages, shown on every Windows");
        }
    if (tables.empty()) return "languages: en (English) only";
    // English first, then the rest by their tags, whatever order the
    // resource directory keeps.
    std::vector<std::string> tags;
    for (const Resource& r : tables) {
        const msgtable::Language* l = msgtable::find_language(uint16_t(r.name));
        tags.push_back(l ? l->tag : std::to_string(r.name));
    }
    std::sort(tags.begin(), tags.end());
    std::string line = "languages: en";
    for (const std::string& tag : tags) line += " " + tag;
    return line + " (the user's Windows language, else English)";
}

// Raw Deflate data that expands to exactly `length` bytes.
static Bytes raw_inflate(const Bytes& data, uint32_t length, const std::string& what) {
    Bytes out(length);
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) throw Error("inflateInit2 failed");
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int result = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (result != Z_STREAM_END || z.avail_out != 0) throw Error(what + ": a damaged translation");
    return out;
}

// The expanded texts of a packed table (length and CRC-32, raw Deflate).
static std::vector<std::string> unpacked_texts(const Bytes& data, const std::string& what) {
    if (data.size() < 8) throw Error(what + ": a damaged translation");
    uint32_t length = get32(&data[0]);
    Bytes expanded = raw_inflate(Bytes(data.begin() + 8, data.end()), length, what);
    std::vector<std::string> texts;
    std::string text;
    for (uint8_t c : expanded) {
        if (c) {
            text += char(c);
            continue;
        }
        texts.push_back(text);
        text.clear();
    }
    return texts;
}

static std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string messages_template(const std::string& language, const Bytes& stub, const std::string& what) {
    std::string english = msgtable::template_text(english_source());
    if (language == "en") return english;
    const msgtable::Language* l = msgtable::find_language(language);
    if (!l) throw UsageError("--messages-template " + language + ": not one of en, " + known_tags().substr(10));
    std::vector<std::string> texts;
    for (const Resource& r : read_resources(stub, what))
        if (is_table(r) && r.name == l->langid) texts = unpacked_texts(r.data, what);
    if (texts.empty()) throw Error(what + ": the stub carries no " + l->english_name + " messages");
    // Each message line of the English template takes the translation,
    // where there is one; the comments stay English.
    std::string out;
    size_t at = 0;
    while (at < english.size()) {
        size_t end = english.find('\n', at);
        std::string line = english.substr(at, end - at);
        at = end == std::string::npos ? english.size() : end + 1;
        size_t space = line.find(' ');
        bool message = !line.empty() && line[0] >= '0' && line[0] <= '9' && space != std::string::npos;
        size_t n = message ? size_t(std::stoi(line.substr(0, space))) : 0;
        if (message && n < texts.size() && !texts[n].empty()) line = line.substr(0, space) + " \"" + escaped(texts[n]) + "\"";
        out += line + "\n";
    }
    return out;
}

}  // namespace sfx
