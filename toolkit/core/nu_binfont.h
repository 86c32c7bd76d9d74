// Fonts loaded from files in the toolkit's binary font format into the
// built-in bitmap format.
#pragma once

#include "toolkit/core/nu_font.h"

nu_font_t *nu_binfont_create(const char *path);
void nu_binfont_destroy(nu_font_t *font);
