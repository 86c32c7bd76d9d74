// The builtins module: its constant dictionary, which name lookup falls back
// to, and the built-in functions that are more than a forward to one runtime
// operation: print and input, min/max, sorted, sum/all/any, round, pow,
// the attribute functions, next, chr/ord, bin/hex/oct and repr. The code
// and class machinery (compile, exec, eval, __build_class__, dir, help and
// the prompt's echo) is in builtins_exec.cpp.
#include <cmath>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include "core/builtins.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/map.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include "core/str.h"
#include "core/stream.h"

// ---------------------------------------------------------------------------
// Objects of other parts of the runtime, referenced weakly: each is null
// until its part is linked in, and an entry of the dictionary that holds a
// null word is treated by name lookup as absent.

extern const kl_type_t kl_type_object __attribute__((weak));
extern const kl_type_t kl_type_super __attribute__((weak));
extern const kl_type_t kl_type_staticmethod __attribute__((weak));
extern const kl_type_t kl_type_classmethod __attribute__((weak));
extern const kl_type_t kl_type_range __attribute__((weak));
extern const kl_type_t kl_type_enumerate __attribute__((weak));
extern const kl_type_t kl_type_zip __attribute__((weak));
extern const kl_type_t kl_type_map __attribute__((weak));
extern const kl_type_t kl_type_filter __attribute__((weak));
extern const kl_type_t kl_type_reversed __attribute__((weak));
extern const kl_type_t kl_type_property __attribute__((weak));
extern const kl_type_t kl_type_complex __attribute__((weak));
extern const kl_type_t kl_type_bytearray __attribute__((weak));
extern const kl_type_t kl_type_memoryview __attribute__((weak));
extern const kl_type_t kl_type_module __attribute__((weak));
extern const kl_cfunc_fixed_t kl_builtins_isinstance_obj __attribute__((weak));
extern const kl_cfunc_fixed_t kl_builtins_issubclass_obj __attribute__((weak));
extern const kl_cfunc_var_t kl_builtins_import_obj __attribute__((weak));
extern const kl_cfunc_var_t kl_io_open_obj __attribute__((weak));
extern kl_posixfile_obj_t kl_sys_stdout_obj __attribute__((weak));
kl_uint_t kl_posixfile_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) __attribute__((weak));
kl_value_t kl_int_pow_mod(kl_value_t base, kl_value_t exponent, kl_value_t modulus) __attribute__((weak));
kl_value_t kl_int_from_double(double value) __attribute__((weak));
// The host line editor and the terminal's raw mode.
int kl_lineedit_read(kl_strbuf_t *line, const char *prompt) __attribute__((weak));
void kl_port_terminal_raw() __attribute__((weak));
void kl_port_terminal_restore() __attribute__((weak));

// ---------------------------------------------------------------------------
// Output through streams

// Write function of a printer whose data is a stream object.
static void kl_stream_printer_write(void *data, const char *str, size_t len) {
    kl_stream_write(kl_obj(data), str, len);
}

void kl_builtins_file_printer(kl_value_t file, kl_printer_t *out) {
    kl_stream_ops_of(file, KL_STREAM_NEED_WRITE);
    out->data = kl_ptr(file);
    out->write = kl_stream_printer_write;
}

void kl_builtins_stdout_printer(kl_printer_t *out) {
    if (&kl_sys_stdout_obj == nullptr) {
        // No host files in this build: the platform printer.
        *out = kl_stdout_printer;
        return;
    }
    kl_builtins_file_printer(kl_obj(&kl_sys_stdout_obj), out);
}

// The output of one print() to a host file, gathered into pieces of up to
// 4 KiB: printing a container writes many short pieces (a bracket, an item,
// a comma), which would each be one system call. Everything gathered is
// written before print returns, and also when an exception leaves it
// halfway (without raising again), so the output is what it was piece by
// piece, in fewer writes.
struct kl_print_batch_t {
    kl_unwind_hook_t hook;
    kl_value_t file;
    size_t len;
    char buf[4096];
};

static void kl_print_batch_flush(kl_print_batch_t *b) {
    size_t n = b->len;
    b->len = 0;
    if (n != 0) kl_stream_write(b->file, b->buf, n);
}

