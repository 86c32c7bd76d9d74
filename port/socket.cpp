// The socket module: host sockets with raw address bytes, the stream
// protocol over them, and the numeric address helpers.
//
// Blocking calls that a signal interrupts run the pending work and go on.
// A socket with a timeout keeps one deadline per call: after an
// interruption it waits (poll) only for the time left, so signals arriving
// more often than the timeout cannot stretch it.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/binary.h"
#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "core/stream.h"
#include "port/port.h"
#include "port/vfs.h"

// Wraps one host socket descriptor per object and exposes it twice: through methods that raise on
// failure, and through stream callbacks that hand back an error code. Receives, sends and accepts
// run their host call inside a retry loop, which runs pending work after a signal and turns an
// expired timeout into ETIMEDOUT; connect has its own wait, because it must not be repeated. The
// loop relies on the mode and timeout stored in the object, so these have to match what the host
// descriptor was last told. Addresses cross the boundary as raw sockaddr bytes, which the module
// functions at the end produce or take apart. The tables at the bottom bind all this to names.
struct kl_socket_obj_t {
    kl_objhead_t base;
    // Set to -1 once closed, which makes a second close do nothing and lets host calls on a closed
    // socket fail with EBADF.
    int32_t fd;
    uint8_t blocking;           // 1 blocking (also with a timeout), 0 non-blocking
    // Copy of the host's receive and send timeouts in microseconds, needed to compute deadlines.
    // It survives a switch to non-blocking, so a later setblocking(True) finds host and object
    // still in agreement.
    int64_t timeout_us;         // the timeout set by settimeout; 0 none
};

// Declared ahead because the constructor path needs the type's address while its record, at the
// end, needs the functions. A const object would otherwise have internal linkage in C++.
extern const kl_type_t kl_type_socket;

static kl_socket_obj_t *kl_socket_rec(kl_value_t v) { return kl_ptr<kl_socket_obj_t>(v); }

// ---------------------------------------------------------------------------
// Waiting with a deadline

// The deadline of one call, taken when it first has to wait again.
struct kl_socket_wait_t {
    kl_uint_t deadline_us;
    bool started;
};

// After an interruption: waits until the descriptor is ready for `events`
// within what is left of the socket's timeout. False when the time is up.
static bool kl_socket_wait_ready(kl_socket_obj_t *s, short events, kl_socket_wait_t *w, int64_t timeout_us) {
    // Without a timeout there is nothing to measure: the caller simply repeats its call, which
    // blocks by itself.
    if (timeout_us <= 0) return true;
    // Set once per call and kept across further interruptions. Restarting it here on each signal
    // would let frequent signals extend the wait forever.
    if (!w->started) {
        w->started = true;
        w->deadline_us = kl_port_ticks_us() + (kl_uint_t)timeout_us;
    }
    for (;;) {
        // The subtraction is done unsigned and then read as signed, so a deadline already passed
        // gives a negative number rather than a huge one.
        kl_int_t left_us = (kl_int_t)(w->deadline_us - kl_port_ticks_us());
        if (left_us <= 0) return false;
        struct pollfd pfd = {s->fd, events, 0};
        // Rounds up to whole milliseconds: 1500 us left gives 2 ms and 1 us gives 1 ms. Rounding
        // down would turn the last fraction into a poll of 0 ms and spin until the deadline.
        int r = poll(&pfd, 1, (int)((left_us + 999) / 1000));
        // Also taken for error or hang-up events, which poll reports unasked. The repeated host
        // call then returns the actual error.
        if (r > 0) return true;
        if (r == 0) continue;   // rounding: the loop head decides
        if (errno != EINTR) return true;  // the call itself reports the error
        // May raise, for example KeyboardInterrupt, and then leaves the loop and the calling
        // method. If it returns, the time left is computed afresh.
        kl_pending_run(1);
    }
}

