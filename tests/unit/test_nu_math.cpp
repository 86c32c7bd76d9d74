// Geometry, integer maths and colours, with the maths checked against the C
// library and Python's colorsys.
#include "tests/unit/nu_testutil.h"
#include "toolkit/core/nu_math.h"
#include <cmath>
#include <cstdio>
#include <vector>

// Most checks compare a direct call with literals; the rest build a reference in the test and
// allow a tolerance where the integer result is approximate. Areas include both end coordinates,
// so {0, 0, 9, 9} is 10 pixels wide, and area_eq needs four values in x1, y1, x2, y2 order. The
// two HSV tests take their reference from python_rows, which yields no rows when the command
// fails, so they assert a row count before looping. RandomNumbers runs on the NuTest fixture
// because it works with the seed kept in NU_STATE.
static bool area_eq(const nu_area_t &a, std::initializer_list<int32_t> v) {
    auto it = v.begin();
    return a.x1 == it[0] && a.y1 == it[1] && a.x2 == it[2] && a.y2 == it[3];
}

TEST(NuArea, OverlapSubtractAlign) {
    nu_area_t a = {0, 0, 9, 9}, b = {10, 0, 19, 9}, r;
    // The areas touch but share no pixel. The result is still written, with the larger x1 (10) and
    // the smaller x2 (9), so x1 > x2 marks it as empty.
    EXPECT_FALSE(nu_area_get_overlap(&r, &a, &b));
    EXPECT_TRUE(area_eq(r, {10, 0, 9, 9}));
    nu_area_get_union(&r, &a, &b);
    EXPECT_TRUE(area_eq(r, {0, 0, 19, 9}));
    EXPECT_EQ(nu_area_get_size(&r), 200u);

    nu_area_t big = {0, 0, 99, 99}, hole = {20, 20, 39, 39}, res[4];
    // The strips come in the order top, bottom, left, right, so res needs room for four. They
    // include the hole's border lines: the top strip ends at y 20, the hole's own first row.
    ASSERT_EQ(nu_area_subtract(res, &big, &hole), 4);
    EXPECT_TRUE(area_eq(res[0], {0, 0, 99, 20}));
    EXPECT_TRUE(area_eq(res[1], {0, 39, 99, 99}));
    EXPECT_TRUE(area_eq(res[2], {0, 20, 20, 39}));
    EXPECT_TRUE(area_eq(res[3], {39, 20, 99, 39}));
    nu_area_t far = {200, 200, 300, 300};
    // -1 means the areas do not overlap and res holds nothing to use, while 0 means nothing is
    // left of the first area. A caller must keep the two apart.
    EXPECT_EQ(nu_area_subtract(res, &big, &far), -1);
    EXPECT_EQ(nu_area_subtract(res, &big, &big), 0);

    nu_area_t base = {0, 0, 99, 49}, obj = {0, 0, 9, 9};
    nu_area_align(&base, &obj, NU_ALIGN_OUT_RIGHT_MID, 0, 0);
    EXPECT_TRUE(area_eq(obj, {100, 20, 109, 29}));
    // Only the object's size matters, not where the last call left it: x1 = 50 - 5 + 3 = 48 and y1
    // = 25 - 5 - 2 = 18.
    nu_area_align(&base, &obj, NU_ALIGN_CENTER, 3, -2);
    EXPECT_TRUE(area_eq(obj, {48, 18, 57, 27}));
    nu_area_align(&base, &obj, NU_ALIGN_OUT_TOP_LEFT, 0, 0);
    EXPECT_TRUE(area_eq(obj, {0, -10, 9, -1}));
}

TEST(NuArea, RoundedCorners) {
    nu_area_t a = {0, 0, 99, 99};
    nu_point_t p0 = {0, 0}, p10 = {10, 10}, pedge = {0, 50}, out = {100, 5};
    EXPECT_FALSE(nu_area_contains_point(&a, &p0, 10));
    EXPECT_TRUE(nu_area_contains_point(&a, &p10, 10));
    EXPECT_TRUE(nu_area_contains_point(&a, &pedge, 10));
    EXPECT_TRUE(nu_area_contains_point(&a, &p0, 0));
    EXPECT_FALSE(nu_area_contains_point(&a, &out, 0));
    nu_area_t inner = {1, 1, 98, 98}, corner = {0, 0, 5, 5};
    EXPECT_TRUE(nu_area_is_inside(&inner, &a, 0));
    EXPECT_FALSE(nu_area_is_inside(&inner, &a, 30));  // its corners lie outside the rounding
    // The nearest corner of this area, (5, 5), is about 35 from the rounding's centre at (30, 30),
    // beyond the radius of 30, so the whole area falls in the cut-off part.
    EXPECT_TRUE(nu_area_is_outside(&corner, &a, 30));
    EXPECT_FALSE(nu_area_is_outside(&corner, &a, 0));
}

