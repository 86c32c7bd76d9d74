// The errno module: the error numbers the system knows by name and the
// errorcode table from number to name.
#include "core/exc.h"
#include "core/module.h"
#include "core/qstr.h"

namespace {

// One list gives both tables.
#define KL_ERRNO_LIST(X)                                                                            \
    X(KLQ_EPERM, 1) X(KLQ_ENOENT, 2) X(KLQ_EIO, 5) X(KLQ_EBADF, 9) X(KLQ_EAGAIN, 11) X(KLQ_ENOMEM, 12) X(KLQ_EACCES, 13)         \
    X(KLQ_EEXIST, 17) X(KLQ_ENODEV, 19) X(KLQ_EISDIR, 21) X(KLQ_EINVAL, 22) X(KLQ_EOPNOTSUPP, 95) X(KLQ_EADDRINUSE, 98)      \
    X(KLQ_ECONNABORTED, 103) X(KLQ_ECONNRESET, 104) X(KLQ_ENOBUFS, 105) X(KLQ_ENOTCONN, 107) X(KLQ_ETIMEDOUT, 110)      \
    X(KLQ_ECONNREFUSED, 111) X(KLQ_EHOSTUNREACH, 113) X(KLQ_EALREADY, 114) X(KLQ_EINPROGRESS, 115)

#define KL_ERRNO_BY_NAME(qname, number) {kl_qstr_value(qname), kl_small(number)},
#define KL_ERRNO_BY_NUMBER(qname, number) {kl_small(number), kl_qstr_value(qname)},

constinit const kl_hashmap_slot_t errorcode_table[] = {KL_ERRNO_LIST(KL_ERRNO_BY_NUMBER)};
constexpr size_t errorcode_len = sizeof(errorcode_table) / sizeof(errorcode_table[0]);
static_assert(errorcode_len == KL_ERRNO_COUNT);

// Integer keys: a fixed, ordered map that compares keys by value.
constinit const kl_dict_rec_t errorcode = {
    {&kl_type_dict}, {(errorcode_len << 3) | KL_MAP_FIXED | KL_MAP_ORDERED, errorcode_len,
                      const_cast<kl_hashmap_slot_t *>(errorcode_table)}};

}  // namespace

static constinit const kl_hashmap_slot_t kl_errno_module_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_errno)},
    KL_MEMBER(KLQ_errorcode, errorcode),
    KL_ERRNO_LIST(KL_ERRNO_BY_NAME)
};

KL_MODULE(kl_module_errno, kl_errno_module_table);
