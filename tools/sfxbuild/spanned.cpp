#include "spanned.h"

namespace sfx {

void write_spanned(const Bytes&, const std::string&, SfxSettings, const Archive&, const std::string&,
                   const SpanOptions&) {
    throw Error("spanned sets are not available yet");
}

}  // namespace sfx
