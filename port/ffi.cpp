// The ffi module: calls into shared libraries and C-callable closures over
// Python functions, described by one-character type codes.
//
// The call interface and the argument-type array of a function or callback
// live in its own collected object. A callback's closure memory comes from
// the program's executable regions, which every collection scans: the
// closure's user-data word points at the callback object, so a callback
// that only C code still holds stays alive.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <ffi.h>

#include "core/binary.h"
#include "core/class.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "port/port.h"

// ---------------------------------------------------------------------------
// Type codes

static ffi_type *kl_ffi_type_of(char code) {
    // This switch decides which codes exist at all, since kl_ffi_code refuses whatever gives null
    // here. The codes l and L are 64 bits wide, like q and Q. Void is a valid code here, and
    // kl_ffi_sig_setup refuses it for arguments.
    switch (code) {
        case 'b': return &ffi_type_sint8;
        case 'B': return &ffi_type_uint8;
        case 'h': return &ffi_type_sint16;
        case 'H': return &ffi_type_uint16;
        case 'i': return &ffi_type_sint32;
        case 'I': return &ffi_type_uint32;
        case 'l': case 'q': return &ffi_type_sint64;
        case 'L': case 'Q': return &ffi_type_uint64;
        case 'f': return &ffi_type_float;
        case 'd': return &ffi_type_double;
        case 'C': case 'P': case 'p': case 'O': case 's': return &ffi_type_pointer;
        case 'v': return &ffi_type_void;
        default: return nullptr;
    }
}

// Being noreturn, it lets callers use it as a plain statement and go on as if the check had
// passed.
[[noreturn]] static void kl_ffi_bad_code() { kl_throw_type_error(KL_MSG("invalid type code")); }

// The first character of a type-code str.
static char kl_ffi_code(kl_value_t v) {
    if (!kl_is_str(v)) kl_ffi_bad_code();
    size_t len;
    const uint8_t *d = kl_str_data(v, &len);
    // Only the first character counts; anything after it in the str is ignored.
    if (len == 0 || kl_ffi_type_of((char)d[0]) == nullptr) kl_ffi_bad_code();
    return (char)d[0];
}

// The record shared by foreign functions and callbacks: the result code,
// the argument codes and libffi's interface over them. The argument types
// and codes follow the object that holds the record.
struct kl_ffi_sig_t {
    // libffi keeps the pointer to the types array inside the cif, so the arrays must live as long
    // as the record. Placing both in one object ensures that.
    ffi_cif cif;
    char result;
    uint32_t nargs;
    char *codes;
    ffi_type **types;
};

// Size of the trailing arrays of a signature with n arguments.
static size_t kl_ffi_sig_extra(size_t n) { return n * sizeof(ffi_type *) + ((n + 8) & ~(size_t)7); }

static size_t kl_ffi_count_codes(kl_value_t codes) {
    if (kl_is_str(codes)) {
        size_t len;
        kl_str_data(codes, &len);
        return len;
    }
    // Besides a str, any object with a length will do, for example a list of one-character strs.
    // The count is needed first because it fixes the size of the object to allocate.
    kl_value_t n = kl_value_len_opt(codes);
    if (n == KL_NULL) kl_ffi_bad_code();
    return (size_t)kl_value_to_int(n);
}

// Fills the signature from the codes; tail is where the arrays go.
static void kl_ffi_sig_setup(kl_ffi_sig_t *sig, kl_value_t result, kl_value_t codes, size_t n, void *tail) {
    sig->result = kl_ffi_code(result);
    sig->nargs = (uint32_t)n;
    sig->types = static_cast<ffi_type **>(tail);
    // The pointers come first, as they need the stricter alignment, and the code characters
    // follow. For n = 3 the pointers take 24 bytes and the codes with their end mark 4 of the 8
    // bytes reserved by kl_ffi_sig_extra.
    sig->codes = reinterpret_cast<char *>(sig->types + n);
    size_t i = 0;
    kl_value_t it = kl_iter_open(codes, nullptr);
    for (kl_value_t item; (item = kl_iter_next(it)) != KL_NULL;) {
        // The arrays were sized from the reported length, but the items come from an iterator that
        // may disagree with it. This check keeps extra items from being written past the object,
        // and the one after the loop catches missing ones.
        if (i >= n) kl_ffi_bad_code();
        char c = kl_ffi_code(item);
        if (c == 'v') kl_ffi_bad_code();
        sig->codes[i] = c;
        sig->types[i] = kl_ffi_type_of(c);
        i++;
    }
    if (i != n) kl_ffi_bad_code();
    sig->codes[n] = 0;
    // Must come last, because it reads the filled types array to lay out the call.
    if (ffi_prep_cif(&sig->cif, FFI_DEFAULT_ABI, (unsigned)n, kl_ffi_type_of(sig->result), sig->types) != FFI_OK)
        kl_throw_value_error(KL_MSG("ffi_prep_cif failed"));
}

