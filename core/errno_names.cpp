// The errno numbers known by name: the OSError printer names them, and the
// errno module builds its constants and its errorcode table from the same list.
#include "exc.h"
#include "qstr.h"

constinit const kl_errno_entry_t kl_errno_table[KL_ERRNO_COUNT] = {
    {1, KLQ_EPERM},
    {2, KLQ_ENOENT},
    {5, KLQ_EIO},
    {9, KLQ_EBADF},
    {11, KLQ_EAGAIN},
    {12, KLQ_ENOMEM},
    {13, KLQ_EACCES},
    {17, KLQ_EEXIST},
    {19, KLQ_ENODEV},
    {21, KLQ_EISDIR},
    {22, KLQ_EINVAL},
    {95, KLQ_EOPNOTSUPP},
    {98, KLQ_EADDRINUSE},
    {103, KLQ_ECONNABORTED},
    {104, KLQ_ECONNRESET},
    {105, KLQ_ENOBUFS},
    {107, KLQ_ENOTCONN},
    {110, KLQ_ETIMEDOUT},
    {111, KLQ_ECONNREFUSED},
    {113, KLQ_EHOSTUNREACH},
    {114, KLQ_EALREADY},
    {115, KLQ_EINPROGRESS},
};

kl_qstr_t kl_errno_name(kl_int_t number) {
    for (const kl_errno_entry_t &e : kl_errno_table) {
        if (e.number == number) return e.name;
    }
    return 0;
}
