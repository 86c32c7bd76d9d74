// Linked list, growable array, red-black tree and binary search.
#include "toolkit/core/nu_containers.h"
#include <string.h>

// A node: n_size payload bytes, then the previous and the next node.
static inline void **ll_prev_link(const nu_ll_t *ll, const void *node) {
    // The links sit behind the payload, so a node pointer is also the payload pointer and callers
    // can use it directly. It also means that a node can be read only with the list whose n_size
    // it was made for.
    return (void **)((uint8_t *)node + ll->n_size);
}
static inline void **ll_next_link(const nu_ll_t *ll, const void *node) {
    return (void **)((uint8_t *)node + ll->n_size + sizeof(void *));
}

void nu_ll_setup(nu_ll_t *ll, uint32_t payload_size) {
    ll->head = NULL;
    ll->tail = NULL;
    // Rounds up to a multiple of eight so the links behind the payload stay aligned: 4 becomes 8,
    // 8 stays 8, and 13 becomes (13 + 7) & ~7 = 16.
    ll->n_size = (payload_size + 7u) & ~7u;
}

static void *ll_new_node(nu_ll_t *ll) { return nu_malloc(ll->n_size + 2 * sizeof(void *)); }

// Returns the node with its links set but its payload not yet written; filling that is up to the
// caller. NULL leaves the list unchanged.
void *nu_ll_push_front(nu_ll_t *ll) {
    void *n = ll_new_node(ll);
    if (n == NULL) return NULL;
    *ll_prev_link(ll, n) = NULL;
    *ll_next_link(ll, n) = ll->head;
    if (ll->head != NULL) *ll_prev_link(ll, ll->head) = n;
    ll->head = n;
    // In an empty list the new node is both ends. Head and tail are either both NULL or both set.
    if (ll->tail == NULL) ll->tail = n;
    return n;
}

void *nu_ll_push_back(nu_ll_t *ll) {
    void *n = ll_new_node(ll);
    if (n == NULL) return NULL;
    *ll_next_link(ll, n) = NULL;
    *ll_prev_link(ll, n) = ll->tail;
    if (ll->tail != NULL) *ll_next_link(ll, ll->tail) = n;
    ll->tail = n;
    if (ll->head == NULL) ll->head = n;
    return n;
}

void *nu_ll_insert_before(nu_ll_t *ll, void *node) {
    if (ll == NULL || node == NULL) return NULL;
    // The head has no previous node, so it goes through the push. Below this line prev is known to
    // exist and its next link can be written without a test.
    if (node == ll->head) return nu_ll_push_front(ll);
    void *n = ll_new_node(ll);
    if (n == NULL) return NULL;
    void *prev = *ll_prev_link(ll, node);
    *ll_prev_link(ll, n) = prev;
    *ll_next_link(ll, n) = node;
    *ll_next_link(ll, prev) = n;
    *ll_prev_link(ll, node) = n;
    return n;
}

// A node no longer in the list (its links cleared by an earlier unlink) is
// left alone: unlinking it again must not empty the list.
void nu_ll_unlink(nu_ll_t *ll, void *node) {
    if (ll == NULL || node == NULL) return;
    // The head's previous link is NULL as well, so comparing with the head is what tells it from a
    // detached node.
    if (*ll_prev_link(ll, node) == NULL && ll->head != node) return;
    void *prev = *ll_prev_link(ll, node);
    void *next = *ll_next_link(ll, node);
    if (prev != NULL) *ll_next_link(ll, prev) = next;
    else ll->head = next;
    if (next != NULL) *ll_prev_link(ll, next) = prev;
    else ll->tail = prev;
    *ll_prev_link(ll, node) = NULL;
    *ll_next_link(ll, node) = NULL;
}

// With a callback, the nodes are handed over: nothing is unlinked or freed here, and the ends stay
// as they are, so the callback has to do that itself. Without one, the list is emptied and its
// nodes freed.
void nu_ll_free_all(nu_ll_t *ll, nu_ll_node_cb_t node_cb) {
    if (ll == NULL) return;
    void *n = ll->head;
    while (n != NULL) {
        // Read before the node is handled, so the callback may free it.
        void *next = *ll_next_link(ll, n);
        if (node_cb != NULL) {
            node_cb(n);
        } else {
            nu_ll_unlink(ll, n);
            nu_free(n);
        }
        n = next;
    }
    if (node_cb == NULL) {
        ll->head = NULL;
        ll->tail = NULL;
    }
}

