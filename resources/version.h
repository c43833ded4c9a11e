// The product's version: the stub's version resource and sfxbuild's
// --version show it.
#pragma once

#define TARSEL_VERSION_NUMBERS 1, 0, 0, 0
#define TARSEL_VERSION_TEXT "1.0"
