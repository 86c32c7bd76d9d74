// The checksums of the deflate containers, for other modules too.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 (reflected polynomial 0xEDB88320) continued from a running value
// kept without the final complement: start from 0xFFFFFFFF and complement
// the result for the CRC of the data.
uint32_t kl_crc32_update(uint32_t running, const uint8_t *data, size_t len);
// Adler-32 continued from a value (1 for empty data).
uint32_t kl_adler32_update(uint32_t adler, const uint8_t *data, size_t len);
