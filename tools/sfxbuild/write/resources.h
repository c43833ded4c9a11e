// The stub's resource section as sfxbuild rewrites it: a packager's icon in
// place of the program icon, a packager's version details in place of the
// stub's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common.h"

namespace sfx {

enum : uint32_t { RT_ICON_ID = 3, RT_GROUP_ICON_ID = 14, RT_VERSION_ID = 16, RT_MANIFEST_ID = 24 };

// One resource with numeric type, name and language (the stub uses no
// names).
struct Resource {
    uint32_t type = 0, name = 0, language = 0;
    Bytes data;
};

// The resources of a PE image, in the order of its resource directory.
std::vector<Resource> read_resources(const Bytes& image, const std::string& what);

// The resources of an .ico file: one RT_ICON per image (names first_id,
// first_id + 1, ...) and the RT_GROUP_ICON that lists them, named group_id.
// Refuses a file that is not an icon or holds an image above 256 pixels.
std::vector<Resource> icon_resources(const Bytes& ico, const std::string& what, uint32_t group_id,
                                     uint16_t language);

// The keys that --version-info accepts.
bool is_version_key(const std::string& key);

// A VS_VERSIONINFO block with the given strings (UTF-8, written as UTF-16)
// in the string table of US English, Unicode; FileVersion and
// ProductVersion also give the fixed numbers (up to four, dot-separated).
Bytes version_resource(const std::map<std::string, std::string>& strings);

// The image with its resource section replaced by one holding `resources`.
// The resource section must be the last one, or be followed only by the
// base relocations, which move up behind it.
Bytes replace_resources(const Bytes& image, const std::vector<Resource>& resources,
                        const std::string& what);

// The stub with the packager's icon (a path, or empty for the stub's own)
// and version details (empty: the stub's own), and with a manifest that
// asks for administrator rights when `admin` is set.
Bytes with_packager_resources(const Bytes& stub, const std::string& what, const std::string& icon_path,
                              const std::map<std::string, std::string>& version, bool admin);

// For --list: the rights that the file's manifest asks for.
std::string rights_line(const Bytes& file, const std::string& what);

}  // namespace sfx