static void kl_print_batch_write(void *data, const char *str, size_t len) {
    kl_print_batch_t *b = static_cast<kl_print_batch_t *>(data);
    if (len > sizeof(b->buf) - b->len) {
        kl_print_batch_flush(b);
        if (len >= sizeof(b->buf)) {
            kl_stream_write(b->file, str, len);
            return;
        }
    }
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}

static void kl_print_batch_unwound(kl_unwind_hook_t *hook) {
    kl_print_batch_t *b = reinterpret_cast<kl_print_batch_t *>(hook);
    size_t n = b->len;
    b->len = 0;
    if (n == 0) return;
    int err;
    kl_stream_transfer(b->file, b->buf, n, &err, KL_STREAM_RW_WRITE);
}

// print(*objects, sep=' ', end='\n', file=sys.stdout)
static constinit const kl_argspec_t kl_print_specs[] = {
    {KLQ_sep, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = kl_qstr_value(KLQ__x20_)}},
    {KLQ_end, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = kl_qstr_value(KLQ__x0a_)}},
    {KLQ_file, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NULL}},
};

kl_value_t kl_builtins_print(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t opt[3];
    kl_args_parse(0, nullptr, kw, 3, kl_print_specs, opt);
    kl_printer_t out;
    if (opt[2].v == KL_NULL || opt[2].v == KL_NONE) kl_builtins_stdout_printer(&out);
    else kl_builtins_file_printer(opt[2].v, &out);
    // None stands for the default separator and end, as when they are left out.
    for (size_t i = 0; i < 2; i++)
        if (opt[i].v == KL_NONE) opt[i].v = kl_print_specs[i].def.v;
    size_t sep_len, end_len;
    const char *sep = reinterpret_cast<const char *>(kl_str_data(opt[0].v, &sep_len));
    const char *end = reinterpret_cast<const char *>(kl_str_data(opt[1].v, &end_len));
    // Host files (the standard streams among them) get their output
    // gathered; other streams see every piece as it comes.
    kl_print_batch_t batch;
    bool batched = out.write == kl_stream_printer_write && &kl_posixfile_write != nullptr &&
                   kl_stream_ops_of(kl_obj(out.data), KL_STREAM_NEED_WRITE)->write == kl_posixfile_write;
    if (batched) {
        batch.file = kl_obj(out.data);
        batch.len = 0;
        out.data = &batch;
        out.write = kl_print_batch_write;
        kl_unwind_hook_push(&batch.hook, kl_print_batch_unwound);
    }
    for (size_t i = 0; i < n; i++) {
        if (i > 0) out.write(out.data, sep, sep_len);
        kl_value_print(&out, args[i], KL_PRINT_STR);
    }
    out.write(out.data, end, end_len);
    if (batched) {
        kl_unwind_hook_pop(false);
        kl_print_batch_flush(&batch);
        out.data = kl_ptr(batch.file);
    }
    // The texts may live in heap strings that only opt still names.
    __asm__ volatile("" : : "r"(opt[0].v), "r"(opt[1].v), "r"(out.data) : "memory");
    return KL_NONE;
}

// One line from standard input when it is not a terminal (or there is no
// line editor): bytes up to a line feed, which is dropped. Returns false at
// the end of the input with nothing read.
static bool kl_input_read_plain(kl_strbuf_t *line) {
    bool any = false;
    for (;;) {
        char c;
        ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) {
            kl_pending_run_raise();
            continue;
        }
        if (r <= 0) return any;
        any = true;
        if (c == '\n') return true;
        kl_strbuf_put_byte(line, (uint8_t)c);
    }
}

kl_value_t kl_builtins_input(size_t n, const kl_value_t *args) {
    if (n == 1) kl_value_print(&kl_stdout_printer, args[0], KL_PRINT_STR);
    kl_strbuf_t line;
    kl_strbuf_init(&line, 16);
    if (&kl_lineedit_read != nullptr && isatty(0)) {
        if (&kl_port_terminal_raw != nullptr) kl_port_terminal_raw();
        int r = kl_lineedit_read(&line, "");
        if (&kl_port_terminal_restore != nullptr) kl_port_terminal_restore();
        if (r == 3) kl_throw(kl_exc_make(&kl_type_KeyboardInterrupt));
        if (r == 4 && line.len == 0) kl_throw(kl_exc_make(&kl_type_EOFError));
    } else if (!kl_input_read_plain(&line)) {
        kl_throw(kl_exc_make(&kl_type_EOFError));
    }
    if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(line.buf), line.len))
        kl_throw(kl_exc_make(&kl_type_UnicodeError));
    kl_value_t r = kl_text_make_raw(&kl_type_str, line.buf, line.len);
    kl_strbuf_release(&line);
    return r;
}

