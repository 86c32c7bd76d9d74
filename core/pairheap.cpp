// Pairing heap over nodes embedded at the start of the objects it orders.
// A node's next field is its next sibling; the right-most child links back
// to its parent with bit 0 set, so any node can find its parent without a
// parent field.
#include "core/runtime.h"

static inline bool kl_pheap_is_parent_link(const kl_pheap_node_t *n) { return ((uintptr_t)n & 1) != 0; }
static inline kl_pheap_node_t *kl_pheap_tag(kl_pheap_node_t *parent) {
    return reinterpret_cast<kl_pheap_node_t *>((uintptr_t)parent | 1);
}
static inline kl_pheap_node_t *kl_pheap_untag(kl_pheap_node_t *link) {
    return reinterpret_cast<kl_pheap_node_t *>((uintptr_t)link & ~(uintptr_t)1);
}

// Constant time. On a tie b stays the root, so a node merged in as a stays
// behind the equal nodes already in b.
kl_pheap_node_t *kl_pheap_merge(kl_pheap_lt_fn lt, kl_pheap_node_t *a, kl_pheap_node_t *b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    if (lt(a, b)) {
        // b becomes a's right-most child.
        if (a->child == nullptr) a->child = b;
        else a->last_child->next = b;
        a->last_child = b;
        b->next = kl_pheap_tag(a);
        return a;
    }
    // a becomes b's first child.
    if (b->child == nullptr) {
        b->last_child = a;
        a->next = kl_pheap_tag(b);
    } else {
        a->next = b->child;
    }
    b->child = a;
    return b;
}

// Two-pass pairing of a sibling list: pairs from the left, each pair merged
// into the heap gathered so far.
kl_pheap_node_t *kl_pheap_combine(kl_pheap_lt_fn lt, kl_pheap_node_t *child) {
    if (child == nullptr) return nullptr;
    kl_pheap_node_t *heap = nullptr;
    kl_pheap_node_t *n = child;
    while (n != nullptr && !kl_pheap_is_parent_link(n)) {
        kl_pheap_node_t *a = n;
        kl_pheap_node_t *b = a->next;
        a->next = nullptr;
        if (b == nullptr || kl_pheap_is_parent_link(b)) {
            heap = kl_pheap_merge(lt, heap, a);
            break;
        }
        n = b->next;
        b->next = nullptr;
        heap = kl_pheap_merge(lt, heap, kl_pheap_merge(lt, a, b));
    }
    heap->next = nullptr;
    return heap;
}

kl_pheap_node_t *kl_pheap_remove(kl_pheap_lt_fn lt, kl_pheap_node_t *heap, kl_pheap_node_t *node) {
    if (node == heap) {
        kl_pheap_node_t *children = heap->child;
        heap->child = nullptr;
        return kl_pheap_combine(lt, children);
    }
    if (node->next == nullptr) return heap;  // in no heap

    kl_pheap_node_t *link = node->next;
    while (!kl_pheap_is_parent_link(link)) link = link->next;
    kl_pheap_node_t *parent = kl_pheap_untag(link);

    kl_pheap_node_t *taker;     // what takes over the node's next link
    if (parent->child == node) {
        if (node->child == nullptr) {
            parent->child = node == parent->last_child ? nullptr : node->next;
            node->next = nullptr;
            return heap;
        }
        kl_pheap_node_t *next = node->next;
        kl_pheap_node_t *children = node->child;
        node->child = nullptr;
        node->next = nullptr;
        taker = kl_pheap_combine(lt, children);
        parent->child = taker;
        taker->next = next;
    } else {
        kl_pheap_node_t *pred = parent->child;
        while (pred->next != node) pred = pred->next;
        kl_pheap_node_t *next = node->next;
        kl_pheap_node_t *children = node->child;
        node->child = nullptr;
        node->next = nullptr;
        kl_pheap_node_t *sub = kl_pheap_combine(lt, children);
        if (sub != nullptr) {
            pred->next = sub;
            sub->next = next;
            taker = sub;
        } else {
            pred->next = next;
            taker = pred;
        }
    }
    if (kl_pheap_is_parent_link(taker->next)) parent->last_child = taker;
    return heap;
}
