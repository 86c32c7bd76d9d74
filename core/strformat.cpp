// String formatting: the % operator of str and bytes and str.format (which
// f-strings compile to). Both parse their conversions into one spec record
// and print values through the print engine.
#include "str.h"

#include "containers.h"
#include "exc.h"
#include "func.h"
#include "map.h"
#include "msg.h"
#include "print.h"
#include "qstr.h"
#include "runtime.h"

#include <cmath>
#include <cstring>

struct kl_fmt_spec_t {
    char fill[5];       // UTF-8 text of the fill character
    uint8_t fill_len;
    char align;         // '<', '>', '^', '=' or 0
    unsigned flags;     // KL_PF_SHOW_SIGN, KL_PF_SPACE_SIGN, KL_PF_SHOW_PREFIX, KL_PF_COMMA
    int width;          // -1 when absent
    int prec;           // -1 when absent
    char type;          // conversion letter or 0
    bool zero_align;    // align '=' came from the '0' flag, not written
};

static void kl_spec_clear(kl_fmt_spec_t *sp) {
    memset(sp, 0, sizeof *sp);
    sp->fill[0] = ' ';
    sp->fill_len = 1;
    sp->width = -1;
    sp->prec = -1;
}

static bool kl_is_int_value(kl_value_t v) {
    return kl_is_small(v) || kl_type_of(v) == &kl_type_int || kl_type_of(v) == &kl_type_bool;
}

static bool kl_is_float_value(kl_value_t v) { return kl_type_of(v) == &kl_type_float; }

// Writes text padded to the field's width, the width counted in code points.
static void kl_fmt_pad(kl_strbuf_t *out, const kl_fmt_spec_t *sp, const char *text, size_t len, char deflt) {
    if (sp->width <= 0 || (size_t)sp->width <= len / 4) {
        // No field, or one that text of this many bytes fills in any case.
        kl_strbuf_append(out, text, len);
        return;
    }
    size_t chars = kl_utf8_char_count(reinterpret_cast<const uint8_t *>(text), len);
    size_t pad = (size_t)sp->width > chars ? (size_t)sp->width - chars : 0;
    char align = sp->align != 0 ? sp->align : deflt;
    size_t left = align == '>' ? pad : align == '^' ? pad / 2 : 0;
    for (size_t i = 0; i < left; i++) kl_strbuf_append(out, sp->fill, sp->fill_len);
    kl_strbuf_append(out, text, len);
    for (size_t i = left; i < pad; i++) kl_strbuf_append(out, sp->fill, sp->fill_len);
}

