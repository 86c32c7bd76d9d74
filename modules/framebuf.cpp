// The framebuf module: drawing into a caller's pixel buffer in one of seven
// packed formats. The buffer's memory is looked up again at every call (the
// object may have been resized or replaced meanwhile) and checked to be
// large enough. Coordinates are any 64-bit ints: clipping and the line and
// ellipse steps work in wider integers and visit only what can be visible,
// so the time of a call follows the pixels it draws.
#include <cstring>

#include "core/binary.h"
#include "core/class.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "modules/framebuf_font.h"

// A script call enters through a table at the end, has its self object resolved by kl_fb_open,
// converts its arguments and then clips them. What remains goes through kl_fb_formats, indexed by
// the object's format, whose set, get and fill functions do no bounds checks of their own; so
// clipping must come first on every path. Rectangles meet the frame's edges in kl_fb_fill_rect and
// single points in kl_fb_set, and the line, ellipse and polygon code is built on those two.
// Ellipses take one of two routes, a stepwise trace for moderate radii and a search for the
// visible rows and columns otherwise, and both use the same step rule.
typedef __int128 kl_i128;
typedef unsigned __int128 kl_u128;

// The values index kl_fb_formats and kl_fb_bits and are handed to scripts as module constants, so
// the order here and in both tables must agree. The constructor takes KL_FB_GS8 as the highest
// valid value.
enum : uint8_t {
    KL_FB_MVLSB = 0, KL_FB_RGB565 = 1, KL_FB_GS4_HMSB = 2, KL_FB_MHLSB = 3, KL_FB_MHMSB = 4,
    KL_FB_GS2_HMSB = 5, KL_FB_GS8 = 6,
};

// The constructor keeps width and height in 1..65535 and stride in width..65535, which is why 16
// bits are enough and why a rectangle clipped to the frame also stays inside the rows of the
// buffer.
struct kl_framebuf_t {
    kl_objhead_t base;
    // The object that owns the pixels. It is asked for its memory on each kl_fb_open and also
    // answers buffer requests made to the frame buffer itself.
    kl_value_t buf_obj;
    uint8_t *buf;               // refreshed at every call
    uint16_t width;
    uint16_t height;
    // Counted in pixels, not bytes. For formats that pack pixels along a row it is a multiple of
    // the pixels per byte, so a row starts on a byte boundary.
    uint16_t stride;
    uint8_t format;
};

// Declared here because kl_fb_open and the constructors need its address before the definition
// near the end.
extern const kl_type_t kl_type_FrameBuffer;

// ---------------------------------------------------------------------------
// Pixel formats

typedef void (*kl_fb_set_fn)(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c);
typedef uint32_t (*kl_fb_get_fn)(const kl_framebuf_t *fb, unsigned x, unsigned y);
// The rectangle must lie wholly inside the frame and be at least one pixel wide and high.
typedef void (*kl_fb_fill_fn)(const kl_framebuf_t *fb, unsigned x, unsigned y, unsigned w, unsigned h, uint32_t c);

// The operations of one format. Coordinates are trusted as given, and colours are cut to the bits
// the format holds, except that the one-bit formats take anything nonzero as 1.
struct kl_fb_format_t {
    kl_fb_set_fn set;
    kl_fb_get_fn get;
    kl_fb_fill_fn fill;
};

// Row-major pixel number; the packed formats divide it by their pixels per byte. Widening comes
// before the multiplication, so the product is formed in size_t.
static inline size_t kl_fb_index(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    return (size_t)x + (size_t)y * fb->stride;
}

// A byte holds eight pixels stacked vertically, so a run of stride bytes covers a band of eight
// rows. With stride 16, pixel (3, 10) is in byte 1 * 16 + 3 = 19, bit 10 & 7 = 2.
static void kl_mvlsb_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    uint8_t *p = fb->buf + (size_t)(y >> 3) * fb->stride + x;
    uint8_t bit = (uint8_t)(1u << (y & 7));
    *p = c != 0 ? (uint8_t)(*p | bit) : (uint8_t)(*p & ~bit);
}
static uint32_t kl_mvlsb_get(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    return (fb->buf[(size_t)(y >> 3) * fb->stride + x] >> (y & 7)) & 1;
}

static void kl_rgb565_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    uint16_t v = (uint16_t)c;
    // Copied bytewise because the caller's buffer need not be aligned for 16-bit access. The value
    // lands in the byte order of the machine.
    memcpy(fb->buf + 2 * kl_fb_index(fb, x, y), &v, 2);
}
static uint32_t kl_rgb565_get(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    uint16_t v;
    memcpy(&v, fb->buf + 2 * kl_fb_index(fb, x, y), 2);
    return v;
}
static void kl_rgb565_fill(const kl_framebuf_t *fb, unsigned x, unsigned y, unsigned w, unsigned h, uint32_t c) {
    uint16_t v = (uint16_t)c;
    for (unsigned r = 0; r < h; r++) {
        uint8_t *p = fb->buf + 2 * kl_fb_index(fb, x, y + r);
        for (unsigned i = 0; i < w; i++) memcpy(p + 2 * i, &v, 2);
    }
}

// Two pixels share a byte, the even x in the high nibble, and the neighbour's nibble is kept.
static void kl_gs4_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    uint8_t *p = fb->buf + kl_fb_index(fb, x, y) / 2;
    uint8_t v = (uint8_t)(c & 0x0f);
    *p = (x & 1) ? (uint8_t)((*p & 0xf0) | v) : (uint8_t)((*p & 0x0f) | v << 4);
}
static uint32_t kl_gs4_get(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    uint8_t b = fb->buf[kl_fb_index(fb, x, y) / 2];
    return (x & 1) ? b & 0x0f : b >> 4;
}
// Splits each row into an odd leading pixel, whole bytes and a trailing pixel. For x = 3 and w =
// 6, pixel 3 is set alone, two bytes cover pixels 4 to 7, and pixel 8 is set alone.
static void kl_gs4_fill(const kl_framebuf_t *fb, unsigned x, unsigned y, unsigned w, unsigned h, uint32_t c) {
    // Multiplying by 0x11 copies the nibble into both halves: 0x0A gives 0xAA.
    uint8_t both = (uint8_t)((c & 0x0f) * 0x11);
    for (unsigned r = 0; r < h; r++) {
        unsigned cx = x, n = w;
        if (cx & 1) {
            kl_gs4_set(fb, cx++, y + r, c);
            // Relies on w being at least 1; a zero width at an odd x would wrap n round.
            n--;
        }
        if (n / 2 != 0) memset(fb->buf + kl_fb_index(fb, cx, y + r) / 2, both, n / 2);
        // The memset did not change n, so cx + n - 1 is still the last pixel of the row.
        if (n & 1) kl_gs4_set(fb, cx + n - 1, y + r, c);
    }
}

