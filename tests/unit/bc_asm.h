// A small assembler from mnemonics to bytecode, for tests that need
// hand-written functions (disassembler, virtual machine).
//
// Source: instructions separated by newlines or ';'. Forms:
//   label:                       a jump target
//   .line N                      the following code belongs to source line N
//   .byte 0x12 7 ...             raw bytes
//   LOAD_NAME 'x'                q operands: 'text' (entered in the unit's
//                                string table) or a table index
//   LOAD_FAST 3                  one-byte forms are chosen by the mnemonic:
//                                LOAD_FAST/STORE_FAST (locals 0-15),
//                                LOAD_CONST_SMALL_INT (one byte for -16 ... 47),
//                                UNARY_OP n, BINARY_OP n
//   CALL_FUNCTION 2 1            two numbers for a u operand give a + 256 * b
//   MAKE_CLOSURE 0 2             child index, cell count
//   JUMP loop                    labels; the shortest label form that fits
//   UNWIND_JUMP out 2            label, count byte
// Errors are reported as test failures.
#pragma once

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/bytecode.h"
#include "core/qstr.h"

// Translates assembler text into bytecode in two stages and can wrap the result in a function
// prelude. The parser turns each statement into an item holding the bytes before a label, the
// label's name and the bytes after it; code() then settles the length of each jump and emits the
// items in order. function() calls code() for the body and puts the signature, sizes, names, line
// table and cells in front. The string table is shared by everything one object assembles, so
// functions of one unit should come from the same object, and the table should be read after the
// last of them.
struct bc_asm_t {
    // The unit's interned-string table being built; entry 0 is the file name.
    std::vector<uint16_t> qstrs;

    explicit bc_asm_t(const char *file = "<test>") { qstrs.push_back((uint16_t)kl_qstr_intern_cstr(file)); }

    // Returns the existing index of a text or appends it. On a new object 'x' gets 1, 'y' gets 2
    // and 'x' again gives 1. Entries are never moved or removed, because code already emitted
    // refers to them by index.
    size_t str_index(const char *text) {
        uint16_t q = (uint16_t)kl_qstr_intern_cstr(text);
        for (size_t i = 0; i < qstrs.size(); i++)
            if (qstrs[i] == q) return i;
        qstrs.push_back(q);
        return qstrs.size() - 1;
    }

    // Instructions only. lines receives the (offset, line) pairs of .line.
    std::vector<uint8_t> code(const char *src, std::vector<std::pair<size_t, size_t>> *lines = nullptr) {
        std::vector<item_t> items;
        std::vector<std::pair<std::string, size_t>> labels;  // name, item index
        parse(src, &items, &labels);
        // Grow jumps to the long form until every label fits.
        for (bool changed = true; changed;) {
            // Widening one jump moves the code after it and can push another label out of reach,
            // so offsets are computed afresh in each pass. A jump never goes back to the short
            // form, which guarantees that the loop ends.
            changed = false;
            std::vector<size_t> off = offsets(items);
            for (size_t i = 0; i < items.size(); i++) {
                item_t &it = items[i];
                if (it.label.empty() || it.long_form) continue;
                // The distance counts from the end of the label, here taken as one byte long. A
                // one-byte opcode at offset 0 with its target at 10 gives 10 - (0 + 1 + 1) = 8.
                kl_int_t d = (kl_int_t)label_offset(off, labels, it.label) - (kl_int_t)(off[i] + it.prefix.size() + 1);
                // One byte holds 7 bits of distance, signed or unsigned by opcode. A backward
                // target of an unsigned jump therefore never fits and takes the long form.
                bool fits = kl_bc_is_signed_jump(it.prefix[0]) ? d >= -64 && d <= 63 : d >= 0 && d <= 127;
                if (!fits) it.long_form = changed = true;
            }
        }
        std::vector<size_t> off = offsets(items);
        std::vector<uint8_t> out;
        for (size_t i = 0; i < items.size(); i++) {
            item_t &it = items[i];
            out.insert(out.end(), it.prefix.begin(), it.prefix.end());
            if (!it.label.empty()) {
                size_t form = it.long_form ? 2 : 1;
                // The same distance, now with the form's real length. For a backward jump the
                // extra byte counts: from a one-byte opcode at 100 to a label at 0 it is -102 in
                // the short form and -103 in the long one.
                kl_int_t d = (kl_int_t)label_offset(off, labels, it.label) - (kl_int_t)(off[i] + it.prefix.size() + form);
                uint8_t b[2];
                bool ok = kl_bc_is_signed_jump(it.prefix[0]) ? kl_bc_put_slabel(b, d, form) : kl_bc_put_ulabel(b, d, form);
                EXPECT_TRUE(ok) << "label out of range: " << it.label;
                out.insert(out.end(), b, b + form);
            }
            out.insert(out.end(), it.suffix.begin(), it.suffix.end());
            // A marker has no bytes, so its offset is that of the next instruction.
            if (it.line && lines) lines->push_back({off[i], it.line});
        }
        return out;
    }

