// Doubly linked list: links after every change, stable sort, searches.
#include "log_capture.h"
#include "ryx_common.h"
#include "ryx_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Checks every link of the list: next/prev agree, the head's prev is the tail
// and the tail's next is none. Returns the data in order.
std::vector<void *> walk(ryx_list *list)
{
    std::vector<void *> items;
    // A null list is the empty list and gives an empty vector, so tests can compare it like any
    // other.
    if (!list)
        return items;
    ryx_list *prev = nullptr;
    for (ryx_list *node = list; node; prev = node, node = node->next) {
        // The head is left out because its prev points to the tail, not to a node before it. That
        // link is checked after the loop.
        if (node != list) {
            EXPECT_EQ(node->prev, prev);
        }
        items.push_back(node->data);
    }
    // After the loop prev is the last node visited. For a single node that is the head itself.
    EXPECT_EQ(list->prev, prev) << "head's prev must be the tail";
    return items;
}

// Turns a small number into a data pointer that is compared but not dereferenced. Tests use
// nonzero numbers, because P(0) is null and append ignores null data.
void *P(intptr_t v)
{
    return (void *)v;
}

std::vector<void *> Ps(std::initializer_list<intptr_t> vs)
{
    std::vector<void *> out;
    for (intptr_t v : vs)
        out.push_back(P(v));
    return out;
}

// Keeps the head returned by each append; the first call starts from null and creates it.
ryx_list *make(std::initializer_list<intptr_t> vs)
{
    ryx_list *list = nullptr;
    for (intptr_t v : vs)
        list = ryx_list_append(list, P(v));
    return list;
}

// The comparison looks at key alone, so items with equal keys are told apart by their addresses in
// the expected order.
struct Item {
    int key;
    int seq;
};

// Subtraction is enough here, since the keys in these tests are small and not negative and the
// difference cannot overflow.
int compare_items(ryx_list *a, ryx_list *b)
{
    return ((Item *)a->data)->key - ((Item *)b->data)->key;
}

// Compares instead of subtracting, because the difference of two pointer-sized values may not fit
// in an int.
int compare_values(ryx_list *a, ryx_list *b)
{
    intptr_t x = (intptr_t)a->data, y = (intptr_t)b->data;
    return x < y ? -1 : x > y;
}

} // namespace

TEST(RyxList, AppendKeepsHeadPrevAtTail)
{
    ryx_list *list = ryx_list_append(nullptr, P(1));
    ASSERT_NE(list, nullptr);
    // A list of one node is its own tail, so its prev points back to itself.
    EXPECT_EQ(list->prev, list);
    EXPECT_EQ(list->next, nullptr);
    ryx_list *second = nullptr;
    list = ryx_list_append(list, P(2));
    second = list->next;
    EXPECT_EQ(list->prev, second);
    EXPECT_EQ(second->next, nullptr);
    list = ryx_list_append(list, P(3));
    EXPECT_EQ(walk(list), Ps({1, 2, 3}));
    EXPECT_EQ(ryx_list_last(list)->data, P(3));
    ryx_list_free(list);
}

TEST(RyxList, NoneDataAppendIsSilentPrependWarns)
{
    ryx_test::LogCapture log;
    ryx_list *list = make({1});
    // Null data adds no node, and the unchanged head comes back.
    EXPECT_EQ(ryx_list_append(list, nullptr), list);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(ryx_list_prepend(list, nullptr), list);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("[WRN] [ryx_list][ryx_list_prepend:")));
    EXPECT_TRUE(log.lines()[0].endsWith(QStringLiteral("] Sanity check error")));
    EXPECT_EQ(walk(list), Ps({1}));
    ryx_list_free(list);
}

TEST(RyxList, InsertAtPositions)
{
    // Positions count from 0 and the new node goes before the one at that index: 1 gives 1, 9, 2,
    // 3. Position 3, the length, and anything larger put it at the end.
    struct Case {
        uint64_t position;
        std::vector<void *> expect;
    } cases[] = {
        {0, Ps({9, 1, 2, 3})}, {1, Ps({1, 9, 2, 3})}, {2, Ps({1, 2, 9, 3})},
        {3, Ps({1, 2, 3, 9})}, {5, Ps({1, 2, 3, 9})}, {UINT64_MAX, Ps({1, 2, 3, 9})},
    };
    for (const Case &c : cases) {
        ryx_list *list = ryx_list_insert(make({1, 2, 3}), P(9), c.position);
        EXPECT_EQ(walk(list), c.expect) << "position " << c.position;
        ryx_list_free(list);
    }
    // In an empty list the position makes no difference; the new node becomes the head.
    ryx_list *list = ryx_list_insert(nullptr, P(9), 4);
    EXPECT_EQ(walk(list), Ps({9}));
    ryx_list_free(list);
}