// The leftmost pixel of a byte is its top bit: x = 2 uses mask 0x20.
static void kl_mhlsb_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    uint8_t *p = fb->buf + kl_fb_index(fb, x, y) / 8;
    uint8_t bit = (uint8_t)(0x80u >> (x & 7));
    *p = c != 0 ? (uint8_t)(*p | bit) : (uint8_t)(*p & ~bit);
}
static uint32_t kl_mhlsb_get(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    return (fb->buf[kl_fb_index(fb, x, y) / 8] >> (7 - (x & 7))) & 1;
}

// The mirror image of the previous format within a byte, with the leftmost pixel in bit 0: x = 2
// uses mask 0x04.
static void kl_mhmsb_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    uint8_t *p = fb->buf + kl_fb_index(fb, x, y) / 8;
    uint8_t bit = (uint8_t)(1u << (x & 7));
    *p = c != 0 ? (uint8_t)(*p | bit) : (uint8_t)(*p & ~bit);
}
static uint32_t kl_mhmsb_get(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    return (fb->buf[kl_fb_index(fb, x, y) / 8] >> (x & 7)) & 1;
}

// Four pixels share a byte, the leftmost in the lowest two bits. Pixel 6 of a row is in the row's
// byte 1 at shift 4; the other three pixels keep their values.
static void kl_gs2_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    uint8_t *p = fb->buf + kl_fb_index(fb, x, y) / 4;
    unsigned shift = 2 * (x & 3);
    *p = (uint8_t)((*p & ~(3u << shift)) | (c & 3) << shift);
}
static uint32_t kl_gs2_get(const kl_framebuf_t *fb, unsigned x, unsigned y) {
    return (fb->buf[kl_fb_index(fb, x, y) / 4] >> (2 * (x & 3))) & 3;
}

static void kl_gs8_set(const kl_framebuf_t *fb, unsigned x, unsigned y, uint32_t c) {
    fb->buf[kl_fb_index(fb, x, y)] = (uint8_t)c;
}
static uint32_t kl_gs8_get(const kl_framebuf_t *fb, unsigned x, unsigned y) { return fb->buf[kl_fb_index(fb, x, y)]; }
static void kl_gs8_fill(const kl_framebuf_t *fb, unsigned x, unsigned y, unsigned w, unsigned h, uint32_t c) {
    for (unsigned r = 0; r < h; r++) memset(fb->buf + kl_fb_index(fb, x, y + r), (uint8_t)c, w);
}

// Pixel by pixel, for the bit-packed formats.
template <kl_fb_set_fn Set>
static void kl_fb_fill_pixels(const kl_framebuf_t *fb, unsigned x, unsigned y, unsigned w, unsigned h, uint32_t c) {
    // Set is a template argument, so each format gets its own loop with a direct call. Each step
    // rewrites only its pixel's bits, so neighbours sharing an edge byte survive.
    for (unsigned r = 0; r < h; r++)
        for (unsigned i = 0; i < w; i++) Set(fb, x + i, y + r, c);
}

// Rows are in the order of the format enum; a new format needs an entry here, in kl_fb_bits and in
// the constructor's range check.
static const kl_fb_format_t kl_fb_formats[7] = {
    {kl_mvlsb_set, kl_mvlsb_get, kl_fb_fill_pixels<kl_mvlsb_set>},
    {kl_rgb565_set, kl_rgb565_get, kl_rgb565_fill},
    {kl_gs4_set, kl_gs4_get, kl_gs4_fill},
    {kl_mhlsb_set, kl_mhlsb_get, kl_fb_fill_pixels<kl_mhlsb_set>},
    {kl_mhmsb_set, kl_mhmsb_get, kl_fb_fill_pixels<kl_mhmsb_set>},
    {kl_gs2_set, kl_gs2_get, kl_fb_fill_pixels<kl_gs2_set>},
    {kl_gs8_set, kl_gs8_get, kl_gs8_fill},
};
// Bits per pixel, in the order of the format enum.
static const uint8_t kl_fb_bits[7] = {1, 16, 4, 1, 1, 2, 8};

// ---------------------------------------------------------------------------
// The object and its buffer

// Bytes a frame of this shape needs.
static size_t kl_fb_needed(unsigned format, unsigned height, unsigned stride) {
    // The vertical format stores whole bands of eight rows, so its height is rounded up: 10 rows
    // at stride 16 count as 16 rows and need 16 * 16 / 8 = 32 bytes.
    size_t rows = format == KL_FB_MVLSB ? (height + 7u) & ~7u : height;
    // The division leaves no remainder, because the stride or the row count was already rounded to
    // whole bytes.
    return rows * stride * kl_fb_bits[format] / 8;
}

