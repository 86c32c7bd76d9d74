// The compiled-file reader. A .kbc file is code the user chose to run, so
// its instructions are trusted as a source file's would be; its structure is
// not: every count and length is checked against the bytes that are left,
// every interned string and str constant must be UTF-8, every relocation
// must patch inside its region with a base that exists, and nesting is
// bounded. Anything else is a ValueError naming the file; nothing is read or
// written outside the file and the blocks made for it.
#include <cstring>
#include "compiler/kbc.h"
#include "core/bytecode.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "port/port.h"

namespace {

// Executable regions mapped for one file, so that a file that fails half-way
// gives them back.
struct exec_list_t {
    void *start;
    size_t size;
    exec_list_t *next;
};

struct kbc_t {
    kl_unwind_hook_t hook;       // first member: unmaps the regions when the read fails
    const uint8_t *p;
    const uint8_t *end;
    kl_qstr_t name;
    uint8_t arch;
    kl_unit_context_t *unit;
    exec_list_t *regions;
};

[[noreturn]] void malformed(kbc_t *r, const char *why) {
    kl_throw_fmt(&kl_type_ValueError, KL_MSG("malformed .kbc file '%s': %s"), kl_qstr_text(r->name), why);
}

size_t left(const kbc_t *r) { return (size_t)(r->end - r->p); }

uint8_t read_byte(kbc_t *r) {
    if (r->p >= r->end) malformed(r, "truncated");
    return *r->p++;
}

// At most 10 groups, and the value must fit 64 bits.
kl_uint_t read_uint(kbc_t *r) {
    kl_uint_t v = 0;
    for (int groups = 0;; groups++) {
        if (groups == 10) malformed(r, "number too long");
        uint8_t b = read_byte(r);
        if (v >> 57) malformed(r, "number too large");
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return v;
    }
}

// A length or count whose items take at least `each` bytes apiece of what is
// left of the file.
size_t read_count(kbc_t *r, size_t each) {
    kl_uint_t n = read_uint(r);
    if (n > left(r) / each) malformed(r, "count beyond the end of the file");
    return (size_t)n;
}

// L bytes and the terminator after them.
const uint8_t *read_text(kbc_t *r, size_t *len, bool terminated) {
    kl_uint_t n = read_uint(r);
    if (n >= left(r) + !terminated) malformed(r, "text beyond the end of the file");
    const uint8_t *t = r->p;
    r->p += n + terminated;
    *len = (size_t)n;
    return t;
}

kl_qstr_t read_qstr(kbc_t *r) {
    kl_uint_t v = read_uint(r);
    if (v & 1) {
        if ((v >> 1) == KLQ_NULL || (v >> 1) > KLQ_LAST_STATIC) malformed(r, "interned-string id out of range");
        return (kl_qstr_t)(v >> 1);
    }
    kl_uint_t n = v >> 1;
    if (n > KL_QSTR_MAX_LEN) malformed(r, "interned string too long");
    if (n >= left(r)) malformed(r, "text beyond the end of the file");
    const uint8_t *t = r->p;
    r->p += n + 1;
    // Interned strings carry their length: a NUL byte is text like any other
    // (a str constant such as "\x00\x01" is interned).
    if (!kl_utf8_is_valid(t, (size_t)n)) malformed(r, "interned string is not UTF-8 text");
    kl_qstr_t q = kl_qstr_intern(reinterpret_cast<const char *>(t), (size_t)n);
    if (q > 0xFFFF) kl_throw_msg(&kl_type_MemoryError, KL_MSG("too many interned strings"));
    return q;
}

// Number text as the build tool writes it: an optional sign, then digits
// (int) or the characters of a float or complex literal.
bool number_text_ok(const uint8_t *t, size_t len, bool integer) {
    if (len == 0 || len > 4096) return false;
    for (size_t i = 0; i < len; i++) {
        uint8_t c = t[i];
        if (c >= '0' && c <= '9') continue;
        if (c == '-' && i == 0) continue;
        if (integer) return false;
        if (!strchr("+-.eEinfatyINFATYjJ()", c) || c == 0) return false;
    }
    return true;
}

kl_value_t parse_number(kbc_t *r, const uint8_t *t, size_t len, uint8_t type) {
    if (!number_text_ok(t, len, type == KL_KBC_CONST_INT)) malformed(r, "bad number text");
    const char *text = reinterpret_cast<const char *>(t);
    kl_guard_t guard;
    if (kl_guard_push(&guard) != 0) {
        if (kl_ptr<kl_objhead_t>(guard.value)->type == &kl_type_MemoryError) kl_unwind(guard.value);
        malformed(r, "bad number text");
    }
    kl_value_t v = type == KL_KBC_CONST_INT ? kl_parse_int_text(text, len, 10, nullptr)
                                            : kl_parse_number_text(text, len, true, type == KL_KBC_CONST_COMPLEX, nullptr);
    kl_guard_pop();
    return v;
}

kl_value_t read_constant(kbc_t *r, unsigned depth) {
    uint8_t type = read_byte(r);
    switch (type) {
        case KL_KBC_CONST_FN_TABLE:
            return kl_obj(kl_native_fn_table);
        case KL_KBC_CONST_NONE: return KL_NONE;
        case KL_KBC_CONST_FALSE: return KL_FALSE;
        case KL_KBC_CONST_TRUE: return KL_TRUE;
        case KL_KBC_CONST_ELLIPSIS: return kl_obj(&kl_const_ellipsis);
        case KL_KBC_CONST_STR:
        case KL_KBC_CONST_BYTES: {
            size_t len;
            const uint8_t *t = read_text(r, &len, true);
            if (type == KL_KBC_CONST_BYTES) return kl_bytes_make(reinterpret_cast<const char *>(t), len);
            if (!kl_utf8_is_valid(t, len)) malformed(r, "str constant is not UTF-8 text");
            return kl_str_make(reinterpret_cast<const char *>(t), len);
        }
        case KL_KBC_CONST_TUPLE: {
            if (depth >= KL_KBC_MAX_DEPTH) malformed(r, "nested too deeply");
            size_t n = read_count(r, 1);
            kl_value_t t = kl_tuple_make(n, nullptr);
            for (size_t i = 0; i < n; i++) {
                kl_value_t item = read_constant(r, depth + 1);
                kl_ptr<kl_tuple_rec_t>(t)->items[i] = item;
            }
            return t;
        }
        default: {
            // int, float, complex; unknown types read like a float.
            size_t len;
            const uint8_t *t = read_text(r, &len, false);
            return parse_number(r, t, len, type > KL_KBC_CONST_TUPLE ? (uint8_t)KL_KBC_CONST_FLOAT : type);
        }
    }
}

void unmap_on_raise(kl_unwind_hook_t *hook) {
    kbc_t *r = reinterpret_cast<kbc_t *>(hook);
    for (exec_list_t *e = r->regions; e != nullptr; e = e->next) kl_exec_mem_free(e->start, e->size);
    r->regions = nullptr;
}

uint8_t *exec_copy(kbc_t *r, const uint8_t *code, size_t len) {
    exec_list_t *e = static_cast<exec_list_t *>(kl_mem_alloc_zero(sizeof(exec_list_t)));
    void *start;
    size_t mapped;
    kl_exec_mem_alloc(len, &start, &mapped);
    if (start == nullptr) kl_throw_msg(&kl_type_MemoryError, KL_MSG("cannot map executable memory"));
    e->start = start;
    e->size = mapped;
    e->next = r->regions;
    r->regions = e;
    memcpy(start, code, len);
    return static_cast<uint8_t *>(start);
}

// Applies one relocation list to the machine code (and the rodata).
void apply_relocs(kbc_t *r, uint8_t *code, size_t code_len, uint8_t *rodata, size_t rodata_len, uint8_t *bss) {
    uint8_t *region = code;
    size_t region_words = code_len / 8, pos = 0;
    for (;;) {
        uint8_t op = read_byte(r);
        if (op == KL_KBC_RELOC_END) return;
        if (op & 1) {
            kl_uint_t a = read_uint(r);
            region = (a & 1) ? rodata : code;
            region_words = ((a & 1) ? rodata_len : code_len) / 8;
            if (region == nullptr || (a >> 1) > region_words) malformed(r, "relocation outside its region");
            pos = (size_t)(a >> 1);
        }
        unsigned k = op >> 1;
        kl_uint_t count = 1;
        uintptr_t base;
        if (k <= 5) {
            if (k & 1) count = read_uint(r);
            const void *b = k >> 1 == 0 ? code : k >> 1 == 1 ? rodata : bss;
            if (b == nullptr) malformed(r, "relocation base missing");
            base = reinterpret_cast<uintptr_t>(b);
        } else if (k == KL_KBC_RELOC_QSTRS) {
            base = reinterpret_cast<uintptr_t>(r->unit->qstr_table);
        } else if (k == KL_KBC_RELOC_CONSTS) {
            base = reinterpret_cast<uintptr_t>(r->unit->const_table);
        } else {
            if (k == KL_KBC_RELOC_TABLE) {
                base = reinterpret_cast<uintptr_t>(kl_native_fn_table);
            } else {
                if (k - KL_KBC_RELOC_ENTRY0 >= KL_NATIVE_FN_COUNT) malformed(r, "relocation names no entry");
                base = reinterpret_cast<uintptr_t>(kl_native_fn_table[k - KL_KBC_RELOC_ENTRY0]);
                if (base == 0) malformed(r, "relocation names no entry");
            }
        }
        if (count > region_words - pos) malformed(r, "relocation outside its region");
        for (kl_uint_t i = 0; i < count; i++, pos++) {
            uintptr_t w;
            memcpy(&w, region + pos * 8, 8);
            w += base;
            memcpy(region + pos * 8, &w, 8);
        }
    }
}

const void *read_code(kbc_t *r, unsigned depth) {
    if (depth >= KL_KBC_MAX_DEPTH) malformed(r, "nested too deeply");
    kl_uint_t w = read_uint(r);
    uint8_t kind = (uint8_t)((w & 3) + KL_CODE_BYTECODE);
    bool has_children = (w & 4) != 0;
    kl_uint_t len = w >> 3;
    if (len > left(r)) malformed(r, "code beyond the end of the file");
    const uint8_t *bytes = r->p;
    r->p += len;

    const uint8_t *fun_data;
    kl_uint_t scope_flags = 0;
    kl_uint_t prelude_offset = 0;
    uint8_t *code = nullptr;
    if (kind == KL_CODE_BYTECODE) {
        uint8_t *bc = static_cast<uint8_t *>(kl_mem_alloc(len ? len : 1));
        memcpy(bc, bytes, len);
        kl_bc_prelude_t pre;
        if (!kl_bc_read_prelude_checked(bc, len, &pre)) malformed(r, "bad bytecode prelude");
        scope_flags = pre.sig.scope_flags;
        fun_data = bc;
    } else {
        if (r->arch != KL_KBC_ARCH_X64) malformed(r, "machine code in a file without an architecture");
        if (len == 0) malformed(r, "empty machine code");
        code = exec_copy(r, bytes, len);
        fun_data = code;
        if (kind == KL_CODE_NATIVE) {
            prelude_offset = read_uint(r);
            kl_bc_prelude_t pre;
            if (prelude_offset >= len || !kl_bc_read_prelude_checked(code + prelude_offset, len - prelude_offset, &pre))
                malformed(r, "prelude outside the code");
            scope_flags = pre.sig.scope_flags;
        } else {
            scope_flags = read_uint(r);
            if (kind == KL_CODE_ASM) {
                read_uint(r);   // positional parameters
                read_uint(r);   // type signature
            }
        }
    }

    // Viper rodata and bss: one zeroed block, bss first.
    uint8_t *data_block = nullptr, *rodata = nullptr, *bss = nullptr;
    size_t rodata_len = 0;
    if (kind == KL_CODE_VIPER) {
        kl_uint_t ro = (scope_flags & KL_SCOPE_VIPERRODATA) ? read_uint(r) : 0;
        kl_uint_t bs = (scope_flags & KL_SCOPE_VIPERBSS) ? read_uint(r) : 0;
        if (ro > left(r)) malformed(r, "rodata beyond the end of the file");
        if (bs > ((kl_uint_t)1 << 40)) malformed(r, "bss too large");
        if (ro != 0 || bs != 0) {
            size_t bss8 = (size_t)((bs + 7) & ~(kl_uint_t)7);
            data_block = static_cast<uint8_t *>(kl_mem_alloc_zero(bss8 + (size_t)ro));
            bss = data_block;
            rodata = data_block + bss8;
            rodata_len = (size_t)ro;
            memcpy(rodata, r->p, rodata_len);
            r->p += rodata_len;
            if (has_children) malformed(r, "viper data and children in one record");
        }
    }

    const void **children = nullptr;
    size_t n = 0;
    if (has_children) n = read_count(r, 1);
    // A native record with children keeps its prelude in an extra last entry.
    if (n > 0 || (has_children && kind == KL_CODE_NATIVE)) {
        children = static_cast<const void **>(kl_mem_alloc_zero((n + (kind == KL_CODE_NATIVE)) * sizeof(void *)));
        for (size_t i = 0; i < n; i++) {
            const void *child = read_code(r, depth + 1);
            children[i] = child;
        }
    }

    if ((kind == KL_CODE_NATIVE || kind == KL_CODE_VIPER) && (scope_flags & KL_SCOPE_VIPERRELOC))
        apply_relocs(r, code, (size_t)len, rodata, rodata_len, bss);

    const void *const *child_field = children;
    if (kind == KL_CODE_NATIVE) {
        const void *prelude = code + prelude_offset;
        if (children != nullptr) children[n] = prelude;
        else child_field = static_cast<const void *const *>(prelude);
    } else if (data_block != nullptr) {
        // The collector keeps the block alive through the record.
        child_field = reinterpret_cast<const void *const *>(data_block);
    }

    kl_code_rec_t *rec = kl_code_rec_new();
    if (kind == KL_CODE_BYTECODE) {
        kl_code_rec_set_bytecode(rec, fun_data, child_field, (unsigned)scope_flags);
    } else {
        kl_code_rec_set_native(rec, kind, fun_data, child_field, (unsigned)scope_flags);
    }
    rec->code_len = (uint32_t)(len > UINT32_MAX ? 0 : len);
    return rec;
}

}  // namespace

