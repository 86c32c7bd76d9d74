// The SDL display bus: a desktop window with a software renderer and one
// texture of the display's size, a whole frame shown per pixel transfer, and
// the window's events turned into calls of Python callbacks.
#include "bus/lcd_bus.h"
#include "core/binary.h"
#include "core/builtins.h"
#include "core/exc.h"
#include "core/gc.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include "core/state.h"
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>


// Opens a window, renderer and texture for a bus in sdl_init, uploads and presents a whole frame
// in sdl_tx_color, and takes everything down in sdl_del. The shared bus methods reach these
// functions through lcd_bus_sdl_ops; polling, resizing and callback registration are methods of
// the SDL type itself. Initialised buses stand in one common list, and sdl_poll_events offers each
// event to them in order until one consumes it. A bus must be initialised before it can show
// pixels or change size. When the last bus leaves the list, SDL is shut down.
constexpr size_t LCD_BUS_SDL_MAX = 10;

// SDL and the fifty libraries it pulls in (sound, X11, Wayland, D-Bus) are
// loaded when the first SDL bus needs them, not at every start-up: a script
// that never opens a window does not pay for resolving their symbols.
#define SDL_API(X) X(SDL_CreateRenderer) X(SDL_CreateTexture) X(SDL_CreateWindow) X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_GetError) X(SDL_GetWindowFlags) X(SDL_GetWindowID) X(SDL_InitSubSystem) X(SDL_PollEvent) X(SDL_Quit) X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderPresent) X(SDL_SetHint) X(SDL_SetTextureBlendMode) X(SDL_SetWindowSize) X(SDL_StartTextInput) X(SDL_UpdateTexture)

// One function pointer per name in SDL_API, typed from the declaration in SDL's header. A function
// called through sdl() has to be in that list, or it has neither a field nor an address.
struct sdl_api_t {
// The leading :: matters: inside the struct the bare name would mean the field being declared.
#define SDL_API_FIELD(name) decltype(&::name) name;
    SDL_API(SDL_API_FIELD)
#undef SDL_API_FIELD
};

// Addresses inside the shared library (no heap pointers), set once.
static sdl_api_t sdl_api;
// Set last in sdl_api_load, so a half-filled table never counts as loaded.
static bool sdl_api_loaded;
static char sdl_api_error[256];
static pthread_once_t sdl_api_once = PTHREAD_ONCE_INIT;

// Runs once, under pthread_once. A failure is written to sdl_api_error and not thrown, so the once
// call completes and sdl() raises afterwards. The failure is final for the process: later calls
// report the stored text without another try.
static void sdl_api_load() {
    void *lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        // Reading dlerror clears it, so the text is kept for both the null test and the print.
        const char *why = dlerror();
        snprintf(sdl_api_error, sizeof sdl_api_error, "%s", why ? why : "libSDL2-2.0.so.0");
        return;
    }
// The return leaves sdl_api_load itself at the first missing symbol, so the flag after the list is
// set only when every name was found.
#define SDL_API_LOAD(name)                                                           \
    if ((sdl_api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name))) == nullptr) { \
        snprintf(sdl_api_error, sizeof sdl_api_error, "%s is missing", #name);      \
        return;                                                                      \
    }
    SDL_API(SDL_API_LOAD)
#undef SDL_API_LOAD
    sdl_api_loaded = true;
}

// The SDL functions, loading the library on first use.
static const sdl_api_t &sdl() {
    // Any thread that returns from here sees the finished table or the finished error text.
    pthread_once(&sdl_api_once, sdl_api_load);
    if (!sdl_api_loaded) kl_throw_fmt(&kl_type_RuntimeError, KL_MSG("cannot load SDL2: %s"), sdl_api_error);
    return sdl_api;
}

// The display list: a heap block of LCD_BUS_SDL_MAX bus words in
// initialisation order, then nulls, kept in a root word.
static kl_value_t *sdl_list() {
    // The zeroed block serves as an empty list, which relies on KL_NULL being the zero word. Being
    // held by the list keeps an initialised bus reachable from the root until sdl_del takes it
    // out.
    if (kl_state.roots.sdl_displays == KL_NULL)
        kl_state.roots.sdl_displays = kl_obj(kl_mem_alloc_zero(LCD_BUS_SDL_MAX * sizeof(kl_value_t)));
    return kl_ptr<kl_value_t>(kl_state.roots.sdl_displays);
}

