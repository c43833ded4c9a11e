// Shared set-up for the host tests of the stub's core.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host_control.h"
#include "placement/placement.h"
#include "startup/config.h"
#include "startup/startup.h"
#include "startup/stub_state.h"

// A fresh stub state with the pieces that start-up would have made: the
// text blocks, signatures, CRC table, work buffers and the message table;
// the configuration record is zeroed except its marker; a scratch folder
// exists for the test's files.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A path inside the scratch folder.
    std::string path(const std::string &name) const { return scratch + "/" + name; }

    // Runs an extraction of `archive` (a plain ZIP, archive_offset 0) into
    // `folder`, as the Unzip button would; returns the run's result.
    int extract(const std::string &archive, const std::string &folder);

    // The texts of the error boxes shown so far.
    std::vector<std::string> box_texts() const;

    std::string scratch;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool exists(const std::string &path);
// Runs a shell command in `folder`; fails the test when it fails.
void shell(const std::string &folder, const std::string &command);
// A path as the stub shows it: with backslashes.
std::string windows_path(std::string path);
// A formatted message of the table, as the stub would show it.
std::string message(int n);
// Message n with its one %s filled in.
std::string folder_message(int n, const std::string &argument);
// Puts UTF-8 text into one of the core's UTF-16 buffers; reads one back.
void set_text(WCHAR *to, const std::string &utf8);
std::string text_of(const WCHAR *text);

// Little-endian record builders for crafted archives.
std::string u16(unsigned value);
std::string u32(unsigned long value);
std::string local_entry(const std::string &name, const std::string &data, unsigned crc,
                        unsigned method = 0, unsigned flags = 0, unsigned time = 0x6000,
                        unsigned date = 0x5521, unsigned long uncompressed = ~0ul);
// The directory record of the local entry whose header (with its name and
// extra field) begins `local`, at archive offset `offset`.
std::string central_record(const std::string &local, unsigned long offset);
std::string end_record(const std::string &comment = "");
unsigned long crc_of(const std::string &data);
// A raw Deflate stream of `data` made by zlib.
std::string raw_deflate(const std::string &data);
// The central directory and end record that list the local entries of
// `locals`, which starts at archive offset `base`, as a ZIP tool reads
// them: from each header to the next by the sizes it declares.
std::string central_directory(const std::string &locals, unsigned long base = 0);
// The local entries of `locals` followed by the directory that lists them.
std::string listed(const std::string &locals);
// `data` under the traditional cipher keyed by the bytes of `password`,
// behind an encryption header whose first 11 bytes come from `seed`.
std::string encrypt_traditional(const std::string &password, const std::string &data, unsigned long crc,
                                unsigned seed);
// A valid Deflate stream of `count` empty fixed-code blocks: no output.
std::string empty_fixed_blocks(size_t count);
