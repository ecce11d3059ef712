/*
 * Runs each queue on a detached thread of its own, which takes items from a locked deque one at a
 * time in the order they were added. A synchronous call from another thread is an asynchronous one
 * whose wrapper item tells the waiting caller when it has finished. The queue object belongs to
 * its thread: the last release only sets a flag, and the thread deletes the queue once the
 * remaining items have run.
 */
#include <dispatch/dispatch.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct dispatch_queue_s {
    std::string label;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<void*, dispatch_function_t>> items;
    std::atomic<int> references{1};
    bool ending = false;
    std::thread::id threadId;
};

namespace dispatch_queue_detail {

void Serve(dispatch_queue_s* queue) {
    std::unique_lock<std::mutex> guard(queue->lock);
    while (true) {
        queue->wake.wait(guard, [queue] { return queue->ending || !queue->items.empty(); });
        if (queue->items.empty())
            break;  // ending, with nothing left
        const auto item = queue->items.front();
        queue->items.pop_front();
        // Work runs without the lock, since an item may itself add work to this queue and the
        // mutex is not recursive.
        guard.unlock();
        item.second(item.first);
        guard.lock();
    }
    guard.unlock();
    delete queue;
}

struct SyncItem {
    void* context;
    dispatch_function_t work;
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
};

void RunSync(void* context) {
    auto* item = static_cast<SyncItem*>(context);
    item->work(item->context);
    std::lock_guard<std::mutex> guard(item->lock);
    item->finished = true;
    // Notified under the lock: the item lives on the waiter's stack, and the waiter cannot return
    // and destroy it until the lock is free.
    item->done.notify_all();
}

}  // namespace dispatch_queue_detail

extern "C" {

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t) {
    auto* queue = new dispatch_queue_s;
    queue->label = label ? label : "";
    std::thread thread(dispatch_queue_detail::Serve, queue);
    // Taken before detach, after which get_id no longer names the thread.
    queue->threadId = thread.get_id();
    thread.detach();
    return queue;
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (queue == nullptr || work == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->items.emplace_back(context, work);
    }
    queue->wake.notify_one();
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
    if (queue == nullptr || work == nullptr)
        return;
    if (HxDispatchOnQueue(queue)) {
        work(context);
        return;
    }
    dispatch_queue_detail::SyncItem item{context, work, {}, {}, false};
    dispatch_async_f(queue, &item, dispatch_queue_detail::RunSync);
    std::unique_lock<std::mutex> guard(item.lock);
    // The finished flag covers the case where the item ran before this wait began.
    item.done.wait(guard, [&] { return item.finished; });
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
    return queue ? queue->label.c_str() : "";
}

void dispatch_retain(dispatch_queue_t queue) {
    if (queue)
        queue->references.fetch_add(1);
}

void dispatch_release(dispatch_queue_t queue) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    if (queue == nullptr || queue->references.fetch_sub(1) != 1)
        return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->ending = true;
    }
    queue->wake.notify_one();
}

bool HxDispatchOnQueue(dispatch_queue_t queue) {
    return queue && std::this_thread::get_id() == queue->threadId;
}

}  // extern "C"
