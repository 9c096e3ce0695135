#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/error.h"
#include "platform/linux/file_access.h"
#include "platform/linux/file_system.h"
#include "platform/linux/scratch_folder.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class LinuxFiles : public ::testing::Test {
protected:
    std::string file(const std::string& relative, std::string_view content) {
        return folder.write(relative, content).string();
    }
    std::string full(const std::string& relative) const { return (folder.path() / relative).string(); }
    std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out;
        auto reader = files.openText(path);
        for (std::string line; reader->next(line);) out.push_back(line);
        return out;
    }
    int errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const PlatformError& e) {
            return e.number();
        }
        return 0;
    }

    ScratchFolder folder;
    LinuxFileSystem files;
};

TEST_F(LinuxFiles, PlainFilesAreRegularAndNotHidden) {
    file("Standard/pic.gif", "GIF89a");
    file("Standard/.hidden.gif", "GIF89a");
    fs::create_symlink(full("Standard/pic.gif"), full("Standard/link.gif"));
    struct Case {
        std::string path;
        bool plain;
    } cases[] = {
        {full("Standard/pic.gif"), true},     {full("Standard/link.gif"), true},
        {full("Standard"), false},            {full("Standard/.hidden.gif"), false},
        {full("Standard/missing.gif"), false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(files.isPlainFile(c.path), c.plain) << c.path;
}

TEST_F(LinuxFiles, PicturesAreRecognisedByTheirLeadingBytes) {
    std::string bmp("BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00", 18);
    struct Case {
        const char* name;
        std::string content;
        const char* format;  // "" when the load must fail
    } cases[] = {
        {"a.gif", "GIF87a\x01\x00", "gif"},
        {"b.gif", "GIF89a\x01\x00", "gif"},
        {"c.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16), "png"},
        {"d.bmp", bmp, "bmp"},
        {"e.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg"},
        {"f.svg",
         "\xEF\xBB\xBF \r\n<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n"
         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" [ <!ENTITY a \"b\"> ]>\n<svg>",
         "svg"},
        {"g.wmf", "\xD7\xCD\xC6\x9A\x00\x00", "wmf"},
        {"h.wmf", std::string("\x01\x00\x09\x00\x00\x03\x10\x00", 8), "wmf"},
        // Not pictures, whatever their names say.
        {"i.gif", "GIF88a", ""},
        {"j.bmp", "BMW is a car, not a bitmap", ""},
        {"k.svg", "<svgx/>", ""},
        {"l.svg", "<html><svg/></html>", ""},
        {"m.svg", "<!-- a comment that never ends <svg>", ""},
        {"n.png", std::string("\x89PNG\r\n\0\0", 8), ""},
        {"o.wmf", std::string("\x01\x00\x09\x00\x00\x02", 6), ""},
        {"p.gif", std::string("\0\xFF\xFE garbage", 11), ""},
        {"q.gif", "", ""},
    };
    for (const auto& c : cases) {
        std::string path = file(c.name, c.content);
        if (*c.format) {
            auto picture = files.loadPicture(path);
            ASSERT_TRUE(picture) << c.name;
            EXPECT_EQ(picture->format, c.format) << c.name;
            EXPECT_EQ(picture->path, path);
        } else {
            EXPECT_THROW(files.loadPicture(path), PlatformError) << c.name;
        }
    }
}

// A recognised picture is kept while its file stays as it is; any change is read again.
TEST_F(LinuxFiles, KeptPicturesFollowTheirFiles) {
    const std::string path = file("Standard/pic.gif", "GIF89a");
    // Changes within the file system's clock step cannot be told apart: let the file settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto first = files.loadPicture(path);
    EXPECT_EQ(files.loadPicture(path), first);  // kept, not read again
    EXPECT_EQ(first->format, "gif");

    file("Standard/pic.gif", std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(files.loadPicture(path)->format, "png");
    file("Standard/pic.gif", "not a picture");
    EXPECT_THROW(files.loadPicture(path), PlatformError);
    fs::remove(path);
    EXPECT_EQ(errorOf([&] { files.loadPicture(path); }), err::FileNotFound);
}

// A kept picture is taken again only while nothing changed at its name: a file put
// in its place, or a folder above it replaced, is recognised anew at once.
TEST_F(LinuxFiles, KeptPicturesFollowReplacedFilesAndFolders) {
    const std::string path = file("Bilder/Standard/pic.gif", "GIF89a");
    file("Bilder/Standard/next.tmp", std::string("\x89PNG\r\n\x1a\n", 8));
    file("Other/Standard/pic.gif", "not a picture");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto first = files.loadPicture(path);
    EXPECT_EQ(files.loadPicture(path), first);
    EXPECT_EQ(first->format, "gif");

    fs::rename(full("Bilder/Standard/next.tmp"), path);
    EXPECT_EQ(files.loadPicture(path)->format, "png");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the rename set its times
    auto second = files.loadPicture(path);
    EXPECT_EQ(files.loadPicture(path), second);

    fs::rename(full("Bilder"), full("Old"));
    fs::rename(full("Other"), full("Bilder"));
    EXPECT_THROW(files.loadPicture(path), PlatformError);
    fs::rename(full("Bilder"), full("Other"));
    fs::rename(full("Old"), full("Bilder"));
    EXPECT_EQ(files.loadPicture(path)->format, "png");
}

TEST_F(LinuxFiles, MissingPicturesAndFoldersFailButTheEmptyNameGivesTheEmptyPicture) {
    fs::create_directory(full("folder.gif"));
    EXPECT_EQ(errorOf([&] { files.loadPicture(full("missing.gif")); }), err::FileNotFound);
    EXPECT_EQ(errorOf([&] { files.loadPicture(full("folder.gif")); }), linuxfs::FileAccessError);
    auto empty = files.loadPicture("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->format, "");
    EXPECT_EQ(empty->path, "");
}

TEST_F(LinuxFiles, TextLinesEndWithCrLfOrLf) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines(file("a.ini", "[Footer]\r\nF1=True\n\r\n\nlast")),
              (Lines{"[Footer]", "F1=True", "", "", "last"}));
    EXPECT_EQ(lines(file("b.ini", "one\r\n")), (Lines{"one"}));
    EXPECT_EQ(lines(file("c.ini", "")), Lines{});
    EXPECT_EQ(lines(file("d.ini", std::string("a\0b\rc\n", 6))), (Lines{std::string("a\0b\rc", 5)}));
}

TEST_F(LinuxFiles, OverlongLinesAreCutAndTheNextLineIsIntact) {
    std::string huge(3 * linuxfs::maxLineLength + 17, 'x');
    auto got = lines(file("huge.ini", huge + "\r\nnext=1\n"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(linuxfs::maxLineLength, 'x'));
    EXPECT_EQ(got[1], "next=1");
}

TEST_F(LinuxFiles, TextThatCannotBeOpenedThrows) {
    fs::create_directory(full("folder.ini"));
    EXPECT_EQ(errorOf([&] { files.openText(full("missing.ini")); }), err::FileNotFound);
    EXPECT_EQ(errorOf([&] { files.openText(full("folder.ini")); }), linuxfs::FileAccessError);
    EXPECT_EQ(errorOf([&] { files.openText("/dev/null"); }), linuxfs::FileAccessError);
}

TEST_F(LinuxFiles, NamesThatAreNotFullPathsGoThroughTheMapper) {
    std::vector<std::string> asked;
    LinuxFileSystem mapped([&](const std::string& name) {
        asked.push_back(name);
        if (name.find("..") != std::string::npos) throw PlatformError(err::PathNotFound, "out");
        return full("drive/VDcs.ini");
    });
    file("drive/VDcs.ini", "[M01]\nTopic=Line1\n");
    EXPECT_EQ(mapped.privateProfileString("M01", "Topic", "", "C:\\VelmoDCS\\VDcs.ini", 255), "Line1");
    EXPECT_TRUE(mapped.isPlainFile("C:\\VelmoDCS\\VDcs.ini"));
    EXPECT_FALSE(mapped.isPlainFile("..\\x"));
    EXPECT_EQ(mapped.privateProfileString("M01", "Topic", "none", "..\\x", 255), "none");
    EXPECT_TRUE(mapped.isPlainFile(full("drive/VDcs.ini")));  // a full path is used as it stands
    EXPECT_EQ(asked, (std::vector<std::string>{"C:\\VelmoDCS\\VDcs.ini", "C:\\VelmoDCS\\VDcs.ini",
                                               "..\\x", "..\\x"}));
}

}  // namespace
}  // namespace corvel
