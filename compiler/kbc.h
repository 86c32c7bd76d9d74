// Compiled files (.kbc): the reader that loads one into a unit context and a
// tree of code records, and what the machine-code emitter keeps about each
// record it makes so that the build tool can write it into such a file.
//
// File layout: 'Q', version 6, the feature byte (architecture << 2 |
// sub-version), the small-int width; then var-uints Q and N, Q interned
// strings, N constant objects and the root code record with its children
// nested inside it. Every var-uint is 7-bit groups, most significant first,
// bit 7 set on all but the last group.
#pragma once

#include "compiler/native_table.h"

#include "core/kelbo.h"
#include "compiler/coderec.h"
#include "compiler/reader.h"

constexpr uint8_t KL_KBC_MAGIC = 'Q';
constexpr uint8_t KL_KBC_VERSION = 6;
constexpr uint8_t KL_KBC_ARCH_NONE = 0;      // bytecode only
constexpr uint8_t KL_KBC_ARCH_X64 = 2;
constexpr uint8_t KL_KBC_SUBVERSION = 3;     // tested when the architecture is not 0
constexpr uint8_t KL_KBC_SMALL_INT_BITS = 63;

// Constant-object type bytes.
enum : uint8_t {
    KL_KBC_CONST_FN_TABLE = 0, KL_KBC_CONST_NONE = 1, KL_KBC_CONST_FALSE = 2, KL_KBC_CONST_TRUE = 3,
    KL_KBC_CONST_ELLIPSIS = 4, KL_KBC_CONST_STR = 5, KL_KBC_CONST_BYTES = 6, KL_KBC_CONST_INT = 7,
    KL_KBC_CONST_FLOAT = 8, KL_KBC_CONST_COMPLEX = 9, KL_KBC_CONST_TUPLE = 10,
};

// Scope-flag bits of machine-code records.
enum : unsigned {
    KL_SCOPE_VIPERRELOC = 0x10,     // a relocation list follows the record
    KL_SCOPE_VIPERRODATA = 0x20,    // a rodata size (and the rodata bytes) follow
    KL_SCOPE_VIPERBSS = 0x40,       // a bss size follows
};

// Relocation list: op bytes ending at 0xFF. Op bit 0: a var-uint position
// follows (word a >> 1 of the code when a is even, of the rodata when odd).
// k = op >> 1: k <= 5 adds the code (k >> 1 == 0), rodata (1) or bss (2)
// address to 1 word, or to a var-uint count of words when k is odd; 6 the
// interned-string table, 7 the constant table, 8 the entry-point table, and
// k >= 9 entry k - 9 of that table, each to one word.
constexpr uint8_t KL_KBC_RELOC_END = 0xFF;
constexpr unsigned KL_KBC_RELOC_QSTRS = 6, KL_KBC_RELOC_CONSTS = 7, KL_KBC_RELOC_TABLE = 8,
                   KL_KBC_RELOC_ENTRY0 = 9;

// The entry-point table of machine code (compiler/native_table.h): a
// relocation may name the table or one of its non-empty entries.
constexpr size_t KL_NATIVE_FN_COUNT = KL_NATIVE_TABLE_LEN;

// Nesting the reader accepts: code records inside code records, tuples
// inside tuples.
constexpr unsigned KL_KBC_MAX_DEPTH = 200;

// A compiled unit: the module's unit context and the root code record read
// into it.
struct kl_compiled_unit_t {
    kl_unit_context_t *context;
    const void *root;
};

// Opens the path through the file-system layer and reads it. Raises the
// file system's OSError when it cannot be opened, ValueError naming the
// file when it is incompatible or malformed, MemoryError when the heap is
// full.
void kl_kbc_load_path(kl_qstr_t path, kl_compiled_unit_t *unit);
// Reads a whole compiled file from a byte source (closed on every way out);
// name is the file's name for error messages.
void kl_kbc_read_unit(kl_byte_source_t *src, kl_qstr_t name, kl_compiled_unit_t *unit);
// The same over bytes in memory.
void kl_kbc_read_buffer(const uint8_t *data, size_t len, kl_qstr_t name, kl_compiled_unit_t *unit);

// ---------------------------------------------------------------------------
// What the machine-code emitter keeps about a record it made, for the build
// tool. A record whose code embeds an interned-string id or an object
// address that was not recorded as a relocation cannot be written: its
// relocs_recorded is 0 and the tool refuses it, naming the function.
struct kl_native_image_t {
    uint8_t relocs_recorded;     // 1: every embedded id and address is in relocs
    uint32_t code_len;           // bytes of machine code at the record's function data
    uint32_t prelude_offset;     // native: where the prelude lies in the code
    uint32_t scope_flags;        // viper and assembler code: written as a var-uint
    uint32_t n_pos_args;         // assembler code
    uint32_t type_sig;           // assembler code
    uint32_t rodata_len;         // viper: rodata bytes (when scope_flags has VIPERRODATA)
    uint32_t bss_len;            // viper: bss bytes (when scope_flags has VIPERBSS)
    uint32_t n_children;         // entries of the child table (a native record's extra entry not counted)
    // Code and rodata in file form: every word a relocation names holds
    // its offset from that relocation's base, not the address in this
    // process.
    const uint8_t *rodata;
    const uint8_t *code;
    const uint8_t *relocs;       // the relocation list in file form, ending with 0xFF
    size_t relocs_len;
    kl_qstr_t name;              // the function's name
};
// Fills *out for a machine-code record the emitter made in this process;
// false when it knows nothing about the record. Weak: builds without the
// machine-code emitter have no images.
bool kl_native_image_of(const kl_code_rec_t *rec, kl_native_image_t *out) __attribute__((weak));
