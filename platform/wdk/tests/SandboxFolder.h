// A temporary host folder for file and registry tests, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Creates a uniquely named folder under the host's temporary directory and deletes the whole tree
// when the object goes out of scope.
class SandboxFolder {
public:
    SandboxFolder() {
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "hxwdk-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~SandboxFolder() {
        // Taking an error code keeps remove_all from reporting failure by an exception inside a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    SandboxFolder(const SandboxFolder&) = delete;
    SandboxFolder& operator=(const SandboxFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    void Write(const std::string& relative, const std::string& content) const {
        std::filesystem::path p = path_ + "/" + relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(path_ + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};