// Runs a host call until it succeeds or fails other than by interruption.
// EAGAIN of a blocking socket (its timeout expired) becomes ETIMEDOUT.
// Returns the call's result, or -1 with the error in *err.
template <typename F>
static ssize_t kl_socket_retry(kl_socket_obj_t *s, short events, int *err, F call) {
    kl_socket_wait_t w = {0, false};
    // The deadline is fixed before the first attempt, so time spent inside a call that is later
    // interrupted counts against the timeout.
    if (s->timeout_us > 0) {
        w.started = true;
        w.deadline_us = kl_port_ticks_us() + (kl_uint_t)s->timeout_us;
    }
    for (;;) {
        ssize_t r = call();
        if (r >= 0) return r;
        // Saved at once, since the pending work run below may make host calls that overwrite
        // errno.
        int e = errno;
        if (e == EINTR) {
            kl_pending_run(1);
            // The descriptor is polled before the call is repeated, because the host would start
            // its own full timeout again on each new call. With a 5 s timeout and a signal after 3
            // s, only about 2 s of waiting remain.
            if (kl_socket_wait_ready(s, events, &w, s->timeout_us)) continue;
            e = ETIMEDOUT;
        } else if (e == EAGAIN && s->blocking) {
            e = ETIMEDOUT;
        }
        *err = e;
        return -1;
    }
}

// For methods called directly from scripts, which report failure by raising. The stream callbacks
// use the plain version, since their protocol passes the code back through errcode.
template <typename F>
static ssize_t kl_socket_retry_or_raise(kl_socket_obj_t *s, short events, F call) {
    int err = 0;
    ssize_t r = kl_socket_retry(s, events, &err, call);
    if (r < 0) kl_throw_os_error(err);
    return r;
}

// ---------------------------------------------------------------------------
// Construction and the simple calls

static kl_value_t kl_socket_wrap(int fd) {
    kl_value_t obj = kl_new_instance_final(sizeof(kl_socket_obj_t), &kl_type_socket);
    kl_socket_obj_t *s = kl_socket_rec(obj);
    s->fd = fd;
    s->blocking = 1;
    s->timeout_us = 0;
    return obj;
}

// Arguments are family, type and protocol, all optional; with none the result is an IPv4 stream
// socket. Close-on-exec is set in the same host call, so no child process can inherit the
// descriptor in between.
static kl_value_t kl_socket_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 3, false));
    int af = n_pos > 0 ? (int)kl_value_to_int(args[0]) : AF_INET;
    int st = n_pos > 1 ? (int)kl_value_to_int(args[1]) : SOCK_STREAM;
    int proto = n_pos > 2 ? (int)kl_value_to_int(args[2]) : 0;
    int fd = socket(af, st | SOCK_CLOEXEC, proto);
    if (fd < 0) kl_throw_os_error(errno);
    return kl_socket_wrap(fd);
}

static void kl_socket_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<_socket %d>", (int)kl_socket_rec(obj)->fd);
}

static kl_value_t kl_socket_fileno(kl_value_t self) { return kl_small(kl_socket_rec(self)->fd); }

