// A simulated computer's drive for one test: a host folder standing for "C:\", the registry in
// memory and the clock by hand when asked.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <hxwin32.h>
#include <wdk/hxkernel.h>

namespace hx::test {
// For failure messages: the ASCII part of a wide text.
inline std::string Narrow(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}
}  // namespace hx::test

class Win32Test : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "hxwin32-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        HxSetSandboxRoot(root_);
        HxRegistryOpen(":memory:");
        HxResetSystemIdentity();
        HxResetBuiltinExports();
    }
    void TearDown() override {
        HxClockSetManual(false);
        HxSetSandboxRoot("");
        HxSetSystemRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Host paths below the root, with '/'.
    std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
    void Write(const std::string& relative, const std::string& content) const {
        std::filesystem::path p = Host(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string root_;
};
