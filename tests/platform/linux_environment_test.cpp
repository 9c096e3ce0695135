#include <gtest/gtest.h>

#include <fstream>

#include "platform/error.h"
#include "platform/linux/environment.h"
#include "platform/linux/scratch_folder.h"
#include "platform/linux/system_clock.h"

namespace corvel {
namespace {

TEST(LocalTime, BecomesDaysSince1899PlusTheDayFraction) {
    struct Case {
        int year, month, day, hour, minute, second;
        double serial;
        int weekday;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 7},
        {1900, 3, 1, 6, 0, 0, 61.25, 5},
        {2024, 3, 5, 14, 30, 15, 45356 + (14 * 3600 + 30 * 60 + 15) / 86400.0, 3},
        {2024, 12, 31, 23, 59, 59, 45657 + 86399 / 86400.0, 3},
    };
    for (const auto& c : cases) {
        std::tm t{};
        t.tm_year = c.year - 1900;
        t.tm_mon = c.month - 1;
        t.tm_mday = c.day;
        t.tm_hour = c.hour;
        t.tm_min = c.minute;
        t.tm_sec = c.second;
        Date d = dateOfLocalTime(t);
        EXPECT_NEAR(d.serial, c.serial, 1e-9) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(weekdayOf(d), c.weekday);
        EXPECT_EQ(hourOf(d), c.hour);
        EXPECT_EQ(minuteOf(d), c.minute);
        EXPECT_EQ(secondOf(d), c.second);
    }
}

TEST(LocalTime, TheSystemClockGivesTheLocalTimeNow) {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    double expected = dateOfLocalTime(local).serial;
    EXPECT_NEAR(SystemClock().now().serial, expected, 5.0 / 86400.0);
}

TEST(LinuxEnvironment, WiresTheProjectDrivesAndLogFromTheSettings) {
    ScratchFolder project;
    project.write("Standard/F_Exit_1280.gif", "GIF89a");
    project.write("drives/C/VelmoDCS/VDcs.ini", "[M01]\r\nTopic=Line1\r\n");
    LinuxSettings settings;
    settings.projectDir = project.path();
    settings.permission = false;
    settings.twipsPerPixel = 12;
    Environment env = makeLinuxEnvironment(settings);

    auto paths = env.createPathService();
    EXPECT_EQ(paths->ResolvePath("standard\\f_exit_1280.gif"),
              (project.path() / "Standard/F_Exit_1280.gif").string());
    EXPECT_FALSE(paths->permission());
    // The data-server configuration is read by its Windows name, unresolved.
    ASSERT_NE(env.files, nullptr);
    EXPECT_EQ(env.files->privateProfileString("M01", "Topic", std::string(255, ' '),
                                              "C:\\VelmoDCS\\VDcs.ini", 255),
              "Line1");
    EXPECT_EQ(env.files->loadPicture(paths->ResolvePath("Standard\\F_Exit_1280.gif"))->format, "gif");
    ASSERT_NE(env.clock, nullptr);
    EXPECT_GT(env.clock->now().serial, 45000);
    EXPECT_EQ(env.twipsPerPixelX, 12.0f);
    EXPECT_EQ(env.twipsPerPixelY, 12.0f);
    EXPECT_EQ(env.ownFileName, builtOwnFileName());

    auto log = env.createErrorLog();
    double number = 91;
    std::string description = "Object variable not set", source = "Corvel";
    log->ErrMessage(number, description, source, "###U:###Test", true);
    log->CloseMe();
    std::ifstream written(project.path() / (builtOwnFileName() + ".log"));
    std::string line;
    ASSERT_TRUE(std::getline(written, line));
    EXPECT_NE(line.find("###U:###Test"), std::string::npos) << line;
}

TEST(LinuxEnvironment, RefusesSettingsThatCannotWork) {
    LinuxSettings zero;
    zero.twipsPerPixel = 0;
    EXPECT_THROW(makeLinuxEnvironment(zero), PlatformError);
    LinuxSettings folders;
    folders.ownFileName = "..\\Corvel";
    EXPECT_THROW(makeLinuxEnvironment(folders), PlatformError);
}

}  // namespace
}  // namespace corvel
