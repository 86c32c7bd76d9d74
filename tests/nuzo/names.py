# Every name of the nuzo module with its kind: functions, widget types,
# struct types, integer constants, constant references and enumerations with
# each member's value. Only problems are printed.
import nuzo

# ---------------------------------------------------------------------------
# EXPECTED MISSING: names of widgets still being built. While absent they
# are skipped; once present they are checked like the rest. Every widget has
# landed, so the list is empty; keep it so.
EXPECTED_MISSING = set("""
""".split())
# ---------------------------------------------------------------------------

FUNCTIONS = """
memzero timer_handler_run_in_period trigo_cos bezier3 pct pct_to_px color_format_get_size color_hex
color_make color32_make color_hex3 color_16_16_mix color_white color_black font_default
bidi_calculate_align grid_fr style_prop_has_flag screen_active layer_top layer_sys layer_bottom dpx
snapshot_free snapshot_take_to_buf task_handler version_major version_minor version_patch
version_info kl_nu_init_gc init deinit is_initialized strlen strncpy strcpy mem_init mem_deinit
mem_add_pool mem_remove_pool malloc malloc_zeroed free realloc malloc_core free_core realloc_core
mem_test_core mem_test memcpy memset memmove strcmp strdup tick_inc tick_get tick_elaps delay_ms
tick_set_cb delay_set_cb timer_handler timer_periodic_handler timer_handler_set_resume_cb
timer_create_basic timer_create timer_enable timer_get_idle timer_get_time_until_next trigo_sin
cubic_bezier atan2 sqrt pow map rand_set_seed rand async_call async_call_cancel anim_delete
anim_delete_all anim_get anim_get_timer anim_count_running anim_speed anim_speed_clamped
anim_refr_now anim_timeline_create color_format_get_bpp color_format_has_alpha color_hsv_to_rgb
color_rgb_to_hsv palette_main palette_lighten palette_darken draw_buf_get_handlers draw_buf_align
draw_buf_width_to_stride draw_buf_create thread_init thread_delete mutex_init mutex_lock
mutex_lock_isr mutex_unlock mutex_delete thread_sync_init thread_sync_wait thread_sync_signal
thread_sync_delete cache_entry_get_size cache_entry_get_entry cache_entry_alloc text_get_size
text_get_width layout_register flex_init grid_init style_register_prop style_get_num_custom_props
style_prop_get_default event_register_id fs_get_drv fs_is_ready fs_get_letters fs_get_ext fs_up
fs_get_last draw_init draw_deinit draw_create_unit draw_add_task draw_finalize_task_creation
draw_dispatch draw_dispatch_wait_for_request draw_dispatch_request draw_get_next_available_task
draw_layer_create draw_layer_alloc_buf draw_layer_go_to_xy draw_rect draw_label draw_character
draw_image draw_layer draw_arc draw_arc_get_area draw_line draw_triangle draw_mask_rect
display_create display_get_default screen_load screen_load_anim clamp_width clamp_height
group_create group_get_default group_swap_obj group_remove_obj group_focus_obj group_get_count
group_by_index indev_create indev_read_timer_cb indev_active indev_get_active_obj indev_search_obj
objid_builtin_destroy refr_now binfont_create binfont_destroy span_stack_init span_stack_deinit
snapshot_take snapshot_create_draw_buf snapshot_reshape_draw_buf snapshot_take_to_draw_buf
gridnav_add gridnav_remove gridnav_set_focused imgfont_create imgfont_destroy bin_decoder_init
bin_decoder_info bin_decoder_get_area bin_decoder_open bin_decoder_close bmp_init bmp_deinit
png_init png_deinit gf_open_gif_file gf_open_gif_data jpeg_init jpeg_deinit theme_get_from_obj
theme_apply theme_get_font_small theme_get_font_normal theme_get_font_large theme_get_color_primary
theme_get_color_secondary theme_default_init theme_default_get theme_default_is_inited
theme_default_deinit theme_simple_init theme_simple_is_inited theme_simple_get theme_simple_deinit
draw_sw_init draw_sw_deinit draw_sw_rgb565_swap draw_sw_rotate draw_sw_mask_init draw_sw_mask_deinit
draw_sw_mask_apply draw_sw_mask_free_param conical_gradient radial_gradient rgb565_dither
""".split()

WIDGETS = """
obj image animimg arc label bar button buttonmatrix calendar calendar_header_arrow
calendar_header_dropdown canvas chart checkbox dropdown imagebutton keyboard led line list menu
menu_page menu_cont menu_section menu_separator msgbox roller scale slider spangroup textarea
spinbox spinner switch table tabview tileview win ime_pinyin barcode gif qrcode
""".split()

