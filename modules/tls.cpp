// The tls module: TLS client and server connections over any stream object,
// by mbedTLS. A context holds the library's configuration, generator,
// certificate chains and key inside its own heap record; a connection holds
// its context, so everything the library's memory points at stays reachable.
//
// Nothing unwinds through the library: the stream callbacks and the verify
// hook run Python code under a guard, report a failure (or "try again") to
// the library and keep the exception, which is raised once the library call
// has returned.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/binary.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/nlr.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/str.h"
#include "core/stream.h"
#include "modules/tls_compat.h"
#include "modules/tls_errors.h"
#include "port/port.h"

// Wraps a stream object in TLS. Wrapping ties a new connection to a context and either runs the
// handshake at once or leaves it to later reads and writes. Plain bytes pass through
// kl_tls_socket_read and kl_tls_socket_write, while mbedTLS moves the encrypted ones through
// kl_tls_bio. After a read or write the order is fixed: raise a kept exception, run the checks
// after the handshake, then judge the result code. The live flag in each record tells whether its
// library structures may still be used, and poll_mask carries a direction from a failed read or
// write to the next poll.
struct kl_tls_context_t {
    kl_objhead_t base;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context ctr_drbg;
    // Filled with the addresses of other members (ctr_drbg, cacert, cert, pkey) and of the cipher
    // list, so this record must stay where it is while a connection uses the configuration.
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cacert;
    mbedtls_x509_crt cert;
    mbedtls_pk_context pkey;
    kl_int_t authmode;          // as set; a client verifies under CERT_OPTIONAL too
    int *ciphersuites;          // zero-terminated, on the heap; null: the library's list
    kl_value_t verify_callback; // None when unset
    // Kept here and not on the connection because the context is the pointer that
    // kl_tls_verify_hook receives; kl_tls_raise_pending looks in both records.
    kl_value_t pending_exc;     // raised by the verify callback during a handshake
    uint8_t live;               // the library's structures are initialised
};

// A new connection has sock and live set, and kl_tls_drop clears both for good. A connection that
// broke after its handshake still has both, with last_error set: it refuses reads and writes but
// can be closed.
struct kl_tls_socket_t {
    kl_objhead_t base;
    kl_tls_context_t *ctx;
    kl_value_t sock;            // null once closed
    mbedtls_ssl_context ssl;
    kl_uint_t poll_mask;        // the direction the protocol needs next
    int last_error;             // first fatal library error
    kl_value_t pending_exc;     // raised by the wrapped stream inside the library
    uint8_t live;               // ssl is set up and not yet freed
    uint8_t checked;            // the checks after the handshake are done
    uint8_t peer_closed;        // the peer's close-notify arrived: reads give the end
};

extern const kl_type_t kl_type_tls_context, kl_type_tls_socket;

// A configuration with nothing set: what a connection is pointed at before
// it is freed, so that freeing never reads a context already finalised.
static mbedtls_ssl_config kl_tls_blank_conf;

constexpr int KL_EBADF = 9, KL_ENOMEM = 12;

// ---------------------------------------------------------------------------
// Error texts and the error mapping

template <size_t N>
static const char *kl_tls_error_name(const kl_tls_error_name_t (&table)[N], unsigned code) {
    // Binary search over the half-open range from lo to hi, so a table has to be sorted by
    // ascending code. An entry out of order could be missed and its code reported as unknown.
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].code == code) return table[mid].name;
        if (table[mid].code < code) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

static void kl_tls_text_add(char *buf, size_t size, size_t *len, const char *part) {
    size_t n = strlen(part);
    // One byte is kept for the closing zero. With size 80 and 70 characters in place, a part of 20
    // is cut to 80 - 1 - 70 = 9, which leaves len at 79; further parts are then dropped.
    if (*len + 1 >= size) return;
    if (n > size - 1 - *len) n = size - 1 - *len;
    memcpy(buf + *len, part, n);
    *len += n;
    buf[*len] = 0;
}

static void kl_tls_text_add_name(char *buf, size_t size, size_t *len, const char *name, unsigned code) {
    kl_tls_text_add(buf, size, len, "MBEDTLS_ERR_");
    if (name != nullptr) {
        kl_tls_text_add(buf, size, len, name);
    } else {
        char unknown[24];
        snprintf(unknown, sizeof unknown, "UNKNOWN (0x%04X)", code);
        kl_tls_text_add(buf, size, len, unknown);
    }
}

void kl_tls_error_text(int code, char *buf, size_t size) {
    if (size == 0) return;
    buf[0] = 0;
    size_t len = 0;
    // mbedTLS adds a high-level code (bits 7 and up) and a low-level one (bits 0 to 6) into one
    // negative number. For -0x3B62 the split gives high 0x3B00 and low 0x62, and the text becomes
    // two names joined by a plus sign.
    unsigned c = (unsigned)(code < 0 ? -code : code);
    unsigned high = c & 0xFF80, low = c & 0x7F;
    if (high == 0x7780) {
        kl_tls_text_add(buf, size, &len, "MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE");
        return;
    }
    if (high != 0) kl_tls_text_add_name(buf, size, &len, kl_tls_error_name(kl_tls_errors_high, high), high);
    if (low != 0) {
        if (high != 0) kl_tls_text_add(buf, size, &len, "+");
        kl_tls_text_add_name(buf, size, &len, kl_tls_error_name(kl_tls_errors_low, low), low);
    }
}

