// The lcd_bus module: the methods shared by every display bus, the default
// frame-buffer allocator, and the hardware bus types that this platform
// cannot make.
#include "bus/lcd_bus.h"
#include "core/binary.h"
#include "core/builtins.h"
#include "core/exc.h"
#include "core/func.h"
#include "core/gc.h"
#include "core/module.h"
#include "core/msg.h"
#include "core/obj.h"
#include "core/qstr.h"
#include "core/runtime.h"
#include <sched.h>
#include <string.h>

// Checks and unpacks the script's calls on a display bus and passes them to the operation table in
// the bus record, where each bus type's own functions do the work. A bus type's constructor calls
// lcd_bus_head_init first, which copies that table and fills in the default frame-buffer
// functions. Each method then finds its record through lcd_bus_of, which accepts lcd_bus_sdl_type
// alone, so a further working bus type has to be added there. A nonzero code from an operation
// becomes an exception. The four hardware types share the same methods but refuse to be
// constructed.
static lcd_bus_record_t *lcd_bus_of(kl_value_t self) {
    if (!kl_is_obj(self)) kl_throw_type_error(KL_MSG("a display bus is required"));
    const kl_type_t *t = kl_type_of(self);
    if (t != &lcd_bus_sdl_type) kl_throw_type_error(KL_MSG("a display bus is required"));
    return kl_ptr<lcd_bus_record_t>(self);
}

// The view's data starts at the block's own address, which is what lcd_bus_default_free compares
// to find the buffer again.
static kl_value_t lcd_bus_view_of(void *block, size_t size) {
    return kl_memoryview_wrap(KL_TC_BYTEARRAY | KL_MEMVIEW_WRITABLE, size, block);
}

// Hands out at most two zeroed buffers. The checks run before the allocation, so a refused request
// leaves both slots as they were. The caps are only recorded and compared; they do not steer where
// the memory comes from.
static kl_value_t lcd_bus_default_alloc(lcd_bus_record_t *bus, uint32_t size, uint32_t caps) {
    if (size == 0) kl_throw_msg(&kl_type_MemoryError, KL_MSG("the frame buffer could not be allocated"));
    if (bus->buf1 != nullptr && bus->buf2 != nullptr)
        kl_throw_msg(&kl_type_MemoryError, KL_MSG("only 2 frame buffers can be allocated"));
    // With a first buffer made with caps 8, a second request with caps 4 is refused, while one
    // with caps 8 goes on to buf2.
    if (bus->buf1 != nullptr && caps != bus->caps)
        kl_throw_msg(&kl_type_MemoryError, KL_MSG("the caps of both frame buffers must be the same"));
    void *block = kl_mem_alloc_zero(size);
    if (bus->buf1 == nullptr) {
        bus->buf1 = block;
        bus->caps = caps;
    } else {
        bus->buf2 = block;
    }
    return lcd_bus_view_of(block, size);
}

