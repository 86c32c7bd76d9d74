// The runtime core: names, calls, attributes and methods, iteration,
// unpacking, the import steps, running a source and guarded calls; and the
// scheduler, argument checking and parsing, C stack control and the pairing
// heap. Operator codes and kl_apply_unary/kl_apply_binary/kl_warn are in
// obj.h.
#pragma once

#include "kelbo.h"
#include "obj.h"

// ---------------------------------------------------------------------------
// Names (interned-string ids) in the calling thread's locals and globals

void kl_assign_name(kl_qstr_t name, kl_value_t value);
void kl_remove_name(kl_qstr_t name);
void kl_assign_global(kl_qstr_t name, kl_value_t value);
void kl_remove_global(kl_qstr_t name);
kl_value_t kl_lookup_name(kl_qstr_t name);
kl_value_t kl_lookup_global(kl_qstr_t name);
kl_value_t kl_lookup_build_class();

// Method names of the operator codes, for messages and user classes
// (interned-string ids; 0 where an operation has no name), and the three
// accessor methods __get__, __set__, __delete__.
extern const uint16_t kl_unary_op_names[KL_UNARY_SIZEOF + 1];
extern const uint16_t kl_binary_op_names[KL_BIN_REVERSE_POW + 1];
extern const uint16_t kl_accessor_names[3];

// ---------------------------------------------------------------------------
// Calls. The argument array holds n_pos positionals, then n_kw (name, value)
// pairs.

kl_value_t kl_invoke(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);
kl_value_t kl_invoke0(kl_value_t fun);
kl_value_t kl_invoke1(kl_value_t fun, kl_value_t a);
// A function called many times with one positional argument (a key
// function of a sort or of min and max): a plain function that takes exactly
// one positional parameter, or a closure of one whose parameters are its
// cells and then one more, and whose frame fits on the C stack, is set up
// from its signature as decoded once, without the general call's dispatch;
// any other callable is called the usual way. The record holds the callable,
// so it keeps it alive where it lies on the C stack.
struct kl_call1_t {
    kl_value_t fun;             // the callable
    kl_value_t code;            // the function run: fun or the closure's
    const uint8_t *insns;       // where its instructions start; null: the usual way
    uint16_t n_state;
    uint16_t n_cells;           // a closure's cells, passed first
};
void kl_call1_prepare(kl_call1_t *call, kl_value_t fun);
kl_value_t kl_call1(const kl_call1_t *call, kl_value_t arg);
kl_value_t kl_invoke2(kl_value_t fun, kl_value_t a, kl_value_t b);
// A method pair (callable, self or null) followed by its argument words.
kl_value_t kl_invoke_method(size_t n_pos, size_t n_kw, kl_value_t *pair);
// A call with * and ** arguments: the callable, the self word when have_self,
// n_pos positionals, n_kw (name, value) pairs (a null name marks a **
// mapping), then a small int whose bit i marks positional i as a * argument.
// counts = n_pos + 256 * n_kw.
kl_value_t kl_invoke_spread(bool have_self, size_t counts, const kl_value_t *args);

// A built-in method read through its class: calls check that the first
// argument's type is exactly the class.
struct kl_selfcheck_t {
    kl_objhead_t base;
    const kl_type_t *cls;
    kl_value_t method;
};
extern const kl_type_t kl_type_selfcheck;
kl_value_t kl_selfcheck_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);

// ---------------------------------------------------------------------------
// Attributes and methods. A pair is two words: callable (or value), self.

void kl_method_find(kl_value_t obj, kl_qstr_t name, kl_value_t *pair);
void kl_method_find_guarded(kl_value_t obj, kl_qstr_t name, kl_value_t *pair, bool catch_all);
void kl_bind_member(kl_value_t self, const kl_type_t *type, kl_value_t member, kl_value_t *pair);
void kl_method_get(kl_value_t obj, kl_qstr_t name, kl_value_t *pair);
// The AttributeError of kl_method_get for an attribute obj lacks.
[[noreturn]] void kl_attr_missing(kl_value_t obj, kl_qstr_t name);
kl_value_t kl_attr_get(kl_value_t obj, kl_qstr_t name);
void kl_attr_set(kl_value_t obj, kl_qstr_t name, kl_value_t value);

// ---------------------------------------------------------------------------
// Iteration. A buffer is room for four words, or null.

kl_value_t kl_iter_open(kl_value_t obj, void *buf);
kl_value_t kl_iter_next(kl_value_t iter);
kl_value_t kl_iter_next_raw(kl_value_t iter);
kl_iternext_fn kl_type_next_fn(const kl_type_t *type);
enum : int { KL_RESUME_RETURNED = 0, KL_RESUME_YIELDED = 1, KL_RESUME_RAISED = 2 };
int kl_resume_object(kl_value_t obj, kl_value_t send, kl_value_t throw_value, kl_value_t *out);

// ---------------------------------------------------------------------------
// Unpacking and the import statement's steps

void kl_seq_unpack(kl_value_t seq, size_t n, kl_value_t *out);
// counts = before + 256 * after
void kl_seq_unpack_star(kl_value_t seq, size_t counts, kl_value_t *out);
kl_value_t kl_import_module(kl_value_t name, kl_value_t fromlist, kl_value_t level);
kl_value_t kl_import_attr(kl_value_t module, kl_qstr_t name);
void kl_import_star(kl_value_t module);

// ---------------------------------------------------------------------------
// Running and protecting

