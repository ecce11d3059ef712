// What the setting, sampling-rate and information tests add to the scripted devices: the formats
// a device supports (IsSupportFormat by channels, bits and rate), the property calls the link
// made, and a manual clock that moves on while the GUI thread sleeps or waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <hxwin32.h>
#include <wdk/hxkernel.h>

#include "platform/vendor/fake/FakeVendor.h"

namespace device_test {

namespace vfs = hx::vendorfake;

class SupportedFormats {
public:
    // Puts the format answers in front of the hook installed now (after the devices' Install).
    void Install() {
        std::lock_guard hold(vfs::Lock());
        auto scripted = vfs::State().propertyHook;
        vfs::State().propertyHook = [this, scripted](const vfs::Call& call,
                                                     BYTE* value) -> std::optional<int> {
            if (!call.set && call.name == u"IsSupportFormat" && call.args.size() >= 8) {
                uint16_t channels = 0, bits = 0;
                uint32_t rate = 0;
                std::memcpy(&channels, call.args.data(), 2);
                std::memcpy(&bits, call.args.data() + 2, 2);
                std::memcpy(&rate, call.args.data() + 4, 4);
                bool on;
                {
                    std::lock_guard own(m_lock);
                    on = m_formats.count({channels, bits, int(rate)}) != 0;
                }
                if (value) {
                    auto* text = reinterpret_cast<char16_t*>(value);
                    text[0] = on ? u'1' : u'0';
                    text[1] = 0;
                }
                return 0;
            }
            return scripted ? scripted(call, value) : std::nullopt;
        };
    }
    void Add(int channels, int bits, int rate) {
        std::lock_guard own(m_lock);
        m_formats.insert({channels, bits, rate});
    }
    void Clear() {
        std::lock_guard own(m_lock);
        m_formats.clear();
    }

private:
    std::mutex m_lock;
    std::set<std::tuple<int, int, int>> m_formats;
};

// How many gets (set false) or sets of the name the library saw.
inline int PropertyCalls(const std::u16string& name, bool set) {
    std::lock_guard hold(vfs::Lock());
    int n = 0;
    for (const vfs::Call& c : vfs::State().calls)
        if (c.function == "PropertyControl" && c.name == name && (c.set != 0) == set)
            ++n;
    return n;
}

inline void ForgetCalls() {
    std::lock_guard hold(vfs::Lock());
    vfs::State().calls.clear();
}

// The clock by hand. While it lives, a thread that sleeps or waits (beyond those waiting when it
// was made, such as the test's wait for the program) sees the clock move on in small steps.
class ManualClock {
public:
    ManualClock() {
        HxClockSetManual(true);
        const size_t baseline = HxBlockedWaits();
        m_pump = std::thread([this, baseline] {
            while (!m_stop) {
                if (HxBlockedWaits() > baseline)
                    HxClockAdvance(2 * 10000LL);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~ManualClock() {
        m_stop = true;
        {
            HxHostWait hostWait;  // the pump may be settling the computer this thread is part of
            m_pump.join();
        }
        HxClockSetManual(false);
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    // Moves the tick count on to `tick` (mod 2^32, forward only).
    static void AdvanceTo(DWORD tick) {
        const DWORD now = GetTickCount();
        HxClockAdvance(LONGLONG(DWORD(tick - now)) * 10000LL);
    }
    static void Advance(DWORD ms) { AdvanceTo(GetTickCount() + ms); }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_pump;
};

}  // namespace device_test