STRUCTS = """
C_Pointer color_t grad_dsc_t gradient_stop_t font_t font_glyph_dsc_t cache_entry_t draw_buf_t
image_header_t color_filter_dsc_t anim_t anim_parameter_t anim_bezier3_para_t style_transition_dsc_t
image_dsc_t display_t area_t ll_t layer_t draw_task_t array_t theme_t timer_t obj_class_t event_t
point_t style_t style_value_t draw_rect_dsc_t draw_dsc_base_t draw_label_dsc_t draw_label_hint_t
draw_image_dsc_t draw_image_sup_t color32_t draw_line_dsc_t point_precise_t draw_arc_dsc_t
event_dsc_t group_t observer_t subject_t subject_value_t image_decoder_dsc_t image_decoder_t
image_decoder_args_t cache_t cache_class_t cache_ops_t calendar_date_t chart_series_t chart_cursor_t
scale_section_t span_t pinyin_dict_t _nu_kl_int_wrapper color16_t mem_monitor_t anim_timeline_t rb_t
rb_node_t fs_drv_t fs_file_t fs_file_cache_t fs_path_ex_t fs_dir_t grad_t draw_fill_dsc_t
draw_border_dsc_t draw_box_shadow_dsc_t draw_glyph_dsc_t draw_unit_t draw_triangle_dsc_t
draw_mask_rect_dsc_t indev_t indev_data_t indev_pointer_t indev_keypad_t gf_GIF gf_GCE gf_Palette
draw_sw_mask_line_param_t _nu_draw_sw_mask_common_dsc_t draw_sw_mask_line_param_cfg_t
draw_sw_mask_angle_param_t draw_sw_mask_angle_param_cfg_t draw_sw_mask_radius_param_t
draw_sw_mask_radius_param_cfg_t _nu_draw_sw_mask_radius_circle_dsc_t draw_sw_mask_fade_param_t
draw_sw_mask_fade_param_cfg_t draw_sw_mask_map_param_t draw_sw_mask_map_param_cfg_t color_hsv_t
hit_test_info_t draw_sw_blend_dsc_t sqrt_res_t draw_buf_handlers_t layout_dsc_t timer_state_t
anim_state_t tick_state_t draw_global_info_t event_list_t
""".split()

INTEGERS = """
DPI_DEF=130 DRAW_BUF_STRIDE_ALIGN=1 DRAW_BUF_ALIGN=4 ANIM_REPEAT_INFINITE=65535
ANIM_PLAYTIME_INFINITE=4294967295 SIZE_CONTENT=536872913 COLOR_DEPTH=32 IMAGE_HEADER_MAGIC=25
STRIDE_AUTO=0 GRID_CONTENT=536870810 GRID_TEMPLATE_LAST=536870911 SCALE_NONE=256 RADIUS_CIRCLE=32767
LABEL_DOT_NUM=3 LABEL_POS_LAST=65535 LABEL_TEXT_SELECTION_OFF=65535 BUTTONMATRIX_BUTTON_NONE=65535
CHART_POINT_NONE=2147483647 DROPDOWN_POS_LAST=65535 SCALE_TOTAL_TICK_COUNT_DEFAULT=11
SCALE_MAJOR_TICK_EVERY_DEFAULT=5 SCALE_LABEL_ENABLED_DEFAULT=1 TEXTAREA_CURSOR_LAST=32767
TABLE_CELL_NONE=65535
""".split()