    // Describes the function to wrap. function() writes sig as given and does not compare it with
    // args or cells, so the caller keeps them in agreement. The name pointers must stay valid
    // until function() returns.
    struct func_t {
        kl_bc_sig_t sig{1, 0, 0, 0, 0, 0};
        const char *name = "f";
        std::vector<const char *> args;  // A + K parameter names
        std::vector<uint8_t> cells;
    };

    // A whole function: prelude (with a line table from .line) and code.
    // insn_offset receives where the instructions start.
    std::vector<uint8_t> function(const func_t &f, const char *src, size_t *insn_offset = nullptr) {
        std::vector<std::pair<size_t, size_t>> lines;
        // The body is assembled first, so its strings enter the table before the function's name
        // and parameters.
        std::vector<uint8_t> body = code(src, &lines);
        std::vector<uint8_t> info;
        put_uint(&info, str_index(f.name));
        for (const char *a : f.args) put_uint(&info, str_index(a));
        kl_uint_t last_off = 0, last_line = 1;
        for (auto &l : lines) {
            if (l.second <= last_line) continue;
            uint8_t buf[64];
            size_t n = kl_bc_line_put(buf, l.first - last_off, l.second - last_line);
            EXPECT_LE(n, sizeof buf);
            info.insert(info.end(), buf, buf + n);
            last_off = l.first;
            last_line = l.second;
        }
        // The size field needs the final length of info, so this header is built after it, in a
        // buffer of the maximum length that is then cut to what was used.
        std::vector<uint8_t> out(KL_BC_SIG_MAX_LEN + KL_BC_SIZE_MAX_LEN);
        size_t n = kl_bc_put_signature(out.data(), &f.sig);
        n += kl_bc_put_size(out.data() + n, info.size(), f.cells.size());
        out.resize(n);
        out.insert(out.end(), info.begin(), info.end());
        out.insert(out.end(), f.cells.begin(), f.cells.end());
        if (insn_offset) *insn_offset = out.size();
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }

private:
    // One parsed statement. Label definitions and .line markers are items too, of size zero, so
    // they take the offset of whatever follows them.
    struct item_t {
        std::vector<uint8_t> prefix;   // opcode and operands before the label
        std::string label;             // jump target, or empty
        bool long_form = false;
        std::vector<uint8_t> suffix;   // bytes after the label (count byte)
        size_t line = 0;               // a .line marker (no bytes)
        std::string defines;           // a label definition (no bytes)
    };

    static void put_uint(std::vector<uint8_t> *v, kl_uint_t x) {
        uint8_t b[KL_BC_UINT_MAX_LEN];
        size_t n = kl_bc_put_uint(b, x);
        v->insert(v->end(), b, b + n);
    }
    static void put_sint(std::vector<uint8_t> *v, kl_int_t x) {
        uint8_t b[KL_BC_UINT_MAX_LEN];
        size_t n = kl_bc_put_sint(b, x);
        v->insert(v->end(), b, b + n);
    }

    static size_t size_of(const item_t &it) {
        return it.prefix.size() + (it.label.empty() ? 0 : it.long_form ? 2 : 1) + it.suffix.size();
    }
    // Start offset of each item under the current jump forms, with the total length as one extra
    // entry at the end.
    static std::vector<size_t> offsets(const std::vector<item_t> &items) {
        std::vector<size_t> off;
        size_t o = 0;
        for (auto &it : items) {
            off.push_back(o);
            o += size_of(it);
        }
        off.push_back(o);
        return off;
    }
    static size_t label_offset(const std::vector<size_t> &off, const std::vector<std::pair<std::string, size_t>> &labels,
                               const std::string &name) {
        // If a name is defined twice, the first definition wins.
        for (auto &l : labels)
            if (l.first == name) return off[l.second];
        ADD_FAILURE() << "unknown label " << name;
        // The failure is already recorded; returning 0 lets the assembly run on.
        return 0;
    }

