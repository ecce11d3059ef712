// The pointer list: links, counts and the edge cases of its operations.
#include <vector>

#include <gtest/gtest.h>

#include "driver/core/kernel/KernelList.h"

namespace {

// The list holds plain pointers, so only the addresses of these elements matter, not their values.
int g_items[6];
PVOID Item(int i) {
    return &g_items[i];
}

// GetNext hands out the data of the current node and moves the position on, and it returns false
// once the position is null. An empty list therefore gives an empty vector. The list itself is not
// changed.
std::vector<PVOID> Walk(const CKernelList& list) {
    std::vector<PVOID> out;
    CKernelList::Node* position = list.GetHeadPosition();
    PVOID data = nullptr;
    while (list.GetNext(&position, &data))
        out.push_back(data);
    return out;
}

// Returns every node to the pool, which the block count by tag in the first test confirms. The
// items are static and are not freed.
void Drain(CKernelList& list) {
    PVOID data;
    while (list.RemoveHead(&data)) {
    }
}

TEST(KernelList, AddsAtBothEndsAndWalksInOrder) {
    CKernelList list;
    EXPECT_TRUE(list.IsEmpty());
    ASSERT_NE(list.AddTail(Item(1)), nullptr);
    ASSERT_NE(list.AddTail(Item(2)), nullptr);
    ASSERT_NE(list.AddHead(Item(0)), nullptr);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(Walk(list), (std::vector<PVOID>{Item(0), Item(1), Item(2)}));
    // One pool block per element; the list object itself takes none under this tag.
    EXPECT_EQ(HxPoolBlocksByTag(CKernelList::kNodeTag), 3u);
    // Three letters with the first in the lowest byte; the fourth byte is zero.
    EXPECT_EQ(CKernelList::kNodeTag, ULONG('L') | ULONG('i') << 8 | ULONG('s') << 16);

    PVOID data = nullptr;
    EXPECT_TRUE(list.GetAt(2, &data));
    EXPECT_EQ(data, Item(2));
    EXPECT_FALSE(list.GetAt(3, &data));  // the index equal to the count
    EXPECT_TRUE(list.GetHeadData(&data));
    EXPECT_EQ(data, Item(0));
    EXPECT_TRUE(list.GetTailData(&data));
    EXPECT_EQ(data, Item(2));
    Drain(list);
    EXPECT_EQ(HxPoolBlocksByTag(CKernelList::kNodeTag), 0u);
}

TEST(KernelList, InsertBeforeTheHeadOrAMiddleNode) {
    CKernelList list;
    CKernelList::Node* first = list.AddTail(Item(1));
    CKernelList::Node* last = list.AddTail(Item(3));
    ASSERT_NE(list.InsertBefore(first, Item(0)), nullptr);  // becomes the head
    ASSERT_NE(list.InsertBefore(last, Item(2)), nullptr);   // head and tail stay
    // With no node to insert before, the item goes to the front, so Item(5) leads the walk.
    ASSERT_NE(list.InsertBefore(nullptr, Item(5)), nullptr);
    EXPECT_EQ(Walk(list), (std::vector<PVOID>{Item(5), Item(0), Item(1), Item(2), Item(3)}));
    PVOID data;
    EXPECT_TRUE(list.GetTailData(&data));
    EXPECT_EQ(data, Item(3));
    EXPECT_EQ(list.GetCount(), 5);

    // The node pointer is still good after the inserts around it, but must not be used once
    // removed.
    list.RemoveAt(last);  // the tail moves back
    EXPECT_TRUE(list.GetTailData(&data));
    EXPECT_EQ(data, Item(2));
    list.RemoveAt(first);  // a middle node
    EXPECT_EQ(Walk(list), (std::vector<PVOID>{Item(5), Item(0), Item(2)}));
    Drain(list);
}

TEST(KernelList, EmptyListsAndNullOutParameters) {
    CKernelList list;
    // Starts as a non-null pointer, so that the null expected after the failed call shows the out
    // parameter was cleared.
    PVOID data = Item(4);
    EXPECT_FALSE(list.GetHeadData(&data));
    EXPECT_EQ(data, nullptr);
    data = Item(4);
    EXPECT_FALSE(list.GetTailData(&data));
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(list.GetHeadData(nullptr));
    EXPECT_FALSE(list.GetAt(0, &data));
    EXPECT_FALSE(list.RemoveHead(&data));
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    CKernelList::Node* position = nullptr;
    EXPECT_FALSE(list.GetNext(&position, &data));

    ASSERT_NE(list.AddTail(Item(1)), nullptr);
    // Without a place for the data the removal is refused, so the element is not lost and the
    // count stays 1.
    EXPECT_FALSE(list.RemoveHead(nullptr));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(list.GetAt(0, &data));
    EXPECT_EQ(data, Item(1));
    EXPECT_TRUE(list.RemoveHead(&data));  // the last node
    EXPECT_EQ(data, Item(1));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_FALSE(list.GetTailData(&data));
    ASSERT_NE(list.AddHead(Item(2)), nullptr);  // head and tail were both cleared
    EXPECT_EQ(Walk(list), (std::vector<PVOID>{Item(2)}));
    Drain(list);
}

TEST(KernelList, NoMemoryLeavesTheListUnchanged) {
    CKernelList list;
    // The node has to exist before the tag is made to fail, since adding it needs the same
    // allocation.
    CKernelList::Node* only = list.AddTail(Item(1));
    HxPoolFailTag(CKernelList::kNodeTag);
    EXPECT_EQ(list.AddTail(Item(2)), nullptr);
    EXPECT_EQ(list.AddHead(Item(2)), nullptr);
    // A failed insert must not touch the links of the node it was given; the walk below would show
    // it.
    EXPECT_EQ(list.InsertBefore(only, Item(2)), nullptr);
    HxPoolFailNone();
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(Walk(list), (std::vector<PVOID>{Item(1)}));
    Drain(list);
}

}  // namespace
