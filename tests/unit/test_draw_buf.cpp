// Draw buffers: sizes, strides, addressing, reshaping, copying, clearing and
// premultiplying, and the bounds every operation keeps to.
#include "tests/unit/nu_testutil.h"
#include "toolkit/draw/nu_draw_buf.h"
#include <vector>

// Exercises the draw buffer functions by comparing stored bytes, header fields and return codes
// with values worked out by hand. Tests that create buffers destroy them at the end, while those
// using caller memory have nothing to free. The later tests wrap a buffer in a fenced block, so
// that a write past its data shows up as a changed byte. The allocator and stride callbacks sit in
// a handler table shared by the calls, so a test that nulls one affects the calls after it until
// the defaults are reinstalled.
class DrawBuf : public NuTest {};

TEST_F(DrawBuf, CreateSizesAndStrides) {
    struct Case { uint32_t w, h; nu_color_format_t cf; uint32_t stride, want_stride, want_size; };
    // A stride of 0 asks for the computed one. Indexed sizes include four bytes per palette entry:
    // I4 at 3 x 2 is 16 x 4 + 2 rows x 2 bytes = 68, and I8 at 1 x 1 is 1024 + 1. RGB565A8 adds an
    // alpha plane of one byte per pixel: 4 x 8 + 4 x 4 = 48.
    const Case cases[] = {
        {10, 10, NU_COLOR_FORMAT_ARGB8888, 0, 40, 400},
        {3, 2, NU_COLOR_FORMAT_I4, 0, 2, 68},
        {4, 4, NU_COLOR_FORMAT_RGB565A8, 8, 8, 48},
        {5, 3, NU_COLOR_FORMAT_RGB888, 0, 15, 45},
        {9, 1, NU_COLOR_FORMAT_A1, 0, 2, 2},
        {1, 1, NU_COLOR_FORMAT_I8, 0, 1, 1025},
        {7, 2, NU_COLOR_FORMAT_RGB565, 16, 16, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w * 1000 + c.cf);
        nu_draw_buf_t *b = nu_draw_buf_create(c.w, c.h, c.cf, c.stride);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->header.stride, c.want_stride);
        EXPECT_EQ(b->data_size, c.want_size);
        EXPECT_EQ(nu_draw_buf_calc_size(c.w, c.h, c.cf, c.stride), c.want_size);
        EXPECT_EQ(b->header.magic, 0x19u);
        EXPECT_EQ(b->header.flags, 0x30u);
        EXPECT_EQ((uintptr_t)b->data % 4, 0u);
        EXPECT_GE(b->data, (uint8_t *)b->unaligned_data);
        EXPECT_LE(b->data, (uint8_t *)b->unaligned_data + 3);
        nu_draw_buf_destroy(b);
    }
}

TEST_F(DrawBuf, GotoXy) {
    nu_draw_buf_t *b = nu_draw_buf_create(3, 2, NU_COLOR_FORMAT_I4, 0);
    // Pixel addresses start after the palette: 64 bytes for I4's 16 entries, then one row of 2
    // bytes.
    EXPECT_EQ(nu_draw_buf_goto_xy(b, 0, 1), b->data + 64 + 2);
    nu_draw_buf_t *c = nu_draw_buf_create(10, 10, NU_COLOR_FORMAT_RGB888, 0);
    EXPECT_EQ(nu_draw_buf_goto_xy(c, 2, 3), c->data + 3 * 30 + 6);
    nu_draw_buf_destroy(b);
    nu_draw_buf_destroy(c);
}

TEST_F(DrawBuf, NoAllocatorGivesNull) {
    nu_draw_buf_get_handlers()->buf_malloc_cb = nullptr;
    EXPECT_EQ(nu_draw_buf_create(4, 4, NU_COLOR_FORMAT_A8, 0), nullptr);
    // Must come before the next check, which reads the restored table: the defaults leave the
    // cache callback null.
    nu_draw_buf_install_default_handlers();
    EXPECT_EQ(nu_draw_buf_get_handlers()->invalidate_cache_cb, nullptr);
    nu_draw_buf_get_handlers()->width_to_stride_cb = nullptr;
    EXPECT_EQ(nu_draw_buf_width_to_stride(10, NU_COLOR_FORMAT_A8), 0u);
}

