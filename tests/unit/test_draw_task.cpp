// Draw tasks and layers: dispatch order, layer tasks waiting on their child,
// layer memory accounting; the software unit's claims, its byte swap and its
// quarter-turn rotation.
#include "tests/unit/nu_testutil.h"
#include "tests/unit/nu_render.h"
#include "toolkit/draw/nu_draw_sw.h"

// Drives the draw scheduler by hand on small task lists, with no display attached. Tasks made by
// task_at() draw nothing, so the tests follow only states, claims and list links: a dispatch turns
// a queued task ready, and a later one removes it. A child layer whose list has emptied releases
// its parent's waiting LAYER task, and retiring that task frees the child's pixels. The dispatch
// request and the layer memory counter live in the shared NU_STATE. The last tests call the byte
// swap and rotation directly on small arrays.
class DrawTask : public NuTest {};

// The caller chooses the state, so a list can be set up as if partly worked off without running a
// dispatch. Coordinates are inclusive.
static nu_draw_task_t *task_at(nu_layer_t *layer, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               int32_t state) {
    nu_area_t a = {x1, y1, x2, y2};
    nu_draw_task_t *t = nu_draw_add_task(layer, &a);
    t->type = NU_DRAW_TASK_TYPE_VECTOR;  // executes nothing
    t->state = state;
    return t;
}

TEST_F(DrawTask, AddTaskCopiesClipAndAppends) {
    nu_layer_t layer = {};
    // Set before the tasks are added, because each task takes its clip at that moment.
    nu_area_set(&layer._clip_area, 1, 2, 3, 4);
    nu_draw_task_t *a = task_at(&layer, 0, 0, 9, 9, NU_DRAW_TASK_STATE_QUEUED);
    nu_draw_task_t *b = task_at(&layer, 5, 5, 6, 6, NU_DRAW_TASK_STATE_QUEUED);
    EXPECT_EQ(layer.draw_task_head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->clip_area.y2, 4);
    EXPECT_EQ(b->_real_area.x1, 5);
    // The layer's clip has x2 3, so the 0 shows that this field is not filled from _clip_area.
    EXPECT_EQ(b->clip_area_original.x2, 0);
}

TEST_F(DrawTask, NextAvailableRespectsOverlapsAndUnits) {
    using S = nu_draw_task_state_t;
    struct Case { S first; uint8_t unit_of_second; nu_area_t second; bool second_free; };
    // The first task covers 0 to 9 inclusive, so one starting at 10,10 shares no pixel with it.
    // Unit id 0 means unclaimed, which leaves the task open to unit 1.
    const Case cases[] = {
        {NU_DRAW_TASK_STATE_QUEUED, 0, {5, 5, 15, 15}, false},       // earlier queued overlaps
        {NU_DRAW_TASK_STATE_IN_PROGRESS, 0, {5, 5, 15, 15}, false},  // earlier in work overlaps
        {NU_DRAW_TASK_STATE_WAITING, 0, {5, 5, 15, 15}, false},
        {NU_DRAW_TASK_STATE_READY, 0, {5, 5, 15, 15}, true},         // a finished one does not block
        {NU_DRAW_TASK_STATE_IN_PROGRESS, 0, {10, 10, 15, 15}, true}, // touching corners do not overlap
        {NU_DRAW_TASK_STATE_IN_PROGRESS, 1, {20, 20, 25, 25}, true},
        {NU_DRAW_TASK_STATE_IN_PROGRESS, 2, {20, 20, 25, 25}, false}, // claimed by another unit
    };
    for (const Case &c : cases) {
        nu_layer_t layer = {};
        nu_draw_task_t *first = task_at(&layer, 0, 0, 9, 9, c.first);
        nu_draw_task_t *second = task_at(&layer, c.second.x1, c.second.y1, c.second.x2, c.second.y2,
                                         NU_DRAW_TASK_STATE_QUEUED);
        second->preferred_draw_unit_id = c.unit_of_second;
        // The search for unit 1 resumes after first, yet tasks before that point still count for
        // overlap; otherwise the blocked cases would return second.
        nu_draw_task_t *got = nu_draw_get_next_available_task(&layer, first, 1);
        EXPECT_EQ(got, c.second_free ? second : nullptr) << c.first << " " << c.second.x1;
        (void)first;
    }
}

