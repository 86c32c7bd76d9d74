// The one place that knows which mbedTLS generation the tls module is built
// against (Debian's 2.28): calls whose signatures or fields differ between
// generations are reached through these wrappers only.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>

#if MBEDTLS_VERSION_MAJOR != 2
#error "the tls module is written for mbedTLS 2.x"
#endif

#define KL_TLS_VERSION_TEXT MBEDTLS_VERSION_STRING_FULL

// 2.x parses keys without a random generator.
inline int kl_tls_pk_parse_key(mbedtls_pk_context *pk, const unsigned char *key, size_t len,
                               int (*f_rng)(void *, unsigned char *, size_t), void *p_rng) {
    (void)f_rng;
    (void)p_rng;
    return mbedtls_pk_parse_key(pk, key, len, nullptr, 0);
}

inline bool kl_tls_handshake_over(const mbedtls_ssl_context *ssl) {
    return ssl->state == MBEDTLS_SSL_HANDSHAKE_OVER;
}

inline int kl_tls_endpoint(const mbedtls_ssl_config *conf) { return conf->endpoint; }

// Freeing a connection reads its configuration; a connection freed after its
// context was (the collector may finalise them in either order) is pointed
// at a blank configuration first.
inline void kl_tls_detach_config(mbedtls_ssl_context *ssl, const mbedtls_ssl_config *blank) {
    ssl->conf = blank;
}
