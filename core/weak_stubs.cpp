// Temporary weak stand-ins so that every part links while the others are
// being written; each real definition replaces its stand-in.
#include <cstdio>
#include <cstdlib>
#include "core/gc.h"
#include "core/qstr.h"
#include "core/map.h"
#include "core/nlr.h"
#include "core/exc.h"
#include "core/print.h"
#include "core/obj.h"
#include "port/port.h"

[[noreturn]] static void kl__missing(const char *name) { fprintf(stderr, "not yet built: %s\n", name); abort(); }

__attribute__((weak)) void kl_heap_init(void *start, void *end) { kl__missing("kl_heap_init"); }
__attribute__((weak)) void * kl_heap_alloc(size_t size, unsigned flags) { kl__missing("kl_heap_alloc"); }
__attribute__((weak)) void kl_heap_free(void *ptr) { kl__missing("kl_heap_free"); }
__attribute__((weak)) void * kl_heap_realloc(void *ptr, size_t size, unsigned flags) { kl__missing("kl_heap_realloc"); }
__attribute__((weak)) size_t kl_heap_block_size(const void *ptr) { kl__missing("kl_heap_block_size"); }
__attribute__((weak)) void kl_heap_lock() { kl__missing("kl_heap_lock"); }
__attribute__((weak)) void kl_heap_unlock() { kl__missing("kl_heap_unlock"); }
__attribute__((weak)) bool kl_heap_is_locked() { kl__missing("kl_heap_is_locked"); }
__attribute__((weak)) void kl_heap_collect_begin() { kl__missing("kl_heap_collect_begin"); }
__attribute__((weak)) void kl_heap_mark_range(void *const *words, size_t count) { kl__missing("kl_heap_mark_range"); }
__attribute__((weak)) void kl_heap_collect_finish() { kl__missing("kl_heap_collect_finish"); }
__attribute__((weak)) void kl_heap_stats(kl_heap_info_t *info) { kl__missing("kl_heap_stats"); }
__attribute__((weak)) void kl_heap_print_stats(const kl_printer_t *printer) { kl__missing("kl_heap_print_stats"); }
__attribute__((weak)) void kl_heap_print_map(const kl_printer_t *printer) { kl__missing("kl_heap_print_map"); }
__attribute__((weak)) void * kl_mem_alloc(size_t size) { kl__missing("kl_mem_alloc"); }
__attribute__((weak)) void * kl_mem_alloc_zero(size_t size) { kl__missing("kl_mem_alloc_zero"); }
__attribute__((weak)) void * kl_mem_alloc_final(size_t size) { kl__missing("kl_mem_alloc_final"); }
__attribute__((weak)) void * kl_mem_try_alloc(size_t size) { kl__missing("kl_mem_try_alloc"); }
__attribute__((weak)) void * kl_mem_resize(void *ptr, size_t size) { kl__missing("kl_mem_resize"); }
__attribute__((weak)) void * kl_mem_resize_owned(void *ptr, size_t size) { kl__missing("kl_mem_resize_owned"); }
__attribute__((weak)) void * kl_mem_try_resize(void *ptr, size_t size, bool may_move) { kl__missing("kl_mem_try_resize"); }
__attribute__((weak)) void kl_mem_release(void *ptr) { kl__missing("kl_mem_release"); }
__attribute__((weak)) void kl_port_collect_garbage() { kl__missing("kl_port_collect_garbage"); }
__attribute__((weak)) void kl_qstr_setup() { kl__missing("kl_qstr_setup"); }
__attribute__((weak)) kl_qstr_t kl_qstr_lookup(const char *str, size_t len) { kl__missing("kl_qstr_lookup"); }
__attribute__((weak)) kl_qstr_t kl_qstr_intern(const char *str, size_t len) { kl__missing("kl_qstr_intern"); }
__attribute__((weak)) kl_qstr_t kl_qstr_intern_cstr(const char *str) { kl__missing("kl_qstr_intern_cstr"); }
__attribute__((weak)) size_t kl_qstr_hash_of(kl_qstr_t q) { kl__missing("kl_qstr_hash_of"); }
__attribute__((weak)) size_t kl_qstr_length(kl_qstr_t q) { kl__missing("kl_qstr_length"); }
__attribute__((weak)) const char * kl_qstr_text(kl_qstr_t q) { kl__missing("kl_qstr_text"); }
__attribute__((weak)) const char * kl_qstr_text_len(kl_qstr_t q, size_t *len) { kl__missing("kl_qstr_text_len"); }
__attribute__((weak)) const kl_strpool_t * kl_qstr_pool_of(kl_qstr_t *q) { kl__missing("kl_qstr_pool_of"); }
__attribute__((weak)) size_t kl_bytes_hash16(const uint8_t *data, size_t len) { kl__missing("kl_bytes_hash16"); }
__attribute__((weak)) void kl_qstr_pool_stats(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes) { kl__missing("kl_qstr_pool_stats"); }
__attribute__((weak)) void kl_qstr_print_dynamic() { kl__missing("kl_qstr_print_dynamic"); }
__attribute__((weak)) void kl_msg_expand(char *out, const char *compressed) { kl__missing("kl_msg_expand"); }
__attribute__((weak)) size_t kl_hashmap_pick_size(size_t n) { kl__missing("kl_hashmap_pick_size"); }
__attribute__((weak)) void kl_hashmap_setup(kl_hashmap_t *map, size_t n) { kl__missing("kl_hashmap_setup"); }
__attribute__((weak)) void kl_hashmap_setup_fixed(kl_hashmap_t *map, size_t n, const kl_hashmap_slot_t *table) { kl__missing("kl_hashmap_setup_fixed"); }
__attribute__((weak)) void kl_hashmap_release(kl_hashmap_t *map) { kl__missing("kl_hashmap_release"); }
__attribute__((weak)) void kl_hashmap_reset(kl_hashmap_t *map) { kl__missing("kl_hashmap_reset"); }
__attribute__((weak)) kl_hashmap_slot_t * kl_hashmap_find(kl_hashmap_t *map, kl_value_t key, kl_seek_mode_t mode) { kl__missing("kl_hashmap_find"); }
__attribute__((weak)) void kl_hashmap_regrow(kl_hashmap_t *map) { kl__missing("kl_hashmap_regrow"); }
__attribute__((weak)) void kl_hashset_setup(kl_hashset_t *set, size_t n) { kl__missing("kl_hashset_setup"); }
__attribute__((weak)) kl_value_t kl_hashset_find(kl_hashset_t *set, kl_value_t obj, int mode) { kl__missing("kl_hashset_find"); }
__attribute__((weak)) void kl_hashset_regrow(kl_hashset_t *set) { kl__missing("kl_hashset_regrow"); }
__attribute__((weak)) kl_value_t kl_hashset_take_first(kl_hashset_t *set) { kl__missing("kl_hashset_take_first"); }
__attribute__((weak)) void kl_hashset_reset(kl_hashset_t *set) { kl__missing("kl_hashset_reset"); }
extern "C" __attribute__((weak)) int kl_guard_push(kl_guard_t *guard) { kl__missing("kl_guard_push"); }
extern "C" __attribute__((weak)) int kl_guard_link(kl_guard_t *guard) { kl__missing("kl_guard_link"); }
__attribute__((weak)) void kl_guard_pop() { kl__missing("kl_guard_pop"); }
[[noreturn]] __attribute__((weak)) void kl_unwind(kl_value_t value) { kl__missing("kl_unwind"); }
__attribute__((weak)) void kl_unwind_hook_push(kl_unwind_hook_t *hook, kl_unwind_hook_fn callback) { kl__missing("kl_unwind_hook_push"); }
__attribute__((weak)) void kl_unwind_hook_pop(bool run) { kl__missing("kl_unwind_hook_pop"); }
__attribute__((weak)) void kl_unwind_hooks_run(kl_guard_t *guard) { kl__missing("kl_unwind_hooks_run"); }
__attribute__((weak)) kl_value_t kl_exc_construct(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) { kl__missing("kl_exc_construct"); }
__attribute__((weak)) kl_value_t kl_exc_make(const kl_type_t *type) { kl__missing("kl_exc_make"); }
__attribute__((weak)) kl_value_t kl_exc_make_text(const kl_type_t *type, const char *text) { kl__missing("kl_exc_make_text"); }
__attribute__((weak)) kl_value_t kl_exc_make_vfmt(const kl_type_t *type, const char *fmt, va_list ap) { kl__missing("kl_exc_make_vfmt"); }
__attribute__((weak)) kl_value_t kl_exc_make_fmt(const kl_type_t *type, const char *fmt, ...) { kl__missing("kl_exc_make_fmt"); }
__attribute__((weak)) bool kl_exc_type_check(kl_value_t value) { kl__missing("kl_exc_type_check"); }
__attribute__((weak)) bool kl_exc_instance_check(kl_value_t value) { kl__missing("kl_exc_instance_check"); }
__attribute__((weak)) bool kl_exc_matches(kl_value_t exc, kl_value_t classes) { kl__missing("kl_exc_matches"); }
__attribute__((weak)) kl_exception_t * kl_exc_native(kl_value_t exc) { kl__missing("kl_exc_native"); }
__attribute__((weak)) kl_value_t kl_exc_value(kl_value_t exc) { kl__missing("kl_exc_value"); }
__attribute__((weak)) void kl_exc_trace_clear(kl_value_t exc) { kl__missing("kl_exc_trace_clear"); }
__attribute__((weak)) void kl_exc_trace_add(kl_value_t exc, kl_qstr_t file, size_t line, kl_qstr_t block) { kl__missing("kl_exc_trace_add"); }
__attribute__((weak)) void kl_exc_trace_get(kl_value_t exc, size_t *n, size_t **storage) { kl__missing("kl_exc_trace_get"); }
__attribute__((weak)) void kl_exc_print(const kl_printer_t *printer, kl_value_t exc, int kind) { kl__missing("kl_exc_print"); }
__attribute__((weak)) void kl_exc_print_trace(const kl_printer_t *printer, kl_value_t exc) { kl__missing("kl_exc_print_trace"); }
__attribute__((weak)) void kl_exc_attribute(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) { kl__missing("kl_exc_attribute"); }
[[noreturn]] __attribute__((weak)) void kl_throw(kl_value_t exc) { kl__missing("kl_throw"); }
[[noreturn]] __attribute__((weak)) void kl_throw_msg(const kl_type_t *type, const char *text) { kl__missing("kl_throw_msg"); }
[[noreturn]] __attribute__((weak)) void kl_throw_fmt(const kl_type_t *type, const char *fmt, ...) { kl__missing("kl_throw_fmt"); }
[[noreturn]] __attribute__((weak)) void kl_throw_with_arg(const kl_type_t *type, kl_value_t arg) { kl__missing("kl_throw_with_arg"); }
[[noreturn]] __attribute__((weak)) void kl_throw_stop_iteration(kl_value_t value) { kl__missing("kl_throw_stop_iteration"); }
[[noreturn]] __attribute__((weak)) void kl_throw_os_error(int err) { kl__missing("kl_throw_os_error"); }
[[noreturn]] __attribute__((weak)) void kl_throw_type_mismatch(kl_value_t value) { kl__missing("kl_throw_type_mismatch"); }
[[noreturn]] __attribute__((weak)) void kl_throw_value_error(const char *text) { kl__missing("kl_throw_value_error"); }
[[noreturn]] __attribute__((weak)) void kl_throw_type_error(const char *text) { kl__missing("kl_throw_type_error"); }
[[noreturn]] __attribute__((weak)) void kl_throw_not_implemented(const char *text) { kl__missing("kl_throw_not_implemented"); }
[[noreturn]] __attribute__((weak)) void kl_throw_no_memory(size_t size) { kl__missing("kl_throw_no_memory"); }
__attribute__((weak)) kl_value_t kl_make_throwable(kl_value_t value) { kl__missing("kl_make_throwable"); }
__attribute__((weak)) void kl_stdout_write(void *data, const char *str, size_t len) { kl__missing("kl_stdout_write"); }
__attribute__((weak)) void kl_strbuf_init(kl_strbuf_t *b, size_t capacity) { kl__missing("kl_strbuf_init"); }
__attribute__((weak)) void kl_strbuf_init_sized(kl_strbuf_t *b, size_t n) { kl__missing("kl_strbuf_init_sized"); }
__attribute__((weak)) void kl_strbuf_init_fixed(kl_strbuf_t *b, size_t capacity, char *buf) { kl__missing("kl_strbuf_init_fixed"); }
__attribute__((weak)) void kl_strbuf_init_printer(kl_strbuf_t *b, size_t capacity, kl_printer_t *printer) { kl__missing("kl_strbuf_init_printer"); }
__attribute__((weak)) kl_strbuf_t * kl_strbuf_create(size_t capacity) { kl__missing("kl_strbuf_create"); }
__attribute__((weak)) void kl_strbuf_release(kl_strbuf_t *b) { kl__missing("kl_strbuf_release"); }
__attribute__((weak)) void kl_strbuf_destroy(kl_strbuf_t *b) { kl__missing("kl_strbuf_destroy"); }
__attribute__((weak)) void kl_strbuf_ensure(kl_strbuf_t *b, size_t n) { kl__missing("kl_strbuf_ensure"); }
__attribute__((weak)) void kl_strbuf_append(kl_strbuf_t *b, const char *str, size_t n) { kl__missing("kl_strbuf_append"); }
__attribute__((weak)) void kl_strbuf_append_printer(void *b, const char *str, size_t n) { kl__missing("kl_strbuf_append_printer"); }
__attribute__((weak)) char * kl_strbuf_grow_by(kl_strbuf_t *b, size_t n) { kl__missing("kl_strbuf_grow_by"); }
__attribute__((weak)) char * kl_strbuf_reserve(kl_strbuf_t *b, size_t n) { kl__missing("kl_strbuf_reserve"); }
__attribute__((weak)) char * kl_strbuf_cstr(kl_strbuf_t *b) { kl__missing("kl_strbuf_cstr"); }
__attribute__((weak)) void kl_strbuf_put_byte(kl_strbuf_t *b, uint8_t c) { kl__missing("kl_strbuf_put_byte"); }
__attribute__((weak)) void kl_strbuf_put_char(kl_strbuf_t *b, uint32_t cp) { kl__missing("kl_strbuf_put_char"); }
__attribute__((weak)) void kl_strbuf_put_cstr(kl_strbuf_t *b, const char *str) { kl__missing("kl_strbuf_put_cstr"); }
__attribute__((weak)) char * kl_strbuf_open_gap(kl_strbuf_t *b, size_t pos) { kl__missing("kl_strbuf_open_gap"); }
__attribute__((weak)) void kl_strbuf_insert_byte(kl_strbuf_t *b, size_t pos, uint8_t c) { kl__missing("kl_strbuf_insert_byte"); }
__attribute__((weak)) void kl_strbuf_insert_char(kl_strbuf_t *b, size_t pos, uint8_t c) { kl__missing("kl_strbuf_insert_char"); }
__attribute__((weak)) void kl_strbuf_drop_tail(kl_strbuf_t *b, size_t n) { kl__missing("kl_strbuf_drop_tail"); }
__attribute__((weak)) void kl_strbuf_remove_range(kl_strbuf_t *b, size_t pos, size_t n) { kl__missing("kl_strbuf_remove_range"); }
__attribute__((weak)) void kl_strbuf_vformat(kl_strbuf_t *b, const char *fmt, va_list ap) { kl__missing("kl_strbuf_vformat"); }
__attribute__((weak)) void kl_strbuf_format(kl_strbuf_t *b, const char *fmt, ...) { kl__missing("kl_strbuf_format"); }
__attribute__((weak)) int kl_print_text(const kl_printer_t *p, const char *str) { kl__missing("kl_print_text"); }
__attribute__((weak)) int kl_print_padded(const kl_printer_t *p, const char *str, size_t len, unsigned flags, char fill, int width) { kl__missing("kl_print_padded"); }
__attribute__((weak)) int kl_print_double(const kl_printer_t *p, double f, char conv, unsigned flags, char fill, int width, int prec) { kl__missing("kl_print_double"); }
__attribute__((weak)) int kl_printer_vformat(const kl_printer_t *p, const char *fmt, va_list ap) { kl__missing("kl_printer_vformat"); }
__attribute__((weak)) int kl_printer_format(const kl_printer_t *p, const char *fmt, ...) { kl__missing("kl_printer_format"); }
__attribute__((weak)) int kl_format_double(double f, char *buf, size_t buf_size, char conv, int prec, char sign) { kl__missing("kl_format_double"); }
__attribute__((weak)) uint32_t kl_utf8_decode(const uint8_t *s) { kl__missing("kl_utf8_decode"); }
__attribute__((weak)) const uint8_t * kl_utf8_next(const uint8_t *s) { kl__missing("kl_utf8_next"); }
__attribute__((weak)) size_t kl_utf8_char_index(const uint8_t *start, const uint8_t *p) { kl__missing("kl_utf8_char_index"); }
__attribute__((weak)) size_t kl_utf8_char_count(const uint8_t *s, size_t len) { kl__missing("kl_utf8_char_count"); }
__attribute__((weak)) bool kl_utf8_is_valid(const uint8_t *s, size_t len) { kl__missing("kl_utf8_is_valid"); }
__attribute__((weak)) bool kl_ch_is_space(unsigned c) { kl__missing("kl_ch_is_space"); }
__attribute__((weak)) bool kl_ch_is_alpha(unsigned c) { kl__missing("kl_ch_is_alpha"); }
__attribute__((weak)) bool kl_ch_is_digit(unsigned c) { kl__missing("kl_ch_is_digit"); }
__attribute__((weak)) bool kl_ch_is_hexdigit(unsigned c) { kl__missing("kl_ch_is_hexdigit"); }
__attribute__((weak)) bool kl_ch_is_upper(unsigned c) { kl__missing("kl_ch_is_upper"); }
__attribute__((weak)) bool kl_ch_is_lower(unsigned c) { kl__missing("kl_ch_is_lower"); }
__attribute__((weak)) bool kl_ch_is_alnum(unsigned c) { kl__missing("kl_ch_is_alnum"); }
__attribute__((weak)) bool kl_ch_is_ident(unsigned c) { kl__missing("kl_ch_is_ident"); }
__attribute__((weak)) unsigned kl_ch_lower(unsigned c) { kl__missing("kl_ch_lower"); }
__attribute__((weak)) unsigned kl_ch_upper(unsigned c) { kl__missing("kl_ch_upper"); }
__attribute__((weak)) unsigned kl_ch_hex_value(unsigned c) { kl__missing("kl_ch_hex_value"); }
__attribute__((weak)) const kl_type_t * kl_type_of(kl_value_t v) { kl__missing("kl_type_of"); }
__attribute__((weak)) const char * kl_type_name(kl_value_t v) { kl__missing("kl_type_name"); }
__attribute__((weak)) kl_value_t kl_new_instance(size_t size, const kl_type_t *type) { kl__missing("kl_new_instance"); }
__attribute__((weak)) kl_value_t kl_new_instance_final(size_t size, const kl_type_t *type) { kl__missing("kl_new_instance_final"); }
__attribute__((weak)) void kl_value_print(const kl_printer_t *printer, kl_value_t v, int kind) { kl__missing("kl_value_print"); }
__attribute__((weak)) void kl_value_print_out(kl_value_t v, int kind) { kl__missing("kl_value_print_out"); }
__attribute__((weak)) bool kl_value_callable(kl_value_t v) { kl__missing("kl_value_callable"); }
__attribute__((weak)) bool kl_value_truth(kl_value_t v) { kl__missing("kl_value_truth"); }
__attribute__((weak)) kl_value_t kl_values_compare_eq(int op, kl_value_t lhs, kl_value_t rhs) { kl__missing("kl_values_compare_eq"); }
__attribute__((weak)) bool kl_values_equal(kl_value_t lhs, kl_value_t rhs) { kl__missing("kl_values_equal"); }
__attribute__((weak)) bool kl_value_to_int_opt(kl_value_t v, kl_int_t *out) { kl__missing("kl_value_to_int_opt"); }
__attribute__((weak)) kl_int_t kl_value_to_int(kl_value_t v) { kl__missing("kl_value_to_int"); }
__attribute__((weak)) kl_int_t kl_value_to_int_wrap(kl_value_t v) { kl__missing("kl_value_to_int_wrap"); }
__attribute__((weak)) bool kl_value_to_double_opt(kl_value_t v, double *out) { kl__missing("kl_value_to_double_opt"); }
__attribute__((weak)) double kl_value_to_double(kl_value_t v) { kl__missing("kl_value_to_double"); }
__attribute__((weak)) bool kl_value_to_complex_opt(kl_value_t v, double *re, double *im) { kl__missing("kl_value_to_complex_opt"); }
__attribute__((weak)) void kl_value_to_complex(kl_value_t v, double *re, double *im) { kl__missing("kl_value_to_complex"); }
__attribute__((weak)) void kl_value_items(kl_value_t v, size_t *n, kl_value_t **items) { kl__missing("kl_value_items"); }
__attribute__((weak)) void kl_value_items_exact(kl_value_t v, size_t n, kl_value_t **items) { kl__missing("kl_value_items_exact"); }
__attribute__((weak)) size_t kl_value_index(const kl_type_t *type, size_t len, kl_value_t index, bool bounded) { kl__missing("kl_value_index"); }
__attribute__((weak)) kl_value_t kl_builtins_id(kl_value_t v) { kl__missing("kl_builtins_id"); }
__attribute__((weak)) kl_value_t kl_value_len_opt(kl_value_t v) { kl__missing("kl_value_len_opt"); }
__attribute__((weak)) kl_value_t kl_builtins_len(kl_value_t v) { kl__missing("kl_builtins_len"); }
__attribute__((weak)) kl_value_t kl_value_subscript(kl_value_t obj, kl_value_t index, kl_value_t value) { kl__missing("kl_value_subscript"); }
__attribute__((weak)) bool kl_value_get_view(kl_value_t obj, kl_bufview_t *view, unsigned flags) { kl__missing("kl_value_get_view"); }
__attribute__((weak)) kl_value_t kl_return_self(kl_value_t v) { kl__missing("kl_return_self"); }
__attribute__((weak)) bool kl_smallint_mul_spills(kl_int_t a, kl_int_t b) { kl__missing("kl_smallint_mul_spills"); }
__attribute__((weak)) kl_int_t kl_smallint_pymod(kl_int_t a, kl_int_t b) { kl__missing("kl_smallint_pymod"); }
__attribute__((weak)) kl_int_t kl_smallint_pyfloordiv(kl_int_t a, kl_int_t b) { kl__missing("kl_smallint_pyfloordiv"); }
__attribute__((weak)) kl_value_t kl_apply_unary(int op, kl_value_t v) { kl__missing("kl_apply_unary"); }
__attribute__((weak)) kl_value_t kl_apply_binary(int op, kl_value_t lhs, kl_value_t rhs) { kl__missing("kl_apply_binary"); }
__attribute__((weak)) void kl_warn(const char *category, const char *text) { kl__missing("kl_warn"); }
__attribute__((weak)) kl_value_t kl_str_make(const char *data, size_t len) { kl__missing("kl_str_make"); }
__attribute__((weak)) kl_value_t kl_tuple_make(size_t n, const kl_value_t *items) { kl__missing("kl_tuple_make"); }
__attribute__((weak)) void kl_list_setup(kl_list_rec_t *list, size_t n) { kl__missing("kl_list_setup"); }
__attribute__((weak)) kl_value_t kl_list_make(size_t n, const kl_value_t *items) { kl__missing("kl_list_make"); }
__attribute__((weak)) kl_value_t kl_list_push(kl_value_t list, kl_value_t item) { kl__missing("kl_list_push"); }
__attribute__((weak)) kl_value_t kl_dict_make(size_t n) { kl__missing("kl_dict_make"); }
__attribute__((weak)) const uint8_t * kl_str_data(kl_value_t s, size_t *len) { kl__missing("kl_str_data"); }
__attribute__((weak)) int kl_port_main(int argc, char **argv) { kl__missing("kl_port_main"); }
__attribute__((weak)) int kl_port_usage_error() { kl__missing("kl_port_usage_error"); }
__attribute__((weak)) void kl_port_set_argv(char **argv, int end, int start) { kl__missing("kl_port_set_argv"); }
[[noreturn]] __attribute__((weak)) void kl_port_fatal_jump(kl_value_t value) { kl__missing("kl_port_fatal_jump"); }
__attribute__((weak)) void kl_port_stderr_strn(void *data, const char *str, size_t len) { kl__missing("kl_port_stderr_strn"); }
__attribute__((weak)) void kl_port_stdout_strn(const char *str, size_t len) { kl__missing("kl_port_stdout_strn"); }
__attribute__((weak)) void kl_threads_setup() { kl__missing("kl_threads_setup"); }
__attribute__((weak)) void kl_threads_teardown() { kl__missing("kl_threads_teardown"); }
__attribute__((weak)) void kl_port_scan_stack() { kl__missing("kl_port_scan_stack"); }
__attribute__((weak)) void kl_threads_scan_others() { kl__missing("kl_threads_scan_others"); }
__attribute__((weak)) void kl_cstack_mark(void *top) { kl__missing("kl_cstack_mark"); }
__attribute__((weak)) size_t kl_cstack_usage() { kl__missing("kl_cstack_usage"); }
__attribute__((weak)) void kl_pending_run(int raise_pending) { kl__missing("kl_pending_run"); }
__attribute__((weak)) void kl_runtime_init() { kl__missing("kl_runtime_init"); }
__attribute__((weak)) void kl_runtime_deinit() { kl__missing("kl_runtime_deinit"); }

