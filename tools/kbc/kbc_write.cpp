// The build tool's writers. A compiled source is a tree of code records over
// one unit's interned-string and constant tables; the .kbc writer puts the
// tables' texts and the records' bytes into the file format the reader
// takes, and the frozen writer turns the same tree into constant C++ data
// whose interned-string ids belong to the executable's frozen pool.
#include <cinttypes>
#include <initializer_list>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include "compiler/compile.h"
#include "compiler/kbc.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/bigint.h"
#include "core/containers.h"
#include "core/bytecode.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/map.h"
#include "core/msg.h"
#include "core/number.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "tools/kbc/kbc_write.h"

// Serializes compiled code in two forms, both walking the code-record tree with bytecode_children.
// The .kbc path appends a header, the strings, the constants and then the records, parents before
// children. The frozen path compiles the modules first, gathers their new interned strings in a
// frozen_t and sorts them, which fixes their ids; only then does it emit C++ text, with objects
// defined ahead of those that refer to them. What cannot be expressed raises an exception, at
// which point part of the output may already have been appended.
bool kl_kbc_default_image(const kl_code_rec_t *rec, kl_native_image_t *out) {
    // A function's address can be null only for a weak symbol with no definition linked in;
    // calling it then would crash, so the lookup reports that there is no image.
    if (&kl_native_image_of == nullptr) return false;
    return kl_native_image_of(rec, out);
}

// Called through machine_image, which clears the image beforehand. A replacement that returns true
// must still set relocs_recorded, relocs and code, or the record is refused.
bool (*kl_kbc_image_lookup)(const kl_code_rec_t *rec, kl_native_image_t *out) = kl_kbc_default_image;

namespace {

// ---------------------------------------------------------------------------
// Shared by both writers

void compile_source(kl_qstr_t name, const char *text, size_t len, kl_compile_info_t *info) {
    // There is no status to check: errors in the source leave this function as exceptions, and on
    // return info holds the root record and the unit's tables.
    kl_lexer_state_t *lex = kl_lexer_open_buffer(name, text, len, 0);
    kl_parse_out_t tree = kl_parse_source(lex, KL_PARSE_FILE);
    kl_compile_tree_info(tree, name, false, info);
}

// A null image means that the lookup gave nothing, so there is no name to put in the message.
[[noreturn]] void refuse_machine_code(const kl_native_image_t *img) {
    if (img == nullptr)
        kl_throw_msg(&kl_type_ValueError, KL_MSG("cannot write a machine-code function: its relocations were not recorded"));
    kl_throw_fmt(&kl_type_ValueError, KL_MSG("cannot write machine-code function '%s': its relocations were not recorded"),
                 kl_qstr_text(img->name));
}

// The image of a machine-code record, or a refusal.
void machine_image(const kl_code_rec_t *rec, kl_native_image_t *img) {
    // Cleared first, so that fields the lookup leaves alone read as absent in the checks below and
    // not as stack garbage.
    memset(img, 0, sizeof(*img));
    if (!kl_kbc_image_lookup(rec, img)) refuse_machine_code(nullptr);
    if (!img->relocs_recorded || img->relocs == nullptr || img->code == nullptr) refuse_machine_code(img);
}

// Entries of a bytecode record's child table: one past the highest child
// index its instructions name.
size_t bytecode_children(const kl_code_rec_t *rec) {
    const uint8_t *code = static_cast<const uint8_t *>(rec->fun_data);
    const uint8_t *end = code + rec->code_len;
    kl_bc_prelude_t pre;
    // The walk below needs a known end, so a record with length 0 is refused before its bytes are
    // looked at.
    if (rec->code_len == 0 || !kl_bc_read_prelude_checked(code, rec->code_len, &pre))
        kl_throw_msg(&kl_type_ValueError, KL_MSG("bytecode of unknown size"));
    size_t n = 0;
    kl_bc_insn_t insn;
    for (const uint8_t *ip = pre.insns; ip < end && kl_bc_decode_checked(ip, end, &insn); ip += insn.len) {
        // Children may be named repeatedly and in any order, so the highest index decides:
        // instructions naming children 0, 2 and 1 give n = 3.
        if ((insn.format == KL_BCF_F || insn.format == KL_BCF_F_B) && (size_t)insn.arg + 1 > n) n = (size_t)insn.arg + 1;
    }
    if (n > 0 && rec->children == nullptr) kl_throw_msg(&kl_type_ValueError, KL_MSG("bytecode without its child table"));
    // The slots below n are checked even if no instruction names them, because callers go through
    // the table from 0 to n and cast the entries without looking again.
    for (size_t i = 0; i < n; i++)
        if (rec->children[i] == nullptr || !kl_proto_is_code_rec(rec->children[i]))
            kl_throw_msg(&kl_type_ValueError, KL_MSG("child table with a hole"));
    return n;
}

// Stops at the first record that is not bytecode. The children of bytecode records are checked by
// bytecode_children on the way, so malformed ones raise here.
bool tree_has_machine_code(const kl_code_rec_t *rec) {
    if (rec->kind != KL_CODE_BYTECODE) return true;
    size_t n = bytecode_children(rec);
    for (size_t i = 0; i < n; i++)
        if (tree_has_machine_code(static_cast<const kl_code_rec_t *>(rec->children[i]))) return true;
    return false;
}

// The repr of a value as text.
void repr_into(kl_strbuf_t *b, kl_value_t v) {
    kl_printer_t pr;
    // Initializes b itself: the caller passes a buffer that is not yet set up and has to release
    // it afterwards.
    kl_strbuf_init_printer(b, 32, &pr);
    kl_value_print(&pr, v, KL_PRINT_REPR);
}

// Float text the number parser reads back to the same double.
void float_text(kl_strbuf_t *b, double d) {
    // Only a NaN differs from itself.
    if (d != d) kl_throw_msg(&kl_type_ValueError, KL_MSG("cannot write a NaN constant"));
    if (d == __builtin_inf() || d == -__builtin_inf()) {
        kl_strbuf_init(b, 8);
        // The largest double is about 1.8e308, so 1e999 overflows to infinity when it is read as a
        // number, whereas the usual repr of an infinity is a word.
        kl_strbuf_put_cstr(b, d < 0 ? "-1e999" : "1e999");
        return;
    }
    repr_into(b, kl_float_box(d));
}

// ---------------------------------------------------------------------------
// .kbc files

void put_uint(kl_strbuf_t *out, kl_uint_t v) {
    // Ten groups of seven bits are enough for a 64-bit value.
    uint8_t tmp[10];
    size_t n = 0;
    // The groups come out lowest first and are kept in tmp to be reversed. The test is at the end
    // so that 0 still produces one byte.
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 0) {
        n--;
        // The highest group goes first, and the top bit says that more bytes follow: 300 is 2 *
        // 128 + 44 and becomes 0x82 0x2C.
        kl_strbuf_put_byte(out, tmp[n] | (n > 0 ? 0x80 : 0));
    }
}