TEST_F(DrawBuf, InitKeepsOwnershipAndCountsAlignment) {
    alignas(4) uint8_t mem[64];
    nu_draw_buf_t b;
    // 4 x 4 ARGB8888 needs 64 bytes, so 63 is one short. The struct starts uninitialised, so the
    // zero magic below shows that a refused init still writes the header.
    EXPECT_EQ(nu_draw_buf_init(&b, 4, 4, NU_COLOR_FORMAT_ARGB8888, 0, mem, 63), NU_RESULT_INVALID);
    EXPECT_EQ(b.header.magic, 0u);
    // The data start is rounded up from mem + 1 to mem + 4, leaving 60 - 3 = 57 bytes, still
    // enough for the 16 needed.
    ASSERT_EQ(nu_draw_buf_init(&b, 2, 2, NU_COLOR_FORMAT_ARGB8888, 0, mem + 1, 60), NU_RESULT_OK);
    EXPECT_EQ(b.data, mem + 4);
    EXPECT_EQ(b.unaligned_data, mem + 1);
    EXPECT_EQ(b.data_size, 57u);  // three bytes went to alignment
    nu_draw_buf_destroy(&b);      // owns nothing: frees nothing
    EXPECT_EQ(b.header.w, 2u);
}

TEST_F(DrawBuf, ReshapeAndDup) {
    nu_draw_buf_t *b = nu_draw_buf_create(10, 10, NU_COLOR_FORMAT_ARGB8888, 0);
    // 11 x 10 x 4 = 440 bytes exceed the 400 held, so the reshape is refused and the header keeps
    // its old width. UNKNOWN means keep the current format.
    EXPECT_EQ(nu_draw_buf_reshape(b, NU_COLOR_FORMAT_UNKNOWN, 11, 10, 0), nullptr);
    EXPECT_EQ(b->header.w, 10u);
    EXPECT_EQ(nu_draw_buf_reshape(b, NU_COLOR_FORMAT_UNKNOWN, 20, 5, 0), b);
    EXPECT_EQ(b->header.cf, NU_COLOR_FORMAT_ARGB8888);
    EXPECT_EQ(b->header.stride, 80u);
    EXPECT_EQ(nu_draw_buf_reshape(b, NU_COLOR_FORMAT_A8, 20, 20, 0), b);
    EXPECT_EQ(nu_draw_buf_reshape(nullptr, NU_COLOR_FORMAT_A8, 1, 1, 0), nullptr);
    for (uint32_t i = 0; i < 400; i++) b->data[i] = (uint8_t)i;
    b->header.flags |= NU_IMAGE_FLAGS_PREMULTIPLIED;
    nu_draw_buf_t *d = nu_draw_buf_dup(b);
    EXPECT_EQ(d->header.flags, 0x31u);
    EXPECT_EQ(memcmp(d->data, b->data, 400), 0);
    nu_draw_buf_destroy(b);
    nu_draw_buf_destroy(d);
}

TEST_F(DrawBuf, AdjustStride) {
    nu_draw_buf_t *b = nu_draw_buf_create(10, 10, NU_COLOR_FORMAT_ARGB8888, 0);
    // Ten rows of 48 bytes need 480, more than the 400 available.
    EXPECT_EQ(nu_draw_buf_adjust_stride(b, 48), NU_RESULT_INVALID);
    EXPECT_EQ(nu_draw_buf_adjust_stride(b, 36), NU_RESULT_INVALID);  // below a line's length
    // Created at stride 48 for 480 bytes of room, then packed to stride 40, so that the rows can
    // later be widened in place.
    nu_draw_buf_t *big = nu_draw_buf_create(10, 10, NU_COLOR_FORMAT_ARGB8888, 48);
    ASSERT_EQ(nu_draw_buf_reshape(big, NU_COLOR_FORMAT_UNKNOWN, 10, 10, 40), big);
    for (uint32_t i = 0; i < 400; i++) big->data[i] = (uint8_t)(i * 7);
    // Widening overlaps: row 1 moves from bytes 40-79 to 48-87, over the start of row 2, so the
    // result is right only if later rows move first. Narrowing again needs the opposite order.
    ASSERT_EQ(nu_draw_buf_adjust_stride(big, 48), NU_RESULT_OK);
    for (uint32_t y = 0; y < 10; y++)
        for (uint32_t x = 0; x < 40; x++) ASSERT_EQ(big->data[y * 48 + x], (uint8_t)((y * 40 + x) * 7));
    ASSERT_EQ(nu_draw_buf_adjust_stride(big, 0), NU_RESULT_OK);  // back to the computed 40
    for (uint32_t i = 0; i < 400; i++) ASSERT_EQ(big->data[i], (uint8_t)(i * 7));
    nu_draw_buf_destroy(b);
    nu_draw_buf_destroy(big);
}