void *nu_ll_first(const nu_ll_t *ll) { return ll == NULL ? NULL : ll->head; }
void *nu_ll_last(const nu_ll_t *ll) { return ll == NULL ? NULL : ll->tail; }
void *nu_ll_next(const nu_ll_t *ll, const void *node) {
    return ll == NULL || node == NULL ? NULL : *ll_next_link(ll, node);
}
void *nu_ll_prev(const nu_ll_t *ll, const void *node) {
    return ll == NULL || node == NULL ? NULL : *ll_prev_link(ll, node);
}

// Found by walking from the head, never by reading the node's links: a
// record that was never in the list may have no room for them.
bool nu_ll_contains(const nu_ll_t *ll, const void *node) {
    if (node == NULL) return false;
    for (void *p = nu_ll_first(ll); p != NULL; p = nu_ll_next(ll, p))
        if (p == node) return true;
    return false;
}

uint32_t nu_ll_count(const nu_ll_t *ll) {
    uint32_t n = 0;
    for (void *p = nu_ll_first(ll); p != NULL; p = nu_ll_next(ll, p)) n++;
    return n;
}

// Moves a node without reallocating it, so pointers to it stay valid. A NULL before means the end
// of the list. In A B C, moving C before A unlinks C, finds that A has no previous node and makes
// C the head: C A B.
void nu_ll_relink_before(nu_ll_t *ll, void *node, void *before) {
    if (ll == NULL || node == NULL || node == before) return;
    // Already in the right place; this and the next test avoid needless relinking.
    if (before != NULL && *ll_next_link(ll, node) == before) return;
    if (before == NULL && ll->tail == node) return;
    nu_ll_unlink(ll, node);
    if (before == NULL) {
        *ll_next_link(ll, node) = NULL;
        *ll_prev_link(ll, node) = ll->tail;
        if (ll->tail != NULL) *ll_next_link(ll, ll->tail) = node;
        ll->tail = node;
        if (ll->head == NULL) ll->head = node;
        return;
    }
    void *prev = *ll_prev_link(ll, before);
    *ll_prev_link(ll, node) = prev;
    *ll_next_link(ll, node) = before;
    *ll_prev_link(ll, before) = node;
    if (prev != NULL) *ll_next_link(ll, prev) = node;
    else ll->head = node;
}

bool nu_ll_empty(const nu_ll_t *ll) { return ll == NULL || (ll->head == NULL && ll->tail == NULL); }

// Array.

void nu_array_init(nu_array_t *array, uint32_t capacity, uint32_t element_size) {
    array->size = 0;
    array->capacity = capacity;
    array->element_size = element_size;
    // Widened before multiplying: 65536 elements of 65536 bytes would give 0 in 32 bits.
    array->data = static_cast<uint8_t *>(nu_malloc((size_t)capacity * element_size));
}

void nu_array_deinit(nu_array_t *array) {
    nu_free(array->data);
    // Clearing the pointer keeps a second deinit from freeing the same storage. The array needs
    // nu_array_init again before it can take elements.
    array->data = NULL;
    array->size = 0;
    array->capacity = 0;
}

// An empty source returns early and the target keeps its content. Otherwise the target's storage
// is freed first, so it must be an initialised array other than the source, and it takes over the
// source's capacity and element size.
void nu_array_copy(nu_array_t *target, const nu_array_t *source) {
    if (source->size == 0) return;
    nu_array_deinit(target);
    nu_array_init(target, source->capacity, source->element_size);
    nu_memcpy(target->data, source->data, (size_t)source->size * source->element_size);
    target->size = source->size;
}

// Shrinking below the current size cuts off the last elements; growing leaves the size alone. The
// storage may move, so pointers from nu_array_at must not be kept across a call.
void nu_array_resize(nu_array_t *array, uint32_t capacity) {
    array->data = static_cast<uint8_t *>(nu_realloc(array->data, (size_t)capacity * array->element_size));
    array->capacity = capacity;
    if (array->size > capacity) array->size = capacity;
}

