// Scopes and their identifier tables: lookup, closing over enclosing
// functions, declarations, parameters and the numbering of local slots.
#include "compiler/scope.h"
#include "compiler/coderec.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/qstr.h"

namespace {

// Keeps the table of names for one scope and turns it into slot numbers. During the first pass,
// loads, stores, declarations and parameters enter names, with UNDECIDED marking an entry that was
// just added. kl_scope_close_implicit then turns reads of an enclosing function's variables into
// free variables, which also changes the tables of the scopes in between. kl_scope_number hands
// out the numbers, and kl_scope_id_op picks the access from the final kinds. A parent has to be
// closed and numbered before its children, because both steps read the parent's table.
constexpr uint16_t ID_FIRST_ALLOC = 4;
constexpr uint16_t ID_GROW = 6;
constexpr size_t ID_MAX = 0xFFFF;   // the count is 16 bits wide

// Fixed simple names by kind (classes and functions are named by their node).
constinit const uint16_t fixed_names[8] = {
    KLQ__x3c_module_x3e_, 0, KLQ__x3c_lambda_x3e_, KLQ__x3c_listcomp_x3e_,
    KLQ__x3c_dictcomp_x3e_, KLQ__x3c_setcomp_x3e_, KLQ__x3c_genexpr_x3e_, 0,
};

// First child of a struct node: after the source line and the rule/count word.
kl_pnode_t first_child(kl_pnode_t pn) {
    // Null and words with either of the low two bits set are not node pointers and must not be
    // dereferenced.
    if (pn == 0 || (pn & 3) != 0) return 0;
    const uint32_t *head = reinterpret_cast<const uint32_t *>(pn);
    // The child count sits above the low 8 bits; with no children there is no word to read after
    // the head.
    if ((head[1] >> 8) == 0) return 0;
    return reinterpret_cast<const kl_pnode_t *>(head + 2)[0];
}

// The low four bits tag a name leaf and the bits above them are the name's id, so 0x1232 holds id
// 0x123.
bool is_id_leaf(kl_pnode_t pn) { return (pn & 0xF) == 0x2; }

}  // namespace

kl_scope_rec_t *kl_scope_create(uint32_t kind, kl_pnode_t pn, unsigned emit_option) {
    // Zeroed memory gives the new scope a null parent, no flags and empty counts; linking it to
    // its parent is left to the caller.
    kl_scope_rec_t *scope = static_cast<kl_scope_rec_t *>(kl_mem_alloc_zero(sizeof(kl_scope_rec_t)));
    scope->kind = kind;
    scope->pn = pn;
    if (kind == KL_SCOPE_CLASS || kind == KL_SCOPE_FUNCTION) {
        kl_pnode_t name = first_child(pn);
        scope->simple_name = is_id_leaf(name) ? (uint16_t)(name >> 4) : (uint16_t)KLQ_;
    } else {
        scope->simple_name = kind < 8 ? fixed_names[kind] : (uint16_t)KLQ_;
    }
    scope->code_rec = kl_code_rec_new();
    scope->emit_option = (uint16_t)emit_option;
    scope->id_alloc = ID_FIRST_ALLOC;
    scope->ids = static_cast<kl_ident_rec_t *>(kl_mem_alloc_zero(sizeof(kl_ident_rec_t) * ID_FIRST_ALLOC));
    return scope;
}

void kl_scope_release(kl_scope_rec_t *scope) {
    kl_mem_release(scope->ids);
    kl_mem_release(scope);
}

kl_ident_rec_t *kl_scope_find_ident(kl_scope_rec_t *scope, kl_qstr_t name, size_t *index) {
    for (size_t i = 0; i < scope->id_len; i++) {
        if (scope->ids[i].name == name) {
            if (index) *index = i;
            return &scope->ids[i];
        }
    }
    return nullptr;
}

