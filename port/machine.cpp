// The machine module: physical memory through the host's memory device,
// pins implemented in Python (PinBase), an inverting pin wrapper (Signal),
// pulse timing, idle and soft reset.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "port/machine.h"
#include "port/port.h"
#include "port/vfs.h"

// ---------------------------------------------------------------------------
// Physical memory

struct kl_mem_obj_t {
    kl_objhead_t base;
    // Bytes moved by one access: 1, 2 or 4. It is also the alignment an address must have.
    uint32_t elem_size;
};

// Has to be a power of two: the address is split into page and offset by masking with this value
// less one.
constexpr size_t KL_MACHINE_PAGE = 4096;

// The device descriptor and the one page mapped from it. Mapping and every
// access happen under the lock, so two threads never reach through each
// other's page; a page is unmapped when another replaces it.
namespace {
constinit pthread_mutex_t mem_lock = PTHREAD_MUTEX_INITIALIZER;
constinit const char *mem_device = "/dev/mem";
// Stays -1 until the first memory access opens the device, so a program that touches no physical
// memory never opens it.
constinit int mem_fd = -1;
// Page offsets are multiples of 4096, so -1 can match none of them and stands for no page mapped.
constinit int64_t mem_page_offset = -1;
constinit uint8_t *mem_page = nullptr;

// Called with the lock held. Pointer and offset are reset together, so a mapping that fails
// afterwards leaves no stale page to be matched by the next access.
void mem_page_drop() {
    if (mem_page != nullptr) munmap(mem_page, KL_MACHINE_PAGE);
    mem_page = nullptr;
    mem_page_offset = -1;
}
}  // namespace

// Switches the device lazily: the old page and descriptor go now, and the new path is opened by
// the next access, which is also where a bad path is reported. Only the pointer is stored, so the
// string must stay valid as long as it is the current device.
void kl_machine_device_set(const char *path) {
    pthread_mutex_lock(&mem_lock);
    mem_page_drop();
    if (mem_fd >= 0) close(mem_fd);
    mem_fd = -1;
    mem_device = path;
    pthread_mutex_unlock(&mem_lock);
}

// Maps the page of the address (the lock is held); 0 or an errno value.
static int kl_machine_map_address(uint64_t addr, uint8_t **where) {
    if (mem_fd < 0) {
        int fd = open(mem_device, O_RDWR | O_SYNC | O_CLOEXEC);
        if (fd < 0) return errno;
        mem_fd = fd;
    }
    // Split of the address: 0x12345 lies in the page at 0x12000, at offset 0x345.
    int64_t page = (int64_t)(addr & ~(uint64_t)(KL_MACHINE_PAGE - 1));
    if (page != mem_page_offset || mem_page == nullptr) {
        // The old page goes before the new one is mapped. If mmap then fails, no page is recorded
        // and the next access simply tries again.
        mem_page_drop();
        void *p = mmap(nullptr, KL_MACHINE_PAGE, PROT_READ | PROT_WRITE, MAP_SHARED, mem_fd, (off_t)page);
        if (p == MAP_FAILED) return errno;
        mem_page = static_cast<uint8_t *>(p);
        mem_page_offset = page;
    }
    *where = mem_page + (addr & (KL_MACHINE_PAGE - 1));
    return 0;
}