nu_result_t nu_array_concat(nu_array_t *array, const nu_array_t *other) {
    NU_CHECK(array->data != NULL, "array storage is null");
    uint32_t need = array->size + other->size;
    // Grows to exactly what is needed: 3 elements in a capacity of 4 plus 2 more give a capacity
    // of 5.
    if (need > array->capacity) nu_array_resize(array, need);
    nu_memcpy(array->data + (size_t)array->size * array->element_size, other->data,
              (size_t)other->size * array->element_size);
    // Updated after the copy, so an array can be appended to itself: until here its size still
    // counts the original elements.
    array->size = need;
    return NU_RESULT_OK;
}

nu_result_t nu_array_push_back(nu_array_t *array, const void *element) {
    NU_CHECK(array->data != NULL, "array storage is null");
    // Grows by one element, so a long run of pushes reallocates each time unless nu_array_resize
    // has reserved room. The element must not lie inside a full array, since the storage may move
    // before the copy.
    if (array->size == array->capacity) nu_array_resize(array, array->capacity + 1);
    nu_memcpy(array->data + (size_t)array->size * array->element_size, element, array->element_size);
    array->size++;
    return NU_RESULT_OK;
}

void *nu_array_at(const nu_array_t *array, uint32_t index) {
    if (index >= array->size) return NULL;
    return array->data + (size_t)index * array->element_size;
}
void *nu_array_front(const nu_array_t *array) { return nu_array_at(array, 0); }
// For an empty array the index wraps from 0 to 4294967295, which nu_array_at rejects, giving NULL.
void *nu_array_back(const nu_array_t *array) { return nu_array_at(array, array->size - 1); }

// Removes the elements from start up to but not including end, with end cut to the size. Erasing 1
// to 3 from five elements moves the last two down to index 1 and leaves three. An empty range
// returns false.
bool nu_array_erase(nu_array_t *array, uint32_t start, uint32_t end) {
    if (end > array->size) end = array->size;
    if (start >= end) return false;
    size_t es = array->element_size;
    nu_memmove(array->data + start * es, array->data + end * es, (array->size - end) * es);
    uint32_t remaining = array->size - (end - start);
    array->size = remaining;
    // The capacity shrinks to the new size too, so the next push has to reallocate.
    nu_array_resize(array, remaining);
    return true;
}

bool nu_array_remove(nu_array_t *array, uint32_t index) {
    if (index >= array->size) return false;
    return nu_array_erase(array, index, index + 1);
}

// Replaces an existing element; an index at or past the size is refused rather than extending the
// array.
nu_result_t nu_array_assign(nu_array_t *array, uint32_t index, const void *value) {
    void *p = nu_array_at(array, index);
    if (p == NULL) return NU_RESULT_INVALID;
    nu_memcpy(p, value, array->element_size);
    return NU_RESULT_OK;
}

// Red-black tree.

bool nu_rb_init(nu_rb_t *tree, nu_rb_compare_t compare, size_t node_size) {
    NU_CHECK_NULL(tree);
    NU_CHECK_NULL(compare);
    NU_CHECK(node_size != 0, "tree node size is 0");
    tree->root = NULL;
    tree->compare = compare;
    tree->size = node_size;
    return true;
}

// Smaller keys lie to the left. The key is passed as the first argument, as in nu_rb_insert, and
// both must agree on the order or existing nodes would be missed.
nu_rb_node_t *nu_rb_find(const nu_rb_t *tree, const void *key) {
    nu_rb_node_t *n = tree->root;
    while (n != NULL) {
        int8_t c = tree->compare(key, n->data);
        if (c == 0) return n;
        n = c < 0 ? n->left : n->right;
    }
    return NULL;
}

// Lifts the right child y, which must exist, into the place of x. With x = 10, y = 20 and 15 left
// of y, 20 ends on top with 10 on its left and 15 to the right of 10, so the sorted order is
// unchanged.
static void rb_rotate_left(nu_rb_t *tree, nu_rb_node_t *x) {
    nu_rb_node_t *y = x->right;
    x->right = y->left;
    if (y->left != NULL) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == NULL) tree->root = y;
    else if (x == x->parent->left) x->parent->left = y;
    else x->parent->right = y;
    y->left = x;
    x->parent = y;
}