// ---------------------------------------------------------------------------
// Objects

struct kl_ffimod_t {
    kl_objhead_t base;
    // Null once the library is closed; kl_ffi_sym tests for it before each lookup.
    void *handle;
};

// Holds the bare code address and no reference to a module, so the library it came from has to
// stay loaded for as long as the function is called.
struct kl_ffifunc_t {
    kl_objhead_t base;
    void *code;
    kl_ffi_sig_t sig;
    // the argument types and codes
};

struct kl_ffivar_t {
    kl_objhead_t base;
    // An address inside the loaded library, valid only while that library stays loaded.
    void *addr;
    char code;
};

// The closure refers to this object twice, through the cif and as its user data. As closure memory
// is never given back and is scanned by each collection, a finished callback and its Python
// function live until the process ends.
struct kl_fficallback_t {
    kl_objhead_t base;
    void *code;
    ffi_closure *closure;
    kl_value_t func;
    kl_ffi_sig_t sig;
    // the argument types and codes
};

extern const kl_type_t kl_type_ffimod, kl_type_ffifunc, kl_type_ffivar, kl_type_fficallback;

template <typename T>
static T *kl_ffi_rec(kl_value_t v) { return kl_ptr<T>(v); }

static kl_value_t kl_ffi_make_func(void *code, kl_value_t result, kl_value_t codes) {
    size_t n = kl_ffi_count_codes(codes);
    kl_value_t obj = kl_new_instance(sizeof(kl_ffifunc_t) + kl_ffi_sig_extra(n), &kl_type_ffifunc);
    kl_ffifunc_t *f = kl_ffi_rec<kl_ffifunc_t>(obj);
    f->code = code;
    // f + 1 is the first byte behind the fixed part, where kl_ffi_sig_extra reserved room for the
    // arrays.
    kl_ffi_sig_setup(&f->sig, result, codes, n, f + 1);
    return obj;
}

static void *kl_ffi_sym(kl_value_t mod, kl_value_t name) {
    void *h = kl_ffi_rec<kl_ffimod_t>(mod)->handle;
    // A null handle would search every loaded library.
    if (h == nullptr) kl_throw_value_error(KL_MSG("library is closed"));
    void *p = dlsym(h, kl_str_cstr(name));
    // dlsym works on the bytes of the name, so the str must not be collected before it returns.
    kl_keep_alive(name);
    if (p == nullptr) kl_throw_os_error(ENOENT);
    return p;
}

static kl_value_t kl_ffi_open_name(kl_value_t name) {
    // None becomes a null path, for which dlopen returns a handle to the running program and the
    // libraries loaded with it.
    const char *path = name == KL_NONE ? nullptr : kl_str_cstr(name);
    // With RTLD_NOW, unresolved functions make the open fail here and not at some later call.
    void *h = dlopen(path, RTLD_NOW);
    kl_keep_alive(name);
    if (h == nullptr) kl_throw_os_error(errno != 0 ? errno : ENOENT);
    kl_value_t obj = kl_new_instance(sizeof(kl_ffimod_t), &kl_type_ffimod);
    kl_ffi_rec<kl_ffimod_t>(obj)->handle = h;
    return obj;
}

static kl_value_t kl_ffi_open(size_t n, const kl_value_t *args) { return kl_ffi_open_name(args[0]); }

static kl_value_t kl_ffimod_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    return kl_ffi_open_name(args[0]);
}

