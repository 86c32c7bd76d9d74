// The btree module: a sorted byte-string database in any seekable stream,
// over the B-tree engine.
//
// The stream is called under a guard: an exception it raises is kept on the
// btree object, the engine sees an I/O error and returns with the tree as
// it was, and the method raises the kept exception afterwards.
#include <cerrno>
#include <cstring>
#include "storage/dbtree.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/print.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/stream.h"

// Connects the script-level btree object to the B-tree engine and lets a script object serve as
// the engine's file. A method that needs data turns its key and value arguments into borrowed
// views, then places one engine call between kl_btree_enter and kl_btree_leave. The first
// publishes the object in kl_btree_current, where the stream callbacks leave an exception, and the
// second turns the outcome into a return value or a raise. Results point into engine memory and
// are copied to bytes objects before the engine runs again. The object is also its own iterator,
// so the range and progress of an iteration live in its fields.
struct kl_btree_obj_t {
    kl_objhead_t base;
    kl_value_t stream;
    kl_dbtree_t *db;            // null once closed
    // KL_NONE means no bound. iternext sets start_key to KL_NULL once the iteration has begun, and
    // end_key to KL_NULL once the end bound was reached.
    kl_value_t start_key, end_key;
    // flags belongs to the iteration in progress; next_flags holds what keys(), values() or
    // items() asked for until getiter takes it over.
    uint8_t flags, next_flags;
    kl_value_t pending;         // exception the stream raised inside the engine
};

// The two high bits are the kind, and KL_BTREE_ITEMS is both together (0x40 | 0x80 = 0xC0), so it
// also serves as the mask that extracts the kind. A kind is nonzero, which lets flags == 0 mean
// that no iteration was set up.
enum : uint8_t { KL_BTREE_INCL = 1, KL_BTREE_DESC = 2, KL_BTREE_KEYS = 0x40, KL_BTREE_VALUES = 0x80,
                 KL_BTREE_ITEMS = 0xC0 };

extern const kl_type_t kl_type_btree;

// The object whose engine call is running on this thread (it is also on
// the caller's stack, so the collector keeps it).
static thread_local kl_btree_obj_t *kl_btree_current;

// The first exception wins: later stream calls in the same engine call may fail as a consequence
// and must not hide the cause.
static void kl_btree_keep(kl_value_t exc) {
    kl_btree_obj_t *b = kl_btree_current;
    if (b != nullptr && b->pending == KL_NULL) b->pending = exc;
}

// Runs one stream call under a guard: an exception is kept, the engine
// sees EIO.
template <typename R, typename F>
static R kl_btree_guarded(F call) {
    kl_guard_t g;
    // A zero result is the normal path, which pops the guard itself. A raise inside call() resumes
    // after this block with the exception in g.value.
    if (kl_guard_push(&g) == 0) {
        R r = call();
        kl_guard_pop();
        return r;
    }
    kl_btree_keep(g.value);
    errno = EIO;
    // -1 can't be taken for success by the page cache, which compares a seek with its offset, a
    // transfer with the page size and a sync with 0.
    return (R)-1;
}

static kl_int_t kl_btree_cb_read(kl_value_t s, void *buf, size_t n) {
    return kl_btree_guarded<kl_int_t>([&] { return kl_stream_posix_read(s, buf, n); });
}
static kl_int_t kl_btree_cb_write(kl_value_t s, const void *buf, size_t n) {
    return kl_btree_guarded<kl_int_t>([&] { return kl_stream_posix_write(s, buf, n); });
}
static int64_t kl_btree_cb_seek(kl_value_t s, int64_t off, int whence) {
    return kl_btree_guarded<int64_t>([&] { return kl_stream_posix_lseek(s, off, whence); });
}
static int kl_btree_cb_sync(kl_value_t s) {
    return kl_btree_guarded<int>([&] { return kl_stream_posix_fsync(s); });
}

// The initialiser is positional: read, write, seek, sync.
static constinit const kl_dbtree_stream_ops_t kl_btree_stream_ops = {kl_btree_cb_read, kl_btree_cb_write,
                                                                     kl_btree_cb_seek, kl_btree_cb_sync};

