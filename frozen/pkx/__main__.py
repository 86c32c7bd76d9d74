# The command line of the package installer: `-m pkx install [options] PACKAGE...`.
import sys

__version__ = "0.1.0"


def _main():
    if len(sys.argv) < 2:
        return
    if sys.argv[1] != "install":
        print('pkx: Unknown command "{}"'.format(sys.argv[1]))
        return
    import argparse
    from pkx import install

    parser = argparse.ArgumentParser()
    parser.add_argument("-t", "--target", help="Directory to install into")
    parser.add_argument("-i", "--index", help="URL of the package index")
    parser.add_argument("--kbc", action="store_true", help="download as compiled .kbc files (default)")
    parser.add_argument("--no-kbc", action="store_true", help="download as .py source files")
    parser.add_argument("package", nargs="+")
    args = parser.parse_args(sys.argv[2:])
    for package in args.package:
        version = None
        if "@" in package:
            package, version = package.split("@", 1)
        install(package, args.index, args.target, version, not args.no_kbc)


_main()