static kl_value_t kl_ffimod_func(size_t n, const kl_value_t *args) {
    // args[0] is the module itself, then come result code, name and argument codes. The symbol is
    // looked up first, so an unknown name is reported before a bad type code.
    return kl_ffi_make_func(kl_ffi_sym(args[0], args[2]), args[1], args[3]);
}

static kl_value_t kl_ffi_func(kl_value_t result, kl_value_t addr, kl_value_t codes) {
    // Takes an address given as an int and does no lookup, so a function pointer obtained from C
    // can be called as well.
    return kl_ffi_make_func(reinterpret_cast<void *>(kl_value_to_int_wrap(addr)), result, codes);
}

static kl_value_t kl_ffimod_var(kl_value_t self, kl_value_t code, kl_value_t name) {
    char c = kl_ffi_code(code);
    void *p = kl_ffi_sym(self, name);
    kl_value_t obj = kl_new_instance(sizeof(kl_ffivar_t), &kl_type_ffivar);
    kl_ffivar_t *v = kl_ffi_rec<kl_ffivar_t>(obj);
    v->addr = p;
    v->code = c;
    return obj;
}

static kl_value_t kl_ffimod_addr(kl_value_t self, kl_value_t name) {
    return kl_int_from_uword(reinterpret_cast<kl_uint_t>(kl_ffi_sym(self, name)));
}

static kl_value_t kl_ffimod_close(kl_value_t self) {
    kl_ffimod_t *m = kl_ffi_rec<kl_ffimod_t>(self);
    // Closing twice is harmless, since the handle is cleared after the first time. Functions and
    // variables already taken from the library keep their old addresses and must not be used
    // afterwards.
    if (m->handle != nullptr) dlclose(m->handle);
    m->handle = nullptr;
    return KL_NONE;
}

static kl_value_t kl_ffivar_get(kl_value_t self) {
    kl_ffivar_t *v = kl_ffi_rec<kl_ffivar_t>(self);
    return kl_typed_get(v->code, v->addr, 0);
}

static kl_value_t kl_ffivar_set(kl_value_t self, kl_value_t value) {
    kl_ffivar_t *v = kl_ffi_rec<kl_ffivar_t>(self);
    kl_typed_put(v->code, v->addr, 0, value);
    return KL_NONE;
}

static kl_value_t kl_ffi_as_bytearray(kl_value_t addr, kl_value_t size) {
    kl_int_t n = kl_value_to_int(size);
    // Checked before the cast to size_t, which would turn -1 into the largest possible size.
    if (n < 0) kl_throw_value_error(KL_MSG("negative size"));
    return kl_bytearray_wrap((size_t)n, reinterpret_cast<void *>(kl_value_to_int_wrap(addr)));
}

// ---------------------------------------------------------------------------
// Calls

// A number stored as a float ('f') or a double ('d').
static void kl_ffi_store_real(char code, kl_value_t v, void *dest) {
    double d = kl_value_to_double(v);
    // A float has to be narrowed first, because libffi reads only four bytes of the slot for it;
    // the first half of a double would be a different number.
    if (code == 'f') {
        float f = (float)d;
        memcpy(dest, &f, sizeof f);
    } else {
        memcpy(dest, &d, sizeof d);
    }
}