kl_value_t kl_builtins_repr(kl_value_t obj) {
    kl_strbuf_t buf;
    kl_printer_t p;
    kl_strbuf_init_printer(&buf, 16, &p);
    kl_value_print(&p, obj, KL_PRINT_REPR);
    kl_value_t r = kl_text_make_raw(&kl_type_str, buf.buf, buf.len);
    kl_strbuf_release(&buf);
    return r;
}

// ---------------------------------------------------------------------------
// Simple forwards

kl_value_t kl_builtins_abs(kl_value_t x) { return kl_apply_unary(KL_UNARY_ABS, x); }
kl_value_t kl_builtins_hash(kl_value_t x) { return kl_apply_unary(KL_UNARY_HASH, x); }
kl_value_t kl_builtins_iter(kl_value_t x) { return kl_iter_open(x, nullptr); }
kl_value_t kl_builtins_callable(kl_value_t x) { return kl_bool(kl_value_callable(x)); }
kl_value_t kl_builtins_divmod(kl_value_t a, kl_value_t b) { return kl_apply_binary(KL_BIN_DIVMOD, a, b); }
kl_value_t kl_builtins_locals() { return kl_ctx()->locals; }
kl_value_t kl_builtins_globals() { return kl_ctx()->globals; }

// all() and any(): the first item whose truth is `stop` decides.
static kl_value_t kl_truth_scan(kl_value_t iterable, bool stop) {
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(iterable, buf);
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;)
        if (kl_value_truth(item) == stop) return kl_bool(stop);
    return kl_bool(!stop);
}
kl_value_t kl_builtins_all(kl_value_t iterable) { return kl_truth_scan(iterable, false); }
kl_value_t kl_builtins_any(kl_value_t iterable) { return kl_truth_scan(iterable, true); }

kl_value_t kl_builtins_sum(size_t n, const kl_value_t *args) {
    kl_value_t total = n > 1 ? args[1] : kl_small(0);
    kl_value_t buf[4];
    kl_value_t iter = kl_iter_open(args[0], buf);
    // Floats, and small ints beside them, are added as doubles: the sums the
    // slots would make, without a box for each one. The double is boxed as
    // soon as anything else comes.
    double acc = 0.0;
    bool in_acc = false;
    for (kl_value_t item; (item = kl_iter_next(iter)) != KL_NULL;) {
        double a, b;
        if (in_acc) {
            if (kl_is_exact_float(item)) {
                acc += kl_ptr<kl_boxed_float_t>(item)->value;
                continue;
            }
            if (kl_small_as_double(item, &b)) {
                acc += b;
                continue;
            }
            total = kl_float_box(acc);
            in_acc = false;
        } else if (kl_float_pair(total, item, &a, &b)) {
            acc = a + b;
            in_acc = true;
            continue;
        }
        // Two small ints: added on their tagged words (value * 2 + 1) while
        // the sum fits; an overflow goes on as a big int through the slots.
        kl_int_t r;
        if (kl_is_small(total & item) && !__builtin_add_overflow((kl_int_t)total, (kl_int_t)item - 1, &r)) {
            total = (kl_value_t)r;
            continue;
        }
        total = kl_apply_binary(KL_BIN_ADD, total, item);
    }
    return in_acc ? kl_float_box(acc) : total;
}

// bin, hex and oct through the string formatting of the same texts.
kl_value_t kl_builtins_bin(kl_value_t x) {
    kl_value_t args[2] = {kl_qstr_value(KLQ__x7b__x3a__x23_b_x7d_), x};
    return kl_str_format_obj.fun.kw(2, args, nullptr);
}
kl_value_t kl_builtins_hex(kl_value_t x) { return kl_str_modulo(kl_qstr_value(KLQ__x25__x23_x), x); }
kl_value_t kl_builtins_oct(kl_value_t x) { return kl_str_modulo(kl_qstr_value(KLQ__x25__x23_o), x); }