// The head must stay the first member: the shared methods see this record as an lcd_bus_record_t,
// and sdl_of casts that pointer back. The window, renderer and texture are null until sdl_init and
// again after sdl_del; a non-null window marks the bus as initialised.
struct lcd_bus_sdl_record_t {
    lcd_bus_record_t head;
    uint16_t width;
    uint16_t height;
    uint8_t bytes_per_pixel;
    uint32_t window_flags;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    // The last pointer state in window pixels, kept between events because joystick balls and hats
    // only add to it.
    int32_t x, y;
    bool pressed;
    // None switches a kind of event off. A bus without the matching callback does not consume the
    // event, which then goes on to the next bus.
    kl_value_t keypad_cb, window_cb, mouse_cb, quit_cb;
    bool registered;
};

// Whether the input subsystems were started (SDL_Quit stops them again).
static bool lcd_bus_sdl_input_ready;

static lcd_bus_sdl_record_t *sdl_of(lcd_bus_record_t *bus) { return reinterpret_cast<lcd_bus_sdl_record_t *>(bus); }

// The list has no gaps, so the first null gives both the count and the slot for the next bus. A
// full list ends at the size limit without reading past it.
static size_t sdl_list_count() {
    size_t n = 0;
    while (n < LCD_BUS_SDL_MAX && sdl_list()[n] != KL_NULL) n++;
    return n;
}

// SDL keeps only its latest message, so call this before any other SDL function that might replace
// it.
[[noreturn]] static void sdl_fail(const char *what) {
    kl_throw_fmt(&kl_type_RuntimeError, KL_MSG("%s: %s"), what, sdl().SDL_GetError());
}

static int sdl_get_lane_count(lcd_bus_record_t *, uint8_t *lanes) {
    *lanes = 1;
    return 0;
}

// Both report success without doing anything. Commands for a panel are accepted, and rx_param
// leaves the caller's buffer as it was instead of raising the not-supported error.
static int sdl_nothing_rx(lcd_bus_record_t *, int32_t, void *, size_t) { return 0; }
static int sdl_nothing_tx(lcd_bus_record_t *, int32_t, const void *, size_t) { return 0; }

// Goes in reverse order of creation. The null tests admit a half-built bus from a failed sdl_init,
// and clearing the pointers makes a second call do nothing.
static void sdl_destroy(lcd_bus_sdl_record_t *b) {
    if (b->texture) sdl().SDL_DestroyTexture(b->texture);
    if (b->renderer) sdl().SDL_DestroyRenderer(b->renderer);
    if (b->window) sdl().SDL_DestroyWindow(b->window);
    b->texture = nullptr;
    b->renderer = nullptr;
    b->window = nullptr;
}

// SDL_Quit ends SDL for the whole process, so it waits until no bus is listed. The loaded test
// avoids loading the library merely to quit it.
static void sdl_quit_if_unused() {
    if (sdl_list_count() == 0 && sdl_api_loaded) {
        sdl().SDL_Quit();
        // Lets the next sdl_poll_events start the input subsystems again.
        lcd_bus_sdl_input_ready = false;
    }
}