TEST(NuPoint, Transform) {
    nu_point_t pivot = {0, 0};
    nu_point_t p = {100, 0};
    // Angles are in tenths of a degree and 256 is a scale of one. The tolerance of 1 allows for
    // integer rounding.
    nu_point_transform(&p, 900, 256, 256, &pivot, false);  // a quarter turn
    EXPECT_NEAR(p.x, 0, 1);
    EXPECT_NEAR(p.y, 100, 1);
    nu_point_t q = {10, 20}, piv = {10, 10};
    nu_point_transform(&q, 0, 512, 256, &piv, false);
    EXPECT_EQ(q.x, 10);
    EXPECT_EQ(q.y, 20);
    nu_point_t s = {20, 10};
    // Scaling acts on the offset from the pivot: x is 10 away, doubled to 20, giving 30. The y
    // offset is 0, so halving it changes nothing.
    nu_point_transform(&s, 0, 512, 128, &piv, false);
    EXPECT_EQ(s.x, 30);
    EXPECT_EQ(s.y, 10);
}

TEST(NuMaths, SineIsTheRoundedTable) {
    for (int a = -720; a <= 720; a++) {
        double expect = std::round(32768.0 * std::sin(std::fabs(std::fmod(a, 360.0)) * M_PI / 180.0));
        int32_t got = nu_trigo_sin((int16_t)a);
        // The table is a quarter wave: the sign follows the quadrant.
        double s = std::sin(a * M_PI / 180.0);
        // The magnitude was computed from the absolute angle, so the sign has to come from the
        // plain sine: -30 gives 16384 first, then -16384.
        int32_t want = (int32_t)(s < 0 ? -std::fabs(expect) : std::fabs(expect));
        if (std::fabs(s) < 1e-12) want = 0;
        EXPECT_EQ(got, want) << a;
    }
    EXPECT_EQ(nu_trigo_sin(-90), -32768);
    // 450 wraps to 90 degrees. Full scale is 32768, one more than an int16_t can hold, so results
    // must be kept in a wider type.
    EXPECT_EQ(nu_trigo_sin(450), 32768);
    EXPECT_EQ(nu_trigo_cos(0), 32768);
    EXPECT_EQ(nu_trigo_sin(30), 16384);
}

TEST(NuMaths, Atan2WithinTwoDegrees) {
    EXPECT_EQ(nu_atan2(1, 0), 90);
    EXPECT_EQ(nu_atan2(0, 1), 0);
    EXPECT_EQ(nu_atan2(-1, 0), 270);
    EXPECT_EQ(nu_atan2(0, -1), 180);
    EXPECT_EQ(nu_atan2(0, 0), 0);
    for (int a = -60; a <= 60; a += 3)
        for (int b = -60; b <= 60; b += 7) {
            if (a == 0 && b == 0) continue;
            double deg = std::atan2((double)a, (double)b) * 180.0 / M_PI;
            if (deg < 0) deg += 360;
            double diff = std::fabs(nu_atan2(a, b) - deg);
            // Measures the shorter way round the circle, so 359 against 1 counts as 2 degrees and
            // not 358.
            if (diff > 180) diff = 360 - diff;
            EXPECT_LE(diff, 2.0) << a << "," << b;
        }
    // INT32_MIN has no positive counterpart in 32 bits, so this covers the input whose magnitude
    // cannot be had by plain negation.
    EXPECT_LE(std::fabs(nu_atan2(INT32_MIN, 1) - 270.0), 2.0);
}

TEST(NuMaths, SqrtWithinASixteenth) {
    nu_sqrt_res_t r;
    nu_sqrt(16, &r, 0x800);
    EXPECT_EQ(r.i, 4);
    EXPECT_EQ(r.f, 0);
    nu_sqrt(2, &r, 0x800);
    EXPECT_EQ(r.i, 1);
    // The fraction is in 1/256 units: 1 + 96/256 = 1.375, against a true root of about 1.414,
    // which is inside the 1/16 tolerance used below.
    EXPECT_EQ(r.f, 96);
    for (uint32_t x = 0; x < 40000; x += 37) {
        nu_sqrt(x, &r, 0x8000);
        double got = r.i + (r.f >> 4) / 16.0;
        EXPECT_LE(std::fabs(got - std::sqrt((double)x)), 1.0 / 16) << x;
    }
}

