// Compiling function definitions, lambdas, class definitions and
// decorators: their scopes, default arguments, the function or closure
// object, the class-building call and the emitter chosen by a decorator.
#include "compiler/compile.h"
#include "compiler/native_table.h"
#include "core/exc.h"
#include "core/msg.h"
#include "core/qstr.h"

namespace {

inline kl_pnode_t child(kl_pnode_t pn, size_t i) { return kl_pn_child(pn, i); }

inline size_t list_len(kl_pnode_t pn, unsigned rule) {
    if (kl_pn_is_null(pn)) return 0;
    return kl_pn_is_rule(pn, rule) ? kl_pn_count(pn) : 1;
}
inline kl_pnode_t list_item(kl_pnode_t pn, unsigned rule, size_t i) {
    return kl_pn_is_rule(pn, rule) ? kl_pn_child(pn, i) : pn;
}

// The rules of one kind of parameter list.
struct param_rules_t {
    unsigned list, name, star, dbl_star;
    size_t default_child;   // child of a name node holding the default
};
constexpr param_rules_t def_params = {KL_RULE_param_list, KL_RULE_param_name, KL_RULE_param_star,
                                      KL_RULE_param_dbl_star, 2};
constexpr param_rules_t lambda_params = {KL_RULE_lambda_param_list, KL_RULE_lambda_param_name,
                                         KL_RULE_lambda_param_star, KL_RULE_lambda_param_dbl_star, 1};

// Compiles the default arguments of a parameter list, then makes the
// function of the scope.
void compile_defaults_and_make(kl_compiler_t *c, kl_scope_rec_t *scope, kl_pnode_t params, bool is_lambda) {
    const param_rules_t &r = is_lambda ? lambda_params : def_params;
    uint8_t saved_star = c->have_star;
    uint16_t saved_kw = c->n_kw_defaults, saved_pos = c->n_pos_defaults;
    c->have_star = 0;
    c->n_kw_defaults = 0;
    c->n_pos_defaults = 0;
    size_t n = list_len(params, r.list);
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t p = list_item(params, r.list, i);
        kl_pnode_t def = kl_pn_is_rule(p, r.name) ? child(p, r.default_child) : 0;
        if (!kl_pn_is_null(def)) {
            if (!c->have_star) {
                c->n_pos_defaults++;
                kl_compile_node(c, def);
            } else {
                if (c->n_kw_defaults == 0) {
                    if (c->n_pos_defaults)
                        KL_EMIT(c, build, c->n_pos_defaults, KL_BUILD_TUPLE);
                    else
                        KL_EMIT(c, load_null);
                    KL_EMIT(c, build, 0, KL_BUILD_MAP);
                }
                c->n_kw_defaults++;
                kl_compile_node(c, def);
                KL_EMIT(c, load_const_str, kl_pn_leaf_arg(child(p, 0)));
                KL_EMIT(c, store_map);
            }
        } else if (kl_pn_is_rule(p, r.star)) {
            c->have_star = 1;
        } else if (kl_pn_is_rule(p, r.dbl_star)) {
            // Takes no default.
        } else if (c->n_pos_defaults && !c->have_star) {
            kl_compile_error(c, p, KL_MSG("non-default argument follows default argument"));
        }
    }
    if (c->n_pos_defaults && !c->n_kw_defaults) {
        KL_EMIT(c, build, c->n_pos_defaults, KL_BUILD_TUPLE);
        KL_EMIT(c, load_null);
    }
    kl_compile_make_function(c, scope, c->n_pos_defaults, c->n_kw_defaults);
    c->have_star = saved_star;
    c->n_kw_defaults = saved_kw;
    c->n_pos_defaults = saved_pos;
}

kl_scope_rec_t *compile_classdef_part(kl_compiler_t *c, kl_pnode_t pn, unsigned emit_option) {
    if (c->pass == KL_PASS_SCOPE) {
        kl_scope_rec_t *s = kl_compile_new_scope(c, KL_SCOPE_CLASS, pn, emit_option);
        kl_pn_struct(pn)->children[3] = reinterpret_cast<kl_pnode_t>(s);
    }
    kl_scope_rec_t *scope = reinterpret_cast<kl_scope_rec_t *>(child(pn, 3));
    KL_EMIT(c, load_build_class);
    kl_compile_make_function(c, scope, 0, 0);
    KL_EMIT(c, load_const_str, scope->simple_name);
    kl_pnode_t bases = child(pn, 1);
    if (kl_pn_is_rule(bases, KL_RULE_class_bases)) bases = child(bases, 0);
    // __build_class__(body function, name, bases..., keywords...).
    kl_compile_call_args(c, bases, 2, false);
    return scope;
}

}  // namespace

