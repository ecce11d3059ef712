/*
 * Finds the wave filters among the active device interfaces and opens them by link. WaveFilters
 * builds a list sorted by name, working out a filter's categories by looking for its name among
 * the links of each category. FindFilter and FirstFilterOf search that list and return pointers
 * into it, so the caller must keep the vector alive and unchanged while using them.
 */
#include "tools/wincomputer/KsClient.h"

#include <algorithm>

namespace win_computer {

namespace {

// The backslash before the name is required, so that "Out00Wave" does not match a link ending in
// "XOut00Wave"; the strict size test guarantees that this character exists.
bool EndsWithName(const std::u16string& link, std::u16string_view name) {
    return link.size() > name.size() &&
           link.compare(link.size() - name.size(), name.size(), name) == 0 &&
           link[link.size() - name.size() - 1] == u'\\';
}

}  // namespace

std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

std::vector<SWaveFilter> WaveFilters() {
    static const GUID* const kCategories[] = {&KSCATEGORY_AUDIO, &KSCATEGORY_RENDER,
                                              &KSCATEGORY_CAPTURE};
    std::vector<SWaveFilter> filters;
    for (const std::u16string& link : HxActiveDeviceInterfaces(KSCATEGORY_AUDIO)) {
        const size_t slash = link.rfind(u'\\');
        if (slash == std::u16string::npos)
            continue;
        std::u16string name = link.substr(slash + 1);
        if (name.size() < 4 || name.compare(name.size() - 4, 4, u"Wave") != 0)
            continue;
        SWaveFilter filter;
        filter.Name = name;
        filter.Link = link;
        for (const GUID* category : kCategories) {
            for (const std::u16string& other : HxActiveDeviceInterfaces(*category)) {
                if (EndsWithName(other, name)) {
                    filter.Categories.push_back(*category);
                    break;
                }
            }
        }
        filters.push_back(std::move(filter));
    }
    // Sorting makes FirstFilterOf's choice independent of the order in which the platform lists
    // the links.
    std::sort(filters.begin(), filters.end(),
              [](const SWaveFilter& a, const SWaveFilter& b) { return a.Name < b.Name; });
    return filters;
}

// Unlike EndsWithName this needs no separator: any ending of the name will do, and an empty suffix
// matches the first filter.
const SWaveFilter* FindFilter(const std::vector<SWaveFilter>& filters, std::u16string_view suffix) {
    for (const SWaveFilter& f : filters) {
        if (f.Name.size() >= suffix.size() &&
            f.Name.compare(f.Name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &f;
    }
    return nullptr;
}

const SWaveFilter* FirstFilterOf(const std::vector<SWaveFilter>& filters, const GUID& category) {
    for (const SWaveFilter& f : filters)
        for (const GUID& c : f.Categories)
            if (IsEqualGUID(c, category))
                return &f;
    return nullptr;
}

NTSTATUS OpenFilter(HXPROCESS process, const std::u16string& link, HANDLE* handle) {
    return HxCreateFile(process, link, GENERIC_READ | GENERIC_WRITE, handle);
}

}  // namespace win_computer
