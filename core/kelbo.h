// Kelbo interpreter: the value word, type records and the records every part
// of the runtime shares. Everything here is plain data laid out at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <initializer_list>

// ---------------------------------------------------------------------------
// Value words

// Every script value is one 64-bit word:
//   low bit 1          small integer, value * 2 + 1
//   low bits 010       interned string, id * 8 + 2
//   low bits 110       immediate: None 6, False 14, True 30
//   low bits 00, != 0  pointer to an object whose first word is its type
//   0                  no value (not found, delete request, end of iteration,
//                      not handled)
//   4                  marker (load request, store request, removed entry)
typedef uintptr_t kl_value_t;
typedef size_t kl_qstr_t;
typedef intptr_t kl_int_t;
typedef uintptr_t kl_uint_t;

constexpr kl_value_t KL_NULL = 0;
constexpr kl_value_t KL_MARK = 4;
constexpr kl_value_t KL_NONE = 6;
constexpr kl_value_t KL_FALSE = 14;
constexpr kl_value_t KL_TRUE = 30;

constexpr kl_int_t KL_SMALL_MAX = ((kl_int_t)1 << 62) - 1;
constexpr kl_int_t KL_SMALL_MIN = -((kl_int_t)1 << 62);

constexpr bool kl_is_small(kl_value_t v) { return (v & 1) != 0; }
constexpr kl_int_t kl_small_get(kl_value_t v) { return (kl_int_t)v >> 1; }
constexpr kl_value_t kl_small(kl_int_t i) { return ((kl_value_t)i << 1) | 1; }
constexpr bool kl_small_fits(kl_int_t i) { return i >= KL_SMALL_MIN && i <= KL_SMALL_MAX; }
constexpr bool kl_is_qstr(kl_value_t v) { return (v & 7) == 2; }
constexpr kl_qstr_t kl_qstr_get(kl_value_t v) { return v >> 3; }
constexpr kl_value_t kl_qstr_value(kl_qstr_t q) { return ((kl_value_t)q << 3) | 2; }
constexpr bool kl_is_immediate(kl_value_t v) { return (v & 7) == 6; }
constexpr bool kl_is_obj(kl_value_t v) { return (v & 3) == 0 && v != 0; }
constexpr kl_value_t kl_bool(bool b) { return b ? KL_TRUE : KL_FALSE; }

template <typename T = void>
inline T *kl_ptr(kl_value_t v) { return reinterpret_cast<T *>(v); }
inline kl_value_t kl_obj(const void *p) { return reinterpret_cast<kl_value_t>(p); }

// ---------------------------------------------------------------------------
// Type records

struct kl_type_t;
struct kl_printer_t;
struct kl_bufview_t;

struct kl_objhead_t {
    const kl_type_t *type;
};

// Print kinds passed to print slots.
enum : int {
    KL_PRINT_STR = 0,
    KL_PRINT_REPR = 1,
    KL_PRINT_EXC = 2,
    KL_PRINT_JSON = 3,
    KL_PRINT_RAW = 4,
    KL_PRINT_EXC_SUBCLASS = 0x80,
};