static kl_btree_obj_t *kl_btree_rec(kl_value_t obj) { return kl_ptr<kl_btree_obj_t>(obj); }

// The open database of an object; OSError EBADF once closed.
static kl_dbtree_t *kl_btree_enter(kl_btree_obj_t *b) {
    if (b->db == nullptr) kl_throw_os_error(9);
    // Clears what an earlier call may have left, so that kl_btree_leave reports only this call's
    // exception. Callers convert their arguments before they enter, because a conversion may raise
    // and would then leave kl_btree_current set.
    b->pending = KL_NULL;
    kl_btree_current = b;
    return b->db;
}

// After an engine call: the stream's exception first, then OSError for -1.
static int kl_btree_leave(kl_btree_obj_t *b, int rc) {
    // Saved first, before other calls can change errno.
    int err = errno;
    kl_btree_current = nullptr;
    kl_value_t exc = b->pending;
    if (exc != KL_NULL) {
        b->pending = KL_NULL;
        kl_unwind(exc);
    }
    // A failure without an errno is reported as 5 (EIO). Positive results pass through: callers
    // read 1 as "no such key" or "no more entries".
    if (rc < 0) kl_throw_os_error(err ? err : 5);
    return rc;
}

// Borrows the object's bytes without copying, so the object has to stay alive and unchanged while
// the engine uses the result. An object without a readable buffer raises here.
static kl_dbt_t kl_btree_dbt(kl_value_t obj) {
    kl_bufview_t view;
    kl_value_get_view(obj, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    return {view.buf, view.len};
}

static kl_value_t kl_btree_bytes(const kl_dbt_t &d) {
    return kl_bytes_make(static_cast<const char *>(d.data), d.size);
}

static constinit const kl_argspec_t kl_btree_open_args[] = {
    {0, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
    {KLQ_flags, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 0}},
    {KLQ_cachesize, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 0}},
    {KLQ_pagesize, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 0}},
    {KLQ_minkeypage, KL_ARG_INT, KL_ARG_KW_ONLY, {.i = 0}},
};

static kl_value_t kl_btree_open(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t v[5];
    kl_args_parse(n, args, kw, 5, kl_btree_open_args, v);
    kl_value_t stream = v[0].v;
    // Called just for its check: the stream must offer read, write and ioctl before anything is
    // built on it.
    kl_stream_ops_of(stream, KL_STREAM_NEED_READ | KL_STREAM_NEED_WRITE | KL_STREAM_NEED_IOCTL);
    kl_value_t obj = kl_new_instance_final(sizeof(kl_btree_obj_t), &kl_type_btree);
    kl_btree_obj_t *b = kl_btree_rec(obj);
    b->stream = stream;
    b->start_key = b->end_key = KL_NONE;
    kl_dbtree_info_t info = {};
    info.flags = (uint32_t)v[1].i;
    info.cachesize = (uint32_t)v[2].i;
    info.psize = (uint32_t)v[3].i;
    info.minkeypage = (uint32_t)v[4].i;
    // The object exists before the engine opens, so that an exception from the very first stream
    // access has a place to be kept.
    kl_btree_current = b;
    // With errno cleared, a failed open that sets none is reported as 5 and not as some older
    // error.
    errno = 0;
    kl_dbtree_t *db = kl_dbtree_open(stream, &kl_btree_stream_ops, &info, 0);
    // The handle is stored before kl_btree_leave can raise, so the finaliser finds and closes it
    // even then. With a null handle the call with -1 raises and does not return.
    b->db = db;
    if (db == nullptr) kl_btree_leave(b, -1);
    kl_btree_leave(b, 0);
    return obj;
}

static kl_value_t kl_btree_close(kl_value_t self) {
    kl_btree_obj_t *b = kl_btree_rec(self);
    // Closing twice is allowed and gives 0.
    if (b->db == nullptr) return kl_small(0);
    kl_dbtree_t *db = kl_btree_enter(b);
    int rc = kl_dbtree_close(db);
    // Cleared before kl_btree_leave, which may raise. After a failed close the handle stays, so
    // close() can be tried again and the finaliser still has something to release.
    if (rc == 0) b->db = nullptr;
    return kl_small(kl_btree_leave(b, rc));
}