struct kl_lexer_state_t;
// Input kinds: 0 single statement, 1 file, 2 expression.
kl_value_t kl_run_source(kl_lexer_state_t *lexer, int input_kind, kl_value_t globals, kl_value_t locals);
// Zeroes the stack below the caller's frame, where parsing and compiling
// just ran, before the compiled code runs there.
void kl_clear_compiler_stack();
// The unwind hook of kl_run_source: puts the saved globals and locals back.
struct kl_exec_restore_t {
    kl_unwind_hook_t hook;
    kl_value_t globals;
    kl_value_t locals;
};
void kl_exec_restore_hook(kl_unwind_hook_t *hook);
// Makes globals and locals current until the hook in the caller's frame is
// popped with its run flag, or an unwind passes it.
void kl_exec_context_enter(kl_exec_restore_t *restore, kl_value_t globals, kl_value_t locals);
// Calls fun(arg); an exception is printed with its traceback and dropped.
void kl_invoke_guarded(kl_value_t fun, kl_value_t arg);

// ---------------------------------------------------------------------------
// Scheduler

// State: 1 idle, 0 pending, negative locked (the magnitude is the depth).
enum : int16_t { KL_SCHED_IDLE = 1, KL_SCHED_PENDING = 0 };
bool kl_schedule_call(kl_value_t fun, kl_value_t arg);
void kl_schedule_lock();
void kl_schedule_unlock();
void kl_pending_run_raise();
void kl_idle_wait();
// True when the next pending check has work: a pending exception of the
// calling thread or queued callbacks not yet running.
bool kl_sched_is_pending();

// ---------------------------------------------------------------------------
// Argument checking and parsing of built-in functions

// Bit 0 accepts keywords; bits 1-16 maximum positionals; bits 17-31 minimum.
typedef uint32_t kl_argsig_t;
constexpr kl_argsig_t kl_argsig(unsigned min, unsigned max, bool takes_kw) {
    return ((kl_argsig_t)min << 17) | ((kl_argsig_t)max << 1) | (takes_kw ? 1u : 0u);
}
constexpr unsigned KL_ARGS_MAX_POS = 0xFFFF;

enum : uint8_t { KL_ARG_BOOL = 1, KL_ARG_INT = 2, KL_ARG_OBJ = 3 };
enum : uint8_t { KL_ARG_REQUIRED = 1, KL_ARG_KW_ONLY = 2 };

struct kl_argspec_t {
    uint16_t name;      // interned-string id
    uint8_t kind;       // KL_ARG_BOOL, KL_ARG_INT, KL_ARG_OBJ
    uint8_t flags;      // KL_ARG_REQUIRED, KL_ARG_KW_ONLY
    union {
        bool b;
        kl_int_t i;
        kl_value_t v;
    } def;
};
static_assert(sizeof(kl_argspec_t) == 16);

// One parsed argument: the field that matches the table entry's kind.
union kl_argval_t {
    bool b;
    kl_int_t i;
    kl_value_t v;
};
static_assert(sizeof(kl_argval_t) == 8);

void kl_args_check(size_t n_pos, size_t n_kw, kl_argsig_t sig);
void kl_args_parse(size_t n_pos, const kl_value_t *pos, kl_hashmap_t *kw, size_t n_specs,
                   const kl_argspec_t *specs, kl_argval_t *out);
void kl_args_parse_kwarray(size_t n_pos, size_t n_kw, const kl_value_t *args, size_t n_specs,
                           const kl_argspec_t *specs, kl_argval_t *out);
[[noreturn]] void kl_args_kw_unsupported();

// ---------------------------------------------------------------------------
// C stack control. The recorded top and the per-thread limit live in the
// thread state; kl_cstack_mark and kl_cstack_usage are in port.h.

void kl_cstack_set_top(void *top);
size_t kl_cstack_depth();
// Usable stack bytes of the calling thread below its recorded top (the
// thread's stack size less a reserve for the error path); 0 = unknown.
void kl_cstack_set_limit(size_t stack_size);
// Lowest stack address the calling thread may reach; null while unknown.
extern constinit thread_local char *kl_cstack_floor;
[[noreturn]] void kl_cstack_overflow();
// Raises RuntimeError "maximum recursion depth exceeded" when the calling
// thread's stack use passes its limit: one compare of the stack pointer,
// inline, since every recursive path of the runtime asks.
inline void kl_cstack_check() {
    char *sp;
    __asm__("mov %%rsp, %0" : "=r"(sp));
    if (__builtin_expect(sp < kl_cstack_floor, 0)) kl_cstack_overflow();
}

// ---------------------------------------------------------------------------
// Pairing heap over nodes embedded at the start of the objects they order

struct kl_pheap_node_t {
    kl_objhead_t base;
    kl_pheap_node_t *child;
    kl_pheap_node_t *last_child;
    kl_pheap_node_t *next;      // sibling, or the parent's address | 1
};
typedef bool (*kl_pheap_lt_fn)(const kl_pheap_node_t *a, const kl_pheap_node_t *b);

kl_pheap_node_t *kl_pheap_merge(kl_pheap_lt_fn lt, kl_pheap_node_t *a, kl_pheap_node_t *b);
kl_pheap_node_t *kl_pheap_combine(kl_pheap_lt_fn lt, kl_pheap_node_t *child);
kl_pheap_node_t *kl_pheap_remove(kl_pheap_lt_fn lt, kl_pheap_node_t *heap, kl_pheap_node_t *node);

// ---------------------------------------------------------------------------
// Helpers of the interactive prompt

// Whether the prompt should ask for another line before compiling `text`.
bool kl_repl_needs_more(const char *text);
// Tab completion of the dotted name that ends the text: 0 nothing to
// complete; n > 0 the n bytes at *completion go in at the cursor; -1 several
// candidates were printed and the line must be redrawn.
int kl_repl_complete(const char *text, size_t length, const kl_printer_t *printer, const char **completion);