// The window, renderer and texture are made in that order, as each needs the one before. The bus
// joins the list only at the end, so a poll never offers an event to a half-built one.
static int sdl_init(lcd_bus_record_t *bus, uint16_t width, uint16_t height, uint8_t bpp, uint32_t px_format, bool,
                    uint8_t, uint8_t) {
    lcd_bus_sdl_record_t *b = sdl_of(bus);
    // Checked before anything is made, so a refused bus leaves no window.
    if (b->window != nullptr) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("the display bus is already initialised"));
    // Also keeps the store into the list further down within its slots.
    if (sdl_list_count() >= LCD_BUS_SDL_MAX)
        kl_throw_msg(&kl_type_RuntimeError, KL_MSG("at most 10 displays are supported"));
    // The software renderer draws into the window's own surface; no GPU
    // driver is loaded for it.
    sdl().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    b->window = sdl().SDL_CreateWindow("NUZO KL", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                 b->window_flags);
    const char *failed = nullptr;
    // The chain stops at the first step that fails, which leaves the later pointers null for
    // sdl_destroy.
    if (b->window == nullptr) {
        failed = KL_MSG("cannot create the window");
    } else if ((b->renderer = sdl().SDL_CreateRenderer(b->window, -1, SDL_RENDERER_SOFTWARE)) == nullptr) {
        failed = KL_MSG("cannot create the renderer");
    } else if ((b->texture = sdl().SDL_CreateTexture(b->renderer, px_format, SDL_TEXTUREACCESS_STREAMING, width,
                                               height)) == nullptr) {
        failed = KL_MSG("cannot create the texture");
    }
    if (failed != nullptr) {
        // SDL's text first: destroying the rest may overwrite it.
        char text[160];
        snprintf(text, sizeof text, "%s", sdl().SDL_GetError());
        sdl_destroy(b);
        // Ends SDL only if no other bus is listed; otherwise the other windows stay open.
        sdl_quit_if_unused();
        kl_throw_fmt(&kl_type_RuntimeError, KL_MSG("%s: %s"), failed, text);
    }
    sdl().SDL_StartTextInput();
    b->width = width;
    b->height = height;
    // 16 bits give 2 bytes and 32 give 4. Anything below 8 gives 0, which sdl_tx_color refuses as
    // a zero pitch.
    b->bytes_per_pixel = bpp >> 3;
    sdl().SDL_SetTextureBlendMode(b->texture, SDL_BLENDMODE_BLEND);
    sdl().SDL_SetWindowSize(b->window, width, height);
    bus->trans_done = true;
    // Keeps lcd_bus_tx_color from swapping bytes, whatever the script passed for rgb565_byte_swap:
    // that argument is ignored here.
    bus->rgb565_byte_swap = false;
    // The count is the index of the first null slot, and the limit check above guarantees that one
    // is left.
    sdl_list()[sdl_list_count()] = kl_obj(b);
    b->registered = true;
    return 0;
}

// The start and end coordinates are ignored, because data always holds the entire frame. The
// callback runs inside this call, so it has returned before the script's tx_color does.
static int sdl_tx_color(lcd_bus_record_t *bus, int32_t, const void *data, size_t len, int32_t, int32_t, int32_t,
                        int32_t) {
    lcd_bus_sdl_record_t *b = sdl_of(bus);
    if (b->texture == nullptr) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("the display bus is not initialised"));
    // A width of 480 at 2 bytes per pixel gives a pitch of 960, and with a height of 320 the data
    // must hold at least 307200 bytes. A longer buffer is accepted and its tail is not shown.
    size_t pitch = (size_t)b->width * b->bytes_per_pixel;
    if (pitch == 0) kl_throw_value_error(KL_MSG("pixel data needs a pitch above 0"));
    if (len < pitch * b->height) kl_throw_value_error(KL_MSG("pixel data must hold a full frame"));
    // The null rectangle means the whole texture, so SDL reads pitch times height bytes; the
    // length check has to come first.
    sdl().SDL_UpdateTexture(b->texture, nullptr, data, (int)pitch);
    sdl().SDL_RenderClear(b->renderer);
    sdl().SDL_RenderCopy(b->renderer, b->texture, nullptr, nullptr);
    sdl().SDL_RenderPresent(b->renderer);
    // The frame is shown when SDL returns: the transfer is done.
    __atomic_store_n(&bus->trans_done, true, __ATOMIC_RELEASE);
    // Runs after trans_done is set, so the callback finds the transfer finished. A value that is
    // neither None nor callable is passed over silently.
    if (bus->callback != KL_NONE && kl_builtins_callable(bus->callback) == KL_TRUE) kl_invoke0(bus->callback);
    return 0;
}

static int sdl_del(lcd_bus_record_t *bus) {
    lcd_bus_sdl_record_t *b = sdl_of(bus);
    size_t n = sdl_list_count(), i = 0;
    while (i < n && sdl_list()[i] != kl_obj(b)) i++;
    // A second deinit finds nothing to destroy and no list entry.
    if (b->window == nullptr && i == n) return 0;
    sdl_destroy(b);
    if (i < n) {
        // Closes the gap so that the list stays dense and in order: with n = 3 and i = 0, two
        // words move down and slot 2 is cleared.
        memmove(&sdl_list()[i], &sdl_list()[i + 1],
                (n - i - 1) * sizeof(kl_value_t));
        sdl_list()[n - 1] = KL_NULL;
    }
    // Has to follow the removal, since the count decides whether SDL is shut down.
    sdl_quit_if_unused();
    return 0;
}

