// The Deflate decoder and its Huffman tables, against zlib as the oracle
// and against hand-made bit streams for the corners of the format.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host_control.h"
#include "startup/startup.h"
#include "startup/stub_state.h"
#include "tests/unit/support.h"

namespace {

typedef std::vector<BYTE> Bytes;

// --- zlib as the reference ---

Bytes zlib_deflate(const Bytes &data, int level, int strategy)
{
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// True when zlib's raw inflate reaches the end of the stream; its output
// goes to `out`.
bool zlib_inflate(const Bytes &stream, Bytes *out)
{
    z_stream z = {};
    inflateInit2(&z, -15);
    z.next_in = (Bytef *)stream.data();
    z.avail_in = (uInt)stream.size();
    out->clear();
    int status;
    do {
        BYTE chunk[65536];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out->insert(out->end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (status == Z_OK);
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// --- test data ---

Bytes text_data(size_t size, unsigned seed)
{
    static const char *const words[] = {
        "the", "archive", "folder", "of", "and", "extract", "window", "file", "to",
        "a", "deflate", "stream", "in", "block", "code", "length", "Tarsel", "zip",
        "distance", "literal", "table", "is", "with", "on", "for", "data\n",
    };
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        const char *word = words[random() % (sizeof words / sizeof *words)];
        data.insert(data.end(), word, word + strlen(word));
        data.push_back(random() % 9 == 0 ? ',' : ' ');
    }
    data.resize(size);
    return data;
}

Bytes random_data(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes data(size);
    for (BYTE &b : data)
        b = (BYTE)random();
    return data;
}

// Runs of one byte, of lengths from 1 to 600, sometimes far apart repeats.
Bytes run_data(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        size_t run = 1 + random() % 600;
        data.insert(data.end(), run, (BYTE)(random() % 4));
    }
    data.resize(size);
    return data;
}

// Text, binary and runs interleaved in pieces of a few KiB.
Bytes mixed_data(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        size_t piece = 512 + random() % 8192;
        Bytes part = random() % 3 == 0 ? random_data(piece, random())
                     : random() % 2 ? text_data(piece, random())
                                    : run_data(piece, random());
        data.insert(data.end(), part.begin(), part.end());
    }
    data.resize(size);
    return data;
}

// --- hand-made bit streams ---

struct BitWriter {
    Bytes bytes;
    int used = 8;   // bits used in the last byte

    // `n` bits of `value`, low bit first: how header fields and extra bits
    // are sent.
    BitWriter &put(unsigned value, int n)
    {
        for (int i = 0; i < n; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= (BYTE)(((value >> i) & 1) << used++);
        }
        return *this;
    }
    // A Huffman code of `length` bits, its first bit the code's top bit.
    BitWriter &code(unsigned code, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            put(code >> i, 1);
        return *this;
    }
    BitWriter &align()
    {
        used = 8;
        return *this;
    }
    BitWriter &raw(const std::string &text)
    {
        align();
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
};

// The canonical codes of RFC 1951 for the given lengths.
std::vector<unsigned> canonical_codes(const std::vector<int> &lengths)
{
    int count[17] = {};
    for (int len : lengths)
        count[len]++;
    count[0] = 0;
    unsigned next[17] = {};
    unsigned code = 0;
    for (int len = 1; len <= 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<unsigned> codes(lengths.size());
    for (size_t symbol = 0; symbol < lengths.size(); symbol++)
        if (lengths[symbol])
            codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

struct Code {
    std::vector<int> lengths;
    std::vector<unsigned> codes;
    explicit Code(const std::vector<int> &l) : lengths(l), codes(canonical_codes(l)) {}
    void put(BitWriter &out, int symbol) const
    {
        out.code(codes.at(symbol), lengths.at(symbol));
    }
};

std::vector<int> fixed_literal_lengths()
{
    std::vector<int> lengths(288, 8);
    for (int s = 144; s < 256; s++)
        lengths[s] = 9;
    for (int s = 256; s < 280; s++)
        lengths[s] = 7;
    return lengths;
}

const Code &fixed_literals()
{
    static const Code code(fixed_literal_lengths());
    return code;
}

const Code &fixed_distances()
{
    static const Code code(std::vector<int>(32, 5));
    return code;
}

// One item of a block body: a literal byte, a match, or the end of block.
struct Item {
    int literal = -1;
    int length = 0, distance = 0;
};
Item lit(int b) { Item i; i.literal = b; return i; }
Item match(int length, int distance) { Item i; i.length = length; i.distance = distance; return i; }

const int LENGTH_BASE[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                             35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                              3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int DIST_BASE[32] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                           257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                           8193, 12289, 16385, 24577, 32769, 49153};
const int DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                            7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// Writes a block body with the given codes, then the end-of-block code.
// In Deflate64, lengths over 257 (to 65538) are symbol 285 with 16 extra
// bits, and distances reach 65536 with symbols 30 and 31.
void put_body(BitWriter &out, const Code &literals, const Code &distances,
              const std::vector<Item> &items, bool deflate64 = false)
{
    for (const Item &item : items) {
        if (item.literal >= 0) {
            literals.put(out, item.literal);
            continue;
        }
        if (deflate64 && item.length > 257) {
            literals.put(out, 285);
            out.put(item.length - 3, 16);
        } else {
            int ls = deflate64 ? 27 : 28;
            while (LENGTH_BASE[ls] > item.length)
                ls--;
            literals.put(out, 257 + ls);
            out.put(item.length - LENGTH_BASE[ls], LENGTH_EXTRA[ls]);
        }
        int ds = deflate64 ? 31 : 29;
        while (DIST_BASE[ds] > item.distance)
            ds--;
        distances.put(out, ds);
        out.put(item.distance - DIST_BASE[ds], DIST_EXTRA[ds]);
    }
    literals.put(out, 256);
}

void fixed_block(BitWriter &out, bool last, const std::vector<Item> &items)
{
    out.put(last, 1).put(1, 2);
    put_body(out, fixed_literals(), fixed_distances(), items);
}

void stored_block(BitWriter &out, bool last, const std::string &data)
{
    out.put(last, 1).put(0, 2).align();
    out.put((unsigned)data.size(), 16).put(~(unsigned)data.size() & 0xFFFF, 16);
    out.raw(data);
}

// A code-length symbol with its extra-bit value (repeat count - base).
struct LengthOp {
    int symbol, extra;
};

// A dynamic block header.  The code lengths are sent one by one with a
// code-length code that can send every symbol (0..15 five bits, 16 two,
// 17 and 18 three), unless `ops` and `code_length_lengths` are given.
struct DynamicHeader {
    std::vector<int> literal_lengths;    // nl entries
    std::vector<int> distance_lengths;   // nd entries
    int hlit = -1, hdist = -1;           // override the counts sent
    std::vector<int> code_length_lengths;   // 19, by symbol; default above
    std::vector<LengthOp> ops;              // default: one op per length
};

void dynamic_header(BitWriter &out, bool last, const DynamicHeader &h)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> cl = h.code_length_lengths;
    if (cl.empty()) {
        cl.assign(19, 5);
        cl[16] = 2;
        cl[17] = cl[18] = 3;
    }
    std::vector<LengthOp> ops = h.ops;
    if (ops.empty()) {
        for (int len : h.literal_lengths)
            ops.push_back({len, 0});
        for (int len : h.distance_lengths)
            ops.push_back({len, 0});
    }
    int nb = 19;
    while (nb > 4 && cl[order[nb - 1]] == 0)
        nb--;
    out.put(last, 1).put(2, 2);
    out.put(h.hlit >= 0 ? h.hlit : (int)h.literal_lengths.size() - 257, 5);
    out.put(h.hdist >= 0 ? h.hdist : (int)h.distance_lengths.size() - 1, 5);
    out.put(nb - 4, 4);
    for (int j = 0; j < nb; j++)
        out.put(cl[order[j]], 3);
    Code cl_code(cl);
    for (const LengthOp &op : ops) {
        cl_code.put(out, op.symbol);
        if (op.symbol == 16)
            out.put(op.extra, 2);
        else if (op.symbol == 17)
            out.put(op.extra, 3);
        else if (op.symbol == 18)
            out.put(op.extra, 7);
    }
}

// Literal/length lengths of a small complete code: 'a'..'h', end of block
// and lengths 3..9 (symbols 257..263), all of four bits.
std::vector<int> small_literal_lengths(int nl = 257 + 8)
{
    std::vector<int> lengths(nl, 0);
    for (int b = 'a'; b < 'a' + 8; b++)
        lengths[b] = 4;
    lengths[256] = 4;
    for (int s = 257; s < 264; s++)
        lengths[s] = 4;
    return lengths;   // 16 codes of four bits: complete
}

std::string to_string(const Bytes &b) { return std::string(b.begin(), b.end()); }

// --- the fixture ---

class InflateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_reset();
        stub_state_reset();
        g.window = (BYTE *)LocalAlloc(LMEM_ZEROINIT, WINDOW_ALLOC);
        ASSERT_NE(g.window, nullptr);
    }
    void TearDown() override
    {
        LocalFree(g.window);
        stub_state_reset();
    }

    // Decodes `stream` in memory mode; the bytes handed over land in
    // `out`.  The destination has room for `room` bytes.
    int expand(const Bytes &stream, Bytes *out, size_t room = 1 << 20, int deflate64 = 0)
    {
        Bytes destination(room);
        int result = expand_in_memory(stream.data(), (int)stream.size(), destination.data(),
                                      (DWORD)room, deflate64);
        size_t produced = g.output_pos - destination.data();
        EXPECT_LE(produced, room);
        out->assign(destination.begin(), destination.begin() + produced);
        EXPECT_EQ(g.memory_mode, 0);
        EXPECT_EQ(g.input_pos, nullptr);
        return result;
    }

    // Decodes `stream` and expects result 0 and the output `expected`.
    void expect_decodes(const Bytes &stream, const Bytes &expected)
    {
        Bytes out;
        ASSERT_EQ(expand(stream, &out, expected.size() + 65536), 0);
        ASSERT_EQ(out.size(), expected.size());
        EXPECT_TRUE(out == expected) << "output differs";
    }
};

// --- against zlib ---

struct Corpus {
    const char *name;
    Bytes data;
};

std::vector<Corpus> corpora()
{
    return {
        {"empty", {}},
        {"one byte", {'x'}},
        {"text", text_data(150000, 1)},
        {"random", random_data(70000, 2)},
        {"runs", run_data(200000, 3)},
        {"mixed", mixed_data(300000, 4)},
    };
}

TEST_F(InflateTest, DecodesZlibStreamsAtEveryLevelAndStrategy)
{
    const struct {
        const char *name;
        int strategy;
    } strategies[] = {
        {"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED},
        {"huffman only", Z_HUFFMAN_ONLY}, {"rle", Z_RLE}, {"fixed", Z_FIXED},
    };
    for (const Corpus &corpus : corpora())
        for (const auto &strategy : strategies)
            for (int level = 0; level <= 9; level++) {
                SCOPED_TRACE(std::string(corpus.name) + ", " + strategy.name +
                             ", level " + std::to_string(level));
                expect_decodes(zlib_deflate(corpus.data, level, strategy.strategy), corpus.data);
            }
}

// Streams made in small pieces with Z_SYNC_FLUSH and Z_FULL_FLUSH contain
// empty stored blocks and blocks that end mid-byte.
TEST_F(InflateTest, DecodesFlushedStreams)
{
    Bytes data = mixed_data(100000, 5);
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK}) {
        SCOPED_TRACE(flush);
        z_stream z = {};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes stream(deflateBound(&z, data.size()) + 4096);
        z.next_out = stream.data();
        z.avail_out = (uInt)stream.size();
        for (size_t at = 0; at < data.size(); at += 777) {
            z.next_in = data.data() + at;
            z.avail_in = (uInt)std::min<size_t>(777, data.size() - at);
            ASSERT_EQ(deflate(&z, flush), Z_OK);
        }
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        stream.resize(z.total_out);
        deflateEnd(&z);
        expect_decodes(stream, data);
    }
}

// Info-ZIP's zip has its own deflate; take the raw stream out of the
// archive's first local header.
TEST_F(InflateTest, DecodesInfoZipStreams)
{
    if (system("command -v zip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    char folder[] = "/tmp/tarsel-inflate-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    Bytes data = mixed_data(400000, 6);
    std::string input = std::string(folder) + "/data.bin";
    FILE *f = fopen(input.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    for (const char *level : {"-1", "-6", "-9"}) {
        SCOPED_TRACE(level);
        std::string archive = std::string(folder) + "/out" + level + ".zip";
        std::string command = std::string("cd ") + folder + " && zip -q " + level + " " +
                              archive + " data.bin";
        ASSERT_EQ(system(command.c_str()), 0);
        FILE *z = fopen(archive.c_str(), "rb");
        Bytes zip;
        int c;
        while ((c = fgetc(z)) != EOF)
            zip.push_back((BYTE)c);
        fclose(z);
        auto u16 = [&](size_t at) { return (unsigned)zip[at] | zip[at + 1] << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        ASSERT_EQ(u32(0), 0x04034b50u);
        ASSERT_EQ(u16(8), 8u);   // deflated
        size_t start = 30 + u16(26) + u16(28);
        Bytes stream(zip.begin() + start, zip.begin() + start + u32(18));
        expect_decodes(stream, data);
    }
    std::string clean = std::string("rm -rf ") + folder;
    EXPECT_EQ(system(clean.c_str()), 0);
}

// Every proper prefix of a stream is cut short and ends with 1, never 0,
// and never with more output than the whole stream gives; trailing bytes
// after the final block are not read.
TEST_F(InflateTest, TruncatedStreamsEndWithOne)
{
    for (const Bytes &data : {text_data(3000, 7), random_data(1500, 8), run_data(5000, 9)}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
            for (int level : {0, 6}) {
                Bytes stream = zlib_deflate(data, level, strategy);
                for (size_t cut = 0; cut < stream.size(); cut++) {
                    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " +
                                 std::to_string(stream.size()));
                    Bytes prefix(stream.begin(), stream.begin() + cut), out;
                    ASSERT_EQ(expand(prefix, &out, data.size() + 70000), 1);
                }
                Bytes padded = stream;
                padded.insert(padded.end(), {0xFF, 0x00, 0x13});
                Bytes out;
                ASSERT_EQ(expand(padded, &out), 0);
                EXPECT_TRUE(out == data);
                // At most one byte of look-ahead past the final block.
                EXPECT_GE(g.input_count, 2) << "bytes after the final block were read";
            }
        }
    }
}

// Damaged and truncated streams against zlib: the decoder takes a stream
// exactly when zlib does, and where both refuse it, what it handed over is
// zlib's output up to the last full window before the fault (the window
// under way is not flushed).  Cuts and flipped bytes are spread over
// streams of several windows, in fixed, dynamic and stored blocks.
TEST_F(InflateTest, DamagedAndTruncatedStreamsAgreeWithZlib)
{
    Bytes data = mixed_data(150000, 14);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        for (int level : {0, 1, 9}) {
            Bytes stream = zlib_deflate(data, level, strategy);
            std::vector<Bytes> variants;
            for (size_t cut = 1; cut < stream.size(); cut += stream.size() / 40 + 1)
                variants.emplace_back(stream.begin(), stream.begin() + cut);
            for (size_t at = 0; at < stream.size(); at += stream.size() / 60 + 1) {
                Bytes damaged = stream;
                damaged[at] ^= (BYTE)(0x55 + at);
                variants.push_back(damaged);
            }
            for (const Bytes &variant : variants) {
                SCOPED_TRACE("strategy " + std::to_string(strategy) + ", level " +
                             std::to_string(level) + ", variant of " +
                             std::to_string(variant.size()) + " bytes");
                Bytes ours, theirs;
                int result = expand(variant, &ours, 4 << 20);
                bool taken = zlib_inflate(variant, &theirs);
                ASSERT_EQ(result == 0, taken);
                if (!taken)
                    theirs.resize(theirs.size() / WINDOW_SIZE * WINDOW_SIZE);
                ASSERT_EQ(ours.size(), theirs.size());
                EXPECT_TRUE(ours == theirs);
            }
        }
    }
}

// --- hand-made streams ---

struct StreamCase {
    const char *name;
    BitWriter (*make)();
    int result;
    const char *output;   // expected output when result is 0, if given
    bool zlib_accepts;    // for result 0: zlib gives the same output
};

const std::string ALPHABET = "abcdefgh";

const StreamCase stream_cases[] = {
    {"stored LEN 0", [] { BitWriter w; stored_block(w, true, ""); return w; }, 0, "", true},
    {"stored blocks then LEN 0",
     [] { BitWriter w; stored_block(w, false, "abc"); stored_block(w, false, "");
          stored_block(w, true, "de"); return w; }, 0, "abcde", true},
    {"NLEN not the complement",
     [] { BitWriter w; stored_block(w, false, "abc");
          w.put(1, 1).put(0, 2).align().put(5, 16).put(0xFFFA ^ 1, 16).raw("hello"); return w; },
     1, nullptr},
    {"block type 3", [] { BitWriter w; w.put(1, 1).put(3, 2).put(0, 16); return w; }, 2, nullptr},
    {"fixed literals and matches",
     [] { BitWriter w; fixed_block(w, true, {lit('a'), lit('b'), match(4, 2), lit(200), lit(255)});
          return w; }, 0, "ababab\xC8\xFF", true},
    {"fixed literal/length 286",
     [] { BitWriter w; w.put(1, 1).put(1, 2); fixed_literals().put(w, 'a');
          fixed_literals().put(w, 286); w.put(0, 16); return w; }, 1, nullptr},
    {"fixed literal/length 287",
     [] { BitWriter w; w.put(1, 1).put(1, 2); fixed_literals().put(w, 287); w.put(0, 16);
          return w; }, 1, nullptr},
    {"fixed distance 30",
     [] { BitWriter w; w.put(1, 1).put(1, 2); fixed_literals().put(w, 'a');
          fixed_literals().put(w, 257); fixed_distances().put(w, 30); w.put(0, 16); return w; },
     1, nullptr},
    {"fixed distance 31",
     [] { BitWriter w; w.put(1, 1).put(1, 2); fixed_literals().put(w, 'a');
          fixed_literals().put(w, 257); fixed_distances().put(w, 31); w.put(0, 16); return w; },
     1, nullptr},
    {"dynamic block",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {1, 1};
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths),
                   {lit('a'), lit('h'), match(3, 2), match(9, 1)});
          return w; }, 0, "ahahaaaaaaaaaa", true},
    // 286 literal/length and 30 distance codes are the most allowed.
    {"dynamic nl 286, nd 30",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths(286);
          h.distance_lengths.assign(30, 0);
          h.distance_lengths[29] = 1; h.distance_lengths[3] = 1;
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths),
                   {lit('a'), lit('b'), lit('c'), lit('d'), match(3, 4)});
          return w; }, 0, "abcdabc", true},
    {"dynamic HLIT 30 (nl 287)",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths(287);
          h.distance_lengths = {1, 1};
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths), {lit('a')});
          return w; }, 1, nullptr},
    {"dynamic HDIST 30 (nd 31)",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths.assign(31, 0);
          h.distance_lengths[0] = h.distance_lengths[1] = 1;
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths), {lit('a')});
          return w; }, 1, nullptr},
    // The first code-length symbol is a repeat: it repeats length 0.  zlib
    // refuses this; we follow the rule that the previous length starts at 0.
    {"code lengths begin with 16",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {1, 1};
          h.ops.push_back({16, 3});   // six zeros: symbols 0..5
          for (size_t s = 6; s < h.literal_lengths.size(); s++)
              h.ops.push_back({h.literal_lengths[s], 0});
          h.ops.push_back({1, 0});
          h.ops.push_back({1, 0});
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths),
                   {lit('b'), match(3, 1)});
          return w; }, 0, "bbbb", false},
    // One repeat of zeros runs from the literal/length lengths into the
    // distance lengths, and the last repeat ends exactly at nl + nd.
    {"repeats cross into the distance lengths and end exactly at nl + nd",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths(257 + 10);   // 264..266 zero
          h.distance_lengths = {0, 0, 3, 3, 3, 3, 3, 3, 3, 3};
          for (int s = 0; s < 264; s++)
              h.ops.push_back({h.literal_lengths[s], 0});
          h.ops.push_back({17, 2});   // 5 zeros: 264..266 and distances 0, 1
          h.ops.push_back({3, 0});
          h.ops.push_back({3, 0});
          h.ops.push_back({16, 3});   // six more threes: the last six
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths),
                   {lit('a'), lit('b'), lit('c'), lit('d'), match(3, 3)});
          return w; }, 0, "abcdbcd", true},
    {"repeat past nl + nd",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths(257 + 10);
          h.distance_lengths = {0, 0, 3, 3, 3, 3, 3, 3, 3, 3};
          for (int s = 0; s < 264; s++)
              h.ops.push_back({h.literal_lengths[s], 0});
          h.ops.push_back({17, 2});
          h.ops.push_back({3, 0});
          h.ops.push_back({3, 0});
          h.ops.push_back({16, 0});   // three threes
          h.ops.push_back({16, 1});   // four more: one past the end
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths), {lit('a')});
          return w; }, 1, nullptr},
    {"zero repeat (18) past nl + nd",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {1, 1};
          for (int s = 0; s < 256; s++)
              h.ops.push_back({h.literal_lengths[s], 0});
          h.ops.push_back({18, 1});   // 12 zeros where 11 lengths are left
          dynamic_header(w, true, h);
          return w; }, 1, nullptr},
    {"incomplete distance code",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {2, 2, 0, 2};
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths), {lit('a')});
          return w; }, 1, nullptr},
    {"single distance code of length 1",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {0, 0, 0, 0, 0, 1};   // distance 7..8
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code(h.distance_lengths),
                   {lit('a'), lit('b'), lit('c'), lit('d'), lit('e'), lit('f'), lit('g'),
                    match(4, 7), match(3, 8)});
          return w; }, 0, "abcdefgabcddef", true},
    {"single distance code, unassigned pattern used",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {1};
          dynamic_header(w, true, h);
          Code literals(h.literal_lengths);
          literals.put(w, 'a');
          literals.put(w, 257);
          w.put(1, 1);   // distance code 1: unassigned
          literals.put(w, 256);
          return w; }, 1, nullptr},
    {"no distance codes, literals only",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {0};
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code({0, 1}), {lit('g'), lit('a')});
          return w; }, 0, "ga", true},
    {"no distance codes, then a match",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {0};
          dynamic_header(w, true, h);
          put_body(w, Code(h.literal_lengths), Code({0, 1}), {lit('g'), match(3, 1)});
          w.put(0, 16);
          return w; }, 1, nullptr},
    {"no literal/length codes",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths.assign(257, 0);
          h.distance_lengths = {0};
          h.code_length_lengths.assign(19, 0);
          h.code_length_lengths[18] = 1;
          h.ops = {{18, 127}, {18, 109}};   // 138 + 120 zeros
          dynamic_header(w, true, h);
          w.put(0, 24);
          return w; }, 1, nullptr},
    {"no code-length codes",
     [] { BitWriter w; w.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(0, 4).put(0, 12).put(0, 16);
          return w; }, 1, nullptr},
    {"incomplete code-length code",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.distance_lengths = {1, 1};
          h.code_length_lengths.assign(19, 5);
          dynamic_header(w, true, h);
          w.put(0, 32);
          return w; }, 1, nullptr},
    {"over-subscribed literal/length code",
     [] { BitWriter w; DynamicHeader h;
          h.literal_lengths = small_literal_lengths();
          h.literal_lengths['z'] = 4;
          h.distance_lengths = {1, 1};
          dynamic_header(w, true, h);
          w.put(0, 32);
          return w; }, 2, nullptr},
};

