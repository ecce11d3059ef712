// hx_mac_helper: a small Mac program that the tests start as a second and third process.
//   observe NAME COUNT   prints "ready", then "notified NAME key=kind:value ..." for each
//                        distributed notification of the name, and ends after COUNT of them
//   post NAME            posts NAME with {"SettingId": 92, "Value": true, "ServerMUID":
//                        "TervelUI"}, prints "self-notified" when its own observer hears it
//   idle                 prints "ready" and runs until asked to quit ("quitting")
//   vend NAME            vends a settings object under the name ("vended", or "taken" when the
//                        name is someone else's) and serves it on a thread of its own
//   publish TYPE NAME PORT  publishes the service, prints "published NAME" (as renamed) or
//                        "not-published", and runs until it is ended
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <Foundation/Foundation.h>

namespace {

std::string Describe(NSDictionary* info) {
    std::string s;
    if (!info) {
        return s;
    }
    std::vector<std::string> parts;
    for (const auto& [k, v] : info->Entries()) {
        std::string part = k->description()->Text();
        part += '=';
        if (auto* n = NSDynamicCast<NSNumber>(v.get())) {
            part += n->objCType();
            part += ':';
        } else {
            part += "@:";
        }
        part += v->description()->Text();
        parts.push_back(std::move(part));
    }
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts) {
        s += ' ';
        s += p;
    }
    return s;
}

class CHelperObserver : public NSObject {
    NS_CLASS(CHelperObserver, NSObject)
public:
    void Notified(NSNotification* n) {
        std::printf("notified %s%s\n", n->name()->UTF8String(), Describe(n->userInfo()).c_str());
        std::fflush(stdout);
        if (++m_seen >= m_want) {
            CFRunLoopStop(CFRunLoopGetMain());
        }
    }
    int m_seen = 0;
    int m_want = 1;
};

const NSMethod kHelperMethods[] = {NSMethodRow<&CHelperObserver::Notified>("Notified:")};

// What the tests call across processes: each kind of value the settings link sends.
class CHelperSettings : public NSObject {
    NS_CLASS(CHelperSettings, NSObject)
public:
    bool isAlive() { return true; }
    int32_t SetSetting_withBoolValue(int32_t id, bool value) { return value ? id : -id; }
    int32_t SetSetting_withLongValue(int32_t id, int64_t value) { return static_cast<int32_t>(value >> 32) + id; }
    int32_t SetSetting_withFloatValue(int32_t id, float value) { return static_cast<int32_t>(value * 1000) + id; }
    NSRef<NSArray> getVuMeterArray(NSArray* ids) {
        NSRef<NSMutableArray> out = NSMutableArray::array();
        for (const auto& o : *ids) {
            auto* n = NSDynamicCast<NSNumber>(o.get());
            out->addObject(NSNumber::numberWithFloat(n ? -n->floatValue() : 0.0f));
        }
        return out;
    }
    int32_t getVuMeterChannel_energy(int32_t id, float* energy) {
        *energy = -6.5f - static_cast<float>(id);
        return 0;
    }
    int32_t Load3DBase(NSByteRun bytes) { return static_cast<int32_t>(bytes.count); }
    bool Hang() {
        sleep(30);  // a peer that never answers
        return true;
    }
};

const NSMethod kSettingsMethods[] = {
    NSMethodRow<&CHelperSettings::isAlive>("isAlive"),
    NSMethodRow<&CHelperSettings::SetSetting_withBoolValue>("SetSetting:withBoolValue:"),
    NSMethodRow<&CHelperSettings::SetSetting_withLongValue>("SetSetting:withLongValue:"),
    NSMethodRow<&CHelperSettings::SetSetting_withFloatValue>("SetSetting:withFloatValue:"),
    NSMethodRow<&CHelperSettings::getVuMeterArray>("getVuMeterArray:"),
    NSMethodRow<&CHelperSettings::getVuMeterChannel_energy>("getVuMeterChannel:energy:"),
    NSMethodRow<&CHelperSettings::Load3DBase>("Load3DBase:"),
    NSMethodRow<&CHelperSettings::Hang>("Hang"),
};