// The entries follow the field order of lcd_bus_ops_t. The two nulls are the frame-buffer
// functions, which lcd_bus_head_init replaces with the defaults.
static constinit const lcd_bus_ops_t lcd_bus_sdl_ops = {
    sdl_get_lane_count, sdl_init, sdl_nothing_rx, sdl_nothing_tx, sdl_tx_color, nullptr, nullptr, sdl_del,
};

// ---------------------------------------------------------------------------
// Construction and the SDL methods

static constinit const kl_argspec_t sdl_make_specs[] = {
    {KLQ_flags, KL_ARG_INT, KL_ARG_REQUIRED | KL_ARG_KW_ONLY, {.i = 0}},
};

// Only records the flags, which must be given by keyword; the window itself is made later, by
// sdl_init.
static kl_value_t sdl_make(const kl_type_t *type, size_t n_pos, size_t n_kw, const kl_value_t *args) {
    kl_argval_t a[1];
    kl_args_parse_kwarray(n_pos, n_kw, args, 1, sdl_make_specs, a);
    // The window and the two buffer pointers are not set here although sdl_init and the allocators
    // test them, so this relies on kl_new_instance returning zeroed memory.
    lcd_bus_sdl_record_t *b = kl_ptr<lcd_bus_sdl_record_t>(kl_new_instance(sizeof(lcd_bus_sdl_record_t), type));
    lcd_bus_head_init(&b->head, type, &lcd_bus_sdl_ops);
    b->window_flags = (uint32_t)a[0].i;
    b->keypad_cb = b->window_cb = b->mouse_cb = b->quit_cb = KL_NONE;
    return kl_obj(b);
}

// The check has to precede the cast, since the SDL methods read fields that lie beyond the shared
// head.
static lcd_bus_sdl_record_t *sdl_self(kl_value_t v) {
    if (!kl_is_obj(v) || kl_type_of(v) != &lcd_bus_sdl_type) kl_throw_type_error(KL_MSG("an SDLBus is required"));
    return kl_ptr<lcd_bus_sdl_record_t>(v);
}