// One argument into its 64-bit slot.
static void kl_ffi_arg(char code, kl_value_t v, uint64_t *slot) {
    *slot = 0;
    // Passes the interpreter's own value word, not a converted C value.
    if (code == 'O') {
        *slot = v;
        return;
    }
    if (code == 'f' || code == 'd') {
        kl_ffi_store_real(code, v, slot);
        return;
    }
    // Every other code takes what a pointer takes.
    if (kl_is_small(v)) {
        *slot = (uint64_t)kl_small_get(v);
        return;
    }
    // The slot is already zero, so None arrives as a null pointer or a 0.
    if (v == KL_NONE) return;
    if (v == KL_TRUE || v == KL_FALSE) {
        *slot = v == KL_TRUE;
        return;
    }
    if (kl_is_str(v)) {
        *slot = reinterpret_cast<uint64_t>(kl_str_cstr(v));
        return;
    }
    const kl_type_t *t = kl_type_of(v);
    // Integers beyond the small range are taken modulo 2 to the 64, so both -1 and
    // 0xFFFFFFFFFFFFFFFF fill the slot with ones.
    if (t == &kl_type_int) {
        *slot = (uint64_t)kl_value_to_int_wrap(v);
        return;
    }
    // Passes the entry point of the closure, so a callback object can be given directly where C
    // expects a function pointer.
    if (t == &kl_type_fficallback) {
        *slot = reinterpret_cast<uint64_t>(kl_ffi_rec<kl_fficallback_t>(v)->code);
        return;
    }
    kl_bufview_t view;
    // Tried last, for any other object that exposes its memory; C receives the address of the
    // first byte.
    if (kl_value_get_view(v, &view, KL_VIEW_READ)) {
        *slot = reinterpret_cast<uint64_t>(view.buf);
        return;
    }
    kl_throw_type_error(KL_MSG("object cannot be passed to a native function"));
}

// libffi widens integer results narrower than a word to a full ffi_arg, which is why ret is read
// as 64 bits first. The signed codes up to 32 bits then take the low half as an int32: 0xFFFFFFFE
// gives -2.
static kl_value_t kl_ffi_result(char code, const uint64_t *ret) {
    uint64_t r = *ret;
    switch (code) {
        case 'b': case 'h': case 'i': return kl_small((int32_t)(uint32_t)r);
        case 'B': case 'H': case 'I': case 'L': case 'Q': return kl_int_from_uword(r);
        // The pointer codes share the signed case, so an address with its top bit set comes back
        // as a negative int.
        case 'l': case 'q': case 'C': case 'P': case 'p': return kl_int_from_word((kl_int_t)r);
        case 'f': {
            float f;
            memcpy(&f, ret, sizeof f);
            return kl_float_box(f);
        }
        case 'd': {
            double d;
            memcpy(&d, ret, sizeof d);
            return kl_float_box(d);
        }
        // The word is used as a value without conversion, so the C function must really return one
        // of the interpreter's values.
        case 'O': return (kl_value_t)r;
        case 's': {
            // A null text pointer becomes None, and has to be sorted out before strlen reads
            // through it.
            if (r == 0) return KL_NONE;
            const char *s = reinterpret_cast<const char *>(r);
            size_t len = strlen(s);
            if (!kl_utf8_is_valid(reinterpret_cast<const uint8_t *>(s), len))
                kl_throw_msg(&kl_type_UnicodeError, KL_MSG("native text is not UTF-8"));
            return kl_str_make(s, len);
        }
        default: return KL_NONE;
    }
}

constexpr size_t KL_FFI_ARGS_ON_STACK = 16;

static kl_value_t kl_ffifunc_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_ffifunc_t *f = kl_ffi_rec<kl_ffifunc_t>(fun);
    const kl_ffi_sig_t *sig = &f->sig;
    if (n_kw != 0) kl_args_kw_unsupported();
    // The count must match exactly: libffi reads as many entries of ptrs as the cif names,
    // whatever was passed.
    if (n_pos != sig->nargs) kl_throw_fmt(&kl_type_TypeError, KL_MSG("function takes %d arguments but %d given"),
                                          (int)sig->nargs, (int)n_pos);
    uint64_t slots_local[KL_FFI_ARGS_ON_STACK];
    void *ptrs_local[KL_FFI_ARGS_ON_STACK];
    uint64_t *slots = slots_local;
    void **ptrs = ptrs_local;
    // Up to 16 arguments fit the arrays on the stack; a longer list takes both arrays from the
    // heap.
    if (n_pos > KL_FFI_ARGS_ON_STACK) {
        slots = static_cast<uint64_t *>(kl_mem_alloc(n_pos * sizeof(uint64_t)));
        ptrs = static_cast<void **>(kl_mem_alloc(n_pos * sizeof(void *)));
    }
    for (size_t i = 0; i < n_pos; i++) {
        kl_ffi_arg(sig->codes[i], args[i], &slots[i]);
        // ffi_call wants the address of each argument, not the argument, so ptrs points into
        // slots.
        ptrs[i] = &slots[i];
    }
    // Eight bytes, enough for every result type in use; libffi may write a whole ffi_arg even for
    // a one-byte result.
    uint64_t ret = 0;
    ffi_call(const_cast<ffi_cif *>(&sig->cif), reinterpret_cast<void (*)()>(f->code), &ret, ptrs);
    // The texts and buffers passed stay alive until the call is over.
    for (size_t i = 0; i < n_pos; i++) kl_keep_alive(args[i]);
    return kl_ffi_result(sig->result, &ret);
}