TEST_F(DrawBuf, Premultiply) {
    nu_draw_buf_t *b = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_ARGB8888, 0);
    const uint8_t px[8] = {255, 128, 10, 255, 200, 100, 50, 128};
    memcpy(b->data, px, 8);
    ASSERT_EQ(nu_draw_buf_premultiply(b), NU_RESULT_OK);
    // Bytes run blue, green, red, alpha, and each colour becomes colour x alpha >> 8. Even opaque
    // pixels lose a step: 255 x 255 >> 8 = 254 and 10 x 255 >> 8 = 9. Alpha itself is unchanged.
    const uint8_t want[8] = {254, 127, 9, 255, 100, 50, 25, 128};
    EXPECT_EQ(memcmp(b->data, want, 8), 0);
    // The flag set by the first call blocks a second one, which would darken the colours again.
    EXPECT_EQ(nu_draw_buf_premultiply(b), NU_RESULT_INVALID);
    nu_draw_buf_t *fixed = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_ARGB8888, 0);
    nu_draw_buf_clear_flag(fixed, NU_IMAGE_FLAGS_MODIFIABLE);
    EXPECT_EQ(nu_draw_buf_premultiply(fixed), NU_RESULT_INVALID);
    EXPECT_FALSE(nu_draw_buf_has_flag(fixed, NU_IMAGE_FLAGS_PREMULTIPLIED));

    nu_draw_buf_t *p = nu_draw_buf_create(1, 1, NU_COLOR_FORMAT_RGB565A8, 0);
    p->data[0] = 0xFF;  // white 0xFFFF
    p->data[1] = 0xFF;
    p->data[2] = 128;   // alpha plane
    ASSERT_EQ(nu_draw_buf_premultiply(p), NU_RESULT_OK);
    uint16_t v = p->data[0] | p->data[1] << 8;
    // Each channel is scaled at its own depth: 31 x 128 >> 8 = 15 and 63 x 128 >> 8 = 31.
    EXPECT_EQ(v, (15u << 11) | (31u << 5) | 15u);
    nu_draw_buf_t *i2 = nu_draw_buf_create(4, 1, NU_COLOR_FORMAT_I2, 0);
    nu_draw_buf_set_palette(i2, 1, nu_color32_make(200, 100, 0, 64));
    nu_draw_buf_premultiply(i2);
    // For indexed formats the palette is multiplied. Entry 1 starts at byte 4 and red is its third
    // byte.
    EXPECT_EQ(i2->data[4 + 2], 50);  // red 200 x 64 >> 8
    nu_draw_buf_destroy(b);
    nu_draw_buf_destroy(fixed);
    nu_draw_buf_destroy(p);
    nu_draw_buf_destroy(i2);
}

TEST_F(DrawBuf, SetPaletteStaysInsideThePalette) {
    nu_draw_buf_t *b = nu_draw_buf_create(8, 1, NU_COLOR_FORMAT_I1, 0);
    memset(b->data, 0xAA, b->data_size);
    nu_draw_buf_set_palette(b, 1, nu_color32_make(1, 2, 3, 4));
    nu_draw_buf_set_palette(b, 2, nu_color32_make(9, 9, 9, 9));  // I1 has two entries
    // Entry 1 fills bytes 4 to 7 in blue, green, red, alpha order. Byte 8 is the only pixel row;
    // an entry 2 would start there and run past the 9-byte buffer.
    const uint8_t want[9] = {0xAA, 0xAA, 0xAA, 0xAA, 3, 2, 1, 4, 0xAA};
    EXPECT_EQ(memcmp(b->data, want, 9), 0);
    nu_draw_buf_t *rgb = nu_draw_buf_create(2, 1, NU_COLOR_FORMAT_RGB565, 0);
    memset(rgb->data, 0x55, 4);
    nu_draw_buf_set_palette(rgb, 0, nu_color32_make(1, 2, 3, 4));
    EXPECT_EQ(rgb->data[0], 0x55);
    nu_draw_buf_destroy(b);
    nu_draw_buf_destroy(rgb);
}

// A buffer over a fenced block: bytes beyond data_size must stay untouched.
struct Fenced {
    std::vector<uint8_t> mem;
    // Points into mem, so a copied Fenced would still draw into the original's block.
    nu_draw_buf_t buf;
    // The size for w, h and cf must fit in the block with room left for a fence; nothing here
    // checks it.
    Fenced(uint32_t w, uint32_t h, nu_color_format_t cf, uint8_t fill) : mem(4096 + 64, 0xEE) {
        uint32_t size = nu_draw_buf_calc_size(w, h, cf, 0);
        // Rounds up to a multiple of 4 so that init skips no bytes: an address ending in 2 adds 2,
        // and an aligned one adds 4 % 4 = 0.
        uint8_t *base = mem.data() + (4 - ((uintptr_t)mem.data() & 3)) % 4;
        nu_draw_buf_init(&buf, w, h, cf, 0, base, size);
        memset(base, fill, size);
    }
    bool fence_intact() const {
        // Only bytes after the data are scanned; a write before it goes unnoticed.
        for (size_t i = buf.data - mem.data() + buf.data_size; i < mem.size(); i++)
            if (mem[i] != 0xEE) return false;
        return true;
    }
};