// The block stays to the collector: a memoryview may still show it.
static kl_value_t lcd_bus_default_free(lcd_bus_record_t *bus, kl_value_t fb) {
    // Matching is by start address and not by length: an object whose data begins anywhere else in
    // the block matches neither slot and raises.
    kl_bufview_t v;
    kl_value_get_view(fb, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    if (v.buf != nullptr && v.buf == bus->buf1) {
        // Clearing the slot is what lets lcd_bus_default_alloc hand out a buffer in it again.
        bus->buf1 = nullptr;
    } else if (v.buf != nullptr && v.buf == bus->buf2) {
        bus->buf2 = nullptr;
    } else {
        kl_throw_msg(&kl_type_MemoryError, KL_MSG("no matching frame buffer was found"));
    }
    return KL_NONE;
}

// Must run before any method uses the record. It leaves buf1, buf2 and caps alone, so the default
// allocator relies on the record arriving zeroed.
void lcd_bus_head_init(lcd_bus_record_t *bus, const kl_type_t *type, const lcd_bus_ops_t *ops) {
    bus->type = type;
    bus->callback = KL_NONE;
    // A copy, so that filling the gaps below changes this bus only and not the constant table of
    // its type.
    bus->ops = *ops;
    // Only the two frame-buffer entries get a default. Of the others, rx_param and del may stay
    // null because their callers test for it; init, tx_param, tx_color and get_lane_count are
    // called untested and must be present.
    if (bus->ops.allocate_framebuffer == nullptr) bus->ops.allocate_framebuffer = lcd_bus_default_alloc;
    if (bus->ops.free_framebuffer == nullptr) bus->ops.free_framebuffer = lcd_bus_default_free;
}

// ---------------------------------------------------------------------------
// Methods

// The bus of a method call (args[0]) and its other arguments parsed by specs.
template <size_t N>
static lcd_bus_record_t *lcd_bus_args(size_t n, const kl_value_t *args, kl_hashmap_t *kw,
                                      const kl_argspec_t (&specs)[N], kl_argval_t *out) {
    // The bus itself is args[0]. Every method using this is registered with a minimum of one
    // argument, so n - 1 cannot wrap below zero.
    lcd_bus_record_t *bus = lcd_bus_of(args[0]);
    kl_args_parse(n - 1, args + 1, kw, N, specs, out);
    return bus;
}

// The order here fixes the indexes lcd_bus_init reads: a[0] is the width and a[4] the one bool,
// read through .b instead of .i.
static constinit const kl_argspec_t lcd_bus_init_specs[] = {
    {KLQ_width, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_height, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_bpp, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_buffer_size, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_rgb565_byte_swap, KL_ARG_BOOL, KL_ARG_REQUIRED, {.b = false}},
    {KLQ_cmd_bits, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_param_bits, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
};

// The fourth value, buffer_size, is handed on as it is; the SDL bus takes it as the pixel format
// of its texture.
static kl_value_t lcd_bus_init(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[7];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_init_specs, a);
    // The casts narrow without a range check, so width and height have to lie in 0 to 65535, and
    // bpp and the two bit counts in 0 to 255.
    int rc = bus->ops.init(bus, (uint16_t)a[0].i, (uint16_t)a[1].i, (uint8_t)a[2].i, (uint32_t)a[3].i, a[4].b,
                           (uint8_t)a[5].i, (uint8_t)a[6].i);
    if (rc != 0) kl_throw_fmt(&kl_type_OSError, "%d(lcd_panel_io_init)", rc);
    return KL_NONE;
}

static constinit const kl_argspec_t lcd_bus_tx_param_specs[] = {
    {KLQ_cmd, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_params, KL_ARG_OBJ, 0, {.v = KL_NONE}},
};

static kl_value_t lcd_bus_tx_param(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[2];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_tx_param_specs, a);
    // Without params the operation gets a null pointer and length 0, so it has to accept a command
    // that carries no data.
    kl_bufview_t v = {nullptr, 0, 0};
    if (a[1].v != KL_NONE) kl_value_get_view(a[1].v, &v, KL_VIEW_READ | KL_VIEW_OR_RAISE);
    int rc = bus->ops.tx_param(bus, (int32_t)a[0].i, v.buf, v.len);
    if (rc != 0) kl_throw_fmt(&kl_type_OSError, "%d(lcd_panel_io_tx_param)", rc);
    return KL_NONE;
}

static constinit const kl_argspec_t lcd_bus_rx_param_specs[] = {
    {KLQ_cmd, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_data, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
};

static kl_value_t lcd_bus_rx_param(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[2];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_rx_param_specs, a);
    kl_bufview_t v;
    kl_value_get_view(a[1].v, &v, KL_VIEW_WRITE | KL_VIEW_OR_RAISE);
    // A bus without rx_param answers LCD_BUS_NOT_SUPPORTED, so the script sees an OSError starting
    // with 262.
    int rc = bus->ops.rx_param ? bus->ops.rx_param(bus, (int32_t)a[0].i, v.buf, v.len) : LCD_BUS_NOT_SUPPORTED;
    if (rc != 0) kl_throw_fmt(&kl_type_OSError, "%d(lcd_panel_io_rx_param)", rc);
    return KL_NONE;
}