# Constant references and the C record each one shows.
CONST_REFS = """
obj_class=nu_obj_class_t image_class=nu_obj_class_t animimg_class=nu_obj_class_t
arc_class=nu_obj_class_t label_class=nu_obj_class_t bar_class=nu_obj_class_t
button_class=nu_obj_class_t buttonmatrix_class=nu_obj_class_t calendar_class=nu_obj_class_t
calendar_header_arrow_class=nu_obj_class_t calendar_header_dropdown_class=nu_obj_class_t
canvas_class=nu_obj_class_t chart_class=nu_obj_class_t checkbox_class=nu_obj_class_t
dropdown_class=nu_obj_class_t dropdownlist_class=nu_obj_class_t imagebutton_class=nu_obj_class_t
keyboard_class=nu_obj_class_t led_class=nu_obj_class_t line_class=nu_obj_class_t
list_class=nu_obj_class_t list_text_class=nu_obj_class_t list_button_class=nu_obj_class_t
menu_class=nu_obj_class_t menu_page_class=nu_obj_class_t menu_cont_class=nu_obj_class_t
menu_section_class=nu_obj_class_t menu_separator_class=nu_obj_class_t
menu_sidebar_cont_class=nu_obj_class_t menu_main_cont_class=nu_obj_class_t
menu_sidebar_header_cont_class=nu_obj_class_t menu_main_header_cont_class=nu_obj_class_t
msgbox_class=nu_obj_class_t msgbox_header_class=nu_obj_class_t msgbox_content_class=nu_obj_class_t
msgbox_footer_class=nu_obj_class_t msgbox_header_button_class=nu_obj_class_t
msgbox_footer_button_class=nu_obj_class_t msgbox_backdrop_class=nu_obj_class_t
roller_class=nu_obj_class_t scale_class=nu_obj_class_t slider_class=nu_obj_class_t
spangroup_class=nu_obj_class_t textarea_class=nu_obj_class_t spinbox_class=nu_obj_class_t
spinner_class=nu_obj_class_t switch_class=nu_obj_class_t table_class=nu_obj_class_t
tabview_class=nu_obj_class_t tileview_class=nu_obj_class_t tileview_tile_class=nu_obj_class_t
win_class=nu_obj_class_t ime_pinyin_class=nu_obj_class_t barcode_class=nu_obj_class_t
gif_class=nu_obj_class_t qrcode_class=nu_obj_class_t color_filter_shade=nu_color_filter_dsc_t
cache_class_lru_rb_count=nu_cache_class_t cache_class_lru_rb_size=nu_cache_class_t
font_montserrat_12=nu_font_t font_montserrat_14=nu_font_t font_montserrat_16=nu_font_t
style_const_prop_id_inv=_nu_kl_int_wrapper _nesting=_nu_kl_int_wrapper
""".split()