// Turns a library result into a Python exception, special cases first. Numbers from -1 to -255 are
// taken as errno values, which is how a stream failure that kl_tls_bio reported as -err comes
// back: -9 becomes OSError(9). The rest become an OSError with the code and its text, or the code
// alone if there is no memory for the text.
[[noreturn]] static void kl_tls_raise_error(int code) {
    if (code == MBEDTLS_ERR_SSL_ALLOC_FAILED) kl_throw_os_error(KL_ENOMEM);
    if (code == MBEDTLS_ERR_PK_BAD_INPUT_DATA) kl_throw_value_error(KL_MSG("invalid key"));
    if (code == MBEDTLS_ERR_X509_BAD_INPUT_DATA) kl_throw_value_error(KL_MSG("invalid cert"));
    if (code >= -255 && code <= -1) kl_throw_os_error(-code);
    char *text = static_cast<char *>(kl_mem_try_alloc(80));
    if (text == nullptr) kl_throw_os_error(code);
    kl_tls_error_text(code, text, 80);
    kl_value_t args[2] = {kl_small(code), kl_str_make(text, strlen(text))};
    kl_throw(kl_exc_construct(&kl_type_OSError, 2, 0, args));
}

// Fits only calls where zero is the sole success; the certificate parser may also succeed with a
// positive result, so kl_tls_parse_certs judges it on its own.
static void kl_tls_check(int ret) {
    if (ret != 0) kl_tls_raise_error(ret);
}

// ---------------------------------------------------------------------------
// Context

static kl_tls_context_t *kl_tls_ctx_arg(kl_value_t v) {
    if (kl_type_of(v) != &kl_type_tls_context) kl_throw_type_mismatch(v);
    kl_tls_context_t *c = kl_ptr<kl_tls_context_t>(v);
    if (!c->live) kl_throw_value_error(KL_MSG("context is freed"));
    return c;
}

static bool kl_tls_is_client(const kl_tls_context_t *c) { return kl_tls_endpoint(&c->conf) == MBEDTLS_SSL_IS_CLIENT; }

// A client verifies the server under CERT_OPTIONAL as under CERT_REQUIRED:
// the library would only record a failure.
static void kl_tls_apply_authmode(kl_tls_context_t *c) {
    // The change is made on a local copy, so verify_mode reads back as the program set it. The
    // endpoint is read from conf, so this must run after mbedtls_ssl_config_defaults.
    int mode = (int)c->authmode;
    if (kl_tls_is_client(c) && mode == MBEDTLS_SSL_VERIFY_OPTIONAL) mode = MBEDTLS_SSL_VERIFY_REQUIRED;
    mbedtls_ssl_conf_authmode(&c->conf, mode);
}

// Called by the library for certificates of the peer's chain. A non-zero answer from the callback
// adds a failure flag and a zero answer clears none, so the callback can refuse a certificate but
// cannot accept one that the library refused. An exception stops the verification with a fatal
// code and waits in pending_exc.
static int kl_tls_verify_hook(void *p, mbedtls_x509_crt *crt, int depth, uint32_t *flags) {
    kl_tls_context_t *c = static_cast<kl_tls_context_t *>(p);
    if (c->verify_callback == KL_NONE) return 0;
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        // The view is over a copy of the certificate on the heap: a view the
        // callback keeps must not read the library's memory once freed.
        kl_value_t copy = kl_bytearray_copy(crt->raw.len, crt->raw.p);
        kl_value_t view = KL_TYPE_SLOT(&kl_type_memoryview, construct)(&kl_type_memoryview, 1, 0, &copy);
        kl_int_t r = kl_value_to_int(kl_invoke2(c->verify_callback, view, kl_small(depth)));
        kl_guard_pop();
        if (r != 0) *flags |= MBEDTLS_X509_BADCERT_OTHER;
        return 0;
    }
    c->pending_exc = guard.value;
    return MBEDTLS_ERR_X509_FATAL_ERROR;
}

static void kl_tls_ctx_free(kl_tls_context_t *c) {
    if (!c->live) return;
    // Cleared first, so that a second call returns at once and connections of this context can see
    // that the configuration is gone.
    c->live = 0;
    mbedtls_pk_free(&c->pkey);
    mbedtls_x509_crt_free(&c->cert);
    mbedtls_x509_crt_free(&c->cacert);
    mbedtls_ctr_drbg_free(&c->ctr_drbg);
    mbedtls_entropy_free(&c->entropy);
    mbedtls_ssl_config_free(&c->conf);
    c->ciphersuites = nullptr;
}

