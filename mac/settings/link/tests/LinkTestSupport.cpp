// The fences of the settings-link tests: a distributed notification goes through the broker
// behind everything its process posted before it.
#include <unistd.h>

#include <set>

#include "mac/settings/link/tests/LinkTestSupport.h"

namespace link_test_support {

class CLinkFenceObserver : public NSObject {
    NS_CLASS(CLinkFenceObserver, NSObject)
public:
    void Arrived(NSNotification* n) {
        if (const NSString* object = NSDynamicCast<NSString>(n->object())) {
            arrived.insert(object->UTF8String());
        }
    }
    std::set<std::string> arrived;
};
const NSMethod kLinkFenceObserverMethods[] = {
    NSMethodRow<&CLinkFenceObserver::Arrived>("Arrived:")};
NS_DEFINE_CLASS_METHODS(CLinkFenceObserver, NSObject, "CLinkFenceObserver",
                        kLinkFenceObserverMethods)

// Added once, on the thread the tests run on, and kept for the whole program.
CLinkFenceObserver* FenceObserver() {
    static NSRef<CLinkFenceObserver> observer = [] {
        NSRef<CLinkFenceObserver> o = NSNew<CLinkFenceObserver>();
        NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(
            o, NS_SELECTOR("Arrived:"), NSSTR("HvSetLinkTestFence"), nullptr);
        return o;
    }();
    return observer.get();
}

}  // namespace link_test_support

bool PumpUntilFence(const std::string& object) {
    link_test_support::CLinkFenceObserver* observer = link_test_support::FenceObserver();
    return PumpUntil([&] { return observer->arrived.erase(object) == 1; });
}

bool PumpUntilDelivered() {
    link_test_support::FenceObserver();
    static int fences = 0;
    for (int round = 0; round < 2; ++round) {
        const std::string object =
            "test-" + std::to_string(getpid()) + "-" + std::to_string(++fences);
        NSDistributedNotificationCenter::defaultCenter()->postNotificationName_object(
            NSSTR("HvSetLinkTestFence"), NSString::stringWithUTF8String(object.c_str()));
        if (!PumpUntilFence(object)) {
            return false;
        }
    }
    return true;
}
