/* Doubly linked list of untyped pointers; the head's prev is the tail. */
#include "ryx_list.h"

#include "ryx_common.h"
#include "ryx_rand.h"

#include <cstdint>
#include <cstdlib>

// Keeps chains of caller-supplied pointers, each chain named by its head node. Functions that
// change a list return the head to use from then on, so callers must store the result. Because the
// tail is reached through the head, appending and concatenating need no walk; the tail's next
// stays NULL, which ends forward loops. Insertions go through s_link_before and removals through
// s_unlink, while concatenation and sorting relink nodes themselves and must restore both rules.
// Nothing is locked here, so threads sharing a list have to serialise their calls.
#define LOG_TAG "ryx_list"

namespace {

ryx_list *s_node_new(void *data)
{
    ryx_list *node = (ryx_list *)calloc(1, sizeof(ryx_list));
    if (!node) {
        ryx_log_alloc_error();
        return nullptr;
    }
    node->data = data;
    return node;
}

/* Links `node` before `at` (a node of `list`, or NULL for the tail end). */
ryx_list *s_link_before(ryx_list *list, ryx_list *at, ryx_list *node)
{
    if (!list) {
        // A lone node is its own tail; its next is already NULL from calloc.
        node->prev = node;
        return node;
    }
    if (!at) {
        ryx_list *tail = list->prev;
        tail->next = node;
        node->prev = tail;
        list->prev = node;
        return list;
    }
    // The new node takes over at's prev before that is overwritten. When at is the head, this
    // value is the tail, which is just what the new head needs.
    node->next = at;
    node->prev = at->prev;
    if (at == list) {
        at->prev = node;
        return node;
    }
    at->prev->next = node;
    at->prev = node;
    return list;
}

/* Unlinks `node` from `list` and returns the new head. */
ryx_list *s_unlink(ryx_list *list, ryx_list *node)
{
    if (node == list) {
        list = node->next;
        // The new head inherits the link to the tail. With two nodes A and B, removing A copies
        // A's prev, which is B, so B ends up pointing to itself as a lone node must.
        if (list)
            list->prev = node->prev;
    } else {
        node->prev->next = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            list->prev = node->prev;
    }
    // Cleared links let a node kept by the caller of ryx_list_remove_link stand apart from the
    // list.
    node->next = nullptr;
    node->prev = nullptr;
    return list;
}

// One random bit per comparison, drawn from the random device 64 at a time: the order
// differs on every call, also twice within one second (rand() seeded with the time did not).
int s_compare_random(ryx_list *, ryx_list *)
{
    thread_local uint64_t t_bits = 0;
    thread_local unsigned t_left = 0;
    // The bits are kept per thread, so no lock is needed. If the random device fails, the next 64
    // comparisons all give -1 and the device is then tried again.
    if (!t_left) {
        if (randombytes(&t_bits, sizeof(t_bits)) != 0)
            t_bits = 0;
        t_left = 64;
    }
    const int bit = int(t_bits & 1);
    t_bits >>= 1;
    t_left--;
    return bit ? 1 : -1;
}

} // namespace

ryx_list *ryx_list_append(ryx_list *list, void *data)
{
    if (!data)
        return list;
    ryx_list *node = s_node_new(data);
    // When no node can be allocated the old head comes back unchanged, so the list stays usable.
    return node ? s_link_before(list, nullptr, node) : list;
}

ryx_list *ryx_list_prepend(ryx_list *list, void *data)
{
    if (!data) {
        ryx_log_sanity_error();
        return list;
    }
    ryx_list *node = s_node_new(data);
    return node ? s_link_before(list, list, node) : list;
}

ryx_list *ryx_list_insert(ryx_list *list, void *data, uint64_t position)
{
    if (!data) {
        ryx_log_sanity_error();
        return list;
    }
    ryx_list *node = s_node_new(data);
    if (!node)
        return list;
    // Positions count from 0. One at or past the end yields NULL here, which makes s_link_before
    // append: position 9 in a list of 3 adds a fourth node.
    ryx_list *at = position ? ryx_list_nth(list, position) : list;
    return s_link_before(list, at, node);
}

ryx_list *ryx_list_insert_sorted(ryx_list *list, void *data, ryx_list_compare_func compare)
{
    if (!data || !compare) {
        ryx_log_sanity_error();
        return list;
    }
    ryx_list *node = s_node_new(data);
    if (!node)
        return list;
    ryx_list *at = list;
    // Stops at the first node that does not compare below the new one, so a new item goes before
    // its equals: a second 3 put into 1, 3, 5 lands ahead of the first. The list must already be
    // sorted by the same function, which receives nodes, not data.
    while (at && compare(at, node) < 0)
        at = at->next;
    return s_link_before(list, at, node);
}

ryx_list *ryx_list_concat(ryx_list *list1, ryx_list *list2)
{
    if (!list1)
        return list2;
    if (!list2)
        return list1;
    // Both tails are read before any link changes, since list2's prev is overwritten below. The
    // arguments must be heads of two separate lists, and list2 is no longer a head afterwards.
    ryx_list *tail1 = list1->prev;
    ryx_list *tail2 = list2->prev;
    tail1->next = list2;
    list2->prev = tail1;
    list1->prev = tail2;
    return list1;
}

ryx_list *ryx_list_remove(ryx_list *list, const void *data)
{
    for (ryx_list *node = list; node; node = node->next)
        if (node->data == data)
            return ryx_list_delete_link(list, node);
    return list;
}

