INIT = "pkg"
