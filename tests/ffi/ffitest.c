/* Functions for the ffi tests and benchmarks: one per type code taking and
   returning that type, a few with mixed arguments, and callers of
   callbacks. */
#include <stdint.h>
#include <string.h>

int8_t t_b(int8_t x) { return (int8_t)(x + 1); }
uint8_t t_B(uint8_t x) { return (uint8_t)(x + 1); }
int16_t t_h(int16_t x) { return (int16_t)(x + 1); }
uint16_t t_H(uint16_t x) { return (uint16_t)(x + 1); }
int32_t t_i(int32_t x) { return x + 1; }
uint32_t t_I(uint32_t x) { return x + 1; }
int64_t t_l(int64_t x) { return x + 1; }
uint64_t t_L(uint64_t x) { return x + 1; }
int64_t t_q(int64_t x) { return x * 3; }
uint64_t t_Q(uint64_t x) { return x * 3; }
float t_f(float x) { return x * 2.5f; }
double t_d(double x) { return x / 3.0; }
/* The pointer codes: the address back, offset by a byte. */
const char *t_P(const char *p) { return p ? p + 1 : p; }
/* A text result: the argument without its first character, or null. */
const char *t_s(const char *p) { return p && *p ? p + 1 : 0; }
static int void_calls;
void t_v(void) { void_calls++; }
int t_void_calls(void) { return void_calls; }

int64_t two_to_32_plus_1(void) { return ((int64_t)1 << 32) + 1; }
const char *not_utf8(void) { return "\xff\xfe"; }
double mixed(int8_t a, double b, int64_t c, float d, uint16_t e) { return a + b + (double)c + d + e; }
int32_t sum_bytes(const uint8_t *p, int32_t n) {
    int32_t s = 0;
    for (int32_t i = 0; i < n; i++) s += p[i];
    return s;
}
void fill(uint8_t *p, int32_t n, uint8_t v) { memset(p, v, (size_t)n); }
int32_t nop(int32_t x) { return x; }
int32_t counter = 41;

/* Callers of callbacks. */
int32_t call_narrow(int32_t (*cb)(int8_t, int16_t, int32_t, uint8_t), int8_t a, int16_t b, int32_t c, uint8_t d) {
    return cb(a, b, c, d);
}
int64_t call_wide(int64_t (*cb)(int64_t, uint64_t), int64_t a, uint64_t b) { return cb(a, b); }
double call_double(double (*cb)(double), double x) { return cb(x); }
int32_t call_twice(int32_t (*cb)(int32_t), int32_t x) { return cb(cb(x)); }

static int32_t (*kept)(int32_t);
void keep(int32_t (*cb)(int32_t)) { kept = cb; }
int32_t call_kept(int32_t x) { return kept ? kept(x) : -1; }

/* Calls a callback from a thread of its own, which the interpreter does not
   know. */
#include <pthread.h>
struct thread_call { int32_t (*cb)(int32_t); int32_t x, r; };
static void *thread_body(void *arg) {
    struct thread_call *c = arg;
    c->r = c->cb(c->x);
    return 0;
}
int32_t call_in_thread(int32_t (*cb)(int32_t), int32_t x) {
    struct thread_call c = {cb, x, -1};
    pthread_t t;
    if (pthread_create(&t, 0, thread_body, &c) != 0) return -2;
    pthread_join(t, 0);
    return c.r;
}