static constinit const kl_argspec_t sdl_size_specs[] = {
    {KLQ_width, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_height, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_px_format, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_ignore_size_chg, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
};

// A nonzero ignore_size_chg changes the texture and the recorded size but leaves the window as it
// is.
static kl_value_t sdl_set_window_size(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    lcd_bus_sdl_record_t *b = sdl_self(args[0]);
    kl_argval_t a[4];
    kl_args_parse(n - 1, args + 1, kw, 4, sdl_size_specs, a);
    if (b->renderer == nullptr) kl_throw_msg(&kl_type_RuntimeError, KL_MSG("the display bus is not initialised"));
    // The new texture first: a failure keeps the old one.
    SDL_Texture *t = sdl().SDL_CreateTexture(b->renderer, (uint32_t)a[2].i, SDL_TEXTUREACCESS_STATIC, (int)a[0].i,
                                       (int)a[1].i);
    if (t == nullptr) sdl_fail(KL_MSG("cannot create the texture"));
    if (b->texture) sdl().SDL_DestroyTexture(b->texture);
    b->texture = t;
    b->width = (uint16_t)a[0].i;
    b->height = (uint16_t)a[1].i;
    sdl().SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    if (a[3].i == 0) sdl().SDL_SetWindowSize(b->window, (int)a[0].i, (int)a[1].i);
    return KL_NONE;
}

// The old block stays to the collector: a memoryview may still show it.
static kl_value_t sdl_realloc_buffer(kl_value_t self, kl_value_t size_v, kl_value_t num_v) {
    lcd_bus_sdl_record_t *b = sdl_self(self);
    kl_int_t size = kl_value_to_int(size_v), num = kl_value_to_int(num_v);
    // Zero, negative sizes and anything above 4294967295 are refused before either buffer is
    // touched.
    if (size <= 0 || size > (kl_int_t)UINT32_MAX)
        kl_throw_msg(&kl_type_MemoryError, KL_MSG("the frame buffer could not be allocated"));
    // 1 selects buf1 and every other number buf2.
    void **slot = num == 1 ? &b->head.buf1 : &b->head.buf2;
    void *block = *slot ? kl_mem_resize(*slot, (size_t)size) : kl_mem_alloc((size_t)size);
    // Clears the entire block, including bytes a resize carried over, so the script always starts
    // from zeros.
    memset(block, 0, (size_t)size);
    *slot = block;
    return kl_memoryview_wrap(KL_TC_BYTEARRAY | KL_MEMVIEW_WRITABLE, (size_t)size, block);
}

// In these four the comma expression stores the callback and then yields KL_NONE. The value is not
// checked; passing None switches the callback off.
static kl_value_t sdl_register_quit(kl_value_t self, kl_value_t cb) { return sdl_self(self)->quit_cb = cb, KL_NONE; }
static kl_value_t sdl_register_mouse(kl_value_t self, kl_value_t cb) { return sdl_self(self)->mouse_cb = cb, KL_NONE; }
static kl_value_t sdl_register_keypad(kl_value_t self, kl_value_t cb) { return sdl_self(self)->keypad_cb = cb, KL_NONE; }
static kl_value_t sdl_register_window(kl_value_t self, kl_value_t cb) { return sdl_self(self)->window_cb = cb, KL_NONE; }

// ---------------------------------------------------------------------------
// Events

static void sdl_mouse(lcd_bus_sdl_record_t *b, uint32_t type, int32_t wx = 0, int32_t wy = 0) {
    kl_value_t args[6] = {kl_small(type), kl_small(b->pressed), kl_small(b->x), kl_small(b->y), kl_small(wx),
                          kl_small(wy)};
    kl_invoke(b->mouse_cb, 6, 0, args);
}

// An axis value scaled to a tenth of the window per full deflection (the
// factor is -1, 0 or 1).
static int32_t sdl_axis(uint16_t size, int16_t value) { return (size / 10) * (value / 32767); }

// Offers one event to one bus: true when the bus consumed it.
static bool sdl_dispatch(lcd_bus_sdl_record_t *b, const SDL_Event &e) {
    uint32_t id = b->window ? sdl().SDL_GetWindowID(b->window) : 0;
    uint32_t wflags = b->window ? sdl().SDL_GetWindowFlags(b->window) : 0;
    // Either keyboard or mouse focus is enough. It is used further down for devices whose events
    // name no window.
    bool focus = (wflags & (SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_MOUSE_FOCUS)) != 0;
    bool mouse = b->mouse_cb != KL_NONE;
    switch (e.type) {
        case SDL_QUIT:
            // Answers false even after the call, so that each listed bus hears of the quit and not
            // just the first.
            if (b->quit_cb != KL_NONE) kl_invoke0(b->quit_cb);
            return false;
        case SDL_WINDOWEVENT: {
            // Answering false passes the event on, which is how an event of another window reaches
            // its own bus.
            if (e.window.windowID != id || b->window_cb == KL_NONE) return false;
            kl_value_t args[4] = {kl_small(512), kl_small(e.window.event), kl_small(e.window.data1),
                                  kl_small(e.window.data2)};
            kl_invoke(b->window_cb, 4, 0, args);
            return true;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (e.key.windowID != id || b->keypad_cb == KL_NONE) return false;
            int32_t sym = e.key.keysym.sym;
            uint16_t mod = e.key.keysym.mod;
            // Makes letters upper case: with left shift held, 0x61 (a) becomes 0x41 (A). The
            // modifier state must equal one of the three flags exactly; any combination leaves the
            // key code as it is.
            if ((mod == KMOD_LSHIFT || mod == KMOD_RSHIFT || mod == KMOD_CAPS) && sym >= 0x5B && sym <= 0x7A) sym -= 0x20;
            kl_value_t args[4] = {kl_small(e.type), kl_small(e.key.state), kl_small(sym), kl_small(mod)};
            kl_invoke(b->keypad_cb, 4, 0, args);
            return true;
        }
        case SDL_MOUSEMOTION:
            if (e.motion.windowID != id || !mouse) return false;
            // The button mask is compared as a whole, so pressed is true for 1 or 4 alone and
            // false for a mask such as 5.
            b->pressed = e.motion.state == 1 || e.motion.state == 4;
            b->x = e.motion.x;
            b->y = e.motion.y;
            sdl_mouse(b, e.type);
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.windowID != id || !mouse) return false;
            b->pressed = e.type == SDL_MOUSEBUTTONDOWN;
            b->x = e.button.x;
            b->y = e.button.y;
            sdl_mouse(b, e.type);
            return true;
        case SDL_MOUSEWHEEL:
            if (e.wheel.windowID != id || !mouse) return false;
            b->x = e.wheel.mouseX;
            b->y = e.wheel.mouseY;
            sdl_mouse(b, e.type, e.wheel.x, e.wheel.y);
            return true;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP:
        case SDL_FINGERMOTION:
            if (e.tfinger.windowID != id || !mouse) return false;
            // Normalised coordinates become window pixels.
            b->pressed = e.type != SDL_FINGERUP;
            // At a width of 480, an x of 0.5 becomes 240.
            b->x = (int32_t)(e.tfinger.x * b->width);
            b->y = (int32_t)(e.tfinger.y * b->height);
            sdl_mouse(b, e.type);
            return true;
        default: break;
    }
    // Joystick and controller events carry no window id, so the first listed bus that has focus
    // and a mouse callback takes them.
    if (!focus || !mouse) return false;
    switch (e.type) {
        case SDL_JOYAXISMOTION:
            if (e.jaxis.axis == 0) b->x = sdl_axis(b->width, e.jaxis.value);
            else if (e.jaxis.axis == 1) b->y = sdl_axis(b->height, e.jaxis.value);
            else return false;
            break;
        case SDL_JOYBALLMOTION:
            b->x += e.jball.xrel;
            b->y += e.jball.yrel;
            break;
        case SDL_JOYHATMOTION: {
            uint8_t h = e.jhat.value;
            // SDL's bits are up 1, right 2, down 4 and left 8. The accepted values are the centre,
            // the four directions and the four diagonals; opposite pairs such as 5 are refused.
            if (h != 0 && h != 1 && h != 2 && h != 3 && h != 4 && h != 6 && h != 8 && h != 9 && h != 12) return false;
            // Moves one pixel per event: 3 is right and up, so x grows by 1 and y shrinks by 1, as
            // y counts downwards.
            b->x += (h & SDL_HAT_RIGHT) ? 1 : (h & SDL_HAT_LEFT) ? -1 : 0;
            b->y += (h & SDL_HAT_UP) ? -1 : (h & SDL_HAT_DOWN) ? 1 : 0;
            break;
        }
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP: b->pressed = e.type == SDL_JOYBUTTONDOWN; break;
        case SDL_CONTROLLERAXISMOTION:
            // Axes 0 and 2 are the horizontal axes of the left and right sticks, 1 and 3 the
            // vertical ones, so both sticks drive the same pointer.
            if (e.caxis.axis == 0 || e.caxis.axis == 2) b->x = sdl_axis(b->width, e.caxis.value);
            else if (e.caxis.axis == 1 || e.caxis.axis == 3) b->y = sdl_axis(b->height, e.caxis.value);
            else return false;
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: b->pressed = e.type == SDL_CONTROLLERBUTTONDOWN; break;
        case SDL_CONTROLLERTOUCHPADDOWN:
        case SDL_CONTROLLERTOUCHPADMOTION:
        case SDL_CONTROLLERTOUCHPADUP:
            b->pressed = e.type != SDL_CONTROLLERTOUCHPADUP;
            b->x = (int32_t)(e.ctouchpad.x * b->width);
            b->y = (int32_t)(e.ctouchpad.y * b->height);
            break;
        default: return false;
    }
    // Reached only by events that were accepted above; the others have already answered false and
    // go on to the next bus.
    sdl_mouse(b, e.type);
    return true;
}

