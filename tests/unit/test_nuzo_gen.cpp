// The nuzo binding generator: this build's counts against the committed
// table, and headers of shapes it cannot bind.
#include <gtest/gtest.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {
// A line of a counts file: the name and our count; the committed table adds
// the description's count (- for none: -1) and the cause of a difference.
struct table_row {
    long ours, described;
    std::string cause;
};

std::map<std::string, table_row> read_table(const std::string &path) {
    std::map<std::string, table_row> m;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string k, described;
        table_row r{0, -1, ""};
        if (!(ls >> k >> r.ours)) {
            ADD_FAILURE() << "malformed line: " << line;
            continue;
        }
        if (ls >> described && described != "-") r.described = std::stol(described);
        std::getline(ls, r.cause);
        r.cause.erase(0, r.cause.find_first_not_of(' '));
        m[k] = r;
    }
    return m;
}

std::map<std::string, long> read_counts(const std::string &path) {
    std::map<std::string, long> m;
    for (auto &[k, r] : read_table(path)) m[k] = r.ours;
    return m;
}
}  // namespace

// Every count of the build is in the table, exactly; where it differs from
// the module's description the table says why.
TEST(NuzoGen, CountsMatchTheCommittedTable) {
    auto table = read_table(KL_SOURCE_DIR "/tests/nuzo/binding_counts.txt");
    auto got = read_counts(KL_GEN_DIR "/nuzo_counts.txt");
    ASSERT_FALSE(got.empty());
    for (auto &[k, v] : got) {
        auto it = table.find(k);
        if (it == table.end()) {
            ADD_FAILURE() << k << " " << v << " is not in the table";
            continue;
        }
        EXPECT_EQ(it->second.ours, v) << k;
        if (it->second.described >= 0 && it->second.described != it->second.ours) {
            EXPECT_FALSE(it->second.cause.empty()) << k << " differs from the description without a cause";
        }
    }
    for (auto &[k, r] : table) EXPECT_TRUE(got.count(k)) << k << " is no longer counted";
}

// Shapes the binding cannot convert are skipped and counted; the run never
// fails, and what it can bind is still bound.
TEST(NuzoGen, UnknownShapesAreSkipped) {
    std::string dir = testing::TempDir();
    std::string hdr = dir + "/nu_odd.h", ann = dir + "/annot.txt";
    std::ofstream(hdr) << "#pragma once\n"
                          "typedef struct { int a; mystery_t m; unsigned b : 3; } nu_thing_t;\n"
                          "typedef void (*nu_cb_t)(int);\n"
                          "typedef enum { NU_SHADE_DARK, NU_SHADE_LIGHT = 4, } nu_shade_t;\n"
                          "nu_thing_t nu_thing_make(int a);\n"
                          "void nu_log(const char *fmt, ...);\n"
                          "nu_cb_t nu_cb_get(void);\n"
                          "mystery_t nu_mystery(int a);\n"
                          "void nu_many(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k);\n"
                          "/* uint32_t nu_commented(void); */\n"
                          "static inline uint8_t nu_shade_pick(nu_shade_t s, bool dark) { return dark ? 0 : s; }\n"
                          "uint16_t nu_hidden(void);\n"
                          "#define NU_MACRO(x) nu_macro_fn(x)\n";
    std::ofstream(ann) << "skip nu_hid*\nfrobnicate x\n";
    std::string out = dir + "/odd.gen.cpp", counts = dir + "/odd_counts.txt";
    std::string cmd = "python3 " KL_SOURCE_DIR "/tools/gen_nuzo.py " + out + " " + counts + " " + ann + " " + hdr +
                      " " + dir + "/missing.h 2>/dev/null >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    auto got = read_counts(counts);
    EXPECT_EQ(got["records"], 3);   // nu_shade_pick, nu_thing_make (a record by value), nu_cb_get
    EXPECT_EQ(got["skipped"], 4);   // unknown result, variadic, 11 parameters, annotation
    EXPECT_EQ(got["structs"], 3);   // nu_thing_t and the binding's C_Pointer and _nu_kl_int_wrapper
    EXPECT_EQ(got["fields"], 7);    // a, the bit field b, and the five of the binding's own records
    EXPECT_EQ(got["fields_skipped"], 1);
    EXPECT_EQ(got["enums"], 1);
    EXPECT_EQ(got["enum_members"], 2);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("kl_nu_w_u8__u32_b"), std::string::npos);
    EXPECT_NE(text.str().find("case KLQ_b: dest[0] = kl_int_from_uword((kl_uint_t)(r->b) & 0x7u)"), std::string::npos);
    EXPECT_EQ(text.str().find("nu_commented"), std::string::npos);
}
