# The errno constants are the Linux numbers; errorcode maps them back.
import errno

table = [
    ("EPERM", 1), ("ENOENT", 2), ("EIO", 5), ("EBADF", 9), ("EAGAIN", 11), ("ENOMEM", 12),
    ("EACCES", 13), ("EEXIST", 17), ("ENODEV", 19), ("EISDIR", 21), ("EINVAL", 22),
    ("EOPNOTSUPP", 95), ("EADDRINUSE", 98), ("ECONNABORTED", 103), ("ECONNRESET", 104),
    ("ENOBUFS", 105), ("ENOTCONN", 107), ("ETIMEDOUT", 110), ("ECONNREFUSED", 111),
    ("EHOSTUNREACH", 113), ("EALREADY", 114), ("EINPROGRESS", 115),
]
for name, number in table:
    assert errno.__dict__[name] == number, name
    # Another implementation may name 95 by its alias ENOTSUP.
    assert errno.errorcode[number] in (name, "ENOTSUP" if number == 95 else name), name
assert errno.__name__ == "errno"
assert 100000 not in errno.errorcode
assert errno.ENOENT == 2 and errno.EINPROGRESS == 115