static kl_value_t kl_btree_flush(kl_value_t self) {
    kl_btree_obj_t *b = kl_btree_rec(self);
    kl_dbtree_t *db = kl_btree_enter(b);
    return kl_small(kl_btree_leave(b, kl_dbtree_sync(db, 0)));
}

// The value of a key into *out; false when absent.
static bool kl_btree_fetch(kl_btree_obj_t *b, kl_value_t key, kl_value_t *out) {
    kl_dbt_t k = kl_btree_dbt(key), d;
    kl_dbtree_t *db = kl_btree_enter(b);
    int rc = kl_btree_leave(b, kl_dbtree_get(db, &k, &d, 0));
    // d is copied at once because it points into engine memory. An engine error has already
    // raised, so a nonzero rc here means the key is absent.
    if (rc == 0) *out = kl_btree_bytes(d);
    return rc == 0;
}

static kl_value_t kl_btree_get(size_t n, const kl_value_t *args) {
    kl_value_t v;
    return kl_btree_fetch(kl_btree_rec(args[0]), args[1], &v) ? v : n > 2 ? args[2] : KL_NONE;
}

// Gives the engine's result code as an integer: put() hands it to the script, while item
// assignment drops it.
static kl_value_t kl_btree_store(kl_btree_obj_t *b, kl_value_t key, kl_value_t value) {
    kl_dbt_t k = kl_btree_dbt(key), d = kl_btree_dbt(value);
    kl_dbtree_t *db = kl_btree_enter(b);
    return kl_small(kl_btree_leave(b, kl_dbtree_put(db, &k, &d, 0)));
}

static kl_value_t kl_btree_put(kl_value_t self, kl_value_t key, kl_value_t value) {
    return kl_btree_store(kl_btree_rec(self), key, value);
}

static kl_value_t kl_btree_seq(size_t n, const kl_value_t *args) {
    kl_btree_obj_t *b = kl_btree_rec(args[0]);
    kl_int_t code = kl_value_to_int(args[1]);
    kl_dbt_t k = {nullptr, 0}, d;
    // Without a key argument the engine gets a null key of length 0. On success it replaces k and
    // d with the entry found, so the returned tuple holds the entry's own key.
    if (n > 2) k = kl_btree_dbt(args[2]);
    kl_dbtree_t *db = kl_btree_enter(b);
    int rc = kl_btree_leave(b, kl_dbtree_seq(db, &k, &d, (unsigned)code));
    if (rc != 0) return KL_NONE;
    kl_value_t items[2] = {kl_btree_bytes(k), kl_btree_bytes(d)};
    return kl_tuple_make(2, items);
}

// keys(), values() and items(): the next iteration's kind, range and flags.
static kl_value_t kl_btree_range(size_t n, const kl_value_t *args, uint8_t kind) {
    kl_btree_obj_t *b = kl_btree_rec(args[0]);
    if (b->db == nullptr) kl_throw_os_error(9);
    b->start_key = n > 1 ? args[1] : KL_NONE;
    b->end_key = n > 2 ? args[2] : KL_NONE;
    uint8_t flags = n > 3 ? (uint8_t)kl_value_to_int(args[3]) : 0;
    // Masking keeps a caller's flags from changing the kind: items() with flags 3 stores 0xC3, and
    // a stray 0x40 is dropped.
    b->next_flags = (uint8_t)(kind | (flags & (KL_BTREE_INCL | KL_BTREE_DESC)));
    // Returns the object itself. There is one pair of bounds per object, so a new range replaces
    // the previous one.
    return args[0];
}

static kl_value_t kl_btree_keys(size_t n, const kl_value_t *args) { return kl_btree_range(n, args, KL_BTREE_KEYS); }
static kl_value_t kl_btree_values(size_t n, const kl_value_t *args) {
    return kl_btree_range(n, args, KL_BTREE_VALUES);
}
static kl_value_t kl_btree_items(size_t n, const kl_value_t *args) { return kl_btree_range(n, args, KL_BTREE_ITEMS); }

