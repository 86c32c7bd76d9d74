# A toolkit drive letter over the interpreter's own files: the toolkit's
# file accesses under the letter (images, fonts, ...) become Python file
# operations. Each callback answers FS_RES.OK, or prints what went wrong and
# answers FS_RES.UNKNOWN (open: None, a null handle), so a failure never
# passes for success.
import struct
import sys
import nuzo


def _failed(exc, text):
    if isinstance(exc, OSError):
        exc = RuntimeError(text)
    sys.print_exception(exc)
    return nuzo.FS_RES.UNKNOWN


def _put_u32(ptr, n):
    ptr.__dereference__(4)[0:4] = struct.pack("<L", n)


def _fs_open_cb(drv, path, mode):
    if mode == nuzo.FS_MODE.WR:
        p_mode = "wb"
    elif mode == nuzo.FS_MODE.RD:
        p_mode = "rb"
    elif mode == nuzo.FS_MODE.WR | nuzo.FS_MODE.RD:
        p_mode = "rb+"
    else:
        sys.print_exception(RuntimeError("fs_open_callback() - open mode error, %s is invalid mode" % mode))
        return None
    try:
        f = open(path, p_mode)
    except Exception as e:
        _failed(e, "fs_open_callback(%s) exception: %s" % (path, e))
        return None
    return {"file": f, "path": path}


def _fs_close_cb(drv, fs_file):
    try:
        fs_file.__cast__()["file"].close()
    except Exception as e:
        return _failed(e, "fs_close_callback(%s) exception: %s" % (_path(fs_file), e))
    return nuzo.FS_RES.OK


def _fs_read_cb(drv, fs_file, buf, btr, br):
    try:
        f = fs_file.__cast__()["file"]
        if btr == 0:
            n = 0
        elif hasattr(f, "readinto"):
            # Straight into the toolkit's region: no copy of the data.
            n = f.readinto(buf.__dereference__(btr))
            if n is None:
                n = 0
        else:
            data = f.read(btr)
            n = len(data)
            buf.__dereference__(btr)[0:n] = data
        _put_u32(br, n)
    except Exception as e:
        return _failed(e, "fs_read_callback(%s) exception %s" % (_path(fs_file), e))
    return nuzo.FS_RES.OK


def _fs_write_cb(drv, fs_file, buf, btw, bw):
    try:
        n = fs_file.__cast__()["file"].write(bytes(buf.__dereference__(btw)[0:btw]))
        _put_u32(bw, btw if n is None else n)
    except Exception as e:
        return _failed(e, "fs_write_callback(%s) exception %s" % (_path(fs_file), e))
    return nuzo.FS_RES.OK


def _fs_seek_cb(drv, fs_file, pos, whence):
    try:
        fs_file.__cast__()["file"].seek(pos, whence)
    except Exception as e:
        return _failed(e, "fs_seek_callback(%s) exception %s" % (_path(fs_file), e))
    return nuzo.FS_RES.OK


def _fs_tell_cb(drv, fs_file, pos):
    try:
        _put_u32(pos, fs_file.__cast__()["file"].tell())
    except Exception as e:
        return _failed(e, "fs_tell_callback(%s) exception %s" % (_path(fs_file), e))
    return nuzo.FS_RES.OK


def _path(fs_file):
    try:
        return fs_file.__cast__()["path"]
    except Exception:
        return "?"


def fs_register(fs_drv, letter, cache_size=500):
    fs_drv.init()
    fs_drv.letter = ord(letter)
    fs_drv.open_cb = _fs_open_cb
    fs_drv.read_cb = _fs_read_cb
    fs_drv.write_cb = _fs_write_cb
    fs_drv.seek_cb = _fs_seek_cb
    fs_drv.tell_cb = _fs_tell_cb
    fs_drv.close_cb = _fs_close_cb
    if cache_size >= 0:
        fs_drv.cache_size = cache_size
    fs_drv.register()