void kl_kbc_read_buffer(const uint8_t *data, size_t len, kl_qstr_t name, kl_compiled_unit_t *unit) {
    kbc_t r = {};
    r.p = data;
    r.end = data + len;
    r.name = name;
    r.unit = unit->context;
    kl_unwind_hook_push(&r.hook, unmap_on_raise);

    uint8_t header[4];
    for (int i = 0; i < 4; i++) header[i] = r.p < r.end ? *r.p++ : 0xFF;
    uint8_t arch = header[2] >> 2, sub = header[2] & 3;
    if (header[0] != KL_KBC_MAGIC || header[1] != KL_KBC_VERSION || (arch != 0 && sub != KL_KBC_SUBVERSION) ||
        header[3] > KL_KBC_SMALL_INT_BITS)
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("incompatible .kbc file '%s'"), kl_qstr_text(name));
    if (arch & 0x3D)
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("incompatible .kbc architecture in '%s'"), kl_qstr_text(name));
    r.arch = arch;

    // Every entry takes at least one byte: the counts are bounded by the
    // file, and so is the size of the tables.
    size_t n_str = read_count(&r, 1);
    size_t n_const = read_count(&r, 1);
    if (n_str == 0) malformed(&r, "no source name");
    size_t str_bytes = (n_str * sizeof(uint16_t) + 7) & ~(size_t)7;
    uint8_t *block = static_cast<uint8_t *>(kl_mem_alloc_zero(str_bytes + n_const * sizeof(kl_value_t) + 1));
    uint16_t *qstrs = reinterpret_cast<uint16_t *>(block);
    kl_value_t *consts = reinterpret_cast<kl_value_t *>(block + str_bytes);
    unit->context->qstr_table = qstrs;
    unit->context->const_table = consts;
    for (size_t i = 0; i < n_str; i++) qstrs[i] = (uint16_t)read_qstr(&r);
    for (size_t i = 0; i < n_const; i++) {
        kl_value_t v = read_constant(&r, 0);
        consts[i] = v;
    }
    unit->root = read_code(&r, 0);
    if (r.p != r.end) malformed(&r, "data after the module");
    kl_unwind_hook_pop(false);
}