void put_text(kl_strbuf_t *out, const void *text, size_t len, bool terminated) {
    // The length counts the text alone; the terminating zero, where there is one, comes on top of
    // it.
    put_uint(out, len);
    kl_strbuf_append(out, static_cast<const char *>(text), len);
    if (terminated) kl_strbuf_put_byte(out, 0);
}

void put_qstr(kl_strbuf_t *out, kl_qstr_t q) {
    // The low bit of the first number tells the two forms apart. Static id 5 is written as 11 with
    // nothing after it; a text of 5 bytes is written as 10, then the bytes and a zero. An id is
    // good only for a reader with the same static numbering, so later strings, whose ids depend on
    // the run, go out as text.
    if (q != KLQ_NULL && q <= KLQ_LAST_STATIC) {
        put_uint(out, ((kl_uint_t)q << 1) | 1);
        return;
    }
    size_t len;
    const char *t = kl_qstr_text_len(q, &len);
    put_uint(out, (kl_uint_t)len << 1);
    kl_strbuf_append(out, t, len);
    kl_strbuf_put_byte(out, 0);
}

// Takes over the text buffer and releases it, so the callers must not use it afterwards.
void put_number_text(kl_strbuf_t *out, uint8_t type, kl_strbuf_t *text) {
    kl_strbuf_put_byte(out, type);
    put_text(out, text->buf, text->len, false);
    kl_strbuf_release(text);
}

