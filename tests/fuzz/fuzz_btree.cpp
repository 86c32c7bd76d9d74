// Fuzz target: any byte string as a database file opens, iterates and takes
// puts and deletes with at worst an OSError, never a crash, an overrun or a
// hang.
#include <cstdint>
#include "tests/fuzz/fuzz_runtime.h"
#include "tests/fuzz/fuzz_script.h"

namespace {

constexpr size_t kHeapSize = 32u << 20;
kl_qstr_t g_name;

const char kScript[] =
    "import btree, io\n"
    "def go():\n"
    "    f = io.BytesIO(DATA)\n"
    "    db = btree.open(f, cachesize=4096)\n"
    "    try:\n"
    "        n = 0\n"
    "        for k, v in db.items():\n"
    "            n += 1\n"
    "            if n > 2000: break\n"
    "        for k in db.keys(b'a', b'm', btree.DESC | btree.INCL):\n"
    "            n += 1\n"
    "            if n > 4000: break\n"
    "        for i in range(40):\n"
    "            db[b'key%d' % i] = b'v' * (i * 37)\n"
    "        for i in range(0, 40, 3):\n"
    "            try:\n"
    "                del db[b'key%d' % i]\n"
    "            except KeyError:\n"
    "                pass\n"
    "        db.get(b'key5')\n"
    "        db.flush()\n"
    "    finally:\n"
    "        try:\n"
    "            db.close()\n"
    "        except OSError:\n"
    "            pass\n"
    "go()\n";

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    kl_fuzz_run_script(g_name, kScript, sizeof kScript - 1, [&](kl_value_t globals) {
        kl_dict_put(globals, kl_qstr_value(kl_qstr_intern_cstr("DATA")),
                    kl_bytes_make(reinterpret_cast<const char *>(data), size));
    });
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