TEST(RyxList, InsertSortedGoesBeforeEqualNodes)
{
    // d has the same key as b but is inserted later, so it lands before b. The keys end up as 0,
    // 1, 2, 2, 3, 5.
    Item a{1, 0}, b{2, 1}, c{3, 2}, d{2, 3}, e{0, 4}, f{5, 5};
    ryx_list *list = nullptr;
    for (Item *it : {&a, &b, &c, &d, &e, &f})
        list = ryx_list_insert_sorted(list, it, compare_items);
    EXPECT_EQ(walk(list), (std::vector<void *>{&e, &a, &d, &b, &c, &f}));
    ryx_list_free(list);
}

TEST(RyxList, SortIsStableOnEqualKeys)
{
    // The documented case, then random data with many equal keys, against std::stable_sort.
    std::vector<size_t> sizes = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 31, 100, 1000, 4099};
    std::mt19937 rng(5);
    for (size_t n : sizes) {
        std::vector<Item> items(n);
        // Draws from n / 4 + 2 different keys, so larger lists hold about four items per key: 1000
        // items share 252 keys.
        for (size_t i = 0; i < n; i++)
            items[i] = {(int)(rng() % (n / 4 + 2)), (int)i};
        // A fixed case with keys 3, 1, 2, 1. The two items with key 1 must keep their order, so
        // the expected seq values are 1, 3, 2, 0.
        if (n == 4)
            items = {{3, 0}, {1, 1}, {2, 2}, {1, 3}};
        // The nodes hold addresses of elements in items, so the vector must not be resized from
        // here on and has to outlive the list.
        ryx_list *list = nullptr;
        for (Item &it : items)
            list = ryx_list_append(list, &it);
        list = ryx_list_sort(list, compare_items);
        std::vector<Item *> expect;
        for (Item &it : items)
            expect.push_back(&it);
        std::stable_sort(expect.begin(), expect.end(), [](Item *x, Item *y) { return x->key < y->key; });
        EXPECT_EQ(walk(list), std::vector<void *>(expect.begin(), expect.end())) << "n=" << n;
        ryx_list_free(list);
    }
}

TEST(RyxList, ShuffleKeepsEveryItem)
{
    ryx_list *list = nullptr;
    for (intptr_t v = 1; v <= 200; v++)
        list = ryx_list_append(list, P(v));
    list = ryx_list_shuffle(list);
    std::vector<void *> got = walk(list);
    // Sorting puts value v at index v - 1, so a lost or doubled item shows up as a mismatch. The
    // walk before it has already checked the links.
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 200u);
    for (intptr_t v = 1; v <= 200; v++)
        EXPECT_EQ(got[v - 1], P(v));
    ryx_list_free(list);
}

TEST(RyxList, RemoveKeepsLinks)
{
    ryx_list *list = make({1, 2, 1, 3, 1});
    // Drops the first match and leaves the other two; a value that is not in the list changes
    // nothing.
    list = ryx_list_remove(list, P(1));
    EXPECT_EQ(walk(list), Ps({2, 1, 3, 1}));
    list = ryx_list_remove(list, P(7));
    EXPECT_EQ(walk(list), Ps({2, 1, 3, 1}));
    list = ryx_list_remove_all(list, P(1));
    EXPECT_EQ(walk(list), Ps({2, 3}));
    // Removing the tail must also move the head's prev to the new last node, which walk checks.
    list = ryx_list_remove(list, P(3));   // the tail
    EXPECT_EQ(walk(list), Ps({2}));
    list = ryx_list_remove(list, P(2));   // the only node
    EXPECT_EQ(list, nullptr);
    list = ryx_list_remove_all(make({4, 4, 4}), P(4));
    EXPECT_EQ(list, nullptr);
}

TEST(RyxList, RemoveLinkLeavesNodeToCaller)
{
    ryx_list *list = make({1, 2, 3});
    // Kept because remove_link takes a node out without freeing it; the test frees all three nodes
    // itself further down.
    ryx_list *head = list, *mid = list->next;
    list = ryx_list_remove_link(list, mid);
    EXPECT_EQ(mid->next, nullptr);
    EXPECT_EQ(mid->prev, nullptr);
    EXPECT_EQ(walk(list), Ps({1, 3}));
    // Taking out the head returns the next node as the new head, whose prev must now point to the
    // tail.
    list = ryx_list_remove_link(list, head);
    EXPECT_EQ(walk(list), Ps({3}));
    ryx_list *only = list;
    EXPECT_EQ(ryx_list_remove_link(list, only), nullptr);
    free(head);
    free(mid);
    free(only);

    list = make({1, 2, 3});
    // Unlike remove_link, this also frees the node, so there is no free() for it here.
    list = ryx_list_delete_link(list, list);
    EXPECT_EQ(walk(list), Ps({2, 3}));
    list = ryx_list_delete_link(list, ryx_list_last(list));
    EXPECT_EQ(walk(list), Ps({2}));
    ryx_list_free(list);
}