// An existing entry comes back with its old kind, not the one passed in. Callers that pass
// KL_ID_UNDECIDED use this to tell a new name from one already used.
kl_ident_rec_t *kl_scope_add_ident(kl_scope_rec_t *scope, kl_qstr_t name, uint8_t kind) {
    kl_ident_rec_t *id = kl_scope_find_ident(scope, name);
    if (id) return id;
    if (scope->id_len == scope->id_alloc) {
        if (scope->id_len >= ID_MAX) kl_throw_msg(&kl_type_SyntaxError, KL_MSG("too many identifiers in one scope"));
        size_t alloc = scope->id_alloc + ID_GROW;
        // The table grows 4, 10, 16 and so on up to 65530. The next step would be 65536, which
        // becomes 0 in the 16-bit id_alloc, so it is cut to 65535.
        if (alloc > ID_MAX) alloc = ID_MAX;
        scope->ids = static_cast<kl_ident_rec_t *>(kl_mem_resize_owned(scope->ids, sizeof(kl_ident_rec_t) * alloc));
        scope->id_alloc = (uint16_t)alloc;
    }
    id = &scope->ids[scope->id_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->grow = 0;
    id->name = name;
    return id;
}

kl_ident_rec_t *kl_scope_find_global(kl_scope_rec_t *scope, kl_qstr_t name) {
    while (scope->parent) scope = scope->parent;
    return kl_scope_find_ident(scope, name);
}

void kl_scope_close_over(kl_scope_rec_t *scope, kl_ident_rec_t *entry) {
    // The nearest enclosing function that knows the name (the module is never
    // searched).
    kl_ident_rec_t *cand = nullptr;
    for (kl_scope_rec_t *s = scope->parent; s && s->parent; s = s->parent) {
        cand = kl_scope_find_ident(s, entry->name);
        if (cand) break;
    }
    // The search ends at the nearest scope that has the name, even if it is a global there. An
    // enclosing function's own reads must therefore be closed first, or they would hide a binding
    // further out.
    if (!cand || cand->kind < KL_ID_LOCAL) return;
    entry->kind = KL_ID_FREE;
    // Every scope between here and the binding passes the variable on as a
    // free variable; the binding itself becomes a cell.
    for (kl_scope_rec_t *s = scope->parent; s && s->parent; s = s->parent) {
        // If outer binds x, middle never mentions it and inner reads it, middle gains a FREE entry
        // and outer's x goes from LOCAL to CELL. A binding that is already CELL or FREE stays as
        // it is and ends the walk.
        kl_ident_rec_t *id = kl_scope_add_ident(s, entry->name, KL_ID_UNDECIDED);
        if (id->kind == KL_ID_UNDECIDED) {
            id->kind = KL_ID_FREE;
            continue;
        }
        if (id->kind == KL_ID_LOCAL) id->kind = KL_ID_CELL;
        break;
    }
}

void kl_scope_close_implicit(kl_scope_rec_t *scope) {
    // Closing over adds entries to enclosing scopes but not to this one, so the table neither
    // moves nor grows during the loop.
    for (size_t i = 0; i < scope->id_len; i++)
        if (scope->ids[i].kind == KL_ID_GLOBAL_IMPLICIT) kl_scope_close_over(scope, &scope->ids[i]);
}

void kl_scope_id_for_load(kl_scope_rec_t *scope, kl_qstr_t name) {
    kl_scope_add_ident(scope, name, KL_ID_GLOBAL_IMPLICIT);
}

void kl_scope_id_for_modify(kl_scope_rec_t *scope, kl_qstr_t name) {
    kl_ident_rec_t *id = kl_scope_add_ident(scope, name, KL_ID_GLOBAL_IMPLICIT);
    // One store makes the name local for the whole function, including reads entered earlier.
    // Names already declared global or nonlocal keep their kind.
    if (id->kind == KL_ID_GLOBAL_IMPLICIT)
        id->kind = kl_scope_is_func_like(scope->kind) ? KL_ID_LOCAL : KL_ID_GLOBAL_IMPLICIT_ASSIGNED;
}

void kl_scope_id_op(void *emit, kl_emit_local_fn local_op, kl_emit_global_fn global_op, kl_scope_rec_t *scope,
                    kl_qstr_t name, int grown_form) {
    const kl_ident_rec_t *id = kl_scope_find_ident(scope, name);
    // A name the first pass never saw is reached by name.
    uint8_t kind = id ? id->kind : (uint8_t)KL_ID_GLOBAL_IMPLICIT;
    switch (kind) {
        case KL_ID_GLOBAL_EXPLICIT:
            global_op(emit, name, 1);
            break;
        case KL_ID_LOCAL:
            // A local that was both added to and assigned a text literal gets the caller's
            // grown_form; the default of 0 treats it as a plain local.
            local_op(emit, name, id->local_num, id->grow == KL_IDG_GROWN ? grown_form : 0);
            break;
        case KL_ID_CELL:
        case KL_ID_FREE:
            local_op(emit, name, id->local_num, 1);
            break;
        default:
            global_op(emit, name, 0);
            break;
    }
}

const char *kl_scope_declare_global(kl_scope_rec_t *scope, kl_qstr_t name) {
    kl_ident_rec_t *id = kl_scope_add_ident(scope, name, KL_ID_UNDECIDED);
    // Any other kind means the name was used or bound before the declaration. Repeating a global
    // statement is accepted.
    if (id->kind != KL_ID_UNDECIDED && id->kind != KL_ID_GLOBAL_EXPLICIT)
        return KL_MSG("identifier redefined as global");
    id->kind = KL_ID_GLOBAL_EXPLICIT;
    kl_ident_rec_t *g = kl_scope_find_global(scope, name);
    // The module's own entry is made explicit too, but one is not created if the module has not
    // mentioned the name.
    if (g) g->kind = KL_ID_GLOBAL_EXPLICIT;
    return nullptr;
}

const char *kl_scope_declare_nonlocal(kl_scope_rec_t *scope, kl_qstr_t name) {
    if (scope->kind == KL_SCOPE_MODULE) return KL_MSG("can't declare nonlocal in outer code");
    kl_ident_rec_t *id = kl_scope_add_ident(scope, name, KL_ID_UNDECIDED);
    if (id->kind == KL_ID_UNDECIDED) {
        // The entry poses as an implicit global so that kl_scope_close_over can resolve it; if it
        // is still one afterwards, no enclosing function binds the name.
        id->kind = KL_ID_GLOBAL_IMPLICIT;
        kl_scope_close_over(scope, id);
        if (id->kind == KL_ID_GLOBAL_IMPLICIT) return KL_MSG("no binding for nonlocal found");
        return nullptr;
    }
    if (id->kind == KL_ID_FREE) return nullptr;
    return KL_MSG("identifier redefined as nonlocal");
}

// Parameters must be entered in declaration order and before other locals, because kl_scope_number
// hands out slots in table order. Star parameters set a flag and are left out of both counts.
const char *kl_scope_add_param(kl_scope_rec_t *scope, kl_qstr_t name, unsigned flags, bool kwonly) {
    flags |= KL_IDF_PARAM;
    if (flags & KL_IDF_STAR)
        scope->flags |= KL_SCOPE_VARARGS;
    else if (flags & KL_IDF_DSTAR)
        scope->flags |= KL_SCOPE_VARKEYWORDS;
    else if (kwonly)
        scope->n_kwonly_args++;
    else
        scope->n_pos_args++;
    kl_ident_rec_t *id = kl_scope_add_ident(scope, name, KL_ID_UNDECIDED);
    if (id->kind != KL_ID_UNDECIDED) return KL_MSG("argument name reused");
    id->kind = KL_ID_LOCAL;
    id->flags = (uint8_t)flags;
    return nullptr;
}

kl_qstr_t kl_scope_param_name(const kl_scope_rec_t *scope, size_t i) {
    for (size_t k = 0; k < scope->id_len; k++) {
        const kl_ident_rec_t *id = &scope->ids[k];
        // Valid after numbering. In a closure with one free variable and a parameter a, slot 0
        // yields "*" and slot 1 yields a.
        if ((id->flags & KL_IDF_PARAM) && id->local_num == i) return id->name;
    }
    return KLQ__x2a_;
}

void kl_scope_number(kl_scope_rec_t *scope) {
    kl_ident_rec_t *ids = scope->ids;
    size_t n = scope->id_len;

    // The *name parameter moves behind the keyword-only parameters that
    // follow it, which keep their declaration order.
    if (scope->flags & KL_SCOPE_VARARGS) {
        for (size_t i = 0; i < n; i++) {
            if (!(ids[i].flags & KL_IDF_STAR)) continue;
            size_t last = i;
            // The mask drops the viper type bits and keeps **name out of the match. For (a, *args,
            // k) the table becomes a, k, args.
            for (size_t j = i + 1; j < n; j++)
                if ((ids[j].flags & 0x0F) == KL_IDF_PARAM) last = j;
            kl_ident_rec_t star = ids[i];
            for (size_t j = i; j < last; j++) ids[j] = ids[j + 1];
            ids[last] = star;
            break;
        }
    }

    bool func_like = kl_scope_is_func_like(scope->kind);
    size_t num = 0;
    for (size_t i = 0; i < n; i++) {
        kl_ident_rec_t *id = &ids[i];
        // A class body's __class__ gets no slot as a plain local; once an inner function has made
        // it a cell, the next loop numbers it.
        if (scope->kind == KL_SCOPE_CLASS && id->name == KLQ___class__) continue;
        // Must come before the flag test below, so that a function's unresolved reads also set
        // KL_SCOPE_REFGLOBALS.
        if (func_like && id->kind == KL_ID_GLOBAL_IMPLICIT) id->kind = KL_ID_GLOBAL_EXPLICIT;
        if (id->kind == KL_ID_GLOBAL_EXPLICIT) scope->flags |= KL_SCOPE_REFGLOBALS;
        // A parameter that became a cell is numbered here with the other arguments, to keep its
        // argument position; other cells follow after the locals.
        if (id->kind == KL_ID_LOCAL || (id->flags & KL_IDF_PARAM)) id->local_num = (uint16_t)num++;
    }
    for (size_t i = 0; i < n; i++) {
        kl_ident_rec_t *id = &ids[i];
        if (id->kind == KL_ID_CELL && !(id->flags & KL_IDF_PARAM)) id->local_num = (uint16_t)num++;
    }

    // Free variables are numbered in the order of the parent's cells and free
    // variables; they take the first local slots and arrive like leading
    // positional arguments.
    size_t n_free = 0;
    if (scope->parent) {
        const kl_scope_rec_t *parent = scope->parent;
        // The parent's table order must be final here, since numbering the parent can move its
        // star parameter.
        for (size_t p = 0; p < parent->id_len; p++) {
            const kl_ident_rec_t *pid = &parent->ids[p];
            if (pid->kind != KL_ID_CELL && pid->kind != KL_ID_FREE) continue;
            for (size_t i = 0; i < n; i++) {
                if (ids[i].kind == KL_ID_FREE && ids[i].name == pid->name) {
                    ids[i].local_num = (uint16_t)n_free++;
                    break;
                }
            }
        }
    }
    // With one free variable x, parameter a and local t, x takes 0, a moves from 0 to 1 and t from
    // 1 to 2, giving two positional arguments and three locals.
    if (n_free) {
        for (size_t i = 0; i < n; i++)
            if (ids[i].kind != KL_ID_FREE || (ids[i].flags & KL_IDF_PARAM)) ids[i].local_num += (uint16_t)n_free;
        scope->n_pos_args = (uint16_t)(scope->n_pos_args + n_free);
    }
    scope->n_locals = (uint16_t)(num + n_free);
}