# Enumerations: where the type is, its C name, then each member=value
# (Snnnn: a one-character str of code point nnnn, hexadecimal).
ENUMS = """
RESULT NU_RESULT INVALID=0 OK=1
LOG_LEVEL ENUM_NU_LOG_LEVEL TRACE=0 INFO=1 WARN=2 ERROR=3 USER=4 NONE=5
ALIGN NU_ALIGN DEFAULT=0 TOP_LEFT=1 TOP_MID=2 TOP_RIGHT=3 BOTTOM_LEFT=4 BOTTOM_MID=5 BOTTOM_RIGHT=6 LEFT_MID=7 RIGHT_MID=8 CENTER=9 OUT_TOP_LEFT=10 OUT_TOP_MID=11 OUT_TOP_RIGHT=12 OUT_BOTTOM_LEFT=13 OUT_BOTTOM_MID=14 OUT_BOTTOM_RIGHT=15 OUT_LEFT_TOP=16 OUT_LEFT_MID=17 OUT_LEFT_BOTTOM=18 OUT_RIGHT_TOP=19 OUT_RIGHT_MID=20 OUT_RIGHT_BOTTOM=21
DIR NU_DIR NONE=0 LEFT=1 RIGHT=2 TOP=4 BOTTOM=8 HOR=3 VER=12 ALL=15
COORD ENUM_NU_COORD MAX=536870911 MIN=-536870911
OPA NU_OPA TRANSP=0 _0=0 _10=25 _20=51 _30=76 _40=102 _50=127 _60=153 _70=178 _80=204 _90=229 _100=255 COVER=255
COLOR_FORMAT NU_COLOR_FORMAT UNKNOWN=0 RAW=1 RAW_ALPHA=2 L8=6 I1=7 I2=8 I4=9 I8=10 A8=14 RGB565=18 ARGB8565=19 RGB565A8=20 RGB888=15 ARGB8888=16 XRGB8888=17 A1=11 A2=12 A4=13 YUV_START=32 I420=32 I422=33 I444=34 I400=35 NV21=36 NV12=37 YUY2=38 UYVY=39 YUV_END=39 NATIVE=17 NATIVE_WITH_ALPHA=16
FONT_GLYPH_FORMAT NU_FONT_GLYPH_FORMAT NONE=0 A1=1 A2=2 A4=4 A8=8 IMAGE=9 VECTOR=10 SVG=11 CUSTOM=255
FONT_SUBPX NU_FONT_SUBPX NONE=0 HOR=1 VER=2 BOTH=3
FONT_KERNING NU_FONT_KERNING NORMAL=0 NONE=1
TEXT_FLAG NU_TEXT_FLAG NONE=0 EXPAND=1 FIT=2
TEXT_ALIGN NU_TEXT_ALIGN AUTO=0 LEFT=1 CENTER=2 RIGHT=3
BASE_DIR NU_BASE_DIR LTR=0 RTL=1 AUTO=2 NEUTRAL=32 WEAK=33
BLEND_MODE NU_BLEND_MODE NORMAL=0 ADDITIVE=1 SUBTRACTIVE=2 MULTIPLY=3
TEXT_DECOR NU_TEXT_DECOR NONE=0 UNDERLINE=1 STRIKETHROUGH=2
BORDER_SIDE NU_BORDER_SIDE NONE=0 BOTTOM=1 TOP=2 LEFT=4 RIGHT=8 FULL=15 INTERNAL=16
GRAD_DIR NU_GRAD_DIR NONE=0 VER=1 HOR=2
STYLE NU_STYLE PROP_INV=0 WIDTH=1 HEIGHT=2 LENGTH=3 MIN_WIDTH=4 MAX_WIDTH=5 MIN_HEIGHT=6 MAX_HEIGHT=7 X=8 Y=9 ALIGN=10 RADIUS=12 PAD_TOP=16 PAD_BOTTOM=17 PAD_LEFT=18 PAD_RIGHT=19 PAD_ROW=20 PAD_COLUMN=21 LAYOUT=22 MARGIN_TOP=24 MARGIN_BOTTOM=25 MARGIN_LEFT=26 MARGIN_RIGHT=27 BG_COLOR=28 BG_OPA=29 BG_GRAD_DIR=32 BG_MAIN_STOP=33 BG_GRAD_STOP=34 BG_GRAD_COLOR=35 BG_MAIN_OPA=36 BG_GRAD_OPA=37 BG_GRAD=38 BASE_DIR=39 BG_IMAGE_SRC=40 BG_IMAGE_OPA=41 BG_IMAGE_RECOLOR=42 BG_IMAGE_RECOLOR_OPA=43 BG_IMAGE_TILED=44 CLIP_CORNER=45 BORDER_WIDTH=48 BORDER_COLOR=49 BORDER_OPA=50 BORDER_SIDE=52 BORDER_POST=53 OUTLINE_WIDTH=56 OUTLINE_COLOR=57 OUTLINE_OPA=58 OUTLINE_PAD=59 SHADOW_WIDTH=60 SHADOW_COLOR=61 SHADOW_OPA=62 SHADOW_OFFSET_X=64 SHADOW_OFFSET_Y=65 SHADOW_SPREAD=66 IMAGE_OPA=68 IMAGE_RECOLOR=69 IMAGE_RECOLOR_OPA=70 LINE_WIDTH=72 LINE_DASH_WIDTH=73 LINE_DASH_GAP=74 LINE_ROUNDED=75 LINE_COLOR=76 LINE_OPA=77 ARC_WIDTH=80 ARC_ROUNDED=81 ARC_COLOR=82 ARC_OPA=83 ARC_IMAGE_SRC=84 TEXT_COLOR=88 TEXT_OPA=89 TEXT_FONT=90 TEXT_LETTER_SPACE=91 TEXT_LINE_SPACE=92 TEXT_DECOR=93 TEXT_ALIGN=94 OPA=95 OPA_LAYERED=96 COLOR_FILTER_DSC=97 COLOR_FILTER_OPA=98 ANIM=99 ANIM_DURATION=100 TRANSITION=102 BLEND_MODE=103 TRANSFORM_WIDTH=104 TRANSFORM_HEIGHT=105 TRANSLATE_X=106 TRANSLATE_Y=107 TRANSFORM_SCALE_X=108 TRANSFORM_SCALE_Y=109 TRANSFORM_ROTATION=110 TRANSFORM_PIVOT_X=111 TRANSFORM_PIVOT_Y=112 TRANSFORM_SKEW_X=113 TRANSFORM_SKEW_Y=114 BITMAP_MASK_SRC=115 ROTARY_SENSITIVITY=116 FLEX_FLOW=125 FLEX_MAIN_PLACE=126 FLEX_CROSS_PLACE=127 FLEX_TRACK_PLACE=128 FLEX_GROW=129 GRID_COLUMN_ALIGN=130 GRID_ROW_ALIGN=131 GRID_ROW_DSC_ARRAY=132 GRID_COLUMN_DSC_ARRAY=133 GRID_CELL_COLUMN_POS=134 GRID_CELL_COLUMN_SPAN=135 GRID_CELL_X_ALIGN=136 GRID_CELL_ROW_POS=137 GRID_CELL_ROW_SPAN=138 GRID_CELL_Y_ALIGN=139 PROP_ANY=255
STYLE_RES NU_STYLE_RES NOT_FOUND=0 FOUND=1
FS_RES NU_FS_RES OK=0 HW_ERR=1 FS_ERR=2 NOT_EX=3 FULL=4 LOCKED=5 DENIED=6 BUSY=7 TOUT=8 NOT_IMP=9 OUT_OF_MEM=10 INV_PARAM=11 UNKNOWN=12
FS_MODE NU_FS_MODE WR=1 RD=2
SCROLLBAR_MODE NU_SCROLLBAR_MODE OFF=0 ON=1 ACTIVE=2 AUTO=3
SCROLL_SNAP NU_SCROLL_SNAP NONE=0 START=1 END=2 CENTER=3
KEY NU_KEY UP=17 DOWN=18 RIGHT=19 LEFT=20 ESC=27 DEL=127 BACKSPACE=8 ENTER=10 NEXT=9 PREV=11 HOME=2 END=3
STATE NU_STATE DEFAULT=0 CHECKED=1 FOCUSED=2 FOCUS_KEY=4 EDITED=8 HOVERED=16 PRESSED=32 SCROLLED=64 DISABLED=128 USER_1=4096 USER_2=8192 USER_3=16384 USER_4=32768 ANY=65535
PART NU_PART MAIN=0 SCROLLBAR=65536 INDICATOR=131072 KNOB=196608 SELECTED=262144 ITEMS=327680 CURSOR=393216 CUSTOM_FIRST=524288 ANY=983040
FONT_FMT_TXT_CMAP NU_FONT_FMT_TXT_CMAP FORMAT0_FULL=0 SPARSE_FULL=1 FORMAT0_TINY=2 SPARSE_TINY=3
ANIM_IMAGE_PART NU_ANIM_IMAGE_PART MAIN=0
SPAN_OVERFLOW NU_SPAN_OVERFLOW CLIP=0 ELLIPSIS=1
SPAN_MODE NU_SPAN_MODE FIXED=0 EXPAND=1 BREAK=2
PART_TEXTAREA NU_PART_TEXTAREA PLACEHOLDER=524288
DRAW_SW_MASK_RES NU_DRAW_SW_MASK_RES TRANSP=0 FULL_COVER=1 CHANGED=2 UNKNOWN=3
DRAW_SW_MASK_TYPE NU_DRAW_SW_MASK_TYPE LINE=0 ANGLE=1 RADIUS=2 FADE=3 MAP=4
DRAW_SW_MASK_LINE_SIDE NU_DRAW_SW_MASK_LINE_SIDE LEFT=0 RIGHT=1 TOP=2 BOTTOM=3
ANIM NU_ANIM OFF=0 ON=1
RB_COLOR NU_RB_COLOR RED=0 BLACK=1
PALETTE NU_PALETTE RED=0 PINK=1 PURPLE=2 DEEP_PURPLE=3 INDIGO=4 BLUE=5 LIGHT_BLUE=6 CYAN=7 TEAL=8 GREEN=9 LIGHT_GREEN=10 LIME=11 YELLOW=12 AMBER=13 ORANGE=14 DEEP_ORANGE=15 BROWN=16 BLUE_GREY=17 GREY=18 NONE=255
THREAD_PRIO NU_THREAD_PRIO LOWEST=0 LOW=1 MID=2 HIGH=3 HIGHEST=4
CACHE_RESERVE_COND NU_CACHE_RESERVE_COND OK=0 TOO_LARGE=1 NEED_VICTIM=2 ERROR=3
LAYOUT NU_LAYOUT NONE=0 FLEX=1 GRID=2
FLEX_ALIGN NU_FLEX_ALIGN START=0 END=1 CENTER=2 SPACE_EVENLY=3 SPACE_AROUND=4 SPACE_BETWEEN=5
FLEX_FLOW NU_FLEX_FLOW ROW=0 COLUMN=1 ROW_WRAP=4 ROW_REVERSE=8 ROW_WRAP_REVERSE=12 COLUMN_WRAP=5 COLUMN_REVERSE=9 COLUMN_WRAP_REVERSE=13
GRID_ALIGN NU_GRID_ALIGN START=0 CENTER=1 END=2 STRETCH=3 SPACE_EVENLY=4 SPACE_AROUND=5 SPACE_BETWEEN=6
EVENT NU_EVENT ALL=0 PRESSED=1 PRESSING=2 PRESS_LOST=3 SHORT_CLICKED=4 LONG_PRESSED=5 LONG_PRESSED_REPEAT=6 CLICKED=7 RELEASED=8 SCROLL_BEGIN=9 SCROLL_THROW_BEGIN=10 SCROLL_END=11 SCROLL=12 GESTURE=13 KEY=14 ROTARY=15 FOCUSED=16 DEFOCUSED=17 LEAVE=18 HIT_TEST=19 INDEV_RESET=20 COVER_CHECK=21 REFR_EXT_DRAW_SIZE=22 DRAW_MAIN_BEGIN=23 DRAW_MAIN=24 DRAW_MAIN_END=25 DRAW_POST_BEGIN=26 DRAW_POST=27 DRAW_POST_END=28 DRAW_TASK_ADDED=29 VALUE_CHANGED=30 INSERT=31 REFRESH=32 READY=33 CANCEL=34 CREATE=35 DELETE=36 CHILD_CHANGED=37 CHILD_CREATED=38 CHILD_DELETED=39 SCREEN_UNLOAD_START=40 SCREEN_LOAD_START=41 SCREEN_LOADED=42 SCREEN_UNLOADED=43 SIZE_CHANGED=44 STYLE_CHANGED=45 LAYOUT_CHANGED=46 GET_SELF_SIZE=47 INVALIDATE_AREA=48 RESOLUTION_CHANGED=49 COLOR_FORMAT_CHANGED=50 REFR_REQUEST=51 REFR_START=52 REFR_READY=53 RENDER_START=54 RENDER_READY=55 FLUSH_START=56 FLUSH_FINISH=57 FLUSH_WAIT_START=58 FLUSH_WAIT_FINISH=59 VSYNC=60 PREPROCESS=32768
FS_SEEK NU_FS_SEEK SET=0 CUR=1 END=2
DRAW_TASK_TYPE NU_DRAW_TASK_TYPE FILL=0 BORDER=1 BOX_SHADOW=2 LABEL=3 IMAGE=4 LAYER=5 LINE=6 ARC=7 TRIANGLE=8 MASK_RECTANGLE=9 MASK_BITMAP=10 VECTOR=11
DRAW_TASK_STATE NU_DRAW_TASK_STATE WAITING=0 QUEUED=1 IN_PROGRESS=2 READY=3
DISPLAY_ROTATION NU_DISPLAY_ROTATION _0=0 _90=1 _180=2 _270=3
DISPLAY_RENDER_MODE NU_DISPLAY_RENDER_MODE PARTIAL=0 DIRECT=1 FULL=2
SCR_LOAD_ANIM NU_SCR_LOAD_ANIM NONE=0 OVER_LEFT=1 OVER_RIGHT=2 OVER_TOP=3 OVER_BOTTOM=4 MOVE_LEFT=5 MOVE_RIGHT=6 MOVE_TOP=7 MOVE_BOTTOM=8 FADE_IN=9 FADE_ON=9 FADE_OUT=10 OUT_LEFT=11 OUT_RIGHT=12 OUT_TOP=13 OUT_BOTTOM=14
LAYER_TYPE NU_LAYER_TYPE NONE=0 SIMPLE=1 TRANSFORM=2
GROUP_REFOCUS_POLICY NU_GROUP_REFOCUS_POLICY NEXT=0 PREV=1
INDEV_TYPE NU_INDEV_TYPE NONE=0 POINTER=1 KEYPAD=2 BUTTON=3 ENCODER=4
INDEV_STATE NU_INDEV_STATE RELEASED=0 PRESSED=1
INDEV_MODE NU_INDEV_MODE NONE=0 TIMER=1 EVENT=2
COVER_RES NU_COVER_RES COVER=0 NOT_COVER=1 MASKED=2
FONT_FMT_TXT NU_FONT_FMT_TXT PLAIN=0 COMPRESSED=1 COMPRESSED_NO_PREFILTER=1
SUBJECT_TYPE NU_SUBJECT_TYPE INVALID=0 NONE=1 INT=2 POINTER=3 COLOR=4 GROUP=5 STRING=6
GRIDNAV_CTRL NU_GRIDNAV_CTRL NONE=0 ROLLOVER=1 SCROLL_FIRST=2
SYMBOL NU_SYMBOL BULLET=S2022 AUDIO=SF001 VIDEO=SF008 LIST=SF00B OK=SF00C CLOSE=SF00D POWER=SF011 SETTINGS=SF013 HOME=SF015 DOWNLOAD=SF019 DRIVE=SF01C REFRESH=SF021 MUTE=SF026 VOLUME_MID=SF027 VOLUME_MAX=SF028 IMAGE=SF03E TINT=SF043 PREV=SF048 PLAY=SF04B PAUSE=SF04C STOP=SF04D NEXT=SF051 EJECT=SF052 LEFT=SF053 RIGHT=SF054 PLUS=SF067 MINUS=SF068 EYE_OPEN=SF06E EYE_CLOSE=SF070 WARNING=SF071 SHUFFLE=SF074 UP=SF077 DOWN=SF078 LOOP=SF079 DIRECTORY=SF07B UPLOAD=SF093 CALL=SF095 CUT=SF0C4 COPY=SF0C5 SAVE=SF0C7 BARS=SF0C9 ENVELOPE=SF0E0 CHARGE=SF0E7 PASTE=SF0EA BELL=SF0F3 KEYBOARD=SF11C GPS=SF124 FILE=SF15B WIFI=SF1EB BATTERY_FULL=SF240 BATTERY_3=SF241 BATTERY_2=SF242 BATTERY_1=SF243 BATTERY_EMPTY=SF244 USB=SF287 BLUETOOTH=SF293 TRASH=SF2ED EDIT=SF304 BACKSPACE=SF55A SD_CARD=SF7C2 NEW_LINE=SF8A2 DUMMY=SF8FF
obj.TREE_WALK NU_OBJ_TREE_WALK NEXT=0 SKIP_CHILDREN=1 END=2
obj.POINT_TRANSFORM_FLAG NU_OBJ_POINT_TRANSFORM_FLAG NONE=0 RECURSIVE=1 INVERSE=2 INVERSE_RECURSIVE=3
obj.CLASS_EDITABLE NU_OBJ_CLASS_EDITABLE INHERIT=0 TRUE=1 FALSE=2
obj.CLASS_GROUP_DEF NU_OBJ_CLASS_GROUP_DEF INHERIT=0 TRUE=1 FALSE=2
obj.CLASS_THEME_INHERITABLE NU_OBJ_CLASS_THEME_INHERITABLE FALSE=0 TRUE=1
obj.FLAG NU_OBJ_FLAG HIDDEN=1 CLICKABLE=2 CLICK_FOCUSABLE=4 CHECKABLE=8 SCROLLABLE=16 SCROLL_ELASTIC=32 SCROLL_MOMENTUM=64 SCROLL_ONE=128 SCROLL_CHAIN_HOR=256 SCROLL_CHAIN_VER=512 SCROLL_CHAIN=768 SCROLL_ON_FOCUS=1024 SCROLL_WITH_ARROW=2048 SNAPPABLE=4096 PRESS_LOCK=8192 EVENT_BUBBLE=16384 GESTURE_BUBBLE=32768 ADV_HITTEST=65536 IGNORE_LAYOUT=131072 FLOATING=262144 SEND_DRAW_TASK_EVENTS=524288 OVERFLOW_VISIBLE=1048576 FLEX_IN_NEW_TRACK=2097152 LAYOUT_1=8388608 LAYOUT_2=16777216 WIDGET_1=33554432 WIDGET_2=67108864 USER_1=134217728 USER_2=268435456 USER_3=536870912 USER_4=1073741824
image.SRC NU_IMAGE_SRC VARIABLE=0 FILE=1 SYMBOL=2 UNKNOWN=3
image.ALIGN NU_IMAGE_ALIGN DEFAULT=0 TOP_LEFT=1 TOP_MID=2 TOP_RIGHT=3 BOTTOM_LEFT=4 BOTTOM_MID=5 BOTTOM_RIGHT=6 LEFT_MID=7 RIGHT_MID=8 CENTER=9 STRETCH=11 TILE=12
image.FLAGS NU_IMAGE_FLAGS PREMULTIPLIED=1 COMPRESSED=8 ALLOCATED=16 MODIFIABLE=32 USER1=256 USER2=512 USER3=1024 USER4=2048 USER5=4096 USER6=8192 USER7=16384 USER8=32768
image.COMPRESS NU_IMAGE_COMPRESS NONE=0 RLE=1 LZ4=2
arc.MODE NU_ARC_MODE NORMAL=0 SYMMETRICAL=1 REVERSE=2
label.LONG NU_LABEL_LONG WRAP=0 DOT=1 SCROLL=2 SCROLL_CIRCULAR=3 CLIP=4
bar.MODE NU_BAR_MODE NORMAL=0 SYMMETRICAL=1 RANGE=2
buttonmatrix.CTRL NU_BUTTONMATRIX_CTRL HIDDEN=16 NO_REPEAT=32 DISABLED=64 CHECKABLE=128 CHECKED=256 CLICK_TRIG=512 POPOVER=1024 CUSTOM_1=16384 CUSTOM_2=32768
chart.TYPE NU_CHART_TYPE NONE=0 LINE=1 BAR=2 SCATTER=3
chart.UPDATE_MODE NU_CHART_UPDATE_MODE SHIFT=0 CIRCULAR=1
chart.AXIS NU_CHART_AXIS PRIMARY_Y=0 SECONDARY_Y=1 PRIMARY_X=2 SECONDARY_X=4
imagebutton.STATE NU_IMAGEBUTTON_STATE RELEASED=0 PRESSED=1 DISABLED=2 CHECKED_RELEASED=3 CHECKED_PRESSED=4 CHECKED_DISABLED=5
keyboard.MODE NU_KEYBOARD_MODE TEXT_LOWER=0 TEXT_UPPER=1 SPECIAL=2 NUMBER=3 USER_1=4 USER_2=5 USER_3=6 USER_4=7
menu.HEADER NU_MENU_HEADER TOP_FIXED=0 TOP_UNFIXED=1 BOTTOM_FIXED=2
menu.ROOT_BACK_BUTTON NU_MENU_ROOT_BACK_BUTTON DISABLED=0 ENABLED=1
roller.MODE NU_ROLLER_MODE NORMAL=0 INFINITE=1
scale.MODE NU_SCALE_MODE HORIZONTAL_TOP=0 HORIZONTAL_BOTTOM=1 VERTICAL_LEFT=2 VERTICAL_RIGHT=4 ROUND_INNER=8 ROUND_OUTER=16
slider.MODE NU_SLIDER_MODE NORMAL=0 SYMMETRICAL=1 RANGE=2
table.CELL_CTRL NU_TABLE_CELL_CTRL MERGE_RIGHT=1 TEXT_CROP=2 CUSTOM_1=16 CUSTOM_2=32 CUSTOM_3=64 CUSTOM_4=128
ime_pinyin.PINYIN_MODE NU_IME_PINYIN_MODE K26=0 K9=1 K9_NUMBER=2
"""

