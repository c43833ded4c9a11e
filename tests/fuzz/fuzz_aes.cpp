// Feeds arbitrary keys, data and cuts to the AES primitives that decrypt
// entries (counter-mode AES, SHA-1, HMAC-SHA1).  The byte source decrypts
// and authenticates whatever pieces its refills hold, so a piece of any
// size must carry on where the last one stopped: the data cut anywhere
// must give the same bytes and the same codes as in one piece, and
// encrypting twice must give the data back.  The input is the key's size
// (its first byte: 16, 24 or 32 bytes), the key, up to eight cut
// positions (one byte each) and the data.
//
// Built with -fsanitize=fuzzer it is a libFuzzer target; built with
// TARSEL_FUZZ_REPLAY it is a plain program that runs the files named on
// its command line through the same check.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "crypto/crypto.h"
#include "tests/fuzz/replay.h"

static const size_t LONGEST_INPUT = 8192, CUTS = 8;

static void fail(const char *what)
{
    fprintf(stderr, "%s differs when the data is cut\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > LONGEST_INPUT)
        return 0;
    int key_length = 16 + 8 * (data[0] % 3);
    if (size < 1 + key_length + CUTS)
        return 0;
    const BYTE *key = data + 1;
    std::vector<size_t> cuts(data + 1 + key_length, data + 1 + key_length + CUTS);
    std::vector<BYTE> plain(data + 1 + key_length + CUTS, data + size);

    std::vector<BYTE> whole = plain, pieces = plain;
    static AesCtr one, cut;
    aes_set_key(&one, key, key_length);
    aes_set_key(&cut, key, key_length);
    aes_ctr_crypt(&one, whole.data(), (DWORD)whole.size());
    HmacSha1 mac_one, mac_cut;
    hmac_sha1_init(&mac_one, key, (DWORD)key_length);
    hmac_sha1_init(&mac_cut, key, (DWORD)key_length);
    hmac_sha1_update(&mac_one, whole.data(), (DWORD)whole.size());
    size_t at = 0;
    for (size_t step : cuts) {
        step = step < pieces.size() - at ? step : pieces.size() - at;
        aes_ctr_crypt(&cut, pieces.data() + at, (DWORD)step);
        hmac_sha1_update(&mac_cut, pieces.data() + at, (DWORD)step);
        at += step;
    }
    aes_ctr_crypt(&cut, pieces.data() + at, (DWORD)(pieces.size() - at));
    hmac_sha1_update(&mac_cut, pieces.data() + at, (DWORD)(pieces.size() - at));
    if (whole != pieces)
        fail("the key stream");
    BYTE code_one[SHA1_DIGEST], code_cut[SHA1_DIGEST];
    hmac_sha1_final(&mac_one, code_one);
    hmac_sha1_final(&mac_cut, code_cut);
    if (memcmp(code_one, code_cut, SHA1_DIGEST) != 0)
        fail("the authentication code");
    aes_set_key(&one, key, key_length);
    aes_ctr_crypt(&one, whole.data(), (DWORD)whole.size());
    if (whole != plain) {
        fprintf(stderr, "encrypting twice does not give the data back\n");
        abort();
    }
    return 0;
}

#ifdef TARSEL_FUZZ_REPLAY
int main(int argc, char **argv)
{
    return replay_files(argc, argv, LONGEST_INPUT);
}
#endif
