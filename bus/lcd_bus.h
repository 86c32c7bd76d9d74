// Display-bus objects: a record head shared by every bus type, whose
// operation table does each bus's real work.
#pragma once

#include "core/func.h"

struct lcd_bus_record_t;

// Each entry answers 0 for success or an error code, unless said otherwise.
struct lcd_bus_ops_t {
    int (*get_lane_count)(lcd_bus_record_t *bus, uint8_t *lanes);
    int (*init)(lcd_bus_record_t *bus, uint16_t width, uint16_t height, uint8_t bpp, uint32_t buffer_size,
                bool rgb565_byte_swap, uint8_t cmd_bits, uint8_t param_bits);
    int (*rx_param)(lcd_bus_record_t *bus, int32_t cmd, void *data, size_t len);
    int (*tx_param)(lcd_bus_record_t *bus, int32_t cmd, const void *data, size_t len);
    int (*tx_color)(lcd_bus_record_t *bus, int32_t cmd, const void *data, size_t len, int32_t x_start,
                    int32_t y_start, int32_t x_end, int32_t y_end);
    kl_value_t (*allocate_framebuffer)(lcd_bus_record_t *bus, uint32_t size, uint32_t caps);  // a memoryview
    kl_value_t (*free_framebuffer)(lcd_bus_record_t *bus, kl_value_t framebuffer);
    int (*del)(lcd_bus_record_t *bus);
};

struct lcd_bus_record_t {
    const kl_type_t *type;
    kl_value_t callback;        // flush-done callable or None
    void *buf1;
    void *buf2;
    uint32_t caps;              // caps of buf1 (and buf2)
    bool trans_done;            // set by the bus when a pixel transfer has finished
    bool rgb565_byte_swap;
    lcd_bus_ops_t ops;
};

constexpr int LCD_BUS_NOT_SUPPORTED = 262;

// The methods every bus type shares: the first entries of each bus type's
// members.
extern const kl_cfunc_var_t lcd_bus_init_obj, lcd_bus_tx_param_obj, lcd_bus_rx_param_obj, lcd_bus_tx_color_obj,
    lcd_bus_allocate_framebuffer_obj, lcd_bus_free_framebuffer_obj, lcd_bus_register_callback_obj;
extern const kl_cfunc_fixed_t lcd_bus_deinit_obj, lcd_bus_get_lane_count_obj;
#define LCD_BUS_COMMON_MEMBERS                                                 \
    KL_MEMBER(KLQ_init, lcd_bus_init_obj), KL_MEMBER(KLQ_tx_param, lcd_bus_tx_param_obj), \
        KL_MEMBER(KLQ_rx_param, lcd_bus_rx_param_obj), KL_MEMBER(KLQ_tx_color, lcd_bus_tx_color_obj), \
        KL_MEMBER(KLQ_deinit, lcd_bus_deinit_obj), KL_MEMBER(KLQ___del__, lcd_bus_deinit_obj), \
        KL_MEMBER(KLQ_allocate_framebuffer, lcd_bus_allocate_framebuffer_obj), \
        KL_MEMBER(KLQ_free_framebuffer, lcd_bus_free_framebuffer_obj), \
        KL_MEMBER(KLQ_get_lane_count, lcd_bus_get_lane_count_obj), \
        KL_MEMBER(KLQ_register_callback, lcd_bus_register_callback_obj)

// Fills the head of a new bus record.
void lcd_bus_head_init(lcd_bus_record_t *bus, const kl_type_t *type, const lcd_bus_ops_t *ops);
extern const kl_type_t lcd_bus_sdl_type;