void put_constant(kl_strbuf_t *out, kl_value_t v) {
    // The singletons are told apart by identity and need only their tag byte.
    if (v == KL_NONE) return kl_strbuf_put_byte(out, KL_KBC_CONST_NONE);
    if (v == KL_FALSE) return kl_strbuf_put_byte(out, KL_KBC_CONST_FALSE);
    if (v == KL_TRUE) return kl_strbuf_put_byte(out, KL_KBC_CONST_TRUE);
    if (v == kl_obj(&kl_const_ellipsis)) return kl_strbuf_put_byte(out, KL_KBC_CONST_ELLIPSIS);
    const kl_type_t *t = kl_type_of(v);
    kl_strbuf_t text;
    if (t == &kl_type_str || t == &kl_type_bytes) {
        size_t len;
        const uint8_t *d = kl_str_data(v, &len);
        kl_strbuf_put_byte(out, t == &kl_type_str ? KL_KBC_CONST_STR : KL_KBC_CONST_BYTES);
        put_text(out, d, len, true);
    } else if (t == &kl_type_int) {
        repr_into(&text, v);
        put_number_text(out, KL_KBC_CONST_INT, &text);
    } else if (t == &kl_type_float) {
        float_text(&text, kl_ptr<kl_boxed_float_t>(v)->value);
        put_number_text(out, KL_KBC_CONST_FLOAT, &text);
    } else if (t == &kl_type_complex) {
        const kl_complex_t *c = kl_ptr<kl_complex_t>(v);
        // Only the imaginary part is written, so the real part must be exactly positive zero.
        // Negative zero compares equal to 0.0, hence the separate look at the sign bit.
        if (c->real != 0.0 || __builtin_signbit(c->real))
            kl_throw_msg(&kl_type_ValueError, KL_MSG("cannot write a complex constant with a real part"));
        float_text(&text, c->imag);
        kl_strbuf_put_byte(&text, 'j');
        put_number_text(out, KL_KBC_CONST_COMPLEX, &text);
    } else if (t == &kl_type_tuple) {
        const kl_tuple_rec_t *tup = kl_ptr<kl_tuple_rec_t>(v);
        kl_strbuf_put_byte(out, KL_KBC_CONST_TUPLE);
        put_uint(out, tup->len);
        // Items are written with their own tags, so tuples nest to any depth by recursion.
        for (size_t i = 0; i < tup->len; i++) put_constant(out, tup->items[i]);
    } else if (v == kl_obj(kl_native_fn_table)) {
        kl_strbuf_put_byte(out, KL_KBC_CONST_FN_TABLE);
    } else {
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("cannot write a constant of type '%s'"), kl_type_name(v));
    }
}

void put_code(kl_strbuf_t *out, const kl_code_rec_t *rec) {
    if (rec->kind == KL_CODE_BYTECODE) {
        size_t n = bytecode_children(rec);
        // The first number packs the length above three low bits: bit 2 says that children follow
        // and the lowest two give the kind, 0 for bytecode. Bytecode of 20 bytes with children
        // gives 20 * 8 + 4 = 164.
        put_uint(out, ((kl_uint_t)rec->code_len << 3) | (n ? 4 : 0));
        kl_strbuf_append(out, static_cast<const char *>(rec->fun_data), rec->code_len);
        if (n) {
            put_uint(out, n);
            for (size_t i = 0; i < n; i++) put_code(out, static_cast<const kl_code_rec_t *>(rec->children[i]));
        }
        return;
    }
    if (rec->kind != KL_CODE_NATIVE && rec->kind != KL_CODE_VIPER) refuse_machine_code(nullptr);
    kl_native_image_t img;
    machine_image(rec, &img);
    size_t n = img.n_children;
    // Length and bytes come from the image here, not from the record. The kind's distance from
    // KL_CODE_BYTECODE has to fit into the two bits below the child flag.
    put_uint(out, ((kl_uint_t)img.code_len << 3) | (n ? 4 : 0) | (kl_uint_t)(rec->kind - KL_CODE_BYTECODE));
    kl_strbuf_append(out, reinterpret_cast<const char *>(img.code), img.code_len);
    unsigned flags = img.scope_flags;
    if (rec->kind == KL_CODE_NATIVE) {
        put_uint(out, img.prelude_offset);
        kl_bc_prelude_t pre;
        // The offset is compared first, because the subtraction after it would wrap round to a
        // huge length if the offset lay past the end of the code.
        if (img.prelude_offset >= img.code_len ||
            !kl_bc_read_prelude_checked(img.code + img.prelude_offset, img.code_len - img.prelude_offset, &pre))
            refuse_machine_code(&img);
        // Native code keeps its scope flags in the prelude inside the code, and they are needed
        // below to decide about the relocations.
        flags = (unsigned)pre.sig.scope_flags;
    } else {
        put_uint(out, flags);
        // The sizes come before the read-only bytes. The bss area is described by its size alone.
        if (flags & KL_SCOPE_VIPERRODATA) put_uint(out, img.rodata_len);
        if (flags & KL_SCOPE_VIPERBSS) put_uint(out, img.bss_len);
        if (flags & KL_SCOPE_VIPERRODATA) kl_strbuf_append(out, reinterpret_cast<const char *>(img.rodata), img.rodata_len);
    }
    if (n) {
        put_uint(out, n);
        for (size_t i = 0; i < n; i++) put_code(out, static_cast<const kl_code_rec_t *>(rec->children[i]));
    }
    // The relocations follow the whole subtree of children and have no length written in front of
    // them, so a reader has to recognize their end from the data.
    if (flags & KL_SCOPE_VIPERRELOC) kl_strbuf_append(out, reinterpret_cast<const char *>(img.relocs), img.relocs_len);
}

}  // namespace

