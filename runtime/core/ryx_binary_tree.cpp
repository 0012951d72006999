/* String-keyed binary search tree. Walks are iterative, so a degenerate (list-shaped)
 * tree of any depth never exhausts the stack. */
#include "ryx_binary_tree.h"

#include "ryx_common.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#define LOG_TAG "ryx_binary_tree"

namespace {

// Link that points at the key's node, or at the empty link where it would go.
ryx_binary_tree **s_find_link(ryx_binary_tree **link, const char *key)
{
    while (*link) {
        int cmp = strcmp(key, (*link)->key);
        if (cmp == 0)
            break;
        link = cmp < 0 ? &(*link)->left : &(*link)->right;
    }
    return link;
}

// Calls fn(node) for every node in ascending key order.
template <typename Fn> void s_inorder(ryx_binary_tree *root, Fn fn)
{
    std::vector<ryx_binary_tree *> stack;
    ryx_binary_tree *node = root;
    while (node || !stack.empty()) {
        for (; node; node = node->left)
            stack.push_back(node);
        node = stack.back();
        stack.pop_back();
        ryx_binary_tree *right = node->right; // fn may release the node
        fn(node);
        node = right;
    }
}

} // namespace

extern "C" ryx_binary_tree *ryx_binary_tree_insert(ryx_binary_tree *root, const char *key, void *value)
{
    if (!key) {
        ryx_log_sanity_error();
        return root;
    }
    ryx_binary_tree **link = s_find_link(&root, key);
    if (*link) {
        if ((*link)->value != value)
            free((*link)->value);
        (*link)->value = value;
        return root;
    }
    ryx_binary_tree *node = static_cast<ryx_binary_tree *>(calloc(1, sizeof(*node)));
    if (!node) {
        ryx_log_alloc_error();
        return root;
    }
    node->key = key;
    node->value = value;
    *link = node;
    return root;
}

extern "C" void *ryx_binary_tree_search(ryx_binary_tree *root, const char *key)
{
    if (!key)
        return NULL;
    ryx_binary_tree *node = *s_find_link(&root, key);
    return node ? node->value : NULL;
}

extern "C" void *ryx_binary_tree_minimum(ryx_binary_tree *root)
{
    if (!root)
        return NULL;
    while (root->left)
        root = root->left;
    return root->value;
}

extern "C" void *ryx_binary_tree_maximum(ryx_binary_tree *root)
{
    if (!root)
        return NULL;
    while (root->right)
        root = root->right;
    return root->value;
}

extern "C" ryx_binary_tree *ryx_binary_tree_delete(ryx_binary_tree *root, const char *key)
{
    if (!key)
        return root;
    ryx_binary_tree **link = s_find_link(&root, key);
    ryx_binary_tree *node = *link;
    if (!node)
        return root;
    free(node->value);
    if (!node->left || !node->right) {
        *link = node->left ? node->left : node->right;
        free(node);
        return root;
    }
    // Two children: the in-order successor's key and value move into this node
    // and the successor node itself goes.
    ryx_binary_tree **succ_link = &node->right;
    while ((*succ_link)->left)
        succ_link = &(*succ_link)->left;
    ryx_binary_tree *succ = *succ_link;
    node->key = succ->key;
    node->value = succ->value;
    *succ_link = succ->right;
    free(succ);
    return root;
}

extern "C" uint64_t ryx_binary_tree_count(ryx_binary_tree *root)
{
    uint64_t count = 0;
    s_inorder(root, [&count](ryx_binary_tree *) { count++; });
    return count;
}

extern "C" ryx_list *ryx_binary_tree_inorder_list(ryx_binary_tree *root)
{
    ryx_list *list = NULL;
    s_inorder(root, [&list](ryx_binary_tree *node) {
        if (node->value)
            list = ryx_list_append(list, node->value);
    });
    return list;
}

extern "C" ryx_binary_tree *ryx_binary_tree_clear(ryx_binary_tree *root)
{
    // In order, each node is visited after its left subtree and its right child has
    // been saved, so releasing it there is safe.
    s_inorder(root, [](ryx_binary_tree *node) {
        free(node->value);
        free(node);
    });
    return NULL;
}
