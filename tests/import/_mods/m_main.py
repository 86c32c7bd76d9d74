# Run by -m: exits with 7 when it runs as the main module.
import sys

if __name__ == "__main__" and sys.argv[0] == "m_main" and sys.argv[1:] == ["x", "y"]:
    raise SystemExit(7)
raise SystemExit(3)