static kl_value_t kl_btree_getiter(kl_value_t self, void *iter_buf) {
    kl_btree_obj_t *b = kl_btree_rec(self);
    if (b->db == nullptr) kl_throw_os_error(9);
    // For keys(), next_flags 0x40 moves into flags here. A second iter() before the first step
    // then finds next_flags 0, flags 0x40 and a start_key that is not KL_NULL, and leaves the
    // range alone.
    if (b->next_flags != 0) {
        b->flags = b->next_flags;
        b->next_flags = 0;
    } else if (b->flags == 0 || b->start_key == KL_NULL) {
        // A plain iteration, unless one was set up and has not begun (so
        // that iter() of the iteration itself changes nothing).
        b->flags = KL_BTREE_KEYS;
        b->start_key = b->end_key = KL_NONE;
    }
    return self;
}

static kl_value_t kl_btree_iternext(kl_value_t self) {
    kl_btree_obj_t *b = kl_btree_rec(self);
    bool desc = (b->flags & KL_BTREE_DESC) != 0;
    kl_dbt_t k = {nullptr, 0}, d;
    unsigned code;
    // The first step positions the cursor, by the start key or at one end of the tree; later steps
    // move it by one entry in the chosen direction.
    if (b->start_key != KL_NULL) {
        if (b->start_key != KL_NONE) {
            k = kl_btree_dbt(b->start_key);
            code = KL_DB_CURSOR;
        } else {
            code = desc ? KL_DB_LAST : KL_DB_FIRST;
        }
        b->start_key = KL_NULL;
    } else {
        code = desc ? KL_DB_PREV : KL_DB_NEXT;
    }
    kl_dbtree_t *db = kl_btree_enter(b);
    int rc = kl_btree_leave(b, kl_dbtree_seq(db, &k, &d, code));
    if (rc != 0) return KL_NULL;
    if (b->end_key != KL_NONE && b->end_key != KL_NULL) {
        kl_dbt_t end = kl_btree_dbt(b->end_key);
        // c is negative while k lies before the end bound, and desc flips the sign for the other
        // direction. INCL shifts by one so that equality passes: with end "c", key "c" gives 0 and
        // stops, but with INCL gives -1 and is returned; key "d" gives 1 - 1 = 0 and stops.
        int c = kl_dbtree_key_compare(db, &k, &end);
        if (desc) c = -c;
        if (b->flags & KL_BTREE_INCL) c -= 1;
        if (c >= 0) {
            b->end_key = KL_NULL;
            return KL_NULL;
        }
    } else if (b->end_key == KL_NULL) {
        return KL_NULL;
    }
    switch (b->flags & KL_BTREE_ITEMS) {
        case KL_BTREE_VALUES: return kl_btree_bytes(d);
        case KL_BTREE_ITEMS: {
            // k and d point into the engine's buffers: copy both before
            // any allocation can run a finaliser that uses the engine.
            kl_value_t kv = kl_btree_bytes(k);
            kl_value_t items[2] = {kv, kl_btree_bytes(d)};
            return kl_tuple_make(2, items);
        }
        default: return kl_btree_bytes(k);
    }
}

// One slot serves three operations: KL_MARK as value loads, KL_NULL deletes, and anything else is
// stored.
static kl_value_t kl_btree_subscript(kl_value_t self, kl_value_t index, kl_value_t value) {
    kl_btree_obj_t *b = kl_btree_rec(self);
    if (value == KL_MARK) {
        kl_value_t v;
        if (!kl_btree_fetch(b, index, &v)) kl_throw(kl_exc_make(&kl_type_KeyError));
        return v;
    }
    if (value == KL_NULL) {
        kl_dbt_t k = kl_btree_dbt(index);
        kl_dbtree_t *db = kl_btree_enter(b);
        // Engine errors raise inside kl_btree_leave, so a nonzero result left over means the key
        // was absent.
        if (kl_btree_leave(b, kl_dbtree_delete(db, &k, 0)) != 0) kl_throw(kl_exc_make(&kl_type_KeyError));
        return KL_NONE;
    }
    kl_btree_store(b, index, value);
    return KL_NONE;
}

