// The Adler-32 checksum of the zlib container, for other modules too (the
// CRC-32 of gzip is modules/crc32.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Adler-32 continued from a value (1 for empty data).
uint32_t kl_adler32_update(uint32_t adler, const uint8_t *data, size_t len);