// The bus it is called on is only checked for its type. The events go to all listed buses, so
// polling one bus serves every window.
static kl_value_t sdl_poll_events(kl_value_t self) {
    sdl_self(self);
    // True on the first poll and again after sdl_quit_if_unused has shut SDL down.
    if (!lcd_bus_sdl_input_ready) {
        sdl().SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
        sdl().SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        sdl().SDL_InitSubSystem(SDL_INIT_EVENTS);
        lcd_bus_sdl_input_ready = true;
    }
    SDL_Event e;
    while (sdl().SDL_PollEvent(&e) > 0) {
        // The list is read afresh at each step: a callback may deinit a bus.
        for (size_t i = 0; i < LCD_BUS_SDL_MAX && sdl_list()[i] != KL_NULL; i++) {
            lcd_bus_sdl_record_t *b = kl_ptr<lcd_bus_sdl_record_t>(sdl_list()[i]);
            // The first bus that consumes the event ends the search; an event nobody takes is
            // dropped.
            if (b->registered && sdl_dispatch(b, e)) break;
        }
    }
    return KL_NONE;
}

// As with the shared methods the counts include the bus: four specs and the bus make 5.
static KL_CFUNC_VAR(sdl_set_window_size_obj, 1, 5, sdl_set_window_size);
static KL_CFUNC_3(sdl_realloc_buffer_obj, sdl_realloc_buffer);
static KL_CFUNC_2(sdl_register_quit_obj, sdl_register_quit);
static KL_CFUNC_2(sdl_register_mouse_obj, sdl_register_mouse);
static KL_CFUNC_2(sdl_register_keypad_obj, sdl_register_keypad);
static KL_CFUNC_2(sdl_register_window_obj, sdl_register_window);
static KL_CFUNC_1(sdl_poll_events_obj, sdl_poll_events);

