// String-keyed tree: ordering, replacement, deletion shapes, and a random run against std::map.
#include "ryx_binary_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Exercises a string-keyed tree that takes over heap values: value makes the copy handed to each
// insert, and the tree releases it on replacement, deletion or clearing. Insert, delete and clear
// return the root to use from then on, so callers store the result. text reads a stored value, and
// listed turns the in-order list into strings for comparison. Small trees fix the shapes and
// return values, a long chain tests depth, and a random run is compared with a std::map after each
// step and at the end.
char *value(const char *text)
{
    return strdup(text);
}

const char *text(void *v)
{
    return static_cast<const char *>(v);
}

// The values of the in-order list, as texts.
std::vector<std::string> listed(ryx_binary_tree *root)
{
    std::vector<std::string> out;
    // The list only borrows its data: freeing it leaves the values in the tree, where later
    // searches still read them.
    ryx_list *list = ryx_binary_tree_inorder_list(root);
    for (ryx_list *node = list; node; node = node->next)
        out.push_back(text(node->data));
    ryx_list_free(list);
    return out;
}

} // namespace

TEST(RyxBinaryTree, InsertKeepsKeyOrderAndCount)
{
    ryx_binary_tree *root = nullptr;
    // Inserting "b" first makes it the root, with "a" on its left and "c" on its right.
    for (const char *key : {"b", "a", "c"})
        root = ryx_binary_tree_insert(root, key, value(key));
    EXPECT_STREQ(root->key, "b");
    EXPECT_EQ(ryx_binary_tree_count(root), 3u);
    EXPECT_STREQ(text(ryx_binary_tree_minimum(root)), "a");
    EXPECT_STREQ(text(ryx_binary_tree_maximum(root)), "c");
    EXPECT_STREQ(text(ryx_binary_tree_search(root, "c")), "c");
    EXPECT_EQ(ryx_binary_tree_search(root, "d"), nullptr);
    EXPECT_EQ(listed(root), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ryx_binary_tree_clear(root), nullptr);
}

// The replaced value is released (LeakSanitizer reports it otherwise); the same pointer is kept.
TEST(RyxBinaryTree, ReinsertReplacesValueAndReleasesTheOldOne)
{
    ryx_binary_tree *root = ryx_binary_tree_insert(nullptr, "k", value("first"));
    root = ryx_binary_tree_insert(root, "k", value("second"));
    EXPECT_EQ(ryx_binary_tree_count(root), 1u);
    EXPECT_STREQ(text(ryx_binary_tree_search(root, "k")), "second");
    void *same = ryx_binary_tree_search(root, "k");
    // Inserting the pointer that is already stored must not release it, or the search below would
    // read freed memory.
    root = ryx_binary_tree_insert(root, "k", same);
    EXPECT_STREQ(text(ryx_binary_tree_search(root, "k")), "second");
    ryx_binary_tree_clear(root);
}

TEST(RyxBinaryTree, DeletingRootWithTwoChildrenMovesSuccessorUp)
{
    ryx_binary_tree *root = nullptr;
    for (const char *key : {"b", "a", "c"})
        root = ryx_binary_tree_insert(root, key, value(key));
    // The root node itself goes away, so the returned pointer has to replace root. "c", the
    // smallest key on the right, moves up, keeps "a" as its left child and leaves the right side
    // empty.
    root = ryx_binary_tree_delete(root, "b");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->key, "c");
    ASSERT_NE(root->left, nullptr);
    EXPECT_STREQ(root->left->key, "a");
    EXPECT_EQ(root->right, nullptr);
    EXPECT_STREQ(text(ryx_binary_tree_search(root, "c")), "c");
    EXPECT_EQ(ryx_binary_tree_search(root, "b"), nullptr);
    ryx_binary_tree_clear(root);
}

TEST(RyxBinaryTree, DeletingMissingKeyChangesNothing)
{
    ryx_binary_tree *root = ryx_binary_tree_insert(nullptr, "a", value("a"));
    // The same root must come back when nothing is removed; the null tree in the later line stays
    // null.
    EXPECT_EQ(ryx_binary_tree_delete(root, "zz"), root);
    EXPECT_EQ(ryx_binary_tree_count(root), 1u);
    EXPECT_EQ(ryx_binary_tree_delete(nullptr, "a"), nullptr);
    ryx_binary_tree_clear(root);
}

