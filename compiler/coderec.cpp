// Code records: making and filling them, and deciding what function object a
// proto-function becomes.
#include "compiler/coderec.h"
#include "core/bytecode.h"
#include "core/gc.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gen.h"
#include "core/msg.h"
#include "core/obj.h"

// Takes compiled code from an empty record to a callable object. A record starts reserved, and a
// set function then gives it its kind, code and child table. kl_proto_resolve reads either such a
// record or bare bytecode into one common form and refuses what cannot run. kl_proto_make_function
// picks the object's type from that form, and kl_proto_make_closure wraps the result with its
// cells. A record must therefore be filled before a function is made from it.
kl_code_rec_t *kl_code_rec_new() {
    kl_code_rec_t *rec = static_cast<kl_code_rec_t *>(kl_mem_alloc_zero(sizeof(kl_code_rec_t)));
    rec->kind = KL_CODE_RESERVED;
    return rec;
}

void kl_code_rec_set_bytecode(kl_code_rec_t *rec, const uint8_t *bytecode, const void *const *children,
                              unsigned scope_flags) {
    rec->kind = KL_CODE_BYTECODE;
    rec->is_generator = scope_flags & KL_SCOPE_GENERATOR;
    rec->fun_data = bytecode;
    rec->children = children;
}

void kl_code_rec_set_native(kl_code_rec_t *rec, uint8_t kind, const void *code, const void *const *children,
                            unsigned scope_flags) {
    rec->kind = kind;
    rec->is_generator = scope_flags & KL_SCOPE_GENERATOR;
    rec->fun_data = code;
    rec->children = children;
}

bool kl_proto_resolve(const void *proto, kl_proto_info_t *info) {
    if (!kl_proto_is_code_rec(proto)) {
        // Bare bytecode: no child table; the generator flag is in the signature.
        const uint8_t *p = static_cast<const uint8_t *>(proto);
        kl_bc_sig_t sig;
        kl_bc_get_signature(&p, &sig);
        info->kind = KL_CODE_BYTECODE;
        info->is_generator = (sig.scope_flags & KL_SCOPE_GENERATOR) != 0;
        // The code pointer is the start of the proto-function, signature included. The local p is
        // only a cursor handed to the signature reader by address, so it must not be stored here.
        info->code = proto;
        info->children = nullptr;
        return true;
    }
    const kl_code_rec_t *rec = static_cast<const kl_code_rec_t *>(proto);
    switch (rec->kind) {
        case KL_CODE_BYTECODE:
        case KL_CODE_NATIVE:
        case KL_CODE_VIPER:
            // A record whose kind is set but whose data is still null counts as not runnable, just
            // like a reserved one.
            if (rec->fun_data == nullptr) return false;
            info->kind = rec->kind;
            info->is_generator = rec->is_generator;
            info->code = rec->fun_data;
            info->children = rec->children;
            return true;
        default:
            // Never filled, assembler code, or a kind this build does not know:
            // its data must not be run as bytecode.
            return false;
    }
}

// ---------------------------------------------------------------------------
// Function objects from proto-functions

kl_value_t kl_proto_make_function(const void *proto, const kl_unit_context_t *unit, const kl_value_t *defaults) {
    kl_proto_info_t info;
    if (!kl_proto_resolve(proto, &info))
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("function has no code that can run"));
    const uint8_t *code = static_cast<const uint8_t *>(info.code);
    if (info.kind == KL_CODE_VIPER) {
        // Viper functions take no defaults.
        kl_viperfunc_t *v = kl_ptr<kl_viperfunc_t>(kl_new_instance(sizeof(kl_viperfunc_t), &kl_type_viper_func));
        v->unit = unit;
        v->children = info.children;
        v->code = code;
        return kl_obj(v);
    }
    // Bytecode and native functions share one object layout, so both are built by the same call
    // and the type is written into the header afterwards. The type is what tells the four variants
    // apart.
    kl_value_t fun = kl_bcfunc_make(defaults, code, unit, info.children);
    const kl_type_t *type;
    if (info.kind == KL_CODE_NATIVE) type = info.is_generator ? &kl_type_gen_native : &kl_type_native_func;
    else type = info.is_generator ? &kl_type_gen_bcfunc : &kl_type_bcfunc;
    kl_ptr<kl_objhead_t>(fun)->type = type;
    return fun;
}

kl_value_t kl_proto_make_closure(const void *proto, const kl_unit_context_t *unit, size_t count,
                                 const kl_value_t *args) {
    // With count 0x102, n is 2 and bit 8 is set: args[0] and args[1] are the defaults pair, and
    // the cells are args[2] and args[3].
    size_t n = count & 0xFF;
    const kl_value_t *defaults = nullptr;
    if (count & 0x100) {
        defaults = args;
        args += 2;
    }
    kl_value_t fun = kl_proto_make_function(proto, unit, defaults);
    return kl_closure_make(fun, n, args);
}