TEST_F(DrawTask, RealAreaDecidesOverlap) {
    nu_layer_t layer = {};
    nu_draw_task_t *shadow = task_at(&layer, 0, 0, 9, 9, NU_DRAW_TASK_STATE_IN_PROGRESS);
    // The nominal areas, 0 to 9 and 15 to 18, are apart. Only the widened real area, reaching 20,
    // makes the later task wait, as for a shape that paints outside its own box.
    nu_area_set(&shadow->_real_area, -5, -5, 20, 20);
    nu_draw_task_t *next = task_at(&layer, 15, 15, 18, 18, NU_DRAW_TASK_STATE_QUEUED);
    EXPECT_EQ(nu_draw_get_next_available_task(&layer, nullptr, 1), nullptr);
    shadow->state = NU_DRAW_TASK_STATE_READY;
    EXPECT_EQ(nu_draw_get_next_available_task(&layer, nullptr, 1), next);
}

TEST_F(DrawTask, DependentCount) {
    EXPECT_EQ(nu_draw_task_get_dependent_count(nullptr), 0u);
    nu_layer_t layer = {};
    nu_draw_task_t *a = task_at(&layer, 0, 0, 9, 9, NU_DRAW_TASK_STATE_IN_PROGRESS);
    task_at(&layer, 5, 5, 6, 6, NU_DRAW_TASK_STATE_QUEUED);
    task_at(&layer, 5, 5, 6, 6, NU_DRAW_TASK_STATE_WAITING);
    task_at(&layer, 5, 5, 6, 6, NU_DRAW_TASK_STATE_READY);
    task_at(&layer, 50, 5, 60, 6, NU_DRAW_TASK_STATE_QUEUED);
    // The queued and the waiting task count. The ready one is finished, and the one starting at x
    // 50 does not overlap.
    EXPECT_EQ(nu_draw_task_get_dependent_count(a), 2u);
}

