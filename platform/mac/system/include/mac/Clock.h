// The simulated Mac's clock, in seconds since 1 January 2001 (what CFAbsoluteTimeGetCurrent
// answers). Real time by default; a test may hold it by hand (ClockUseManual, ClockAdvance),
// and the processes of one simulated Mac follow the clock page that its sound server publishes
// (HX_MAC_CLOCK_PAGE, or ClockUsePage): real time in tools, stepped in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace MacSystem {

enum class ClockKind { Real, Manual, Page };

double ClockNow();
ClockKind ClockCurrentKind();

void ClockUseReal();
void ClockUseManual(double start);
// Moves the manual clock on and wakes whoever waits for it (run loops with timers).
void ClockAdvance(double seconds);
// Follows a clock page (false, and the clock unchanged, when it cannot be mapped).
bool ClockUsePage(const std::string& path);

// Called after the manual clock moved (from the thread that moved it).
int ClockAddListener(std::function<void()> listener);
void ClockRemoveListener(int token);

// The clock page: one shared, memory-mapped record.
struct ClockPage {
    static constexpr uint32_t kMagic = 0x4B434C48;  // "HLCK"
    static constexpr uint32_t kVersion = 1;
    uint32_t magic;
    uint32_t version;
    std::atomic<int64_t> nanoseconds;  // the Mac's clock, nanoseconds since 2001
};
static_assert(sizeof(ClockPage) == 16);

// The publishing side: creates (or takes over) the page file and sets its time.
class ClockPagePublisher {
public:
    explicit ClockPagePublisher(const std::string& path, double start);
    ~ClockPagePublisher();
    ClockPagePublisher(const ClockPagePublisher&) = delete;
    ClockPagePublisher& operator=(const ClockPagePublisher&) = delete;
    bool IsOpen() const { return m_page != nullptr; }
    void Set(double seconds);
    void Advance(double seconds);

private:
    ClockPage* m_page = nullptr;
};

// Seconds between the Unix epoch and 2001-01-01.
constexpr double kMacEpochOffset = 978307200.0;

}  // namespace MacSystem