static void rb_rotate_right(nu_rb_t *tree, nu_rb_node_t *x) {
    nu_rb_node_t *y = x->left;
    x->left = y->right;
    if (y->right != NULL) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == NULL) tree->root = y;
    else if (x == x->parent->right) x->parent->right = y;
    else x->parent->left = y;
    y->right = x;
    x->parent = y;
}

// A missing child counts as black, which lets the fix-up code below test children without separate
// null checks.
static inline bool rb_red(const nu_rb_node_t *n) { return n != NULL && n->color == NU_RB_COLOR_RED; }

// Returns the node with an equal key, or a new one with zeroed data. The key is not copied: the
// caller must write it into the data before the next search or insertion, because those compare
// against it.
nu_rb_node_t *nu_rb_insert(nu_rb_t *tree, void *key) {
    nu_rb_node_t *parent = NULL;
    nu_rb_node_t *cur = tree->root;
    int8_t c = 0;
    while (cur != NULL) {
        c = tree->compare(key, cur->data);
        if (c == 0) return cur;
        parent = cur;
        cur = c < 0 ? cur->left : cur->right;
    }
    nu_rb_node_t *n = static_cast<nu_rb_node_t *>(nu_malloc_zeroed(sizeof(nu_rb_node_t)));
    NU_CHECK(n != NULL, "tree node allocation failed");
    n->data = nu_malloc_zeroed(tree->size);
    NU_CHECK(n->data != NULL, "tree data allocation failed");
    n->parent = parent;
    // A red node adds nothing to the black count of any path, so the one rule it can break is that
    // a red node has no red parent. The loop below repairs that.
    n->color = NU_RB_COLOR_RED;
    if (parent == NULL) tree->root = n;
    else if (c < 0) parent->left = n;
    else parent->right = n;

    nu_rb_node_t *z = n;
    while (rb_red(z->parent)) {
        nu_rb_node_t *p = z->parent;
        // Exists whenever the parent is red, because the root is black.
        nu_rb_node_t *g = p->parent;
        if (p == g->left) {
            nu_rb_node_t *u = g->right;
            // Parent and uncle turn black and the grandparent red, which keeps the black counts.
            // The conflict may then reappear two levels up, so the loop goes on from there.
            if (rb_red(u)) {
                p->color = u->color = NU_RB_COLOR_BLACK;
                g->color = NU_RB_COLOR_RED;
                z = g;
            } else {
                // An inner child is first rotated to the outside, since the final rotation works
                // with three nodes in a straight line. The rotation changes the parent, hence the
                // second read of p.
                if (z == p->right) {
                    z = p;
                    rb_rotate_left(tree, z);
                    p = z->parent;
                }
                p->color = NU_RB_COLOR_BLACK;
                g->color = NU_RB_COLOR_RED;
                rb_rotate_right(tree, g);
            }
        } else {
            nu_rb_node_t *u = g->left;
            if (rb_red(u)) {
                p->color = u->color = NU_RB_COLOR_BLACK;
                g->color = NU_RB_COLOR_RED;
                z = g;
            } else {
                // Mirror of the case above. Inserting 10, 20, 15 arrives here: 15 is left of 20,
                // so it is rotated above 20, coloured black and then lifted over 10. The result is
                // 15 on top with 10 and 20 as red children.
                if (z == p->left) {
                    z = p;
                    rb_rotate_right(tree, z);
                    p = z->parent;
                }
                p->color = NU_RB_COLOR_BLACK;
                g->color = NU_RB_COLOR_RED;
                rb_rotate_left(tree, g);
            }
        }
    }
    // Covers the first node of a tree and a root turned red by the recolouring. Blackening the
    // root lengthens all paths equally.
    tree->root->color = NU_RB_COLOR_BLACK;
    return n;
}

// Puts v where u stood (v may be null).
static void rb_transplant(nu_rb_t *tree, nu_rb_node_t *u, nu_rb_node_t *v) {
    // Changes the parent's link and v's parent, but not the children of either node; the caller
    // moves those.
    if (u->parent == NULL) tree->root = v;
    else if (u == u->parent->left) u->parent->left = v;
    else u->parent->right = v;
    if (v != NULL) v->parent = u->parent;
}