void kl_kbc_write_source(kl_strbuf_t *out, kl_qstr_t source_name, const char *text, size_t len) {
    kl_compile_info_t info;
    compile_source(source_name, text, len, &info);
    kl_kbc_write_unit(out, &info);
}

void kl_kbc_write_unit(kl_strbuf_t *out, const kl_compile_info_t *in) {
    kl_compile_info_t info = *in;
    // The header needs this answer before any record is written, so the tree is walked once in
    // advance. For a tree of pure bytecode this also raises errors about malformed records while
    // out is still untouched.
    bool machine = tree_has_machine_code(info.root);
    kl_strbuf_put_byte(out, KL_KBC_MAGIC);
    kl_strbuf_put_byte(out, KL_KBC_VERSION);
    // With machine code the architecture is shifted above two bits left for the subversion; pure
    // bytecode writes 0 and names no architecture.
    kl_strbuf_put_byte(out, machine ? (uint8_t)(KL_KBC_ARCH_X64 << 2 | KL_KBC_SUBVERSION) : 0);
    kl_strbuf_put_byte(out, KL_KBC_SMALL_INT_BITS);
    // Both counts precede both tables. The entries keep their order, since code refers to them by
    // index.
    put_uint(out, info.n_strings);
    put_uint(out, info.n_consts);
    for (size_t i = 0; i < info.n_strings; i++) put_qstr(out, info.unit->qstr_table[i]);
    for (size_t i = 0; i < info.n_consts; i++) put_constant(out, info.unit->const_table[i]);
    put_code(out, info.root);
}

// ---------------------------------------------------------------------------
// Frozen tables

namespace {

// The state shared by the frozen writer's functions. While modules are being compiled, new_strings
// collects; after that, sorted is what frozen_id searches, so no id can be asked for before sorted
// is set.
struct frozen_t {
    kl_strbuf_t *out;
    kl_strbuf_t *text;       // scratch for number text
    // One counter serves records, constants and modules alike, which keeps the kl_frz_ names in
    // the output distinct.
    size_t next;             // serial number of the next C++ name
    kl_value_t new_strings;  // dict: interned strings of no constant pool -> True
    kl_value_t sorted;       // list of them, sorted by bytes once all modules are compiled
};

void emit(frozen_t *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void emit(frozen_t *f, const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Text that does not fit raises an error and is not cut short, which would leave broken C++.
    // Data of open length is therefore emitted in small pieces.
    if (n < 0 || (size_t)n >= sizeof buf) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("line too long"));
    kl_strbuf_append(f->out, buf, (size_t)n);
}

void emit_c_bytes(frozen_t *f, const uint8_t *d, size_t len) {
    kl_strbuf_put_byte(f->out, '"');
    for (size_t i = 0; i < len; i++) {
        uint8_t c = d[i];
        // Quotes and backslashes would end or alter the literal, and a question mark could become
        // part of a trigraph.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            kl_strbuf_put_byte(f->out, c);
        } else {
            // An octal escape takes at most three digits, so writing all three keeps a following
            // digit separate: byte 7 and then the character 1 give \0071.
            emit(f, "\\%03o", c);
        }
    }
    kl_strbuf_put_byte(f->out, '"');
}

void emit_byte_array(frozen_t *f, const uint8_t *d, size_t len) {
    kl_strbuf_put_byte(f->out, '{');
    for (size_t i = 0; i < len; i++) emit(f, i % 24 == 23 ? "%u,\n" : "%u,", d[i]);
    kl_strbuf_put_byte(f->out, '}');
}

// The id an interned string has in the executable: the constant pools are
// the tool's own (the same build), and the others go to the frozen pool in
// sorted order after the main pool.
kl_qstr_t frozen_id(frozen_t *f, kl_qstr_t q) {
    // Ids below this limit mean the same string in the executable and need no search.
    if (q < KLQ_MAIN_END) return q;
    kl_list_rec_t *list = kl_ptr<kl_list_rec_t>(f->sorted);
    size_t lo = 0, hi = list->len;
    size_t qlen;
    const char *qt = kl_qstr_text_len(q, &qlen);
    // A binary search over the half-open range from lo to hi; an empty list falls straight through
    // to the error.
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        size_t mlen;
        const char *mt = kl_qstr_text_len(kl_qstr_get(list->items[mid]), &mlen);
        int c = memcmp(mt, qt, mlen < qlen ? mlen : qlen);
        // When one text is the start of the other, the shorter comes first, so "ab" sorts before
        // "abc". This must agree with text_order, or the search misses strings that are there.
        if (c == 0) c = mlen < qlen ? -1 : mlen > qlen ? 1 : 0;
        // The place in the sorted list is also the place in the emitted pool, so the fourth string
        // gets KLQ_MAIN_END + 3.
        if (c == 0) return (kl_qstr_t)(KLQ_MAIN_END + mid);
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    // Reached when a string was not noted during the compiling pass.
    kl_throw_msg(&kl_type_RuntimeError, KL_MSG("interned string missing from the frozen pool"));
}

