// Code records and unit contexts: the compiled form of a function before a
// function object exists, and the tables shared by all code of one unit.
#pragma once

#include "core/kelbo.h"

// The constants of one compiled unit (a module's source, one compiled file or
// one frozen module). Its first two words are a module object's, so that the
// module an import creates can be the unit context of its own code; a unit
// context made by the compiler leaves the header empty.
struct kl_unit_context_t {
    kl_objhead_t base;            // the type `module`, or null
    kl_value_t globals;           // dict of the module's globals
    const uint16_t *qstr_table;   // interned-string ids; entry 0 is the source file name
    const kl_value_t *const_table;
};
static_assert(sizeof(kl_unit_context_t) == 32);

// Code kinds of a record.
enum : uint8_t {
    KL_CODE_RESERVED = 1,   // made, not yet compiled
    KL_CODE_BYTECODE = 2,
    KL_CODE_NATIVE = 3,
    KL_CODE_VIPER = 4,
    KL_CODE_ASM = 5,        // assembler code from a compiled file; cannot be run
};

// A code record. Child tables and frozen roots point at proto-functions: a
// code record or bare bytecode, told apart by the first two bytes (a record's
// marker is 0, 0; bytecode never starts with two zero bytes because its size
// byte always announces code information).
struct kl_code_rec_t {
    uint8_t marker[2];            // both 0
    uint8_t kind;
    uint8_t is_generator;         // 1 when calling the function makes a generator
    uint32_t code_len;            // bytes of function data when known (bytecode emitter, compiled files), else 0;
                                  // machine code made in this process: code and prelude, its
                                  // relocation list (compiled-file form, ended by 0xFF) follows
    const void *fun_data;         // bytecode (prelude first) or machine code
    const void *const *children;  // proto-functions indexed by `f` operands, or null
};
static_assert(offsetof(kl_code_rec_t, kind) == 2);
static_assert(offsetof(kl_code_rec_t, code_len) == 4);
static_assert(offsetof(kl_code_rec_t, fun_data) == 8);
static_assert(sizeof(kl_code_rec_t) == 24);

inline bool kl_proto_is_code_rec(const void *proto) {
    const uint8_t *p = static_cast<const uint8_t *>(proto);
    return p[0] == 0 && p[1] == 0;
}

// A zeroed record of kind KL_CODE_RESERVED; raises MemoryError when the heap
// is full.
kl_code_rec_t *kl_code_rec_new();
void kl_code_rec_set_bytecode(kl_code_rec_t *rec, const uint8_t *bytecode, const void *const *children,
                              unsigned scope_flags);
// kind: KL_CODE_NATIVE or KL_CODE_VIPER (or KL_CODE_ASM from a compiled file).
void kl_code_rec_set_native(kl_code_rec_t *rec, uint8_t kind, const void *code, const void *const *children,
                            unsigned scope_flags);

// What a proto-function turns into when it is made a function: the kind of
// function object, its code, its child table and whether it makes a
// generator.
struct kl_proto_info_t {
    uint8_t kind;                 // KL_CODE_BYTECODE, KL_CODE_NATIVE or KL_CODE_VIPER
    uint8_t is_generator;
    const void *code;
    const void *const *children;
};
// Fills info for the proto-function; false when it holds nothing that can
// run (a record never filled, assembler code or an unknown kind), which the
// caller reports instead of running the data as bytecode.
bool kl_proto_resolve(const void *proto, kl_proto_info_t *info);

// Function objects from proto-functions. They need the function-object types
// and are defined with them.
//
// defaults: null, or two words: a tuple of positional defaults or null, then
// a dict of keyword-only defaults or null.
kl_value_t kl_proto_make_function(const void *proto, const kl_unit_context_t *unit, const kl_value_t *defaults);
// count: bits 0-7 the number of cells n, bit 8 set when args starts with the
// defaults pair; the n cells follow.
kl_value_t kl_proto_make_closure(const void *proto, const kl_unit_context_t *unit, size_t count,
                                 const kl_value_t *args);