static kl_value_t kl_tls_ctx_make(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_args_check(n_pos, n_kw, kl_argsig(1, 1, false));
    kl_int_t protocol = kl_value_to_int(args[0]);
    kl_value_t obj = kl_new_instance_final(sizeof(kl_tls_context_t), type);
    kl_tls_context_t *c = kl_ptr<kl_tls_context_t>(obj);
    memset(reinterpret_cast<uint8_t *>(c) + sizeof(kl_objhead_t), 0, sizeof(*c) - sizeof(kl_objhead_t));
    c->verify_callback = KL_NONE;
    c->pending_exc = KL_NULL;
    mbedtls_ssl_config_init(&c->conf);
    mbedtls_entropy_init(&c->entropy);
    mbedtls_ctr_drbg_init(&c->ctr_drbg);
    mbedtls_x509_crt_init(&c->cacert);
    mbedtls_x509_crt_init(&c->cert);
    mbedtls_pk_init(&c->pkey);
    // Set once all structures are initialised and before the first library step that can raise. If
    // seeding or the defaults fail, kl_tls_ctx_free still finds a record it can free.
    c->live = 1;
    static const unsigned char personal[4] = {'k', 'l', 't', 0};
    kl_tls_check(mbedtls_ctr_drbg_seed(&c->ctr_drbg, mbedtls_entropy_func, &c->entropy, personal, sizeof personal));
    kl_tls_check(mbedtls_ssl_config_defaults(&c->conf, (int)protocol, MBEDTLS_SSL_TRANSPORT_STREAM,
                                             MBEDTLS_SSL_PRESET_DEFAULT));
    // A client starts out demanding a verified server, so it needs load_verify_locations or
    // another verify_mode before a handshake can succeed; a server asks its clients for no
    // certificate.
    c->authmode = protocol == MBEDTLS_SSL_IS_CLIENT ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE;
    kl_tls_apply_authmode(c);
    mbedtls_ssl_conf_verify(&c->conf, kl_tls_verify_hook, c);
    mbedtls_ssl_conf_rng(&c->conf, mbedtls_ctr_drbg_random, &c->ctr_drbg);
    return obj;
}