static kl_value_t kl_btree_binary(int op, kl_value_t lhs, kl_value_t rhs) {
    if (op != KL_BIN_CONTAINS) return KL_NULL;
    kl_value_t v;
    // Membership is a full fetch: the value is copied too and then dropped.
    return kl_bool(kl_btree_fetch(kl_btree_rec(lhs), rhs, &v));
}

static void kl_btree_print(const kl_printer_t *printer, kl_value_t obj, int kind) {
    kl_printer_format(printer, "<btree %p>", (void *)kl_btree_rec(obj)->db);
}

// An unreferenced database is closed (its memory goes back to the C
// allocator); failures there are dropped.
static kl_value_t kl_btree_del(kl_value_t self) {
    kl_btree_obj_t *b = kl_btree_rec(self);
    kl_dbtree_t *db = b->db;
    if (db != nullptr) {
        // Cleared first, so anything that reaches the object during the close finds it closed.
        // kl_btree_leave is not used because it would raise; the kept exception is dropped below,
        // and a failed close falls back to discarding the handle.
        b->db = nullptr;
        kl_btree_current = b;
        if (kl_dbtree_close(db) != 0) kl_dbtree_discard(db);
        kl_btree_current = nullptr;
        b->pending = KL_NULL;
    }
    return KL_NONE;
}

KL_CFUNC_1(kl_btree_close_obj, kl_btree_close);
KL_CFUNC_1(kl_btree_flush_obj, kl_btree_flush);
KL_CFUNC_1(kl_btree_del_obj, kl_btree_del);
KL_CFUNC_VAR(kl_btree_get_obj, 2, 3, kl_btree_get);
KL_CFUNC_3(kl_btree_put_obj, kl_btree_put);
KL_CFUNC_VAR(kl_btree_seq_obj, 2, 3, kl_btree_seq);
KL_CFUNC_VAR(kl_btree_keys_obj, 1, 4, kl_btree_keys);
KL_CFUNC_VAR(kl_btree_values_obj, 1, 4, kl_btree_values);
KL_CFUNC_VAR(kl_btree_items_obj, 1, 4, kl_btree_items);

static constinit const kl_hashmap_slot_t kl_btree_member_table[] = {
    KL_MEMBER(KLQ_close, kl_btree_close_obj),
    KL_MEMBER(KLQ_flush, kl_btree_flush_obj),
    KL_MEMBER(KLQ_get, kl_btree_get_obj),
    KL_MEMBER(KLQ_put, kl_btree_put_obj),
    KL_MEMBER(KLQ_seq, kl_btree_seq_obj),
    KL_MEMBER(KLQ_keys, kl_btree_keys_obj),
    KL_MEMBER(KLQ_values, kl_btree_values_obj),
    KL_MEMBER(KLQ_items, kl_btree_items_obj),
    KL_MEMBER(KLQ___del__, kl_btree_del_obj),
};
static constinit const kl_dict_rec_t kl_btree_members = KL_CONST_DICT_INIT(kl_btree_member_table);
static constinit const kl_iter_pair_t kl_btree_iter = {kl_btree_getiter, kl_btree_iternext};

KL_TYPE(kl_type_btree, KLQ_btree, KL_TF_ITER_PAIR, (print, kl_btree_print), (binary, kl_btree_binary),
        (subscript, kl_btree_subscript), (iterpair, &kl_btree_iter), (members, &kl_btree_members));

KL_CFUNC_VAR(kl_btree_open_obj, 1, 1, kl_btree_open);

// INCL (1) and DESC (2) can be combined in the fourth argument of keys(), values() and items(),
// counting the object itself as the first.
static constinit const kl_hashmap_slot_t kl_btree_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_btree)},
    KL_MEMBER(KLQ_open, kl_btree_open_obj),
    {kl_qstr_value(KLQ_INCL), kl_small(KL_BTREE_INCL)},
    {kl_qstr_value(KLQ_DESC), kl_small(KL_BTREE_DESC)},
};

extern const kl_module_t kl_module_btree;
KL_MODULE(kl_module_btree, kl_btree_module_table);
