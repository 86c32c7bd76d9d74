// The termios module: host terminal attributes as lists.
#include <cerrno>
#include <cstring>
#include <termios.h>

#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// The control characters that hold counts rather than characters.
static bool kl_termios_cc_is_count(size_t i) { return i == VTIME || i == VMIN; }

static int kl_termios_fd(kl_value_t v) { return (int)kl_value_to_int(v); }

// [iflag, oflag, cflag, lflag, ispeed, ospeed, cc]
static kl_value_t kl_termios_tcgetattr(kl_value_t fd) {
    struct termios t;
    if (tcgetattr(kl_termios_fd(fd), &t) != 0) kl_throw_os_error(errno);
    // Earlier entries wait in this stack array while kl_bytes_make allocates the later ones; a
    // collection in between finds them because it scans this thread's stack.
    kl_value_t cc[NCCS];
    for (size_t i = 0; i < NCCS; i++) {
        char c = (char)t.c_cc[i];
        // The cast through uint8_t undoes the sign of char: a VMIN of 200 is -56 in c and comes
        // out as 200 again.
        cc[i] = kl_termios_cc_is_count(i) ? kl_small((uint8_t)c) : kl_bytes_make(&c, 1);
    }
    // kl_termios_tcsetattr reads the same seven positions, so a list from here can be edited and
    // handed back; change the order in both or in neither.
    kl_value_t items[7] = {
        kl_int_from_uword(t.c_iflag), kl_int_from_uword(t.c_oflag), kl_int_from_uword(t.c_cflag),
        kl_int_from_uword(t.c_lflag), kl_int_from_uword(cfgetispeed(&t)), kl_int_from_uword(cfgetospeed(&t)),
        kl_list_make(NCCS, cc)};
    return kl_list_make(7, items);
}

static tcflag_t kl_termios_flag(kl_value_t v) { return (tcflag_t)kl_value_to_int_wrap(v); }

// tcsetattr(fd, when, attributes): the whole list is checked before the
// host sees any of it.
static kl_value_t kl_termios_tcsetattr(kl_value_t fd, kl_value_t when, kl_value_t attrs) {
    // The type pointer is compared exactly, so an instance of a list subclass is refused too.
    if (kl_type_of(attrs) != &kl_type_list) kl_throw_type_error(KL_MSG("attributes must be a list of 7 items"));
    size_t n;
    kl_value_t *items;
    kl_list_items(attrs, &n, &items);
    if (n != 7) kl_throw_type_error(KL_MSG("attributes must be a list of 7 items"));
    kl_value_t ccv = items[6];
    size_t ncc;
    kl_value_t *cc;
    if (kl_type_of(ccv) != &kl_type_list) kl_throw_type_error(KL_MSG("cc must be a list of 32 items"));
    kl_list_items(ccv, &ncc, &cc);
    if (ncc != NCCS) kl_throw_type_error(KL_MSG("cc must be a list of 32 items"));
    struct termios t;
    // Fields with no place in the list, such as the line discipline, reach the host as zero
    // instead of stack leftovers.
    memset(&t, 0, sizeof t);
    t.c_iflag = kl_termios_flag(items[0]);
    t.c_oflag = kl_termios_flag(items[1]);
    t.c_cflag = kl_termios_flag(items[2]);
    t.c_lflag = kl_termios_flag(items[3]);
    speed_t ispeed = (speed_t)kl_value_to_int_wrap(items[4]);
    speed_t ospeed = (speed_t)kl_value_to_int_wrap(items[5]);
    for (size_t i = 0; i < NCCS; i++) {
        if (kl_termios_cc_is_count(i)) {
            t.c_cc[i] = (cc_t)kl_value_to_int_wrap(cc[i]);
            continue;
        }
        if (!kl_is_str(cc[i]) && !kl_is_bytes(cc[i])) kl_throw_type_error(KL_MSG("cc item must be str or bytes"));
        size_t len;
        const uint8_t *d = kl_str_data(cc[i], &len);
        if (len == 0) kl_throw_type_error(KL_MSG("cc item is empty"));
        // Only the first byte counts: b"\x03ab" sets the character to 3.
        t.c_cc[i] = d[0];
    }
    // On Linux the speed calls also write bits into c_cflag, so they must follow the flag
    // assignments above, which would otherwise overwrite them.
    if (cfsetispeed(&t, ispeed) != 0 || cfsetospeed(&t, ospeed) != 0) kl_throw_os_error(errno);
    if (tcsetattr(kl_termios_fd(fd), (int)kl_value_to_int(when), &t) != 0) kl_throw_os_error(errno);
    return KL_NONE;
}

// Raw input and output: no input processing, no output processing, 8-bit
// characters, no local modes, reads of at least one byte. Unread input is
// discarded.
static kl_value_t kl_termios_setraw(kl_value_t fd) {
    // Nothing is saved here and raw_active in the line editor's code stays 0, so the exit hooks do
    // not undo this mode. A script that wants its settings back must call tcgetattr first and pass
    // that list to tcsetattr.
    int d = kl_termios_fd(fd);
    struct termios t;
    if (tcgetattr(d, &t) != 0) kl_throw_os_error(errno);
    t.c_iflag &= ~(tcflag_t)(IXON | ICRNL | ISTRIP | INPCK | BRKINT);
    // Unlike kl_port_terminal_raw, this also stops output processing, so a newline is no longer
    // expanded to CR LF.
    t.c_oflag = 0;
    t.c_cflag = (t.c_cflag & ~(tcflag_t)(CSIZE | PARENB)) | CS8;
    // With ISIG, ICANON and ECHO cleared, Ctrl-C arrives as byte 3 and raises no signal.
    t.c_lflag = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(d, TCSAFLUSH, &t) != 0) kl_throw_os_error(errno);
    return KL_NONE;
}

KL_CFUNC_1(kl_termios_tcgetattr_obj, kl_termios_tcgetattr);
KL_CFUNC_3(kl_termios_tcsetattr_obj, kl_termios_tcsetattr);
KL_CFUNC_1(kl_termios_setraw_obj, kl_termios_setraw);

static constinit const kl_hashmap_slot_t kl_module_termios_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_termios)},
    KL_MEMBER(KLQ_tcgetattr, kl_termios_tcgetattr_obj),
    KL_MEMBER(KLQ_tcsetattr, kl_termios_tcsetattr_obj),
    KL_MEMBER(KLQ_setraw, kl_termios_setraw_obj),
    {kl_qstr_value(KLQ_TCSANOW), kl_small(TCSANOW)},
    {kl_qstr_value(KLQ_B9600), kl_small(B9600)},
    {kl_qstr_value(KLQ_B57600), kl_small(B57600)},
    {kl_qstr_value(KLQ_B115200), kl_small(B115200)},
};
// The error texts above spell out 32, and scripts must index cc by number, since the table exports
// neither VMIN nor VTIME.
static_assert(NCCS == 32 && VTIME == 5 && VMIN == 6);
// A const object at namespace scope has internal linkage unless it is first declared extern.
extern const kl_module_t kl_module_termios;
KL_MODULE(kl_module_termios, kl_module_termios_table);
