// The io module: open, IOBase and the in-memory streams.
#include "core/stream.h"
#include "core/func.h"
#include "core/module.h"
#include "core/qstr.h"

static constinit const kl_hashmap_slot_t kl_io_globals_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_io)},
    KL_MEMBER(KLQ_open, kl_io_open_obj),
    KL_MEMBER(KLQ_IOBase, kl_type_IOBase),
    KL_MEMBER(KLQ_StringIO, kl_type_StringIO),
    KL_MEMBER(KLQ_BytesIO, kl_type_BytesIO),
};

// Declared first so that the constant record has external linkage.
extern const kl_module_t kl_module_io;
KL_MODULE(kl_module_io, kl_io_globals_table);