typedef kl_value_t (*kl_construct_fn)(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args);
typedef void (*kl_print_fn)(const kl_printer_t *printer, kl_value_t obj, int kind);
typedef kl_value_t (*kl_call_fn)(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
typedef kl_value_t (*kl_unary_fn)(int op, kl_value_t obj);
typedef kl_value_t (*kl_binary_fn)(int op, kl_value_t lhs, kl_value_t rhs);
typedef void (*kl_attr_fn)(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest);
typedef kl_value_t (*kl_subscr_fn)(kl_value_t obj, kl_value_t index, kl_value_t value);
typedef kl_value_t (*kl_getiter_fn)(kl_value_t obj, void *iter_buf);
typedef kl_value_t (*kl_iternext_fn)(kl_value_t iter);
typedef int (*kl_buffer_fn)(kl_value_t obj, kl_bufview_t *view, unsigned flags);

// Record of the iterate slot when KL_TF_ITER_PAIR is set.
struct kl_iter_pair_t {
    kl_getiter_fn getiter;
    kl_iternext_fn next;
};

// One entry of a type's slot table. Which member is live follows from the
// slot index that points at the entry.
union kl_slot_t {
    kl_construct_fn construct;
    kl_print_fn print;
    kl_call_fn call;
    kl_unary_fn unary;
    kl_binary_fn binary;
    kl_attr_fn attribute;
    kl_subscr_fn subscript;
    kl_getiter_fn getiter;      // neither iterate flag
    kl_iternext_fn iternext;    // KL_TF_ITER_NEXT
    const kl_iter_pair_t *iterpair;  // KL_TF_ITER_PAIR
    kl_buffer_fn get_buffer;
    const void *protocol;
    const void *base;           // a kl_type_t or a tuple of types
    const void *members;        // a dict object
    kl_value_t word;
};

// Slot positions in the fixed order of the index bytes.
enum kl_slot_id_t : int {
    KL_SLOT_construct, KL_SLOT_print, KL_SLOT_call, KL_SLOT_unary, KL_SLOT_binary,
    KL_SLOT_attribute, KL_SLOT_subscript, KL_SLOT_iterate, KL_SLOT_get_buffer,
    KL_SLOT_protocol, KL_SLOT_base, KL_SLOT_members, KL_SLOT_COUNT,
    // The iterate slot under the names of its three readings.
    KL_SLOT_getiter = KL_SLOT_iterate, KL_SLOT_iternext = KL_SLOT_iterate,
    KL_SLOT_iterpair = KL_SLOT_iterate,
};

struct kl_slot_index_t {
    uint8_t idx[KL_SLOT_COUNT];
};

struct kl_type_t {
    kl_objhead_t base;          // the type `type`
    uint16_t flags;
    uint16_t name;              // interned-string id
    kl_slot_index_t slot_index; // 0 = absent, n = slots[n - 1]
    kl_slot_t slots[];          // one entry per present slot, packed
};
static_assert(offsetof(kl_type_t, flags) == 8);
static_assert(offsetof(kl_type_t, name) == 10);
static_assert(offsetof(kl_type_t, slot_index) == 12);
static_assert(offsetof(kl_type_t, slots) == 24);
static_assert(sizeof(kl_slot_t) == 8);

// Type flags.
enum : uint16_t {
    KL_TF_SUBCLASSED = 0x0001,
    KL_TF_ACCESSORS = 0x0002,
    KL_TF_SELF_UNEQUAL = 0x0004,
    KL_TF_EQ_ANY_TYPE = 0x0008,
    KL_TF_OWN_NE = 0x0010,
    KL_TF_METHOD_BINDS = 0x0020,
    KL_TF_NATIVE_FUNC = 0x0040,
    KL_TF_ITER_NEXT = 0x0080,
    KL_TF_ITER_PAIR = 0x0100,
    KL_TF_ITER_STREAM = 0x0180,
    KL_TF_USER_CLASS = 0x0200,
    // The type's methods are its constant member table alone (no attribute
    // slot, never subclassed in place): method loads may keep its C methods
    // in the machine's table by (type, name).
    KL_TF_CONST_METHODS = 0x0400,
};

// Compile-time construction of the packed index bytes from the list of slots
// given to KL_TYPE, in the order they are given.
constexpr kl_slot_index_t kl_slot_order(std::initializer_list<int> ids) {
    kl_slot_index_t r{};
    uint8_t n = 0;
    for (int id : ids) r.idx[id] = ++n;
    return r;
}

// Slot access. A missing slot gives a zeroed entry.
inline bool kl_type_has(const kl_type_t *t, kl_slot_id_t s) { return t->slot_index.idx[s] != 0; }
inline const kl_slot_t *kl_type_slot(const kl_type_t *t, kl_slot_id_t s) {
    static constexpr kl_slot_t none{};
    uint8_t i = t->slot_index.idx[s];
    return i ? &t->slots[i - 1] : &none;
}
#define KL_TYPE_SLOT(t, s) (kl_type_slot((t), KL_SLOT_##s)->s)

// KL_TYPE(name_of_record, qstr, flags, (slot, value), ...) defines a constant
// type record. Each slot is a pair such as (print, kl_list_print) or
// (members, &kl_list_members).
#define KL__CAT(a, b) KL__CAT_(a, b)
#define KL__CAT_(a, b) a##b
#define KL__SID(p) KL__SID_ p
#define KL__SID_(s, v) KL_SLOT_##s
#define KL__SVAL(p) KL__SVAL_ p
#define KL__SVAL_(s, v) {.s = (v)}
#define KL__MAP1(f, a) f(a)
#define KL__MAP2(f, a, ...) f(a), KL__MAP1(f, __VA_ARGS__)
#define KL__MAP3(f, a, ...) f(a), KL__MAP2(f, __VA_ARGS__)
#define KL__MAP4(f, a, ...) f(a), KL__MAP3(f, __VA_ARGS__)
#define KL__MAP5(f, a, ...) f(a), KL__MAP4(f, __VA_ARGS__)
#define KL__MAP6(f, a, ...) f(a), KL__MAP5(f, __VA_ARGS__)
#define KL__MAP7(f, a, ...) f(a), KL__MAP6(f, __VA_ARGS__)
#define KL__MAP8(f, a, ...) f(a), KL__MAP7(f, __VA_ARGS__)
#define KL__MAP9(f, a, ...) f(a), KL__MAP8(f, __VA_ARGS__)
#define KL__MAP10(f, a, ...) f(a), KL__MAP9(f, __VA_ARGS__)
#define KL__MAP11(f, a, ...) f(a), KL__MAP10(f, __VA_ARGS__)
#define KL__MAP12(f, a, ...) f(a), KL__MAP11(f, __VA_ARGS__)
#define KL__NARG(...) KL__NARG_(__VA_ARGS__, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define KL__NARG_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, N, ...) N
#define KL__MAP(f, ...) KL__CAT(KL__MAP, KL__NARG(__VA_ARGS__))(f, __VA_ARGS__)

extern const kl_type_t kl_type_type;

#define KL_TYPE(var, qname, fl, ...)                                         \
    constinit const kl_type_t var = {{&kl_type_type}, (uint16_t)(fl), (uint16_t)(qname), \
                                     kl_slot_order({KL__MAP(KL__SID, __VA_ARGS__)}),       \
                                     {KL__MAP(KL__SVAL, __VA_ARGS__)}}
// A type record with no slots at all.
#define KL_TYPE_EMPTY(var, qname, fl) \
    constinit const kl_type_t var = {{&kl_type_type}, (uint16_t)(fl), (uint16_t)(qname), {}, {}}

// ---------------------------------------------------------------------------
// Print sinks and the string builder (print.h has the operations)

typedef void (*kl_print_strn_fn)(void *data, const char *str, size_t len);

struct kl_printer_t {
    void *data;
    kl_print_strn_fn write;
};

struct kl_strbuf_t {
    size_t alloc;
    size_t len;
    char *buf;
    uint8_t fixed;
};

// Print flags shared by the print engine and string formatting.
enum : unsigned {
    KL_PF_LEFT = 0x001,
    KL_PF_SHOW_SIGN = 0x002,
    KL_PF_SPACE_SIGN = 0x004,
    KL_PF_NO_TRAILZ = 0x008,
    KL_PF_SHOW_PREFIX = 0x010,
    KL_PF_COMMA = 0x020,
    KL_PF_PAD_AFTER_SIGN = 0x040,
    KL_PF_CENTER = 0x080,
    KL_PF_ADD_PERCENT = 0x100,
    KL_PF_OCTAL_LETTER = 0x200,
};

// ---------------------------------------------------------------------------
// Buffer protocol

struct kl_bufview_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : unsigned { KL_VIEW_READ = 1, KL_VIEW_WRITE = 2, KL_VIEW_OR_RAISE = 4 };

// ---------------------------------------------------------------------------
// Object records shared across the runtime

// str and bytes objects (interned strings need no object).
struct kl_heapstr_t {
    kl_objhead_t base;
    size_t hash;        // 16-bit hash, 0 = not yet computed
    size_t len;         // bytes
    const uint8_t *data;  // followed by a NUL not counted in len
};

struct kl_tuple_rec_t {
    kl_objhead_t base;
    size_t len;
    kl_value_t items[];
};

struct kl_list_rec_t {
    kl_objhead_t base;
    size_t alloc;
    size_t len;
    kl_value_t *items;
};

// Hash maps (map.h has the operations).
struct kl_hashmap_slot_t {
    kl_value_t key;
    kl_value_t value;
};
struct kl_hashmap_t {
    size_t word0;  // bit 0 all keys interned, bit 1 fixed, bit 2 ordered; used = word0 >> 3
    size_t alloc;
    kl_hashmap_slot_t *table;
};
enum : size_t { KL_MAP_ALL_INTERNED = 1, KL_MAP_FIXED = 2, KL_MAP_ORDERED = 4 };
inline size_t kl_hashmap_used(const kl_hashmap_t *m) { return m->word0 >> 3; }

struct kl_hashset_t {
    size_t alloc;
    size_t used;
    kl_value_t *table;
};

enum kl_seek_mode_t : int { KL_SEEK_FIND = 0, KL_SEEK_ADD = 1, KL_SEEK_REMOVE = 2 };

// dict objects: a type word followed by the map.
struct kl_dict_rec_t {
    kl_objhead_t base;
    kl_hashmap_t map;
};

// A constant dict over a constant table of (key, value) slots: a fixed,
// ordered map whose keys are all interned strings (type members, built-in
// module globals). KL_MEMBER makes one slot naming an object record.
extern const kl_type_t kl_type_dict;
#define KL_CONST_DICT_INIT(table)                                                                   \
    {{&kl_type_dict},                                                                              \
     {((sizeof(table) / sizeof((table)[0])) << 3) | KL_MAP_ALL_INTERNED | KL_MAP_FIXED | KL_MAP_ORDERED, \
      sizeof(table) / sizeof((table)[0]), const_cast<kl_hashmap_slot_t *>(table)}}
#define KL_MEMBER(qname, rec) {kl_qstr_value(qname), (kl_value_t) & (rec)}

// Exceptions (exc.h has the operations).
struct kl_exception_t {
    kl_objhead_t base;
    uint32_t tb_alloc;          // words available in the traceback storage
    uint32_t tb_len;            // words used, three per entry
    size_t *tb;                 // entries oldest (innermost) first
    kl_tuple_rec_t *args;
};
static_assert(sizeof(kl_exception_t) == 32);

// ---------------------------------------------------------------------------
// Per-thread state, guards and unwind hooks

struct kl_guard_t;
struct kl_unwind_hook_t;

struct kl_thread_ctx_t {
    char *stack_top;            // C stack address recorded at thread start
    uint16_t heap_lock_depth;   // allocation fails while non-zero
    // The words below are roots of the collector (for the main thread they
    // begin the runtime state's root section).
    kl_value_t locals;          // current locals dict
    kl_value_t globals;         // current globals dict
    kl_guard_t *guard;          // innermost guard
    kl_unwind_hook_t *hook;     // innermost unwind hook
    kl_value_t pending_exc;     // raised at the next pending check
    kl_value_t stop_iter_value; // value carried by the end of an iteration
};
static_assert(offsetof(kl_thread_ctx_t, locals) == 16);
static_assert(sizeof(kl_thread_ctx_t) == 64);

// The saved machine context: resume address, rbp, rsp, rbx, r12-r15.
struct kl_guard_t {
    kl_guard_t *link;
    kl_value_t value;
    void *regs[8];
};
static_assert(offsetof(kl_guard_t, regs) == 16);
static_assert(sizeof(kl_guard_t) == 80);

typedef void (*kl_unwind_hook_fn)(kl_unwind_hook_t *hook);
struct kl_unwind_hook_t {
    kl_unwind_hook_t *link;
    kl_unwind_hook_fn callback;
};

// The calling thread's interpreter state.
// constinit on the declaration: no thread-local init wrapper is needed (and
// none is emitted, whose null test the sanitizer build gets wrong).
extern constinit thread_local kl_thread_ctx_t *kl_tls_ctx;
inline kl_thread_ctx_t *kl_ctx() { return kl_tls_ctx; }
