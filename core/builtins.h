// The builtins module: its constant dictionary (name lookup's last resort),
// its module record and the built-in functions with decisions of their own.
#pragma once

#include "kelbo.h"
#include "module.h"

extern const kl_dict_rec_t kl_builtins_dict;
extern const kl_module_t kl_module_builtins;

// The `code` type: what compile() returns; its one field is the module
// function of the compiled source.
struct kl_code_obj_t {
    kl_objhead_t base;
    kl_value_t fun;
};
extern const kl_type_t kl_type_code;

// Printers: standard output (the sys.stdout stream), or any stream object
// that can be written (OSError otherwise).
void kl_builtins_stdout_printer(kl_printer_t *out);
void kl_builtins_file_printer(kl_value_t file, kl_printer_t *out);

kl_value_t kl_builtins_print(size_t n, const kl_value_t *args, kl_hashmap_t *kw);
kl_value_t kl_builtins_input(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_repr(kl_value_t obj);
kl_value_t kl_builtins_abs(kl_value_t x);
kl_value_t kl_builtins_hash(kl_value_t x);
kl_value_t kl_builtins_iter(kl_value_t x);
kl_value_t kl_builtins_callable(kl_value_t x);
kl_value_t kl_builtins_divmod(kl_value_t a, kl_value_t b);
kl_value_t kl_builtins_locals();
kl_value_t kl_builtins_globals();
kl_value_t kl_builtins_all(kl_value_t iterable);
kl_value_t kl_builtins_any(kl_value_t iterable);
kl_value_t kl_builtins_sum(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_bin(kl_value_t x);
kl_value_t kl_builtins_hex(kl_value_t x);
kl_value_t kl_builtins_oct(kl_value_t x);
kl_value_t kl_builtins_chr(kl_value_t i);
kl_value_t kl_builtins_ord(kl_value_t c);
// op: KL_BIN_LT for min, KL_BIN_GT for max.
kl_value_t kl_min_max_core(size_t n, const kl_value_t *args, kl_hashmap_t *kw, int op);
kl_value_t kl_builtins_min(size_t n, const kl_value_t *args, kl_hashmap_t *kw);
kl_value_t kl_builtins_max(size_t n, const kl_value_t *args, kl_hashmap_t *kw);
kl_value_t kl_builtins_sorted(size_t n, const kl_value_t *args, kl_hashmap_t *kw);
kl_value_t kl_builtins_round(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_pow(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_getattr(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_hasattr(kl_value_t obj, kl_value_t name);
kl_value_t kl_builtins_setattr(kl_value_t obj, kl_value_t name, kl_value_t value);
kl_value_t kl_builtins_delattr(kl_value_t obj, kl_value_t name);
kl_value_t kl_builtins_next(kl_value_t iter);

// Code, evaluation and classes.
kl_value_t kl_builtins_compile(size_t n, const kl_value_t *args);
// input_kind: KL_PARSE_SINGLE, KL_PARSE_FILE or KL_PARSE_EVAL; by_name reads
// the file named by args[0].
kl_value_t kl_eval_exec_core(size_t n, const kl_value_t *args, int input_kind, bool by_name);
kl_value_t kl_builtins_eval(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_exec(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_execfile(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_dir(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_help(size_t n, const kl_value_t *args);
kl_value_t kl_builtins_repl_print(kl_value_t value);
kl_value_t kl_builtins_build_class(size_t n, const kl_value_t *args);