kl_value_t kl_builtins_chr(kl_value_t i) {
    kl_uint_t cp = (kl_uint_t)kl_value_to_int(i);
    if (cp > 0x10FFFF) kl_throw_value_error(KL_MSG("chr() arg not in range(0x110000)"));
    char text[4];
    kl_strbuf_t b;
    kl_strbuf_init_fixed(&b, sizeof(text), text);
    kl_strbuf_put_char(&b, (uint32_t)cp);
    return kl_str_interned(b.buf, b.len);
}

kl_value_t kl_builtins_ord(kl_value_t c) {
    size_t len;
    const uint8_t *s = kl_str_data(c, &len);
    if (!kl_is_bytes(c)) {
        size_t chars = kl_utf8_char_count(s, len);
        if (chars == 1) return kl_small(kl_utf8_decode(s));
        len = chars;
    } else if (len == 1) {
        return kl_small(s[0]);
    }
    kl_throw_fmt(&kl_type_TypeError, KL_MSG("ord() expected a character, but string of length %d found"), (int)len);
}

// ---------------------------------------------------------------------------
// min, max and sorted

static constinit const kl_argspec_t kl_min_max_specs[] = {
    {KLQ_key, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NONE}},
    {KLQ_default, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NULL}},
};

kl_value_t kl_min_max_core(size_t n, const kl_value_t *args, kl_hashmap_t *kw, int op) {
    kl_argval_t opt[2];
    kl_args_parse(0, nullptr, kw, 2, kl_min_max_specs, opt);
    kl_value_t key_fn = opt[0].v;
    kl_call1_t key_call;
    if (key_fn != KL_NONE) kl_call1_prepare(&key_call, key_fn);
    kl_value_t best = KL_NULL, best_key = KL_NULL;
    kl_value_t buf[4];
    // One argument: its items; several: the arguments themselves.
    kl_value_t iter = n == 1 ? kl_iter_open(args[0], buf) : KL_NULL;
    for (size_t i = 0;; i++) {
        kl_value_t item;
        if (iter != KL_NULL) item = kl_iter_next(iter);
        else item = i < n ? args[i] : KL_NULL;
        if (item == KL_NULL) break;
        kl_value_t key = key_fn == KL_NONE ? item : kl_call1(&key_call, item);
        // Small ints order as their tagged words do.
        bool better = best == KL_NULL ||
                      (kl_is_small(key & best_key) ? kl_compare_numbers(op, (kl_int_t)key, (kl_int_t)best_key) == KL_TRUE
                                                    : kl_apply_binary(op, key, best_key) == KL_TRUE);
        if (better) {
            best = item;
            best_key = key;
        }
    }
    if (best != KL_NULL) return best;
    if (n == 1 && opt[1].v != KL_NULL) return opt[1].v;
    kl_throw_value_error(KL_MSG("arg is an empty sequence"));
}

kl_value_t kl_builtins_min(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    return kl_min_max_core(n, args, kw, KL_BIN_LT);
}
kl_value_t kl_builtins_max(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    return kl_min_max_core(n, args, kw, KL_BIN_GT);
}

kl_value_t kl_builtins_sorted(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    if (n > 1) kl_throw_type_error(KL_MSG("must use keyword argument for key function"));
    kl_value_t list = kl_list_new(0);
    kl_list_extend_iter(list, args[0]);
    kl_list_sort(1, &list, kw);
    return list;
}

// ---------------------------------------------------------------------------
// round and pow

// The integer nearest to a double, for round() without digits.
static kl_value_t kl_round_to_int(double r) {
    if (std::isnan(r)) kl_throw_value_error(KL_MSG("cannot convert float NaN to integer"));
    if (std::isinf(r)) kl_throw_msg(&kl_type_OverflowError, KL_MSG("cannot convert float infinity to integer"));
    if (r >= -4611686018427387904.0 && r < 4611686018427387904.0) return kl_small((kl_int_t)r);
    if (&kl_int_from_double != nullptr) return kl_int_from_double(r);
    kl_throw_msg(&kl_type_OverflowError, KL_MSG("int too large for a small int"));
}