void kl_compile_make_function(kl_compiler_t *c, kl_scope_rec_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    scope->n_def_pos_args = (uint16_t)n_pos_defaults;
    if (n_kw_defaults) scope->flags |= KL_SCOPE_DEFKWARGS;
    kl_scope_rec_t *cur = c->scope;
    cur->flags |= KL_SCOPE_REFGLOBALS | KL_SCOPE_HASCONSTS;
    size_t n_closed = 0;
    if (cur->kind != KL_SCOPE_MODULE) {
        // The cells themselves are passed, in this scope's table order.
        for (size_t i = 0; i < cur->id_len; i++) {
            const kl_ident_rec_t *id = &cur->ids[i];
            if (id->kind != KL_ID_CELL && id->kind != KL_ID_FREE) continue;
            for (size_t k = 0; k < scope->id_len; k++) {
                const kl_ident_rec_t *inner = &scope->ids[k];
                if (inner->kind == KL_ID_FREE && inner->name == id->name) {
                    KL_EMIT(c, load_local, id->name, id->local_num, KL_FORM_FAST);
                    n_closed++;
                    break;
                }
            }
        }
    }
    // The closure's cell count is one byte of its instruction.
    if (n_closed > 255) {
        kl_compile_error(c, scope->pn, KL_MSG("too many variables in closure"));
        return;
    }
    if (n_closed == 0)
        KL_EMIT(c, make_function, scope, n_pos_defaults, n_kw_defaults);
    else
        KL_EMIT(c, make_closure, scope, n_closed, n_pos_defaults, n_kw_defaults);
}

void kl_compile_enter_params(kl_compiler_t *c, kl_pnode_t params, bool is_lambda) {
    const param_rules_t &r = is_lambda ? lambda_params : def_params;
    bool seen_star = false, seen_dstar = false;
    size_t n = list_len(params, r.list);
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t p = list_item(params, r.list, i);
        if (seen_dstar) {
            kl_compile_error(c, p, KL_MSG("invalid syntax"));
            return;
        }
        kl_pnode_t name;
        unsigned flags = 0;
        if (kl_pn_is_rule(p, r.name)) {
            name = child(p, 0);
        } else if (kl_pn_is_rule(p, r.star)) {
            if (seen_star) {
                kl_compile_error(c, p, KL_MSG("invalid syntax"));
                return;
            }
            seen_star = true;
            kl_pnode_t inner = child(p, 0);
            if (kl_pn_is_null(inner)) continue;     // a bare '*' starts the keyword-only ones
            name = kl_pn_is_struct(inner) ? child(inner, 0) : inner;
            flags = KL_IDF_STAR;
        } else if (kl_pn_is_rule(p, r.dbl_star)) {
            seen_dstar = true;
            name = child(p, 0);
            flags = KL_IDF_DSTAR;
        } else {
            name = p;
        }
        // Viper code types a parameter by its annotation.
        if (c->scope->emit_option == KL_EMIT_OPT_VIPER && !is_lambda && kl_pn_is_rule(p, r.name)) {
            kl_pnode_t ann = child(p, 1);
            int t = kl_pn_is_id(ann) ? kl_viper_type_from_name((kl_qstr_t)kl_pn_leaf_arg(ann)) : -1;
            if (t > 0) flags |= (unsigned)t << KL_IDF_VIPER_SHIFT;
        }
        const char *msg = kl_scope_add_param(c->scope, kl_pn_leaf_arg(name), flags, seen_star && !flags);
        if (msg) {
            kl_compile_error(c, p, msg);
            return;
        }
    }
}

