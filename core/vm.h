// The virtual machine: frames, the run loop, argument binding and the call of
// a bytecode function.
#pragma once

#include "kelbo.h"

// One activation of a bytecode (or native) function. The value stack and the
// locals share the state words: the stack grows upward from state[0], local n
// is state[n_state - 1 - n]. The exception stack follows the state.
struct kl_frame_t {
    kl_value_t fun;             // the function object being run
    const uint8_t *ip;          // current instruction; after a yield, where to resume
    kl_value_t *sp;             // top stack word (state - 1 when empty)
    uint16_t n_state;           // S + 1
    uint16_t exc_height;        // live exception-stack entries
    kl_value_t saved_globals;   // the caller's globals, put back when the call ends
    kl_value_t state[];         // n_state words, then the exception stack
};
static_assert(sizeof(kl_frame_t) == 40);

// One active try/except, try/finally or with block.
struct kl_exc_entry_t {
    const uint8_t *handler;     // first instruction of the handler
    kl_uint_t saved_sp;         // stack pointer at set-up; bit 1: finally or with
    kl_value_t prev_exc;        // the exception being handled (null before)
};
static_assert(sizeof(kl_exc_entry_t) == 24);

constexpr kl_uint_t KL_EXC_ENTRY_FINALLY = 2;

// Exception-stack height of a native generator's frame.
constexpr uint16_t KL_FRAME_NATIVE = 0xFFFF;

// Frames whose state (locals, stack and exception entries) takes at most this
// many words live on the C stack.
constexpr size_t KL_FRAME_STACK_WORDS = 11;

inline kl_exc_entry_t *kl_frame_exc_base(kl_frame_t *f) {
    return reinterpret_cast<kl_exc_entry_t *>(f->state + f->n_state);
}

// Results of kl_vm_run.
enum : int { KL_VM_RETURN = 0, KL_VM_YIELD = 1, KL_VM_EXCEPTION = 2 };

// Runs the frame from its instruction pointer. throw_in, when not null, is
// raised at the current instruction (or passed on by a YIELD_FROM there).
// Returns KL_VM_RETURN (value on top of the stack), KL_VM_YIELD (value on top
// of the stack, frame resumable) or KL_VM_EXCEPTION (exception in state[0]).
int kl_vm_run(kl_frame_t *frame, kl_value_t throw_in);

// The frame's function and n_state must be set. Points the instruction
// pointer at the prelude, empties the stack and binds the arguments (raises
// TypeError for a mismatch).
void kl_frame_setup(kl_frame_t *frame, size_t n_pos, size_t n_kw, const kl_value_t *args);
// The same for a native function, whose prelude is found through the first
// word of its machine code.
void kl_frame_setup_native(kl_frame_t *frame, size_t n_pos, size_t n_kw, const kl_value_t *args);
// Decodes the prelude at the frame's instruction pointer, fills the locals and
// leaves the instruction pointer at the first instruction.
void kl_frame_bind_args(kl_frame_t *frame, size_t n_pos, size_t n_kw, const kl_value_t *args);

// The call slot of bytecode functions.
kl_value_t kl_bcfunc_call(kl_value_t fun, size_t n_pos, size_t n_kw, const kl_value_t *args);

// The exception being handled, as sys.exc_info reports it (null when none).
kl_value_t kl_vm_current_exc();

// The method load of super() (the user-class machinery defines it).
void kl_super_method_load(kl_qstr_t name, kl_value_t *pair);
