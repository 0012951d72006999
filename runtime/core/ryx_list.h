/* Doubly linked list of untyped pointers.
 *
 * A list is named by its head node; the empty list is NULL. The head's prev
 * points to the tail (a one-node list points to itself), so appending takes
 * constant time. Functions that change the list return its possibly new head.
 * Data pointers stay owned by the caller. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ryx_list {
    void *data;
    struct ryx_list *next;
    struct ryx_list *prev;
} ryx_list;

/* Comparators receive two nodes (not their data): negative, 0 or positive. */
typedef int (*ryx_list_compare_func)(ryx_list *a, ryx_list *b);
/* Makes the deep copy of one data item; NULL leaves the item out. */
typedef void *(*ryx_list_copy_func)(const void *data, void *user_data);
typedef void (*ryx_list_free_func)(void *data);

/* Adds at the tail; NULL data returns the list unchanged. */
ryx_list *ryx_list_append(ryx_list *list, void *data);
/* Adds at the head. */
ryx_list *ryx_list_prepend(ryx_list *list, void *data);
/* Inserts before the node at `position` (0 prepends); past the end appends. */
ryx_list *ryx_list_insert(ryx_list *list, void *data, uint64_t position);
/* Inserts after all smaller nodes and before equal ones. */
ryx_list *ryx_list_insert_sorted(ryx_list *list, void *data, ryx_list_compare_func compare);
/* Links list2 after list1; returns list1 (list2 when list1 is NULL). */
ryx_list *ryx_list_concat(ryx_list *list1, ryx_list *list2);

/* Removes and releases the first node / every node holding `data`. */
ryx_list *ryx_list_remove(ryx_list *list, const void *data);
ryx_list *ryx_list_remove_all(ryx_list *list, const void *data);
/* Unlinks `node` without releasing it (its next and prev become NULL). */
ryx_list *ryx_list_remove_link(ryx_list *list, ryx_list *node);
/* Unlinks and releases `node` (not its data). */
ryx_list *ryx_list_delete_link(ryx_list *list, ryx_list *node);

/* New list of the same pointers / of copy(data, user_data) (NULL copy: the same
 * pointers). Items whose pointer or copy is NULL are left out. */
ryx_list *ryx_list_copy(ryx_list *list);
ryx_list *ryx_list_copy_deep(ryx_list *list, ryx_list_copy_func copy, void *user_data);

ryx_list *ryx_list_nth(ryx_list *list, uint64_t n);
/* First node holding `data`; with a comparator, the first node for which
 * compare(node, node-shaped block holding data) is 0. */
ryx_list *ryx_list_find(ryx_list *list, const void *data, ryx_list_compare_func compare);
/* Position of the node / of the first node holding `data`; -1 when absent. */
int64_t ryx_list_position(ryx_list *list, ryx_list *node);
int64_t ryx_list_index(ryx_list *list, const void *data);
/* Head of the list holding `node` / tail of the list. */
ryx_list *ryx_list_first(ryx_list *node);
ryx_list *ryx_list_last(ryx_list *list);
uint64_t ryx_list_length(ryx_list *list);

/* Stable bottom-up merge sort. */
ryx_list *ryx_list_sort(ryx_list *list, ryx_list_compare_func compare);
/* The same sort with a comparator answering -1 or 1 at random. */
ryx_list *ryx_list_shuffle(ryx_list *list);

/* Releases every node, not the data. */
void ryx_list_free(ryx_list *list);
/* Releases every non-NULL data item with free_func (free() when NULL), then the nodes. */
void ryx_list_free_full(ryx_list *list, ryx_list_free_func free_func);

#ifdef __cplusplus
}
#endif
