#include "write/languages.h"

#include <algorithm>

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
    std::string line = "languages: en";
    for (const Resource& r : tables) {
        const msgtable::Language* l = msgtable::find_language(uint16_t(r.name));
        line += " ";
        line += l ? l->tag : std::to_string(r.name);
    }
    return line + " (the user's Windows language, else English)";
}

}  // namespace sfx