// The frame buffer record of self (also of a subclass instance) with its
// buffer's memory looked up now.
static kl_framebuf_t *kl_fb_open(kl_value_t self) {
    kl_value_t native = kl_instance_native_base(self, &kl_type_FrameBuffer);
    if (native == KL_NULL) kl_throw_type_mismatch(self);
    kl_framebuf_t *fb = kl_ptr<kl_framebuf_t>(native);
    kl_bufview_t v;
    // Writable memory is demanded even for calls that only read, and failure raises instead of
    // returning.
    kl_value_get_view(fb->buf_obj, &v, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
    // Repeats the constructor's size test against the present length, since the shape is fixed but
    // the buffer may have shrunk.
    if (v.len < kl_fb_needed(fb->format, fb->height, fb->stride)) kl_throw_value_error(nullptr);
    fb->buf = static_cast<uint8_t *>(v.buf);
    return fb;
}

// Any 64-bit int: the word conversion stops one short of -2**63, taken here.
static int64_t kl_fb_int(kl_value_t v) {
    if (kl_is_small(v)) return kl_small_get(v);
    // Wrapping alone cannot identify -2**63: 2**63 wraps to the same word and is ruled out by its
    // sign, and -2**63 - 2**64 also wraps to it with a negative sign and is ruled out by the
    // comparison. The big integer for that comparison is built only when the cheaper tests pass.
    if (kl_is_int_obj(v) && kl_int_to_word_wrap(v) == INT64_MIN && kl_int_signum(v) < 0 &&
        kl_values_equal(v, kl_int_big_from_signed(INT64_MIN)))
        return INT64_MIN;
    return (int64_t)kl_value_to_int(v);
}
// Colours wrap to 32 bits instead of being range-checked, so -1 becomes 0xFFFFFFFF, which is also
// the default key of blit.
static inline uint32_t kl_fb_colour(kl_value_t v) { return (uint32_t)kl_value_to_int_wrap(v); }

// Takes 128-bit coordinates so that callers can pass sums such as centre plus radius without
// overflow.
static inline bool kl_fb_inside(const kl_framebuf_t *fb, kl_i128 x, kl_i128 y) {
    return x >= 0 && y >= 0 && x < fb->width && y < fb->height;
}

// Sets one point and drops it silently when it is outside; the narrowing casts lose nothing after
// the test.
static inline void kl_fb_set(const kl_framebuf_t *fb, kl_i128 x, kl_i128 y, uint32_t c) {
    if (kl_fb_inside(fb, x, y)) kl_fb_formats[fb->format].set(fb, (unsigned)x, (unsigned)y, c);
}

// Clips to the frame, then fills what is left. For x = -3 and w = 5 in a frame 10 wide, x0 is 0
// and x1 is 2, so two columns are filled. Sums of two 64-bit values cannot overflow here.
static void kl_fb_fill_rect(const kl_framebuf_t *fb, kl_i128 x, kl_i128 y, kl_i128 w, kl_i128 h, uint32_t c) {
    // Empty and wholly outside rectangles stop here, which gives the fill functions their
    // guarantee of a width and height of at least 1.
    if (w < 1 || h < 1 || x + w <= 0 || y + h <= 0 || x >= fb->width || y >= fb->height) return;
    kl_i128 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    kl_i128 x1 = x + w > fb->width ? fb->width : x + w, y1 = y + h > fb->height ? fb->height : y + h;
    kl_fb_formats[fb->format].fill(fb, (unsigned)x0, (unsigned)y0, (unsigned)(x1 - x0), (unsigned)(y1 - y0), c);
}

// Shared by both constructors. All checks run before the object is created, so a failure leaves
// nothing half built.
static kl_value_t kl_fb_construct_common(const kl_type_t *type, kl_value_t buffer, kl_int_t width, kl_int_t height,
                                         kl_int_t format, kl_int_t stride) {
    if (width < 1 || width > 65535 || height < 1 || height > 65535 || stride < width || stride > 65535)
        kl_throw_value_error(nullptr);
    if (format < 0 || format > KL_FB_GS8) kl_throw_value_error(KL_MSG("invalid format"));
    if (format == KL_FB_MHLSB || format == KL_FB_MHMSB) {
        // Rounds up to whole bytes per row, here eight pixels: a stride of 10 becomes 16. The next
        // two cases do the same for four and two pixels per byte.
        stride = (stride + 7) & ~7;
    } else if (format == KL_FB_GS2_HMSB) {
        stride = (stride + 3) & ~3;
    } else if (format == KL_FB_GS4_HMSB) {
        stride = (stride + 1) & ~1;
    }
    // Tested again because rounding can pass the limit: 65535 becomes 65536, which would be stored
    // as 0 in the 16-bit field.
    if (stride > 65535) kl_throw_value_error(nullptr);
    kl_bufview_t v;
    kl_value_get_view(buffer, &v, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
    if (v.len < kl_fb_needed((unsigned)format, (unsigned)height, (unsigned)stride)) kl_throw_value_error(nullptr);
    // Created with the type passed in, so constructing a subclass gives an object of that type.
    kl_value_t obj = kl_new_instance(sizeof(kl_framebuf_t), type);
    kl_framebuf_t *fb = kl_ptr<kl_framebuf_t>(obj);
    fb->buf_obj = buffer;
    fb->buf = static_cast<uint8_t *>(v.buf);
    fb->width = (uint16_t)width;
    fb->height = (uint16_t)height;
    fb->stride = (uint16_t)stride;
    fb->format = (uint8_t)format;
    return obj;
}

static kl_value_t kl_fb_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(4, 5, false));
    // Converted once, since it also serves as the stride when none is given.
    kl_int_t width = kl_value_to_int(args[1]);
    return kl_fb_construct_common(type, args[0], width, kl_value_to_int(args[2]), kl_value_to_int(args[3]),
                                  n_pos > 4 ? kl_value_to_int(args[4]) : width);
}

// A plain function rather than a type: the format is fixed to the vertical one and the result has
// the base type.
static kl_value_t kl_fb_frame1(size_t n, const kl_value_t *args) {
    kl_int_t width = kl_value_to_int(args[1]);
    return kl_fb_construct_common(&kl_type_FrameBuffer, args[0], width, kl_value_to_int(args[2]), KL_FB_MVLSB,
                                  n > 3 ? kl_value_to_int(args[3]) : width);
}