static constinit const kl_argspec_t lcd_bus_tx_color_specs[] = {
    {KLQ_cmd, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_data, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
    {KLQ_x_start, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_y_start, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_x_end, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_y_end, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
};

static kl_value_t lcd_bus_tx_color(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[6];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_tx_color_specs, a);
    kl_bufview_t v;
    // The byte swap works in the caller's buffer, so it needs a writable one.
    kl_value_get_view(a[1].v, &v, (bus->rgb565_byte_swap ? KL_VIEW_WRITE : KL_VIEW_READ) | KL_VIEW_OR_RAISE);
    if (bus->rgb565_byte_swap) {
        uint8_t *p = static_cast<uint8_t *>(v.buf);
        // Swaps whole pairs: bytes 12 34 56 become 34 12 56, the odd last byte staying put.
        // Testing i + 1 < len also keeps an empty buffer out of the loop, where len - 1 would
        // wrap. The caller's buffer keeps the swapped order.
        for (size_t i = 0; i + 1 < v.len; i += 2) {
            uint8_t t = p[i];
            p[i] = p[i + 1];
            p[i + 1] = t;
        }
    }
    int rc = bus->ops.tx_color(bus, (int32_t)a[0].i, v.buf, v.len, (int32_t)a[2].i, (int32_t)a[3].i,
                               (int32_t)a[4].i, (int32_t)a[5].i);
    if (rc != 0) kl_throw_fmt(&kl_type_OSError, "%d(lcd_panel_io_tx_color)", rc);
    // With no callback the call blocks until the bus reports the transfer finished. With one, it
    // returns at once and the callback is the script's only signal.
    if (bus->callback == KL_NONE) {
        while (!__atomic_load_n(&bus->trans_done, __ATOMIC_ACQUIRE)) sched_yield();
        // Lowered again so that the next blocking transfer waits for its own completion and not
        // for this one.
        bus->trans_done = false;
    }
    return KL_NONE;
}

// Serves as both deinit and __del__, so it may run twice on one bus; a del operation has to accept
// a bus that is already shut down.
static kl_value_t lcd_bus_deinit(kl_value_t self) {
    lcd_bus_record_t *bus = lcd_bus_of(self);
    int rc = bus->ops.del ? bus->ops.del(bus) : 0;
    if (rc != 0) kl_throw_fmt(&kl_type_ValueError, "%d(lcd_panel_io_del)", rc);
    return KL_NONE;
}

static constinit const kl_argspec_t lcd_bus_alloc_specs[] = {
    {KLQ_size, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
    {KLQ_caps, KL_ARG_INT, KL_ARG_REQUIRED, {.i = 0}},
};

static kl_value_t lcd_bus_allocate_framebuffer(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[2];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_alloc_specs, a);
    return bus->ops.allocate_framebuffer(bus, (uint32_t)a[0].i, (uint32_t)a[1].i);
}

static constinit const kl_argspec_t lcd_bus_free_specs[] = {
    {KLQ_framebuffer, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
};

static kl_value_t lcd_bus_free_framebuffer(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[1];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_free_specs, a);
    // Freeing None does nothing, so a script may pass on a second buffer it never allocated.
    if (a[0].v == KL_NONE) return KL_NONE;
    return bus->ops.free_framebuffer(bus, a[0].v);
}

static kl_value_t lcd_bus_get_lane_count(kl_value_t self) {
    lcd_bus_record_t *bus = lcd_bus_of(self);
    uint8_t lanes = 0;
    int rc = bus->ops.get_lane_count(bus, &lanes);
    if (rc != 0) kl_throw_fmt(&kl_type_OSError, "%d(lcd_panel_io_init)", rc);
    return kl_small(lanes);
}

static constinit const kl_argspec_t lcd_bus_callback_specs[] = {
    {KLQ_callback, KL_ARG_OBJ, KL_ARG_REQUIRED, {.v = KL_NULL}},
};

static kl_value_t lcd_bus_register_callback(size_t n, const kl_value_t *args, kl_hashmap_t *kw) {
    kl_argval_t a[1];
    lcd_bus_record_t *bus = lcd_bus_args(n, args, kw, lcd_bus_callback_specs, a);
    // Stored unchecked. None makes lcd_bus_tx_color wait again; any other value, callable or not,
    // ends the waiting.
    bus->callback = a[0].v;
    return KL_NONE;
}

// The two numbers bound the argument count with the bus included: seven specs and the bus make 8.
// Missing required arguments are left to kl_args_parse, hence the minimum of 1.
KL_CFUNC_VAR(lcd_bus_init_obj, 1, 8, lcd_bus_init);
KL_CFUNC_VAR(lcd_bus_tx_param_obj, 1, 3, lcd_bus_tx_param);
KL_CFUNC_VAR(lcd_bus_rx_param_obj, 1, 3, lcd_bus_rx_param);
KL_CFUNC_VAR(lcd_bus_tx_color_obj, 1, 7, lcd_bus_tx_color);
KL_CFUNC_1(lcd_bus_deinit_obj, lcd_bus_deinit);
KL_CFUNC_VAR(lcd_bus_allocate_framebuffer_obj, 1, 3, lcd_bus_allocate_framebuffer);
KL_CFUNC_VAR(lcd_bus_free_framebuffer_obj, 1, 2, lcd_bus_free_framebuffer);
KL_CFUNC_1(lcd_bus_get_lane_count_obj, lcd_bus_get_lane_count);
KL_CFUNC_VAR(lcd_bus_register_callback_obj, 1, 2, lcd_bus_register_callback);

static constinit const kl_hashmap_slot_t lcd_bus_common_table[] = {LCD_BUS_COMMON_MEMBERS};
static constinit const kl_dict_rec_t lcd_bus_common_members = KL_CONST_DICT_INIT(lcd_bus_common_table);

// ---------------------------------------------------------------------------
// Hardware buses: their types exist for drivers to name; making one fails.

static kl_value_t lcd_bus_hw_make(const kl_type_t *type, size_t, size_t, const kl_value_t *) {
    // Names are compared as interned ids. RGB is the fallback, so another type using this
    // constructor would need its own test to get its own message.
    const char *msg = type->name == KLQ_I2CBus   ? KL_MSG("I2C display buses are not available on this platform")
                      : type->name == KLQ_I80Bus ? KL_MSG("I80 display buses are not available on this platform")
                      : type->name == KLQ_SPI_Bus ? KL_MSG("SPI display buses are not available on this platform")
                                                  : KL_MSG("RGB display buses are not available on this platform");
    kl_throw_not_implemented(msg);
}

static KL_TYPE(lcd_bus_i2c_type, KLQ_I2CBus, 0, (construct, lcd_bus_hw_make), (members, &lcd_bus_common_members));
static KL_TYPE(lcd_bus_i80_type, KLQ_I80Bus, 0, (construct, lcd_bus_hw_make), (members, &lcd_bus_common_members));
// The type's own name is KLQ_SPI_Bus, which lcd_bus_hw_make tests for, while the module table
// offers it under KLQ_SPIBus.
static KL_TYPE(lcd_bus_spi_type, KLQ_SPI_Bus, 0, (construct, lcd_bus_hw_make), (members, &lcd_bus_common_members));
static KL_TYPE(lcd_bus_rgb_type, KLQ_RGBBus, 0, (construct, lcd_bus_hw_make), (members, &lcd_bus_common_members));

// The MEMORY_ constants are all 0 here, so any combination of them is 0 too and two buffers asked
// for with them pass the equal-caps check.
static constinit const kl_hashmap_slot_t kl_module_lcd_bus_table[] = {
    {kl_qstr_value(KLQ___name__), kl_qstr_value(KLQ_lcd_bus)},
    KL_MEMBER(KLQ_I2CBus, lcd_bus_i2c_type),
    KL_MEMBER(KLQ_I80Bus, lcd_bus_i80_type),
    KL_MEMBER(KLQ_SPIBus, lcd_bus_spi_type),
    KL_MEMBER(KLQ_RGBBus, lcd_bus_rgb_type),
    KL_MEMBER(KLQ_SDLBus, lcd_bus_sdl_type),
    {kl_qstr_value(KLQ_DEBUG_ENABLED), kl_small(0)},
    {kl_qstr_value(KLQ_MEMORY_32BIT), kl_small(0)},
    {kl_qstr_value(KLQ_MEMORY_8BIT), kl_small(0)},
    {kl_qstr_value(KLQ_MEMORY_DMA), kl_small(0)},
    {kl_qstr_value(KLQ_MEMORY_SPIRAM), kl_small(0)},
    {kl_qstr_value(KLQ_MEMORY_INTERNAL), kl_small(0)},
    {kl_qstr_value(KLQ_MEMORY_DEFAULT), kl_small(0)},
};
// A const object at namespace scope is local to its source file unless declared extern first; this
// gives the module record external linkage.
extern const kl_module_t kl_module_lcd_bus;
KL_MODULE(kl_module_lcd_bus, kl_module_lcd_bus_table);
