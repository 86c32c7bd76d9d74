// The machine-code emitter: the second implementation of the emitter
// operation table, producing x86-64 code that calls the runtime through the
// native entry-point table.
#pragma once

#include "compiler/emit.h"

struct kl_native_emitter_t;

// label_count: labels the compiler numbers in any one scope.
kl_native_emitter_t *kl_native_emitter_create(kl_emit_unit_t *unit, size_t label_count);
void kl_native_emitter_release(kl_native_emitter_t *emit);

extern const kl_emit_ops_t kl_native_emit_ops;
