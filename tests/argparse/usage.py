# The parser's own behaviour where it is not python3's: usage texts, a "?"
# option without a value taking its default, and the errors, each ending
# the program with status 2 (checked by child runs of this script).
# source only
import sys
import argparse

p = argparse.ArgumentParser(description="Install packages")
p.add_argument("-t", "--target", help="Directory to install into")
p.add_argument("-n", nargs=2, help="two values")
p.add_argument("--opt", nargs="?", default="dflt")
p.add_argument("--flag", action="store_true", help="a flag")
p.add_argument("package", nargs="+", help="what to install")

if sys.argv[1:2] == ["run"]:
    print(p.parse_args(sys.argv[2:]))
    sys.exit(0)

print(p.parse_args(["pkg", "--opt"]))
p.usage(False)
p.usage(True)
import os
for args in ("-h", "--help", "", "-t", "--bogus a", "-n x", "a -- -b", "a b c d -t x e"):
    print("$", args)
    status = os.system("%s usage.py run %s" % (sys.executable, args))
    print("status", status >> 8)
