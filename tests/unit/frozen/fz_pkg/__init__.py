NAME = "fz_pkg"