TEST(NuMaths, BezierFollowsTheCurve) {
    EXPECT_NEAR(nu_cubic_bezier(512, 0, 0, 1024, 1024), 512, 2);
    EXPECT_EQ(nu_cubic_bezier(0, 430, 0, 593, 1024), 0);
    EXPECT_EQ(nu_cubic_bezier(1024, 430, 0, 593, 1024), 1024);
    // Control points at one and two thirds of 1024 make x equal to the curve parameter, so solving
    // for x must give the same value as evaluating the curve directly.
    EXPECT_EQ(nu_bezier3(300, 0, 0, 1024, 1024), nu_cubic_bezier(300, 341, 0, 683, 1024));
}

TEST(NuMaths, PowMapRand) {
    EXPECT_EQ(nu_pow(3, 0), 1);
    EXPECT_EQ(nu_pow(-2, 7), -128);
    EXPECT_EQ(nu_pow(10, 18), 1000000000000000000LL);
    // A negative exponent gives the reciprocal truncated to an integer, so 1/2 becomes 0. Bases 1
    // and -1 keep their unit value, with the sign set by the exponent's parity.
    EXPECT_EQ(nu_pow(2, -1), 0);
    EXPECT_EQ(nu_pow(1, -5), 1);
    EXPECT_EQ(nu_pow(-1, -3), -1);
    EXPECT_EQ(nu_pow(-1, -4), 1);
    EXPECT_EQ(nu_map(15, 10, 20, 100, 200), 150);
    EXPECT_EQ(nu_map(25, 10, 20, 100, 200), 200);
    // With a reversed input range, 20 maps to 100 and 10 to 200; 5 lies beyond the 10 end and is
    // clamped to 200.
    EXPECT_EQ(nu_map(5, 20, 10, 100, 200), 200);
    EXPECT_EQ(nu_map(15, 20, 10, 100, 200), 150);
    // A timeline over 40 s: products beyond 32 bits.
    EXPECT_EQ(nu_map(30000, 0, 65535, 0, 40000), 18310);
}

TEST_F(NuTest, RandomNumbers) {
    nu_rand_set_seed(0x1234ABCD);
    uint32_t s = 0x1234ABCD;
    // Steps a copy of the generator beside the real one, so one extra or missing draw breaks all
    // later comparisons. Both bounds are included, hence the modulus 10 for 10 to 19.
    for (int i = 0; i < 100; i++) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        EXPECT_EQ(nu_rand(10, 19), 10 + s % 10);
    }
    uint32_t before = NU_STATE->rand_seed;
    // The size of this range, 2^32, wraps to 0 in 32 bits and cannot serve as a modulus, so it
    // needs its own path.
    uint32_t full = nu_rand(0, 0xFFFFFFFF);  // full range: the generator's value unreduced
    uint32_t t = before;
    t ^= t << 13;
    t ^= t >> 17;
    t ^= t << 5;
    EXPECT_EQ(full, t);
}

