/*
 * Filters the driver's debug output down to the lines that start with a place and a colon. Nothing
 * is cached: each call fetches and splits the output again, and the caller's count alone separates
 * old refusals from new.
 */
#include "tools/hx70-sim/SimRefusals.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <wdk/hxkernel.h>

namespace hx70sim {

namespace sim_refusals_detail {

// "<place>: <rule>", the place one of the driver's three kinds.
bool IsRefusal(const std::string& line) {
    size_t at = 0;
    // A mismatch leaves `at` where it was, so an optional part can be tried and passed over.
    auto word = [&](const char* w) {
        const size_t n = std::strlen(w);
        if (line.compare(at, n, w) != 0)
            return false;
        at += n;
        return true;
    };
    auto number = [&](bool hex) {
        const size_t from = at;
        while (at < line.size() && (hex ? std::isxdigit(static_cast<unsigned char>(line[at]))
                                        : std::isdigit(static_cast<unsigned char>(line[at]))))
            ++at;
        return at > from;
    };
    if (word("string descriptor 0x"))
        return number(true) && word(": ");
    if (!word("interface ") || !number(false))
        return false;
    // "interface 1: x" skips this part; "interface 1, entity : x" fails here for want of a digit.
    if (word(", entity ") && !number(false))
        return false;
    return word(": ");
}

}  // namespace sim_refusals_detail

std::vector<std::string> DriverRefusals() {
    std::vector<std::string> lines;
    const std::string output = HxDebugOutput();
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        if (sim_refusals_detail::IsRefusal(line))
            lines.push_back(line);
        // For a last line without a newline this is size + 1, which ends the loop.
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

size_t PrintNewRefusals(const char* indent, size_t* seen) {
    const std::vector<std::string> lines = DriverRefusals();
    size_t printed = 0;
    // `*seen` is an index, so earlier refusals must still lead the list: with 3 seen and 5 found,
    // the last two print.
    for (size_t i = seen ? *seen : 0; i < lines.size(); ++i, ++printed)
        printf("%s%s\n", indent, lines[i].c_str());
    if (seen)
        *seen = lines.size();
    return printed;
}

}  // namespace hx70sim
