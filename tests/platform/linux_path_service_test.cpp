#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/error.h"
#include "platform/linux/path_service.h"
#include "platform/linux/scratch_folder.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// A project with mixed-case folders, a drive folder and links inside and out.
class ProjectPaths : public ::testing::Test {
protected:
    void SetUp() override {
        project.write("Standard/F_Exit_1280.gif", "GIF89a");
        project.write("Corvel/Corvel.ini", "[Footer]\n");
        project.write("Bilder/a.gif", "");
        project.write("BILDER/a.gif", "");
        project.write("drives/c/VelmoDCS/VDcs.ini", "[M01]\n");
        outside.write("secret.txt", "secret");
        fs::create_directory_symlink(project.path() / "Standard", project.path() / "inside");
        fs::create_directory_symlink(outside.path(), project.path() / "out");
        fs::create_symlink(outside.path() / "secret.txt", project.path() / "Standard/leak.gif");
        fs::create_symlink(project.path() / "nowhere", project.path() / "dangling");
        fs::create_directory_symlink(outside.path(), project.path() / "drives/E");
    }
    std::string in(const std::string& relative) const { return (project.path() / relative).string(); }

    ScratchFolder project, outside;
    ProjectPathService service{project.path()};
};

TEST_F(ProjectPaths, ResolvesEachComponentWithoutRegardToCase) {
    struct Case {
        const char* name;
        const char* expected;  // relative to the project folder
    } cases[] = {
        {"Standard\\F_Exit_1280.gif", "Standard/F_Exit_1280.gif"},
        {"standard\\f_exit_1280.GIF", "Standard/F_Exit_1280.gif"},
        {"STANDARD/F_Exit_1280.gif", "Standard/F_Exit_1280.gif"},
        {"corvel\\CORVEL.INI", "Corvel/Corvel.ini"},
        // What does not exist yet keeps its spelling, below the part that exists.
        {"standard\\New_1280.gif", "Standard/New_1280.gif"},
        {"Neu\\Sub\\x.gif", "Neu/Sub/x.gif"},
        {".\\Standard\\.\\\\F_Exit_1280.gif", "Standard/F_Exit_1280.gif"},
        {"Neu\\..\\standard\\F_EXIT_1280.gif", "Standard/F_Exit_1280.gif"},
        // The exact spelling wins; otherwise the first match in byte order.
        {"Bilder\\a.gif", "Bilder/a.gif"},
        {"bilder\\a.gif", "BILDER/a.gif"},
        // A link that stays inside the project is followed.
        {"Inside\\f_exit_1280.gif", "Standard/F_Exit_1280.gif"},
        {"Corvel\\", "Corvel"},
    };
    for (const auto& c : cases) EXPECT_EQ(service.ResolvePath(c.name), in(c.expected)) << c.name;
    EXPECT_EQ(service.ResolvePath(""), "");
}

TEST_F(ProjectPaths, MapsWindowsDrivesIntoTheDriveFolder) {
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"C:\\VelmoDCS\\VDcs.ini", "drives/c/VelmoDCS/VDcs.ini"},
        {"c:/velmodcs/vdcs.INI", "drives/c/VelmoDCS/VDcs.ini"},
        {"C:\\", "drives/c"},
        {"D:\\Data\\x.txt", "drives/D/Data/x.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(service.ResolvePath(c.name), in(c.expected)) << c.name;

    ScratchFolder drives;
    drives.write("C/VelmoDCS/VDcs.ini", "");
    ProjectPathService elsewhere(project.path(), drives.path());
    EXPECT_EQ(elsewhere.ResolvePath("C:\\VELMODCS\\vdcs.ini"),
              (drives.path() / "C/VelmoDCS/VDcs.ini").string());
    EXPECT_EQ(elsewhere.ResolvePath("Standard\\F_Exit_1280.gif"), in("Standard/F_Exit_1280.gif"));
}

TEST_F(ProjectPaths, RefusesNamesThatLeaveTheirFolder) {
    const std::string refused[] = {
        "..\\secret.txt",
        "Standard\\..\\..\\secret.txt",
        "Neu\\..\\..\\x",
        "/etc/passwd",
        "\\Standard\\F_Exit_1280.gif",
        "\\\\server\\share\\x",
        "out\\secret.txt",
        "OUT",
        "standard\\LEAK.gif",
        "dangling\\x",
        "C:\\..\\c\\VelmoDCS",
        "E:\\secret.txt",
        std::string("Standard\\x\0.gif", 16),
    };
    for (const auto& name : refused) {
        try {
            std::string full = service.ResolvePath(name);
            ADD_FAILURE() << name << " resolved to " << full;
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.number(), err::PathNotFound) << name;
            EXPECT_NE(e.description().find("'" + name + "'"), std::string::npos) << e.description();
        }
    }
}

// Resolved names are kept, but a change of a folder's entries is seen at once.
TEST_F(ProjectPaths, KeptNamesFollowTheFoldersTheyPassed) {
    // Changes within the file system's clock step cannot be told apart: let the folders settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(service.ResolvePath("standard\\new_1280.gif"), in("Standard/new_1280.gif"));
    EXPECT_EQ(service.ResolvePath("corvel\\corvel.ini"), in("Corvel/Corvel.ini"));
    EXPECT_EQ(service.ResolvePath("standard\\new_1280.gif"), in("Standard/new_1280.gif"));

    project.write("Standard/NEW_1280.GIF", "GIF89a");
    fs::rename(project.path() / "Corvel", project.path() / "CORVEL");
    EXPECT_EQ(service.ResolvePath("standard\\new_1280.gif"), in("Standard/NEW_1280.GIF"));
    EXPECT_EQ(service.ResolvePath("corvel\\corvel.ini"), in("CORVEL/Corvel.ini"));
    fs::remove(project.path() / "Standard/NEW_1280.GIF");
    EXPECT_EQ(service.ResolvePath("standard\\new_1280.gif"), in("Standard/new_1280.gif"));
}

TEST(ProjectPathPermission, ComesFromTheSetting) {
    EXPECT_TRUE(ProjectPathService("p").permission());
    EXPECT_FALSE(ProjectPathService("p", {}, false).permission());
}

}  // namespace
}  // namespace corvel