// round(x, ndigits) of a double: nearbyint(x * 10^ndigits) / 10^ndigits.
// The scaled value is formed in long double, whose wider mantissa holds the
// product exactly for the usual digit counts, so that a value just above or
// below a half (2.665 is a little above 2.665) is not rounded as a tie; its
// wider exponent also keeps the product finite where a double would overflow
// (round(1e300, 10)). Digit counts far beyond a double's precision give x
// itself, far left of the point a zero of x's sign.
static double kl_round_double(double x, kl_int_t nd) {
    if (!std::isfinite(x) || x == 0.0) return x;
    constexpr long double exact_int = 9223372036854775808.0L;  // 2^63: every value from here is an integer
    if (nd >= 0) {
        if (nd > 330) return x;
        long double p = powl(10.0L, (long double)nd);
        long double y = (long double)x * p;
        if (fabsl(y) >= exact_int) return x;  // no digit left to round away
        long double z = nearbyintl(y);
        // One correctly rounded division when both operands are exact doubles.
        if (fabsl(z) < 9007199254740992.0L && nd <= 22) return (double)z / (double)p;
        return (double)(z / p);
    }
    if (nd < -330) return copysign(0.0, x);
    long double p = powl(10.0L, (long double)-nd);
    double r = (double)(nearbyintl((long double)x / p) * p);
    if (std::isinf(r)) kl_throw_msg(&kl_type_OverflowError, KL_MSG("rounded value too large to represent"));
    return r == 0.0 ? copysign(0.0, x) : r;
}

static bool kl_is_int_value(kl_value_t v) {
    return kl_is_small(v) || (kl_is_obj(v) && kl_ptr<kl_objhead_t>(v)->type == &kl_type_int);
}

static inline bool kl_truth_of(int op, kl_value_t a, kl_value_t b) {
    return kl_value_truth(kl_apply_binary(op, a, b));
}

// Rounds an int to a multiple of m = 10**-ndigits, half to even.
static kl_value_t kl_round_int(kl_value_t x, kl_int_t nd) {
    kl_value_t m = kl_apply_binary(KL_BIN_POW, kl_small(10), kl_int_from_word(-nd));
    kl_value_t half = kl_apply_binary(KL_BIN_FLOORDIV, m, kl_small(2));
    kl_value_t r = kl_apply_binary(KL_BIN_MOD, x, m);
    kl_value_t base = kl_apply_binary(KL_BIN_SUB, x, r);
    bool up;
    if (kl_truth_of(KL_BIN_GT, half, r)) up = false;
    else if (kl_truth_of(KL_BIN_GT, r, half)) up = true;
    else up = kl_truth_of(KL_BIN_EQ, kl_apply_binary(KL_BIN_MOD, kl_apply_binary(KL_BIN_FLOORDIV, x, m), kl_small(2)),
                          kl_small(1));
    return up ? kl_apply_binary(KL_BIN_ADD, base, m) : base;
}

kl_value_t kl_builtins_round(size_t n, const kl_value_t *args) {
    kl_value_t x = args[0];
    bool have_digits = n > 1 && args[1] != KL_NONE;
    if (kl_is_int_value(x)) {
        if (!have_digits) return x;
        kl_int_t nd = kl_value_to_int(args[1]);
        return nd >= 0 ? x : kl_round_int(x, nd);
    }
    double f = kl_value_to_double(x);
    if (!have_digits) return kl_round_to_int(nearbyint(f));
    return kl_float_box(kl_round_double(f, kl_value_to_int(args[1])));
}

kl_value_t kl_builtins_pow(size_t n, const kl_value_t *args) {
    if (n == 2) return kl_apply_binary(KL_BIN_POW, args[0], args[1]);
    if (&kl_int_pow_mod == nullptr) kl_throw_not_implemented(KL_MSG("3-arg pow() not supported"));
    return kl_int_pow_mod(args[0], args[1], args[2]);
}

// ---------------------------------------------------------------------------
// Attributes and next

kl_value_t kl_builtins_getattr(size_t n, const kl_value_t *args) {
    kl_qstr_t name = kl_str_to_qstr(args[1]);
    kl_value_t pair[2];
    if (n > 2) {
        kl_method_find_guarded(args[0], name, pair, false);
        if (pair[0] == KL_NULL) return args[2];
    } else {
        kl_method_get(args[0], name, pair);
    }
    if (pair[1] == KL_NULL) return pair[0];
    return kl_bound_method_make(pair[0], pair[1]);
}

