// The largest dictionary that the stub's LZMA decoder takes: an entry's
// own (the stream's, or the entry's size when that is smaller).  Shared
// with sfxbuild, which packs and keeps LZMA entries within it.
//
// 16 MiB holds the dictionaries of 7-Zip's default LZMA level and of
// liblzma's presets up to 7; larger ones gain little on single files, and
// the stub's memory stays well within what a 32-bit process has.
#pragma once

enum { LZMA_DICTIONARY_LIMIT = 16 << 20 };