TEST_F(InflateTest, HandMadeStreams)
{
    for (const StreamCase &c : stream_cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = c.make().bytes, out;
        int result = expand(stream, &out);
        EXPECT_EQ(result, c.result);
        if (c.result != 0) {
            // Nothing decoded since the last window flush is handed over.
            EXPECT_TRUE(out.empty());
            continue;
        }
        if (c.output != nullptr)
            EXPECT_EQ(to_string(out), c.output);
        Bytes reference;
        EXPECT_EQ(zlib_inflate(stream, &reference), c.zlib_accepts);
        if (c.zlib_accepts)
            EXPECT_TRUE(out == reference);
    }
}

TEST_F(InflateTest, DistanceOneLength258RepeatsTheLastByte)
{
    BitWriter w;
    fixed_block(w, true, {lit('x'), match(258, 1), lit('y')});
    Bytes out;
    ASSERT_EQ(expand(w.bytes, &out), 0);
    EXPECT_EQ(to_string(out), std::string(259, 'x') + "y");
}

// A code-length code of one code of one bit leaves the other bit pattern
// unassigned.  Here the one code is length 1: sending only it gives 258
// lengths of 1, an over-subscribed code (2); sending the unassigned pattern
// first is an invalid code (1), found while the lengths are read.
TEST_F(InflateTest, UnassignedCodeLengthPatternIsInvalid)
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (bool use_unassigned : {false, true}) {
        SCOPED_TRACE(use_unassigned);
        BitWriter w;
        w.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(18 - 4, 4);
        for (int j = 0; j < 18; j++)
            w.put(order[j] == 1 ? 1 : 0, 3);
        if (use_unassigned)
            w.put(1, 1);
        for (int j = 0; j < 258; j++)
            w.put(0, 1);
        w.put(0, 16);
        Bytes out;
        EXPECT_EQ(expand(w.bytes, &out), use_unassigned ? 1 : 2);
        EXPECT_TRUE(out.empty());
    }
}

