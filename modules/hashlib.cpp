// The hashlib module: incremental SHA-256, SHA-1 and MD5 digests computed by
// mbedTLS, whose context lives inside the hash object on the collected heap.
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>

#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// The calls of one algorithm.
struct kl_hash_algo_t {
    // Bytes that finish writes: 32, 20 or 16 in the records below. The digest object is allocated
    // with exactly this length.
    size_t digest_size;
    // The context is passed untyped, so one record type can describe all three algorithms.
    void (*setup)(void *ctx);
    void (*update)(void *ctx, const uint8_t *data, size_t len);
    void (*finish)(void *ctx, uint8_t *out);
};

template <typename Ctx>
struct kl_hash_obj_t {
    kl_objhead_t base;
    // Set to 1 by digest and never set back here. The constructor does not write it, so a new
    // instance must arrive with 0.
    uint8_t finished;
    Ctx ctx;
};

// The calls of one mbedTLS context type, as the record's plain functions.
template <typename Ctx, void (*Init)(Ctx *), int (*Starts)(Ctx *)>
static void kl_hash_setup_fn(void *c) {
    // mbedTLS wants a context initialised before it is started.
    Init(static_cast<Ctx *>(c));
    Starts(static_cast<Ctx *>(c));
}
template <typename Ctx, int (*Update)(Ctx *, const unsigned char *, size_t)>
static void kl_hash_update_fn(void *c, const uint8_t *d, size_t n) {
    Update(static_cast<Ctx *>(c), d, n);
}
template <typename Ctx, int (*Finish)(Ctx *, unsigned char *), void (*Free)(Ctx *)>
static void kl_hash_finish_fn(void *c, uint8_t *out) {
    Finish(static_cast<Ctx *>(c), out);
    // Runs after Finish because freeing wipes the context; by then the digest is already in out.
    if (Free != nullptr) Free(static_cast<Ctx *>(c));
}

// The 0 selects SHA-256 rather than SHA-224. The wrapper gives the call the one-argument shape
// that Starts requires.
static int kl_sha256_starts(mbedtls_sha256_context *ctx) { return mbedtls_sha256_starts_ret(ctx, 0); }

// Expands in the field order setup, update, finish, so it must directly follow digest_size in a
// record.
#define KL_HASH_CALLS(Ctx, init, starts, update, finish, free) \
    kl_hash_setup_fn<Ctx, init, starts>, kl_hash_update_fn<Ctx, update>, kl_hash_finish_fn<Ctx, finish, free>

// The SHA-256 context is kept as it is after the digest; the other two are
// cleared.
static constexpr kl_hash_algo_t kl_hash_sha256 = {
    32, KL_HASH_CALLS(mbedtls_sha256_context, mbedtls_sha256_init, kl_sha256_starts, mbedtls_sha256_update_ret,
                      mbedtls_sha256_finish_ret, nullptr)};
static constexpr kl_hash_algo_t kl_hash_sha1 = {
    20, KL_HASH_CALLS(mbedtls_sha1_context, mbedtls_sha1_init, mbedtls_sha1_starts_ret, mbedtls_sha1_update_ret,
                      mbedtls_sha1_finish_ret, mbedtls_sha1_free)};
static constexpr kl_hash_algo_t kl_hash_md5 = {
    16, KL_HASH_CALLS(mbedtls_md5_context, mbedtls_md5_init, mbedtls_md5_starts_ret, mbedtls_md5_update_ret,
                      mbedtls_md5_finish_ret, mbedtls_md5_free)};

extern const kl_type_t kl_type_hashlib_sha256, kl_type_hashlib_sha1, kl_type_hashlib_md5;

// The algorithm of a hash object; TypeError for any other value.
static const kl_hash_algo_t *kl_hash_algo_of(kl_value_t v) {
    const kl_type_t *t = kl_type_of(v);
    if (t == &kl_type_hashlib_sha256) return &kl_hash_sha256;
    if (t == &kl_type_hashlib_sha1) return &kl_hash_sha1;
    if (t == &kl_type_hashlib_md5) return &kl_hash_md5;
    kl_throw_type_mismatch(v);
}

// Every context starts at the same offset, so one record layout serves all
// three for the finished flag and the context address.
static_assert(offsetof(kl_hash_obj_t<mbedtls_sha256_context>, ctx) ==
              offsetof(kl_hash_obj_t<mbedtls_md5_context>, ctx));