// One function serves both directions: value is KL_MARK for a load, and otherwise the number to
// store. The element is reached through the single mapped page, under the lock from mapping to
// access.
static kl_value_t kl_mem_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) {
    if (value == KL_NULL) kl_throw_type_error(KL_MSG("memory elements cannot be deleted"));
    uint32_t size = kl_ptr<kl_mem_obj_t>(obj)->elem_size;
    uint64_t addr = (uint64_t)kl_value_to_int_wrap(index);
    // Alignment also keeps an element inside the mapped page: the last 4-byte element starts at
    // offset 4092 and ends exactly at 4096.
    if (addr % size != 0)
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("address %08x is not aligned to %d bytes"), (unsigned)addr,
                     (int)size);
    // Index and value are both converted before the lock is taken, so an exception from a
    // conversion cannot leave it locked.
    uint64_t word = value == KL_MARK ? 0 : (uint64_t)kl_value_to_int_wrap(value);
    pthread_mutex_lock(&mem_lock);
    uint8_t *p = nullptr;
    int err = kl_machine_map_address(addr, &p);
    if (err != 0) {
        // The throw does not return here, so the lock has to be released first.
        pthread_mutex_unlock(&mem_lock);
        kl_throw_os_error(err);
    }
    if (value == KL_MARK) {
        // The volatile pointer has exactly the element's width, because a device register may
        // react to the size and number of accesses. The compiler may neither drop nor repeat the
        // load.
        switch (size) {
            case 1: word = *reinterpret_cast<volatile uint8_t *>(p); break;
            case 2: word = *reinterpret_cast<volatile uint16_t *>(p); break;
            default: word = *reinterpret_cast<volatile uint32_t *>(p); break;
        }
    } else {
        switch (size) {
            // Higher bits are cut off: storing 0x1ff through the 8-bit object writes 0xff.
            case 1: *reinterpret_cast<volatile uint8_t *>(p) = (uint8_t)word; break;
            case 2: *reinterpret_cast<volatile uint16_t *>(p) = (uint16_t)word; break;
            default: *reinterpret_cast<volatile uint32_t *>(p) = (uint32_t)word; break;
        }
    }
    pthread_mutex_unlock(&mem_lock);
    return value == KL_MARK ? kl_int_from_uword(word) : KL_NONE;
}

static void kl_mem_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<%u-bit memory>", (unsigned)(kl_ptr<kl_mem_obj_t>(obj)->elem_size * 8));
}

KL_TYPE(kl_type_mem, KLQ_mem, 0, (print, kl_mem_print), (subscript, kl_mem_subscript));

// The three objects share one type and differ only in element size, which selects the width in the
// subscript and the number printed, such as 2 * 8 = 16.
static constinit const kl_mem_obj_t kl_machine_mem8 = {{&kl_type_mem}, 1};
static constinit const kl_mem_obj_t kl_machine_mem16 = {{&kl_type_mem}, 2};
static constinit const kl_mem_obj_t kl_machine_mem32 = {{&kl_type_mem}, 4};

// ---------------------------------------------------------------------------
// Pins

typedef kl_int_t (*kl_pin_ioctl_fn)(kl_value_t pin, kl_uint_t request, kl_uint_t arg, int *errcode);
// What an object needs to be used as a pin: one function that takes both requests. A read returns
// the level and ignores arg, a write takes the level in arg and returns 0, and an unknown request
// gives -1.
struct kl_pin_proto_t {
    kl_pin_ioctl_fn ioctl;
};
enum : kl_uint_t { KL_PIN_READ = 1, KL_PIN_WRITE = 2 };

static kl_int_t kl_pinbase_ioctl(kl_value_t pin, kl_uint_t request, kl_uint_t arg, int *errcode);
static kl_int_t kl_signal_ioctl(kl_value_t obj, kl_uint_t request, kl_uint_t arg, int *errcode);
// The addresses of these two records also identify them: kl_pin_proto_of accepts a type only if
// its slot points to one of them.
static constinit const kl_pin_proto_t kl_pinbase_proto = {kl_pinbase_ioctl};
static constinit const kl_pin_proto_t kl_signal_proto = {kl_signal_ioctl};
// The pin protocol of an object, or TypeError: only the records of this
// module are pin protocols (a type's protocol slot may hold another kind).
static const kl_pin_proto_t *kl_pin_proto_of(kl_value_t pin) {
    const kl_type_t *t = kl_type_of(pin);
    const void *p = kl_type_has(t, KL_SLOT_protocol) ? KL_TYPE_SLOT(t, protocol) : nullptr;
    if (p != &kl_pinbase_proto && p != &kl_signal_proto) kl_throw_type_error(KL_MSG("expecting a pin"));
    return static_cast<const kl_pin_proto_t *>(p);
}

static kl_int_t kl_pin_read(const kl_pin_proto_t *proto, kl_value_t pin) {
    return proto->ioctl(pin, KL_PIN_READ, 0, nullptr);
}

static void kl_pin_write(const kl_pin_proto_t *proto, kl_value_t pin, kl_uint_t v) {
    proto->ioctl(pin, KL_PIN_WRITE, v, nullptr);
}

