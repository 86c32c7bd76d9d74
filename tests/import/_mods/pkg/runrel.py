# Run by -m pkg.runrel: relative imports resolve through the dotted name.
from . import helper

if __name__ == "__main__":
    raise SystemExit(helper.H)
