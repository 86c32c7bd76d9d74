// The cryptolib module: AES-128 and AES-256 in ECB and CBC modes through
// mbedTLS. The AES context is kept inside the object; its key schedule is
// made at the first use, which also fixes the object's direction.
#include <mbedtls/aes.h>
#include <cstring>

#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"

// Implements an AES object whose constructor checks and copies the key and IV, and whose two
// methods both run through kl_aes_process. That function checks the buffers, picks the output,
// prepares the context on the first call and then runs the cipher in the stored mode. The calls on
// one object share its context, IV and state byte, so in CBC mode their order matters: each call
// continues the chain left by the one before.
enum : uint8_t { KL_AES_ECB = 1, KL_AES_CBC = 2, KL_AES_MODE_MASK = 0x3f };
enum : uint8_t { KL_AES_UNUSED = 0, KL_AES_ENCRYPT = 1, KL_AES_DECRYPT = 2 };

struct kl_aes_obj_t {
    kl_objhead_t base;
    // Not initialised by the constructor; valid only once the direction bits in state are
    // non-zero.
    mbedtls_aes_context ctx;
    uint8_t key[32];
    // In bytes, 16 or 32.
    uint8_t key_len;
    // The CBC chaining value, which mbedTLS overwrites on each call; unused in ECB mode.
    uint8_t iv[16];
    uint8_t state;      // mode in bits 0-5, direction in bits 6-7
};

extern const kl_type_t kl_type_cryptolib_aes;

static kl_value_t kl_aes_make(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(2, 3, false));
    kl_int_t mode = kl_value_to_int(args[1]);
    if (mode != KL_AES_ECB && mode != KL_AES_CBC) kl_throw_value_error("mode");
    kl_bufview_t key;
    kl_value_get_view(args[0], &key, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    if (key.len != 16 && key.len != 32) kl_throw_value_error(KL_MSG("key"));
    kl_bufview_t iv = {nullptr, 0, 0};
    // None counts as no IV. ECB accepts an IV but still requires 16 bytes, while CBC cannot go
    // without one.
    if (n_pos > 2 && args[2] != KL_NONE) {
        kl_value_get_view(args[2], &iv, KL_VIEW_READ | KL_VIEW_OR_RAISE);
        if (iv.len != 16) kl_throw_value_error("IV");
    } else if (mode == KL_AES_CBC) {
        kl_throw_value_error("IV");
    }
    kl_value_t obj = kl_new_instance(sizeof(kl_aes_obj_t), type);
    kl_aes_obj_t *a = kl_ptr<kl_aes_obj_t>(obj);
    // Key and IV are copied, so later changes to the caller's buffers do not reach the object.
    memcpy(a->key, key.buf, key.len);
    a->key_len = (uint8_t)key.len;
    if (iv.buf != nullptr) memcpy(a->iv, iv.buf, 16);
    // Leaves the direction bits zero, which is KL_AES_UNUSED.
    a->state = (uint8_t)mode;
    return obj;
}

// encrypt(in[, out]) and decrypt(in[, out]).
static kl_value_t kl_aes_process(size_t n, const kl_value_t *args, uint8_t direction) {
    // Must come before the cast below, which reads the argument as an AES object.
    if (kl_type_of(args[0]) != &kl_type_cryptolib_aes) kl_throw_type_mismatch(args[0]);
    kl_aes_obj_t *a = kl_ptr<kl_aes_obj_t>(args[0]);
    kl_bufview_t in;
    kl_value_get_view(args[1], &in, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    // No padding is added or removed. Empty input passes and still fixes the direction.
    if (in.len % 16 != 0) kl_throw_value_error("blksize % 16");
    kl_value_t result;
    uint8_t *out;
    if (n > 2) {
        kl_bufview_t ov;
        kl_value_get_view(args[2], &ov, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
        // A longer buffer is accepted; only the first in.len bytes are written, and the caller's
        // own object is returned.
        if (ov.len < in.len) kl_throw_value_error(KL_MSG("output too small"));
        result = args[2];
        out = static_cast<uint8_t *>(ov.buf);
    } else {
        result = kl_strobj_copy_new(&kl_type_bytes, nullptr, in.len);
        out = const_cast<uint8_t *>(kl_ptr<kl_heapstr_t>(result)->data);
    }
    uint8_t used = a->state >> 6;
    if (used == KL_AES_UNUSED) {
        mbedtls_aes_init(&a->ctx);
        if (direction == KL_AES_ENCRYPT) {
            // mbedTLS takes the key size in bits: 16 bytes become 128.
            mbedtls_aes_setkey_enc(&a->ctx, a->key, 8u * a->key_len);
        } else {
            mbedtls_aes_setkey_dec(&a->ctx, a->key, 8u * a->key_len);
        }
        // Keeps the mode while recording the direction: CBC (2) with encryption (1 << 6) becomes
        // 0x42.
        a->state = (uint8_t)((a->state & KL_AES_MODE_MASK) | (direction << 6));
    } else if (used != direction) {
        // The context holds the key schedule for one direction only, so the other needs a new
        // object, in ECB mode too.
        kl_throw_value_error(KL_MSG("can't encrypt & decrypt"));
    }
    int op = direction == KL_AES_ENCRYPT ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    const uint8_t *src = static_cast<const uint8_t *>(in.buf);
    if ((a->state & KL_AES_MODE_MASK) == KL_AES_ECB) {
        // Each block is handled independently, so no chaining value is carried over.
        for (size_t i = 0; i < in.len; i += 16) mbedtls_aes_crypt_ecb(&a->ctx, op, src + i, out + i);
    } else {
        mbedtls_aes_crypt_cbc(&a->ctx, op, in.len, a->iv, src, out);
    }
    return result;
}

static kl_value_t kl_aes_encrypt(size_t n, const kl_value_t *args) { return kl_aes_process(n, args, KL_AES_ENCRYPT); }
static kl_value_t kl_aes_decrypt(size_t n, const kl_value_t *args) { return kl_aes_process(n, args, KL_AES_DECRYPT); }

// The argument counts include the AES object itself, so callers pass the input and optionally an
// output buffer.
static KL_CFUNC_VAR(kl_aes_encrypt_obj, 2, 3, kl_aes_encrypt);
static KL_CFUNC_VAR(kl_aes_decrypt_obj, 2, 3, kl_aes_decrypt);

static constinit const kl_hashmap_slot_t kl_aes_member_table[] = {
    KL_MEMBER(KLQ_encrypt, kl_aes_encrypt_obj),
    KL_MEMBER(KLQ_decrypt, kl_aes_decrypt_obj),
};
static constinit const kl_dict_rec_t kl_aes_members = KL_CONST_DICT_INIT(kl_aes_member_table);

KL_TYPE(kl_type_cryptolib_aes, KLQ_aes, 0, (construct, kl_aes_make), (members, &kl_aes_members));

static constinit const kl_hashmap_slot_t kl_cryptolib_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_cryptolib)},
    KL_MEMBER(KLQ_aes, kl_type_cryptolib_aes),
};
extern const kl_module_t kl_module_cryptolib;
KL_MODULE(kl_module_cryptolib, kl_cryptolib_module_table);
