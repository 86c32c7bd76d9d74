// Stand-ins for the drawing, decoding and widget services that the toolkit
// core calls: each keeps the shape its callers rely on and nothing more.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include <string.h>

// The span widgets' work stack: a small block kept in the state record.
#define NU_SPAN_STACK_BYTES 64
void nu_span_stack_init(void) { NU_STATE->span_stack = nu_malloc_zeroed(NU_SPAN_STACK_BYTES); }
void nu_span_stack_deinit(void) {
    nu_free(NU_STATE->span_stack);
    NU_STATE->span_stack = NULL;
}