// The UTF-8 text of a code point given as an int (conversion c).
static size_t kl_fmt_char(kl_value_t v, char *buf) {
    kl_int_t c = kl_value_to_int(v);
    if (c < 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        kl_throw_fmt(&kl_type_OverflowError, KL_MSG("%%c arg not in range(0x110000)"));
    kl_strbuf_t b;
    kl_strbuf_init_fixed(&b, 5, buf);
    kl_strbuf_put_char(&b, (uint32_t)c);
    return b.len;
}

// Formats one value by a parsed spec, appending to out.
static void kl_fmt_value(kl_strbuf_t *out, kl_value_t v, const kl_fmt_spec_t *sp) {
    char type = sp->type;
    if (type == 'c') {
        char buf[5];
        size_t n = kl_fmt_char(v, buf);
        kl_fmt_pad(out, sp, buf, n, '<');
        return;
    }
    // A small int in decimal without sign flags, grouping or precision: its
    // digits padded like any text ('=' pads before the digits, as there is
    // no sign).
    if (kl_is_small(v) && (type == 0 || type == 'd') && sp->flags == 0 && sp->prec < 0 &&
        (sp->align != '=' || kl_small_get(v) >= 0)) {
        char digits[24], *d = digits + sizeof digits;
        kl_int_t i = kl_small_get(v);
        uint64_t m = i < 0 ? 0 - (uint64_t)i : (uint64_t)i;
        do {
            *--d = (char)('0' + m % 10);
            m /= 10;
        } while (m != 0);
        if (i < 0) *--d = '-';
        kl_fmt_spec_t right = *sp;
        if (right.align == '=' || right.align == 0) right.align = '>';
        kl_fmt_pad(out, &right, d, (size_t)(digits + sizeof digits - d), '>');
        return;
    }
    // A str as it is, cut to the precision.
    if (kl_is_str(v) && (type == 0 || type == 's')) {
        size_t len;
        const uint8_t *t = kl_str_data(v, &len);
        if (sp->prec >= 0) {
            const uint8_t *q = t;
            for (int i = 0; i < sp->prec && q < t + len; i++) q = kl_utf8_next(q);
            len = (size_t)(q - t);
        }
        kl_fmt_pad(out, sp, reinterpret_cast<const char *>(t), len, '<');
        return;
    }
    bool is_int = kl_is_int_value(v), is_float = kl_is_float_value(v);
    // A bool under an empty spec is its str text; any spec formats it as an
    // int.
    if (kl_type_of(v) == &kl_type_bool && type == 0 && sp->width < 0 && sp->prec < 0 && sp->flags == 0 &&
        sp->align == 0)
        is_int = false;
    if ((is_int || is_float) && type != 's' && type != 'r') {
        kl_printer_t p = {out, kl_strbuf_append_printer};
        unsigned flags = sp->flags;
        char fill = sp->fill_len == 1 ? sp->fill[0] : ' ';
        if (sp->align == '<') flags |= KL_PF_LEFT;
        else if (sp->align == '^') flags |= KL_PF_CENTER;
        else if (sp->align == '=') flags |= KL_PF_PAD_AFTER_SIGN;
        int width = sp->width < 0 ? 0 : sp->width;
        bool int_conv = type == 0 || type == 'd' || type == 'n' || type == 'i' || type == 'u' || type == 'x' ||
                        type == 'X' || type == 'o' || type == 'b';
        if (is_int && int_conv) {
            int base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
            if (type == 'o') flags |= KL_PF_OCTAL_LETTER;
            kl_print_big_int(&p, v, base, type == 'X' ? 'A' : 'a', flags, fill, width, 0);
            return;
        }
        if (int_conv && type != 0 && type != 'n') {
            kl_throw_fmt(&kl_type_ValueError, KL_MSG("unknown format code '%c' for object of type '%s'"), type,
                         kl_type_name(v));
        }
        double d = kl_value_to_double(v);
        int prec = sp->prec;
        char conv = type;
        if (conv == 0 || conv == 'n') {
            // No letter: the shortest form that reads back, like repr.
            if (prec < 0) {
                // No letter and no precision: the float's own text, with the
                // sign the flags ask for.
                char buf[48];
                kl_strbuf_t text;
                kl_strbuf_init_fixed(&text, sizeof buf, buf);
                kl_printer_t tp = {&text, kl_strbuf_append_printer};
                if (!std::signbit(d) && (flags & (KL_PF_SHOW_SIGN | KL_PF_SPACE_SIGN)))
                    kl_strbuf_put_byte(&text, (flags & KL_PF_SHOW_SIGN) ? '+' : ' ');
                kl_value_print(&tp, kl_is_obj(v) && kl_type_of(v) == &kl_type_float ? v : kl_float_box(d), KL_PRINT_STR);
                kl_print_padded(&p, text.buf, text.len, flags, fill, width);
                return;
            }
            conv = 'g';
        }
        if (conv == '%') {
            d *= 100;
            conv = 'f';
            flags |= KL_PF_ADD_PERCENT;
        }
        if (strchr("eEfFgG", conv) == nullptr)
            kl_throw_fmt(&kl_type_ValueError, KL_MSG("unknown format code '%c' for object of type '%s'"), type,
                         kl_type_name(v));
        kl_print_double(&p, d, conv, flags, fill, width, prec < 0 ? 6 : prec);
        return;
    }
    if (type != 0 && type != 's' && type != 'r')
        kl_throw_fmt(&kl_type_ValueError, KL_MSG("unknown format code '%c' for object of type '%s'"), type,
                     kl_type_name(v));
    // Everything else formats its str (repr for r) text.
    kl_strbuf_t text;
    kl_printer_t p;
    kl_strbuf_init_printer(&text, 16, &p);
    kl_value_print(&p, v, type == 'r' ? KL_PRINT_REPR : KL_PRINT_STR);
    size_t len = text.len;
    if (sp->prec >= 0) {
        // Precision truncates to that many code points.
        const uint8_t *s = reinterpret_cast<const uint8_t *>(text.buf), *q = s, *end = s + len;
        for (int i = 0; i < sp->prec && q < end; i++) q = kl_utf8_next(q);
        len = (size_t)(q - s);
    }
    kl_fmt_pad(out, sp, text.buf, len, '<');
    kl_strbuf_release(&text);
}

// Parses a decimal number at *p; -1 when there is none.
static int kl_fmt_number(const char **p, const char *end) {
    if (*p >= end || !kl_ch_is_digit((uint8_t)**p)) return -1;
    long n = 0;
    while (*p < end && kl_ch_is_digit((uint8_t)**p)) {
        n = n * 10 + (**p - '0');
        if (n > 1000000) kl_throw_value_error(KL_MSG("too many decimal digits in format string"));
        (*p)++;
    }
    return (int)n;
}

// A width or precision taken from the arguments by '*', with the same bound
// as written digits, so a huge one is an error and not a cut-down number.
static int kl_fmt_star(kl_value_t v) {
    kl_int_t n = kl_value_to_int(v);
    if (n > 1000000 || n < -1000000) kl_throw_value_error(KL_MSG("too many decimal digits in format string"));
    return (int)n;
}

static bool kl_is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// [[fill]align][sign][#][0][width][,][.precision][type]
static void kl_parse_format_spec(const char *s, const char *end, kl_fmt_spec_t *sp) {
    kl_spec_clear(sp);
    bool fill_given = false;
    if (s < end) {
        const char *next = reinterpret_cast<const char *>(kl_utf8_next(reinterpret_cast<const uint8_t *>(s)));
        if (next < end && kl_is_align(*next)) {
            fill_given = true;
            sp->fill_len = (uint8_t)(next - s);
            memcpy(sp->fill, s, sp->fill_len);
            sp->align = *next;
            s = next + 1;
        } else if (kl_is_align(*s)) {
            sp->align = *s++;
        }
    }
    if (s < end && (*s == '+' || *s == '-' || *s == ' ')) {
        if (*s == '+') sp->flags |= KL_PF_SHOW_SIGN;
        else if (*s == ' ') sp->flags |= KL_PF_SPACE_SIGN;
        s++;
    }
    if (s < end && *s == '#') {
        sp->flags |= KL_PF_SHOW_PREFIX;
        s++;
    }
    if (s < end && *s == '0') {
        // Zero padding: an explicit align keeps its place, an explicit fill
        // keeps its character.
        if (!fill_given) {
            sp->fill[0] = '0';
            sp->fill_len = 1;
        }
        if (sp->align == 0) {
            sp->align = '=';
            sp->zero_align = true;
        }
        s++;
    }
    sp->width = kl_fmt_number(&s, end);
    if (s < end && *s == ',') {
        sp->flags |= KL_PF_COMMA;
        s++;
    }
    if (s < end && *s == '.') {
        s++;
        sp->prec = kl_fmt_number(&s, end);
        if (sp->prec < 0) kl_throw_value_error(KL_MSG("format specifier missing precision"));
    }
    if (s < end) sp->type = *s++;
    if (s < end) kl_throw_value_error(KL_MSG("invalid format specifier"));
}

// ---------------------------------------------------------------------------
// str.format

static kl_value_t kl_format_kw_lookup(kl_hashmap_t *kw, const char *name, size_t len) {
    kl_value_t key = kl_str_interned(name, len);
    kl_hashmap_slot_t *slot = kw == nullptr ? nullptr : kl_hashmap_find(kw, key, KL_SEEK_FIND);
    if (slot == nullptr) kl_throw_with_arg(&kl_type_KeyError, key);
    return slot->value;
}

// Formats the text s (args[0] is the str being formatted, the positional
// arguments follow) into out. Nested fields of a spec share the numbering.
static void kl_format_run(kl_strbuf_t *out_buf, const char *s, size_t len, size_t n, const kl_value_t *args,
                          kl_hashmap_t *kw, size_t *next_auto_p, int *numbering_p) {
    const char *end = s + len;
    kl_strbuf_t &out = *out_buf;
    size_t &next_auto = *next_auto_p;
    int &numbering = *numbering_p;  // 1 automatic, 2 manual
    while (s < end) {
        char c = *s++;
        if (c == '}') {
            if (s < end && *s == '}') { s++; kl_strbuf_put_byte(&out, '}'); continue; }
            kl_throw_value_error(KL_MSG("single '}' encountered in format string"));
        }
        if (c != '{') { kl_strbuf_put_byte(&out, (uint8_t)c); continue; }
        if (s < end && *s == '{') { s++; kl_strbuf_put_byte(&out, '{'); continue; }
        // A replacement field up to the matching close brace.
        const char *field = s;
        int depth = 1;
        while (s < end) {
            if (*s == '{') depth++;
            else if (*s == '}' && --depth == 0) break;
            s++;
        }
        if (s >= end) kl_throw_value_error(KL_MSG("expected '}' before end of string"));
        const char *field_end = s++;
        const char *name_end = field;
        while (name_end < field_end && *name_end != '!' && *name_end != ':' && *name_end != '.' &&
               *name_end != '[')
            name_end++;
        kl_value_t value;
        if (name_end == field) {
            if (numbering == 2)
                kl_throw_value_error(KL_MSG("cannot switch from manual to automatic field numbering"));
            numbering = 1;
            if (next_auto + 1 >= n) kl_throw_msg(&kl_type_IndexError, KL_MSG("tuple index out of range"));
            value = args[1 + next_auto++];
        } else if (kl_ch_is_digit((uint8_t)*field)) {
            if (numbering == 1)
                kl_throw_value_error(KL_MSG("cannot switch from automatic to manual field numbering"));
            numbering = 2;
            const char *q = field;
            int idx = kl_fmt_number(&q, name_end);
            if (q != name_end) value = kl_format_kw_lookup(kw, field, (size_t)(name_end - field));
            else {
                if ((size_t)idx + 1 >= n) kl_throw_msg(&kl_type_IndexError, KL_MSG("tuple index out of range"));
                value = args[1 + idx];
            }
        } else {
            value = kl_format_kw_lookup(kw, field, (size_t)(name_end - field));
        }
        // Item and attribute parts of the field name.
        const char *q = name_end;
        while (q < field_end && (*q == '.' || *q == '[')) {
            if (*q == '.') {
                const char *a = ++q;
                while (q < field_end && *q != '.' && *q != '[' && *q != '!' && *q != ':') q++;
                value = kl_attr_get(value, kl_qstr_intern(a, (size_t)(q - a)));
            } else {
                const char *a = ++q;
                while (q < field_end && *q != ']') q++;
                if (q >= field_end) kl_throw_value_error(KL_MSG("expected '}' before end of string"));
                const char *k = a;
                int idx = kl_fmt_number(&k, q);
                kl_value_t key = k == q && idx >= 0 ? kl_small(idx) : kl_str_interned(a, (size_t)(q - a));
                value = kl_value_subscript(value, key, KL_MARK);
                q++;
            }
        }
        char conv = 0;
        if (q < field_end && *q == '!') {
            if (q + 1 >= field_end) kl_throw_value_error(KL_MSG("end of string while looking for conversion specifier"));
            conv = q[1];
            q += 2;
            if (conv != 'r' && conv != 's' && conv != 'a') kl_throw_value_error(KL_MSG("unknown conversion specifier"));
        }
        kl_fmt_spec_t sp;
        kl_spec_clear(&sp);
        if (q < field_end && *q == ':') {
            q++;
            const char *spec = q, *spec_end = field_end;
            kl_strbuf_t nested;
            bool have_nested = memchr(spec, '{', (size_t)(spec_end - spec)) != nullptr;
            if (have_nested) {
                // A spec with its own fields is formatted first.
                kl_strbuf_init(&nested, 16);
                kl_format_run(&nested, spec, (size_t)(spec_end - spec), n, args, kw, next_auto_p, numbering_p);
                kl_parse_format_spec(nested.buf, nested.buf + nested.len, &sp);
                kl_strbuf_release(&nested);
            } else {
                kl_parse_format_spec(spec, spec_end, &sp);
            }
        } else if (q < field_end) {
            kl_throw_value_error(KL_MSG("expected ':' after conversion specifier"));
        }
        if (conv == 'r' || conv == 'a' || conv == 's') {
            kl_strbuf_t text;
            kl_printer_t p;
            kl_strbuf_init_printer(&text, 16, &p);
            kl_value_print(&p, value, conv == 's' ? KL_PRINT_STR : KL_PRINT_REPR);
            value = kl_str_make(text.buf, text.len);
            kl_strbuf_release(&text);
        }
        bool number = kl_is_int_value(value) || kl_is_float_value(value);
        if (number && sp.type == 's')
            kl_throw_fmt(&kl_type_ValueError, KL_MSG("unknown format code '%c' for object of type '%s'"), 's',
                         kl_type_name(value));
        // Zero padding of a text pads after it; a written '=' is refused.
        if (!number && sp.zero_align) sp.align = 0;
        if (!number && sp.align == '=')
            kl_throw_value_error(KL_MSG("'=' alignment not allowed in string format specifier"));
        kl_fmt_value(&out, value, &sp);
    }
}

// Room on the stack for a formatted result, which is copied into its text
// object at the end: most results fit, and then their builder costs no heap
// block.
constexpr size_t KL_FMT_LOCAL = 128;

static kl_value_t kl_str_format(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    size_t len;
    const char *s = reinterpret_cast<const char *>(kl_str_data(args[0], &len));
    // The result is copied out: short ones are built on the stack (cleared
    // first: the collector reads the stack, and old words there would keep
    // what they point at alive).
    char local[KL_FMT_LOCAL] = {};
    kl_strbuf_t out;
    if (len + 16 <= sizeof(local)) {
        kl_strbuf_init_local(&out, sizeof(local), local);
    } else {
        kl_strbuf_init(&out, len + 16);
    }
    size_t next_auto = 0;
    int numbering = 0;
    kl_format_run(&out, s, len, n, args, kw, &next_auto, &numbering);
    kl_value_t r = kl_text_make_raw(&kl_type_str, out.buf, out.len);
    kl_strbuf_release(&out);
    return r;
}

constinit const kl_cfunc_var_t kl_str_format_obj = kl_cfunc_var_rec(1, KL_ARGS_MAX_POS, kl_str_format);

// ---------------------------------------------------------------------------
// The % operator

kl_value_t kl_str_modulo(kl_value_t fmt, kl_value_t rhs) {
    bool is_bytes = kl_is_bytes(fmt);
    size_t len;
    const char *s = reinterpret_cast<const char *>(kl_str_data(fmt, &len));
    const char *end = s + len;
    size_t n_args = 1;
    kl_value_t *items = &rhs;
    kl_value_t dict = KL_NULL;
    if (kl_type_of(rhs) == &kl_type_tuple) {
        kl_value_items(rhs, &n_args, &items);
    } else if (kl_type_of(rhs) == &kl_type_dict) {
        dict = rhs;
    }
    size_t arg_i = 0;
    // The result is copied out: short ones are built on the stack (cleared
    // first: the collector reads the stack, and old words there would keep
    // what they point at alive).
    char local[KL_FMT_LOCAL] = {};
    kl_strbuf_t out;
    if (len + 16 <= sizeof(local)) {
        kl_strbuf_init_local(&out, sizeof(local), local);
    } else {
        kl_strbuf_init(&out, len + 16);
    }
    // The pieces of a str result are valid UTF-8, except what '%c' makes of
    // a code point: only then is the result checked.
    bool check_text = false;
    while (s < end) {
        if (*s != '%') {
            // The literal text up to the next '%' at once.
            const char *pct = static_cast<const char *>(memchr(s, '%', (size_t)(end - s)));
            if (pct == nullptr) pct = end;
            kl_strbuf_append(&out, s, (size_t)(pct - s));
            s = pct;
            continue;
        }
        s++;
        if (s >= end) kl_throw_value_error(KL_MSG("incomplete format"));
        if (*s == '%') { s++; kl_strbuf_put_byte(&out, '%'); continue; }
        kl_value_t value = KL_NULL;
        if (*s == '(') {
            if (dict == KL_NULL) kl_throw_type_error(KL_MSG("format requires a dict"));
            const char *k = ++s;
            while (s < end && *s != ')') s++;
            if (s >= end) kl_throw_value_error(KL_MSG("incomplete format key"));
            value = kl_value_subscript(dict, kl_str_make(k, (size_t)(s - k)), KL_MARK);
            s++;
        }
        kl_fmt_spec_t sp;
        kl_spec_clear(&sp);
        sp.align = '>';
        while (s < end && strchr("-+ #0", *s) != nullptr) {
            switch (*s++) {
                case '-': sp.align = '<'; break;
                case '+': sp.flags |= KL_PF_SHOW_SIGN; break;
                case ' ': sp.flags |= KL_PF_SPACE_SIGN; break;
                case '#': sp.flags |= KL_PF_SHOW_PREFIX; break;
                default: sp.fill[0] = '0'; break;
            }
        }
        auto next_arg = [&]() -> kl_value_t {
            if (arg_i >= n_args) kl_throw_type_error(KL_MSG("not enough arguments for format string"));
            return items[arg_i++];
        };
        if (s < end && *s == '*') { s++; sp.width = kl_fmt_star(next_arg()); }
        else sp.width = kl_fmt_number(&s, end);
        if (sp.width < -1) { sp.align = '<'; sp.width = -sp.width; }
        if (s < end && *s == '.') {
            s++;
            if (s < end && *s == '*') { s++; sp.prec = kl_fmt_star(next_arg()); }
            else { sp.prec = kl_fmt_number(&s, end); if (sp.prec < 0) sp.prec = 0; }
        }
        if (s >= end) kl_throw_value_error(KL_MSG("incomplete format"));
        char conv = *s++;
        if (value == KL_NULL) value = dict != KL_NULL ? dict : next_arg();
        if (sp.fill[0] == '0' && sp.align == '>') sp.align = '=';
        if (sp.fill[0] == '0' && sp.align == '<') sp.fill[0] = ' ';
        switch (conv) {
            case 'd': case 'i': case 'u':
                if (!kl_is_int_value(value) && !kl_is_float_value(value))
                    kl_throw_fmt(&kl_type_TypeError, KL_MSG("%%%c format: a number is required, not %s"), conv,
                                 kl_type_name(value));
                if (kl_is_float_value(value)) value = kl_int_from_word(kl_value_to_int(value));
                sp.type = 'd';
                break;
            case 'x': case 'X': case 'o':
                if (!kl_is_int_value(value))
                    kl_throw_fmt(&kl_type_TypeError, KL_MSG("%%%c format: an integer is required, not %s"), conv,
                                 kl_type_name(value));
                sp.type = conv;
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
                if (!kl_is_int_value(value) && !kl_is_float_value(value))
                    kl_throw_fmt(&kl_type_TypeError, KL_MSG("must be real number, not %s"), kl_type_name(value));
                value = kl_float_box(kl_value_to_double(value));
                sp.type = conv;
                break;
            case 'c':
                if (is_bytes) {
                    // Into bytes, %c writes one byte: an integer 0..255 or a
                    // one-byte bytes object.
                    char byte;
                    if (kl_is_bytes(value)) {
                        size_t vl;
                        const uint8_t *vs = kl_str_data(value, &vl);
                        if (vl != 1) kl_throw_type_error(KL_MSG("%c requires int or char"));
                        byte = (char)vs[0];
                    } else {
                        kl_int_t c = kl_value_to_int(value);
                        if (c < 0 || c > 255) kl_throw_fmt(&kl_type_OverflowError, KL_MSG("%%c arg not in range(256)"));
                        byte = (char)c;
                    }
                    sp.prec = -1;
                    kl_fmt_pad(&out, &sp, &byte, 1, '>');
                    continue;
                }
                if (kl_is_str(value) || kl_is_bytes(value)) {
                    size_t vl;
                    const uint8_t *vs = kl_str_data(value, &vl);
                    if ((is_bytes ? vl : kl_utf8_char_count(vs, vl)) != 1)
                        kl_throw_type_error(KL_MSG("%c requires int or char"));
                    sp.type = 's';
                } else {
                    sp.type = 'c';
                    check_text = true;
                }
                break;
            case 's': case 'r': case 'a':
                sp.type = conv == 's' ? 's' : 'r';
                if (conv == 's' && (kl_is_str(value) || (is_bytes && kl_is_bytes(value)))) {
                    // Texts go in as they are, without quotes; bytes only into
                    // bytes (into a str they print as b'...').
                    size_t vl;
                    const uint8_t *vs = kl_str_data(value, &vl);
                    if (sp.prec >= 0) {
                        const uint8_t *q = vs;
                        for (int i = 0; i < sp.prec && q < vs + vl; i++) q = is_bytes ? q + 1 : kl_utf8_next(q);
                        vl = (size_t)(q - vs);
                    }
                    sp.prec = -1;
                    kl_fmt_pad(&out, &sp, reinterpret_cast<const char *>(vs), vl, '>');
                    continue;
                }
                break;
            default:
                kl_throw_fmt(&kl_type_ValueError, KL_MSG("unsupported format character '%c' (0x%x)"), conv,
                             (unsigned)(uint8_t)conv);
        }
        kl_fmt_value(&out, value, &sp);
    }
    if (arg_i < n_args && dict == KL_NULL) kl_throw_type_error(KL_MSG("not all arguments converted during string formatting"));
    kl_value_t r = is_bytes ? kl_bytes_make(out.buf, out.len)
                   : check_text ? kl_str_make(out.buf, out.len)
                                : kl_text_make_raw(&kl_type_str, out.buf, out.len);
    kl_strbuf_release(&out);
    return r;
}