// The bytes of a str or bytes argument as a zero-terminated heap copy; the
// length given to the parsers counts the zero only for PEM text.
static uint8_t *kl_tls_data_arg(kl_value_t v, size_t *len) {
    kl_bufview_t view;
    kl_value_get_view(v, &view, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    // mbedTLS takes input as PEM only if the last byte counted is zero, while DER is given its
    // exact length. A PEM text of 1200 bytes is thus passed as 1201, and a DER block of 600 as
    // 600. The caller releases the copy.
    uint8_t *copy = static_cast<uint8_t *>(kl_mem_alloc(view.len + 1));
    memcpy(copy, view.buf, view.len);
    copy[view.len] = 0;
    *len = view.len + (memmem(copy, view.len, "-----BEGIN", 10) != nullptr ? 1 : 0);
    return copy;
}

// Adds to the chain and does not replace it. mbedTLS keeps its own copy of the data, so the buffer
// can be released right after parsing, before the check that may raise.
static void kl_tls_parse_certs(mbedtls_x509_crt *chain, kl_value_t data) {
    size_t len;
    uint8_t *buf = kl_tls_data_arg(data, &len);
    int ret = mbedtls_x509_crt_parse(chain, buf, len);
    kl_mem_release(buf);
    // A positive result counts certificates skipped in a bundle.
    if (ret < 0) kl_throw_value_error(KL_MSG("invalid cert"));
}

static kl_value_t kl_tls_load_verify_locations(kl_value_t self, kl_value_t cadata) {
    kl_tls_context_t *c = kl_tls_ctx_arg(self);
    if (cadata == KL_NONE) kl_throw_value_error(KL_MSG("invalid cert"));
    kl_tls_parse_certs(&c->cacert, cadata);
    mbedtls_ssl_conf_ca_chain(&c->conf, &c->cacert, nullptr);
    return KL_NONE;
}

static kl_value_t kl_tls_load_cert_chain(kl_value_t self, kl_value_t cert, kl_value_t key) {
    kl_tls_context_t *c = kl_tls_ctx_arg(self);
    size_t len;
    uint8_t *buf = kl_tls_data_arg(key, &len);
    // The parser wants a freshly initialised key context, so a key loaded earlier is freed first.
    mbedtls_pk_free(&c->pkey);
    mbedtls_pk_init(&c->pkey);
    int ret = kl_tls_pk_parse_key(&c->pkey, buf, len, mbedtls_ctr_drbg_random, &c->ctr_drbg);
    kl_mem_release(buf);
    if (ret != 0) kl_throw_value_error(KL_MSG("invalid key"));
    kl_tls_parse_certs(&c->cert, cert);
    kl_tls_check(mbedtls_ssl_conf_own_cert(&c->conf, &c->cert, &c->pkey));
    return KL_NONE;
}

// Translates names into the zero-terminated id list that mbedTLS expects; two names give three
// ints. The new list is put in place only after each name was found, so an unknown name leaves the
// earlier choice in force. mbedTLS stores the address and not a copy, which is why the context has
// to hold the list.
static kl_value_t kl_tls_set_ciphers(kl_value_t self, kl_value_t names) {
    kl_tls_context_t *c = kl_tls_ctx_arg(self);
    size_t n;
    kl_value_t *items;
    kl_value_items(names, &n, &items);
    if (n == 0) kl_tls_raise_error(MBEDTLS_ERR_SSL_BAD_CONFIG);
    int *ids = static_cast<int *>(kl_mem_alloc((n + 1) * sizeof(int)));
    for (size_t i = 0; i < n; i++) {
        ids[i] = mbedtls_ssl_get_ciphersuite_id(kl_str_cstr(items[i]));
        if (ids[i] == 0) kl_tls_raise_error(MBEDTLS_ERR_SSL_BAD_CONFIG);
    }
    ids[n] = 0;
    c->ciphersuites = ids;
    mbedtls_ssl_conf_ciphersuites(&c->conf, ids);
    return KL_NONE;
}

// Lists what the library supports, not what set_ciphers chose; the context is looked at only to
// refuse a wrong or freed one.
static kl_value_t kl_tls_get_ciphers(kl_value_t self) {
    kl_tls_ctx_arg(self);
    kl_value_t list = kl_list_make(0, nullptr);
    for (const int *id = mbedtls_ssl_list_ciphersuites(); *id != 0; id++) {
        const char *name = mbedtls_ssl_get_ciphersuite_name(*id);
        kl_list_push(list, kl_str_make(name, strlen(name)));
    }
    return list;
}

static kl_value_t kl_tls_ctx_del(kl_value_t self) {
    kl_tls_ctx_free(kl_ptr<kl_tls_context_t>(self));
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Connection: the stream callbacks

// One direction of the library's stream callbacks: the wrapped stream's
// read or write under a guard. "Would block" and a kept exception both
// report "try again" (the library keeps its state), other errors -errno.
template <bool Writing>
static int kl_tls_bio(void *p, unsigned char *buf, size_t len) {
    kl_tls_socket_t *s = static_cast<kl_tls_socket_t *>(p);
    constexpr int again = Writing ? MBEDTLS_ERR_SSL_WANT_WRITE : MBEDTLS_ERR_SSL_WANT_READ;
    if (s->sock == KL_NULL) return -KL_EBADF;
    int err = 0;
    kl_uint_t r;
    kl_guard_t guard;
    if (kl_guard_push(&guard) == 0) {
        const kl_stream_ops_t *ops = kl_stream_ops_of(s->sock, Writing ? KL_STREAM_NEED_WRITE : KL_STREAM_NEED_READ);
        r = Writing ? ops->write(s->sock, buf, len, &err) : ops->read(s->sock, buf, len, &err);
        kl_guard_pop();
    } else {
        // In a read, write or handshake, kl_tls_raise_pending runs right after the library call,
        // so the exception is raised before this code could be taken for EAGAIN.
        s->pending_exc = guard.value;
        return again;
    }
    if (r == KL_STREAM_ERROR) return err == KL_EAGAIN ? again : -err;
    // A read of 0 is passed on as it is, and the library takes it as the end of the stream.
    return (int)r;
}

static int kl_tls_bio_send(void *p, const unsigned char *buf, size_t len) {
    return kl_tls_bio<true>(p, const_cast<unsigned char *>(buf), len);
}

static int kl_tls_bio_recv(void *p, unsigned char *buf, size_t len) { return kl_tls_bio<false>(p, buf, len); }

// ---------------------------------------------------------------------------
// Connection: life and failures

static void kl_tls_sock_free(kl_tls_socket_t *s) {
    if (!s->live) return;
    s->live = 0;
    if (!s->ctx->live) kl_tls_detach_config(&s->ssl, &kl_tls_blank_conf);
    mbedtls_ssl_free(&s->ssl);
}

// Does not close the wrapped stream: a caller that wants it closed must take s->sock first, as the
// close request does. Afterwards reads and writes give EBADF and a poll gives KL_POLL_INVALID.
static void kl_tls_drop(kl_tls_socket_t *s) {
    s->sock = KL_NULL;
    kl_tls_sock_free(s);
}

// The exception a callback kept during the last library call, if any.
static void kl_tls_raise_pending(kl_tls_socket_t *s) {
    // The stream's exception goes before the verify callback's. Both fields are cleared before the
    // throw, so neither can turn up after a later, unrelated library call.
    kl_value_t exc = s->pending_exc;
    if (exc == KL_NULL) exc = s->ctx->pending_exc;
    s->pending_exc = KL_NULL;
    s->ctx->pending_exc = KL_NULL;
    if (exc != KL_NULL) kl_throw(exc);
}

// The verification lines of a failed peer, or null.
static kl_value_t kl_tls_verify_text(kl_tls_socket_t *s) {
    uint32_t flags = mbedtls_ssl_get_verify_result(&s->ssl);
    // Zero means that verification found nothing wrong, and all ones that there is no result;
    // neither has lines to show. On null, kl_tls_fail falls back to the general error.
    if (flags == 0 || flags == (uint32_t)-1) return KL_NULL;
    char buf[256];
    int n = mbedtls_x509_crt_verify_info(buf, sizeof buf, "\n", flags);
    if (n <= 0) return KL_NULL;
    return kl_str_make(buf, strlen(buf));
}

[[noreturn]] static void kl_tls_fail(kl_tls_socket_t *s, int code) {
    // The text is read before the drop because it comes from the ssl structure that the drop
    // frees. With such text the failure is a ValueError; otherwise kl_tls_raise_error chooses the
    // exception.
    kl_value_t text = code == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED ? kl_tls_verify_text(s) : KL_NULL;
    kl_tls_drop(s);
    if (text != KL_NULL) kl_throw_with_arg(&kl_type_ValueError, text);
    kl_tls_raise_error(code);
}

// Once the handshake is over: a server under CERT_OPTIONAL takes a client
// without certificate but refuses one that failed verification.
static void kl_tls_after_handshake(kl_tls_socket_t *s) {
    // With the handshake left to reads and writes, this is called after each of them and does
    // nothing until the handshake is over; checked then makes the rest run once.
    if (s->checked || !kl_tls_handshake_over(&s->ssl)) return;
    s->checked = 1;
    if (kl_tls_is_client(s->ctx) || s->ctx->authmode != MBEDTLS_SSL_VERIFY_OPTIONAL) return;
    if (mbedtls_ssl_get_peer_cert(&s->ssl) == nullptr || mbedtls_ssl_get_verify_result(&s->ssl) == 0) return;
    mbedtls_ssl_send_alert_message(&s->ssl, MBEDTLS_SSL_ALERT_LEVEL_FATAL, MBEDTLS_SSL_ALERT_MSG_BAD_CERT);
    // Sending the alert may itself have failed in the stream; that exception is discarded so that
    // the certificate failure is the one reported.
    s->pending_exc = KL_NULL;
    kl_tls_fail(s, MBEDTLS_ERR_X509_CERT_VERIFY_FAILED);
}

// A failed read or write: "try again" becomes EAGAIN (with the direction
// the protocol needs when it is the other one); anything else is fatal.
static kl_uint_t kl_tls_io_error(kl_tls_socket_t *s, int r, int *errcode, bool reading) {
    if (r == MBEDTLS_ERR_SSL_WANT_READ || r == MBEDTLS_ERR_SSL_WANT_WRITE) {
        // A read that must first write, as can happen in a handshake, sets poll_mask to writable,
        // so that the next poll waits for the right direction. A read that wants to read leaves
        // the zero set by kl_tls_open_sock.
        bool same = (r == MBEDTLS_ERR_SSL_WANT_READ) == reading;
        if (!same) s->poll_mask = reading ? KL_POLL_WRITABLE : KL_POLL_READABLE;
        *errcode = KL_EAGAIN;
        return KL_STREAM_ERROR;
    }
    s->last_error = r;
    // A failure during the handshake drops the connection, except when the stream simply ended.
    // Otherwise the connection is kept with its error, so a later close still reaches the wrapped
    // stream.
    if (!kl_tls_handshake_over(&s->ssl) && r != MBEDTLS_ERR_SSL_CONN_EOF) {
        if (r == MBEDTLS_ERR_SSL_NO_CLIENT_CERTIFICATE) {
            mbedtls_ssl_send_alert_message(&s->ssl, MBEDTLS_SSL_ALERT_LEVEL_FATAL,
                                           MBEDTLS_SSL_ALERT_MSG_HANDSHAKE_FAILURE);
            s->pending_exc = KL_NULL;
        }
        kl_tls_fail(s, r);
    }
    kl_tls_raise_error(r);
}

static kl_tls_socket_t *kl_tls_open_sock(kl_value_t obj, int *errcode) {
    kl_tls_socket_t *s = kl_ptr<kl_tls_socket_t>(obj);
    // Each read or write works out its needed direction afresh. Below, a closed connection gives
    // an error number, while a broken one raises the error kept in last_error without entering the
    // library.
    s->poll_mask = 0;
    if (!s->live || !s->ctx->live) {
        *errcode = KL_EBADF;
        return nullptr;
    }
    if (s->last_error != 0) kl_tls_raise_error(s->last_error);
    return s;
}

static kl_uint_t kl_tls_socket_read(kl_value_t obj, void *buf, kl_uint_t size, int *errcode) {
    kl_tls_socket_t *s = kl_tls_open_sock(obj, errcode);
    if (s == nullptr) return KL_STREAM_ERROR;
    if (s->peer_closed) return 0;
    // The library finishes an open handshake inside this call, which is how
    // do_handshake_on_connect=False works. The checks after the handshake come before any data is
    // returned, so bytes from a refused client are not handed out.
    int r = mbedtls_ssl_read(&s->ssl, static_cast<unsigned char *>(buf), size);
    kl_tls_raise_pending(s);
    kl_tls_after_handshake(s);
    if (r == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
        s->peer_closed = 1;
        return 0;
    }
    if (r >= 0) return (kl_uint_t)r;
    return kl_tls_io_error(s, r, errcode, true);
}

static kl_uint_t kl_tls_socket_write(kl_value_t obj, const void *buf, kl_uint_t size, int *errcode) {
    kl_tls_socket_t *s = kl_tls_open_sock(obj, errcode);
    if (s == nullptr) return KL_STREAM_ERROR;
    // May take fewer bytes than given, and the count taken is returned. After a result that asks
    // to try again, mbedTLS expects the next call to repeat the same buffer and length.
    int r = mbedtls_ssl_write(&s->ssl, static_cast<const unsigned char *>(buf), size);
    kl_tls_raise_pending(s);
    kl_tls_after_handshake(s);
    if (r >= 0) return (kl_uint_t)r;
    return kl_tls_io_error(s, r, errcode, false);
}

static kl_uint_t kl_tls_socket_ioctl(kl_value_t obj, kl_uint_t request, uintptr_t arg, int *errcode) {
    kl_tls_socket_t *s = kl_ptr<kl_tls_socket_t>(obj);
    switch (request) {
        case KL_IOCTL_CLOSE: {
            kl_value_t sock = s->sock;
            if (sock == KL_NULL) return 0;
            // Tell the peer the stream ends here, when that can be done.
            if (s->live && s->ctx->live && s->last_error == 0 && kl_tls_handshake_over(&s->ssl))
                mbedtls_ssl_close_notify(&s->ssl);
            // A notice that could not be sent must not keep the stream from being closed, so its
            // exception is discarded.
            s->pending_exc = KL_NULL;
            kl_tls_drop(s);
            kl_stream_close_method(sock);
            return 0;
        }
        case KL_IOCTL_POLL: {
            if (s->sock == KL_NULL || !s->live || s->last_error != 0) return KL_POLL_INVALID;
            kl_uint_t req = arg;
            // The direction the protocol needs replaces the one asked for. If a read wanted to
            // write and the caller polls for readable, the stream is asked for writable; once it
            // is, the caller's own bits are added back below, so the caller wakes and tries its
            // read again.
            if (s->poll_mask != 0 && (req & (KL_POLL_READABLE | KL_POLL_WRITABLE)))
                req = (req & ~(kl_uint_t)(KL_POLL_READABLE | KL_POLL_WRITABLE)) | s->poll_mask;
            kl_uint_t extra = 0;
            // Bytes already buffered in the library no longer show on the stream, so polling the
            // stream alone could leave the caller waiting. If readable is all that was asked, the
            // answer is given at once; otherwise it is added to the stream's.
            if ((req & KL_POLL_READABLE) && mbedtls_ssl_check_pending(&s->ssl)) {
                if (req == KL_POLL_READABLE) return KL_POLL_READABLE;
                extra = KL_POLL_READABLE;
            }
            const kl_stream_ops_t *ops = kl_stream_ops_of(s->sock, KL_STREAM_NEED_IOCTL);
            kl_uint_t r = ops->ioctl(s->sock, KL_IOCTL_POLL, req, errcode);
            if (r == KL_STREAM_ERROR) return r;
            if (r & s->poll_mask) r |= arg & (KL_POLL_READABLE | KL_POLL_WRITABLE);
            return r | extra;
        }
        default:
            *errcode = KL_EINVAL;
            return KL_STREAM_ERROR;
    }
}

// ---------------------------------------------------------------------------
// Connection: creation and methods

static kl_value_t kl_tls_wrap_socket(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    static constinit const kl_argspec_t specs[] = {
        {KLQ_self, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_sock, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NONE}},
        {KLQ_server_side, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = false}},
        {KLQ_do_handshake_on_connect, KL_ARG_BOOL, KL_ARG_KW_ONLY, {.b = true}},
        {KLQ_server_hostname, KL_ARG_OBJ, KL_ARG_KW_ONLY, {.v = KL_NONE}},
    };
    kl_argval_t v[5];
    kl_args_parse(n, args, kw, 5, specs, v);
    kl_tls_context_t *c = kl_tls_ctx_arg(v[0].v);
    kl_value_t sock = v[1].v;
    kl_stream_ops_of(sock, KL_STREAM_NEED_READ | KL_STREAM_NEED_WRITE | KL_STREAM_NEED_IOCTL);
    // Refuses the two mixed cases: server_side=True with a client context, and server_side=False
    // with a server context.
    if (v[2].b == kl_tls_is_client(c))
        kl_throw_value_error(KL_MSG("server_side contradicts the context's protocol"));
    kl_value_t hostname = v[4].v;
    // Without a name the library cannot compare the certificate with the server the caller meant,
    // so a verifying client must give one; this holds for CERT_OPTIONAL as well.
    if (hostname == KL_NONE && kl_tls_is_client(c) && c->authmode != MBEDTLS_SSL_VERIFY_NONE)
        kl_throw_value_error(KL_MSG("CERT_REQUIRED requires server_hostname"));

    kl_value_t obj = kl_new_instance_final(sizeof(kl_tls_socket_t), &kl_type_tls_socket);
    kl_tls_socket_t *s = kl_ptr<kl_tls_socket_t>(obj);
    memset(reinterpret_cast<uint8_t *>(s) + sizeof(kl_objhead_t), 0, sizeof(*s) - sizeof(kl_objhead_t));
    s->ctx = c;
    s->sock = sock;
    s->pending_exc = KL_NULL;
    mbedtls_ssl_init(&s->ssl);
    s->live = 1;
    // The connection is freed on every way out but success.
    kl_guard_t guard;
    // The branch is taken when something below raises. kl_tls_fail may have dropped the connection
    // already, in which case the drop here frees nothing again.
    if (kl_guard_push(&guard) != 0) {
        kl_tls_drop(s);
        kl_unwind(guard.value);
    }
    kl_tls_check(mbedtls_ssl_setup(&s->ssl, &c->conf));
    if (hostname != KL_NONE) kl_tls_check(mbedtls_ssl_set_hostname(&s->ssl, kl_str_cstr(hostname)));
    mbedtls_ssl_set_bio(&s->ssl, s, kl_tls_bio_send, kl_tls_bio_recv, nullptr);
    if (v[3].b) {
        // Runs until the handshake ends, even over a non-blocking stream: a result that asks to
        // try again leads to a pause of half a millisecond and another round. Without the pause
        // such a stream would keep the processor busy.
        for (;;) {
            int r = mbedtls_ssl_handshake(&s->ssl);
            kl_tls_raise_pending(s);
            if (r == 0) break;
            if (r != MBEDTLS_ERR_SSL_WANT_READ && r != MBEDTLS_ERR_SSL_WANT_WRITE) {
                if (r == MBEDTLS_ERR_SSL_NO_CLIENT_CERTIFICATE) {
                    mbedtls_ssl_send_alert_message(&s->ssl, MBEDTLS_SSL_ALERT_LEVEL_FATAL,
                                                   MBEDTLS_SSL_ALERT_MSG_HANDSHAKE_FAILURE);
                    s->pending_exc = KL_NULL;
                }
                kl_tls_fail(s, r);
            }
            kl_pending_run(1);
            usleep(500);
        }
        kl_tls_after_handshake(s);
    }
    kl_guard_pop();
    return obj;
}

