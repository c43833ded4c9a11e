// What sfxbuild --list says of a built file's own details: the images of
// its icon, its version details, and whether it carries a signature.
#pragma once

#include <string>
#include <vector>

#include "common.h"

namespace sfx {

// One line each: "icon: ...", "version: KEY=VALUE, ..." (or none given),
// "signed: ...".
std::vector<std::string> file_detail_lines(const Bytes& file, const std::string& what);

}  // namespace sfx
