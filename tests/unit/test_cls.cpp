// User classes at the level of their records: the layout of a new class,
// creation errors, native-marker lookups, native-base counting and the
// native part of instances, type attributes, super printing and the
// subclass tests on words that are not types.
#include <gtest/gtest.h>
#include <string>

#include "core/class.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/map.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "testutil.h"

namespace {

kl_value_t tuple_of(std::initializer_list<kl_value_t> items) {
    return kl_tuple_make(items.size(), items.begin());
}

// The default KL_NULL stands for no members and is replaced by a fresh dict on each call, so
// classes made by separate calls do not start from one shared members dict.
kl_value_t new_class(const char *name, kl_value_t bases, kl_value_t members = KL_NULL) {
    if (members == KL_NULL) members = kl_dict_make(0);
    return kl_type_new(kl_qstr_intern_cstr(name), bases, members);
}

const kl_type_t *as_type(kl_value_t v) { return kl_ptr<const kl_type_t>(v); }

kl_value_t attr_of(kl_value_t obj, const char *name) { return kl_attr_get(obj, kl_qstr_intern_cstr(name)); }

int proto_word;
// The body does not matter here; the slot does. A base without a way to construct is refused with
// TypeError, as CreationErrors shows with NoneType, so proto_type has to fill it before P can
// derive from it.
kl_value_t proto_construct(const kl_type_t *, size_t, size_t, const kl_value_t *) { return KL_NONE; }
KL_TYPE(proto_type, KLQ_object, 0, (construct, proto_construct), (protocol, &proto_word));

TEST(ClsRecord, LayoutFollowsTheBases) {
    kl_value_t empty = kl_obj(&kl_const_empty_tuple);
    kl_value_t a = new_class("A", empty);
    const kl_type_t *ta = as_type(a);
    // The exact flags are compared while A has no subclass. The check of KL_TF_SUBCLASSED further
    // down reads the same record through ta after B has been made from it, so the two checks
    // cannot change places.
    EXPECT_EQ(ta->flags, 0x021c);
    EXPECT_EQ(ta->slot_index.idx[KL_SLOT_members], 10);
    EXPECT_FALSE(kl_type_has(ta, KL_SLOT_base));
    EXPECT_FALSE(kl_type_has(ta, KL_SLOT_protocol));
    // Empty bases leave the base slot out of the record, yet __bases__ still answers with a tuple
    // holding object. Code that reads the slot directly has to test for its absence first.
    EXPECT_EQ(print_of(attr_of(a, "__bases__")), "(<class 'object'>,)");

    kl_value_t b = new_class("B", tuple_of({a}));
    EXPECT_EQ(kl_obj(KL_TYPE_SLOT(as_type(b), base)), a);  // one base: the type itself
    EXPECT_TRUE(ta->flags & KL_TF_SUBCLASSED);

    kl_value_t two = tuple_of({a, b});
    kl_value_t c = new_class("C", two);
    // With two bases the slot holds the bases tuple itself, not a type, so a reader of base must
    // tell the two forms apart. The comparison is by word: the caller's tuple is kept and
    // __bases__ hands the same one back.
    EXPECT_EQ(kl_obj(KL_TYPE_SLOT(as_type(c), base)), two);
    EXPECT_EQ(attr_of(c, "__bases__"), two);

    kl_value_t p = new_class("P", tuple_of({kl_obj(&proto_type), a}));
    // P takes its protocol from the native base proto_type, and the slot then holds the very
    // address of proto_word. A and B have no such source, and A is checked above to have no
    // protocol slot.
    EXPECT_EQ(as_type(p)->slot_index.idx[KL_SLOT_protocol], 12);
    EXPECT_EQ(KL_TYPE_SLOT(as_type(p), protocol), &proto_word);
}

TEST(ClsRecord, CreationErrors) {
    kl_value_t empty = kl_obj(&kl_const_empty_tuple);
    kl_value_t lst = kl_obj(&kl_type_list);
    struct {
        const char *what;
        kl_value_t bases;
        kl_value_t members;
    } cases[] = {
        {"bases not a tuple", kl_list_make(0, nullptr), kl_dict_make(0)},
        {"members not a dict", empty, empty},
        {"base not a type", tuple_of({kl_small(1)}), kl_dict_make(0)},
        {"base that cannot construct", tuple_of({kl_obj(&kl_type_NoneType)}), kl_dict_make(0)},
        {"two built-in bases", tuple_of({lst, kl_obj(&kl_type_dict)}), kl_dict_make(0)},
    };
    for (auto &c : cases) {
        // The bad values are built in the table, outside raised_by, so only the exception of
        // kl_type_new itself is caught and compared.
        kl_value_t exc = raised_by([&] { kl_type_new(KLQ_object, c.bases, c.members); });
        EXPECT_EQ(raised_type(exc), &kl_type_TypeError) << c.what;
    }
    // A built-in type reached by two paths counts twice.
    kl_value_t base = new_class("Base", tuple_of({lst}));
    // Base brings in list once, and so do L1 and L2 through it. Deriving D from both gives a count
    // of 1 + 1 = 2 although the type is the same, and more than one native base is a TypeError.
    kl_value_t l1 = new_class("L1", tuple_of({base}));
    kl_value_t l2 = new_class("L2", tuple_of({base}));
    const kl_type_t *native = nullptr;
    EXPECT_EQ(kl_class_count_native_bases(as_type(l1), &native), 1u);
    EXPECT_EQ(native, &kl_type_list);
    kl_value_t exc = raised_by([&] { new_class("D", tuple_of({l1, l2})); });
    EXPECT_EQ(raised_type(exc), &kl_type_TypeError);
}

TEST(ClsLookup, NativeMarkerAndNativePart) {
    kl_value_t ml = new_class("ML", tuple_of({kl_obj(&kl_type_list)}));
    kl_value_t pair[2] = {KL_NULL, KL_NULL};
    // The lookup asks for __len__ and names the unary slot as the native way to the same result.
    // ML defines no such member but its base list fills the slot, so the answer in pair[0] is the
    // marker and not a method.
    kl_class_lookup_t lk = {KL_NULL, KLQ___len__, KL_SLOT_unary, pair, false};
    kl_class_lookup(&lk, as_type(ml));
    EXPECT_EQ(pair[0], KL_NATIVE_MARK);

    // Plain object: no member, no native slot beyond `object`.
    kl_value_t plain = new_class("Plain", kl_obj(&kl_const_empty_tuple));
    // The pair still holds the marker of the first lookup and must be cleared, or a lookup that
    // finds nothing could pass for a hit.
    pair[0] = pair[1] = KL_NULL;
    kl_class_lookup(&lk, as_type(plain));
    EXPECT_EQ(pair[0], KL_NULL);

    kl_value_t items[2] = {kl_small(1), kl_small(2)};
    kl_value_t arg = kl_list_make(2, items);
    kl_value_t inst = kl_invoke1(ml, arg);
    // An instance of a list subclass carries a real list made from the constructor argument. A
    // plain list is its own native part, while asking for a type the instance does not derive from
    // gives KL_NULL instead of an exception.
    kl_value_t native = kl_instance_native_base(inst, &kl_type_list);
    ASSERT_NE(native, KL_NULL);
    EXPECT_EQ(kl_type_of(native), &kl_type_list);
    EXPECT_EQ(print_of(native), "[1, 2]");
    EXPECT_EQ(kl_instance_native_base(arg, &kl_type_list), arg);
    EXPECT_EQ(kl_instance_native_base(inst, &kl_type_dict), KL_NULL);
    EXPECT_EQ(kl_instance_native_base(kl_invoke0(plain), &kl_type_list), KL_NULL);
    // A blank instance made by object.__new__ gets its list when first used.
    kl_value_t blank = kl_object_new(ml);
    EXPECT_EQ(print_of(kl_instance_native_base(blank, &kl_type_list)), "[]");
}

TEST(ClsType, DictOfTypesAndInstances) {
    kl_value_t list_dict = attr_of(kl_obj(&kl_type_list), "__dict__");
    EXPECT_EQ(list_dict, kl_obj(KL_TYPE_SLOT(&kl_type_list, members)));

    kl_value_t members = kl_dict_make(0);
    kl_dict_put(members, kl_qstr_value(kl_qstr_intern_cstr("k")), kl_small(5));
    kl_value_t cls = new_class("K", kl_obj(&kl_const_empty_tuple), members);
    kl_value_t copy = attr_of(cls, "__dict__");
    // A user class hands out a copy, unlike list above, whose own members dict is returned. The
    // copy holds the same entries but refuses a put with TypeError, and so does the __dict__ of an
    // instance below; attributes are changed through kl_attr_set.
    EXPECT_NE(copy, members);
    EXPECT_EQ(kl_dict_fetch(copy, kl_qstr_value(kl_qstr_intern_cstr("k"))), kl_small(5));
    EXPECT_EQ(raised_type(raised_by([&] { kl_dict_put(copy, kl_small(1), kl_small(1)); })), &kl_type_TypeError);

    kl_value_t inst = kl_invoke0(cls);
    kl_attr_set(inst, kl_qstr_intern_cstr("v"), kl_small(3));
    kl_value_t idict = attr_of(inst, "__dict__");
    EXPECT_EQ(print_of(idict), "{'v': 3}");
    EXPECT_EQ(raised_type(raised_by([&] { kl_dict_put(idict, kl_small(1), kl_small(1)); })), &kl_type_TypeError);
    EXPECT_EQ(print_of(attr_of(cls, "__name__"), KL_PRINT_STR), "K");
    EXPECT_EQ(print_of(cls), "<class 'K'>");
}

TEST(ClsSuper, PrintsClassAndObject) {
    kl_value_t args[2] = {kl_obj(&kl_type_int), kl_small(7)};
    kl_value_t s = kl_invoke(kl_obj(&kl_type_super), 2, 0, args);
    EXPECT_EQ(print_of(s), "<super: <class 'int'>, 7>");
    // The same array is passed with a count of 1, so only the class is seen and the missing object
    // is the error. The bad pair has the right count but its first word is not a type.
    EXPECT_EQ(raised_type(raised_by([&] { kl_invoke(kl_obj(&kl_type_super), 1, 0, args); })), &kl_type_TypeError);
    kl_value_t bad[2] = {kl_small(1), kl_small(2)};
    EXPECT_EQ(raised_type(raised_by([&] { kl_invoke(kl_obj(&kl_type_super), 2, 0, bad); })), &kl_type_TypeError);
}

TEST(ClsSubclass, WordsThatAreNotTypes) {
    // A word that is not a type gives false, even though 1 is an instance of int. The script-level
    // checks at the end of this test differ: they raise TypeError when either operand is not a
    // type.
    EXPECT_FALSE(kl_type_is_sub(kl_small(1), &kl_type_int));
    EXPECT_FALSE(kl_type_is_sub(KL_NONE, &kl_type_object));
    EXPECT_TRUE(kl_type_is_sub(kl_obj(&kl_type_KeyError), &kl_type_LookupError));
    EXPECT_EQ(kl_subclass_check(kl_obj(&kl_type_int), kl_obj(&kl_type_object)), KL_TRUE);
    // A tuple of types matches when one of them does: str fails for 1, then int succeeds.
    EXPECT_EQ(kl_builtins_isinstance(kl_small(1), tuple_of({kl_obj(&kl_type_str), kl_obj(&kl_type_int)})), KL_TRUE);
    EXPECT_EQ(raised_type(raised_by([] { kl_builtins_issubclass(kl_small(1), kl_obj(&kl_type_int)); })),
              &kl_type_TypeError);
    EXPECT_EQ(raised_type(raised_by([] { kl_subclass_check(kl_obj(&kl_type_int), kl_small(2)); })),
              &kl_type_TypeError);
}

}  // namespace
