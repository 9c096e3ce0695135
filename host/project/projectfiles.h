// Files the station hands to browsers: pictures of the project folder and the
// page itself. Every path is checked to stay inside its folder.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/linux/change_watch.h"

namespace corvel::host {

// The path service's lookup of a project file by its short name ("Standard\x.gif").
using ResolveName = std::function<std::string(const std::string&)>;

// URL under /project/ of a picture given as a resolved path or a short name.
// A WMF picture is sent as the same-named SVG or PNG when the project has one.
// "" when the picture is empty, outside the project folder or not a file.
std::string projectPictureUrl(const std::filesystem::path& root, const std::string& picture,
                              const ResolveName& resolve);

// projectPictureUrl of the pictures asked for, each kept while the kernel's watch hears
// of no change at its file, the folders from the project folder down to it, and the
// folders above them: a screen's pictures are asked for with every diff that shows them.
// A picture whose places cannot be watched is looked at every time.
class PictureUrls {
public:
    std::string of(const std::filesystem::path& root, const std::string& picture, const ResolveName& resolve);

private:
    struct Kept {
        std::string url;
        linuxfs::ChangeWatch::Mark watched;
    };
    std::map<std::string, Kept> kept_;
};

// The file behind a /project/ URL path (percent-encoded, without the prefix): only
// pictures, never the station's own folder host/, never outside the project.
std::optional<std::filesystem::path> projectFile(const std::filesystem::path& root,
                                                 const std::string& urlPath,
                                                 const ResolveName& resolve);

// The file of the page behind a URL path ("/" is index.html); none for hidden
// files or anything outside the folder.
std::optional<std::filesystem::path> pageFile(const std::filesystem::path& root,
                                              const std::string& urlPath);

std::string contentTypeOf(const std::filesystem::path& file);
// %XX decoding; none for a malformed escape or a NUL.
std::optional<std::string> urlDecode(const std::string& s);
std::string urlEncodePath(const std::string& path);

}  // namespace corvel::host