namespace {

struct close_hook_t {
    kl_unwind_hook_t hook;
    kl_byte_source_t *src;
};

void close_source(kl_unwind_hook_t *hook) {
    kl_byte_source_t *src = reinterpret_cast<close_hook_t *>(hook)->src;
    src->close(src->data);
}

}  // namespace

void kl_kbc_read_unit(kl_byte_source_t *src, kl_qstr_t name, kl_compiled_unit_t *unit) {
    close_hook_t closer = {{}, src};
    kl_unwind_hook_push(&closer.hook, close_source);
    // The whole file first: its length bounds every count in it. Small
    // files (most modules) stay on the C stack.
    uint8_t local[2048];
    uint8_t *buf = local;
    size_t alloc = sizeof local, len = 0;
    for (int32_t c; (c = src->read_byte(src->data)) >= 0;) {
        if (len == alloc) {
            if (alloc > SIZE_MAX / 2) kl_throw_no_memory(SIZE_MAX);
            uint8_t *bigger = static_cast<uint8_t *>(kl_mem_alloc(alloc * 2));
            memcpy(bigger, buf, len);
            if (buf != local) kl_mem_release(buf);
            buf = bigger;
            alloc *= 2;
        }
        buf[len++] = (uint8_t)c;
    }
    kl_kbc_read_buffer(buf, len, name, unit);
    if (buf != local) kl_mem_release(buf);
    kl_unwind_hook_pop(true);
}

void kl_kbc_load_path(kl_qstr_t path, kl_compiled_unit_t *unit) {
    kl_byte_source_t src;
    kl_reader_open_path(&src, path);
    kl_kbc_read_unit(&src, path, unit);
}
