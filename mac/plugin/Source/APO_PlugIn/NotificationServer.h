// Tells the control application that the set of playing processes may have changed: posts
// "tvlaudio.identifier" at once, or, from the IO thread, once after a start or stop armed it.
#pragma once

#include <atomic>

class CNotificationServer {
public:
    static constexpr const char* kNotificationName = "tvlaudio.identifier";

    void PrepareNotification() { m_bArmed.store(true, std::memory_order_relaxed); }
    void SendNotification(bool fromIoThread);
    // Posts made so far (for the tests).
    unsigned long PostCount() const { return m_posts.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_bArmed{false};
    std::atomic<unsigned long> m_posts{0};
};