// PinBase forwards to the object's value method.
static kl_int_t kl_pinbase_ioctl(kl_value_t pin, kl_uint_t request, kl_uint_t arg, int *errcode) {
    // The first two entries are filled by the method lookup; the third is the argument of a write.
    kl_value_t pair[3];
    switch (request) {
        case KL_PIN_READ:
            kl_method_get(pin, KLQ_value, pair);
            return kl_value_to_int(kl_invoke_method(0, 0, pair));
        case KL_PIN_WRITE:
            kl_method_get(pin, KLQ_value, pair);
            // The method is handed a bool, so any nonzero arg arrives as True.
            pair[2] = kl_bool(arg != 0);
            kl_invoke_method(1, 0, pair);
            return 0;
        default:
            return -1;
    }
}

extern const kl_type_t kl_type_PinBase;
// The record holds nothing but its type, so one constant object can stand for every construction.
static constinit const kl_objhead_t kl_pinbase_instance_rec = {&kl_type_PinBase};

// One instance whatever the arguments.
static kl_value_t kl_pinbase_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    return kl_obj(&kl_pinbase_instance_rec);
}

// A pin wrapper that is itself a pin, so signals can be nested; two inverting ones cancel out, as
// a write of 1 becomes 0 and then 1 again.
struct kl_signal_obj_t {
    kl_objhead_t base;
    kl_value_t pin;
    // 0 or 1, since it is XORed with the level on both reads and writes.
    uint8_t invert;
};

extern const kl_type_t kl_type_Signal;

static kl_int_t kl_signal_ioctl(kl_value_t obj, kl_uint_t request, kl_uint_t arg, int *errcode) {
    kl_signal_obj_t *s = kl_ptr<kl_signal_obj_t>(obj);
    const kl_pin_proto_t *proto = kl_pin_proto_of(s->pin);
    switch (request) {
        case KL_PIN_READ: return kl_pin_read(proto, s->pin) ^ s->invert;
        case KL_PIN_WRITE: kl_pin_write(proto, s->pin, arg ^ s->invert); return 0;
        default: return -1;
    }
}

// Signal(pin, *, invert=False)
static kl_value_t kl_signal_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    if (n_pos != 1) kl_throw_type_error(KL_MSG("Signal takes one pin"));
    uint8_t invert = 0;
    for (size_t i = 0; i < n_kw; i++) {
        // Keywords follow the positional arguments as name and value pairs: with one pin, the
        // first name is args[1] and its value args[2].
        kl_value_t name = args[n_pos + 2 * i];
        if (!kl_is_qstr(name) || kl_qstr_get(name) != KLQ_invert) kl_throw_type_error(KL_MSG("unexpected keyword argument"));
        invert = kl_value_truth(args[n_pos + 2 * i + 1]) ? 1 : 0;
    }
    // Called only for its TypeError, so that a wrong object is refused at construction and not at
    // the first read or write.
    kl_pin_proto_of(args[0]);
    kl_value_t obj = kl_new_instance(sizeof(kl_signal_obj_t), &kl_type_Signal);
    kl_signal_obj_t *s = kl_ptr<kl_signal_obj_t>(obj);
    s->pin = args[0];
    s->invert = invert;
    return obj;
}

// Common to calling the signal and to its value method: without an argument it reads the level,
// with one it writes the argument's truth value.
static kl_value_t kl_signal_level(kl_value_t self, size_t n, const kl_value_t *args) {
    if (n == 0) return kl_small(kl_signal_ioctl(self, KL_PIN_READ, 0, nullptr));
    kl_signal_ioctl(self, KL_PIN_WRITE, kl_value_truth(args[0]) ? 1 : 0, nullptr);
    return KL_NONE;
}

static kl_value_t kl_signal_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    return kl_signal_level(fun, n_pos, args);
}

// args[0] is the signal itself, so it is taken off before the count decides between read and
// write.
static kl_value_t kl_signal_value(size_t n, const kl_value_t *args) { return kl_signal_level(args[0], n - 1, args + 1); }

static kl_value_t kl_signal_on(kl_value_t self) {
    kl_signal_ioctl(self, KL_PIN_WRITE, 1, nullptr);
    return KL_NONE;
}

