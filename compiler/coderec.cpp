// Code records: making and filling them, and deciding what function object a
// proto-function becomes.
#include "compiler/coderec.h"
#include "core/bytecode.h"
#include "core/gc.h"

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
        info->code = proto;
        info->children = nullptr;
        return true;
    }
    const kl_code_rec_t *rec = static_cast<const kl_code_rec_t *>(proto);
    switch (rec->kind) {
        case KL_CODE_BYTECODE:
        case KL_CODE_NATIVE:
        case KL_CODE_VIPER:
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