// The view is of raw sockaddr bytes, such as getaddrinfo returns in its last tuple item. Anything
// without a readable buffer raises.
static void kl_socket_addr_arg(kl_value_t addr, kl_bufview_t *view) {
    kl_value_get_view(addr, view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
}

static kl_value_t kl_socket_bind(kl_value_t self, kl_value_t addr) {
    kl_bufview_t view;
    kl_socket_addr_arg(addr, &view);
    if (bind(kl_socket_rec(self)->fd, static_cast<const sockaddr *>(view.buf), (socklen_t)view.len) != 0)
        kl_throw_os_error(errno);
    return KL_NONE;
}

// A blocking connect that a signal interrupts goes on in the background:
// it is waited for (writable, then its error) rather than repeated, within
// the socket's timeout.
static kl_value_t kl_socket_connect(kl_value_t self, kl_value_t addr) {
    kl_socket_obj_t *s = kl_socket_rec(self);
    kl_bufview_t view;
    kl_socket_addr_arg(addr, &view);
    if (connect(s->fd, static_cast<const sockaddr *>(view.buf), (socklen_t)view.len) == 0) return KL_NONE;
    int err = errno;
    // This test comes before the EINPROGRESS one on purpose. For a non-blocking socket EINPROGRESS
    // is the normal start of a connect and is reported as it is; for a blocking one it means the
    // send timeout ran out.
    if (!s->blocking) kl_throw_os_error(err);
    if (err == EINPROGRESS) kl_throw_os_error(ETIMEDOUT);
    if (err != EINTR) kl_throw_os_error(err);
    // From here on the host is still connecting. Calling connect again would fail with EALREADY or
    // EISCONN instead of giving the outcome.
    kl_pending_run(1);
    kl_socket_wait_t w = {0, false};
    for (;;) {
        if (s->timeout_us > 0) {
            if (!kl_socket_wait_ready(s, POLLOUT, &w, s->timeout_us)) kl_throw_os_error(ETIMEDOUT);
        } else {
            struct pollfd pfd = {s->fd, POLLOUT, 0};
            // With no timeout the wait is unlimited, and only a signal brings it back early; after
            // the pending work it polls again.
            if (poll(&pfd, 1, -1) < 0) {
                if (errno != EINTR) kl_throw_os_error(errno);
                kl_pending_run(1);
                continue;
            }
        }
        // Writable means only that the attempt has finished, successfully or not. SO_ERROR tells
        // which: 0 for connected, otherwise the error connect would have returned, such as
        // ECONNREFUSED.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) kl_throw_os_error(errno);
        if (so_error != 0) kl_throw_os_error(so_error);
        return KL_NONE;
    }
}

static kl_value_t kl_socket_listen(size_t n, const kl_value_t *args) {
    // The count n includes the socket itself, so n > 1 means a backlog was given. It is then
    // clamped to the range of a non-negative int before the narrowing cast.
    kl_int_t backlog = n > 1 ? kl_value_to_int(args[1]) : 128;
    if (backlog < 0) backlog = 0;
    if (backlog > 0x7fffffff) backlog = 0x7fffffff;
    if (listen(kl_socket_rec(args[0])->fd, (int)backlog) != 0) kl_throw_os_error(errno);
    return KL_NONE;
}

// An address the host wrote, held to the buffer it was given.
static kl_value_t kl_socket_addr_result(const kl_type_t *type, const uint8_t *buf, socklen_t len, size_t cap) {
    // The host reports the full length of the address even when it had to cut it. A reported 40
    // with a 32-byte buffer yields 32 bytes; copying 40 would read past the end.
    size_t n = len < cap ? (size_t)len : cap;
    if (type == &kl_type_bytearray) return kl_bytearray_copy(n, buf);
    return kl_bytes_make(reinterpret_cast<const char *>(buf), n);
}

static kl_value_t kl_socket_accept(kl_value_t self) {
    kl_socket_obj_t *s = kl_socket_rec(self);
    uint8_t addr[32];
    socklen_t len = sizeof addr;
    ssize_t fd = kl_socket_retry_or_raise(s, POLLIN, [&] {
        // The host overwrites this length, so each attempt must start again from the buffer's
        // size.
        len = sizeof addr;
        // The new descriptor gets close-on-exec here, since that flag is not carried over from the
        // listening socket.
        return (ssize_t)accept4(s->fd, reinterpret_cast<sockaddr *>(addr), &len, SOCK_CLOEXEC);
    });
    kl_value_t items[2] = {kl_socket_wrap((int)fd), kl_socket_addr_result(&kl_type_bytearray, addr, len, sizeof addr)};
    return kl_tuple_make(2, items);
}

// Rejects negatives before the conversion to an unsigned size, where -1 would become the largest
// possible request.
static size_t kl_socket_size_arg(kl_value_t v) {
    kl_int_t n = kl_value_to_int(v);
    if (n < 0) kl_throw_value_error(KL_MSG("negative buffer size"));
    return (size_t)n;
}

// The bytes received into a new object of the size asked for, not cleared
// first (its length then covers only what came); a much shorter result is
// copied into an object of its own size.
static kl_value_t kl_socket_recv_common(size_t n, const kl_value_t *args, bool want_from) {
    kl_socket_obj_t *s = kl_socket_rec(args[0]);
    size_t size = kl_socket_size_arg(args[1]);
    int flags = n > 2 ? (int)kl_value_to_int(args[2]) : 0;
    // Created before the host call so that data lands directly in the result. No reference to it
    // leaves this function until its final length is set, so the uncleared bytes are not seen.
    kl_value_t r = kl_strobj_new_filled(&kl_type_bytes, size);
    kl_heapstr_t *h = kl_ptr<kl_heapstr_t>(r);
    uint8_t *data = const_cast<uint8_t *>(h->data);
    uint8_t addr[128];
    socklen_t alen = sizeof addr;
    ssize_t got = kl_socket_retry_or_raise(s, POLLIN, [&] {
        alen = sizeof addr;
        return want_from ? recvfrom(s->fd, data, size, flags, reinterpret_cast<sockaddr *>(addr), &alen)
                         : recv(s->fd, data, size, flags);
    });
    // Asked for 4096, a result of 100 bytes is below 2048 and gets copied, so the large object
    // need not be kept alive for it. A result of 3000 stays in place, with its length shortened.
    if ((size_t)got < size / 2) {
        r = kl_bytes_make(reinterpret_cast<const char *>(data), (size_t)got);
    } else {
        h->len = (size_t)got;
        // Restores the terminating zero after the shortened content. With got equal to size this
        // writes one byte past the data, into the room the string object keeps for its terminator.
        data[got] = 0;
    }
    if (!want_from) return r;
    // The host gave no sender address, as happens with connected stream sockets. The second item
    // is then None rather than empty bytes.
    if (alen == 0) {
        kl_value_t items[2] = {r, KL_NONE};
        return kl_tuple_make(2, items);
    }
    kl_value_t items[2] = {r, kl_socket_addr_result(&kl_type_bytes, addr, alen, sizeof addr)};
    return kl_tuple_make(2, items);
}

static kl_value_t kl_socket_recv(size_t n, const kl_value_t *args) { return kl_socket_recv_common(n, args, false); }
static kl_value_t kl_socket_recvfrom(size_t n, const kl_value_t *args) { return kl_socket_recv_common(n, args, true); }

static kl_value_t kl_socket_send(size_t n, const kl_value_t *args) {
    kl_socket_obj_t *s = kl_socket_rec(args[0]);
    kl_bufview_t view;
    kl_value_get_view(args[1], &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    int flags = n > 2 ? (int)kl_value_to_int(args[2]) : 0;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // by default ends the process. The count returned may be less than the data's length; the
    // caller sends the rest.
    ssize_t r = kl_socket_retry_or_raise(s, POLLOUT, [&] { return send(s->fd, view.buf, view.len, flags | MSG_NOSIGNAL); });
    return kl_small(r);
}

// sendto(data, addr) or sendto(data, flags, addr)
static kl_value_t kl_socket_sendto(size_t n, const kl_value_t *args) {
    kl_socket_obj_t *s = kl_socket_rec(args[0]);
    kl_bufview_t view, addr;
    kl_value_get_view(args[1], &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    // With the socket counted, n is 3 for (data, addr) and 4 when flags sit between them. The
    // address is therefore taken from the last position.
    int flags = n > 3 ? (int)kl_value_to_int(args[2]) : 0;
    kl_socket_addr_arg(args[n - 1], &addr);
    ssize_t r = kl_socket_retry_or_raise(s, POLLOUT, [&] {
        return sendto(s->fd, view.buf, view.len, flags | MSG_NOSIGNAL, static_cast<const sockaddr *>(addr.buf),
                      (socklen_t)addr.len);
    });
    return kl_small(r);
}

static kl_value_t kl_socket_setsockopt(size_t n, const kl_value_t *args) {
    kl_socket_obj_t *s = kl_socket_rec(args[0]);
    int level = (int)kl_value_to_int(args[1]);
    int option = (int)kl_value_to_int(args[2]);
    kl_int_t iv;
    int r;
    // An integer is tried first and passed as a 32-bit int, the form most socket options take. Any
    // other value must offer a buffer, whose bytes go through unchanged, as for the struct of
    // SO_LINGER.
    if (kl_value_to_int_opt(args[3], &iv)) {
        int32_t v = (int32_t)iv;
        r = setsockopt(s->fd, level, option, &v, sizeof v);
    } else {
        kl_bufview_t view;
        kl_value_get_view(args[3], &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
        r = setsockopt(s->fd, level, option, view.buf, (socklen_t)view.len);
    }
    if (r != 0) kl_throw_os_error(errno);
    return KL_NONE;
}

// Reads the flags first so that only O_NONBLOCK changes. The stored mode is updated after the host
// accepted the change, because the retry loop interprets EAGAIN by it.
static void kl_socket_set_blocking(kl_socket_obj_t *s, bool blocking) {
    int fl = fcntl(s->fd, F_GETFL);
    if (fl < 0) kl_throw_os_error(errno);
    fl = blocking ? fl & ~O_NONBLOCK : fl | O_NONBLOCK;
    if (fcntl(s->fd, F_SETFL, fl) < 0) kl_throw_os_error(errno);
    s->blocking = blocking ? 1 : 0;
}

static kl_value_t kl_socket_setblocking(kl_value_t self, kl_value_t flag) {
    kl_socket_set_blocking(kl_socket_rec(self), kl_value_truth(flag));
    return KL_NONE;
}

// Splits microseconds into a timeval: 2500000 becomes 2 s and 500000 us. Zero in both fields
// switches the host timeout off. The stored value changes only when both options were set.
static void kl_socket_set_timeouts(kl_socket_obj_t *s, int64_t us) {
    struct timeval tv;
    tv.tv_sec = (time_t)(us / 1000000);
    tv.tv_usec = (suseconds_t)(us % 1000000);
    if (setsockopt(s->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        setsockopt(s->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        kl_throw_os_error(errno);
    s->timeout_us = us;
}

// None: no timeout, blocking. Zero: non-blocking, the timeouts left alone.
// Other seconds: both timeouts, blocking.
static kl_value_t kl_socket_settimeout(kl_value_t self, kl_value_t value) {
    kl_socket_obj_t *s = kl_socket_rec(self);
    bool blocking;
    if (value == KL_NONE) {
        kl_socket_set_timeouts(s, 0);
        blocking = true;
    } else {
        double secs = kl_value_to_double(value);
        // Written as a negated comparison so that NaN, for which every ordering test is false, is
        // refused together with negative numbers.
        if (!(secs >= 0)) kl_throw_value_error(KL_MSG("timeout must be non-negative"));
        // Keeps the conversion below in range: 1e12 seconds are 1e18 microseconds, which still
        // fits in 64 signed bits.
        if (secs > 1e12) secs = 1e12;
        if (secs == 0) {
            blocking = false;
        } else {
            // Microseconds to the nearest: a fraction that rounds up to a
            // whole second carries into the seconds.
            double whole = (double)(int64_t)secs;
            // For 1.9999996 the fraction gives 999999.6 + 0.5, cut to 1000000, and the sum is
            // exactly 2000000 us. That later splits into 2 s and 0 us, so the microsecond field
            // never reaches a million.
            int64_t us = (int64_t)whole * 1000000 + (int64_t)((secs - whole) * 1000000.0 + 0.5);
            // A tiny positive timeout such as 0.0000001 rounds to 0, which would mean no timeout
            // at all. One microsecond is the shortest wait that can be expressed.
            if (us == 0) us = 1;
            kl_socket_set_timeouts(s, us);
            blocking = true;
        }
    }
    // Skips the two fcntl calls when the mode already fits, for instance when one timeout replaces
    // another.
    if ((s->blocking != 0) != blocking) kl_socket_set_blocking(s, blocking);
    return KL_NONE;
}

// makefile(*args): open() over the descriptor with the arguments.
static kl_value_t kl_socket_makefile(size_t n, const kl_value_t *args) {
    kl_value_t argv[4];
    // The descriptor number takes the place of the file name and is not duplicated here, so the
    // new object refers to the same host socket.
    argv[0] = kl_small(kl_socket_rec(args[0])->fd);
    size_t m = n > 4 ? 4 : n;
    for (size_t i = 1; i < m; i++) argv[i] = args[i];
    return kl_io_open(m, argv, nullptr);
}

// ---------------------------------------------------------------------------
// Stream protocol

static kl_uint_t kl_socket_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    // Lets the generic read methods work on sockets. A result of 0 means the peer has finished
    // sending.
    kl_socket_obj_t *s = kl_socket_rec(obj);
    ssize_t r = kl_socket_retry(s, POLLIN, errcode, [&] { return read(s->fd, buf, size); });
    return r < 0 ? KL_STREAM_ERROR : (kl_uint_t)r;
}

static kl_uint_t kl_socket_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    kl_socket_obj_t *s = kl_socket_rec(obj);
    // Uses send rather than write, because only send can suppress SIGPIPE for the single call.
    ssize_t r = kl_socket_retry(s, POLLOUT, errcode, [&] { return send(s->fd, buf, size, MSG_NOSIGNAL); });
    return r < 0 ? KL_STREAM_ERROR : (kl_uint_t)r;
}

static kl_uint_t kl_socket_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_socket_obj_t *s = kl_socket_rec(obj);
    switch (request) {
        case KL_IOCTL_CLOSE:
            if (s->fd >= 0) {
                close(s->fd);
                // Forgotten right after closing, as the host may give the same number to the next
                // file opened. Closing by hand and again through __del__ then closes only once.
                s->fd = -1;
            }
            return 0;
        case KL_IOCTL_GET_FD:
            return (kl_uint_t)(kl_int_t)s->fd;
        case KL_IOCTL_POLL: {
            // The request and result use the host's own poll bits, so no translation is needed.
            // The zero timeout makes this a pure query that never waits.
            struct pollfd pfd = {s->fd, (short)(arg & (POLLIN | POLLOUT)), 0};
            if (poll(&pfd, 1, 0) <= 0) return 0;
            kl_uint_t r = (kl_uint_t)pfd.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP);
            // A descriptor that is not open gets a bit of its own, so the caller can tell it from
            // one that is merely not ready.
            if (pfd.revents & POLLNVAL) r |= KL_POLL_INVALID;
            return r;
        }
        default:
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
    }
}

// ---------------------------------------------------------------------------
// Module functions

static kl_value_t kl_socket_getaddrinfo(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    static constinit const kl_argspec_t specs[] = {
        {KLQ_host, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_port, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_family, KL_ARG_INT, 0, {.i = 0}},
        {KLQ_type, KL_ARG_INT, 0, {.i = 0}},
        {KLQ_proto, KL_ARG_INT, 0, {.i = 0}},
        {KLQ_flags, KL_ARG_OBJ, 0, {.v = KL_NONE}},
    };
    kl_argval_t v[6];
    kl_args_parse(n, args, kw, 6, specs, v);
    const char *host = v[0].v == KL_NONE ? nullptr : kl_str_cstr(v[0].v);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = (int)v[2].i;
    hints.ai_socktype = (int)v[3].i;
    hints.ai_protocol = (int)v[4].i;
    char port_text[16];
    const char *service;
    if (kl_is_str(v[1].v)) {
        // A text port may be a service name or digits. A number is masked to 16 bits and printed,
        // so 65616 becomes "80", and the resolver is told not to look for a service name.
        service = kl_str_cstr(v[1].v);
    } else {
        snprintf(port_text, sizeof port_text, "%u", (unsigned)(kl_value_to_int(v[1].v) & 0xffff));
        service = port_text;
        hints.ai_flags = AI_NUMERICSERV;
    }
    // Given flags replace the value set above instead of being combined with it.
    if (v[5].v != KL_NONE) hints.ai_flags = (int)kl_value_to_int(v[5].v);
    struct addrinfo *res = nullptr;
    int r = getaddrinfo(host, service, &hints, &res);
    // The resolver works on pointers into these strings. The references here keep the collector
    // from freeing them before it has returned.
    kl_keep_alive(v[0].v);
    kl_keep_alive(v[1].v);
    if (r != 0) kl_throw_fmt(&kl_type_OSError, KL_MSG("address lookup failed with resolver code %d"), r);
    kl_value_t list = kl_list_make(0, nullptr);
    // Turned into objects under a guard: the host's list must be freed
    // whatever happens.
    kl_guard_t guard;
    // A nonzero return means something raised while the list was being built. The resolver's
    // memory is outside the collector's reach, so it is freed by hand before the exception travels
    // on.
    if (kl_guard_push(&guard) != 0) {
        freeaddrinfo(res);
        kl_unwind(guard.value);
    }
    for (struct addrinfo *a = res; a != nullptr; a = a->ai_next) {
        kl_value_t items[5] = {
            kl_small(a->ai_family), kl_small(a->ai_socktype), kl_small(a->ai_protocol),
            a->ai_canonname != nullptr ? kl_str_interned(a->ai_canonname, strlen(a->ai_canonname)) : KL_NONE,
            kl_bytearray_copy(a->ai_addrlen, a->ai_addr)};
        kl_list_push(list, kl_tuple_make(5, items));
    }
    // The guard must be removed before the function returns, since it lives in this stack frame.
    kl_guard_pop();
    freeaddrinfo(res);
    return list;
}

// Returns 0 for an unknown family; the callers leave the refusal of such families to the host
// function.
static size_t kl_inet_size(int family) { return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0; }

static kl_value_t kl_socket_inet_pton(kl_value_t family, kl_value_t text) {
    int af = (int)kl_value_to_int(family);
    uint8_t buf[16];
    int r = inet_pton(af, kl_str_cstr(text), buf);
    kl_keep_alive(text);
    // A return of 0 means the text is not a valid address of this family and leaves errno unset,
    // so the code is supplied here. A negative return is an unknown family, with errno set.
    if (r == 0) kl_throw_os_error(EINVAL);
    if (r < 0) kl_throw_os_error(errno);
    return kl_bytes_make(reinterpret_cast<const char *>(buf), kl_inet_size(af));
}

static kl_value_t kl_socket_inet_ntop(kl_value_t family, kl_value_t packed) {
    int af = (int)kl_value_to_int(family);
    kl_bufview_t view;
    kl_value_get_view(packed, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    size_t need = kl_inet_size(af);
    // The length must match exactly, 4 or 16 bytes. For an unknown family nothing is copied and
    // inet_ntop fails with its own error.
    if (need != 0 && view.len != need) kl_throw_value_error(KL_MSG("packed address has the wrong length"));
    uint8_t in[16] = {0};
    memcpy(in, view.buf, need);
    char out[INET6_ADDRSTRLEN];
    if (inet_ntop(af, in, out, af == AF_INET ? 16 : 46) == nullptr) kl_throw_os_error(errno);
    return kl_str_make(out, strlen(out));
}

static uint32_t kl_be32(const uint8_t *p) { return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]; }

static kl_value_t kl_socket_sockaddr(kl_value_t addr) {
    kl_bufview_t view;
    kl_value_get_view(addr, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    const uint8_t *p = static_cast<const uint8_t *>(view.buf);
    // The family field must be present before it can be read, and it decides which longer minimum
    // applies below.
    if (view.len < 2) kl_throw_value_error(KL_MSG("address too short"));
    sa_family_t family;
    memcpy(&family, p, sizeof family);
    if (family == AF_INET) {
        if (view.len < 8) kl_throw_value_error(KL_MSG("address too short"));
        // The port is stored high byte first: bytes 0x1F and 0x90 give 0x1F90, which is 8080. The
        // four address bytes stay packed, ready for inet_ntop.
        kl_value_t items[3] = {kl_small(family), kl_bytes_make(reinterpret_cast<const char *>(p + 4), 4),
                               kl_small(((unsigned)p[2] << 8) | p[3])};
        return kl_tuple_make(3, items);
    }
    if (family == AF_INET6) {
        if (view.len < 28) kl_throw_value_error(KL_MSG("address too short"));
        kl_value_t items[5] = {kl_small(family), kl_bytes_make(reinterpret_cast<const char *>(p + 8), 16),
                               kl_small(((unsigned)p[2] << 8) | p[3]), kl_int_from_uword(kl_be32(p + 4)),
                               kl_int_from_uword(kl_be32(p + 24))};
        return kl_tuple_make(5, items);
    }
    // Other families, such as AF_UNIX, are returned as the family and everything after it,
    // uninterpreted.
    kl_value_t items[2] = {kl_small(family), kl_bytes_make(reinterpret_cast<const char *>(p + 2), view.len - 2)};
    return kl_tuple_make(2, items);
}

// ---------------------------------------------------------------------------
// Records

KL_CFUNC_1(kl_socket_fileno_obj, kl_socket_fileno);
// In these records the two numbers are the smallest and largest argument counts, with the socket
// itself included. The functions index args on the strength of them, so a changed signature needs
// both places changed.
KL_CFUNC_VAR(kl_socket_makefile_obj, 1, KL_ARGS_MAX_POS, kl_socket_makefile);
KL_CFUNC_2(kl_socket_connect_obj, kl_socket_connect);
KL_CFUNC_2(kl_socket_bind_obj, kl_socket_bind);
KL_CFUNC_VAR(kl_socket_listen_obj, 1, 2, kl_socket_listen);
KL_CFUNC_1(kl_socket_accept_obj, kl_socket_accept);
KL_CFUNC_VAR(kl_socket_recv_obj, 2, 3, kl_socket_recv);
KL_CFUNC_VAR(kl_socket_recvfrom_obj, 2, 3, kl_socket_recvfrom);
KL_CFUNC_VAR(kl_socket_send_obj, 2, 3, kl_socket_send);
KL_CFUNC_VAR(kl_socket_sendto_obj, 3, 4, kl_socket_sendto);
KL_CFUNC_VAR(kl_socket_setsockopt_obj, 4, 4, kl_socket_setsockopt);
KL_CFUNC_2(kl_socket_setblocking_obj, kl_socket_setblocking);
KL_CFUNC_2(kl_socket_settimeout_obj, kl_socket_settimeout);

// Reading, writing and closing are the shared stream methods, which reach the socket through the
// callbacks in kl_socket_ops. The other entries are the socket's own.
static constinit const kl_hashmap_slot_t kl_socket_member_table[] = {
    KL_MEMBER(KLQ_fileno, kl_socket_fileno_obj),
    KL_MEMBER(KLQ_makefile, kl_socket_makefile_obj),
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_connect, kl_socket_connect_obj),
    KL_MEMBER(KLQ_bind, kl_socket_bind_obj),
    KL_MEMBER(KLQ_listen, kl_socket_listen_obj),
    KL_MEMBER(KLQ_accept, kl_socket_accept_obj),
    KL_MEMBER(KLQ_recv, kl_socket_recv_obj),
    KL_MEMBER(KLQ_recvfrom, kl_socket_recvfrom_obj),
    KL_MEMBER(KLQ_send, kl_socket_send_obj),
    KL_MEMBER(KLQ_sendto, kl_socket_sendto_obj),
    KL_MEMBER(KLQ_setsockopt, kl_socket_setsockopt_obj),
    KL_MEMBER(KLQ_setblocking, kl_socket_setblocking_obj),
    KL_MEMBER(KLQ_settimeout, kl_socket_settimeout_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ___del__, kl_stream_close_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_socket_members = KL_CONST_DICT_INIT(kl_socket_member_table);

static constinit const kl_stream_ops_t kl_socket_ops = {kl_socket_read, kl_socket_write, kl_socket_ioctl, 0};

KL_TYPE(kl_type_socket, KLQ_socket, KL_TF_ITER_STREAM, (construct, kl_socket_construct), (print, kl_socket_print),
        (protocol, &kl_socket_ops), (members, &kl_socket_members));

KL_CFUNC_VAR(kl_socket_getaddrinfo_obj, 2, 6, kl_socket_getaddrinfo);
KL_CFUNC_2(kl_socket_inet_pton_obj, kl_socket_inet_pton);
KL_CFUNC_2(kl_socket_inet_ntop_obj, kl_socket_inet_ntop);
KL_CFUNC_1(kl_socket_sockaddr_obj, kl_socket_sockaddr);

// The constants come from the host's headers, so scripts pass values that go to the host calls
// without translation.
static constinit const kl_hashmap_slot_t kl_module_socket_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_socket)},
    KL_MEMBER(KLQ_socket, kl_type_socket),
    KL_MEMBER(KLQ_getaddrinfo, kl_socket_getaddrinfo_obj),
    KL_MEMBER(KLQ_inet_pton, kl_socket_inet_pton_obj),
    KL_MEMBER(KLQ_inet_ntop, kl_socket_inet_ntop_obj),
    KL_MEMBER(KLQ_sockaddr, kl_socket_sockaddr_obj),
    {kl_qstr_value(KLQ_AF_UNIX), kl_small(AF_UNIX)},
    {kl_qstr_value(KLQ_AF_INET), kl_small(AF_INET)},
    {kl_qstr_value(KLQ_AF_INET6), kl_small(AF_INET6)},
    {kl_qstr_value(KLQ_SOCK_STREAM), kl_small(SOCK_STREAM)},
    {kl_qstr_value(KLQ_SOCK_DGRAM), kl_small(SOCK_DGRAM)},
    {kl_qstr_value(KLQ_SOCK_RAW), kl_small(SOCK_RAW)},
    {kl_qstr_value(KLQ_MSG_DONTROUTE), kl_small(MSG_DONTROUTE)},
    {kl_qstr_value(KLQ_MSG_DONTWAIT), kl_small(MSG_DONTWAIT)},
    {kl_qstr_value(KLQ_SOL_SOCKET), kl_small(SOL_SOCKET)},
    {kl_qstr_value(KLQ_SO_BROADCAST), kl_small(SO_BROADCAST)},
    {kl_qstr_value(KLQ_SO_ERROR), kl_small(SO_ERROR)},
    {kl_qstr_value(KLQ_SO_KEEPALIVE), kl_small(SO_KEEPALIVE)},
    {kl_qstr_value(KLQ_SO_LINGER), kl_small(SO_LINGER)},
    {kl_qstr_value(KLQ_SO_REUSEADDR), kl_small(SO_REUSEADDR)},
};
extern const kl_module_t kl_module_socket;
KL_MODULE(kl_module_socket, kl_module_socket_table);
