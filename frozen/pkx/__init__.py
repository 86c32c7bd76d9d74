# The package installer: fetches packages over HTTP(S) into a library
# directory, from a package index (descriptions naming files by content hash,
# and dependencies), from a description or single file at any URL, or from a
# github:/gitlab: repository reference. Files named by hash are verified
# before they take their place; every path is checked before anything is
# fetched.
import sys
import os
import requests

__version__ = "0.3.0"

# The index used when none is given.
_PACKAGE_INDEX = "https://packages.kelbo.org/pkx"
_CHUNK_SIZE = 128
_HEX = "0123456789abcdef"


def _ensure_path_exists(path):
    split = path.split("/")

    # Handle paths starting with "/".
    if not split[0]:
        split.pop(0)
        split[0] = "/" + split[0]

    prefix = ""
    for i in range(len(split) - 1):
        prefix += split[i]
        try:
            os.stat(prefix)
        except OSError:
            os.mkdir(prefix)
        prefix += "/"


# Copy from src (stream) to dest (function-taking-bytes).
def _chunk(src, dest):
    buf = memoryview(bytearray(_CHUNK_SIZE))
    while True:
        n = src.readinto(buf)
        if n == 0 or n is None:
            break
        dest(buf if n == _CHUNK_SIZE else buf[:n])


def _hex_digest(h):
    import binascii

    return str(binascii.hexlify(h.digest()), "ascii")


# Check if the file exists and has the expected hash prefix.
def _check_exists(path, short_hash):
    try:
        import hashlib

        with open(path, "rb") as f:
            hs256 = hashlib.sha256()
            _chunk(f, hs256.update)
            local_hash = _hex_digest(hs256)[: len(short_hash)]
            return local_hash == short_hash
    except Exception:
        return False


def _rewrite_url(url, branch=None):
    if not branch:
        branch = "HEAD"
    if url.startswith("github:"):
        url = url[7:].split("/")
        url = "https://raw.githubusercontent.com/" + url[0] + "/" + url[1] + "/" + branch + "/" + "/".join(url[2:])
    elif url.startswith("gitlab:"):
        url = url[7:].split("/")
        url = "https://gitlab.com/" + url[0] + "/" + url[1] + "/-/raw/" + branch + "/" + "/".join(url[2:])
    return url


def _is_url(package):
    for prefix in ("http://", "https://", "github:", "gitlab:"):
        if package.startswith(prefix):
            return True
    return False


# A path below the target: relative, without empty, "." or ".." parts.
def _check_path(path):
    if not isinstance(path, str) or not path or path.startswith("/"):
        ok = False
    else:
        ok = True
        for part in path.split("/"):
            if part in ("", ".", ".."):
                ok = False
    if not ok:
        print("Refusing path: {}".format(path))
    return ok


def _check_hash(short_hash):
    ok = isinstance(short_hash, str) and 0 < len(short_hash) <= 64
    if ok:
        for c in short_hash:
            if c not in _HEX:
                ok = False
    if not ok:
        print("Refusing hash: {}".format(short_hash))
    return ok


def _warn_http(url):
    if url.startswith("http://"):
        print("Warning: {} is fetched without TLS".format(url))


# Writes to a temporary name beside dest and renames it into place only when
# the body is complete (and, with a short hash, matches it).
def _download_file(url, dest, short_hash=None):
    response = requests.get(url)
    tmp = dest + ".pkx-part"
    written = False
    try:
        if response.status_code != 200:
            print("Error", response.status_code, "requesting", url)
            return False

        print("Copying:", dest)
        _ensure_path_exists(dest)
        import hashlib

        hs256 = hashlib.sha256()
        with open(tmp, "wb") as f:
            written = True

            def sink(data):
                f.write(data)
                hs256.update(data)

            _chunk(response.raw, sink)
        if short_hash is not None and _hex_digest(hs256)[: len(short_hash)] != short_hash:
            print("Hash mismatch:", dest)
            return False
        os.rename(tmp, dest)
        written = False
        return True
    finally:
        response.close()
        if written:
            try:
                os.remove(tmp)
            except OSError:
                pass


def _install_json(package_json_url, index, target, version, kbc, seen):
    url = _rewrite_url(package_json_url, version)
    response = requests.get(url)
    try:
        if response.status_code != 200:
            print("Package not found:", package_json_url)
            return False

        package_json = response.json()
    finally:
        response.close()
    secure = url.startswith("https://")
    hashes = package_json.get("hashes", ())
    urls = package_json.get("urls", ())
    deps = package_json.get("deps", ())
    # Every path and hash is checked before anything is fetched.
    for target_path, short_hash in hashes:
        if not _check_path(target_path) or not _check_hash(short_hash):
            return False
    for target_path, file_url in urls:
        if not _check_path(target_path):
            return False
        if secure and _rewrite_url(file_url, version).startswith("http://"):
            print("Refusing insecure URL: {}".format(file_url))
            return False
    for dep, dep_version in deps:
        if secure and dep.startswith("http://"):
            print("Refusing insecure URL: {}".format(dep))
            return False
    for target_path, short_hash in hashes:
        fs_target_path = target + "/" + target_path
        if _check_exists(fs_target_path, short_hash):
            print("Exists:", fs_target_path)
        else:
            file_url = "{}/file/{}/{}".format(index, short_hash[:2], short_hash)
            if not _download_file(file_url, fs_target_path, short_hash):
                print("File not found: {} {}".format(target_path, short_hash))
                return False
    for target_path, file_url in urls:
        if not _download_file(_rewrite_url(file_url, version), target + "/" + target_path):
            print("File not found: {} {}".format(target_path, file_url))
            return False
    for dep, dep_version in deps:
        if not _install_package(dep, index, target, dep_version, kbc, seen):
            return False
    return True


def _install_package(package, index, target, version, kbc, seen):
    # Each package is installed once per run, which also ends dependency loops.
    if package in seen:
        return True
    seen.add(package)
    if _is_url(package):
        if package.endswith(".py") or package.endswith(".kbc"):
            name = package[package.rfind("/") + 1:]
            if not _check_path(name):
                return False
            print("Downloading {} to {}".format(package, target))
            return _download_file(_rewrite_url(package, version), target + "/" + name)
        else:
            if not package.endswith(".json"):
                if not package.endswith("/"):
                    package += "/"
                package += "package.json"
            print("Installing {} to {}".format(package, target))
    else:
        if not version:
            version = "latest"
        print("Installing {} ({}) from {} to {}".format(package, version, index, target))

        kind = "py"
        if kbc and hasattr(sys.implementation, "_kbc"):
            kind = sys.implementation._kbc & 0xFF

        package = "{}/package/{}/{}/{}.json".format(index, kind, package, version)

    return _install_json(package, index, target, version, kbc, seen)


def install(package, index=None, target=None, version=None, kbc=True):
    if not target:
        for p in sys.path:
            if p.endswith("/lib"):
                target = p
                break
        else:
            print("Unable to find lib dir in sys.path")
            return

    if not index:
        index = _PACKAGE_INDEX
    else:
        index = index.rstrip("/")
        _warn_http(index)
    if _is_url(package):
        _warn_http(package)

    if _install_package(package, index, target, version, kbc, set()):
        print("Done")
    else:
        print("Package may be partially installed")
