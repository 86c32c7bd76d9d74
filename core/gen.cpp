// Generator functions and generators: calling a generator function binds its
// arguments into a frame kept inside a new generator; each resume runs that
// frame to its next yield, its return or an exception.
#include "gen.h"
#include "bytecode.h"
#include "exc.h"
#include "gc.h"
#include "msg.h"
#include "nlr.h"
#include "obj.h"
#include "print.h"
#include "qstr.h"
#include "runtime.h"
#include "vm.h"

// The frame is an inner part of the generator; only the generator's own
// address keeps the block alive, so it is held across calls that may collect.
static inline void kl_gen_keep(const void *p) { __asm__ volatile("" : : "r"(p) : "memory"); }

// The resume entry of a native generator lies two words into its machine
// code; the second word is the offset where the generator's code starts.
typedef int (*kl_gen_native_resume_fn)(kl_frame_t *frame, kl_value_t throw_value);

static inline bool kl_gen_is_native(const kl_frame_t *frame) { return frame->exc_height == KL_FRAME_NATIVE; }

static kl_gen_instance_t *kl_gen_alloc(kl_value_t fun, const uint8_t *prelude, bool native) {
    kl_bc_sig_t sig;
    kl_bc_get_signature(&prelude, &sig);
    size_t words = sig.n_state + (native ? 0 : 3 * sig.n_exc_stack);
    kl_gen_instance_t *g = kl_ptr<kl_gen_instance_t>(
        kl_new_instance(sizeof(kl_gen_instance_t) + words * sizeof(kl_value_t), &kl_type_gen_instance));
    g->pend_exc = KL_NONE;
    g->frame.fun = fun;
    g->frame.n_state = (uint16_t)sig.n_state;
    return g;
}

kl_value_t kl_gen_bcfunc_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_gen_instance_t *g = kl_gen_alloc(fun, kl_ptr<kl_bcfunc_t>(fun)->code, false);
    kl_frame_setup(&g->frame, n_pos, n_kw, args);
    kl_gen_keep(g);
    return kl_obj(g);
}

kl_value_t kl_gen_native_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_gen_instance_t *g = kl_gen_alloc(fun, kl_function_prelude(fun), true);
    kl_frame_setup_native(&g->frame, n_pos, n_kw, args);
    kl_gen_keep(g);
    const uint8_t *code = kl_ptr<kl_bcfunc_t>(fun)->code;
    g->frame.exc_height = KL_FRAME_NATIVE;
    g->frame.ip = code + reinterpret_cast<const kl_uint_t *>(code)[1];
    return kl_obj(g);
}

int kl_gen_resume(kl_value_t gen, kl_value_t send, kl_value_t throw_value, kl_value_t *out) {
    kl_gen_instance_t *g = kl_ptr<kl_gen_instance_t>(gen);
    kl_frame_t *frame = &g->frame;
    if (frame->ip == nullptr) {
        *out = KL_NONE;
        return KL_RESUME_RETURNED;
    }
    if (g->pend_exc == KL_NULL) kl_throw_msg(&kl_type_ValueError, KL_MSG("generator already executing"));
    if (g->pend_exc != KL_NONE) throw_value = g->pend_exc;
    if (frame->sp == frame->state - 1) {
        if (send != KL_NONE)
            kl_throw_msg(&kl_type_TypeError, KL_MSG("can't send non-None value to a just-started generator"));
    } else {
        // The suspended yield left its value here; the sent one replaces it.
        *frame->sp = send;
    }

    g->pend_exc = KL_NULL;
    kl_thread_ctx_t *ctx = kl_ctx();
    frame->saved_globals = ctx->globals;
    const kl_bcfunc_t *fun = kl_ptr<const kl_bcfunc_t>(frame->fun);
    ctx->globals = fun->unit->globals;
    int r;
    if (kl_gen_is_native(frame)) {
        kl_gen_native_resume_fn entry = reinterpret_cast<kl_gen_native_resume_fn>(
            const_cast<uint8_t *>(fun->code + 2 * sizeof(kl_uint_t)));
        r = entry(frame, throw_value);
    } else {
        r = kl_vm_run(frame, throw_value);
    }
    kl_gen_keep(g);
    ctx = kl_ctx();
    ctx->globals = frame->saved_globals;
    g->pend_exc = KL_NONE;

    if (r == KL_VM_YIELD) {
        *out = *frame->sp;
        *frame->sp = KL_NONE;
        return KL_RESUME_YIELDED;
    }
    frame->ip = nullptr;
    if (r == KL_VM_RETURN) {
        *out = *frame->sp;
        return KL_RESUME_RETURNED;
    }
    kl_value_t exc = frame->state[0];
    if (kl_exc_matches(exc, kl_obj(&kl_type_StopIteration)))
        exc = kl_exc_make_text(&kl_type_RuntimeError, KL_MSG("generator raised StopIteration"));
    *out = exc;
    return KL_RESUME_RAISED;
}

