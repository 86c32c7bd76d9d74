// Arrays of texts for parameters such as a button matrix's map: the C
// pointers and a NULL entry that ends the array whatever the script's list
// holds; each text is one the toolkit may keep (kl_nu_str_keep), since the
// toolkit keeps the array and may copy pointers out of it.
#include "binding/nu_binding.h"

const char **kl_nu_seq_to_str_array(kl_value_t value) { return kl_nu_seq_to_str_run(value, 0); }
