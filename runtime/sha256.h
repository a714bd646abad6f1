// SHA-256 (FIPS 180-4). One implementation for the runtime, which binds data
// mods to an image by its digest, and the translator, which records the
// digest of the image it translated.
#pragma once
#include <cstdint>

extern "C" {
// Writes the 32-byte digest of `length` bytes at `data`, big-endian as the
// standard defines it. Writes nothing when `out` is null or when `data` is
// null with a non-zero length; 32 zero bytes when the padded copy of the
// message cannot be allocated.
void tsrt_sha256(const void* data, uint64_t length, uint8_t out[32]);
}

// The same digest without the processor's SHA extensions, for the tests
// that hold the two against each other.
void tsrt_sha256_portable(const void* data, uint64_t length, uint8_t out[32]);