static kl_tls_socket_t *kl_tls_sock_arg(kl_value_t v) {
    if (kl_type_of(v) != &kl_type_tls_socket) kl_throw_type_mismatch(v);
    return kl_ptr<kl_tls_socket_t>(v);
}

static kl_value_t kl_tls_sock_setblocking(kl_value_t self, kl_value_t flag) {
    kl_tls_socket_t *s = kl_tls_sock_arg(self);
    if (s->sock == KL_NULL) kl_throw_os_error(KL_EBADF);
    kl_value_t pair[3];
    kl_method_get(s->sock, KLQ_setblocking, pair);
    pair[2] = flag;
    return kl_invoke_method(1, 0, pair);
}

static kl_value_t kl_tls_sock_cipher(kl_value_t self) {
    kl_tls_socket_t *s = kl_tls_sock_arg(self);
    if (!s->live) kl_throw_os_error(KL_EBADF);
    const char *name = mbedtls_ssl_get_ciphersuite(&s->ssl);
    const char *version = mbedtls_ssl_get_version(&s->ssl);
    // Before a handshake has finished there is no suite, which shows as an empty name.
    if (name == nullptr) name = "";
    kl_value_t items[2] = {kl_str_make(name, strlen(name)), kl_str_make(version, strlen(version))};
    return kl_tuple_make(2, items);
}

