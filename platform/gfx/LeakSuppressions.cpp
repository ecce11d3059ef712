// fontconfig keeps (and under LeakSanitizer, reports) blocks of its configuration parse for the
// life of the process; programs that draw text would otherwise all fail their leak check. The
// display's SDL2 reaches D-Bus, whose library keeps its connection blocks likewise.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_GFX_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HX_GFX_ASAN 1
#endif

#ifdef HX_GFX_ASAN
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

namespace hx::gfx {
// Referenced by the font code so that the suppressions come with it into every program.
void LinkLeakSuppressions() {}
}  // namespace hx::gfx