    // Splits at blanks and tabs, but keeps quoted text as one word with its quotes, so LOAD_NAME
    // 'a b' gives two words. There are no escapes, and an unclosed quote runs to the end of the
    // statement.
    static std::vector<std::string> split_words(const std::string &line) {
        std::vector<std::string> w;
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
            if (i >= line.size()) break;
            size_t j = i;
            if (line[i] == '\'') {
                j = line.find('\'', i + 1);
                j = j == std::string::npos ? line.size() : j + 1;
            } else {
                while (j < line.size() && line[j] != ' ' && line[j] != '\t') j++;
            }
            w.push_back(line.substr(i, j - i));
            i = j;
        }
        return w;
    }

    static int find_op(const std::string &mn) {
        for (int b = 0; b < 256; b++) {
            const kl_bc_opinfo_t &e = kl_bc_opinfo((uint8_t)b);
            // Opcodes that cover a range of bytes are found by their first byte only.
            if (e.name && mn == e.name && e.first == b) return b;
        }
        return -1;
    }

    // Base 0 accepts decimal, 0x hex and leading-zero octal, so 010 is 8. A word that is no number
    // gives 0.
    kl_int_t number(const std::string &w) { return (kl_int_t)strtoll(w.c_str(), nullptr, 0); }

    kl_uint_t qoperand(const std::string &w) {
        if (!w.empty() && w[0] == '\'') return str_index(w.substr(1, w.size() - 2).c_str());
        return (kl_uint_t)number(w);
    }

    void parse(const char *src, std::vector<item_t> *items, std::vector<std::pair<std::string, size_t>> *labels) {
        std::string s(src);
        size_t pos = 0;
        while (pos <= s.size()) {
            // The cut comes before quotes are looked at, so quoted text cannot contain a ';'.
            size_t e = s.find_first_of("\n;", pos);
            if (e == std::string::npos) e = s.size();
            std::vector<std::string> w = split_words(s.substr(pos, e - pos));
            // At the last statement this steps past the end of the source, which ends the loop.
            pos = e + 1;
            if (w.empty()) continue;
            item_t it;
            if (w[0].back() == ':') {
                // The label records the index of its own empty item, pushed next. The rest of the
                // statement is ignored, so an instruction after a label needs a ';' or a new line.
                labels->push_back({w[0].substr(0, w[0].size() - 1), items->size()});
                items->push_back(it);
                continue;
            }
            if (w[0] == ".line") {
                it.line = (size_t)number(w.at(1));
                items->push_back(it);
                continue;
            }
            if (w[0] == ".byte") {
                for (size_t i = 1; i < w.size(); i++) it.prefix.push_back((uint8_t)number(w[i]));
                items->push_back(it);
                continue;
            }
            const std::string &mn = w[0];
            size_t nargs = w.size() - 1;
            // Operands count from 1, as w[0] is the mnemonic. A missing one is reported and read
            // as "0", so parsing can go on.
            auto arg = [&](size_t i) -> const std::string & {
                static const std::string zero = "0";
                if (i > nargs) {
                    ADD_FAILURE() << "missing operand for " << mn;
                    return zero;
                }
                return w[i];
            };
            if (mn == "LOAD_FAST" || mn == "STORE_FAST") {
                kl_int_t n = number(arg(1));
                EXPECT_TRUE(n >= 0 && n < 16) << mn << " takes locals 0-15";
                // The local's number is part of the opcode byte: LOAD_FAST 3 is the base value
                // plus 3.
                it.prefix.push_back((uint8_t)((mn == "LOAD_FAST" ? KL_BC_LOAD_FAST_MULTI : KL_BC_STORE_FAST_MULTI) + n));
            } else if (mn == "UNARY_OP") {
                it.prefix.push_back((uint8_t)(KL_BC_UNARY_OP_MULTI + number(arg(1))));
            } else if (mn == "BINARY_OP") {
                it.prefix.push_back((uint8_t)(KL_BC_BINARY_OP_MULTI + number(arg(1))));
            } else if (mn == "LOAD_CONST_SMALL_INT" && number(arg(1)) >= KL_BC_SMALL_INT_MIN &&
                       number(arg(1)) <= KL_BC_SMALL_INT_MAX) {
                // Only values inside the range get here; others go through the opcode table below
                // like any other mnemonic.
                it.prefix.push_back((uint8_t)(number(arg(1)) + KL_BC_SMALL_INT_BIAS));
            } else {
                int op = find_op(mn);
                if (op < 0) {
                    ADD_FAILURE() << "unknown mnemonic " << mn;
                    continue;
                }
                it.prefix.push_back((uint8_t)op);
                switch (kl_bc_opinfo((uint8_t)op).format) {
                    case KL_BCF_Q: put_uint(&it.prefix, qoperand(arg(1))); break;
                    case KL_BCF_U:
                    case KL_BCF_C:
                    case KL_BCF_F: {
                        kl_uint_t v = (kl_uint_t)number(arg(1));
                        // Packs two counts into one operand: CALL_FUNCTION 2 1 gives 2 + 256 * 1 =
                        // 258.
                        if (nargs >= 2) v += 256 * (kl_uint_t)number(arg(2));
                        put_uint(&it.prefix, v);
                        break;
                    }
                    case KL_BCF_I: put_sint(&it.prefix, number(arg(1))); break;
                    case KL_BCF_F_B:
                        put_uint(&it.prefix, (kl_uint_t)number(arg(1)));
                        it.prefix.push_back((uint8_t)number(arg(2)));
                        break;
                    case KL_BCF_SL:
                    // Only the name is kept. code() looks it up once everything is parsed, so a
                    // jump may name a label defined further down.
                    case KL_BCF_UL: it.label = arg(1); break;
                    case KL_BCF_SL_B:
                        it.label = arg(1);
                        // Kept apart from the prefix because it follows the label, and the jump
                        // distance is measured from before this byte.
                        it.suffix.push_back((uint8_t)number(arg(2)));
                        break;
                    default: break;
                }
            }
            items->push_back(it);
        }
    }
};
