// Containers: a doubly linked list whose nodes carry their payload in front
// of the links, a growable array of fixed-size elements, a red-black tree
// keyed through a compare callback, and a binary search over sorted arrays.
#pragma once

#include "toolkit/core/nu_base.h"

// Declares containers for untyped data: the caller states a payload or element size at set-up and
// later casts the void pointers it gets back to its own type. A list node is known by the address
// of its payload, so the payload size kept in the list is what leads from a node to the links
// behind it; this is why stepping to a neighbour takes the list as well as the node. The tree
// instead hands out node records, whose data field points to the payload.
typedef struct {
    uint32_t n_size;    // payload bytes of a node, a multiple of 8
    void *head;
    void *tail;
} nu_ll_t;

typedef void (*nu_ll_node_cb_t)(void *node);

void nu_ll_setup(nu_ll_t *ll, uint32_t payload_size);
void *nu_ll_push_front(nu_ll_t *ll);
void *nu_ll_push_back(nu_ll_t *ll);
void *nu_ll_insert_before(nu_ll_t *ll, void *node);
void nu_ll_unlink(nu_ll_t *ll, void *node);
// The callback may be NULL when payloads hold nothing to release, as for the plain areas of a
// display's sync list.
void nu_ll_free_all(nu_ll_t *ll, nu_ll_node_cb_t node_cb);
void *nu_ll_first(const nu_ll_t *ll);
void *nu_ll_last(const nu_ll_t *ll);
void *nu_ll_next(const nu_ll_t *ll, const void *node);
void *nu_ll_prev(const nu_ll_t *ll, const void *node);
bool nu_ll_contains(const nu_ll_t *ll, const void *node);
uint32_t nu_ll_count(const nu_ll_t *ll);
void nu_ll_relink_before(nu_ll_t *ll, void *node, void *before);
bool nu_ll_empty(const nu_ll_t *ll);

// Size and capacity are compared directly, so both use the same unit, and size must not pass
// capacity.
typedef struct {
    uint8_t *data;
    uint32_t size;
    uint32_t capacity;
    uint32_t element_size;
} nu_array_t;

void nu_array_init(nu_array_t *array, uint32_t capacity, uint32_t element_size);
void nu_array_deinit(nu_array_t *array);
void nu_array_copy(nu_array_t *target, const nu_array_t *source);
void nu_array_resize(nu_array_t *array, uint32_t capacity);
nu_result_t nu_array_concat(nu_array_t *array, const nu_array_t *other);
nu_result_t nu_array_push_back(nu_array_t *array, const void *element);
void *nu_array_at(const nu_array_t *array, uint32_t index);
void *nu_array_front(const nu_array_t *array);
void *nu_array_back(const nu_array_t *array);
bool nu_array_remove(nu_array_t *array, uint32_t index);
bool nu_array_erase(nu_array_t *array, uint32_t start, uint32_t end);
nu_result_t nu_array_assign(nu_array_t *array, uint32_t index, const void *value);
static inline uint32_t nu_array_size(const nu_array_t *array) { return array->size; }
static inline uint32_t nu_array_capacity(const nu_array_t *array) { return array->capacity; }
static inline bool nu_array_is_empty(const nu_array_t *array) { return array->size == 0; }
// An array with capacity 0 is empty and full at the same time, so a false result from the empty
// test does not follow from this one being true.
static inline bool nu_array_is_full(const nu_array_t *array) { return array->size == array->capacity; }
// Resets the count alone: the data block and the capacity stay, so the array can be refilled
// without a new allocation.
static inline void nu_array_clear(nu_array_t *array) { array->size = 0; }

typedef enum {
    NU_RB_COLOR_RED = 0,
    NU_RB_COLOR_BLACK = 1,
} nu_rb_color_t;

// The result is only 8 bits wide. Return a sign such as -1, 0 or 1, not a raw difference: 256
// narrowed to int8_t becomes 0 and would read as equal.
typedef int8_t (*nu_rb_compare_t)(const void *key, const void *data);

typedef struct nu_rb_node_t {
    struct nu_rb_node_t *parent;
    struct nu_rb_node_t *left;
    struct nu_rb_node_t *right;
    nu_rb_color_t color;
    void *data;
} nu_rb_node_t;

typedef struct {
    nu_rb_node_t *root;
    nu_rb_compare_t compare;
    size_t size;    // bytes of a node's data block
} nu_rb_t;

bool nu_rb_init(nu_rb_t *tree, nu_rb_compare_t compare, size_t node_size);
nu_rb_node_t *nu_rb_find(const nu_rb_t *tree, const void *key);
nu_rb_node_t *nu_rb_insert(nu_rb_t *tree, void *key);
void *nu_rb_remove_node(nu_rb_t *tree, nu_rb_node_t *node);
void *nu_rb_remove(nu_rb_t *tree, const void *key);
bool nu_rb_drop_node(nu_rb_t *tree, nu_rb_node_t *node);
bool nu_rb_drop(nu_rb_t *tree, const void *key);
void nu_rb_destroy(nu_rb_t *tree);
nu_rb_node_t *nu_rb_minimum(const nu_rb_t *tree);
nu_rb_node_t *nu_rb_maximum(const nu_rb_t *tree);
nu_rb_node_t *nu_rb_minimum_from(nu_rb_node_t *node);
nu_rb_node_t *nu_rb_maximum_from(nu_rb_node_t *node);

typedef int (*nu_bsearch_compare_t)(const void *key, const void *element);
void *nu_binary_search(const void *key, const void *base, uint32_t count, uint32_t element_size,
                       nu_bsearch_compare_t compare);
