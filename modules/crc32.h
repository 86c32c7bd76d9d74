// CRC-32 with the reflected polynomial 0xEDB88320, as binascii and the gzip
// and zlib formats use it.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of the data continuing from a previous result (0 to start).
uint32_t kl_crc32_update(uint32_t crc, const void *data, size_t n);