// The shared methods come first, then those only this type has. The WINDOW_ constants are SDL's
// own flag bits, meant for the constructor's flags argument, which sdl_init passes unchanged to
// SDL_CreateWindow.
static constinit const kl_hashmap_slot_t lcd_bus_sdl_table[] = {
    LCD_BUS_COMMON_MEMBERS,
    KL_MEMBER(KLQ_set_window_size, sdl_set_window_size_obj),
    KL_MEMBER(KLQ_realloc_buffer, sdl_realloc_buffer_obj),
    KL_MEMBER(KLQ_register_quit_callback, sdl_register_quit_obj),
    KL_MEMBER(KLQ_register_mouse_callback, sdl_register_mouse_obj),
    KL_MEMBER(KLQ_register_keypad_callback, sdl_register_keypad_obj),
    KL_MEMBER(KLQ_register_window_callback, sdl_register_window_obj),
    KL_MEMBER(KLQ_poll_events, sdl_poll_events_obj),
    {kl_qstr_value(KLQ_WINDOW_FULLSCREEN), kl_small(SDL_WINDOW_FULLSCREEN)},
    {kl_qstr_value(KLQ_WINDOW_FULLSCREEN_DESKTOP), kl_small(SDL_WINDOW_FULLSCREEN_DESKTOP)},
    {kl_qstr_value(KLQ_WINDOW_BORDERLESS), kl_small(SDL_WINDOW_BORDERLESS)},
    {kl_qstr_value(KLQ_WINDOW_MINIMIZED), kl_small(SDL_WINDOW_MINIMIZED)},
    {kl_qstr_value(KLQ_WINDOW_MAXIMIZED), kl_small(SDL_WINDOW_MAXIMIZED)},
    {kl_qstr_value(KLQ_WINDOW_ALLOW_HIGHDPI), kl_small(SDL_WINDOW_ALLOW_HIGHDPI)},
    {kl_qstr_value(KLQ_WINDOW_ALWAYS_ON_TOP), kl_small(SDL_WINDOW_ALWAYS_ON_TOP)},
    {kl_qstr_value(KLQ_WINDOW_SKIP_TASKBAR), kl_small(SDL_WINDOW_SKIP_TASKBAR)},
    {kl_qstr_value(KLQ_WINDOW_UTILITY), kl_small(SDL_WINDOW_UTILITY)},
    {kl_qstr_value(KLQ_WINDOW_TOOLTIP), kl_small(SDL_WINDOW_TOOLTIP)},
    {kl_qstr_value(KLQ_WINDOW_POPUP_MENU), kl_small(SDL_WINDOW_POPUP_MENU)},
};
static constinit const kl_dict_rec_t lcd_bus_sdl_members = KL_CONST_DICT_INIT(lcd_bus_sdl_table);

// lcd_bus_of and sdl_self recognise a bus by the address of this very object.
KL_TYPE(lcd_bus_sdl_type, KLQ_SDLBus, 0, (construct, sdl_make), (members, &lcd_bus_sdl_members));
