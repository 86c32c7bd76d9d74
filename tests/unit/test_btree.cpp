// The btree module over a stream that raises at its n-th call, for every n
// of a short workload: the script gets the stream's own exception, the same
// database object goes on, and the tree equals the model without the
// failed change, before and after reopening, and passes the page walker.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/stream.h"
#include "testutil.h"

namespace {

// A stream over C memory whose fail_at-th call raises OSError(99) once.
struct fault_stream_t {
    kl_objhead_t base;
    uint8_t *data;
    size_t len, cap, pos;
    long calls, fail_at;
};

fault_stream_t *fs_rec(kl_value_t obj) { return kl_ptr<fault_stream_t>(obj); }

void fs_tick(fault_stream_t *s) {
    if (++s->calls == s->fail_at) kl_throw_os_error(99);
}

kl_uint_t fs_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    fault_stream_t *s = fs_rec(obj);
    fs_tick(s);
    size_t n = s->pos < s->len ? std::min<size_t>(size, s->len - s->pos) : 0;
    memcpy(buf, s->data + s->pos, n);
    s->pos += n;
    return n;
}

kl_uint_t fs_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    fault_stream_t *s = fs_rec(obj);
    fs_tick(s);
    if (s->pos + size > s->cap) {
        s->cap = (s->pos + size) * 2;
        s->data = static_cast<uint8_t *>(realloc(s->data, s->cap));
    }
    if (s->pos > s->len) memset(s->data + s->len, 0, s->pos - s->len);
    memcpy(s->data + s->pos, buf, size);
    s->pos += size;
    if (s->pos > s->len) s->len = s->pos;
    return size;
}

kl_uint_t fs_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    fault_stream_t *s = fs_rec(obj);
    fs_tick(s);
    if (request == KL_IOCTL_SEEK) {
        auto *sk = reinterpret_cast<kl_stream_seek_t *>(arg);
        int64_t base = sk->whence == 0 ? 0 : sk->whence == 1 ? (int64_t)s->pos : (int64_t)s->len;
        s->pos = (size_t)(base + sk->offset);
        sk->offset = (int64_t)s->pos;
    }
    return 0;
}

kl_value_t fs_bytes(kl_value_t self) {
    fault_stream_t *s = fs_rec(self);
    return kl_bytes_make(reinterpret_cast<const char *>(s->data), s->len);
}

KL_CFUNC_1(fs_bytes_obj, fs_bytes);
constinit const kl_hashmap_slot_t fs_member_table[] = {
    KL_MEMBER(KLQ_getvalue, fs_bytes_obj),
};
constinit const kl_dict_rec_t fs_members = KL_CONST_DICT_INIT(fs_member_table);
constinit const kl_stream_ops_t fs_ops = {fs_read, fs_write, fs_ioctl, 0};
KL_TYPE(fault_stream_type, KLQ_BytesIO, 0, (protocol, &fs_ops), (members, &fs_members));

kl_value_t fault_stream_make(const std::string &bytes) {
    kl_value_t obj = kl_new_instance(sizeof(fault_stream_t), &fault_stream_type);
    fault_stream_t *s = fs_rec(obj);
    s->cap = bytes.size() + 16;
    s->data = static_cast<uint8_t *>(malloc(s->cap));
    memcpy(s->data, bytes.data(), bytes.size());
    s->len = bytes.size();
    return obj;
}

std::string btree_dir() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind("/unit/")) + "/btree";
}

const char *kWorkload = R"(
import btree

FAULTS = []

def retry(fn):
    # Reads are tried again after the one fault.
    try:
        return fn()
    except OSError as e:
        assert e.args[0] == 99 and not FAULTS, e.args
        FAULTS.append(1)
        return fn()

def items(db):
    return retry(lambda: list(db.items()))