void note_string(frozen_t *f, kl_qstr_t q) {
    // The dict serves as a set: a string used by several modules is kept once and gets one id.
    if (q >= KLQ_MAIN_END) kl_dict_put(f->new_strings, kl_qstr_value(q), KL_TRUE);
}

void note_constant(frozen_t *f, kl_value_t v) {
    // Constants can be interned strings too, also deep inside tuples. Whatever frozen_constant
    // will pass to frozen_id has to be found here first.
    if (kl_is_qstr(v)) note_string(f, kl_qstr_get(v));
    if (kl_is_obj(v) && kl_type_of(v) == &kl_type_tuple) {
        const kl_tuple_rec_t *t = kl_ptr<kl_tuple_rec_t>(v);
        for (size_t i = 0; i < t->len; i++) note_constant(f, t->items[i]);
    }
}

// Defines a constant object and returns its C++ value expression in expr.
void frozen_constant(frozen_t *f, kl_value_t v, char *expr, size_t expr_size) {
    // These values are complete in the word itself and point to nothing, so their bits can be
    // written as a number.
    if (v == KL_NONE || v == KL_FALSE || v == KL_TRUE || kl_is_small(v)) {
        snprintf(expr, expr_size, "(kl_value_t)0x%" PRIxPTR "u", (uintptr_t)v);
        return;
    }
    if (kl_is_qstr(v)) {
        // The tool's own id for a new string depends on the order of compiling, so the word is
        // rebuilt around the id from the frozen pool.
        snprintf(expr, expr_size, "(kl_value_t)0x%" PRIxPTR "u", (uintptr_t)kl_qstr_value(frozen_id(f, kl_qstr_get(v))));
        return;
    }
    if (v == kl_obj(&kl_const_ellipsis)) {
        snprintf(expr, expr_size, "(kl_value_t)&kl_const_ellipsis");
        return;
    }
    const kl_type_t *t = kl_type_of(v);
    // Taken before the type is known. An empty tuple returns early and leaves its number unused,
    // which only makes a gap in the names.
    size_t id = f->next++;
    if (t == &kl_type_str || t == &kl_type_bytes) {
        const kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(v);
        emit(f, "static constinit const kl_heapstr_t kl_frz_%zu = {{&%s}, %zu, %zu, (const uint8_t *)", id,
             t == &kl_type_str ? "kl_type_str" : "kl_type_bytes", kl_bytes_hash16(s->data, s->len), s->len);
        emit_c_bytes(f, s->data, s->len);
        emit(f, "};\n");
    } else if (t == &kl_type_int) {
        const kl_bigint_t *z = &kl_ptr<kl_int_obj_t>(v)->big;
        // The arithmetic reads digits four at a time: whole groups of four.
        size_t cap = (z->len + 3) & ~(size_t)3;
        emit(f, "static constinit const kl_digit_t kl_frz_%zu_d[] = {", id);
        // The padding digits are zero and do not change the value: 5 digits are stored as 8.
        for (size_t i = 0; i < cap; i++) emit(f, "%u,", i < z->len ? z->dig[i] : 0u);
        // The first word holds the capacity above two flag bits, so a capacity of 8 contributes
        // 32. The sign is copied from the original, and the length counts the real digits without
        // the padding.
        emit(f, "};\nstatic constinit const kl_int_obj_t kl_frz_%zu = {{&kl_type_int}, {%zuu, %zuu, (kl_digit_t *)kl_frz_%zu_d}};\n",
             id, (cap << 2) | KL_BIGINT_FIXED | (z->word0 & KL_BIGINT_NEG), z->len, id);
    } else if (t == &kl_type_float) {
        uint64_t bits;
        memcpy(&bits, &kl_ptr<kl_boxed_float_t>(v)->value, 8);
        // Floats are passed on as bit patterns, which keeps negative zero, infinities and NaNs
        // exact. The .kbc writer goes through decimal text and has to refuse a NaN.
        emit(f, "static constinit const kl_boxed_float_t kl_frz_%zu = {{&kl_type_float}, __builtin_bit_cast(double, (uint64_t)0x%" PRIx64 "u)};\n",
             id, bits);
    } else if (t == &kl_type_complex) {
        uint64_t re, im;
        memcpy(&re, &kl_ptr<kl_complex_t>(v)->real, 8);
        memcpy(&im, &kl_ptr<kl_complex_t>(v)->imag, 8);
        emit(f, "static constinit const kl_complex_t kl_frz_%zu = {{&kl_type_complex}, __builtin_bit_cast(double, (uint64_t)0x%" PRIx64
             "u), __builtin_bit_cast(double, (uint64_t)0x%" PRIx64 "u)};\n", id, re, im);
    } else if (t == &kl_type_tuple) {
        const kl_tuple_rec_t *tup = kl_ptr<kl_tuple_rec_t>(v);
        // The empty tuple is a shared object, and C++ has no arrays of length zero to define
        // another one with.
        if (tup->len == 0) {
            snprintf(expr, expr_size, "(kl_value_t)&kl_const_empty_tuple");
            return;
        }
        // Items first: each may define objects of its own.
        char (*items)[64] = static_cast<char (*)[64]>(kl_mem_alloc(tup->len * 64));
        // The expressions stay well below 64 characters: a cast, a short name and at most 20
        // digits.
        for (size_t i = 0; i < tup->len; i++) frozen_constant(f, tup->items[i], items[i], 64);
        // The items are part of the object, so its size depends on their number and the type is
        // spelled out on the spot. It is read through a tuple pointer later, so its fields must be
        // laid out like those of kl_tuple_rec_t.
        emit(f, "static constinit const struct { kl_objhead_t base; size_t len; kl_value_t items[%zu]; } kl_frz_%zu = {{&kl_type_tuple}, %zu, {",
             tup->len, id, tup->len);
        for (size_t i = 0; i < tup->len; i++) emit(f, "%s,", items[i]);
        emit(f, "}};\n");
        kl_mem_release(items);
    } else {
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("cannot freeze a constant of type '%s'"), kl_type_name(v));
    }
    snprintf(expr, expr_size, "(kl_value_t)&kl_frz_%zu", id);
}

