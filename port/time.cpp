// The time module and the port's clock, random-byte and calendar services.
#include <cerrno>
#include <ctime>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>
#include "core/containers.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "port/port.h"
#include "port/vfs.h"

// ---------------------------------------------------------------------------
// Port services

kl_uint_t kl_port_ticks_ms() {
    struct timespec ts;
    // The monotonic clock is not moved when the wall clock is set, so two readings can be
    // subtracted to time an interval.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to kl_uint_t before scaling, and the nanoseconds are cut down to whole
    // milliseconds: 5 s and 250999999 ns give 5250.
    return (kl_uint_t)ts.tv_sec * 1000 + (kl_uint_t)ts.tv_nsec / 1000000;
}

kl_uint_t kl_port_ticks_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Same scheme at microsecond scale: 5 s and 1999 ns give 5000001.
    return (kl_uint_t)ts.tv_sec * 1000000 + (kl_uint_t)ts.tv_nsec / 1000;
}

// Wall-clock time since 1970, which can jump when the clock is set. It is read in microseconds, so
// the result is a multiple of 1000.
uint64_t kl_port_time_ns() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return (uint64_t)tv.tv_sec * 1000000000u + (uint64_t)tv.tv_usec * 1000u;
}

// getrandom may return fewer bytes than asked (large requests, signals):
// keep asking until the buffer is full.
void kl_port_random_fill(size_t size, void *buf) {
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (size != 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno != EINTR) kl_throw_os_error(errno);
            // An interrupted call stored nothing, so p and size stay as they are and the same
            // request is repeated once pending work has run.
            kl_pending_run(1);
            continue;
        }
        p += n;
        size -= (size_t)n;
    }
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool kl_calendar_is_leap(kl_uint_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

kl_uint_t kl_calendar_year_day(kl_uint_t year, kl_uint_t month, kl_uint_t day) {
    static constexpr uint16_t days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // month and day count from 1, and so does the result. For 1 March 2024 this gives 59 + 1 = 60,
    // and the leap day below makes it 61.
    kl_uint_t yday = days_before[(month - 1) % 12] + day;
    if (month > 2 && kl_calendar_is_leap(year)) yday++;
    return yday;
}

// Leap days from year 1 up to and including year y.
static int64_t kl_calendar_leaps_through(int64_t y) { return y / 4 - y / 100 + y / 400; }

// Seconds since 2000-01-01 00:00:00. Dates before 2000 (file times from 1980
// on) give the negative count in two's complement, so adding the 1970 offset
// in unsigned arithmetic still lands on the right time.
kl_uint_t kl_calendar_seconds_2000(kl_uint_t year, kl_uint_t month, kl_uint_t day, kl_uint_t hour, kl_uint_t minute,
                                   kl_uint_t second) {
    int64_t y = (int64_t)year;
    // Whole days since 2000-01-01. The year day counts from 1, hence the -1, and only leap days of
    // years already completed are added, since the year day covers the current one. For
    // 2001-01-01: 0 + 365 + 485 - 484 = 366, because 2000 had a leap day.
    int64_t days = (int64_t)kl_calendar_year_day(year, month, day) - 1 + (y - 2000) * 365 +
                   kl_calendar_leaps_through(y - 1) - kl_calendar_leaps_through(1999);
    return (kl_uint_t)(days * 86400 + (int64_t)hour * 3600 + (int64_t)minute * 60 + (int64_t)second);
}

// ---------------------------------------------------------------------------
// time

constexpr kl_int_t KL_TICKS_PERIOD = (kl_int_t)1 << 62;
// The period is a power of two, so masking is the same as reducing modulo the period; tick values
// run from 0 to 2^62 - 1.
constexpr kl_int_t KL_TICKS_MASK = KL_TICKS_PERIOD - 1;
// Half the period is the limit at which a wrapped difference can still be told apart as forward or
// backward.
constexpr kl_int_t KL_TICKS_HALF = (kl_int_t)1 << 61;

static kl_value_t kl_time_time() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return kl_float_box((double)tv.tv_sec + (double)tv.tv_usec / 1000000.0);
}

// Goes through an integer, not a float, because a double cannot hold present-day nanosecond counts
// exactly.
static kl_value_t kl_time_time_ns() { return kl_int_from_uword(kl_port_time_ns()); }
// Masking puts the reading in the range that ticks_add and ticks_diff wrap around in.
static kl_value_t kl_time_ticks_ms() { return kl_small((kl_int_t)(kl_port_ticks_ms() & KL_TICKS_MASK)); }
static kl_value_t kl_time_ticks_us() { return kl_small((kl_int_t)(kl_port_ticks_us() & KL_TICKS_MASK)); }
static kl_value_t kl_time_ticks_cpu() { return kl_small(0); }