kl_value_t kl_builtins_hasattr(kl_value_t obj, kl_value_t name) {
    kl_value_t pair[2];
    kl_method_find_guarded(obj, kl_str_to_qstr(name), pair, false);
    return kl_bool(pair[0] != KL_NULL);
}

kl_value_t kl_builtins_setattr(kl_value_t obj, kl_value_t name, kl_value_t value) {
    kl_attr_set(obj, kl_str_to_qstr(name), value);
    return KL_NONE;
}

kl_value_t kl_builtins_delattr(kl_value_t obj, kl_value_t name) {
    kl_attr_set(obj, kl_str_to_qstr(name), KL_NULL);
    return KL_NONE;
}

kl_value_t kl_builtins_next(kl_value_t iter) {
    kl_value_t item = kl_iter_next_raw(iter);
    if (item == KL_NULL) kl_throw_stop_iteration(kl_ctx()->stop_iter_value);
    return item;
}

// ---------------------------------------------------------------------------
// Function records and the module dictionary

KL_CFUNC_VAR(kl_builtins_build_class_obj, 2, KL_ARGS_MAX_POS, kl_builtins_build_class);
KL_CFUNC_1(kl_builtins_repl_print_obj, kl_builtins_repl_print);
KL_CFUNC_1(kl_builtins_abs_obj, kl_builtins_abs);
KL_CFUNC_1(kl_builtins_all_obj, kl_builtins_all);
KL_CFUNC_1(kl_builtins_any_obj, kl_builtins_any);
KL_CFUNC_1(kl_builtins_bin_obj, kl_builtins_bin);
KL_CFUNC_1(kl_builtins_callable_obj, kl_builtins_callable);
KL_CFUNC_VAR(kl_builtins_compile_obj, 3, 6, kl_builtins_compile);
KL_CFUNC_1(kl_builtins_chr_obj, kl_builtins_chr);
KL_CFUNC_2(kl_builtins_delattr_obj, kl_builtins_delattr);
KL_CFUNC_VAR(kl_builtins_dir_obj, 0, 1, kl_builtins_dir);
KL_CFUNC_2(kl_builtins_divmod_obj, kl_builtins_divmod);
KL_CFUNC_VAR(kl_builtins_eval_obj, 1, 3, kl_builtins_eval);
KL_CFUNC_VAR(kl_builtins_exec_obj, 1, 3, kl_builtins_exec);
KL_CFUNC_VAR(kl_builtins_execfile_obj, 1, 3, kl_builtins_execfile);
KL_CFUNC_VAR(kl_builtins_getattr_obj, 2, 3, kl_builtins_getattr);
KL_CFUNC_3(kl_builtins_setattr_obj, kl_builtins_setattr);
KL_CFUNC_0(kl_builtins_globals_obj, kl_builtins_globals);
KL_CFUNC_2(kl_builtins_hasattr_obj, kl_builtins_hasattr);
KL_CFUNC_1(kl_builtins_hash_obj, kl_builtins_hash);
KL_CFUNC_VAR(kl_builtins_help_obj, 0, 1, kl_builtins_help);
KL_CFUNC_1(kl_builtins_hex_obj, kl_builtins_hex);
KL_CFUNC_1(kl_builtins_id_obj, kl_builtins_id);
KL_CFUNC_VAR(kl_builtins_input_obj, 0, 1, kl_builtins_input);
KL_CFUNC_1(kl_builtins_iter_obj, kl_builtins_iter);
KL_CFUNC_1(kl_builtins_len_obj, kl_builtins_len);
KL_CFUNC_0(kl_builtins_locals_obj, kl_builtins_locals);
KL_CFUNC_VAR(kl_builtins_max_obj, 1, KL_ARGS_MAX_POS, kl_builtins_max);
KL_CFUNC_VAR(kl_builtins_min_obj, 1, KL_ARGS_MAX_POS, kl_builtins_min);
KL_CFUNC_1(kl_builtins_next_obj, kl_builtins_next);
KL_CFUNC_1(kl_builtins_oct_obj, kl_builtins_oct);
KL_CFUNC_1(kl_builtins_ord_obj, kl_builtins_ord);
KL_CFUNC_VAR(kl_builtins_pow_obj, 2, 3, kl_builtins_pow);
KL_CFUNC_VAR(kl_builtins_print_obj, 0, KL_ARGS_MAX_POS, kl_builtins_print);
KL_CFUNC_1(kl_builtins_repr_obj, kl_builtins_repr);
KL_CFUNC_VAR(kl_builtins_round_obj, 1, 2, kl_builtins_round);
KL_CFUNC_VAR(kl_builtins_sorted_obj, 1, KL_ARGS_MAX_POS, kl_builtins_sorted);
KL_CFUNC_VAR(kl_builtins_sum_obj, 1, 2, kl_builtins_sum);