static_assert(offsetof(kl_hash_obj_t<mbedtls_sha1_context>, ctx) ==
              offsetof(kl_hash_obj_t<mbedtls_md5_context>, ctx));
// Stands for a hash object of any algorithm, but only up to the address of ctx. The contexts
// differ in size, so allocation uses the exact kl_hash_obj_t<Ctx> instead.
typedef kl_hash_obj_t<mbedtls_sha256_context> kl_hash_any_t;

// Common entry of update and digest: the type is checked before the cast, then a finished hash is
// refused. A second digest therefore raises ValueError, just as a late update does.
static kl_hash_any_t *kl_hash_open(kl_value_t self, const kl_hash_algo_t **algo) {
    *algo = kl_hash_algo_of(self);
    kl_hash_any_t *h = kl_ptr<kl_hash_any_t>(self);
    if (h->finished) kl_throw_value_error(KL_MSG("hash is final"));
    return h;
}

static kl_value_t kl_hash_update(kl_value_t self, kl_value_t data) {
    const kl_hash_algo_t *algo;
    kl_hash_any_t *h = kl_hash_open(self, &algo);
    kl_bufview_t v;
    // An argument without a readable buffer raises here, before the context has changed.
    kl_value_get_view(data, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    algo->update(&h->ctx, static_cast<const uint8_t *>(v.buf), v.len);
    return KL_NONE;
}

static kl_value_t kl_hash_digest(kl_value_t self) {
    const kl_hash_algo_t *algo;
    kl_hash_any_t *h = kl_hash_open(self, &algo);
    // Allocated before the flag is set: if this raises, the hash is still open and its context
    // untouched. The null source leaves the bytes for finish to fill.
    kl_value_t r = kl_strobj_copy_new(&kl_type_bytes, nullptr, algo->digest_size);
    kl_heapstr_t *s = kl_ptr<kl_heapstr_t>(r);
    h->finished = 1;
    algo->finish(&h->ctx, const_cast<uint8_t *>(s->data));
    return r;
}

// Instantiated per context type so that the object has room for its own context.
template <typename Ctx>
static kl_value_t kl_hash_make(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(0, 1, false));
    kl_value_t obj = kl_new_instance(sizeof(kl_hash_obj_t<Ctx>), type);
    // Chosen by the object's type, not by Ctx, so each type below must name the constructor of its
    // own context; otherwise setup could write past the object.
    const kl_hash_algo_t *algo = kl_hash_algo_of(obj);
    algo->setup(&kl_ptr<kl_hash_obj_t<Ctx>>(obj)->ctx);
    // Needs the context started above. Initial data is just a first update: sha256(b"ab") followed
    // by update(b"c") digests b"abc".
    if (n_pos == 1) kl_hash_update(obj, args[0]);
    return obj;
}

static KL_CFUNC_2(kl_hash_update_obj, kl_hash_update);
static KL_CFUNC_1(kl_hash_digest_obj, kl_hash_digest);

// One table serves all three types, since the methods find the algorithm from self on each call.
static constinit const kl_hashmap_slot_t kl_hash_member_table[] = {
    KL_MEMBER(KLQ_update, kl_hash_update_obj),
    KL_MEMBER(KLQ_digest, kl_hash_digest_obj),
};
static constinit const kl_dict_rec_t kl_hash_members = KL_CONST_DICT_INIT(kl_hash_member_table);

KL_TYPE(kl_type_hashlib_sha256, KLQ_sha256, 0, (construct, kl_hash_make<mbedtls_sha256_context>),
        (members, &kl_hash_members));
KL_TYPE(kl_type_hashlib_sha1, KLQ_sha1, 0, (construct, kl_hash_make<mbedtls_sha1_context>),
        (members, &kl_hash_members));
KL_TYPE(kl_type_hashlib_md5, KLQ_md5, 0, (construct, kl_hash_make<mbedtls_md5_context>),
        (members, &kl_hash_members));

// The types themselves are the members, so calling hashlib.sha256 runs its constructor.
static constinit const kl_hashmap_slot_t kl_hashlib_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_hashlib)},
    KL_MEMBER(KLQ_sha256, kl_type_hashlib_sha256),
    KL_MEMBER(KLQ_sha1, kl_type_hashlib_sha1),
    KL_MEMBER(KLQ_md5, kl_type_hashlib_md5),
};
extern const kl_module_t kl_module_hashlib;
KL_MODULE(kl_module_hashlib, kl_hashlib_module_table);
