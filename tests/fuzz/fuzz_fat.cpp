// Fuzz target: a FAT volume over any image mounts, lists, reads and takes a
// few changes with at worst an OSError, never a crash, an overrun or a hang.
// The first byte picks the sector size (512 << (byte & 3)); the rest is the
// image, padded with zeros to 64 sectors.
#include <cstdint>
#include "tests/fuzz/fuzz_runtime.h"
#include "tests/fuzz/fuzz_script.h"

namespace {

// Runs a fixed script against a block device held in a bytearray, whose contents come from the
// fuzz input. For each input run_one sets two script globals, SS and IMG; go() wraps them in a
// Dev, mounts it, walks the tree, tries a series of changes and walks again.
constexpr size_t kHeapSize = 32u << 20;
kl_qstr_t g_name;

// Dev takes its sector count from the image, from bytes 19-20 or, if those give zero, bytes 32-34,
// held between 64 and 8192: 0x40, 0x0B gives 2880. Access past the end raises OSError. The limits
// on depth and entries keep walk finite when directories loop. Each change has its own try, so one
// failure doesn't skip the rest.
const char kScript[] =
    "import vfs\n"
    "class Dev:\n"
    "    def __init__(self, ss, data):\n"
    "        self.ss = ss\n"
    "        self.data = bytearray(data)\n"
    "        n = 64\n"
    "        if len(data) >= 36:\n"
    "            n = max(n, min(8192, data[19] | data[20] << 8 or data[32] | data[33] << 8 | data[34] << 16))\n"
    "        if len(self.data) < n * ss:\n"
    "            self.data.extend(bytes(n * ss - len(self.data)))\n"
    "    def readblocks(self, n, buf, off=0):\n"
    "        a = n * self.ss + off\n"
    "        if a + len(buf) > len(self.data):\n"
    "            raise OSError(5)\n"
    "        buf[:] = self.data[a:a + len(buf)]\n"
    "    def writeblocks(self, n, buf, off=0):\n"
    "        a = n * self.ss + off\n"
    "        if a + len(buf) > len(self.data):\n"
    "            raise OSError(5)\n"
    "        self.data[a:a + len(buf)] = buf\n"
    "    def ioctl(self, op, arg):\n"
    "        if op == 4: return len(self.data) // self.ss\n"
    "        if op == 5: return self.ss\n"
    "def walk(fs, p, depth):\n"
    "    n = 0\n"
    "    for name, kind, _, size in fs.ilistdir(p):\n"
    "        n += 1\n"
    "        if n > 200: break\n"
    "        q = p + '/' + name\n"
    "        try:\n"
    "            if kind == 0x4000:\n"
    "                if depth < 4: walk(fs, q, depth + 1)\n"
    "            else:\n"
    "                fs.stat(q)\n"
    "                with fs.open(q, 'rb') as f:\n"
    "                    f.read(70000)\n"
    "        except OSError:\n"
    "            pass\n"
    "def go():\n"
    "    fs = vfs.VfsFat(Dev(SS, IMG))\n"
    "    fs.statvfs('/')\n"
    "    walk(fs, '', 0)\n"
    "    for op in (lambda: fs.mkdir('/new dir'), lambda: fs.open('/new dir/f.txt', 'w').write('x' * 1500),\n"
    "               lambda: fs.rename('/new dir', '/moved'), lambda: fs.remove('/moved/f.txt'),\n"
    "               lambda: fs.chdir('/moved'), lambda: fs.getcwd()):\n"
    "        try:\n"
    "            op()\n"
    "        except OSError:\n"
    "            pass\n"
    "    walk(fs, '', 0)\n"
    "go()\n";

__attribute__((noinline)) void run_one(const uint8_t *data, size_t size) {
    // Without a first byte there is no sector size to read, and size - 1 below would wrap round.
    if (size == 0) return;
    kl_fuzz_run_script(g_name, kScript, sizeof kScript - 1, [&](kl_value_t globals) {
        // A first byte of 6 gives 6 & 3 = 2, so 2048-byte sectors; the largest is 4096.
        kl_dict_put(globals, kl_qstr_value(kl_qstr_intern_cstr("SS")), kl_small(512 << (data[0] & 3)));
        // At most 1 MiB of the input becomes the image. A one-byte input gives an empty one, which
        // Dev fills out with zeros.
        kl_dict_put(globals, kl_qstr_value(kl_qstr_intern_cstr("IMG")),
                    kl_bytes_make(reinterpret_cast<const char *>(data + 1), size - 1 > (1u << 20) ? 1u << 20 : size - 1));
    });
}

}  // namespace

KL_FUZZ_TARGET(kHeapSize, g_name, run_one)
