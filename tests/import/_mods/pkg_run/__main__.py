# Run by -m pkg_run: the package is imported first, then this module as main.
import sys
import pkg_run

if __name__ == "__main__" and pkg_run.STARTED == 1 and "pkg_run" in sys.modules:
    raise SystemExit(8)
raise SystemExit(3)