// A match may reach back only as far as this stream's output goes: one
// distance further is bad data (1), whatever the window still holds from
// an earlier stream, in short streams (byte-at-a-time path) and with
// plenty of input after the match (fast loop).  Once the stream has filled
// the window, every distance up to 32768 is within it.
TEST_F(InflateTest, MatchBeforeTheStreamStartIsBadData)
{
    for (int i = 0; i < WINDOW_SIZE; i++)
        g.window[i] = (BYTE)(i * 7 + 3);
    const std::vector<Item> twenty(20, lit('a')), thirty(30, lit('z'));
    auto with = [](std::vector<Item> before, Item item, const std::vector<Item> &after) {
        before.push_back(item);
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const struct {
        const char *name;
        std::vector<Item> items;
        int result;
    } cases[] = {
        {"at the first byte", {match(5, 3), lit('!')}, 1},
        {"one byte in", {lit('a'), match(3, 2)}, 1},
        {"two bytes in", {lit('a'), lit('b'), match(3, 2)}, 0},
        {"fast loop, one too far", with(twenty, match(3, 21), thirty), 1},
        {"fast loop, the first byte", with(twenty, match(3, 20), thirty), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        fixed_block(w, true, c.items);
        Bytes out, reference;
        ASSERT_EQ(expand(w.bytes, &out), c.result);
        EXPECT_EQ(zlib_inflate(w.bytes, &reference), c.result == 0);
        if (c.result == 0)
            EXPECT_TRUE(out == reference);
        else
            EXPECT_TRUE(out.empty());
    }

    // A full window: distance 32768 reaches the stream's first byte.
    BitWriter full;
    std::string text = to_string(text_data(32768 + 10, 13));
    stored_block(full, false, text.substr(0, 30000));
    stored_block(full, false, text.substr(30000));
    fixed_block(full, true, with(thirty, match(258, 32768), thirty));
    Bytes out, reference;
    ASSERT_EQ(expand(full.bytes, &out), 0);
    ASSERT_TRUE(zlib_inflate(full.bytes, &reference));
    EXPECT_TRUE(out == reference);
}

// Exactly a window's bytes: one flush when the window fills, and nothing
// at the end.  The output sink's fill comes back to where it started
// modulo the 2048-byte buffer, whatever it held before, so every piece
// fitted it.
TEST_F(InflateTest, WindowFlushesFillTheSinkBuffer)
{
    Bytes data = text_data(WINDOW_SIZE + 40000, 10);
    for (size_t size : std::vector<size_t>{0, 1, 2047, 2048, 32768, 65536, WINDOW_SIZE - 1, WINDOW_SIZE,
                        WINDOW_SIZE + 1, WINDOW_SIZE + 40000}) {
        for (int fill : {0, 1, 1000, 2047}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", fill " + std::to_string(fill));
            Bytes part(data.begin(), data.begin() + size);
            g.output_fill = fill;
            expect_decodes(zlib_deflate(part, 6, Z_DEFAULT_STRATEGY), part);
            EXPECT_EQ(g.output_fill, (int)((fill + size) % 2048));
            EXPECT_EQ(g.window_pos, size % WINDOW_SIZE);
        }
    }
}

// In memory mode the destination's room bounds what is written, however
// much the stream expands to.
TEST_F(InflateTest, MemoryModeStopsAtTheDestinationsEnd)
{
    Bytes data = run_data(100000, 12);
    for (size_t room : {0, 1, 2048, 5000, 99999}) {
        SCOPED_TRACE(room);
        Bytes out;
        EXPECT_EQ(expand(zlib_deflate(data, 9, Z_DEFAULT_STRATEGY), &out, room), 0);
        ASSERT_EQ(out.size(), room);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
}

// A match that runs over the window's end continues at offset 0.
TEST_F(InflateTest, MatchAcrossTheWindowEnd)
{
    for (int before : {WINDOW_SIZE - 8, WINDOW_SIZE - 1, WINDOW_SIZE - 129}) {
        SCOPED_TRACE(before);
        BitWriter w;
        std::string text = to_string(text_data(before, 11));
        // Stored blocks bring the window to `before`, then a match of 258
        // crosses the end.
        for (int at = 0; at < before; at += 60000)
            stored_block(w, false, text.substr(at, 60000));
        fixed_block(w, true, {match(258, 5), match(20, 300)});
        Bytes out, reference;
        ASSERT_EQ(expand(w.bytes, &out), 0);
        ASSERT_TRUE(zlib_inflate(w.bytes, &reference));
        EXPECT_EQ(out.size(), (size_t)before + 278);
        EXPECT_TRUE(out == reference);
    }
}

// --- the table builder ---

// Follows `code` (first bit in bit 0) through the table as the decoder
// does; returns the final entry and the code bits consumed.
DWORD walk(const std::vector<DWORD> &table, unsigned root_bits, unsigned code, unsigned *consumed)
{
    DWORD entry = table[code & ((1u << root_bits) - 1)];
    *consumed = 0;
    if (entry & ENTRY_SUB_TABLE) {
        *consumed = root_bits;
        code >>= root_bits;
        entry = table[entry_value(entry) + (code & ((1u << entry_code_bits(entry)) - 1))];
    }
    *consumed += entry_code_bits(entry);
    return entry;
}

unsigned reversed(unsigned code, int length)
{
    unsigned r = 0;
    for (int i = 0; i < length; i++)
        r |= ((code >> i) & 1) << (length - 1 - i);
    return r;
}

const WORD LIT_BASE[31] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                           35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
const BYTE LIT_EXTRA[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                            3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, NO_SYMBOL, NO_SYMBOL};
const WORD D_BASE[32] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
                         257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
                         8193, 12289, 16385, 24577, 32769, 49153};
const BYTE D_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                          7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
const CodeSymbols LITERALS = {257, LIT_BASE, LIT_EXTRA, 31, nullptr, nullptr};
const CodeSymbols DISTANCES = {0, D_BASE, D_EXTRA, 32, nullptr, nullptr};

// Every symbol's canonical code leads to its entry, with the right bits,
// kind and value.
void expect_codes_decode(const std::vector<int> &lengths, const CodeSymbols &symbols,
                         const std::vector<DWORD> &table, unsigned root_bits)
{
    std::vector<unsigned> codes = canonical_codes(lengths);
    for (size_t symbol = 0; symbol < lengths.size(); symbol++) {
        if (lengths[symbol] == 0)
            continue;
        SCOPED_TRACE("symbol " + std::to_string(symbol));
        unsigned consumed;
        DWORD entry = walk(table, root_bits, reversed(codes[symbol], lengths[symbol]), &consumed);
        EXPECT_EQ(consumed, (unsigned)lengths[symbol]);
        if (symbol < symbols.plain) {
            EXPECT_EQ(entry & 0xF000, symbol < 256 ? ENTRY_LITERAL : ENTRY_END);
            EXPECT_EQ(entry_value(entry), symbol);
            EXPECT_EQ(entry_drop(entry), entry_code_bits(entry));
        } else if (symbols.extra[symbol - symbols.plain] == NO_SYMBOL) {
            EXPECT_EQ(entry & 0xF000, ENTRY_INVALID);
        } else {
            EXPECT_EQ(entry & 0xF000, 0u);
            EXPECT_EQ(entry_value(entry), symbols.base[symbol - symbols.plain]);
            EXPECT_EQ(entry_drop(entry) - entry_code_bits(entry),
                      symbols.extra[symbol - symbols.plain]);
        }
    }
}

class TableTest : public InflateTest {
protected:
    // Builds into a table of `room` entries, each set to `fill` first.
    int build(const std::vector<int> &lengths, const CodeSymbols &symbols, unsigned root_limit,
              unsigned room, DWORD fill = 0xDEADBEEF)
    {
        std::vector<WORD> words(lengths.begin(), lengths.end());
        table.assign(room, fill);
        return build_code_table(words.data(), (int)words.size(), &symbols, table.data(), room,
                                root_limit, &bits);
    }
    std::vector<DWORD> table;
    unsigned bits = 0;
};

const CodeSymbols PLAIN_19 = {19, nullptr, nullptr, 0, nullptr, nullptr};

TEST_F(TableTest, AllLengthsZeroMakeEveryPatternInvalid)
{
    ASSERT_EQ(build(std::vector<int>(19, 0), PLAIN_19, 7, CODE_LENGTH_TABLE_ROOM), 0);
    ASSERT_EQ(bits, 1u);
    EXPECT_TRUE(table[0] & ENTRY_INVALID);
    EXPECT_TRUE(table[1] & ENTRY_INVALID);
}

TEST_F(TableTest, SingleCodeOfOneBit)
{
    std::vector<int> lengths(30, 0);
    lengths[17] = 1;
    ASSERT_EQ(build(lengths, DISTANCES, 8, DISTANCE_TABLE_ROOM), 0);
    ASSERT_EQ(bits, 1u);
    EXPECT_EQ(entry_value(table[0]), D_BASE[17]);
    EXPECT_EQ(entry_code_bits(table[0]), 1u);
    EXPECT_EQ(entry_drop(table[0]), 1u + D_EXTRA[17]);
    EXPECT_TRUE(table[1] & ENTRY_INVALID);
}

// With 11 root bits asked, the fixed code's table gets 9 (its longest).
TEST_F(TableTest, FixedLiteralLengthCode)
{
    std::vector<int> lengths = fixed_literal_lengths();
    ASSERT_EQ(build(lengths, LITERALS, LITERAL_ROOT_BITS, FIXED_LITERAL_ROOM), 0);
    EXPECT_EQ(bits, 9u);
    expect_codes_decode(lengths, LITERALS, table, bits);
    unsigned consumed;
    for (int symbol : {286, 287})
        EXPECT_TRUE(walk(table, bits, reversed(0xC0 + symbol - 280, 8), &consumed) & ENTRY_INVALID);
}

// Deflate's 30 codes of five bits leave 11110 and 11111 unassigned;
// Deflate64's 32 use them for distances 32769 and 49153 with 14 extra bits.
TEST_F(TableTest, FixedDistanceCodes)
{
    ASSERT_EQ(build(std::vector<int>(30, 5), DISTANCES, DISTANCE_ROOT_BITS, FIXED_DISTANCE_ROOM), 1);
    EXPECT_EQ(bits, 5u);
    expect_codes_decode(std::vector<int>(30, 5), DISTANCES, table, bits);
    EXPECT_TRUE(table[reversed(0x1E, 5)] & ENTRY_INVALID);
    EXPECT_TRUE(table[reversed(0x1F, 5)] & ENTRY_INVALID);

    ASSERT_EQ(build(std::vector<int>(32, 5), DISTANCES, DISTANCE_ROOT_BITS, FIXED_DISTANCE_ROOM), 0);
    expect_codes_decode(std::vector<int>(32, 5), DISTANCES, table, bits);
    EXPECT_EQ(entry_value(table[reversed(0x1F, 5)]), 49153u);
    EXPECT_EQ(entry_drop(table[reversed(0x1F, 5)]), 5u + 14);
}

// The root bits are those asked for, fewer when no code is that long; an
// incomplete code is built only when every code fits the root table.
TEST_F(TableTest, RootBitsAndIncompleteCodes)
{
    const std::vector<int> long_codes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    const struct {
        const char *name;
        std::vector<int> lengths;
        unsigned limit, bits;
        int result;
        int unassigned;   // an unassigned pattern in the root table, or -1
    } cases[] = {
        {"lowered", std::vector<int>(64, 6), 9, 6, 0, -1},
        {"as asked", long_codes, 9, 9, 0, -1},
        {"as asked, few bits", long_codes, 5, 5, 0, -1},
        {"incomplete, in the root", {2, 2, 2, 0}, 7, 2, 1, 3},
        {"incomplete, longer than the root", {10, 0, 10, 11, 0, 0}, 9, 9, 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CodeSymbols plain = {(unsigned)c.lengths.size(), nullptr, nullptr, 0, nullptr, nullptr};
        ASSERT_EQ(build(c.lengths, plain, c.limit, LITERAL_TABLE_ROOM), c.result);
        EXPECT_EQ(bits, c.bits);
        if (c.bits == c.limit && c.result == 1)
            EXPECT_EQ(table[0], 0xDEADBEEFu);   // nothing built
        else
            expect_codes_decode(c.lengths, plain, table, bits);
        if (c.unassigned >= 0)
            EXPECT_TRUE(table[c.unassigned] & ENTRY_INVALID);
    }
}

TEST_F(TableTest, OverSubscribedCodeWritesNothing)
{
    for (const std::vector<int> &lengths :
         {std::vector<int>{1, 1, 2}, std::vector<int>{2, 2, 2, 2, 3}, std::vector<int>(19, 4)}) {
        CodeSymbols plain = {(unsigned)lengths.size(), nullptr, nullptr, 0, nullptr, nullptr};
        EXPECT_EQ(build(lengths, plain, 7, CODE_LENGTH_TABLE_ROOM), 2);
        EXPECT_EQ(std::count(table.begin(), table.end(), 0xDEADBEEFu), CODE_LENGTH_TABLE_ROOM);
    }
}

// Random complete codes of up to 288 symbols and 15 bits: every code
// decodes to its symbol through root and sub-tables, within the room the
// decoder gives such a code.
TEST_F(TableTest, RandomCompleteCodes)
{
    std::mt19937 random(12);
    for (int round = 0; round < 600; round++) {
        int n = 2 + random() % (round % 2 ? 31 : 287);
        // Split one code of length 0 until there are n leaves, keeping
        // lengths at most 15; half the time always the longest, for the
        // deepest codes.
        std::vector<int> leaves = {0};
        while ((int)leaves.size() < n) {
            size_t at = round % 4 < 2 ? random() % leaves.size()
                                      : std::max_element(leaves.begin(), leaves.end()) - leaves.begin();
            if (leaves[at] == 15)
                at = random() % leaves.size();
            if (leaves[at] == 15)
                continue;
            int len = ++leaves[at];
            leaves.push_back(len);
        }
        std::vector<int> lengths(n + random() % 10, 0);
        std::vector<int> slots(lengths.size());
        for (size_t i = 0; i < slots.size(); i++)
            slots[i] = (int)i;
        std::shuffle(slots.begin(), slots.end(), random);
        for (int i = 0; i < n; i++)
            lengths[slots[i]] = leaves[i];
        SCOPED_TRACE("round " + std::to_string(round));
        CodeSymbols plain = {(unsigned)lengths.size(), nullptr, nullptr, 0, nullptr, nullptr};
        bool few = lengths.size() <= 32;
        ASSERT_EQ(build(lengths, plain, few ? DISTANCE_ROOT_BITS : LITERAL_ROOT_BITS,
                        few ? DISTANCE_TABLE_ROOM : LITERAL_TABLE_ROOM), 0);
        expect_codes_decode(lengths, plain, table, bits);
    }
}

// Arbitrary lengths as a damaged stream gives them, with the decoder's
// symbol counts and root bits: the result follows the Kraft sum, and a
// complete code decodes.
TEST_F(TableTest, ArbitraryLengths)
{
    const struct {
        int n;
        CodeSymbols symbols;
        unsigned limit, room;
        int longest;
    } uses[] = {{19, PLAIN_19, 7, CODE_LENGTH_TABLE_ROOM, 7},
                {32, DISTANCES, 8, DISTANCE_TABLE_ROOM, 15},
                {286, LITERALS, 11, LITERAL_TABLE_ROOM, 15}};
    std::mt19937 random(13);
    for (const auto &use : uses) {
        for (int round = 0; round < 2000; round++) {
            SCOPED_TRACE("n " + std::to_string(use.n) + ", round " + std::to_string(round));
            std::vector<int> lengths(use.n, 0);
            // Few nonzero lengths, mostly long ones, so that every kind of
            // sum turns up.
            int used = 1 + random() % (round % 3 == 0 ? use.n : 6);
            for (int i = 0; i < used; i++)
                lengths[random() % use.n] = 1 + random() % use.longest;
            long long kraft = 0;   // in units of 2^-15
            int longest = 0;
            for (int len : lengths)
                if (len) {
                    kraft += 1 << (15 - len);
                    longest = std::max(longest, len);
                }
            int expected = kraft > (1 << 15) ? 2 : kraft == (1 << 15) || longest == 1 ? 0 : 1;
            ASSERT_EQ(build(lengths, use.symbols, use.limit, use.room), expected);
            if (kraft == (1 << 15))
                expect_codes_decode(lengths, use.symbols, table, bits);
        }
    }
}

// --- Deflate64 ---

// What a stream of the given stored prefix and items decodes to.
std::string lz77(std::string out, const std::vector<Item> &items)
{
    for (const Item &item : items) {
        if (item.literal >= 0)
            out += (char)item.literal;
        else
            for (int i = 0; i < item.length; i++)
                out += out[out.size() - item.distance];
    }
    return out;
}

// Stored blocks of `prefix`, then a fixed block of `items` (Deflate64's
// symbols), or a dynamic one whose distance code has 32 symbols.
Bytes stream_64(const std::string &prefix, const std::vector<Item> &items, bool dynamic)
{
    BitWriter w;
    for (size_t at = 0; at < prefix.size(); at += 60000)
        stored_block(w, false, prefix.substr(at, 60000));
    if (!dynamic) {
        w.put(1, 1).put(1, 2);
        put_body(w, fixed_literals(), fixed_distances(), items, true);
        return w.bytes;
    }
    DynamicHeader h;
    h.literal_lengths = std::vector<int>(286, 0);
    // 256 literals of 9 bits, then end of block and 257..285 of 9 bits,
    // and 226 patterns left: a few symbols move to 8 bits to complete it.
    for (int s = 0; s < 286; s++)
        h.literal_lengths[s] = 9;
    for (int s = 0; s < 512 - 286; s++)
        h.literal_lengths[s] = 8;
    h.distance_lengths = std::vector<int>(32, 5);
    dynamic_header(w, true, h);
    put_body(w, Code(h.literal_lengths), Code(h.distance_lengths), items, true);
    return w.bytes;
}

// Length symbol 285 with its 16 extra bits (lengths 258 to 65538) and
// distance symbols 30 and 31 (to 65536), in fixed and dynamic blocks, on
// both paths (matches near the stream's end are decoded byte by byte);
// long matches cross the window's end.  Decoded as Deflate, the same
// streams are bad data or come out otherwise.
TEST_F(InflateTest, Deflate64Streams)
{
    std::string prefix = to_string(random_data(70000, 21));
    const std::vector<Item> items = {
        match(300, 65536), lit('x'), match(65538, 32769), match(258, 49153),
        match(40000, 1), match(3, 65536), match(1000, 49153 + 16383), lit('y'),
        match(65538, 7), match(258, 3), match(65538, 65536), match(4, 40000),
    };
    for (bool dynamic : {false, true}) {
        SCOPED_TRACE(dynamic ? "dynamic" : "fixed");
        Bytes stream = stream_64(prefix, items, dynamic);
        std::string expected = lz77(prefix, items);
        Bytes out;
        ASSERT_EQ(expand(stream, &out, expected.size() + 100, 1), 0);
        EXPECT_TRUE(to_string(out) == expected);
        // 7-Zip reads the same stream as a Deflate64 entry to the same bytes.
        char folder[] = "/tmp/tarsel-d64-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        std::string zip = std::string(folder) + "/a.zip";
        write_file(zip, listed(local_entry("a", to_string(stream), crc_of(expected), 9, 0, 0x6000,
                                           0x5521, expected.size())));
        EXPECT_EQ(system(("7z t -bd -bso0 -bse0 '" + zip + "'").c_str()), 0);
        shell(folder, "rm -rf '" + std::string(folder) + "'");
        int as_deflate = expand(stream, &out, expected.size() + 100, 0);
        EXPECT_FALSE(as_deflate == 0 && to_string(out) == expected);
    }
    // Deflate's length 258 is symbol 285 with no extra bits: as Deflate64
    // it takes 16 bits more and the stream comes out otherwise.
    BitWriter w;
    fixed_block(w, true, {lit('a'), match(258, 1), lit('b'), lit('c'), lit('d')});
    Bytes out;
    EXPECT_EQ(expand(w.bytes, &out, 1000, 0), 0);
    EXPECT_EQ(to_string(out), std::string(259, 'a') + "bcd");
    EXPECT_FALSE(expand(w.bytes, &out, 1000, 1) == 0 && to_string(out) == std::string(259, 'a') + "bcd");
}

// Deflate64's length symbol 285 takes 16 extra bits, which with its own
// code make up to 31 bits for one length: at every code length that the
// symbol may have (a complete code of literals, end of block and 285; a
// single distance code, distance 1), in rounds long enough that the fast
// loop decodes them, then byte by byte near the stream's end.
TEST_F(InflateTest, Deflate64LongestLengthAtEveryCodeLength)
{
    const unsigned extras[] = {0xFFFF, 0, 0x8001, 0x7FFE, 0x00FF, 0xFF00, 1, 0xAAAA, 0x5555, 300};
    for (int bits = 2; bits <= 15; bits++) {
        SCOPED_TRACE(bits);
        // Lengths 1, 2, ..., bits - 2 and then four codes of `bits` bits,
        // 285 among them.
        std::vector<int> symbols = {'A', 'B', 256};
        for (int filler = 'C'; (int)symbols.size() < bits + 1; filler++)
            symbols.push_back(filler);
        DynamicHeader h;
        h.literal_lengths.assign(286, 0);
        for (size_t i = 0; i < symbols.size(); i++)
            h.literal_lengths[symbols[i]] = (int)i < bits - 2 ? (int)i + 1 : bits;
        h.literal_lengths[285] = bits;
        h.distance_lengths = {1};
        Code literals(h.literal_lengths), distances(h.distance_lengths);
        BitWriter w;
        dynamic_header(w, true, h);
        std::string expected;
        for (int round = 0; round < 4; round++) {
            literals.put(w, 'A');
            literals.put(w, 'B');
            expected += "AB";
            for (unsigned extra : extras) {
                literals.put(w, 285);
                w.put(extra, 16);
                distances.put(w, 0);
                expected.append(3 + extra, 'B');
            }
        }
        for (int i = 0; i < 100; i++) {
            literals.put(w, 'A' + i % 2);
            expected += (char)('A' + i % 2);
        }
        literals.put(w, 256);
        Bytes out;
        ASSERT_EQ(expand(w.bytes, &out, expected.size() + 100, 1), 0);
        EXPECT_TRUE(to_string(out) == expected);
    }
}

// Cut and damaged Deflate64 streams never decode to the whole output and
// never write past the destination.
TEST_F(InflateTest, DamagedDeflate64Streams)
{
    std::string prefix = to_string(text_data(70000, 22));
    std::vector<Item> items = {match(65538, 65536), lit('x'), match(500, 32769), lit('y')};
    Bytes stream = stream_64(prefix, items, true);
    std::string expected = lz77(prefix, items);
    std::mt19937 random(23);
    for (int round = 0; round < 200; round++) {
        Bytes damaged = stream;
        if (round % 2)
            damaged.resize(random() % stream.size());
        else
            damaged[random() % damaged.size()] ^= (BYTE)(1 + random() % 255);
        Bytes out;
        int result = expand(damaged, &out, expected.size(), 1);
        EXPECT_FALSE(result == 0 && to_string(out) == expected && damaged != stream)
            << "round " << round;
    }
}

// The fixed codes' tables are built at the first fixed block of a kind of
// stream and again when the kind changes: Deflate's refuse distance
// symbols 30 and 31 after a Deflate64 stream used them.
TEST_F(InflateTest, FixedTablesFollowTheKindOfStream)
{
    std::string many = empty_fixed_blocks(10000);
    Bytes out;
    ASSERT_EQ(expand(Bytes(many.begin(), many.end()), &out), 0);
    EXPECT_TRUE(out.empty());
    std::string prefix(40000, 'p');
    Bytes far = stream_64(prefix, {match(10, 40000)}, false);
    for (int deflate64 : {1, 0, 1}) {
        SCOPED_TRACE(deflate64);
        EXPECT_EQ(expand(far, &out, 50000, deflate64), deflate64 ? 0 : 1);
    }
}

}  // namespace