// Restores the rules after a black node left the position of x (null-able)
// below parent.
static void rb_delete_fixup(nu_rb_t *tree, nu_rb_node_t *x, nu_rb_node_t *parent) {
    // The paths through x are one black node short. If x is red, the loop ends and the last line
    // makes up for it by turning x black. The parent is passed separately because x may be NULL.
    while (x != tree->root && !rb_red(x)) {
        if (x == parent->left) {
            // The sibling exists: its side has at least one black node more than the side of x.
            nu_rb_node_t *w = parent->right;
            // A red sibling is rotated above the parent, which gives x a black sibling, the form
            // the cases below expect.
            if (rb_red(w)) {
                w->color = NU_RB_COLOR_BLACK;
                parent->color = NU_RB_COLOR_RED;
                rb_rotate_left(tree, parent);
                w = parent->right;
            }
            // Turning the sibling red shortens its side as well, so the shortage moves up to the
            // parent and the loop repeats there.
            if (!rb_red(w->left) && !rb_red(w->right)) {
                w->color = NU_RB_COLOR_RED;
                x = parent;
                parent = x->parent;
            } else {
                // The far child must be red for the final rotation. When just the near one is,
                // this rotation moves the red to the far side and the sibling is read again.
                if (!rb_red(w->right)) {
                    w->left->color = NU_RB_COLOR_BLACK;
                    w->color = NU_RB_COLOR_RED;
                    rb_rotate_right(tree, w);
                    w = parent->right;
                }
                // The sibling takes over the parent's place and colour, and the two nodes below it
                // turn black. That gives the side of x its missing black node, so the repair is
                // complete.
                w->color = parent->color;
                parent->color = NU_RB_COLOR_BLACK;
                if (w->right != NULL) w->right->color = NU_RB_COLOR_BLACK;
                rb_rotate_left(tree, parent);
                x = tree->root;
                break;
            }
        } else {
            // The same cases with left and right exchanged.
            nu_rb_node_t *w = parent->left;
            if (rb_red(w)) {
                w->color = NU_RB_COLOR_BLACK;
                parent->color = NU_RB_COLOR_RED;
                rb_rotate_right(tree, parent);
                w = parent->left;
            }
            if (!rb_red(w->right) && !rb_red(w->left)) {
                w->color = NU_RB_COLOR_RED;
                x = parent;
                parent = x->parent;
            } else {
                if (!rb_red(w->left)) {
                    w->right->color = NU_RB_COLOR_BLACK;
                    w->color = NU_RB_COLOR_RED;
                    rb_rotate_left(tree, w);
                    w = parent->left;
                }
                w->color = parent->color;
                parent->color = NU_RB_COLOR_BLACK;
                if (w->left != NULL) w->left->color = NU_RB_COLOR_BLACK;
                rb_rotate_right(tree, parent);
                x = tree->root;
                break;
            }
        }
    }
    if (x != NULL) x->color = NU_RB_COLOR_BLACK;
}

// Whether the node is one of the tree's: its chain of parents ends at the
// root. A removed node has no parent and is no root.
static bool rb_holds(const nu_rb_t *tree, const nu_rb_node_t *n) {
    while (n->parent != NULL) n = n->parent;
    return n == tree->root;
}

// The node leaves the tree and is emptied, not freed: a script that found
// or inserted it may still hold it, and removing it again does nothing (a
// node of another tree is refused the same way). The collector takes it.
void *nu_rb_remove_node(nu_rb_t *tree, nu_rb_node_t *z) {
    NU_CHECK_NULL(z);
    if (!rb_holds(tree, z)) return NULL;
    void *data = z->data;
    // Tracks the colour that disappears from its position in the tree. Losing a red node leaves
    // the black counts intact, so the fix-up runs for black alone.
    nu_rb_color_t removed_color = z->color;
    nu_rb_node_t *x;
    nu_rb_node_t *x_parent;
    if (z->left == NULL) {
        x = z->right;
        x_parent = z->parent;
        rb_transplant(tree, z, z->right);
    } else if (z->right == NULL) {
        x = z->left;
        x_parent = z->parent;
        rb_transplant(tree, z, z->left);
    } else {
        // With two children, z is replaced by its successor, the smallest node on the right. That
        // one has no left child, so it can be lifted out easily.
        nu_rb_node_t *y = nu_rb_minimum_from(z->right);
        removed_color = y->color;
        x = y->right;
        if (y->parent == z) {
            // The successor is the right child itself and keeps x below it, so the parent of x is
            // y and not the removed node.
            x_parent = y;
        } else {
            x_parent = y->parent;
            rb_transplant(tree, y, y->right);
            y->right = z->right;
            y->right->parent = y;
        }
        rb_transplant(tree, z, y);
        y->left = z->left;
        y->left->parent = y;
        // With the old colour of z in this place, the position where y stood is the one that may
        // lack a black node. Removing 20 from a black 20 with red children 10 and 30 puts 30 on
        // top in black, and no fix-up is needed.
        y->color = z->color;
    }
    if (removed_color == NU_RB_COLOR_BLACK) rb_delete_fixup(tree, x, x_parent);
    // Done after the fix-up and with the data pointer already saved. The cleared parent is what
    // makes rb_holds refuse the node later. The data block is passed to the caller as it is.
    memset(z, 0, sizeof *z);
    return data;
}