static kl_value_t kl_time_ticks_add(kl_value_t ticks, kl_value_t delta) {
    kl_int_t d = kl_value_to_int(delta);
    // A delta of half a period or more would come back from ticks_diff with the wrong sign, so it
    // is refused.
    if (d < -(KL_TICKS_HALF - 1) || d > KL_TICKS_HALF - 1) kl_throw_msg(&kl_type_OverflowError, KL_MSG("ticks interval overflow"));
    kl_uint_t t = (kl_uint_t)kl_value_to_int(ticks);
    // Added as unsigned so that wrapping is well defined. Ticks 5 with delta -10 gives 2^62 - 5,
    // the value ten steps back around the circle.
    return kl_small((kl_int_t)((t + (kl_uint_t)d) & (kl_uint_t)KL_TICKS_MASK));
}

static kl_value_t kl_time_ticks_diff(kl_value_t end, kl_value_t start) {
    kl_uint_t e = (kl_uint_t)kl_value_to_int(end), s = (kl_uint_t)kl_value_to_int(start);
    // Adding half a period before masking and taking it off afterwards maps the difference into
    // -2^61 to 2^61 - 1. With end 2^62 - 5 and start 5, the masked sum is 2^61 - 10, so the result
    // is -10.
    kl_int_t d = (kl_int_t)((e - s + (kl_uint_t)KL_TICKS_HALF) & (kl_uint_t)KL_TICKS_MASK) - KL_TICKS_HALF;
    return kl_small(d);
}

// Splits seconds into a timeval; microseconds that round up to a whole
// second carry into the seconds.
static void kl_time_split(double seconds, struct timeval *tv) {
    // Rounds toward zero so that both parts have the same sign: 1.25 splits into 1 and 250000,
    // -1.25 into -1 and -250000.
    double whole = seconds >= 0 ? __builtin_floor(seconds) : __builtin_ceil(seconds);
    long usec = __builtin_lround((seconds - whole) * 1000000.0);
    tv->tv_sec = (time_t)whole;
    // Rounding can reach a full second: 0.9999999 gives 0 s and 1000000 us, which becomes 1 s and
    // 0 us. select needs the microseconds below one million.
    if (usec >= 1000000) {
        tv->tv_sec++;
        usec -= 1000000;
    } else if (usec <= -1000000) {
        tv->tv_sec--;
        usec += 1000000;
    }
    tv->tv_usec = usec;
}

static kl_value_t kl_time_sleep(kl_value_t seconds) {
    struct timeval tv;
    // A negative time stays negative here; select rejects it with EINVAL, which is raised as an
    // OSError.
    kl_time_split(kl_value_to_double(seconds), &tv);
    // select leaves the time not yet waited in tv when a signal ends it.
    while (select(0, nullptr, nullptr, nullptr, &tv) != 0) {
        if (errno != EINTR) kl_throw_os_error(errno);
        // Pending work runs between waits, and the loop then sleeps only for the remainder.
        kl_pending_run(1);
    }
    return KL_NONE;
}

static kl_value_t kl_time_sleep_ms(kl_value_t ms) {
    kl_int_t n = kl_value_to_int(ms);
    // A negative count returns at once instead of turning into a huge unsigned delay.
    if (n >= 0) kl_port_delay_ms((size_t)n);
    return KL_NONE;
}

static kl_value_t kl_time_sleep_us(kl_value_t us) {
    kl_int_t n = kl_value_to_int(us);
    if (n > 0) usleep((useconds_t)n);
    return KL_NONE;
}

// Processor time used by the process. POSIX fixes clock() at a million units per second, so the
// integer division cuts to milliseconds first: 1234567 gives 1.234.
static kl_value_t kl_time_clock() { return kl_float_box((double)(clock() / 1000) / 1000.0); }

static kl_value_t kl_time_struct(size_t n, const kl_value_t *args, bool local) {
    time_t t;
    // No argument and None both mean the current time.
    if (n == 0 || args[0] == KL_NONE) {
        t = time(nullptr);
    } else {
        // The cast drops the fraction, since the result has whole seconds only.
        t = (time_t)kl_value_to_double(args[0]);
    }
    struct tm tm;
    struct tm *ok = local ? localtime_r(&t, &tm) : gmtime_r(&t, &tm);
    // The conversion fails when the year does not fit in struct tm.
    if (ok == nullptr) kl_throw_os_error(errno);
    // struct tm counts years from 1900 and months and year days from 0, so these are shifted. Its
    // week starts on Sunday as 0; (wday + 6) % 7 makes Monday 0 and Sunday 6.
    kl_value_t items[9] = {
        kl_small(tm.tm_year + 1900), kl_small(tm.tm_mon + 1), kl_small(tm.tm_mday),
        kl_small(tm.tm_hour),        kl_small(tm.tm_min),     kl_small(tm.tm_sec),
        kl_small((tm.tm_wday + 6) % 7), kl_small(tm.tm_yday + 1), kl_small(tm.tm_isdst),
    };
    return kl_tuple_make(9, items);
}

