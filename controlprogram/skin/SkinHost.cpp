/*
 * Keeps one process-wide host pointer and falls back to a stateless built-in host, so callers of
 * GetSkinHost need no null check.
 */
#include "controlprogram/skin/SkinHost.h"

namespace {

class CPlainSkinHost final : public ISkinHost {
public:
    std::u16string MakeSkinPath(const std::u16string& name) override { return name; }
    std::u16string TranslateText(const std::u16string& text) override { return text; }
};

CPlainSkinHost g_plainSkinHost;
ISkinHost* g_skinHost = nullptr;

}  // namespace

ISkinHost* GetSkinHost() {
    return g_skinHost ? g_skinHost : &g_plainSkinHost;
}
void SetSkinHost(ISkinHost* host) {
    g_skinHost = host;
}