static constinit const kl_hashmap_slot_t kl_builtins_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_builtins)},
    KL_MEMBER(KLQ___build_class__, kl_builtins_build_class_obj),
    KL_MEMBER(KLQ___import__, kl_builtins_import_obj),
    KL_MEMBER(KLQ___repl_print__, kl_builtins_repl_print_obj),
    // types
    KL_MEMBER(KLQ_bool, kl_type_bool), KL_MEMBER(KLQ_bytes, kl_type_bytes),
    KL_MEMBER(KLQ_bytearray, kl_type_bytearray), KL_MEMBER(KLQ_complex, kl_type_complex),
    KL_MEMBER(KLQ_dict, kl_type_dict),
    KL_MEMBER(KLQ_enumerate, kl_type_enumerate), KL_MEMBER(KLQ_filter, kl_type_filter),
    KL_MEMBER(KLQ_float, kl_type_float), KL_MEMBER(KLQ_frozenset, kl_type_frozenset),
    KL_MEMBER(KLQ_int, kl_type_int),
    KL_MEMBER(KLQ_list, kl_type_list), KL_MEMBER(KLQ_map, kl_type_map),
    KL_MEMBER(KLQ_memoryview, kl_type_memoryview), KL_MEMBER(KLQ_object, kl_type_object),
    KL_MEMBER(KLQ_property, kl_type_property),
    KL_MEMBER(KLQ_range, kl_type_range), KL_MEMBER(KLQ_reversed, kl_type_reversed),
    KL_MEMBER(KLQ_set, kl_type_set), KL_MEMBER(KLQ_slice, kl_type_slice), KL_MEMBER(KLQ_str, kl_type_str),
    KL_MEMBER(KLQ_super, kl_type_super), KL_MEMBER(KLQ_tuple, kl_type_tuple),
    KL_MEMBER(KLQ_type, kl_type_type), KL_MEMBER(KLQ_zip, kl_type_zip),
    KL_MEMBER(KLQ_classmethod, kl_type_classmethod),
    KL_MEMBER(KLQ_staticmethod, kl_type_staticmethod),
    // constants
    KL_MEMBER(KLQ_Ellipsis, kl_const_ellipsis),
    KL_MEMBER(KLQ_NotImplemented, kl_const_notimplemented),
    // functions
    KL_MEMBER(KLQ_abs, kl_builtins_abs_obj), KL_MEMBER(KLQ_all, kl_builtins_all_obj),
    KL_MEMBER(KLQ_any, kl_builtins_any_obj), KL_MEMBER(KLQ_bin, kl_builtins_bin_obj),
    KL_MEMBER(KLQ_callable, kl_builtins_callable_obj),
    KL_MEMBER(KLQ_compile, kl_builtins_compile_obj), KL_MEMBER(KLQ_chr, kl_builtins_chr_obj),
    KL_MEMBER(KLQ_delattr, kl_builtins_delattr_obj), KL_MEMBER(KLQ_dir, kl_builtins_dir_obj),
    KL_MEMBER(KLQ_divmod, kl_builtins_divmod_obj),
    KL_MEMBER(KLQ_eval, kl_builtins_eval_obj), KL_MEMBER(KLQ_exec, kl_builtins_exec_obj),
    KL_MEMBER(KLQ_execfile, kl_builtins_execfile_obj), KL_MEMBER(KLQ_getattr, kl_builtins_getattr_obj),
    KL_MEMBER(KLQ_setattr, kl_builtins_setattr_obj),
    KL_MEMBER(KLQ_globals, kl_builtins_globals_obj), KL_MEMBER(KLQ_hasattr, kl_builtins_hasattr_obj),
    KL_MEMBER(KLQ_hash, kl_builtins_hash_obj), KL_MEMBER(KLQ_help, kl_builtins_help_obj),
    KL_MEMBER(KLQ_hex, kl_builtins_hex_obj),
    KL_MEMBER(KLQ_id, kl_builtins_id_obj), KL_MEMBER(KLQ_input, kl_builtins_input_obj),
    KL_MEMBER(KLQ_isinstance, kl_builtins_isinstance_obj),
    KL_MEMBER(KLQ_issubclass, kl_builtins_issubclass_obj), KL_MEMBER(KLQ_iter, kl_builtins_iter_obj),
    KL_MEMBER(KLQ_len, kl_builtins_len_obj), KL_MEMBER(KLQ_locals, kl_builtins_locals_obj),
    KL_MEMBER(KLQ_max, kl_builtins_max_obj), KL_MEMBER(KLQ_min, kl_builtins_min_obj),
    KL_MEMBER(KLQ_next, kl_builtins_next_obj),
    KL_MEMBER(KLQ_oct, kl_builtins_oct_obj), KL_MEMBER(KLQ_open, kl_io_open_obj),
    KL_MEMBER(KLQ_ord, kl_builtins_ord_obj), KL_MEMBER(KLQ_pow, kl_builtins_pow_obj),
    KL_MEMBER(KLQ_print, kl_builtins_print_obj), KL_MEMBER(KLQ_repr, kl_builtins_repr_obj),
    KL_MEMBER(KLQ_round, kl_builtins_round_obj), KL_MEMBER(KLQ_sorted, kl_builtins_sorted_obj),
    KL_MEMBER(KLQ_sum, kl_builtins_sum_obj),
    // exceptions
    KL_MEMBER(KLQ_BaseException, kl_type_BaseException),
    KL_MEMBER(KLQ_ArithmeticError, kl_type_ArithmeticError),
    KL_MEMBER(KLQ_AssertionError, kl_type_AssertionError),
    KL_MEMBER(KLQ_AttributeError, kl_type_AttributeError), KL_MEMBER(KLQ_EOFError, kl_type_EOFError),
    KL_MEMBER(KLQ_Exception, kl_type_Exception), KL_MEMBER(KLQ_GeneratorExit, kl_type_GeneratorExit),
    KL_MEMBER(KLQ_ImportError, kl_type_ImportError),
    KL_MEMBER(KLQ_IndentationError, kl_type_IndentationError), KL_MEMBER(KLQ_IndexError, kl_type_IndexError),
    KL_MEMBER(KLQ_KeyboardInterrupt, kl_type_KeyboardInterrupt), KL_MEMBER(KLQ_KeyError, kl_type_KeyError),
    KL_MEMBER(KLQ_LookupError, kl_type_LookupError), KL_MEMBER(KLQ_MemoryError, kl_type_MemoryError),
    KL_MEMBER(KLQ_NameError, kl_type_NameError),
    KL_MEMBER(KLQ_NotImplementedError, kl_type_NotImplementedError), KL_MEMBER(KLQ_OSError, kl_type_OSError),
    KL_MEMBER(KLQ_OverflowError, kl_type_OverflowError),
    KL_MEMBER(KLQ_RuntimeError, kl_type_RuntimeError),
    KL_MEMBER(KLQ_StopAsyncIteration, kl_type_StopAsyncIteration),
    KL_MEMBER(KLQ_StopIteration, kl_type_StopIteration),
    KL_MEMBER(KLQ_SyntaxError, kl_type_SyntaxError), KL_MEMBER(KLQ_SystemExit, kl_type_SystemExit),
    KL_MEMBER(KLQ_TypeError, kl_type_TypeError), KL_MEMBER(KLQ_UnicodeError, kl_type_UnicodeError),
    KL_MEMBER(KLQ_ValueError, kl_type_ValueError), KL_MEMBER(KLQ_ViperTypeError, kl_type_ViperTypeError),
    KL_MEMBER(KLQ_ZeroDivisionError, kl_type_ZeroDivisionError),
};
static_assert(sizeof(kl_builtins_table) / sizeof(kl_builtins_table[0]) == 99);

constinit const kl_dict_rec_t kl_builtins_dict = KL_CONST_DICT_INIT(kl_builtins_table);
constinit const kl_module_t kl_module_builtins = {{&kl_type_module}, (kl_value_t)&kl_builtins_dict};