problems = []


def get(path):
    v = nuzo
    for part in path.split('.'):
        v = getattr(v, part)
    return v


def present(name):
    try:
        get(name)
        return True
    except AttributeError:
        if name not in EXPECTED_MISSING:
            problems.append('missing ' + name)
        return False


for n in FUNCTIONS:
    if present(n) and type(get(n)).__name__ != 'function':
        problems.append('%s is a %s' % (n, type(get(n)).__name__))
for n in WIDGETS:
    if present(n) and not (isinstance(get(n), type) and issubclass(get(n), nuzo.obj)):
        problems.append('%s is no widget type' % n)
for n in STRUCTS:
    if present(n) and not (isinstance(get(n), type) and hasattr(get(n), '__cast__')):
        problems.append('%s is no struct type' % n)
for item in INTEGERS:
    n, v = item.split('=')
    if present(n) and get(n) != int(v):
        problems.append('%s is %r, not %s' % (n, get(n), v))
for item in CONST_REFS:
    n, rec = item.split('=')
    if present(n) and type(get(n)).__name__ != rec:
        problems.append('%s shows a %s, not %s' % (n, type(get(n)).__name__, rec))
for line in ENUMS.strip().split('\n'):
    path, cname, *members = line.split()
    if not present(path):
        continue
    t = get(path)
    if t.__name__ != cname:
        problems.append('%s is named %s, not %s' % (path, t.__name__, cname))
    names = [m.split('=')[0] for m in members]
    extra = [m for m in dir(t) if not m.startswith('__') and m not in names]
    if extra:
        problems.append('%s has more members: %s' % (path, ' '.join(extra)))
    for m in members:
        k, v = m.split('=')
        want = chr(int(v[1:], 16)) if v[0] == 'S' else int(v)
        have = getattr(t, k, None)
        if have != want or type(have) is not type(want):
            problems.append('%s.%s is %r, not %r' % (path, k, have, want))

for p in problems:
    print(p)
print('done')