// The finaliser frees the library's connection and leaves the wrapped
// socket alone (it has a finaliser of its own).
static kl_value_t kl_tls_sock_del(kl_value_t self) {
    kl_tls_socket_t *s = kl_ptr<kl_tls_socket_t>(self);
    s->sock = KL_NULL;
    // Done whatever the state of the context, so that the free below does not read the context's
    // configuration.
    if (s->live) kl_tls_detach_config(&s->ssl, &kl_tls_blank_conf);
    kl_tls_sock_free(s);
    return KL_NONE;
}

// ---------------------------------------------------------------------------
// Records

static KL_CFUNC_1(kl_tls_ctx_del_obj, kl_tls_ctx_del);
static KL_CFUNC_1(kl_tls_get_ciphers_obj, kl_tls_get_ciphers);
static KL_CFUNC_2(kl_tls_set_ciphers_obj, kl_tls_set_ciphers);
static KL_CFUNC_3(kl_tls_load_cert_chain_obj, kl_tls_load_cert_chain);
static KL_CFUNC_2(kl_tls_load_verify_locations_obj, kl_tls_load_verify_locations);
static KL_CFUNC_VAR(kl_tls_wrap_socket_obj, 2, 2, kl_tls_wrap_socket);

// On a load dest[0] comes in null and takes the value; a mark in dest[1] sends the lookup on to
// the member table. On a store dest[0] holds the mark and dest[1] the value, and setting dest[0]
// to null reports it done. A delete, where dest[1] is null, is left unhandled.
static void kl_tls_ctx_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    kl_tls_context_t *c = kl_ptr<kl_tls_context_t>(obj);
    if (dest[0] == KL_NULL) {
        if (attr == KLQ_verify_mode) dest[0] = kl_small(c->authmode);
        else if (attr == KLQ_verify_callback) dest[0] = c->verify_callback;
        else if (attr == KLQ___del__) dest[0] = kl_obj(&kl_tls_ctx_del_obj), dest[1] = obj;
        else dest[1] = KL_MARK;  // the methods
        return;
    }
    if (dest[0] != KL_MARK || dest[1] == KL_NULL) return;
    if (attr == KLQ_verify_mode) {
        kl_int_t mode = kl_value_to_int(dest[1]);
        // Called for its check alone, because a new mode is written into the library's
        // configuration, which a freed context no longer has. The callback is just a field that
        // the hook reads at each certificate, so setting it needs no check and also affects
        // existing connections.
        kl_tls_ctx_arg(obj);
        c->authmode = mode;
        kl_tls_apply_authmode(c);
    } else if (attr == KLQ_verify_callback) {
        c->verify_callback = dest[1];
    } else {
        return;
    }
    dest[0] = KL_NULL;
}

