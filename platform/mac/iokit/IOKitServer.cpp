// The registry a program sees on a Mac with a sound server: the server holds the plugged USB
// devices, and each matching asks it for them afresh. Its answer is outside input: every line's
// fields are checked, and a line that breaks the form ends the list there.
#include "IOKitServerSource.h"

#include "platform/mac/coreaudiod/HalWire.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace io_kit_server_detail {

bool ParseField(const std::string& text, int base, uint64_t limit, uint64_t* out) {
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, base);
    if (end == nullptr || *end != '\0' || value > limit)
        return false;
    *out = value;
    return true;
}

}  // namespace io_kit_server_detail

namespace MacIOKit {

std::vector<RegistryEntry> ParseServerRegistry(const std::string& answer) {
    using io_kit_server_detail::ParseField;
    std::vector<RegistryEntry> entries;
    std::istringstream lines(answer);
    std::string line;
    if (!std::getline(lines, line) || line != "ok")
        return entries;
    while (std::getline(lines, line) && entries.size() < 1024) {
        std::istringstream words(line);
        std::string entry, vendor, product, device;
        words >> entry >> vendor >> product >> device;
        std::string name;
        std::getline(words, name);
        if (!name.empty() && name.front() == ' ')
            name.erase(0, 1);
        uint64_t e = 0, v = 0, p = 0, d = 0;
        if (!ParseField(entry, 10, UINT64_MAX, &e) || !ParseField(vendor, 16, 0xFFFF, &v) ||
            !ParseField(product, 16, 0xFFFF, &p) || !ParseField(device, 10, 0xFFFFFFFFu, &d) ||
            name.size() > 1024)
            break;
        entries.push_back(RegistryEntry{e, uint32_t(v), uint32_t(p), name});
    }
    return entries;
}

bool ServerRegistrySource(std::function<std::vector<RegistryEntry>()>* source) {
    const std::string path = CoreAudioServer::HalServerSocketPath();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    *source = [path] { return ParseServerRegistry(CoreAudioServer::HalControl(path, "registry")); };
    return true;
}

}  // namespace MacIOKit