TEST(NuColor, Conversions) {
    EXPECT_EQ(nu_color_to_int(nu_color_hex3(0x1AF)), 0x11AAFFu);
    EXPECT_EQ(nu_color_to_u16(nu_color_hex(0xFFFFFF)), 0xFFFF);
    EXPECT_EQ(nu_color_brightness(nu_color_hex(0xFFFFFF)), 255);
    nu_color_t c = nu_color_hex(0x123456);
    EXPECT_EQ(c.red, 0x12);
    EXPECT_EQ(c.blue, 0x56);
    EXPECT_EQ(nu_color_to_u32(c), 0xFF123456u);
    EXPECT_EQ(nu_color_to_int(nu_color_mix(nu_color_white(), nu_color_black(), 255)), 0xFFFFFFu);
    EXPECT_EQ(nu_color_to_int(nu_color_mix(nu_color_white(), nu_color_black(), 0)), 0u);
    EXPECT_EQ(nu_color_to_int(nu_color_lighten(nu_color_black(), 255)), 0xFFFFFFu);
    EXPECT_EQ(nu_color_to_int(nu_color_darken(nu_color_white(), 255)), 0u);
    EXPECT_EQ(nu_color_16_16_mix(0xF800, 0x001F, 255), 0xF800);
    EXPECT_EQ(nu_color_16_16_mix(0xF800, 0x001F, 0), 0x001F);
    EXPECT_EQ(nu_color_16_16_mix(0xFFFF, 0x0000, 128), 0x7BEF);  // each field halved, rounded down
    nu_color32_t fg = nu_color32_make(255, 0, 0, 128), bg = nu_color32_make(0, 0, 255, 77);
    // The results match 255 * 128 >> 8 = 127 for red and 255 * 127 >> 8 = 126 for blue. Alpha is
    // taken from the background unblended.
    nu_color32_t m = nu_color32_color_mix32(fg, bg);
    EXPECT_EQ(m.red, 127);
    EXPECT_EQ(m.blue, 126);
    EXPECT_EQ(m.alpha, 77);
    EXPECT_FALSE(nu_color_format_has_alpha(NU_COLOR_FORMAT_ARGB8565));
    EXPECT_TRUE(nu_color_format_has_alpha(NU_COLOR_FORMAT_RGB565A8));
    EXPECT_EQ(nu_color_format_get_bpp(NU_COLOR_FORMAT_RGB565A8), 16);
    EXPECT_EQ(nu_color_format_get_size(NU_COLOR_FORMAT_ARGB8565), 3);
    EXPECT_EQ(nu_color_format_get_bpp(NU_COLOR_FORMAT_I420), 0);
}

TEST(NuColor, PalettesAndShade) {
    EXPECT_EQ(nu_color_to_int(nu_palette_main(NU_PALETTE_RED)), 0xF44336u);
    EXPECT_EQ(nu_color_to_int(nu_palette_main(NU_PALETTE_GREY)), 0x9E9E9Eu);
    EXPECT_EQ(nu_color_to_int(nu_palette_lighten(NU_PALETTE_RED, 1)), 0xEF5350u);
    EXPECT_EQ(nu_color_to_int(nu_palette_lighten(NU_PALETTE_RED, 5)), 0xFFEBEEu);
    EXPECT_EQ(nu_color_to_int(nu_palette_darken(NU_PALETTE_GREY, 4)), 0x212121u);
    // Shade levels count from 1. A level or palette outside the table gives black instead of
    // reading past its end.
    EXPECT_EQ(nu_color_to_int(nu_palette_lighten(NU_PALETTE_RED, 6)), 0u);
    EXPECT_EQ(nu_color_to_int(nu_palette_main((nu_palette_t)19)), 0u);
    EXPECT_EQ(nu_color_to_int(nu_palette_darken(NU_PALETTE_BLUE, 0)), 0u);
    nu_color_t c = nu_color_hex(0x808080);
    // Calls the filter through its own callback. 127 is neutral; below it the colour is lightened
    // by (127 - opa) * 2, above it darkened by (opa - 127) * 2, so 200 darkens by 146.
    auto shade = [&](int opa) { return nu_color_to_int(nu_color_filter_shade.filter_cb(&nu_color_filter_shade, c, (nu_opa_t)opa)); };
    EXPECT_EQ(shade(127), 0x808080u);
    EXPECT_EQ(shade(0), nu_color_to_int(nu_color_lighten(c, 254)));
    EXPECT_EQ(shade(128), nu_color_to_int(nu_color_darken(c, 2)));
    EXPECT_EQ(shade(200), nu_color_to_int(nu_color_darken(c, 146)));
    EXPECT_EQ(shade(255), 0u);  // darkening grows with opacity, capped at full
}

// Runs a Python snippet and returns its output lines split into numbers.
static std::vector<std::vector<double>> python_rows(const char *code) {
    std::vector<std::vector<double>> rows;
    // The snippet goes to the shell inside single quotes, so it must not contain a single quote
    // itself.
    std::string cmd = std::string("/usr/bin/python3 -c '") + code + "'";
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) return rows;
    char line[256];
    while (fgets(line, sizeof line, f) != nullptr) {
        std::vector<double> row;
        char *p = line;
        for (;;) {
            char *end;
            double v = strtod(p, &end);
            // strtod skips leading blanks and leaves end at p when no number follows, which ends
            // the row at the newline.
            if (end == p) break;
            row.push_back(v);
            p = end;
        }
        rows.push_back(row);
    }
    pclose(f);
    return rows;
}