OPS = [("put", b"k%03d" % (i * 37 % 120), b"v" * (i % 7) * 9) for i in range(60)]
OPS += [("put", b"big", b"B" * 1500), ("del", b"k037", None), ("put", b"K" * 600, b"long key"),
        ("del", b"big", None), ("put", b"k001", b"replaced"), ("flush", None, None)]

def workload(S, model):
    del FAULTS[:]
    db = retry(lambda: btree.open(S, pagesize=512))
    for op, k, v in OPS:
        before = len(FAULTS)
        try:
            if op == "put":
                db.put(k, v)
                model[k] = v
            elif op == "del":
                try:
                    del db[k]
                except KeyError:
                    assert k not in model, "a key went missing"
                model.pop(k, None)
            else:
                db.flush()
        except OSError as e:
            assert e.args[0] == 99 and not FAULTS, e.args
            FAULTS.append(1)
        if len(FAULTS) != before:
            assert items(db) == sorted(model.items()), ("differs after", op, k)
    assert items(db) == sorted(model.items()), "differs at the end"
    retry(db.close)
    db = retry(lambda: btree.open(S))
    assert items(db) == sorted(model.items()), "differs after reopening"
    retry(db.close)
    records, _ = check(S.getvalue())
    assert records == sorted(model.items()), "walker differs"
    return bool(FAULTS)
)";

TEST(btreeFaults, StreamRaisingAtEachCallLeavesTheTreeAsTheModelSays) {
    kl_value_t g = kl_dict_make(8);
    // The page walker's source, then the workload.
    std::string setup;
    FILE *wf = fopen((btree_dir() + "/_walker.py").c_str(), "r");
    ASSERT_NE(wf, nullptr);
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, wf)) > 0) setup.append(buf, got);
    fclose(wf);
    setup += kWorkload;
    kl_value_t exc = raised_by([&] {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("w.py"), setup.c_str(), setup.size(), 0);
        kl_run_source(lex, KL_PARSE_FILE, g, g);
    });
    ASSERT_EQ(exc, KL_NULL) << print_of(exc);
    // A database with some content to start from.
    kl_value_t base = fault_stream_make("");
    kl_dict_put(g, kl_qstr_value(kl_qstr_intern_cstr("BASE")), base);
    const char *prep = "import btree\ndb = btree.open(BASE, pagesize=512)\n"
                       "for i in range(150): db[b'k%03d' % i] = b'x' * (i % 40)\n"
                       "db.close()\nSTART = {b'k%03d' % i: b'x' * (i % 40) for i in range(150)}\n";
    exc = raised_by([&] {
        kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("p.py"), prep, strlen(prep), 0);
        kl_run_source(lex, KL_PARSE_FILE, g, g);
    });
    ASSERT_EQ(exc, KL_NULL) << print_of(exc);
    std::string start(reinterpret_cast<char *>(fs_rec(base)->data), fs_rec(base)->len);
    int faults = 0;
    for (long n = 1;; n++) {
        SCOPED_TRACE(n);
        kl_value_t s = fault_stream_make(start);
        fs_rec(s)->fail_at = n;
        kl_dict_put(g, kl_qstr_value(kl_qstr_intern_cstr("S")), s);
        const char *run = "R = workload(S, dict(START))\n";
        exc = raised_by([&] {
            kl_lexer_state_t *lex = kl_lexer_open_buffer(kl_qstr_intern_cstr("r.py"), run, strlen(run), 0);
            kl_run_source(lex, KL_PARSE_FILE, g, g);
        });
        ASSERT_EQ(exc, KL_NULL) << print_of(exc) << " " << print_of(kl_exc_native(exc)->args ? kl_obj(kl_exc_native(exc)->args) : KL_NONE);
        bool faulted = kl_value_truth(kl_dict_fetch(g, kl_qstr_value(kl_qstr_intern_cstr("R"))));
        free(fs_rec(s)->data);
        if (!faulted) break;
        faults++;
    }
    free(fs_rec(base)->data);
    EXPECT_GT(faults, 50);
}

}  // namespace
