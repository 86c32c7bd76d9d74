// The collections module: namedtuple, OrderedDict and deque.
#include "core/containers.h"
#include "core/func.h"
#include "core/iter.h"
#include "core/module.h"
#include "core/qstr.h"

// Found by name by the import machinery.
extern const kl_module_t kl_module_collections;

static KL_CFUNC_2(kl_namedtuple_obj, kl_namedtuple_make);

static constinit const kl_hashmap_slot_t kl_collections_globals_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_collections)},
    KL_MEMBER(KLQ_namedtuple, kl_namedtuple_obj),
    KL_MEMBER(KLQ_OrderedDict, kl_type_OrderedDict),
    KL_MEMBER(KLQ_deque, kl_type_deque),
};

KL_MODULE(kl_module_collections, kl_collections_globals_table);