static int kl_fb_get_buffer(kl_value_t obj, kl_bufview_t *view, unsigned flags) {
    kl_framebuf_t *fb = kl_ptr<kl_framebuf_t>(obj);
    // Passes the request on to the underlying object, so the view covers its whole memory and not
    // just the frame. The raise flag is removed so that failure comes back as 1 and the caller
    // decides what to do; 0 means success.
    return kl_value_get_view(fb->buf_obj, view, flags & ~KL_VIEW_OR_RAISE) ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Rectangles, pixels and lines

static kl_value_t kl_fb_fill(kl_value_t self, kl_value_t c) {
    kl_framebuf_t *fb = kl_fb_open(self);
    // No clipping is needed, as the constructor guarantees a frame of at least one pixel each way.
    kl_fb_formats[fb->format].fill(fb, 0, 0, fb->width, fb->height, kl_fb_colour(c));
    return KL_NONE;
}

static kl_value_t kl_fb_fill_rect_m(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    kl_fb_fill_rect(fb, kl_fb_int(args[1]), kl_fb_int(args[2]), kl_fb_int(args[3]), kl_fb_int(args[4]),
                    kl_fb_colour(args[5]));
    return KL_NONE;
}

// A rectangle one pixel high, so a width below 1 draws nothing.
static kl_value_t kl_fb_hline(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    kl_fb_fill_rect(fb, kl_fb_int(args[1]), kl_fb_int(args[2]), kl_fb_int(args[3]), 1, kl_fb_colour(args[4]));
    return KL_NONE;
}

static kl_value_t kl_fb_vline(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    kl_fb_fill_rect(fb, kl_fb_int(args[1]), kl_fb_int(args[2]), 1, kl_fb_int(args[3]), kl_fb_colour(args[4]));
    return KL_NONE;
}

static kl_value_t kl_fb_rect(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    // Held in 128 bits so that y + h - 1 and x + w - 1 below cannot overflow.
    kl_i128 x = kl_fb_int(args[1]), y = kl_fb_int(args[2]), w = kl_fb_int(args[3]), h = kl_fb_int(args[4]);
    uint32_t c = kl_fb_colour(args[5]);
    if (n > 6 && kl_value_truth(args[6])) {
        kl_fb_fill_rect(fb, x, y, w, h, c);
    } else {
        // The four edges overlap at the corners, which does no harm because they write the same
        // colour.
        kl_fb_fill_rect(fb, x, y, w, 1, c);
        kl_fb_fill_rect(fb, x, y + h - 1, w, 1, c);
        kl_fb_fill_rect(fb, x, y, 1, h, c);
        kl_fb_fill_rect(fb, x + w - 1, y, 1, h, c);
    }
    return KL_NONE;
}

static kl_value_t kl_fb_pixel(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    int64_t x = kl_fb_int(args[1]), y = kl_fb_int(args[2]);
    // Outside the frame both reading and writing return None, and a colour argument is then not
    // even converted.
    if (!kl_fb_inside(fb, x, y)) return KL_NONE;
    // n counts self, so a fourth argument is the colour and makes this a write.
    if (n > 3) {
        kl_fb_formats[fb->format].set(fb, (unsigned)x, (unsigned)y, kl_fb_colour(args[3]));
        return KL_NONE;
    }
    return kl_int_from_uword(kl_fb_formats[fb->format].get(fb, (unsigned)x, (unsigned)y));
}

// Bresenham's line from (x1, y1) to (x2, y2), end point included. Step i of
// the major axis has its minor coordinate at floor((2·minor·i + major) /
// (2·major)) steps, so the walk starts at the first step whose major
// coordinate is inside the buffer and stops after the last.
static void kl_fb_line(const kl_framebuf_t *fb, int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t c) {
    // The difference of two 64-bit values can need 65 bits.
    kl_i128 dx = (kl_i128)x2 - x1, dy = (kl_i128)y2 - y1;
    int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    kl_u128 adx = (kl_u128)(dx < 0 ? -dx : dx), ady = (kl_u128)(dy < 0 ? -dy : dy);
    // The axis with the larger distance becomes the major one and moves at each step, so the minor
    // one moves at most one pixel per step. On a tie x is the major axis.
    bool steep = ady > adx;
    kl_i128 a0 = steep ? y1 : x1, b0 = steep ? x1 : y1;     // major and minor start
    int sa = steep ? sy : sx, sb = steep ? sx : sy;
    kl_u128 major = steep ? ady : adx, minor = steep ? adx : ady;
    kl_i128 limit = steep ? fb->height : fb->width;
    // A distance of zero on both axes leaves only the end point, drawn by the last statement.
    if (major != 0) {
        // Steps i in [0, major) with 0 <= a0 + sa·i < limit.
        kl_i128 lo, hi;
        // Solves the bounds for i by direction. From x = 12 to x = 4 in a frame 10 wide, lo is 12
        // - 10 + 1 = 3 and hi is 12, cut to 7 below; the steps then plot x = 9 down to 5, and the
        // end point 4 follows separately.
        if (sa > 0) {
            lo = -a0;
            hi = limit - 1 - a0;
        } else {
            lo = a0 - limit + 1;
            hi = a0;
        }
        if (lo < 0) lo = 0;
        if (hi > (kl_i128)major - 1) hi = (kl_i128)major - 1;
        if (lo <= hi) {
            kl_u128 i = (kl_u128)lo;
            // Minor steps already taken at step lo, rounded to nearest. For (-4, 0) to (4, 4), lo
            // is 4 and k is (4 * 4 + 4) / 8 = 2, so the walk enters at (0, 2). The product of two
            // distances below 2**64 plus half of one still fits in 128 unsigned bits.
            kl_u128 k = (minor * i + major / 2) / major;
            // The error before step i's plot: 2·minor − major + 2·minor·i − 2·major·k.
            kl_i128 e = (kl_i128)(2 * minor) - (kl_i128)major + 2 * (kl_i128)(minor * i - major * k);
            kl_i128 a = a0 + sa * (kl_i128)i, b = b0 + sb * (kl_i128)k;
            // Only the major coordinate is known to be inside; kl_fb_set drops the points whose
            // minor coordinate is not.
            for (kl_i128 step = lo; step <= hi; step++) {
                if (steep) {
                    kl_fb_set(fb, b, a, c);
                } else {
                    kl_fb_set(fb, a, b, c);
                }
                // Runs at most once per step, because minor never exceeds major.
                while (e >= 0) {
                    b += sb;
                    e -= 2 * (kl_i128)major;
                }
                a += sa;
                e += 2 * (kl_i128)minor;
            }
        }
    }
    // The loop stops one short of the end, so this draws the end point whatever part of the line
    // was skipped.
    kl_fb_set(fb, x2, y2, c);
}

static kl_value_t kl_fb_line_m(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    kl_fb_line(fb, kl_fb_int(args[1]), kl_fb_int(args[2]), kl_fb_int(args[3]), kl_fb_int(args[4]),
               kl_fb_colour(args[5]));
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Ellipses

enum : unsigned { KL_ELL_UR = 1, KL_ELL_UL = 2, KL_ELL_LL = 4, KL_ELL_LR = 8, KL_ELL_FILL = 16 };

// What every plotting helper needs for one ellipse. a is the horizontal and b the vertical radius,
// and mask joins the four quadrant bits with KL_ELL_FILL. The 128-bit centre lets centre plus or
// minus radius be formed freely.
struct kl_ellipse_t {
    const kl_framebuf_t *fb;
    kl_i128 cx, cy;
    uint64_t a, b;
    unsigned mask;
    uint32_t c;
};

// One traced point in the quadrants of `quads` (a subset of the mask).
static void kl_ell_plot(const kl_ellipse_t *e, kl_i128 x, kl_i128 y, unsigned quads) {
    quads &= e->mask;
    const kl_framebuf_t *fb = e->fb;
    // The flag is read from e->mask, since the quads argument carries quadrant bits only. When
    // filling, a point stands for the run from the centre column out to x, hence the width x + 1.
    // Adjacent quadrants share the centre line.
    if (e->mask & KL_ELL_FILL) {
        if (quads & KL_ELL_UR) kl_fb_fill_rect(fb, e->cx, e->cy - y, x + 1, 1, e->c);
        if (quads & KL_ELL_UL) kl_fb_fill_rect(fb, e->cx - x, e->cy - y, x + 1, 1, e->c);
        if (quads & KL_ELL_LL) kl_fb_fill_rect(fb, e->cx - x, e->cy + y, x + 1, 1, e->c);
        if (quads & KL_ELL_LR) kl_fb_fill_rect(fb, e->cx, e->cy + y, x + 1, 1, e->c);
    } else {
        if (quads & KL_ELL_UR) kl_fb_set(fb, e->cx + x, e->cy - y, e->c);
        if (quads & KL_ELL_UL) kl_fb_set(fb, e->cx - x, e->cy - y, e->c);
        if (quads & KL_ELL_LL) kl_fb_set(fb, e->cx - x, e->cy + y, e->c);
        if (quads & KL_ELL_LR) kl_fb_set(fb, e->cx + x, e->cy + y, e->c);
    }
}

// The arc from (a, 0) traced step by step (radii small next to the
// buffer). The arc from (0, b) is the same walk with the axes and radii
// swapped, so `swapped` plots (y, x).
static void kl_ell_trace_arc(const kl_ellipse_t *e, kl_i128 a, kl_i128 b, bool swapped) {
    // The walk keeps error = b²x² + a²y² − a²b² up to date by additions. xchange is what it gains
    // when x drops by one, b²(1 − 2x), and ychange what it gains when y grows by one, a²(2y + 1).
    kl_i128 two_a2 = 2 * a * a, two_b2 = 2 * b * b;
    kl_i128 x = a, y = 0, xchange = b * b * (1 - 2 * a), ychange = a * a, error = 0;
    kl_i128 stop_x = two_b2 * a, stop_y = 0;
    // Continues while b²x >= a²y, the part where y is the right axis to step. For a = b = 2 it
    // plots (2, 0) and (2, 1), and the swapped walk adds (0, 2) and (1, 2).
    while (stop_x >= stop_y) {
        if (swapped) {
            kl_ell_plot(e, y, x, 15);
        } else {
            kl_ell_plot(e, x, y, 15);
        }
        y++;
        stop_y += two_a2;
        error += ychange;
        ychange += two_a2;
        // x moves in only when that brings the error nearer to zero. With a = b = 2, row 1 gives 2
        // * 4 − 12 = −4 and keeps x = 2, while row 2 gives 2 * 16 − 12 = 20 and moves it.
        if (2 * error + xchange > 0) {
            x--;
            stop_x -= two_b2;
            error += xchange;
            xchange += two_b2;
        }
    }
}

static void kl_ell_trace(const kl_ellipse_t *e) {
    kl_ell_trace_arc(e, e->a, e->b, false);
    kl_ell_trace_arc(e, e->b, e->a, true);
}

// Unsigned 256-bit sums of products, for the exact tests of large ellipses.
struct kl_u256_t {
    kl_u128 hi, lo;
};

// Schoolbook multiplication on 64-bit halves. mid adds three values below 2**64, so it cannot
// overflow, and its upper half is the carry into hi.
static kl_u256_t kl_u256_mul(kl_u128 p, kl_u128 q) {
    uint64_t p0 = (uint64_t)p, p1 = (uint64_t)(p >> 64), q0 = (uint64_t)q, q1 = (uint64_t)(q >> 64);
    kl_u128 ll = (kl_u128)p0 * q0, lh = (kl_u128)p0 * q1, hl = (kl_u128)p1 * q0, hh = (kl_u128)p1 * q1;
    kl_u128 mid = (ll >> 64) + (uint64_t)lh + (uint64_t)hl;
    kl_u256_t r;
    r.lo = (ll & ~(uint64_t)0) | (mid << 64);
    r.hi = hh + (lh >> 64) + (hl >> 64) + (mid >> 64);
    return r;
}

static kl_u256_t kl_u256_add(kl_u256_t a, kl_u256_t b) {
    kl_u256_t r;
    r.lo = a.lo + b.lo;
    // An unsigned sum smaller than one of its operands has wrapped, which is the carry.
    r.hi = a.hi + b.hi + (r.lo < a.lo ? 1 : 0);
    return r;
}

static bool kl_u256_le(kl_u256_t a, kl_u256_t b) { return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo); }

// The step tests of the two arcs in closed form (E = b²x² + a²y² − a²b²):
// arc 1 keeps x at row y while 2E + b²(1 − 2x) <= 0, arc 2 keeps y at
// column x while 2E + a²(1 − 2y) <= 0.
static bool kl_ell_keep1(uint64_t a, uint64_t b, uint64_t x, uint64_t y) {
    // The inequality is rearranged so that no term is negative: 2a²y² + 2b²x(x − 1) + b² <= 2a²b².
    // For a = b = 2, (2, 1) gives 8 + 16 + 4 = 28 <= 32 and is kept, and (2, 2) gives 52 and is
    // not, as in the traced walk. Radii below 2**63 keep each factor within 128 bits and the sum
    // within 256.
    kl_u128 ay = (kl_u128)a * y, bx = (kl_u128)b * x, ab = (kl_u128)a * b;
    kl_u256_t lhs = kl_u256_mul(ay, 2 * ay);
    // The term is zero at x = 0, and x - 1 would wrap there.
    if (x > 0) lhs = kl_u256_add(lhs, kl_u256_mul(2 * bx, (kl_u128)b * (x - 1)));
    lhs = kl_u256_add(lhs, kl_u256_mul((kl_u128)b * b, 1));
    return kl_u256_le(lhs, kl_u256_mul(ab, 2 * ab));
}

// Arc 2 is arc 1 with the axes exchanged, so both the radii and the coordinates swap.
static bool kl_ell_keep2(uint64_t a, uint64_t b, uint64_t x, uint64_t y) { return kl_ell_keep1(b, a, y, x); }

// Arc 1 at row y: the largest x in [0, a] kept (-1 when none).
static kl_i128 kl_ell_x_at(uint64_t a, uint64_t b, uint64_t y) {
    // The traced walk starts at (a, 0) without a test, so row 0 is answered directly.
    if (y == 0) return a;
    if (!kl_ell_keep1(a, b, 0, y)) return -1;
    uint64_t lo = 0, hi = a;
    while (lo < hi) {
        // Bisection works because the left side of the test never falls as x grows. The midpoint
        // rounds up; rounded down, lo = m would not advance when hi is lo + 1.
        uint64_t m = lo + (hi - lo + 1) / 2;
        if (kl_ell_keep1(a, b, m, y)) {
            lo = m;
        } else {
            hi = m - 1;
        }
    }
    return lo;
}

static kl_i128 kl_ell_y_at(uint64_t a, uint64_t b, uint64_t x) { return x == 0 ? (kl_i128)b : kl_ell_x_at(b, a, x); }

// Whether arc 1 still runs at row y (b²x >= a²y); with the radii swapped,
// whether arc 2 still runs at column x.
static bool kl_ell_in_arc1(uint64_t a, uint64_t b, uint64_t y) {
    kl_i128 x = kl_ell_x_at(a, b, y);
    if (x < 0) return false;
    // The loop condition of the traced walk without its common factor of 2.
    return kl_u256_le(kl_u256_mul((kl_u128)a * a, y), kl_u256_mul((kl_u128)b * b, (uint64_t)x));
}


// The last row of arc 1 (its rows are 0 .. end).
static uint64_t kl_ell_arc_end(uint64_t a, uint64_t b) {
    // Row 0 belongs to the arc, so lo needs no test of its own. x only falls as y grows, so once a
    // row fails the later ones fail too. For a = b = 2, row 1 passes and row 2 has no x, which
    // gives 1.
    uint64_t lo = 0, hi = b;
    while (lo < hi) {
        uint64_t m = lo + (hi - lo + 1) / 2;
        if (kl_ell_in_arc1(a, b, m)) {
            lo = m;
        } else {
            hi = m - 1;
        }
    }
    return lo;
}

// Steps in [0, end] whose line (c − s or c + s, by `up`) lies in [0, limit).
static bool kl_ell_span(kl_i128 c, kl_i128 limit, uint64_t end, bool minus, kl_i128 *lo, kl_i128 *hi) {
    // With minus set the line is c − s, otherwise c + s. For c = 5, limit 10 and minus, the steps
    // are 0 to 5; for c = −3 without minus they start at 3. False means that no step is visible.
    if (minus) {
        *lo = c - limit + 1;
        *hi = c;
    } else {
        *lo = -c;
        *hi = limit - 1 - c;
    }
    if (*lo < 0) *lo = 0;
    if (*hi > (kl_i128)end) *hi = end;
    return *lo <= *hi;
}

// Large radii: only the rows (arc 1) and columns (arc 2) that can show are
// visited, each point found by the closed-form tests. A filled arc 2 draws
// per row the widest of its segments (they all start at the centre).
static void kl_ell_visible(const kl_ellipse_t *e) {
    uint64_t a = e->a, b = e->b;
    kl_i128 lo, hi;
    // Swapping the radii turns the last row of arc 1 into the last column of arc 2.
    uint64_t end1 = kl_ell_arc_end(a, b), end2 = kl_ell_arc_end(b, a);
    const kl_i128 W = e->fb->width, H = e->fb->height;
    // For rows, half 0 lies above the centre and half 1 below; for the columns of an outlined arc
    // 2, half 0 lies to the right and half 1 to the left. The centre line is visited in both.
    for (int half = 0; half < 2; half++) {
        unsigned quads = half == 0 ? KL_ELL_UR | KL_ELL_UL : KL_ELL_LL | KL_ELL_LR;
        if (kl_ell_span(e->cy, H, end1, half == 0, &lo, &hi))
            for (kl_i128 y = lo; y <= hi; y++) kl_ell_plot(e, kl_ell_x_at(a, b, (uint64_t)y), y, quads);
        if (e->mask & KL_ELL_FILL) {
            // The row where arc 2 comes lowest, at its last column; rows nearer the centre hold no
            // point of it.
            kl_i128 ylast = kl_ell_y_at(a, b, end2);
            if (!kl_ell_span(e->cy, H, b, half == 0, &lo, &hi)) continue;
            if (lo < ylast) lo = ylast;
            for (kl_i128 y = lo; y <= hi; y++) {
                uint64_t xl = 0, xh = end2;       // the last column of arc 2 at row y or above
                // Looks for the last column whose arc point is at row y or further out. Column 0
                // reaches b, so it qualifies for each row in the span and needs no test.
                while (xl < xh) {
                    uint64_t m = xl + (xh - xl + 1) / 2;
                    if (kl_ell_keep2(a, b, m, (uint64_t)y)) {
                        xl = m;
                    } else {
                        xh = m - 1;
                    }
                }
                kl_ell_plot(e, xl, y, quads);
            }
        } else {
            // A visible column carries both an upper and a lower point, so the two quadrants on
            // that side are plotted together and kl_fb_set drops a point outside the rows.
            unsigned right = half == 0 ? KL_ELL_UR | KL_ELL_LR : 0, left = half == 0 ? 0 : KL_ELL_UL | KL_ELL_LL;
            bool minus = half == 1;
            if (kl_ell_span(e->cx, W, end2, minus, &lo, &hi))
                for (kl_i128 x = lo; x <= hi; x++) kl_ell_plot(e, x, kl_ell_y_at(a, b, (uint64_t)x), right | left);
        }
    }
}

static kl_value_t kl_fb_ellipse(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    kl_ellipse_t e;
    e.fb = fb;
    e.cx = kl_fb_int(args[1]);
    e.cy = kl_fb_int(args[2]);
    int64_t xr = kl_fb_int(args[3]), yr = kl_fb_int(args[4]);
    e.c = kl_fb_colour(args[5]);
    // Only the four quadrant bits are taken from the argument, so a mask of 16 cannot switch on
    // filling by itself.
    e.mask = n > 7 ? (unsigned)(kl_fb_int(args[7]) & 0x0f) : 0x0f;
    if (n > 6 && kl_value_truth(args[6])) e.mask |= KL_ELL_FILL;
    // A negative radius draws nothing, but only after the arguments have been converted, so a bad
    // argument still raises.
    if (xr < 0 || yr < 0) return KL_NONE;
    e.a = (uint64_t)xr;
    e.b = (uint64_t)yr;
    // Nothing to do when the bounding box misses the buffer.
    if (e.cx + (kl_i128)e.a < 0 || e.cx - (kl_i128)e.a >= fb->width || e.cy + (kl_i128)e.b < 0 ||
        e.cy - (kl_i128)e.b >= fb->height)
        return KL_NONE;
    if (e.a == 0 && e.b == 0) {
        kl_ell_plot(&e, 0, 0, 15);      // both arcs would stand still at the centre
    } else if (e.a <= (1u << 24) && e.b <= (1u << 24) && e.a + e.b <= 8u * (fb->width + fb->height)) {
        // The trace walks over invisible points too, so it is used only while the radii add up to
        // at most 8 * (width + height), which is 1536 for a frame of 128 by 64. Radii up to 2**24
        // also keep its products far inside 128 bits.
        kl_ell_trace(&e);
    } else {
        kl_ell_visible(&e);
    }
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Polygons

// Vertex coordinates (offset included) saturate at this magnitude, which
// keeps the crossing products within 128 bits.
constexpr int64_t KL_POLY_LIMIT = (int64_t)1 << 58;

// Takes 128 bits because a 64-bit coordinate plus a 64-bit offset may not fit in 64.
static int64_t kl_poly_clamp(kl_i128 v) {
    return v > KL_POLY_LIMIT ? KL_POLY_LIMIT : v < -KL_POLY_LIMIT ? -KL_POLY_LIMIT : (int64_t)v;
}

static kl_value_t kl_fb_poly(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    int64_t ox = kl_fb_int(args[1]), oy = kl_fb_int(args[2]);
    kl_bufview_t v;
    kl_value_get_view(args[3], &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    uint32_t c = kl_fb_colour(args[4]);
    bool fill = n > 5 && kl_value_truth(args[5]);
    // A bytearray is read as unsigned bytes; other buffers use their own item type.
    int tc = v.typecode == KL_TC_BYTEARRAY ? 'B' : v.typecode;
    size_t item = kl_typecode_size('@', tc, nullptr);
    // Vertices are pairs x, y in one flat array, and an incomplete pair at the end is ignored:
    // seven 2-byte items give 14 / 4 = 3 vertices.
    size_t count = v.len / (2 * item);
    if (count == 0) return KL_NONE;
    int64_t *pts = static_cast<int64_t *>(kl_mem_alloc(count * 2 * sizeof(int64_t)));
    for (size_t i = 0; i < count; i++) {
        pts[2 * i] = kl_poly_clamp((kl_i128)kl_value_to_int_wrap(kl_typed_get(tc, v.buf, 2 * i)) + ox);
        pts[2 * i + 1] = kl_poly_clamp((kl_i128)kl_value_to_int_wrap(kl_typed_get(tc, v.buf, 2 * i + 1)) + oy);
    }
    if (!fill) {
        // The closing edge comes first, then the others from the last vertex back. A single vertex
        // becomes a line to itself, which is one pixel.
        kl_fb_line(fb, pts[0], pts[1], pts[2 * count - 2], pts[2 * count - 1], c);
        for (size_t i = count - 1; i > 0; i--)
            kl_fb_line(fb, pts[2 * i], pts[2 * i + 1], pts[2 * i - 2], pts[2 * i - 1], c);
        kl_mem_release(pts);
        return KL_NONE;
    }
    int64_t ymin = pts[1], ymax = pts[1];
    for (size_t i = 1; i < count; i++) {
        if (pts[2 * i + 1] < ymin) ymin = pts[2 * i + 1];
        if (pts[2 * i + 1] > ymax) ymax = pts[2 * i + 1];
    }
    // Only the rows inside the buffer can show anything.
    if (ymin < 0) ymin = 0;
    if (ymax > fb->height - 1) ymax = fb->height - 1;
    // An edge crosses a row at most once and there are as many edges as vertices, so count entries
    // are enough.
    int64_t *nodes = static_cast<int64_t *>(kl_mem_alloc(count * sizeof(int64_t)));
    for (int64_t row = ymin; row <= ymax; row++) {
        size_t found = 0;
        // Starting at vertex 0 and going on to the last vertex makes the closing edge the first
        // one tested.
        int64_t p1x = pts[0], p1y = pts[1];
        for (size_t k = count; k-- > 0;) {
            int64_t p2x = pts[2 * k], p2y = pts[2 * k + 1];
            // An edge counts from its upper row up to but not including its lower row. A vertex in
            // the middle of a side is thus counted once and a peak twice or not at all, which
            // keeps the number of crossings even.
            if (p1y != p2y && ((p1y > row) != (p2y > row))) {
                // Works in 32nds of a pixel and rounds to nearest. The edge (0, 0) to (10, 4) at
                // row 1 gives t = 320 / 4 = 80, and (80 + 16) / 32 = 3. With clamped vertices the
                // product stays below 2**124.
                kl_i128 t = 32 * (kl_i128)(p2x - (kl_i128)p1x) * (row - (kl_i128)p1y) / ((kl_i128)p2y - p1y);
                nodes[found++] = (int64_t)((32 * (kl_i128)p1x + t + 16) / 32);
            } else if (row == (p1y > p2y ? p1y : p2y)) {
                // The rule above leaves out an edge's lower row, so its lower end is drawn here as
                // a point, and a horizontal edge, which has no crossing, as a line.
                if (p1y < p2y) {
                    kl_fb_set(fb, p2x, p2y, c);
                } else if (p2y < p1y) {
                    kl_fb_set(fb, p1x, p1y, c);
                } else {
                    kl_fb_line(fb, p1x, p1y, p2x, p2y, c);
                }
            }
            p1x = p2x;
            p1y = p2y;
        }
        // Insertion sort: the crossings of a row are few.
        for (size_t i = 1; i < found; i++) {
            int64_t x = nodes[i];
            size_t j = i;
            while (j > 0 && nodes[j - 1] > x) {
                nodes[j] = nodes[j - 1];
                j--;
            }
            nodes[j] = x;
        }
        // Sorted crossings pair up as entry and exit, and the pixels at both ends are included.
        for (size_t i = 0; i + 1 < found; i += 2)
            kl_fb_fill_rect(fb, nodes[i], row, (kl_i128)nodes[i + 1] - nodes[i] + 1, 1, c);
    }
    kl_mem_release(nodes);
    kl_mem_release(pts);
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Blit, scroll, text

static kl_value_t kl_fb_blit(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    kl_value_t src_obj = kl_instance_native_base(args[1], &kl_type_FrameBuffer);
    if (src_obj == KL_NULL) kl_throw_type_error(nullptr);
    kl_framebuf_t *src = kl_fb_open(src_obj);
    kl_i128 x = kl_fb_int(args[2]), y = kl_fb_int(args[3]);
    // Without a key this default matches nothing, because pixels read from the formats here have
    // at most 16 bits.
    uint32_t key = n > 4 ? kl_fb_colour(args[4]) : 0xFFFFFFFFu;
    kl_framebuf_t *pal = nullptr;
    if (n > 5 && args[5] != KL_NONE) {
        kl_value_t p = kl_instance_native_base(args[5], &kl_type_FrameBuffer);
        if (p != KL_NULL) pal = kl_fb_open(p);
    }
    // Past this test the frames overlap in at least one pixel, so the ranges below are not empty
    // and fit the narrowing casts.
    if (x >= fb->width || y >= fb->height || -x >= src->width || -y >= src->height) return KL_NONE;
    // The overlap in destination coordinates; subtracting x and y gives the source pixel. A source
    // 8 wide at x = −2 fills columns 0 to 5 from its columns 2 to 7.
    kl_i128 x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    kl_i128 x1 = x + src->width < fb->width ? x + src->width : fb->width;
    kl_i128 y1 = y + src->height < fb->height ? y + src->height : fb->height;
    const kl_fb_format_t *sf = &kl_fb_formats[src->format], *df = &kl_fb_formats[fb->format];
    for (kl_i128 cy = y0; cy < y1; cy++) {
        for (kl_i128 cx = x0; cx < x1; cx++) {
            uint32_t col = sf->get(src, (unsigned)(cx - x), (unsigned)(cy - y));
            // The source pixel selects a column in row 0 of the palette, and one beyond the
            // palette's width becomes 0. This happens before the key test, so the key is compared
            // with the translated colour.
            if (pal != nullptr) col = col < pal->width ? kl_fb_formats[pal->format].get(pal, col, 0) : 0;
            if (col != key) df->set(fb, (unsigned)cx, (unsigned)cy, col);
        }
    }
    return KL_NONE;
}

static kl_value_t kl_fb_scroll(kl_value_t self, kl_value_t xs, kl_value_t ys) {
    kl_framebuf_t *fb = kl_fb_open(self);
    kl_i128 sdx = kl_fb_int(xs), sdy = kl_fb_int(ys);
    int64_t W = fb->width, H = fb->height;
    // A shift by the full width or height leaves no source pixel inside, and the frame stays as it
    // was.
    if (sdx >= W || -sdx >= W || sdy >= H || -sdy >= H) return KL_NONE;
    int64_t dx = (int64_t)sdx, dy = (int64_t)sdy;
    const kl_fb_format_t *f = &kl_fb_formats[fb->format];
    int64_t sx, ex, stepx, sy, ey, stepy;
    // The copy is in place, so it runs against the shift and reads each pixel before overwriting
    // it. With W = 8 and dx = 2, x goes from 7 down to 2 and reads 5 down to 0. Columns 0 and 1
    // are not cleared and keep their old pixels.
    if (dx >= 0) {
        sx = W - 1, ex = dx - 1, stepx = -1;
    } else {
        sx = 0, ex = W + dx, stepx = 1;
    }
    if (dy >= 0) {
        sy = H - 1, ey = dy - 1, stepy = -1;
    } else {
        sy = 0, ey = H + dy, stepy = 1;
    }
    for (int64_t y = sy; y != ey; y += stepy)
        for (int64_t x = sx; x != ex; x += stepx)
            f->set(fb, (unsigned)x, (unsigned)y, f->get(fb, (unsigned)(x - dx), (unsigned)(y - dy)));
    return KL_NONE;
}

static kl_value_t kl_fb_text(size_t n, const kl_value_t *args) {
    kl_framebuf_t *fb = kl_fb_open(args[0]);
    size_t len;
    // Works on the string's bytes, so a character stored as several bytes takes several cells.
    const uint8_t *s = kl_str_data(args[1], &len);
    kl_i128 x = kl_fb_int(args[2]), y = kl_fb_int(args[3]);
    uint32_t c = n > 4 ? kl_fb_colour(args[4]) : 1;
    const kl_fb_format_t *f = &kl_fb_formats[fb->format];
    // Ends at the first cell that starts beyond the right edge; cells wholly to the left are
    // passed over by the next line.
    for (size_t i = 0; i < len && x < fb->width; i++, x += 8) {
        if (x + 8 <= 0) continue;
        unsigned code = s[i];
        // The font is indexed from code 32 to 127; any other byte is shown with the last glyph.
        if (code < 32 || code > 127) code = 127;
        // Eight bytes per glyph, one for each column: code 65 starts at (65 − 32) * 8 = 264.
        const uint8_t *glyph = kl_framebuf_font + (code - 32) * 8;
        for (int j = 0; j < 8; j++) {
            kl_i128 col = x + j;
            if (col < 0 || col >= fb->width) continue;
            for (int k = 0; k < 8; k++) {
                kl_i128 row = y + k;
                // Bit 0 is the top row of the cell. Clear bits write nothing, so the background
                // shows through.
                if ((glyph[j] >> k) & 1 && row >= 0 && row < fb->height) f->set(fb, (unsigned)col, (unsigned)row, c);
            }
        }
    }
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Tables

static KL_CFUNC_2(kl_fb_fill_obj, kl_fb_fill);
// The two numbers are the least and most arguments, self included: here self, x, y, w, h and
// colour.
static KL_CFUNC_VAR(kl_fb_fill_rect_obj, 6, 6, kl_fb_fill_rect_m);
static KL_CFUNC_VAR(kl_fb_hline_obj, 5, 5, kl_fb_hline);
static KL_CFUNC_VAR(kl_fb_vline_obj, 5, 5, kl_fb_vline);
static KL_CFUNC_VAR(kl_fb_rect_obj, 6, 7, kl_fb_rect);
static KL_CFUNC_VAR(kl_fb_line_obj, 6, 6, kl_fb_line_m);
static KL_CFUNC_VAR(kl_fb_pixel_obj, 3, 4, kl_fb_pixel);
static KL_CFUNC_VAR(kl_fb_ellipse_obj, 6, 8, kl_fb_ellipse);
static KL_CFUNC_VAR(kl_fb_poly_obj, 5, 6, kl_fb_poly);
static KL_CFUNC_VAR(kl_fb_blit_obj, 4, 6, kl_fb_blit);
static KL_CFUNC_3(kl_fb_scroll_obj, kl_fb_scroll);
static KL_CFUNC_VAR(kl_fb_text_obj, 4, 5, kl_fb_text);
// A module function without self, so the buffer is already args[0].
static KL_CFUNC_VAR(kl_fb_frame1_obj, 3, 4, kl_fb_frame1);

// Maps the method names scripts use to the function objects above; a new method needs an object
// and an entry here.
static constinit const kl_hashmap_slot_t kl_fb_member_table[] = {
    KL_MEMBER(KLQ_fill, kl_fb_fill_obj),
    KL_MEMBER(KLQ_fill_rect, kl_fb_fill_rect_obj),
    KL_MEMBER(KLQ_hline, kl_fb_hline_obj),
    KL_MEMBER(KLQ_vline, kl_fb_vline_obj),
    KL_MEMBER(KLQ_rect, kl_fb_rect_obj),
    KL_MEMBER(KLQ_line, kl_fb_line_obj),
    KL_MEMBER(KLQ_pixel, kl_fb_pixel_obj),
    KL_MEMBER(KLQ_ellipse, kl_fb_ellipse_obj),
    KL_MEMBER(KLQ_poly, kl_fb_poly_obj),
    KL_MEMBER(KLQ_blit, kl_fb_blit_obj),
    KL_MEMBER(KLQ_scroll, kl_fb_scroll_obj),
    KL_MEMBER(KLQ_text, kl_fb_text_obj),
};
static constinit const kl_dict_rec_t kl_fb_members = KL_CONST_DICT_INIT(kl_fb_member_table);

KL_TYPE(kl_type_FrameBuffer, KLQ_FrameBuffer, 0, (construct, kl_fb_construct), (get_buffer, kl_fb_get_buffer),
        (members, &kl_fb_members));

// MONO_VLSB and MVLSB are two names for one format. FrameBuffer is the type itself, while
// FrameBuffer1 is the function that fixes the format.
static constinit const kl_hashmap_slot_t kl_framebuf_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_framebuf)},
    KL_MEMBER(KLQ_FrameBuffer, kl_type_FrameBuffer),
    KL_MEMBER(KLQ_FrameBuffer1, kl_fb_frame1_obj),
    {kl_qstr_value(KLQ_MONO_VLSB), kl_small(KL_FB_MVLSB)},
    {kl_qstr_value(KLQ_MVLSB), kl_small(KL_FB_MVLSB)},
    {kl_qstr_value(KLQ_RGB565), kl_small(KL_FB_RGB565)},
    {kl_qstr_value(KLQ_GS4_HMSB), kl_small(KL_FB_GS4_HMSB)},
    {kl_qstr_value(KLQ_MONO_HLSB), kl_small(KL_FB_MHLSB)},
    {kl_qstr_value(KLQ_MONO_HMSB), kl_small(KL_FB_MHMSB)},
    {kl_qstr_value(KLQ_GS2_HMSB), kl_small(KL_FB_GS2_HMSB)},
    {kl_qstr_value(KLQ_GS8), kl_small(KL_FB_GS8)},
};
extern const kl_module_t kl_module_framebuf;
KL_MODULE(kl_module_framebuf, kl_framebuf_module_table);