// Notes no strings; it checks that the whole tree is bytecode with usable child tables. Running in
// the compiling pass, it raises before any C++ text has been emitted.
void note_tree(frozen_t *f, const kl_code_rec_t *rec) {
    if (rec->kind != KL_CODE_BYTECODE)
        kl_throw_msg(&kl_type_ValueError, KL_MSG("frozen modules hold bytecode only"));
    size_t n = bytecode_children(rec);
    for (size_t i = 0; i < n; i++) note_tree(f, static_cast<const kl_code_rec_t *>(rec->children[i]));
}

// Defines the record and everything below it; returns its serial number.
size_t frozen_code(frozen_t *f, const kl_code_rec_t *rec) {
    size_t n = bytecode_children(rec);
    size_t *kids = n ? static_cast<size_t *>(kl_mem_alloc(n * sizeof(size_t))) : nullptr;
    // Children are defined first, because the parent's child table takes their addresses and C++
    // needs the names declared by then.
    for (size_t i = 0; i < n; i++) kids[i] = frozen_code(f, static_cast<const kl_code_rec_t *>(rec->children[i]));
    size_t id = f->next++;
    emit(f, "static constinit const uint8_t kl_frz_%zu_bc[] = ", id);
    // The array cannot be empty, since bytecode_children has already refused a length of 0.
    emit_byte_array(f, static_cast<const uint8_t *>(rec->fun_data), rec->code_len);
    emit(f, ";\n");
    if (n) {
        emit(f, "static constinit const void *const kl_frz_%zu_ch[] = {", id);
        for (size_t i = 0; i < n; i++) emit(f, "&kl_frz_%zu,", kids[i]);
        emit(f, "};\n");
        kl_mem_release(kids);
    }
    // A record without children gets a null table and not the name of an array that was never
    // defined.
    char children[32] = "nullptr";
    if (n) snprintf(children, sizeof children, "kl_frz_%zu_ch", id);
    emit(f, "static constinit const kl_code_rec_t kl_frz_%zu = {{0, 0}, %u, %u, %uu, kl_frz_%zu_bc, %s};\n", id,
         (unsigned)rec->kind, (unsigned)rec->is_generator, (unsigned)rec->code_len, id, children);
    return id;
}