// ---------------------------------------------------------------------------
// Callbacks

// One argument slot read at its type's width and sign; floating-point
// arguments arrive as their raw bits.
static kl_value_t kl_ffi_callback_arg(char code, const void *p) {
    // The conversions are not those of kl_ffi_result: s and O arguments arrive as plain integers
    // through the default case, not as a str or an object. A float 1.0 arrives as 0x3F800000, and
    // a double as its 64 bits.
    switch (code) {
        case 'b': return kl_small(*static_cast<const int8_t *>(p));
        case 'B': return kl_small(*static_cast<const uint8_t *>(p));
        case 'h': return kl_small(*static_cast<const int16_t *>(p));
        case 'H': return kl_small(*static_cast<const uint16_t *>(p));
        case 'i': return kl_small(*static_cast<const int32_t *>(p));
        case 'I': case 'f': return kl_small(*static_cast<const uint32_t *>(p));
        case 'L': case 'Q': return kl_int_from_uword(*static_cast<const uint64_t *>(p));
        default: return kl_int_from_word(*static_cast<const int64_t *>(p));
    }
}

// The result into the return slot, which libffi reads as a whole word for
// the integer types.
static void kl_ffi_callback_store(char code, kl_value_t r, void *ret) {
    if (code == 'v') return;
    if (code == 'f' || code == 'd') {
        // Mirrors the way floating-point arguments arrive. For an f result the int 0x3F800000
        // therefore means 1.0, while the int 1 is a tiny number and not 1.0; only a non-integer
        // result is converted by value.
        if (kl_is_small(r) || kl_type_of(r) == &kl_type_int) {
            // An integer result is the raw bits.
            uint64_t bits = (uint64_t)kl_value_to_int_wrap(r);
            memcpy(ret, &bits, code == 'f' ? 4 : 8);
        } else {
            kl_ffi_store_real(code, r, ret);
        }
        return;
    }
    *static_cast<ffi_arg *>(ret) = (ffi_arg)kl_value_to_int_wrap(r);
}

// Runs the Python function; an exception never unwinds into the C frames
// that called the closure: it is printed and the return slot holds 0.
static void kl_ffi_callback_run(kl_fficallback_t *cb, void *ret, void **args) {
    const kl_ffi_sig_t *sig = &cb->sig;
    // Cleared at the start so that a function returning None leaves 0 for C.
    memset(ret, 0, sizeof(ffi_arg));
    kl_guard_t guard;
    // The guard returns 0 when it is set up and comes back a second time with another value when
    // something below throws. Everything that can throw, argument conversion and result conversion
    // included, therefore belongs inside this block.
    if (kl_guard_push(&guard) == 0) {
        kl_value_t local[KL_FFI_ARGS_ON_STACK];
        // With up to 16 arguments the array needs no heap, which matters for callbacks that run
        // with the heap locked.
        kl_value_t *vals = sig->nargs <= KL_FFI_ARGS_ON_STACK
                               ? local
                               : static_cast<kl_value_t *>(kl_mem_alloc(sig->nargs * sizeof(kl_value_t)));
        for (size_t i = 0; i < sig->nargs; i++) vals[i] = kl_ffi_callback_arg(sig->codes[i], args[i]);
        kl_value_t r = kl_invoke(cb->func, sig->nargs, 0, vals);
        if (r != KL_NONE) kl_ffi_callback_store(sig->result, r, ret);
        // The guard lives in this stack frame, so it must be removed before the normal return.
        kl_guard_pop();
        return;
    }
    // Cleared again so that nothing stored before the exception reaches the C caller.
    memset(ret, 0, sizeof(ffi_arg));
    kl_print_text(&kl_port_error_printer, "Uncaught exception in FFI callback\n");
    kl_exc_print_trace(&kl_port_error_printer, guard.value);
}