static constinit const kl_hashmap_slot_t kl_tls_ctx_member_table[] = {
    KL_MEMBER(KLQ___del__, kl_tls_ctx_del_obj),
    KL_MEMBER(KLQ_get_ciphers, kl_tls_get_ciphers_obj),
    KL_MEMBER(KLQ_set_ciphers, kl_tls_set_ciphers_obj),
    KL_MEMBER(KLQ_load_cert_chain, kl_tls_load_cert_chain_obj),
    KL_MEMBER(KLQ_load_verify_locations, kl_tls_load_verify_locations_obj),
    KL_MEMBER(KLQ_wrap_socket, kl_tls_wrap_socket_obj),
};
static constinit const kl_dict_rec_t kl_tls_ctx_members = KL_CONST_DICT_INIT(kl_tls_ctx_member_table);

KL_TYPE(kl_type_tls_context, KLQ_SSLContext, 0, (construct, kl_tls_ctx_make), (attribute, kl_tls_ctx_attr),
        (members, &kl_tls_ctx_members));

static KL_CFUNC_2(kl_tls_sock_setblocking_obj, kl_tls_sock_setblocking);
static KL_CFUNC_1(kl_tls_sock_cipher_obj, kl_tls_sock_cipher);
static KL_CFUNC_1(kl_tls_sock_del_obj, kl_tls_sock_del);

