// The xgrab: step: a program window as the X server shows it, compared with its own picture
// composed over the desktop by the simulated screen's rule.
#include "tools/hx70-sim/SimProgramXGrab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <hxuser.h>

#include "platform/gfx/ImageFile.h"

namespace hx70sim {

namespace sim_program_xgrab_detail {

// The pixel the screen shows: the window's premultiplied pixel at its constant alpha over the
// desktop, in straight arithmetic (not the composition's own code).
void Expected(uint32_t premultiplied, BYTE constantAlpha, COLORREF desktop, double out[3]) {
    const double k = constantAlpha / 255.0;
    const double a = double(premultiplied >> 24) / 255.0 * k;
    const double source[3] = {double((premultiplied >> 16) & 0xFF), double((premultiplied >> 8) & 0xFF),
                              double(premultiplied & 0xFF)};
    const double under[3] = {double(GetRValue(desktop)), double(GetGValue(desktop)),
                             double(GetBValue(desktop))};
    for (int c = 0; c < 3; ++c)
        out[c] = source[c] * k + under[c] * (1 - a);
}

bool SamePicture(const hx::gfx::Surface& a, const hx::gfx::Surface& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (!std::equal(a.Row(y), a.Row(y) + a.Width(), b.Row(y)))
            return false;
    return true;
}

}  // namespace sim_program_xgrab_detail

bool CompareXGrab(HWND window, COLORREF desktop, const std::string& name,
                  const std::string& pngPath) {
    using namespace sim_program_xgrab_detail;
    RECT r{};
    if (!HxDisplayIsOpen() || !::IsWindow(window) || !::GetWindowRect(window, &r)) {
        printf("X grab %s: no display or no window\n", name.c_str());
        return false;
    }
    // The picture must not change between the grab and the comparison: a window that redrew
    // meanwhile is grabbed again.
    BYTE alpha = 255;
    hx::gfx::SurfacePtr picture, grab;
    for (int attempt = 0; attempt < 5; ++attempt) {
        picture = HxWindowPicture(window, &alpha);
        grab = picture ? HxDisplayGrab(r) : nullptr;
        BYTE after = 255;
        hx::gfx::SurfacePtr again = grab ? HxWindowPicture(window, &after) : nullptr;
        if (!grab || (again && after == alpha && SamePicture(*picture, *again)))
            break;
        grab = nullptr;
    }
    if (!picture || !grab || grab->Width() != r.right - r.left ||
        grab->Height() != r.bottom - r.top || picture->Width() < grab->Width() ||
        picture->Height() < grab->Height()) {
        printf("X grab %s: the window could not be read from the X server\n", name.c_str());
        return false;
    }
    grab->WritePng(pngPath);
    // Windows in front of it (a tooltip, the taskbar) cover parts of it on the screen: those
    // pixels are not compared.
    std::vector<RECT> front;
    for (HWND w : HxTopLevelWindows()) {
        if (w == window)
            break;
        RECT f;
        if (::IsWindowVisible(w) && ::GetWindowRect(w, &f) && !(::GetWindowLongW(w, GWL_STYLE) & WS_MINIMIZE))
            front.push_back(f);
    }
    const auto covered = [&](int x, int y) {
        const POINT p{r.left + x, r.top + y};
        for (const RECT& f : front)
            if (::PtInRect(&f, p))
                return true;
        return false;
    };
    double largest = 0;
    long differing = 0, hidden = 0;
    for (int y = 0; y < grab->Height(); ++y)
        for (int x = 0; x < grab->Width(); ++x) {
            if (!front.empty() && covered(x, y)) {
                ++hidden;
                continue;
            }
            double want[3];
            Expected(picture->Pixel(x, y), alpha, desktop, want);
            const uint32_t got = grab->Pixel(x, y);
            const double have[3] = {double((got >> 16) & 0xFF), double((got >> 8) & 0xFF),
                                    double(got & 0xFF)};
            double worst = 0;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::fabs(have[c] - want[c]));
            largest = std::max(largest, worst);
            differing += worst > 1.0 + 1e-9;
        }
    // Each side rounds once: a difference of at most one in every channel is the same picture.
    const long rounded = std::lround(std::ceil(largest - 1e-9));
    printf("X grab %s: %dx%d at %ld,%ld, constant alpha %u, largest difference %ld, %ld pixel(s) "
           "off by more than 1, %ld under other windows\n",
           name.c_str(), grab->Width(), grab->Height(), long(r.left), long(r.top), unsigned(alpha),
           rounded, differing, hidden);
    // A window hidden whole under others shows nothing to compare.
    return differing == 0 && hidden < long(grab->Width()) * grab->Height();
}

bool PictureChanged(HWND window, const std::string& name, const std::string& pngPath) {
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        return hx::gfx::DecodePng(bytes);
    };
    // The picture now goes through a file as the shot did (straight colours and back), so that
    // only what the window shows differs, not the rounding.
    const hx::gfx::DecodedImage before = read(pngPath);
    const hx::gfx::SurfacePtr picture =
        ::IsWindow(window) ? HxWindowPicture(window, nullptr) : nullptr;
    const std::string nowPath = pngPath + ".now.png";
    const hx::gfx::DecodedImage after =
        picture && picture->WritePng(nowPath) ? read(nowPath) : hx::gfx::DecodedImage{};
    std::remove(nowPath.c_str());
    if (before.status != hx::gfx::ImageStatus::Ok || after.status != hx::gfx::ImageStatus::Ok) {
        printf("Changed since %s: no screenshot or no window\n", name.c_str());
        return false;
    }
    const hx::gfx::Surface& a = *before.surface;
    const hx::gfx::SurfacePtr& now = after.surface;
    long differing = 0;
    if (a.Width() != now->Width() || a.Height() != now->Height()) {
        differing = long(now->Width()) * now->Height();
    } else {
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                differing += a.Pixel(x, y) != now->Pixel(x, y);
    }
    printf("Changed since %s: %ld pixel(s) of %dx%d\n", name.c_str(), differing, now->Width(),
           now->Height());
    return differing > 0;
}

}  // namespace hx70sim