// A thread the interpreter does not know has no state to run Python code
// with: it gets 0.
static bool kl_ffi_callback_thread_known(void *ret) {
    // Tested before anything else, the locks included, because everything after it relies on the
    // thread's interpreter state.
    if (kl_ctx() != nullptr) return true;
    memset(ret, 0, sizeof(ffi_arg));
    return false;
}

static void kl_ffi_callback_handler(ffi_cif *cif, void *ret, void **args, void *user_data) {
    if (!kl_ffi_callback_thread_known(ret)) return;
    kl_ffi_callback_run(static_cast<kl_fficallback_t *>(user_data), ret, args);
}

// For callbacks that may run inside a signal handler: no queued callback
// runs and nothing can be allocated meanwhile.
static void kl_ffi_callback_handler_locked(ffi_cif *cif, void *ret, void **args, void *user_data) {
    if (!kl_ffi_callback_thread_known(ret)) return;
    // The locks are released in reverse order. No cleanup path is needed, since
    // kl_ffi_callback_run catches exceptions itself and returns normally.
    kl_schedule_lock();
    kl_heap_lock();
    kl_ffi_callback_run(static_cast<kl_fficallback_t *>(user_data), ret, args);
    kl_heap_unlock();
    kl_schedule_unlock();
}

// callback(result, function, argument codes, *, lock=False)
static kl_value_t kl_ffi_callback(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    static constinit const kl_argspec_t specs[] = {
        {KLQ_result, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_function, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_args, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_lock, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
    };
    kl_argval_t v[4];
    kl_args_parse(n, args, kw, 4, specs, v);
    size_t nargs = kl_ffi_count_codes(v[2].v);
    kl_value_t obj = kl_new_instance(sizeof(kl_fficallback_t) + kl_ffi_sig_extra(nargs), &kl_type_fficallback);
    kl_fficallback_t *cb = kl_ffi_rec<kl_fficallback_t>(obj);
    // Both pointers are set before the signature setup, which can throw or run an iterator, so the
    // object never holds undefined addresses.
    cb->code = nullptr;
    cb->closure = nullptr;
    // Storing the function in the object keeps it alive for as long as the callback is.
    cb->func = v[1].v;
    kl_ffi_sig_setup(&cb->sig, v[0].v, v[2].v, nargs, cb + 1);
    void *code = nullptr;
    // This is the program's own allocator, which maps whole pages for each closure. Every callback
    // thus uses at least one page for the rest of the process.
    cb->closure = static_cast<ffi_closure *>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    if (cb->closure == nullptr) kl_throw_no_memory(sizeof(ffi_closure));
    cb->code = code;
    // The lock option only selects the handler. The closure keeps the address of the cif inside
    // cb, and cb itself is what the handler gets as user_data.
    if (ffi_prep_closure_loc(cb->closure, &cb->sig.cif,
                             v[3].b ? kl_ffi_callback_handler_locked : kl_ffi_callback_handler, cb, code) != FFI_OK)
        kl_throw_value_error("ffi_prep_closure_loc");
    return obj;
}

static kl_value_t kl_fficallback_cfun(kl_value_t self) {
    // Gives the entry address as an int, for example to store in a C structure, where a callback
    // object could not be put.
    return kl_int_from_uword(reinterpret_cast<kl_uint_t>(kl_ffi_rec<kl_fficallback_t>(self)->code));
}

// ---------------------------------------------------------------------------
// Printing and records

static void kl_ffimod_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_printer_format(p, "<ffimod %p>", kl_ffi_rec<kl_ffimod_t>(obj)->handle);
}
static void kl_ffifunc_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_printer_format(p, "<ffifunc %p>", kl_ffi_rec<kl_ffifunc_t>(obj)->code);
}
static void kl_ffivar_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_ffivar_t *v = kl_ffi_rec<kl_ffivar_t>(obj);
    uint32_t word;
    // Four bytes are shown whatever the type code, so a d variable shows half of its bits. The
    // copy avoids assuming that the address is aligned for a 32-bit word.
    memcpy(&word, v->addr, sizeof word);
    kl_printer_format(p, "<ffivar @%p: 0x%x>", v->addr, (unsigned)word);
}
static void kl_fficallback_print(const kl_printer_t *p, kl_value_t obj, int kind) {
    kl_printer_format(p, "<fficallback %p>", kl_ffi_rec<kl_fficallback_t>(obj)->code);
}

