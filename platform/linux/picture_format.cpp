#include "platform/linux/picture_format.h"

#include <cstdint>

namespace corvel::linuxfs {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

uint32_t littleEndian32(std::string_view s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// "BM", then the size of the info header at offset 14 must be one of the known ones.
bool isBmp(std::string_view s) {
    if (!startsWith(s, "BM") || s.size() < 18) return false;
    switch (littleEndian32(s, 14)) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
            return true;
        default:
            return false;
    }
}

// The placeable header's key, or a standard header: type 1 (memory) or 2 (disk),
// header size 9 words, version 0x0100 or 0x0300.
bool isWmf(std::string_view s) {
    if (startsWith(s, "\xD7\xCD\xC6\x9A")) return true;
    if (s.size() < 6) return false;
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    return (b(0) == 1 || b(0) == 2) && b(1) == 0 && b(2) == 9 && b(3) == 0 && b(4) == 0 &&
           (b(5) == 1 || b(5) == 3);
}

bool isXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past the markup that may stand before the root: declaration, processing
// instructions, comments and a document type (with an internal subset).
bool skipPrologItem(std::string_view& s) {
    auto skipTo = [&](std::string_view close) {
        size_t at = s.find(close);
        if (at == std::string_view::npos) return false;
        s.remove_prefix(at + close.size());
        return true;
    };
    if (startsWith(s, "<?")) return skipTo("?>");
    if (startsWith(s, "<!--")) return skipTo("-->");
    if (startsWith(s, "<!DOCTYPE")) {
        size_t bracket = s.find('['), close = s.find('>');
        if (bracket != std::string_view::npos && bracket < close) {
            s.remove_prefix(bracket);
            if (!skipTo("]")) return false;
        }
        return skipTo(">");
    }
    return false;
}

bool isSvg(std::string_view s) {
    if (startsWith(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    for (;;) {
        while (!s.empty() && isXmlBlank(s.front())) s.remove_prefix(1);
        if (!startsWith(s, "<?") && !startsWith(s, "<!")) break;
        if (!skipPrologItem(s)) return false;
    }
    if (!startsWith(s, "<svg") || s.size() < 5) return false;
    char after = s[4];
    return isXmlBlank(after) || after == '>' || after == '/';
}

}  // namespace

std::string pictureFormatOf(std::string_view head) {
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a")) return "gif";
    if (startsWith(head, "\x89PNG\r\n\x1A\n")) return "png";
    if (isBmp(head)) return "bmp";
    if (isWmf(head)) return "wmf";
    if (isSvg(head)) return "svg";
    return "";
}

}  // namespace corvel::linuxfs