static kl_value_t kl_signal_off(kl_value_t self) {
    kl_signal_ioctl(self, KL_PIN_WRITE, 0, nullptr);
    return KL_NONE;
}

// time_pulse_us(pin, level, timeout_us=1000000): -2 when the pin never
// reaches the level, -1 when it never leaves it, else the pulse length.
static kl_value_t kl_machine_time_pulse_us(size_t n, const kl_value_t *args) {
    const kl_pin_proto_t *proto = kl_pin_proto_of(args[0]);
    bool level = kl_value_truth(args[1]);
    kl_uint_t timeout = n > 2 ? (kl_uint_t)kl_value_to_int(args[2]) : 1000000;
    kl_uint_t start = kl_port_ticks_us();
    // Waits for the level, not for an edge: if the pin is there already, the measurement starts at
    // once and covers only the rest of that pulse. The pin is read before the clock is checked, so
    // this holds even with a timeout of 0.
    while ((kl_pin_read(proto, args[0]) != 0) != level) {
        // The unsigned difference stays right when the tick counter wraps around between the two
        // readings.
        if (kl_port_ticks_us() - start >= timeout) return kl_small(-2);
    }
    // The clock starts anew, so the timeout applies to each phase separately: with the default of
    // 1000000 a call can last nearly two seconds.
    start = kl_port_ticks_us();
    while ((kl_pin_read(proto, args[0]) != 0) == level) {
        if (kl_port_ticks_us() - start >= timeout) return kl_small(-1);
    }
    return kl_int_from_uword(kl_port_ticks_us() - start);
}

static kl_value_t kl_machine_idle() {
    sched_yield();
    return KL_NONE;
}

// Nothing is reset here: SystemExit unwinds the program, and what follows is up to the code that
// catches it.
static kl_value_t kl_machine_soft_reset() { kl_throw(kl_exc_make(&kl_type_SystemExit)); }

// The counts include the signal itself: 1 is a read, 2 a write.
KL_CFUNC_VAR(kl_signal_value_obj, 1, 2, kl_signal_value);
KL_CFUNC_1(kl_signal_on_obj, kl_signal_on);
KL_CFUNC_1(kl_signal_off_obj, kl_signal_off);
KL_CFUNC_VAR(kl_machine_time_pulse_us_obj, 2, 3, kl_machine_time_pulse_us);
KL_CFUNC_0(kl_machine_idle_obj, kl_machine_idle);
KL_CFUNC_0(kl_machine_soft_reset_obj, kl_machine_soft_reset);

static constinit const kl_hashmap_slot_t kl_signal_member_table[] = {
    KL_MEMBER(KLQ_value, kl_signal_value_obj),
    KL_MEMBER(KLQ_on, kl_signal_on_obj),
    KL_MEMBER(KLQ_off, kl_signal_off_obj),
};
static constinit const kl_dict_rec_t kl_signal_members = KL_CONST_DICT_INIT(kl_signal_member_table);

// PinBase has no members of its own, so the value method its protocol looks up has to come from a
// subclass.
KL_TYPE(kl_type_PinBase, KLQ_PinBase, 0, (construct, kl_pinbase_construct), (protocol, &kl_pinbase_proto));
KL_TYPE(kl_type_Signal, KLQ_Signal, 0, (construct, kl_signal_construct), (call, kl_signal_call),
        (protocol, &kl_signal_proto), (members, &kl_signal_members));

static constinit const kl_hashmap_slot_t kl_module_machine_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_machine)},
    KL_MEMBER(KLQ_mem8, kl_machine_mem8),
    KL_MEMBER(KLQ_mem16, kl_machine_mem16),
    KL_MEMBER(KLQ_mem32, kl_machine_mem32),
    KL_MEMBER(KLQ_soft_reset, kl_machine_soft_reset_obj),
    KL_MEMBER(KLQ_idle, kl_machine_idle_obj),
    KL_MEMBER(KLQ_time_pulse_us, kl_machine_time_pulse_us_obj),
    KL_MEMBER(KLQ_PinBase, kl_type_PinBase),
    KL_MEMBER(KLQ_Signal, kl_type_Signal),
};
extern const kl_module_t kl_module_machine;
KL_MODULE(kl_module_machine, kl_module_machine_table);
