// Stand-ins for the drawing, decoding and widget services that the toolkit
// core calls: each keeps the shape its callers rely on and nothing more.
#include "toolkit/core/nu_state.h"
#include "toolkit/core/nu_math.h"
#include <string.h>