kl_value_t kl_gen_resume_and_raise(kl_value_t gen, kl_value_t send, kl_value_t throw_value, bool raise_stop) {
    kl_value_t v;
    int r = kl_gen_resume(gen, send, throw_value, &v);
    if (r == KL_RESUME_YIELDED) return v;
    if (r == KL_RESUME_RAISED) kl_unwind(v);
    if (raise_stop) kl_throw_stop_iteration(v == KL_NONE ? KL_NULL : v);
    kl_ctx()->stop_iter_value = v == KL_NONE ? KL_NULL : v;
    return KL_NULL;
}

kl_value_t kl_gen_next(kl_value_t gen) { return kl_gen_resume_and_raise(gen, KL_NONE, KL_NULL, false); }

// ---------------------------------------------------------------------------
// Methods

static kl_value_t kl_gen_send(kl_value_t gen, kl_value_t value) {
    return kl_gen_resume_and_raise(gen, value, KL_NULL, true);
}

// throw(exc[, value[, traceback]]): a value other than None is what is
// thrown in; the traceback is ignored.
static kl_value_t kl_gen_throw(size_t n, const kl_value_t *args) {
    kl_value_t exc = args[1];
    if (n >= 3 && args[2] != KL_NONE) exc = args[2];
    return kl_gen_resume_and_raise(args[0], KL_NONE, exc, true);
}

static kl_value_t kl_gen_close(kl_value_t gen) {
    kl_value_t v;
    int r = kl_gen_resume(gen, KL_NONE, kl_obj(&kl_const_generator_exit), &v);
    if (r == KL_RESUME_YIELDED) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("generator ignored GeneratorExit"));
    if (r == KL_RESUME_RAISED && !kl_exc_matches(v, kl_obj(&kl_type_GeneratorExit))) kl_unwind(v);
    return KL_NONE;
}

static kl_value_t kl_gen_pend_throw(kl_value_t gen, kl_value_t value) {
    kl_gen_instance_t *g = kl_ptr<kl_gen_instance_t>(gen);
    if (g->pend_exc == KL_NULL) kl_throw_msg(&kl_type_ValueError, KL_MSG("generator already executing"));
    kl_value_t prev = g->pend_exc;
    g->pend_exc = value;
    return prev;
}

static void kl_gen_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<generator object '%q' at %p>",
                      kl_function_name(kl_ptr<kl_gen_instance_t>(obj)->frame.fun), kl_ptr(obj));
}

KL_CFUNC_2(kl_gen_send_obj, kl_gen_send);
KL_CFUNC_VAR(kl_gen_throw_obj, 2, 4, kl_gen_throw);
KL_CFUNC_1(kl_gen_close_obj, kl_gen_close);
KL_CFUNC_2(kl_gen_pend_throw_obj, kl_gen_pend_throw);

static constinit const kl_hashmap_slot_t kl_gen_member_table[] = {
    {kl_qstr_value(KLQ_close), (kl_value_t)&kl_gen_close_obj},
    {kl_qstr_value(KLQ_send), (kl_value_t)&kl_gen_send_obj},
    {kl_qstr_value(KLQ_throw), (kl_value_t)&kl_gen_throw_obj},
    {kl_qstr_value(KLQ_pend_throw), (kl_value_t)&kl_gen_pend_throw_obj},
};
static constinit const kl_dict_rec_t kl_gen_members = KL_CONST_DICT_INIT(kl_gen_member_table);

KL_TYPE(kl_type_gen_bcfunc, KLQ_generator, KL_TF_METHOD_BINDS, (call, kl_gen_bcfunc_call),
        (attribute, kl_function_attr));
KL_TYPE(kl_type_gen_native, KLQ_generator, KL_TF_METHOD_BINDS, (call, kl_gen_native_call),
        (attribute, kl_function_attr));

// Written out: the iterate slot's member is named by its flag (next-item
// function), not by the slot.
constinit const kl_type_t kl_type_gen_instance = {
    {&kl_type_type},
    KL_TF_ITER_NEXT,
    KLQ_generator,
    kl_slot_order({KL_SLOT_print, KL_SLOT_iterate, KL_SLOT_members}),
    {{.print = kl_gen_print}, {.iternext = kl_gen_next}, {.members = &kl_gen_members}}};
