#include "host/project/projectfiles.h"

#include <array>
#include <cctype>
#include <system_error>

namespace corvel::host {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool inside(const fs::path& root, const fs::path& p) {
    fs::path rel = p.lexically_relative(root);
    return !rel.empty() && rel.is_relative() && *rel.begin() != ".." && rel != ".";
}

std::optional<fs::path> canonicalInside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec || !inside(root, c)) return std::nullopt;
    return c;
}

bool regularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A file beside p with p's name and another extension, in any letter case.
std::optional<fs::path> sibling(const fs::path& p, const std::string& extension) {
    std::error_code ec;
    std::string stem = lower(p.stem().string());
    for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& f = it->path();
        if (lower(f.stem().string()) == stem && lower(f.extension().string()) == extension &&
            regularFile(f))
            return f;
    }
    return std::nullopt;
}

constexpr std::array pictureExtensions = {".gif", ".bmp", ".png", ".svg", ".jpg", ".jpeg", ".wmf", ".ico"};

bool isPicture(const fs::path& p) {
    std::string ext = lower(p.extension().string());
    for (const char* e : pictureExtensions)
        if (ext == e) return true;
    return false;
}

// A relative path of plain segments: no "..", no hidden names, no empty segments.
std::optional<fs::path> plainRelative(const std::string& decoded) {
    if (decoded.empty() || decoded.front() == '/' || decoded.find('\\') != std::string::npos)
        return std::nullopt;
    fs::path rel(decoded);
    for (const auto& part : rel) {
        std::string s = part.string();
        if (s.empty() || s == "." || s == ".." || s.front() == '.') return std::nullopt;
    }
    return rel;
}

}  // namespace

std::optional<std::string> urlDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
            return std::nullopt;
        char c = static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

std::string urlEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string projectPictureUrl(const fs::path& root, const std::string& picture,
                              const ResolveName& resolve) {
    if (picture.empty()) return "";
    fs::path p;
    if (picture.front() == '/') {
        p = picture;
    } else {
        try {
            p = resolve(picture);
        } catch (...) {
            return "";
        }
    }
    auto c = canonicalInside(root, p);
    if (!c) return "";
    if (lower(c->extension().string()) == ".wmf") {
        for (const char* ext : {".svg", ".png"})
            if (auto s = sibling(*c, ext)) {
                c = s;
                break;
            }
    }
    if (!regularFile(*c)) return "";
    return "/project/" + urlEncodePath(c->lexically_relative(root).generic_string());
}

std::string PictureUrls::of(const fs::path& root, const std::string& picture, const ResolveName& resolve) {
    if (picture.empty()) return "";
    auto& watch = linuxfs::ChangeWatch::shared();
    if (auto it = kept_.find(picture); it != kept_.end() && watch.unchanged(it->second.watched)) return it->second.url;
    // Watched before the look, so that a change while it looks is heard of.
    Kept made;
    bool watched = false;
    {
        fs::path p;
        try {
            p = picture.front() == '/' ? fs::path(picture) : fs::path(resolve(picture));
        } catch (...) {
        }
        std::error_code ec;
        const fs::path top = fs::weakly_canonical(root, ec);
        const fs::path file = fs::weakly_canonical(p, ec);
        watched = !ec && !p.empty() && inside(top, file);
        for (fs::path folder = file.parent_path(); watched; folder = folder.parent_path()) {
            watched = watch.add(folder.native(), linuxfs::Kind::Folder, made.watched);
            if (folder == top || folder == folder.parent_path()) break;
        }
        if (watched && fs::exists(file, ec)) watched = watch.add(file.native(), linuxfs::Kind::File, made.watched);
    }
    std::string url = projectPictureUrl(root, picture, resolve);
    if (watched)
        kept_[picture] = {url, std::move(made.watched)};
    else
        kept_.erase(picture);
    return url;
}

std::optional<fs::path> projectFile(const fs::path& root, const std::string& urlPath,
                                    const ResolveName& resolve) {
    auto decoded = urlDecode(urlPath);
    if (!decoded) return std::nullopt;
    auto rel = plainRelative(*decoded);
    if (!rel || !isPicture(*rel) || lower(rel->begin()->string()) == "host") return std::nullopt;
    fs::path p = root / *rel;
    if (!regularFile(p)) {
        // Project files mix the letter case of their names; the path service matches either.
        std::string name = rel->generic_string();
        for (auto& ch : name)
            if (ch == '/') ch = '\\';
        try {
            p = resolve(name);
        } catch (...) {
            return std::nullopt;
        }
    }
    auto c = canonicalInside(root, p);
    if (!c || !regularFile(*c) || !isPicture(*c)) return std::nullopt;
    if (lower(c->lexically_relative(root).begin()->string()) == "host") return std::nullopt;
    return c;
}

std::optional<fs::path> pageFile(const fs::path& root, const std::string& urlPath) {
    auto decoded = urlDecode(urlPath);
    if (!decoded || decoded->empty() || decoded->front() != '/') return std::nullopt;
    std::string relative = decoded->substr(1);
    if (relative.empty() || relative.back() == '/') relative += "index.html";
    auto rel = plainRelative(relative);
    if (!rel) return std::nullopt;
    auto c = canonicalInside(root, root / *rel);
    if (!c || !regularFile(*c)) return std::nullopt;
    return c;
}

std::string contentTypeOf(const fs::path& file) {
    static const std::array<std::pair<const char*, const char*>, 14> types = {{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".bmp", "image/bmp"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wmf", "image/wmf"},
    }};
    std::string ext = lower(file.extension().string());
    for (const auto& [e, t] : types)
        if (ext == e) return t;
    return "application/octet-stream";
}

}  // namespace corvel::host