static void kl_tls_sock_attr(kl_value_t obj, kl_qstr_t attr, kl_value_t *dest) {
    if (dest[0] != KL_NULL) return;
    if (attr == KLQ___del__) {
        dest[0] = kl_obj(&kl_tls_sock_del_obj);
        dest[1] = obj;
        return;
    }
    dest[1] = KL_MARK;
}

// The stream methods in this table are the shared ones; kl_tls_sock_ops gives them this type's
// read, write and ioctl.
static constinit const kl_hashmap_slot_t kl_tls_sock_member_table[] = {
    KL_MEMBER(KLQ_read, kl_stream_read_obj),
    KL_MEMBER(KLQ_readinto, kl_stream_readinto_obj),
    KL_MEMBER(KLQ_readline, kl_stream_readline_obj),
    KL_MEMBER(KLQ_write, kl_stream_write_obj),
    KL_MEMBER(KLQ_setblocking, kl_tls_sock_setblocking_obj),
    KL_MEMBER(KLQ_close, kl_stream_close_obj),
    KL_MEMBER(KLQ___del__, kl_tls_sock_del_obj),
    KL_MEMBER(KLQ_cipher, kl_tls_sock_cipher_obj),
    KL_MEMBER(KLQ___enter__, kl_stream_enter_obj),
    KL_MEMBER(KLQ___exit__, kl_stream_exit_obj),
};
static constinit const kl_dict_rec_t kl_tls_sock_members = KL_CONST_DICT_INIT(kl_tls_sock_member_table);

static constinit const kl_stream_ops_t kl_tls_sock_ops = {kl_tls_socket_read, kl_tls_socket_write,
                                                         kl_tls_socket_ioctl, 0};

KL_TYPE(kl_type_tls_socket, KLQ_SSLSocket, KL_TF_ITER_STREAM, (attribute, kl_tls_sock_attr),
        (protocol, &kl_tls_sock_ops), (members, &kl_tls_sock_members));

// The library's own version text.
static constinit kl_heapstr_t kl_tls_version_str = {
    {&kl_type_str}, 0, sizeof(KL_TLS_VERSION_TEXT) - 1, reinterpret_cast<const uint8_t *>(KL_TLS_VERSION_TEXT)};

// The constants are the library's own numbers, so protocol and verify_mode go to mbedTLS without
// translation.
static constinit const kl_hashmap_slot_t kl_tls_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_tls)},
    KL_MEMBER(KLQ_SSLContext, kl_type_tls_context),
    KL_MEMBER(KLQ_MBEDTLS_VERSION, kl_tls_version_str),
    {kl_qstr_value(KLQ_PROTOCOL_TLS_CLIENT), kl_small(MBEDTLS_SSL_IS_CLIENT)},
    {kl_qstr_value(KLQ_PROTOCOL_TLS_SERVER), kl_small(MBEDTLS_SSL_IS_SERVER)},
    {kl_qstr_value(KLQ_CERT_NONE), kl_small(MBEDTLS_SSL_VERIFY_NONE)},
    {kl_qstr_value(KLQ_CERT_OPTIONAL), kl_small(MBEDTLS_SSL_VERIFY_OPTIONAL)},
    {kl_qstr_value(KLQ_CERT_REQUIRED), kl_small(MBEDTLS_SSL_VERIFY_REQUIRED)},
};
extern const kl_module_t kl_module_tls;
KL_MODULE(kl_module_tls, kl_tls_module_table);