// The argument counts of the methods include the object itself, so from Python func takes three
// arguments and var takes two.
KL_CFUNC_VAR(kl_ffimod_func_obj, 4, 4, kl_ffimod_func);
KL_CFUNC_3(kl_ffimod_var_obj, kl_ffimod_var);
KL_CFUNC_2(kl_ffimod_addr_obj, kl_ffimod_addr);
KL_CFUNC_1(kl_ffimod_close_obj, kl_ffimod_close);
KL_CFUNC_1(kl_ffivar_get_obj, kl_ffivar_get);
KL_CFUNC_2(kl_ffivar_set_obj, kl_ffivar_set);
KL_CFUNC_1(kl_fficallback_cfun_obj, kl_fficallback_cfun);
// A second argument is accepted but has no effect, as kl_ffi_open looks only at the first.
KL_CFUNC_VAR(kl_ffi_open_obj, 1, 2, kl_ffi_open);
KL_CFUNC_VAR(kl_ffi_callback_obj, 3, 3, kl_ffi_callback);
KL_CFUNC_3(kl_ffi_func_obj, kl_ffi_func);
KL_CFUNC_2(kl_ffi_as_bytearray_obj, kl_ffi_as_bytearray);

static constinit const kl_hashmap_slot_t kl_ffimod_member_table[] = {
    KL_MEMBER(KLQ_func, kl_ffimod_func_obj),
    KL_MEMBER(KLQ_var, kl_ffimod_var_obj),
    KL_MEMBER(KLQ_addr, kl_ffimod_addr_obj),
    KL_MEMBER(KLQ_close, kl_ffimod_close_obj),
};
static constinit const kl_dict_rec_t kl_ffimod_members = KL_CONST_DICT_INIT(kl_ffimod_member_table);
static constinit const kl_hashmap_slot_t kl_ffivar_member_table[] = {
    KL_MEMBER(KLQ_get, kl_ffivar_get_obj),
    KL_MEMBER(KLQ_set, kl_ffivar_set_obj),
};
static constinit const kl_dict_rec_t kl_ffivar_members = KL_CONST_DICT_INIT(kl_ffivar_member_table);
static constinit const kl_hashmap_slot_t kl_fficallback_member_table[] = {
    KL_MEMBER(KLQ_cfun, kl_fficallback_cfun_obj),
};
static constinit const kl_dict_rec_t kl_fficallback_members = KL_CONST_DICT_INIT(kl_fficallback_member_table);

// The only one of the four types with a construct function; calling it does the same as the
// module's open. The others come from func, var and callback.
KL_TYPE(kl_type_ffimod, KLQ_ffimod, 0, (construct, kl_ffimod_construct), (print, kl_ffimod_print),
        (members, &kl_ffimod_members));
KL_TYPE(kl_type_ffifunc, KLQ_ffifunc, 0, (print, kl_ffifunc_print), (call, kl_ffifunc_call));
KL_TYPE(kl_type_ffivar, KLQ_ffivar, 0, (print, kl_ffivar_print), (members, &kl_ffivar_members));
KL_TYPE(kl_type_fficallback, KLQ_fficallback, 0, (print, kl_fficallback_print), (members, &kl_fficallback_members));

// The func here takes an address where the method of the same name on a library object takes a
// symbol name; both end in kl_ffi_make_func.
static constinit const kl_hashmap_slot_t kl_module_ffi_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_ffi)},
    KL_MEMBER(KLQ_open, kl_ffi_open_obj),
    KL_MEMBER(KLQ_callback, kl_ffi_callback_obj),
    KL_MEMBER(KLQ_func, kl_ffi_func_obj),
    KL_MEMBER(KLQ_as_bytearray, kl_ffi_as_bytearray_obj),
};
extern const kl_module_t kl_module_ffi;
KL_MODULE(kl_module_ffi, kl_module_ffi_table);
