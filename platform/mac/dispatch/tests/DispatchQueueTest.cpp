/*
 * Checks that a serial queue keeps its order, runs items on its own thread and makes synchronous
 * calls wait. Items write to a shared Log that has no lock, so the test looks at the results or
 * clears them only after dispatch_sync_f has returned and the queue has nothing left to run.
 */
#include <dispatch/dispatch.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Log {
    std::vector<int> order;
    std::thread::id thread;
    dispatch_queue_t queue = nullptr;
    bool onQueue = false;
};

struct Item {
    Log* log;
    int value;
};

void Record(void* context) {
    auto* item = static_cast<Item*>(context);
    item->log->order.push_back(item->value);
    item->log->thread = std::this_thread::get_id();
    item->log->onQueue = HxDispatchOnQueue(item->log->queue);
}

void Nested(void* context) {
    auto* item = static_cast<Item*>(context);
    // A sync item from the queue's own thread runs at once instead of waiting for itself.
    Item inner{item->log, item->value + 1};
    dispatch_sync_f(item->log->queue, &inner, Record);
    item->log->order.push_back(item->value);
}

}  // namespace

TEST(DispatchQueue, ItemsRunInOrderOnTheQueuesThreadAndSyncWaitsForItsItem) {
    Log log;
    log.queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
    EXPECT_STREQ(dispatch_queue_get_label(log.queue), "test.serial");
    std::vector<Item> items;
    items.reserve(8);
    for (int i = 0; i < 8; ++i)
        items.push_back({&log, i});
    // The queue holds pointers into items, so the vector must not grow from here on.
    for (int i = 0; i < 7; ++i)
        dispatch_async_f(log.queue, &items[size_t(i)], Record);
    dispatch_sync_f(log.queue, &items[7], Record);  // returns after all eight have run
    EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_NE(log.thread, std::this_thread::get_id());
    EXPECT_TRUE(log.onQueue);
    EXPECT_FALSE(HxDispatchOnQueue(log.queue));

    log.order.clear();
    Item outer{&log, 10};
    // Nested gets 10 and runs an inner item with 11 to its end before it records itself, which
    // gives 11, 10.
    dispatch_sync_f(log.queue, &outer, Nested);
    EXPECT_EQ(log.order, (std::vector<int>{11, 10}));
    dispatch_release(log.queue);
}