int text_order(const void *a, const void *b) {
    size_t la, lb;
    const char *ta = kl_qstr_text_len(kl_qstr_get(*static_cast<const kl_value_t *>(a)), &la);
    const char *tb = kl_qstr_text_len(kl_qstr_get(*static_cast<const kl_value_t *>(b)), &lb);
    int c = memcmp(ta, tb, la < lb ? la : lb);
    // Equal up to the shorter length, the shorter text sorts first, as frozen_id expects.
    return c != 0 ? c : la < lb ? -1 : la > lb;
}

}  // namespace

void kl_frozen_write_tables(kl_strbuf_t *out, const kl_frozen_source_t *mods, size_t n) {
    frozen_t f = {};
    f.out = out;
    f.new_strings = kl_dict_make(0);
    // Every module is compiled first (the list keeps the results alive), so
    // that the frozen pool knows all of their strings before any id is
    // written.
    kl_value_t infos = kl_list_make(0, nullptr);
    // The extra entry keeps the size above zero when there are no modules.
    kl_compile_info_t *info = static_cast<kl_compile_info_t *>(kl_mem_alloc_zero((n + 1) * sizeof(kl_compile_info_t)));
    // The block is no real object. It is in the list only to be reachable, so nothing may ask for
    // its type or print it.
    kl_list_push(infos, kl_obj(info));
    for (size_t i = 0; i < n; i++) {
        kl_qstr_t name = kl_qstr_intern_cstr(mods[i].name);
        compile_source(name, mods[i].text, mods[i].len, &info[i]);
        note_tree(&f, info[i].root);
        for (size_t k = 0; k < info[i].n_strings; k++) note_string(&f, info[i].unit->qstr_table[k]);
        for (size_t k = 0; k < info[i].n_consts; k++) note_constant(&f, info[i].unit->const_table[k]);
    }
    size_t n_new = 0;
    kl_value_t *keys = nullptr;
    {
        kl_value_t list = kl_list_make(0, nullptr);
        kl_hashmap_t *map = &kl_ptr<kl_dict_rec_t>(f.new_strings)->map;
        for (size_t i = 0; i < map->alloc; i++) {
            kl_value_t key = map->table[i].key;
            // A slot with KL_NULL or KL_MARK holds no string.
            if (key != KL_NULL && key != KL_MARK) kl_list_push(list, key);
        }
        kl_list_rec_t *rec = kl_ptr<kl_list_rec_t>(list);
        n_new = rec->len;
        keys = rec->items;
        // Sorting makes the ids depend on the set of strings alone and not on the hash table's
        // layout, so the same sources give the same output.
        qsort(keys, n_new, sizeof(kl_value_t), text_order);
        // keys points into this list's storage, so the list must not grow from here on.
        f.sorted = list;
    }

    emit(&f, "// Generated by the build tool: frozen modules and their interned strings.\n");
    emit(&f, "#include \"compiler/coderec.h\"\n#include \"core/bigint.h\"\n#include \"core/module.h\"\n");
    emit(&f, "#include \"core/number.h\"\n#include \"core/obj.h\"\n#include \"core/qstr.h\"\n\n");

    // The frozen interned-string pool.
    if (n_new) {
        // Hashes, lengths and texts are three lists in the same order, matched by index. With no
        // new strings the arrays are left out and the pool gets null pointers.
        emit(&f, "static const uint16_t kl_frz_pool_hashes[] = {");
        for (size_t i = 0; i < n_new; i++) emit(&f, "%zu,", kl_qstr_hash_of(kl_qstr_get(keys[i])));
        emit(&f, "};\nstatic const uint8_t kl_frz_pool_lengths[] = {");
        for (size_t i = 0; i < n_new; i++) emit(&f, "%zu,", kl_qstr_length(kl_qstr_get(keys[i])));
        emit(&f, "};\n");
    }
    // The second field starts the pool's ids at KLQ_MAIN_END, the base frozen_id adds to, and
    // carries a flag in its top bit.
    emit(&f, "constinit const kl_strpool_t kl_qstr_frozen_pool = {&kl_qstr_main_pool, (size_t)%u | ((size_t)1 << 63), 10, %zu, %s, %s, {\n",
         (unsigned)KLQ_MAIN_END, n_new, n_new ? "kl_frz_pool_hashes" : "nullptr", n_new ? "kl_frz_pool_lengths" : "nullptr");
    for (size_t i = 0; i < n_new; i++) {
        size_t len;
        const char *t = kl_qstr_text_len(kl_qstr_get(keys[i]), &len);
        emit_c_bytes(&f, reinterpret_cast<const uint8_t *>(t), len);
        emit(&f, ",\n");
    }
    emit(&f, "}};\n\n");

    // The lookup's quick-refusal tables over all three constant pools, which
    // replace the generator's over the first two: start-up need not mark the
    // frozen pool's texts.
    kl_qstr_seen_t *seen = static_cast<kl_qstr_seen_t *>(kl_mem_alloc_zero(sizeof(kl_qstr_seen_t)));
    for (const kl_strpool_t *p : {&kl_qstr_static_pool, &kl_qstr_main_pool})
        for (size_t i = 0; i < p->len; i++) kl_qstr_seen_add(seen, p->texts[i], p->lengths[i], p->hashes[i]);
    for (size_t i = 0; i < n_new; i++) {
        size_t len;
        const char *t = kl_qstr_text_len(kl_qstr_get(keys[i]), &len);
        // A frozen string left out of these tables would be refused by the quick test even though
        // the pool contains it.
        kl_qstr_seen_add(seen, t, len, kl_qstr_hash_of(kl_qstr_get(keys[i])));
    }
    for (int k = 0; k < 2; k++) {
        const uint64_t *words = k == 0 ? seen->hash : seen->shape;
        emit(&f, "uint64_t %s[1024] = {", k == 0 ? "kl_qstr_hash_seen" : "kl_qstr_shape_seen");
        for (size_t i = 0; i < 1024; i++) emit(&f, "%s0x%llx,", i % 8 ? "" : "\n    ", (unsigned long long)words[i]);
        emit(&f, "};\n");
    }
    emit(&f, "size_t kl_qstr_longest = %zu;\n\n", seen->longest);
    kl_mem_release(seen);

    size_t *module_ids = static_cast<size_t *>(kl_mem_alloc((n + 1) * sizeof(size_t)));
    char expr[64];
    for (size_t i = 0; i < n; i++) {
        const kl_compile_info_t *in = &info[i];
        size_t root = frozen_code(&f, in->root);
        size_t id = f.next++;
        emit(&f, "static constinit const uint16_t kl_frz_%zu_q[] = {", id);
        // The unit's order is kept, because code names strings by their index in this table. The
        // ids have to fit into 16 bits.
        for (size_t k = 0; k < in->n_strings; k++) emit(&f, "%u,", (unsigned)frozen_id(&f, in->unit->qstr_table[k]));
        emit(&f, "};\n");
        // Constants first, then the table of their values.
        kl_strbuf_t values;
        kl_strbuf_init(&values, 64);
        for (size_t k = 0; k < in->n_consts; k++) {
            // Definitions go straight to the output while the expressions are gathered in values;
            // emitting the table directly would put definitions in the middle of its initializer.
            frozen_constant(&f, in->unit->const_table[k], expr, sizeof expr);
            kl_strbuf_put_cstr(&values, expr);
            kl_strbuf_put_byte(&values, ',');
        }
        emit(&f, "static constinit const kl_value_t kl_frz_%zu_c[] = {", id);
        kl_strbuf_append(f.out, values.buf, values.len);
        kl_strbuf_release(&values);
        // Without constants a single 0 stands in the table, as an array cannot be empty.
        emit(&f, "%s};\n", in->n_consts ? "" : "0");
        emit(&f, "static constinit const kl_frozen_module_t kl_frz_%zu = {kl_frz_%zu_q, kl_frz_%zu_c, &kl_frz_%zu};\n\n", id,
             id, id, root);
        module_ids[i] = id;
    }

    emit(&f, "constinit const char kl_frozen_names[] = ");
    // Names are separated by zero bytes: a.py and b.py give a.py, zero, b.py, zero, and the
    // literal's own terminator then closes the list.
    for (size_t i = 0; i < n; i++) {
        emit_c_bytes(&f, reinterpret_cast<const uint8_t *>(mods[i].name), strlen(mods[i].name));
        emit(&f, " \"\\0\"\n    ");
    }
    emit(&f, "\"\";\n");
    emit(&f, "constinit const uint32_t kl_frozen_source_lens[] = {0};\n");
    emit(&f, "constinit const char kl_frozen_source_text[] = \"\";\n");
    // In the same order as the names, so a name's position finds its module; a null pointer ends
    // the table.
    emit(&f, "constinit const kl_frozen_module_t *const kl_frozen_compiled[] = {");
    for (size_t i = 0; i < n; i++) emit(&f, "&kl_frz_%zu, ", module_ids[i]);
    emit(&f, "nullptr};\n");
    kl_mem_release(module_ids);
    // Emits no instructions, but makes the compiler keep these references until here. The
    // collector finds live objects by scanning the stack, and a value dropped after its last
    // visible use could be freed while pointers into it, such as info and keys, are still being
    // read.
    __asm__ volatile("" : : "r"(infos), "r"(f.new_strings), "r"(f.sorted) : "memory");
}