TEST(NuColor, RgbToHsvAgainstColorsys) {
    auto rows = python_rows(
        "import colorsys\n"
        "for r in range(0,256,17):\n"
        " for g in range(0,256,15):\n"
        "  for b in range(0,256,51):\n"
        "   h,s,v=colorsys.rgb_to_hsv(r/255,g/255,b/255)\n"
        "   print(r,g,b,h*360,s*100,v*100)\n");
    // The grid gives 16 * 18 * 6 = 1728 rows. Without this check an empty result would pass the
    // loop with nothing compared.
    ASSERT_GT(rows.size(), 1000u);
    for (auto &row : rows) {
        nu_color_hsv_t hsv = nu_color_rgb_to_hsv((uint8_t)row[0], (uint8_t)row[1], (uint8_t)row[2]);
        EXPECT_LE(std::fabs(hsv.s - row[4]), 2.0) << row[0] << " " << row[1] << " " << row[2];
        EXPECT_LE(std::fabs(hsv.v - row[5]), 2.0) << row[0] << " " << row[1] << " " << row[2];
        // Hue means little for a nearly grey colour, where one step in a channel swings it widely,
        // so it is compared from 3 % saturation up.
        if (row[4] >= 3) {
            double dh = std::fabs(hsv.h - row[3]);
            if (dh > 180) dh = 360 - dh;
            EXPECT_LE(dh, 2.0) << row[0] << " " << row[1] << " " << row[2];
        }
    }
    nu_color_hsv_t red = nu_color_rgb_to_hsv(255, 0, 0);
    EXPECT_EQ(red.h, 0);
    EXPECT_EQ(red.s, 100);
    EXPECT_EQ(red.v, 100);
}

TEST(NuColor, HsvToRgbByTheFormulas) {
    // The integer formulas written out again in Python, independently.
    auto rows = python_rows(
        "for h in range(0,360,7):\n"
        " for s in range(0,101,9):\n"
        "  for v in range(0,101,11):\n"
        "   S=s*255//100; V=v*255//100\n"
        "   if S==0: print(h,s,v,V,V,V); continue\n"
        "   reg=h*255//15480; rem=(h*255//360)%43*6\n"
        "   p=(255-S)*V>>8; q=(255-(S*rem>>8))*V>>8; t=(255-(S*(255-rem)>>8))*V>>8\n"
        "   c=[(V,t,p),(q,V,p),(p,V,t),(p,q,V),(t,p,V),(V,p,q)][min(reg,5)]\n"
        "   print(h,s,v,*c)\n");
    ASSERT_GT(rows.size(), 5000u);
    for (auto &row : rows) {
        nu_color_t c = nu_color_hsv_to_rgb((uint16_t)row[0], (uint8_t)row[1], (uint8_t)row[2]);
        // Exact equality is expected since both sides use the same integer steps. For h 7, s 99, v
        // 99: S = V = 252, region 0, remainder 24, giving red 252, green 27, blue 2.
        ASSERT_EQ(c.red, row[3]) << row[0] << " " << row[1] << " " << row[2];
        ASSERT_EQ(c.green, row[4]);
        ASSERT_EQ(c.blue, row[5]);
    }
    EXPECT_EQ(nu_color_to_int(nu_color_hsv_to_rgb(0, 0, 50)), 0x7F7F7Fu);
}

TEST(NuCoord, PercentAndHelpers) {
    EXPECT_EQ(nu_pct(50), 0x20000000 | 50);
    // Negative percentages are stored as 1000 plus their magnitude, so -20 becomes 1020 beneath
    // the marker bit. A value without the marker passes through nu_pct_to_px unchanged.
    EXPECT_EQ(nu_pct(-20), 0x20000000 | 1020);
    EXPECT_EQ(nu_pct_to_px(nu_pct(50), 200), 100);
    EXPECT_EQ(nu_pct_to_px(nu_pct(-20), 200), -40);
    EXPECT_EQ(nu_pct_to_px(123, 200), 123);
    EXPECT_EQ(nu_grid_fr(2), NU_COORD_MAX - 98);
    // Ten pixels of 4 bits take 5 bytes, rounded up to a stride of 8; five rows make 40, plus 4
    // extra bytes.
    EXPECT_EQ(nu_canvas_buf_size(10, 5, 4, 4), 5u * 8 + 4);
    EXPECT_EQ(nu_version_major(), 9u);
    EXPECT_STREQ(nu_version_info(), "");
}
