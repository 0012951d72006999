/* Unbalanced binary search tree from borrowed text keys to owned values. */
#pragma once

#include "ryx_list.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A tree is named by its root; the empty tree is NULL. Keys are compared with strcmp,
 * stay owned by the caller and must outlive their node; values are released with free(). */
typedef struct ryx_binary_tree {
    const char *key;
    void *value;
    struct ryx_binary_tree *left;
    struct ryx_binary_tree *right;
} ryx_binary_tree;

/* Returns the root. An existing key keeps its node and gets the new value; the former
 * value is released unless it is the same pointer. NULL on allocation failure or no key. */
ryx_binary_tree *ryx_binary_tree_insert(ryx_binary_tree *root, const char *key, void *value);
void *ryx_binary_tree_search(ryx_binary_tree *root, const char *key);
void *ryx_binary_tree_minimum(ryx_binary_tree *root);
void *ryx_binary_tree_maximum(ryx_binary_tree *root);
/* Removes the key's node and releases its value; returns the new root. */
ryx_binary_tree *ryx_binary_tree_delete(ryx_binary_tree *root, const char *key);
uint64_t ryx_binary_tree_count(ryx_binary_tree *root);
/* New ryx_list of the values in ascending key order (values stay owned by the tree);
 * nodes without a value are left out; NULL for an empty tree. */
ryx_list *ryx_binary_tree_inorder_list(ryx_binary_tree *root);
/* Releases every node and its value (never the keys); returns NULL. */
ryx_binary_tree *ryx_binary_tree_clear(ryx_binary_tree *root);

#ifdef __cplusplus
}
#endif
