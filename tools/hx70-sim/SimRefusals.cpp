#include "tools/hx70-sim/SimRefusals.h"

#include <cstdio>
#include <cstring>

#include <wdk/hxkernel.h>

namespace hx70sim {

std::vector<std::string> DriverRefusals() {
    std::vector<std::string> lines;
    const std::string output = HxDebugOutput();
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.rfind("interface ", 0) == 0 && line.find(", entity ") != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

size_t PrintRefusals(const char* indent) {
    const std::vector<std::string> lines = DriverRefusals();
    for (const std::string& line : lines)
        printf("%s%s\n", indent, line.c_str());
    return lines.size();
}

}  // namespace hx70sim
