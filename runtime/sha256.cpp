// SHA-256 over a padded copy of the message: the message, the 0x80 byte,
// zeros and the 64-bit bit length fill whole 64-byte blocks, which are then
// compressed in order.
#include "sha256.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into h, so blocks must arrive in message order, each starting from the
// state the last one left.
void compress(uint32_t h[8], const uint8_t* block) {
    uint32_t w[64];
    // Words are assembled from bytes, most significant first, so the result depends on neither the
    // host's byte order nor the block's alignment.
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 | uint32_t(block[i * 4 + 2]) << 8 |
               block[i * 4 + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The eighth working variable is k because h already names the state array.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

void compress_blocks_portable(uint32_t h[8], const uint8_t* data, uint64_t blocks) {
    for (uint64_t i = 0; i < blocks; i++) compress(h, data + i * 64);
}

#if defined(__x86_64__)
// With the processor's SHA extensions: four rounds per pair of round
// instructions, the state held as ABEF and CDGH, the schedule four words
// at a time. A cartridge image of several MiB is then hashed in a few
// milliseconds at start-up.
__attribute__((target("sha,sse4.1"))) void compress_blocks_sha(uint32_t h[8], const uint8_t* data, uint64_t blocks) {
    // Reverses the bytes inside each 32-bit lane, the vector form of the big-endian load in
    // compress.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
    const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4));
    // Register names list lanes from high to low. Swapping neighbours turns dcba into cdab, and
    // reversing hgfe gives efgh; joining the halves then yields the abef and cdgh that the round
    // instructions expect.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (uint64_t b = 0; b < blocks; b++, data += 64) {
        const __m128i abef_before = abef, cdgh_before = cdgh;
        __m128i w[4];  // the schedule's last sixteen words, four per register
#pragma GCC unroll 16
        // w is a ring of four registers. At i = 4, w[0] holds W0-W3 and w[3] holds W12-W15; the
        // new W16-W19 replace w[0], the oldest.
        for (int i = 0; i < 16; i++) {
            if (i < 4) {
                w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byte_swap);
            } else {
                // W[t] = W[t-16] + s0(W[t-15]) + W[t-7] + s1(W[t-2]), t = 4i..4i+3.
                __m128i t = _mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]);
                // Picks the W[t-7] terms from two neighbouring registers: for W16-W19 these are
                // W9-W12.
                t = _mm_add_epi32(t, _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4));
                w[i % 4] = _mm_sha256msg2_epu32(t, w[(i + 3) % 4]);
            }
            __m128i wk = _mm_add_epi32(w[i % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
            // Each instruction does two rounds with the low two words of wk and returns the new
            // ABEF, while the old ABEF becomes the new CDGH. The variables therefore swap roles
            // here, and the second call swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            // Moves the upper two words down for the second pair of rounds.
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the rearrangement made at entry, so h is again in a-to-h order and either
    // implementation can continue from it.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

using CompressBlocks = void (*)(uint32_t*, const uint8_t*, uint64_t);

CompressBlocks choose_compress_blocks() {
#if defined(__x86_64__)
    // compress_blocks_sha is built for instructions the rest of the program does not assume, so it
    // may be called only after both checks succeed.
    if (__builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1")) return compress_blocks_sha;
#endif
    return compress_blocks_portable;
}

// Declared ahead because the two entry points below call it before its body appears.
void digest(const void* data, uint64_t length, uint8_t out[32], CompressBlocks compress_blocks);

}  // namespace

extern "C" {

void tsrt_sha256(const void* data, uint64_t length, uint8_t out[32]) {
    // The processor is queried on the first call only; later calls reuse the chosen function.
    static const CompressBlocks compress_blocks = choose_compress_blocks();
    digest(data, length, out, compress_blocks);
}

}  // extern "C"

void tsrt_sha256_portable(const void* data, uint64_t length, uint8_t out[32]) {
    digest(data, length, out, compress_blocks_portable);
}

namespace {

void digest(const void* data, uint64_t length, uint8_t out[32], CompressBlocks compress_blocks) {
    if (!out || (!data && length != 0)) return;
    // The message, one 0x80 byte and the 8-byte length, rounded up to blocks.
    // A length this close to 2^64 cannot be a buffer in memory.
    if (length > UINT64_MAX - 64 - 9) {
        std::memset(out, 0, 32);
        return;
    }
    // 55 bytes still fit one block with the 9 extra bytes (55 + 9 = 64), while 56 bytes need a
    // second and give 128.
    const uint64_t padded = (length + 9 + 63) / 64 * 64;
    // The size check matters where size_t is narrower than 64 bits, since the cast would otherwise
    // shorten the allocation. calloc also supplies the zero padding between the 0x80 byte and the
    // length.
    uint8_t* buffer = padded <= SIZE_MAX ? static_cast<uint8_t*>(std::calloc(1, size_t(padded))) : nullptr;
    if (!buffer) {
        std::memset(out, 0, 32);
        return;
    }
    if (length) std::memcpy(buffer, data, size_t(length));
    buffer[length] = 0x80;
    const uint64_t bits = length * 8;
    // Written backwards from the last byte, so the bit count ends up big-endian in the final eight
    // bytes.
    for (int i = 0; i < 8; i++) buffer[padded - 1 - i] = uint8_t(bits >> (8 * i));

    uint32_t h[8];
    // The state is a local copy because compression updates it in place.
    std::memcpy(h, kInitial, sizeof h);
    compress_blocks(h, buffer, padded / 64);
    std::free(buffer);
    // Each state word is emitted most significant byte first: h[0] fills out[0] to out[3], with
    // its top byte in out[0].
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++) out[i * 4 + j] = uint8_t(h[i] >> (24 - 8 * j));
}
}  // namespace
