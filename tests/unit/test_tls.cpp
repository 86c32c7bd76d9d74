// The tls module's error texts: both parts of a code named from the tables,
// the fatal-alert code alone, unknown parts, and cutting to the buffer.
#include <gtest/gtest.h>
#include <cstring>
#include <string>

void kl_tls_error_text(int code, char *buf, size_t size);

static std::string tls_text(int code, size_t size = 80) {
    char buf[80];
    memset(buf, 'x', sizeof buf);
    kl_tls_error_text(code, buf, size);
    EXPECT_EQ(buf[strnlen(buf, size)], 0);
    return buf;
}

TEST(TlsErrorText, Table) {
    struct Case {
        int code;
        size_t size;
        const char *text;
    } cases[] = {
        {-0x2700, 80, "MBEDTLS_ERR_X509_CERT_VERIFY_FAILED"},
        {-0x7780, 80, "MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE"},
        {-0x7781, 80, "MBEDTLS_ERR_SSL_FATAL_ALERT_MESSAGE"},
        // The installed library names -0x6E00 itself.
        {-0x6E00 - 0x21, 80, "MBEDTLS_ERR_SSL_BAD_HS_NEW_SESSION_TICKET+MBEDTLS_ERR_AES_BAD_INPUT_DATA"},
        {-0x5E80, 80, "MBEDTLS_ERR_SSL_BAD_CONFIG"},
        {-0x0021, 80, "MBEDTLS_ERR_AES_BAD_INPUT_DATA"},
        {-0x0080 - 0x7F, 80, "MBEDTLS_ERR_UNKNOWN (0x0080)+MBEDTLS_ERR_UNKNOWN (0x007F)"},
        {-0x2700, 13, "MBEDTLS_ERR_"},
        {-0x2700, 10, "MBEDTLS_E"},
        {-0x2700, 1, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(tls_text(c.code, c.size), c.text) << std::hex << -c.code;
}