TEST_F(DrawTask, SoftwareUnitRunsTasksInOrderAndRetiresThem) {
    nu_draw_buf_t *buf = nu_draw_buf_create(20, 20, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t layer;
    nu_render_layer_init(&layer, buf, 0, 0);
    nu_draw_task_t *a = task_at(&layer, 0, 0, 9, 9, NU_DRAW_TASK_STATE_QUEUED);
    nu_draw_task_t *b = task_at(&layer, 5, 5, 15, 15, NU_DRAW_TASK_STATE_QUEUED);
    // Only a is finalized, so b stays unclaimed and still runs below.
    nu_draw_finalize_task_creation(&layer, a);  // no display: claimed, not yet run
    EXPECT_EQ(a->preferred_draw_unit_id, 1);
    EXPECT_EQ(a->preference_score, 100);
    EXPECT_EQ(a->state, NU_DRAW_TASK_STATE_QUEUED);
    // The software unit finishes within the call, so a is ready on return. True means a task was
    // taken, false that there was nothing to run.
    EXPECT_TRUE(nu_display_draw_dispatch_layer(nullptr, &layer));
    EXPECT_EQ(a->state, NU_DRAW_TASK_STATE_READY);
    EXPECT_EQ(b->state, NU_DRAW_TASK_STATE_QUEUED);  // one task per dispatch
    EXPECT_EQ(NU_STATE->draw_info.dispatch_req, 1);
    // The request flag was left at 1 by the dispatch, so this call has a request to consume and
    // clears it.
    nu_draw_dispatch_wait_for_request();
    EXPECT_EQ(NU_STATE->draw_info.dispatch_req, 0);
    EXPECT_TRUE(nu_display_draw_dispatch_layer(nullptr, &layer));  // retires a, runs b
    EXPECT_EQ(layer.draw_task_head, b);
    EXPECT_EQ(b->state, NU_DRAW_TASK_STATE_READY);
    EXPECT_FALSE(nu_display_draw_dispatch_layer(nullptr, &layer));  // retires b; nothing left
    EXPECT_EQ(layer.draw_task_head, nullptr);
    nu_draw_buf_destroy(buf);
}

TEST_F(DrawTask, ClaimByAnotherUnitIsKept) {
    nu_layer_t layer = {};
    nu_draw_task_t *t = task_at(&layer, 0, 0, 1, 1, NU_DRAW_TASK_STATE_QUEUED);
    t->preferred_draw_unit_id = 7;
    t->preference_score = 40;
    // An unclaimed task would get id 1 and score 100, as in the test above. Here both earlier
    // values survive, and unit 1 then finds no task to take.
    nu_draw_sw_unit_evaluate(NU_STATE->draw_info.unit_head, t);
    EXPECT_EQ(t->preferred_draw_unit_id, 7);
    EXPECT_EQ(t->preference_score, 40);
    EXPECT_EQ(nu_draw_get_next_available_task(&layer, nullptr, 1), nullptr);
}

TEST_F(DrawTask, LayerTaskWaitsForItsChild) {
    nu_draw_buf_t *buf = nu_draw_buf_create(20, 20, NU_COLOR_FORMAT_XRGB8888, 0);
    nu_layer_t parent;
    nu_render_layer_init(&parent, buf, 0, 0);
    nu_area_t area = {2, 2, 11, 11};
    // Creating the layer allocates no pixels; the buffer appears with the first dispatch that has
    // a task to run.
    nu_layer_t *child = nu_draw_layer_create(&parent, NU_COLOR_FORMAT_ARGB8888, &area);
    EXPECT_EQ(child->draw_buf, nullptr);
    task_at(child, 2, 2, 5, 5, NU_DRAW_TASK_STATE_QUEUED);
    nu_draw_layer_dsc_head_t dsc = {};
    dsc.src = child;
    nu_draw_task_t *lt = nu_draw_add_task_with_dsc(&parent, &area, NU_DRAW_TASK_TYPE_LAYER, &dsc, sizeof dsc);
    lt->state = NU_DRAW_TASK_STATE_WAITING;
    // Marked complete before it is dispatched, so that its emptied list can release the parent's
    // task below.
    child->all_tasks_added = true;
    EXPECT_TRUE(nu_display_draw_dispatch_layer(nullptr, child));  // runs the child's task
    // 10 x 10 pixels of 4 bytes are 400 bytes, counted as the minimum of 1 KB.
    EXPECT_EQ(NU_STATE->draw_info.used_memory_for_layers_kb, 1u);
    EXPECT_EQ(lt->state, NU_DRAW_TASK_STATE_WAITING);
    EXPECT_FALSE(nu_display_draw_dispatch_layer(nullptr, child));  // retired: the parent's task may go
    EXPECT_EQ(lt->state, NU_DRAW_TASK_STATE_QUEUED);
    // Runs the released LAYER task. Retiring it frees the child's buffer and takes its size off
    // the counter, but not the layer struct, which must outlive the task that points to it.
    nu_render_drain(&parent);
    EXPECT_EQ(NU_STATE->draw_info.used_memory_for_layers_kb, 0u);
    EXPECT_EQ(child->draw_buf, nullptr);
    nu_free(child);  // no display list held it
    nu_draw_buf_destroy(buf);
}

TEST_F(DrawTask, LayerMemoryInKilobytes) {
    struct Case { int32_t w, h; nu_color_format_t cf; uint32_t kb; };
    // Sizes are rounded down to whole kilobytes but never below 1: 100 x 100 x 4 is 40000 bytes,
    // and 40000 / 1024 gives 39, while a single A8 byte still counts as 1.
    const Case cases[] = {
        {10, 10, NU_COLOR_FORMAT_ARGB8888, 1},
        {100, 100, NU_COLOR_FORMAT_ARGB8888, 39},
        {16, 16, NU_COLOR_FORMAT_ARGB8888, 1},  // exactly 1024 bytes
        {1, 1, NU_COLOR_FORMAT_A8, 1},
    };
    for (const Case &c : cases) {
        nu_area_t a = {0, 0, c.w - 1, c.h - 1};
        nu_layer_t *l = nu_draw_layer_create(nullptr, c.cf, &a);
        uint8_t *px = static_cast<uint8_t *>(nu_draw_layer_alloc_buf(l));
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(px[0], 0);  // formats with alpha start transparent
        // A second call returns the existing buffer. The counter is checked after it, so counting
        // the layer twice would show.
        EXPECT_EQ(nu_draw_layer_alloc_buf(l), px);
        EXPECT_EQ(NU_STATE->draw_info.used_memory_for_layers_kb, c.kb) << c.w;
        // Freed through the parent's LAYER task the counter goes back.
        nu_layer_t parent = {};
        nu_draw_layer_dsc_head_t dsc = {};
        dsc.src = l;
        nu_draw_task_t *t = nu_draw_add_task_with_dsc(&parent, &a, NU_DRAW_TASK_TYPE_LAYER, &dsc, sizeof dsc);
        // Already ready, so the dispatch only retires the task and draws nothing. That is why the
        // parent can do without a buffer.
        t->state = NU_DRAW_TASK_STATE_READY;
        nu_display_draw_dispatch_layer(nullptr, &parent);
        EXPECT_EQ(NU_STATE->draw_info.used_memory_for_layers_kb, 0u);
        nu_free(l);
    }
}

TEST_F(DrawTask, UnallocatableLayerLeavesTaskQueued) {
    nu_area_t a = {0, 0, 9, 9};
    nu_layer_t *l = nu_draw_layer_create(nullptr, NU_COLOR_FORMAT_ARGB8888, &a);
    nu_draw_task_t *t = task_at(l, 0, 0, 3, 3, NU_DRAW_TASK_STATE_QUEUED);
    // The handlers are shared, so the defaults must be back before anything else allocates; the
    // drain below needs them to give the layer its buffer.
    nu_draw_buf_get_handlers()->buf_malloc_cb = [](size_t, uint32_t) -> void * { return nullptr; };
    EXPECT_FALSE(nu_display_draw_dispatch_layer(nullptr, l));
    // A failed allocation must not lose the task: it stays queued, and the drain can run it once
    // memory is available.
    EXPECT_EQ(t->state, NU_DRAW_TASK_STATE_QUEUED);
    nu_draw_buf_install_default_handlers();
    nu_render_drain(l);
    // This layer has no parent whose LAYER task would free the pixels, so the test does it.
    nu_draw_buf_destroy(l->draw_buf);
    nu_free(l);
}

TEST_F(DrawTask, Rgb565Swap) {
    uint16_t px[35];
    // Each index gets a different value, so a pixel written to the wrong place shows up as well as
    // an unswapped one. The largest, 0x0102 * 35, still fits 16 bits.
    for (int i = 0; i < 35; i++) px[i] = (uint16_t)(0x0102 * (i + 1));
    px[0] = 0x1234, px[1] = 0xABCD, px[34] = 0x00FF;
    uint16_t want[35];
    for (int i = 0; i < 35; i++) want[i] = __builtin_bswap16(px[i]);
    nu_draw_sw_rgb565_swap(px, 35);  // two blocks of sixteen, a pair, a single pixel
    EXPECT_EQ(memcmp(px, want, sizeof px), 0);
    EXPECT_EQ(px[0], 0x3412);
    EXPECT_EQ(px[1], 0xCDAB);
    EXPECT_EQ(px[34], 0xFF00);
    // The fourth value is a guard: an odd count must swap the last single pixel without touching
    // its neighbour.
    uint16_t three[4] = {0x1234, 0xABCD, 0x00FF, 0x7777};
    nu_draw_sw_rgb565_swap(three, 3);
    EXPECT_EQ(three[2], 0xFF00);
    EXPECT_EQ(three[3], 0x7777);
}

TEST_F(DrawTask, RotationQuarterTurns) {
    // A 2 x 1 picture [A B]: which pixel ends on top of the 1 x 2 column.
    struct Case { nu_color_format_t cf; int rot; bool a_on_top; };
    // The expected direction depends on the format: rotation 1 puts A on top for ARGB8888 and
    // RGB565, but B for RGB888.
    const Case cases[] = {
        {NU_COLOR_FORMAT_ARGB8888, 1, true},  {NU_COLOR_FORMAT_ARGB8888, 3, false},
        {NU_COLOR_FORMAT_RGB565, 1, true},    {NU_COLOR_FORMAT_RGB565, 3, false},
        {NU_COLOR_FORMAT_RGB888, 1, false},   {NU_COLOR_FORMAT_RGB888, 3, true},
    };
    for (const Case &c : cases) {
        uint32_t size = nu_color_format_get_size(c.cf);
        uint8_t src[8], dst[8] = {};
        // Filling a whole pixel with one byte value makes the channel order irrelevant, so
        // checking its first byte is enough.
        memset(src, 0xA, size);
        memset(src + size, 0xB, size);
        // The result is one pixel wide, so its stride is a single pixel and dst[size] is the
        // second row.
        nu_draw_sw_rotate(src, dst, 2, 1, 2 * size, size, (nu_display_rotation_t)c.rot, c.cf);
        EXPECT_EQ(dst[0], c.a_on_top ? 0xA : 0xB) << c.cf << " " << c.rot;
        EXPECT_EQ(dst[size], c.a_on_top ? 0xB : 0xA);
    }
    uint8_t src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
    nu_draw_sw_rotate(src, dst, 1, 1, 4, 4, NU_DISPLAY_ROTATION_0, NU_COLOR_FORMAT_ARGB8888);
    nu_draw_sw_rotate(src, dst, 1, 1, 1, 1, NU_DISPLAY_ROTATION_90, NU_COLOR_FORMAT_A8);
    // Neither rotation 0 nor the A8 format writes anything; the 9 is still there after both calls.
    EXPECT_EQ(dst[0], 9);
}

TEST_F(DrawTask, HalfTurnUsesEachStride) {
    // 3 x 2 ARGB8888 with source stride 16 into a destination with stride 20.
    uint32_t src[8] = {1, 2, 3, 0, 4, 5, 6, 0}, dst[10] = {};
    nu_draw_sw_rotate(src, dst, 3, 2, 16, 20, NU_DISPLAY_ROTATION_180, NU_COLOR_FORMAT_ARGB8888);
    const uint32_t want[10] = {6, 5, 4, 0, 0, 3, 2, 1, 0, 0};
    EXPECT_EQ(memcmp(dst, want, sizeof want), 0);
}