TEST_F(DrawBuf, ClearAreas) {
    // Areas include both corners, so (1, 1)-(2, 2) is four pixels of 16 bits, 64 in all.
    struct Case { nu_color_format_t cf; nu_area_t area; uint32_t zero_bits; };
    const Case cases[] = {
        {NU_COLOR_FORMAT_RGB565, {1, 1, 2, 2}, 64},
        {NU_COLOR_FORMAT_RGB565, {2, 0, 1, 3}, 0},         // negative width
        {NU_COLOR_FORMAT_RGB565, {-5, -5, 100, 100}, 256}, // clipped to the buffer
        {NU_COLOR_FORMAT_A1, {0, 0, 3, 0}, 4},             // four bits of one byte
        {NU_COLOR_FORMAT_A4, {3, 3, 50, 3}, 4},            // the last pixel only
    };
    for (const Case &c : cases) {
        Fenced f(4, 4, c.cf, 0xFF);
        nu_draw_buf_clear(&f.buf, &c.area);
        uint32_t zero_bits = 0;
        // The buffer starts as all ones, so every zero bit was cleared, even where pixels share a
        // byte.
        for (uint32_t i = 0; i < f.buf.data_size; i++) zero_bits += 8 - __builtin_popcount(f.buf.data[i]);
        EXPECT_EQ(zero_bits, c.zero_bits) << c.cf << " " << c.area.x1;
        EXPECT_TRUE(f.fence_intact());
    }
    Fenced whole(4, 4, NU_COLOR_FORMAT_RGB565, 0xFF);
    nu_draw_buf_clear(&whole.buf, nullptr);
    for (uint32_t i = 0; i < 32; i++) ASSERT_EQ(whole.buf.data[i], 0);
}

TEST_F(DrawBuf, CopyClipsToBothBuffers) {
    Fenced src(4, 4, NU_COLOR_FORMAT_ARGB8888, 0);
    // No source byte is 0, so copied bytes stand out from the zeroed destination.
    for (uint32_t i = 0; i < 64; i++) src.buf.data[i] = (uint8_t)(i + 1);
    Fenced dst(4, 4, NU_COLOR_FORMAT_ARGB8888, 0);
    nu_area_t da = {2, 2, 5, 5}, sa = {0, 0, 3, 3};
    nu_draw_buf_copy(&dst.buf, &da, &src.buf, &sa);
    EXPECT_TRUE(dst.fence_intact());
    // Only 2 x 2 pixels of the destination area lie inside the buffer, so two 8-byte runs arrive
    // from the source's top-left corner.
    EXPECT_EQ(memcmp(dst.buf.data + 2 * 16 + 8, src.buf.data, 8), 0);
    EXPECT_EQ(memcmp(dst.buf.data + 3 * 16 + 8, src.buf.data + 16, 8), 0);
    EXPECT_EQ(dst.buf.data[0], 0);
    // A source area shorter than the destination copies nothing.
    Fenced d2(4, 4, NU_COLOR_FORMAT_ARGB8888, 0);
    nu_area_t tall = {0, 0, 3, 3}, flat = {0, 0, 3, 1};
    nu_draw_buf_copy(&d2.buf, &tall, &src.buf, &flat);
    for (uint32_t i = 0; i < 64; i++) ASSERT_EQ(d2.buf.data[i], 0);
    // Whole buffers; an indexed copy takes the palette along.
    Fenced is(4, 2, NU_COLOR_FORMAT_I2, 0x5A), id(4, 2, NU_COLOR_FORMAT_I2, 0);
    nu_draw_buf_copy(&id.buf, nullptr, &is.buf, nullptr);
    // The 18 bytes compared are 16 of palette and two one-byte rows.
    EXPECT_EQ(memcmp(id.buf.data, is.buf.data, id.buf.data_size), 0);
    EXPECT_EQ(nu_check_message([&] { nu_draw_buf_copy(&dst.buf, nullptr, &is.buf, nullptr); }),
              "toolkit check failed: draw buffers of different colour formats");
}