kl_scope_rec_t *kl_compile_funcdef_part(kl_compiler_t *c, kl_pnode_t pn, unsigned emit_option) {
    if (c->pass == KL_PASS_SCOPE) {
        kl_scope_rec_t *s = kl_compile_new_scope(c, KL_SCOPE_FUNCTION, pn, emit_option);
        kl_pn_struct(pn)->children[4] = reinterpret_cast<kl_pnode_t>(s);
    }
    kl_scope_rec_t *scope = reinterpret_cast<kl_scope_rec_t *>(child(pn, 4));
    compile_defaults_and_make(c, scope, child(pn, 1), false);
    return scope;
}

void kl_compile_funcdef(kl_compiler_t *c, kl_pnode_t pn) {
    kl_scope_rec_t *scope = kl_compile_funcdef_part(c, pn, c->scope->emit_option);
    kl_compile_store_name(c, scope->simple_name);
}

void kl_compile_lambdef(kl_compiler_t *c, kl_pnode_t pn) {
    if (c->pass == KL_PASS_SCOPE) {
        kl_scope_rec_t *s = kl_compile_new_scope(c, KL_SCOPE_LAMBDA, pn, c->scope->emit_option);
        kl_pn_struct(pn)->children[2] = reinterpret_cast<kl_pnode_t>(s);
    }
    kl_scope_rec_t *scope = reinterpret_cast<kl_scope_rec_t *>(child(pn, 2));
    compile_defaults_and_make(c, scope, child(pn, 0), true);
}

void kl_compile_classdef(kl_compiler_t *c, kl_pnode_t pn) {
    kl_scope_rec_t *scope = compile_classdef_part(c, pn, c->scope->emit_option);
    kl_compile_store_name(c, scope->simple_name);
}

void kl_compile_decorated(kl_compiler_t *c, kl_pnode_t pn) {
    kl_pnode_t decorators = child(pn, 0);
    kl_pnode_t body = child(pn, 1);
    unsigned emit_option = c->scope->emit_option;
    size_t n = list_len(decorators, KL_RULE_decorator_list);
    size_t n_builtin = 0;
    for (size_t i = 0; i < n; i++) {
        kl_pnode_t d = list_item(decorators, KL_RULE_decorator_list, i);
        kl_pnode_t name = child(d, 0);
        bool dotted = kl_pn_is_rule(name, KL_RULE_dotted_name);
        size_t n_parts = dotted ? kl_pn_count(name) : 1;
        kl_qstr_t first = kl_pn_leaf_arg(dotted ? child(name, 0) : name);
        if (first == KLQ_kelbo) {
            // kelbo.bytecode, kelbo.native and kelbo.viper choose the emitter
            // and are not applied at run time.
            kl_qstr_t second = n_parts == 2 ? kl_pn_leaf_arg(child(name, 1)) : 0;
            if (second == KLQ_bytecode)
                emit_option = KL_EMIT_OPT_BYTECODE;
            else if (second == KLQ_native)
                emit_option = KL_EMIT_OPT_NATIVE;
            else if (second == KLQ_viper)
                emit_option = KL_EMIT_OPT_VIPER;
            else
                kl_compile_error(c, d, KL_MSG("invalid kelbo decorator"));
            n_builtin++;
            continue;
        }
        kl_compile_load_name(c, first);
        for (size_t k = 1; k < n_parts; k++) KL_EMIT(c, attr, kl_pn_leaf_arg(child(name, k)), KL_ACCESS_LOAD);
        if (!kl_pn_is_null(child(d, 1))) kl_compile_call_args(c, child(child(d, 1), 0), 0, false);
    }
    kl_scope_rec_t *scope;
    if (kl_pn_is_rule(body, KL_RULE_classdef)) {
        scope = compile_classdef_part(c, body, emit_option);
    } else if (kl_pn_is_rule(body, KL_RULE_funcdef)) {
        scope = kl_compile_funcdef_part(c, body, emit_option);
    } else {
        scope = kl_compile_funcdef_part(c, child(body, 0), emit_option);
        scope->flags |= KL_SCOPE_GENERATOR;
    }
    // The decorators are on the stack in writing order below the definition:
    // the innermost applies first.
    for (size_t i = n_builtin; i < n; i++) KL_EMIT(c, call_function, 1, 0, 0);
    kl_compile_store_name(c, scope->simple_name);
}
