// SHA-256 of 10 MB, in one update and in 4 KiB updates: mbedTLS called
// from C here, then hashlib under kelbo and under /usr/bin/python3 (the
// script bench/_sha256_time.py times itself); prints both ratios of kelbo.
#include <mbedtls/sha256.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

// Times the same hashing in three places and compares the seconds. main has time_c hash one buffer
// in C, then run_script starts the timing script under each interpreter and picks two times out of
// its output. If either script run fails, main returns 1 without printing ratios.
static double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Keeps the fastest of five runs, context setup included. A step of len makes one update; a step
// of 0 would never end.
static double time_c(const unsigned char *data, size_t len, size_t step, unsigned char *out) {
    double best = 1e30;
    for (int r = 0; r < 5; r++) {
        double t0 = now_s();
        mbedtls_sha256_context ctx;
        mbedtls_sha256_init(&ctx);
        mbedtls_sha256_starts_ret(&ctx, 0);
        // The last update takes the rest: 10,000 bytes by 4,096 go in as 4,096, 4,096 and 1,808.
        for (size_t i = 0; i < len; i += step) mbedtls_sha256_update_ret(&ctx, data + i, len - i < step ? len - i : step);
        mbedtls_sha256_finish_ret(&ctx, out);
        mbedtls_sha256_free(&ctx);
        double t = now_s() - t0;
        if (t < best) best = t;
    }
    return best;
}

// Runs a command; reads the "one" and "split" seconds it prints.
static bool run_script(const std::string &cmd, double *one, double *split) {
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return false;
    char name[16], digest[32];
    double t;
    // Value 1 marks the "one" line and 2 the "split" line, so 3 means both were read.
    int found = 0;
    while (fscanf(p, "%15s %lf %31s", name, &t, digest) == 3) {
        if (strcmp(name, "one") == 0) *one = t, found |= 1;
        if (strcmp(name, "split") == 0) *split = t, found |= 2;
    }
    // pclose comes first, so the child is waited for even when a line is absent.
    return pclose(p) == 0 && found == 3;
}

int main() {
    const size_t len = 10 * 1024 * 1024;
    unsigned char *data = static_cast<unsigned char *>(malloc(len));
    for (size_t i = 0; i < len; i++) data[i] = (unsigned char)i;
    unsigned char d1[32], d2[32];
    double c_one = time_c(data, len, len, d1), c_split = time_c(data, len, 4096, d2);
    free(data);

    char exe[4096];
    // readlink adds no terminating zero, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) return 1;
    exe[n] = 0;
    std::string dir(exe);
    dir = dir.substr(0, dir.rfind('/'));
    std::string src(__FILE__);
    // From bench/sha256.cpp this gives bench/_sha256_time.py; a relative __FILE__ therefore needs
    // the matching working directory.
    std::string script = src.substr(0, src.rfind('/')) + "/_sha256_time.py";
    double k_one, k_split, p_one, p_split;
    if (!run_script(dir + "/kelbo -X heapsize=64M " + script, &k_one, &k_split) ||
        !run_script("/usr/bin/python3 " + script, &p_one, &p_split)) {
        printf("sha256: a script run failed\n");
        return 1;
    }
    printf("sha256 10 MB one update:  C %.4f s, kelbo %.4f s, python3 %.4f s; kelbo/C %.2f, kelbo/python3 %.2f\n",
           c_one, k_one, p_one, k_one / c_one, k_one / p_one);
    printf("sha256 10 MB 4 KiB steps: C %.4f s, kelbo %.4f s, python3 %.4f s; kelbo/C %.2f, kelbo/python3 %.2f\n",
           c_split, k_split, p_split, k_split / c_split, k_split / p_split);
    return 0;
}