// The key is expected to be present; nu_rb_drop is the variant that answers a missing key with
// false.
void *nu_rb_remove(nu_rb_t *tree, const void *key) {
    nu_rb_node_t *n = nu_rb_find(tree, key);
    NU_CHECK(n != NULL, "key is not in the tree");
    return nu_rb_remove_node(tree, n);
}

// The data block goes to the collector with its node: a script may hold it.
bool nu_rb_drop_node(nu_rb_t *tree, nu_rb_node_t *node) { return nu_rb_remove_node(tree, node) != NULL; }

bool nu_rb_drop(nu_rb_t *tree, const void *key) {
    nu_rb_node_t *n = nu_rb_find(tree, key);
    if (n == NULL) return false;
    return nu_rb_drop_node(tree, n);
}

void nu_rb_destroy(nu_rb_t *tree) {
    // Children before parents, without recursion: descend to a leaf, empty
    // it, go back up. The nodes and their data are left to the collector,
    // like removed ones.
    nu_rb_node_t *n = tree->root;
    while (n != NULL) {
        if (n->left != NULL) {
            n = n->left;
        } else if (n->right != NULL) {
            n = n->right;
        } else {
            // Saved before the node is zeroed, as it is the way back up.
            nu_rb_node_t *p = n->parent;
            if (p != NULL) {
                // Clearing the parent's link makes the leaf's slot empty, so the next pass takes
                // the other child or treats the parent as a leaf. Without it the walk would
                // descend into the same node again.
                if (p->left == n) p->left = NULL;
                else p->right = NULL;
            }
            memset(n, 0, sizeof *n);
            n = p;
        }
    }
    tree->root = NULL;
}

// The node must not be NULL. nu_rb_remove_node uses it on a right subtree to find the successor.
nu_rb_node_t *nu_rb_minimum_from(nu_rb_node_t *node) {
    while (node->left != NULL) node = node->left;
    return node;
}
nu_rb_node_t *nu_rb_maximum_from(nu_rb_node_t *node) {
    while (node->right != NULL) node = node->right;
    return node;
}
nu_rb_node_t *nu_rb_minimum(const nu_rb_t *tree) {
    NU_CHECK(tree->root != NULL, "tree is empty");
    return nu_rb_minimum_from(tree->root);
}
nu_rb_node_t *nu_rb_maximum(const nu_rb_t *tree) {
    NU_CHECK(tree->root != NULL, "tree is empty");
    return nu_rb_maximum_from(tree->root);
}

// The elements must be sorted in the order given by compare. In 2 4 6 8 10, the search for 8 tries
// 6, continues with the two elements after it, tries 10, then 8. Among equal elements it returns
// whichever it meets first.
void *nu_binary_search(const void *key, const void *base, uint32_t count, uint32_t element_size,
                       nu_bsearch_compare_t compare) {
    const uint8_t *b = static_cast<const uint8_t *>(base);
    while (count > 0) {
        const uint8_t *mid = b + (size_t)(count / 2) * element_size;
        int c = compare(key, mid);
        if (c == 0) return (void *)mid;
        if (c < 0) {
            count /= 2;
        } else {
            b = mid + element_size;
            // Leaves out the middle element and those before it: of 5 elements, 5 - 2 - 1 = 2
            // remain.
            count = count - count / 2 - 1;
        }
    }
    return NULL;
}