TEST(RyxList, ConcatJoinsTails)
{
    EXPECT_EQ(ryx_list_concat(nullptr, nullptr), nullptr);
    ryx_list *b = make({3, 4});
    EXPECT_EQ(ryx_list_concat(nullptr, b), b);
    ryx_list *a = make({1, 2});
    EXPECT_EQ(ryx_list_concat(a, nullptr), a);
    // The nodes of b become part of a, so b must not be freed on its own; the single free at the
    // end covers both.
    a = ryx_list_concat(a, b);
    EXPECT_EQ(walk(a), Ps({1, 2, 3, 4}));
    // Appending after the join shows that the head's prev was moved to the tail of the second
    // list.
    a = ryx_list_append(a, P(5));
    EXPECT_EQ(walk(a), Ps({1, 2, 3, 4, 5}));
    ryx_list_free(a);
}

namespace {
// Returns twice the value for odd input and null for even: 1, 2, 3 become 2, null, 6, and the null
// is left out of the copy. user_data counts the calls, including those that return null.
void *copy_odd_doubled(const void *data, void *user_data)
{
    ++*(int *)user_data;
    intptr_t v = (intptr_t)data;
    return v % 2 ? P(v * 2) : nullptr;
}
} // namespace

TEST(RyxList, CopiesLeaveOutNoneItems)
{
    ryx_list *list = make({1, 2, 3});
    ryx_list *copy = ryx_list_copy(list);
    EXPECT_NE(copy, list);
    EXPECT_EQ(walk(copy), Ps({1, 2, 3}));
    int calls = 0;
    ryx_list *deep = ryx_list_copy_deep(list, copy_odd_doubled, &calls);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(walk(deep), Ps({2, 6}));
    EXPECT_EQ(ryx_list_copy(nullptr), nullptr);
    // Each copy has nodes of its own, so all three lists are freed separately.
    ryx_list_free(list);
    ryx_list_free(copy);
    ryx_list_free(deep);
}

TEST(RyxList, FindPositionAndNavigation)
{
    ryx_list *list = make({10, 20, 30});
    ryx_list *tail = ryx_list_last(list);
    EXPECT_EQ(ryx_list_nth(list, 2), tail);
    EXPECT_EQ(ryx_list_nth(list, 3), nullptr);
    // With no compare function, find matches on the data pointer itself; with one, as two lines
    // further down, a result of 0 is a match.
    EXPECT_EQ(ryx_list_find(list, P(20), nullptr), list->next);
    EXPECT_EQ(ryx_list_find(list, P(25), nullptr), nullptr);
    EXPECT_EQ(ryx_list_find(list, P(30), compare_values), tail);
    // Position looks for a node and index looks for data. Both count from 0 and give -1 when
    // nothing matches.
    EXPECT_EQ(ryx_list_position(list, tail), 2);
    EXPECT_EQ(ryx_list_position(list, nullptr), -1);
    EXPECT_EQ(ryx_list_index(list, P(20)), 1);
    EXPECT_EQ(ryx_list_index(list, P(99)), -1);
    // The head's prev is the tail and not null, so the way back has to recognise the head by other
    // means; starting from the head itself must return it too.
    EXPECT_EQ(ryx_list_first(tail), list);
    EXPECT_EQ(ryx_list_first(list->next), list);
    EXPECT_EQ(ryx_list_first(list), list);
    EXPECT_EQ(ryx_list_last(nullptr), nullptr);
    EXPECT_EQ(ryx_list_length(list), 3u);
    EXPECT_EQ(ryx_list_length(nullptr), 0u);
    ryx_list_free(list);
}

namespace {
// Counts the calls of count_free; reset before use, as it is shared by the whole file.
int g_freed;
void count_free(void *data)
{
    g_freed++;
    free(data);
}
} // namespace

TEST(RyxList, FreeFullReleasesData)
{
    // The data comes from malloc because both ways of releasing it end in free().
    ryx_list *list = ryx_list_append(nullptr, malloc(4));
    list = ryx_list_append(list, malloc(4));
    g_freed = 0;
    ryx_list_free_full(list, count_free);
    EXPECT_EQ(g_freed, 2);
    list = ryx_list_append(nullptr, malloc(4));
    ryx_list_free_full(list, nullptr);   // plain free(); ASan reports a leak otherwise
}

// Shuffles a second apart or less differ, also with log lines between them while no log
// file is open (each such line reseeded rand() with the time, so the orders repeated).
TEST(RyxList, ShufflesWithinOneSecondDiffer)
{
    ryx_common_deinit();
    std::vector<std::vector<void *>> orders;
    // Each round builds the same list from 1 to 32, so any difference between the orders comes
    // from the shuffle.
    for (int round = 0; round < 6; round++) {
        ryx_list *list = nullptr;
        for (intptr_t v = 1; v <= 32; v++)
            list = ryx_list_append(list, P(v));
        list = ryx_list_shuffle(list);
        // The saved pointers are plain numbers, so the order stays usable after the list is freed.
        orders.push_back(walk(list));
        ryx_list_free(list);
        _log_it(nullptr, 0, "test", RYX_LOG_DEBUG, "between two shuffles");
    }
    // std::unique drops only neighbouring duplicates, so equal orders must first be sorted
    // together. What remains is the number of different orders, and two among the six rounds are
    // enough.
    std::sort(orders.begin(), orders.end());
    EXPECT_GT(std::unique(orders.begin(), orders.end()) - orders.begin(), 1);
}
