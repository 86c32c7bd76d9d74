// Fuzz target: any input read as a ".jpg" file through the image decoders
// must decode, refuse or stop without a crash, an overrun or a file left open.
#include "tests/fuzz/fuzz_image.h"

namespace {
__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    fuzz_image::run(data, size, fuzz_image::AS_FILE, "jpg");
}
}  // namespace

KL_FUZZ_TARGET(8u << 20, fuzz_image::g_name, run_one)
