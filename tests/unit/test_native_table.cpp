// The native entry-point table (its order is frozen: loaded machine code
// addresses entries by index) and the adapters behind it.
#include <gtest/gtest.h>
#include <string>
#include "compiler/native_table.h"
#include "core/binary.h"
#include "core/containers.h"
#include "core/runtime.h"
#include "core/state.h"
#include "testutil.h"

namespace {

// The array takes its length from KL_NATIVE_TABLE_LEN, so a surplus name does not compile and a
// shortfall leaves null pointers at the end, which the string comparison reports. A new entry
// therefore needs its name here too, at the same index.
const char *const kFrozenNames[KL_NATIVE_TABLE_LEN] = {
    "None", "False", "True", "kl_obj_to_native_value", "kl_native_value_to_obj", "kl_native_swap_globals",
    "kl_lookup_name", "kl_lookup_global", "kl_lookup_build_class", "kl_attr_get", "kl_method_get",
    "kl_super_method_load", "kl_assign_name", "kl_assign_global", "kl_attr_set", "kl_value_subscript",
    "kl_value_truth", "kl_apply_unary", "kl_apply_binary", "kl_tuple_make", "kl_list_make", "kl_dict_make",
    "kl_set_make", "kl_set_add_item", "kl_list_push", "kl_dict_put", "kl_proto_make_function",
    "kl_native_call_packed", "kl_invoke_method", "kl_invoke_spread", "kl_native_iter_open",
    "kl_native_iter_next", "kl_guard_push", "kl_guard_pop", "kl_native_raise", "kl_import_module",
    "kl_import_attr", "kl_import_star", "kl_slice_make", "kl_seq_unpack", "kl_seq_unpack_star",
    "kl_remove_name", "kl_remove_global", "kl_closure_make", "kl_args_check", "kl_frame_setup_native",
    "kl_native_int_floordiv", "kl_native_int_mod", "kl_native_yield_from", "", "memset", "memmove",
    "kl_heap_realloc", "kl_printer_format", "kl_printer_vformat", "kl_throw_msg", "kl_type_of", "kl_str_make",
    "kl_bytes_make", "kl_bytearray_wrap", "kl_native_float_from_f32", "kl_native_float_from_f64",
    "kl_native_value_to_f32", "kl_native_value_to_f64", "kl_method_find", "kl_value_get_view",
    "kl_stream_ops_of", "kl_args_parse", "kl_args_parse_kwarray", "kl_typecode_size", "kl_typed_get",
    "kl_typed_put", "&kl_stdout_printer", "&kl_type_type", "&kl_type_str", "&kl_type_list", "&kl_type_dict",
    "&kl_type_cfunc0", "&kl_type_cfunc1", "&kl_type_cfunc2", "&kl_type_cfunc3", "&kl_type_cfunc_var",
    "&kl_type_Exception", "&kl_stream_read_obj", "&kl_stream_readinto_obj", "&kl_stream_readline_obj",
    "&kl_stream_write_obj", "&kl_native_pending",
};

TEST(NativeTable, OrderIsFrozen) {
    for (size_t i = 0; i < KL_NATIVE_TABLE_LEN; i++) EXPECT_STREQ(kl_native_fn_names[i], kFrozenNames[i]) << i;
    // Index 49, between kl_native_yield_from at 48 and memset at 50, has no function but still
    // takes up a place, so the entries after it keep their numbers.
    EXPECT_EQ(kl_native_fn_table[49], nullptr);
    // The first three entries hold the bits of the constant itself, not the address of a variable
    // containing it, hence the cast back through uintptr_t.
    EXPECT_EQ((kl_value_t)(uintptr_t)kl_native_fn_table[KL_NT_NONE], KL_NONE);
    EXPECT_EQ((kl_value_t)(uintptr_t)kl_native_fn_table[KL_NT_FALSE], KL_FALSE);
    EXPECT_EQ((kl_value_t)(uintptr_t)kl_native_fn_table[KL_NT_TRUE], KL_TRUE);
    // This entry is the address of the pending struct, so a reader has to load the flag through
    // it.
    EXPECT_EQ(kl_native_fn_table[KL_NT_PENDING], &kl_native_pending);
    EXPECT_EQ(kl_native_fn_table[KL_NT_INT_FLOORDIV], (const void *)kl_native_int_floordiv);
}

TEST(NativeTable, Conversions) {
    EXPECT_EQ(print_of(kl_native_value_to_obj((kl_uint_t)1 << 62, KL_VTYPE_UINT)), "4611686018427387904");
    // The same all-ones word is -1 or 2**64 - 1 depending only on the type passed with it.
    EXPECT_EQ(print_of(kl_native_value_to_obj((kl_uint_t)-1, KL_VTYPE_INT)), "-1");
    EXPECT_EQ(print_of(kl_native_value_to_obj((kl_uint_t)-1, KL_VTYPE_UINT)), "18446744073709551615");
    // The word 2 has its lowest bit clear, so this passes only if any set bit counts as true, not
    // just bit 0.
    EXPECT_EQ(kl_native_value_to_obj(2, KL_VTYPE_BOOL), KL_TRUE);
    EXPECT_EQ(kl_native_value_to_obj(0, KL_VTYPE_BOOL), KL_FALSE);
    char data[4] = {1, 2, 3, 4};
    kl_value_t ba = kl_bytearray_wrap(4, data);
    // The bytearray wraps the buffer without copying, so the pointer equals data, and data has to
    // outlive ba.
    EXPECT_EQ(kl_obj_to_native_value(ba, KL_VTYPE_PTR8), (kl_uint_t)(uintptr_t)data);
    // An int converted to a pointer type is taken as the address itself: 4096 comes back unchanged
    // and is not dereferenced.
    EXPECT_EQ(kl_obj_to_native_value(kl_int_from_word(4096), KL_VTYPE_PTR8), 4096u);
    // 2**64 + 5 keeps its low 64 bits.
    kl_value_t big = kl_apply_binary(KL_BIN_ADD, kl_native_value_to_obj((kl_uint_t)-1, KL_VTYPE_UINT),
                                     kl_int_from_word(6));
    EXPECT_EQ(kl_obj_to_native_value(big, KL_VTYPE_INT), 5u);
    EXPECT_EQ(kl_obj_to_native_value(KL_NONE, KL_VTYPE_BOOL), 0u);
}

TEST(NativeTable, GlobalsSwap) {
    kl_value_t mine = kl_ctx()->globals;
    // Null is returned when nothing changes, either because the given globals are already current
    // or because null was passed. A real swap returns the previous globals, which the caller hands
    // back to restore them.
    EXPECT_EQ(kl_native_swap_globals(mine), KL_NULL);
    EXPECT_EQ(kl_native_swap_globals(KL_NULL), KL_NULL);
    kl_value_t other = kl_dict_make(0);
    EXPECT_EQ(kl_native_swap_globals(other), mine);
    EXPECT_EQ(kl_ctx()->globals, other);
    // Puts the original globals back, so code run later on this context does not see the empty
    // dict.
    EXPECT_EQ(kl_native_swap_globals(mine), other);
    EXPECT_EQ(kl_ctx()->globals, mine);
}

TEST(NativeTable, IntegerDivision) {
    const kl_int_t MIN = INT64_MIN;
    // Quotients round toward minus infinity and the remainder takes the divisor's sign, so a = q *
    // b + m: -7 = -4 * 2 + 1. For MIN / -1 the true quotient 2**63 does not fit and wraps to MIN
    // with remainder 0; a plain C++ division would be undefined there.
    struct { kl_int_t a, b, q, m; } cases[] = {
        {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {MIN, -1, MIN, 0}, {MIN, 1, MIN, 0},
        {MIN, 2, MIN / 2, 0}, {5, MIN, -1, MIN + 5},
    };
    for (auto &c : cases) {
        EXPECT_EQ(kl_native_int_floordiv(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(kl_native_int_mod(c.a, c.b), c.m) << c.a << " % " << c.b;
    }
    // Each zero division gets its own raised_by, because the raise abandons the rest of the
    // lambda.
    EXPECT_EQ(raised_type(raised_by([] { kl_native_int_floordiv(1, 0); })), &kl_type_ZeroDivisionError);
    EXPECT_EQ(raised_type(raised_by([] { kl_native_int_mod(1, 0); })), &kl_type_ZeroDivisionError);
}

TEST(NativeTable, PendingWordIsSetByScheduling) {
    // Cleared first, so that a nonzero flag below can only come from the scheduling call.
    kl_native_pending.flag = 0;
    ASSERT_TRUE(kl_schedule_call(kl_obj(&kl_type_int), kl_int_from_word(1)));
    EXPECT_NE(kl_native_pending.flag, 0u);
    kl_native_pending.run();  // runs int(1), clears the word
    EXPECT_EQ(kl_native_pending.flag, 0u);
}

}  // namespace
