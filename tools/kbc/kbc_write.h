// The build tool's writers: a compiled source as a .kbc file, and compiled
// sources as the frozen-module tables (constant C++ data) of an executable.
// Both compile in the running runtime and raise its exceptions: a compile
// error, or ValueError for what cannot be written (a constant of another
// type, machine code whose relocations were not recorded, naming the
// function).
#pragma once

#include "core/kelbo.h"
#include "core/print.h"
#include "compiler/compile.h"
#include "compiler/kbc.h"

// Compiles the source text (named source_name in tracebacks and in the
// file's string table) and appends the .kbc file to out.
void kl_kbc_write_source(kl_strbuf_t *out, kl_qstr_t source_name, const char *text, size_t len);
// Appends the .kbc file of a compiled unit.
void kl_kbc_write_unit(kl_strbuf_t *out, const kl_compile_info_t *info);
// Where the writer asks for the image of a machine-code record (by default
// the emitter's kl_native_image_of); tests put their own here.
extern bool (*kl_kbc_image_lookup)(const kl_code_rec_t *rec, kl_native_image_t *out);

// One frozen module: its name under ".frozen/" ("m.py", "pkg/__init__.py")
// and its source text.
struct kl_frozen_source_t {
    const char *name;
    const char *text;
    size_t len;
};
// Compiles every module and appends a C++ source defining the frozen tables
// and the frozen interned-string pool for them.
void kl_frozen_write_tables(kl_strbuf_t *out, const kl_frozen_source_t *mods, size_t n);
