// What a user-mode program of the simulated computer finds of the audio devices through the
// platform alone: the wave filters by their interface links and categories, opened as files in
// its process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxmachine.h>

namespace win_computer {

// A wave filter as user mode finds it: its interface links by category and the subdevice name
// (the reference string).
struct SWaveFilter {
    std::u16string Name;
    std::vector<GUID> Categories;  // every category it is registered under
    std::u16string Link;           // its KSCATEGORY_AUDIO link
};

// The wave filters active now, in the order of their names.
std::vector<SWaveFilter> WaveFilters();
// The filter whose name ends in `suffix` ("Out00Wave"); null when none.
const SWaveFilter* FindFilter(const std::vector<SWaveFilter>& filters, std::u16string_view suffix);
// The first filter registered under the category; null when none.
const SWaveFilter* FirstFilterOf(const std::vector<SWaveFilter>& filters, const GUID& category);

// Opens a filter link in the process.
NTSTATUS OpenFilter(HXPROCESS process, const std::u16string& link, HANDLE* handle);

// The text's ASCII, '?' for the rest.
std::string Narrow(std::u16string_view text);

}  // namespace win_computer
