# Short names, long-name entries and name lookup, seen in the raw root
# directory of a small volume.
import vfs
from _fatdev import RAMBlockDev

dev = RAMBlockDev(512, 64)
vfs.VfsFat.mkfs(dev)
fs = vfs.VfsFat(dev)
b = dev.data
root = (b[14] | b[15] << 8) + b[16] * (b[22] | b[23] << 8)
print("layout", b[13], b[19] | b[20] << 8, fs.statvfs("/")[2])


def entries():
    """The root's entries: short ones as (name, case flags), long-name pieces as 'L' + order."""
    out = []
    for i in range(512):
        e = b[root * 512 + i * 32:root * 512 + i * 32 + 32]
        if e[0] == 0:
            break
        if e[0] == 0xE5:
            continue
        out.append("L%02x" % e[0] if e[11] == 0x0F else ("".join(chr(c) for c in e[:11]), e[12]))
    return out


def fresh(*names):
    for name in [n for n, _, _, _ in fs.ilistdir("/")]:
        fs.remove(name)
    for n in names:
        fs.open(n, "w").close()
    return entries()


print(fresh("README.TXT", "readme2.txt", "ReadMe3.txt"))
print(fresh("a.tar.gz", "a tar.gz", "a..tar.gz", "a.t.ar.gz", " a.tar.gz", "a.ta.r.gz"))
print(fresh("x" * 13, "y" * 14))
print(fresh("name.", "  two spaces"))
print(fresh("plus+comma,semi;eq=br[]"))
print(" | ".join(sorted(n for n, _, _, _ in fs.ilistdir())))
# Case-insensitive lookup, also beyond ASCII; the name keeps its first form.
fresh("readme.txt", "Çafé.TXT")
print(fs.stat("README.TXT")[6], fs.stat("çAFÉ.txt")[6], " | ".join(sorted(n for n, _, _, _ in fs.ilistdir())))
# Names outside the code page and above U+FFFF are kept as written.
fresh("日本語.txt", "emoji 😀.bin", "€uro")
print(entries())
print(" | ".join(sorted(n for n, _, _, _ in fs.ilistdir())), fs.stat("emoji 😀.bin")[0])
print(sorted(n for n, _, _, _ in fs.ilistdir(b"/")) == sorted(n.encode() for n, _, _, _ in fs.ilistdir("/")))
# Directory paths and the current directory.
fresh()
fs.mkdir("Première")
fs.mkdir("Première/deux")
fs.chdir("/Première/deux")
print(fs.getcwd())
fs.chdir("..")
print(fs.getcwd())
fs.chdir("deux/../../Première/./deux")
print(fs.getcwd())
fs.chdir("/..")
print(fs.getcwd())
fs.chdir("/")
print(fs.stat("/Première/..")[0], fs.stat("Première/deux/..")[0])
