/*
 * Lists the topology filter of the simulated computer, and works its node controls and the
 * headset's own controls while watching for change events. RunTopologyActions opens the filter,
 * sends the controls through it, then turns the device's controls directly on the model, and
 * prints the model's state at the end. After each action it drains the events that arrived, so
 * that they can be put down to that action. Its waits go through Step, which moves time on for the
 * driver's threads on either kind of clock.
 */
#include "tools/hx70-sim/SimTopology.h"

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <wdk/hxkernel.h>

#include "tools/wincomputer/TopologyListing.h"

namespace hx70sim {

namespace sim_topology_detail {

// ENTITY:SELECTOR[:CHANNEL]=VALUE
bool ParseDeviceChange(const std::string& text, HxUsb::SControlKey* key, int64_t* value) {
    // "6:2:1=-256" gives entity 6, selector 2, channel 1 and the value -256. With "6:2=1" sscanf
    // fills two numbers and the channel stays 0. All three must fit the key's 8-bit fields, and
    // the value may also be written in hexadecimal with 0x.
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    unsigned id = 0, selector = 0, channel = 0;
    const std::string head = text.substr(0, eq);
    const int n = std::sscanf(head.c_str(), "%u:%u:%u", &id, &selector, &channel);
    if (n < 2 || id > 255 || selector > 255 || channel > 255)
        return false;
    key->endpoint = false;
    key->id = uint8_t(id);
    key->selector = uint8_t(selector);
    key->channel = uint8_t(channel);
    *value = std::strtoll(text.c_str() + eq + 1, nullptr, 0);
    return true;
}

// Endpoint controls are left out, as a line here names an entity.
void PrintControlState(const HxUsb::CUsbDeviceModel& model) {
    std::printf("Headset control state:\n");
    for (const auto& [key, control] : model.controls) {
        if (key.endpoint)
            continue;
        std::printf("  entity %u selector 0x%02X channel %u: %lld\n", key.id, key.selector,
                    key.channel, static_cast<long long>(control.cur));
    }
}

}  // namespace sim_topology_detail

void Step(int ms) {
    // The clock counts in units of 100 ns, so 10 ms are 100000 of them.
    if (HxClockIsManual())
        HxClockAdvance(LONGLONG(ms) * 10000);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ListTopology(win_computer::CComputer& computer) {
    const std::u16string link = win_computer::TopologyFilterLink();
    if (link.empty()) {
        std::fprintf(stderr, "hx70-sim: no topology filter\n");
        return 1;
    }
    HANDLE h = nullptr;
    NTSTATUS status = computer.Open(link, &h);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "hx70-sim: the topology filter cannot be opened (0x%08X)\n",
                     unsigned(status));
        return 1;
    }
    win_computer::STopologyView view;
    status = win_computer::ReadTopology(computer.Process(), h, &view);
    // Closed before the status is looked at, so that the handle is released on both paths.
    computer.Close(h);
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "hx70-sim: the topology filter cannot be read (0x%08X)\n",
                     unsigned(status));
        return 1;
    }
    // The words printed here replace the first 9 characters of the formatted text, so the number
    // has to follow any change in how that text begins.
    std::printf("Topology filter %s", win_computer::FormatTopology(view).c_str() + 9);
    const std::vector<std::string> physical = win_computer::PhysicalConnections(computer.Process());
    std::printf("Physical connections (%zu):\n", physical.size());
    for (const std::string& line : physical)
        std::printf("  %s\n", line.c_str());
    return 0;
}

int RunTopologyActions(win_computer::CComputer& computer, HxUsb::CUsbDeviceModel& model,
                       const STopologyActions& actions, STopologyResult* found) {
    namespace d = sim_topology_detail;
    const std::u16string link = win_computer::TopologyFilterLink();
    HANDLE h = nullptr;
    if (link.empty() || !NT_SUCCESS(computer.Open(link, &h))) {
        std::fprintf(stderr, "hx70-sim: no topology filter\n");
        return 1;
    }
    // A failure sets this to 1 and the remaining actions still run.
    int result = 0;
    win_computer::STopologyView view;
    win_computer::ReadTopology(computer.Process(), h, &view);
    {
        // Lives in a scope of its own, so that it is destroyed while the handle it was given is
        // still open.
        win_computer::CControlEvents events(computer.Process(), h);
        if (actions.Events) {
            std::printf("Control-change events enabled on %u node(s)\n",
                        events.Enable(ULONG(view.Nodes.size())));
            // What the headset's start announces is not what was asked for: wait until it has
            // been quiet for a while.
            for (int quiet = 0, round = 0; quiet < 20 && round < 500; ++round) {
                // Twenty empty rounds of 10 ms in a row end the wait and any event starts the
                // count again; 500 rounds, or 5 seconds, are the limit. The events taken here are
                // dropped.
                Step(10);
                quiet = events.Take().empty() ? quiet + 1 : 0;
            }
        }
        auto report = [&]() -> std::vector<std::string> {
            std::vector<std::string> types;
            if (!actions.Events)
                return types;
            // The family's status thread reads a unit's controls back one control transfer at a
            // time: run the clock until the events have been quiet for a while (or none came
            // within five seconds). Each advance returns once that thread is blocked again.
            std::vector<ULONG> nodes;
            // Quiet rounds count only once an event has come. If round 3 brings the only events,
            // rounds 4 to 53 are the 50 quiet ones and the loop ends; if none come, all 500 rounds
            // run.
            for (int round = 0, quiet = 0; round < 500 && quiet < 50; ++round) {
                Step(10);
                const std::vector<ULONG> more = events.Take();
                nodes.insert(nodes.end(), more.begin(), more.end());
                quiet = more.empty() && !nodes.empty() ? quiet + 1 : 0;
            }
            for (ULONG node : nodes) {
                // A node number beyond the view read at the start has no type to look up and is
                // shown as "?".
                types.push_back(node < view.Nodes.size()
                                    ? win_computer::GuidName(view.Nodes[node].Type)
                                    : std::string("?"));
                std::printf("  event: KSEVENT_CONTROL_CHANGE on node %u (%s)\n", node,
                            types.back().c_str());
            }
            return types;
        };
        for (const std::string& spec : actions.Controls) {
            std::string out;
            const NTSTATUS status = win_computer::RunControl(computer.Process(), h, spec, &out);
            // A failed control is an error: it goes to standard error.
            std::fprintf(NT_SUCCESS(status) ? stdout : stderr, "Control %s: %s\n", spec.c_str(),
                         out.c_str());
            if (found)
                found->ControlResults.push_back(out);
            if (!NT_SUCCESS(status))
                result = 1;
            // The returned types are not needed, but the wait is: events left in the queue would
            // be counted for the next action.
            report();
        }
        for (const std::string& change : actions.DeviceChanges) {
            HxUsb::SControlKey key;
            int64_t value = 0;
            // The model must already hold the key. A refused change adds no entry to
            // EventsPerDeviceChange, so that list counts only the changes that were made.
            if (!d::ParseDeviceChange(change, &key, &value) || !model.controls.count(key)) {
                std::fprintf(stderr, "hx70-sim: device change %s: no such control on the headset\n",
                             change.c_str());
                result = 1;
                continue;
            }
            model.TurnControl(key, value);
            std::printf("Device change %s\n", change.c_str());
            const std::vector<std::string> seen = report();
            if (found)
                found->EventsPerDeviceChange.push_back(seen);
        }
    }
    computer.Close(h);
    d::PrintControlState(model);
    return result;
}

}  // namespace hx70sim