ryx_list *ryx_list_remove_all(ryx_list *list, const void *data)
{
    ryx_list *node = list;
    while (node) {
        // Taken first because deleting the link frees the node.
        ryx_list *next = node->next;
        if (node->data == data)
            list = ryx_list_delete_link(list, node);
        node = next;
    }
    return list;
}

ryx_list *ryx_list_remove_link(ryx_list *list, ryx_list *node)
{
    if (!list || !node) {
        ryx_log_sanity_error();
        return list;
    }
    return s_unlink(list, node);
}

ryx_list *ryx_list_delete_link(ryx_list *list, ryx_list *node)
{
    if (!list || !node) {
        ryx_log_sanity_error();
        return list;
    }
    list = s_unlink(list, node);
    free(node);
    return list;
}

ryx_list *ryx_list_copy(ryx_list *list)
{
    return ryx_list_copy_deep(list, nullptr, nullptr);
}

ryx_list *ryx_list_copy_deep(ryx_list *list, ryx_list_copy_func copy, void *user_data)
{
    ryx_list *result = nullptr;
    for (ryx_list *node = list; node; node = node->next) {
        if (!node->data)
            continue;
        // Without a copy function the new list shares the data pointers. An item whose copy is
        // NULL is dropped, so the result can be shorter than the source.
        void *item = copy ? copy(node->data, user_data) : node->data;
        if (item)
            result = ryx_list_append(result, item);
    }
    return result;
}

ryx_list *ryx_list_nth(ryx_list *list, uint64_t n)
{
    while (list && n--)
        list = list->next;
    return list;
}

ryx_list *ryx_list_find(ryx_list *list, const void *data, ryx_list_compare_func compare)
{
    // The comparison function expects nodes, so the searched data is wrapped in a temporary one
    // with no neighbours. Without a function, the pointers themselves are compared.
    ryx_list key = {const_cast<void *>(data), nullptr, nullptr};
    for (ryx_list *node = list; node; node = node->next) {
        if (compare ? compare(node, &key) == 0 : node->data == data)
            return node;
    }
    return nullptr;
}

int64_t ryx_list_position(ryx_list *list, ryx_list *node)
{
    int64_t i = 0;
    for (; list; list = list->next, i++)
        if (list == node)
            return i;
    return -1;
}

int64_t ryx_list_index(ryx_list *list, const void *data)
{
    int64_t i = 0;
    for (; list; list = list->next, i++)
        if (list->data == data)
            return i;
    return -1;
}

ryx_list *ryx_list_first(ryx_list *node)
{
    /* Every node but the head is its prev's next; the head's prev is the tail. */
    while (node && node->prev && node->prev->next == node)
        node = node->prev;
    return node;
}

ryx_list *ryx_list_last(ryx_list *list)
{
    return list ? list->prev : nullptr;
}

uint64_t ryx_list_length(ryx_list *list)
{
    uint64_t n = 0;
    for (; list; list = list->next)
        n++;
    return n;
}

ryx_list *ryx_list_sort(ryx_list *list, ryx_list_compare_func compare)
{
    if (!list || !compare) {
        if (!compare)
            ryx_log_sanity_error();
        return list;
    }
    /* Bottom-up: merge neighbouring runs of 1, 2, 4, ... nodes along the next
     * chain, relinking prev as nodes are taken, until one pass merges one pair. */
    for (uint64_t run = 1;; run *= 2) {
        // Traced for 3, 1, 2: run 1 merges 3 with 1 and then takes 2 alone, giving 1, 3, 2 in two
        // merges; run 2 merges 1, 3 with 2 into 1, 2, 3 in one merge, which ends the sort.
        ryx_list *left = list, *tail = nullptr;
        uint64_t merges = 0;
        list = nullptr;
        while (left) {
            merges++;
            ryx_list *right = left;
            uint64_t left_size = 0, right_size = run;
            while (right && left_size < run) {
                right = right->next;
                left_size++;
            }
            while (left_size || (right_size && right)) {
                ryx_list *take;
                // On a tie the left node is taken, which keeps equal items in their old order. The
                // size counters bound each merge, so even the inconsistent answers of
                // s_compare_random cannot lose nodes or keep it from ending.
                if (left_size && (!right_size || !right || compare(left, right) <= 0)) {
                    take = left;
                    left = left->next;
                    left_size--;
                } else {
                    take = right;
                    right = right->next;
                    right_size--;
                }
                if (tail)
                    tail->next = take;
                else
                    list = take;
                take->prev = tail;
                tail = take;
            }
            left = right;
        }
        // The last node taken may still point at a node placed earlier, so the chain is cut before
        // the next pass walks it.
        tail->next = nullptr;
        if (merges <= 1) {
            // During the passes the head's prev is NULL; the link to the tail is restored only
            // here.
            list->prev = tail;
            return list;
        }
    }
}

ryx_list *ryx_list_shuffle(ryx_list *list)
{
    return ryx_list_sort(list, s_compare_random);
}

void ryx_list_free(ryx_list *list)
{
    while (list) {
        ryx_list *next = list->next;
        free(list);
        list = next;
    }
}

void ryx_list_free_full(ryx_list *list, ryx_list_free_func free_func)
{
    for (ryx_list *node = list; node; node = node->next) {
        // All data is released before the first node, so the chain is intact while free_func runs.
        // A pointer stored twice would be released twice, so each must occur once.
        if (node->data)
            (free_func ? free_func : free)(node->data);
    }
    ryx_list_free(list);
}