// Data stand-ins.
extern __attribute__((weak)) constinit const kl_type_t kl_type_type = {{&kl_type_type}, 0, KLQ_type, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_int = {{&kl_type_type}, 0, KLQ_int, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_bool = {{&kl_type_type}, 0, KLQ_bool, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_NoneType = {{&kl_type_type}, 0, KLQ_NoneType, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_str = {{&kl_type_type}, 0, KLQ_str, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_bytes = {{&kl_type_type}, 0, KLQ_bytes, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_tuple = {{&kl_type_type}, 0, KLQ_tuple, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_list = {{&kl_type_type}, 0, KLQ_list, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_dict = {{&kl_type_type}, 0, KLQ_dict, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_float = {{&kl_type_type}, 0, KLQ_float, {}, {}};
extern __attribute__((weak)) constinit const kl_type_t kl_type_singleton = {{&kl_type_type}, 0, KLQ_NULL, {}, {}};
#define KL__WEAK_EXC(n) extern __attribute__((weak)) constinit const kl_type_t kl_type_##n = {{&kl_type_type}, 0, KLQ_##n, {}, {}};
KL_EXC_TYPES(KL__WEAK_EXC)
extern __attribute__((weak)) constinit const kl_tuple_rec_t kl_const_empty_tuple = {{&kl_type_tuple}, 0};
extern __attribute__((weak)) constinit const kl_singleton_t kl_const_ellipsis = {{&kl_type_singleton}, KLQ_Ellipsis};
extern __attribute__((weak)) constinit const kl_singleton_t kl_const_notimplemented = {{&kl_type_singleton}, KLQ_NULL};
extern __attribute__((weak)) constinit const kl_exception_t kl_const_generator_exit = {{&kl_type_GeneratorExit}, 0, 0, nullptr, const_cast<kl_tuple_rec_t *>(&kl_const_empty_tuple)};
extern __attribute__((weak)) constinit const kl_printer_t kl_stdout_printer = {nullptr, nullptr};
extern __attribute__((weak)) constinit const kl_printer_t kl_port_error_printer = {nullptr, nullptr};
__attribute__((weak)) kl_heap_area_t kl_heap;
__attribute__((weak)) int64_t kl_port_heap_size = 8388608;
__attribute__((weak)) int kl_port_emit_option;
__attribute__((weak)) uint8_t kl_port_compile_only;
