// Shared by the tests of both flash engines: one open file read along data
// with reads of random length, every fourth after a seek back or forth.
#pragma once

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

template <class Seek, class Read>
void check_seeks(const std::string &data, Seek seek, Read read) {
    std::mt19937 rng(7);
    char buf[800];
    uint32_t pos = 0;
    for (int i = 0; i < 400; i++) {
        if (i % 4 == 3) {
            pos = (uint32_t)(rng() % data.size());
            ASSERT_EQ(seek((int32_t)pos), (int32_t)pos);
        }
        uint32_t n = 1 + rng() % sizeof(buf);
        int got = read(buf, n);
        uint32_t want = (uint32_t)std::min<size_t>(n, data.size() - pos);
        ASSERT_EQ(got, (int)want) << i;
        ASSERT_EQ(std::string(buf, want), data.substr(pos, want)) << i << " at " << pos;
        pos += want;
    }
}

// Bytes that differ from block to block and within each.
inline std::string seek_data(size_t n) {
    std::string data(n, 0);
    for (size_t i = 0; i < n; i++) data[i] = (char)(i * 7 + i / 251);
    return data;
}