static kl_value_t kl_time_localtime(size_t n, const kl_value_t *args) { return kl_time_struct(n, args, true); }
static kl_value_t kl_time_gmtime(size_t n, const kl_value_t *args) { return kl_time_struct(n, args, false); }

static kl_value_t kl_time_mktime(kl_value_t tuple) {
    if (kl_type_of(tuple) != &kl_type_tuple && kl_type_of(tuple) != &kl_type_list) kl_throw_type_mismatch(tuple);
    size_t n;
    kl_value_t *items;
    kl_value_items(tuple, &n, &items);
    if (n != 8 && n != 9) kl_throw_msg(&kl_type_TypeError, KL_MSG("mktime needs a tuple of length 8 or 9"));
    // The weekday and year day of the input are never read: mktime works them out from the date.
    struct tm tm = {};
    tm.tm_year = (int)kl_value_to_int(items[0]) - 1900;
    tm.tm_mon = (int)kl_value_to_int(items[1]) - 1;
    tm.tm_mday = (int)kl_value_to_int(items[2]);
    tm.tm_hour = (int)kl_value_to_int(items[3]);
    tm.tm_min = (int)kl_value_to_int(items[4]);
    tm.tm_sec = (int)kl_value_to_int(items[5]);
    // With eight items the daylight-saving state is unknown, and -1 makes mktime decide it from
    // the local time zone.
    tm.tm_isdst = n == 9 ? (int)kl_value_to_int(items[8]) : -1;
    // Reads the fields as local time and normalises those out of range, so month 13 becomes
    // January of the next year.
    time_t t = mktime(&tm);
    if (t == (time_t)-1) kl_throw_msg(&kl_type_OverflowError, KL_MSG("invalid mktime usage"));
    return kl_int_from_word((kl_int_t)t);
}

KL_CFUNC_0(kl_time_time_obj, kl_time_time);
KL_CFUNC_0(kl_time_time_ns_obj, kl_time_time_ns);
KL_CFUNC_1(kl_time_sleep_obj, kl_time_sleep);
KL_CFUNC_1(kl_time_sleep_ms_obj, kl_time_sleep_ms);
KL_CFUNC_1(kl_time_sleep_us_obj, kl_time_sleep_us);
KL_CFUNC_0(kl_time_ticks_ms_obj, kl_time_ticks_ms);
KL_CFUNC_0(kl_time_ticks_us_obj, kl_time_ticks_us);
KL_CFUNC_0(kl_time_ticks_cpu_obj, kl_time_ticks_cpu);
KL_CFUNC_2(kl_time_ticks_add_obj, kl_time_ticks_add);
KL_CFUNC_2(kl_time_ticks_diff_obj, kl_time_ticks_diff);
KL_CFUNC_0(kl_time_clock_obj, kl_time_clock);
// The two numbers are the least and greatest argument counts, which is why kl_time_struct checks n
// before it reads args[0].
KL_CFUNC_VAR(kl_time_gmtime_obj, 0, 1, kl_time_gmtime);
KL_CFUNC_VAR(kl_time_localtime_obj, 0, 1, kl_time_localtime);
KL_CFUNC_1(kl_time_mktime_obj, kl_time_mktime);

static constinit const kl_hashmap_slot_t kl_module_time_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_time)},
    KL_MEMBER(KLQ_time, kl_time_time_obj),
    KL_MEMBER(KLQ_time_ns, kl_time_time_ns_obj),
    KL_MEMBER(KLQ_sleep, kl_time_sleep_obj),
    KL_MEMBER(KLQ_sleep_ms, kl_time_sleep_ms_obj),
    KL_MEMBER(KLQ_sleep_us, kl_time_sleep_us_obj),
    KL_MEMBER(KLQ_ticks_ms, kl_time_ticks_ms_obj),
    KL_MEMBER(KLQ_ticks_us, kl_time_ticks_us_obj),
    KL_MEMBER(KLQ_ticks_cpu, kl_time_ticks_cpu_obj),
    KL_MEMBER(KLQ_ticks_add, kl_time_ticks_add_obj),
    KL_MEMBER(KLQ_ticks_diff, kl_time_ticks_diff_obj),
    KL_MEMBER(KLQ_clock, kl_time_clock_obj),
    KL_MEMBER(KLQ_gmtime, kl_time_gmtime_obj),
    KL_MEMBER(KLQ_localtime, kl_time_localtime_obj),
    KL_MEMBER(KLQ_mktime, kl_time_mktime_obj),
};
extern const kl_module_t kl_module_time;
KL_MODULE(kl_module_time, kl_module_time_table);