TEST(RyxBinaryTree, EmptyTree)
{
    EXPECT_EQ(ryx_binary_tree_search(nullptr, "a"), nullptr);
    EXPECT_EQ(ryx_binary_tree_minimum(nullptr), nullptr);
    EXPECT_EQ(ryx_binary_tree_maximum(nullptr), nullptr);
    EXPECT_EQ(ryx_binary_tree_count(nullptr), 0u);
    EXPECT_EQ(ryx_binary_tree_inorder_list(nullptr), nullptr);
    EXPECT_EQ(ryx_binary_tree_clear(nullptr), nullptr);
}

// Keys inserted in ascending order make a list-shaped tree; no walk may recurse that deep.
// The chain is linked directly, as inserting that many sorted keys would take quadratic time.
TEST(RyxBinaryTree, DegenerateTreeOfManyNodes)
{
    const size_t n = 300000;
    // Full size from the start: the nodes point into these strings, which would move if the vector
    // grew, and they must outlive the tree.
    std::vector<std::string> keys(n);
    // link is the slot for the next node, first root and then the right pointer of the last node,
    // so appending never walks the chain.
    ryx_binary_tree *root = nullptr, **link = &root;
    for (size_t i = 0; i < n; i++) {
        char buf[16];
        // Zero padding makes text order equal number order: "00000002" sorts before "00000010",
        // whereas "10" would sort before "2".
        snprintf(buf, sizeof(buf), "%08zu", i);
        keys[i] = buf;
        // calloc leaves the value and both children null, and the nodes can be released by the
        // tree like its own.
        auto *node = static_cast<ryx_binary_tree *>(calloc(1, sizeof(ryx_binary_tree)));
        node->key = keys[i].c_str();
        *link = node;
        link = &node->right;
    }
    EXPECT_EQ(ryx_binary_tree_count(root), n);
    // "zz" sorts after any digits, so the insert has to walk the whole chain to its end.
    root = ryx_binary_tree_insert(root, "zz", value("last"));
    EXPECT_EQ(listed(root), std::vector<std::string>{"last"}); // value-less nodes are left out
    EXPECT_STREQ(text(ryx_binary_tree_maximum(root)), "last");
    root = ryx_binary_tree_delete(root, "zz");
    EXPECT_EQ(ryx_binary_tree_count(root), n);
    EXPECT_EQ(ryx_binary_tree_clear(root), nullptr);
}

TEST(RyxBinaryTree, RandomInsertsAndDeletesMatchMap)
{
    // The fixed seed repeats the same sequence of operations, so a failing step can be reached
    // again.
    std::mt19937 gen(11);
    std::vector<std::string> keys;
    for (int i = 0; i < 300; i++)
        keys.push_back(std::to_string(gen() % 100000));
    std::map<std::string, std::string> model;
    ryx_binary_tree *root = nullptr;
    for (int step = 0; step < 5000; step++) {
        // 5000 steps over at most 300 keys bring many replacements, and deletes of keys that are
        // not in the tree.
        const std::string &key = keys[gen() % keys.size()];
        // Two draws in three insert and the third deletes. The step number in the value tells a
        // fresh value from one that should have been replaced.
        if (gen() % 3) {
            std::string v = key + "#" + std::to_string(step);
            model[key] = v;
            root = ryx_binary_tree_insert(root, key.c_str(), value(v.c_str()));
        } else {
            model.erase(key);
            root = ryx_binary_tree_delete(root, key.c_str());
        }
        ASSERT_EQ(ryx_binary_tree_count(root), model.size());
    }
    for (const std::string &key : keys) {
        auto it = model.find(key);
        const char *found = text(ryx_binary_tree_search(root, key.c_str()));
        if (it == model.end())
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_STREQ(found, it->second.c_str());
    }
    std::vector<std::string> expected;
    // std::map walks its keys in ascending byte order, the order the tree's list has to match.
    for (const auto &kv : model)
        expected.push_back(kv.second);
    EXPECT_EQ(listed(root), expected);
    // An empty map has no first or last element to read.
    if (!model.empty()) {
        EXPECT_STREQ(text(ryx_binary_tree_minimum(root)), model.begin()->second.c_str());
        EXPECT_STREQ(text(ryx_binary_tree_maximum(root)), model.rbegin()->second.c_str());
    }
    ryx_binary_tree_clear(root);
}
