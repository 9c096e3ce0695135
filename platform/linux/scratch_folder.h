// A unique temporary folder for tests, benchmarks and tools, removed with its
// contents when the object ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvel {

class ScratchFolder {
public:
    // Below base, or below the system's temporary folder when base is empty.
    explicit ScratchFolder(const std::filesystem::path& base = {}) {
        std::random_device random;
        const auto root = base.empty() ? std::filesystem::temp_directory_path() : base;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = root / ("corvel-" + std::to_string(random()) + "-" +
                                     std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                // The canonical form, so that resolved names compare equal.
                path_ = std::filesystem::canonical(candidate);
                return;
            }
        }
        throw std::runtime_error("No temporary folder could be created in " + root.string());
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The full name of a file in the folder.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes a file at a relative name (folders made as needed); returns its full path.
    std::filesystem::path write(const std::string& relative, std::string_view content) const {
        auto full = path_ / relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("Cannot write " + full.string());
        return full;
    }

private:
    std::filesystem::path path_;
};

}  // namespace corvel