// The main loop waits on this until the program is done (a loop with nothing in it ends).
void KeepMainLoopAlive() {
    CFRunLoopSourceContext ctx{};
    CFRunLoopSourceRef keep = CFRunLoopSourceCreate(nullptr, 0, &ctx);
    CFRunLoopAddSource(CFRunLoopGetMain(), keep, kCFRunLoopCommonModes);
    CFRelease(keep);
}

}  // namespace

NS_DEFINE_CLASS_METHODS(CHelperObserver, NSObject, "MacHelper_CHelperObserver", kHelperMethods)
NS_DEFINE_CLASS_METHODS(CHelperSettings, NSObject, "MacHelper_CHelperSettings", kSettingsMethods)

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hx_mac_helper observe NAME COUNT | post NAME | idle\n");
        return 2;
    }
    std::string cmd = argv[1];
    NSRunningApplication::RegisterWithBroker();
    if (cmd == "observe" && argc == 4) {
        NSRef<CHelperObserver> o = NSNew<CHelperObserver>();
        o->m_want = std::atoi(argv[3]);
        NSRef<NSString> name = NSString::stringWithUTF8String(argv[2]);
        NSDistributedNotificationCenter::defaultCenter()->addObserver_selector_name_object(o, "Notified:", name, nullptr);
        NSWorkspace::sharedWorkspace()->runningApplications();  // a round trip: the broker has our observer
        std::printf("ready\n");
        std::fflush(stdout);
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    if (cmd == "post" && argc == 3) {
        NSRef<CHelperObserver> o = NSNew<CHelperObserver>();
        NSRef<NSString> name = NSString::stringWithUTF8String(argv[2]);
        NSDistributedNotificationCenter* center = NSDistributedNotificationCenter::defaultCenter();
        center->addObserver_selector_name_object(o, "Notified:", name, nullptr);
        NSWorkspace::sharedWorkspace()->runningApplications();
        NSRef<NSDictionary> info = NSDictionary::dictionaryWithEntries({{NSSTR("SettingId"), NSNumber::numberWithInt(92)},
                                                                        {NSSTR("Value"), NSNumber::numberWithBool(YES)},
                                                                        {NSSTR("ServerMUID"), NSSTR("TervelUI")}});
        center->postNotificationName_object_userInfo_deliverImmediately(name, nullptr, info, YES);
        KeepMainLoopAlive();
        CFRunLoopRun();
        std::printf("self-notified\n");
        std::fflush(stdout);
        return 0;
    }
    if (cmd == "publish" && argc == 5) {
        struct CPublisher : NSNetServiceDelegate {
            void netServiceDidPublish(NSNetService* s) override {
                std::printf("published %s\n", s->name()->UTF8String());
                std::fflush(stdout);
            }
            void netService_didNotPublish(NSNetService*, NSDictionary*) override {
                std::printf("not-published\n");
                std::fflush(stdout);
            }
        } publisher;
        NSRef<NSNetService> s = NSNetService::initWithDomain_type_name_port(
            NSSTR(""), NSString::stringWithUTF8String(argv[2]), NSString::stringWithUTF8String(argv[3]), std::atoi(argv[4]));
        s->scheduleInRunLoop_forMode(NSRunLoop::currentRunLoop(), NSRunLoopCommonModes);
        s->setDelegate(&publisher);
        s->publish();
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    if (cmd == "vend" && argc == 3) {
        NSRef<NSConnection> c = NSNew<NSConnection>();
        c->setRootObject(NSNew<CHelperSettings>());
        if (!c->registerName(NSString::stringWithUTF8String(argv[2]))) {
            std::printf("taken\n");
            std::fflush(stdout);
            return 1;
        }
        c->runInNewThread();
        std::printf("vended\n");
        std::fflush(stdout);
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    if (cmd == "idle") {
        NSRunningApplication::SetTerminationHandler([] {
            std::printf("quitting\n");
            std::fflush(stdout);
            std::exit(0);
        });
        NSWorkspace::sharedWorkspace()->runningApplications();
        std::printf("ready\n");
        std::fflush(stdout);
        KeepMainLoopAlive();
        CFRunLoopRun();
        return 0;
    }
    std::fprintf(stderr, "hx_mac_helper: unknown command\n");
    return 2;
}
