raise AssertionError("a file named sys.py was imported")
