// Project files that are missing or hold garbage when the station starts: the
// switch pictures, the component's INI file, the data-server configuration.
// The station starts all the same, shows the operator which file is wrong,
// and its one-second tick goes on without a further message or report.
#include <functional>

#include "faults/fault_station.h"

namespace corvel::testing {
namespace {

class ProjectFaults : public FaultStation {};

const std::string garbage = std::string("\x00\xff]\x1b[2J\r\n", 9) + std::string(3000, '\xa7');

TEST_F(ProjectFaults, TheStationStartsAndNamesTheFileThatIsWrong) {
    struct Case {
        const char* what;
        std::function<void(ScratchFolder&)> spoil;
        bool planShown;
        std::string message;  // part of a message box the operator sees
        std::string logged;   // part of the error log, when the fault is reported there
    } cases[] = {
        {"switch pictures missing",
         [](ScratchFolder& p) {
             fs::remove(p.path() / "Standard/OK_small_1280.gif");
             fs::remove(p.path() / "Standard/ESC_small_1280.gif");
         },
         true, "Standard/OK_small_1280.gif' can not be loaded !", ""},
        {"switch pictures garbage",
         [](ScratchFolder& p) {
             p.write("Standard/OK_small_1280.gif", garbage);
             p.write("Standard/ESC_small_1280.gif", "");
         },
         true, "Standard/ESC_small_1280.gif' can not be loaded !", ""},
        // A section line whose "]" comes before its "[" ends the load: no footer keys of the file.
        {"own INI file garbage", [](ScratchFolder& p) { p.write("Corvel/Corvel.ini", garbage); },
         true, "", "has no ']' after its '['"},
        {"data-server configuration garbage",
         [](ScratchFolder& p) { p.write("drives/C/VelmoDCS/VDcs.ini", garbage); }, false,
         "File 'C:\\VelmoDCS\\VDcs.ini' or Section [M01] or Entry 'Topic' not found", ""},
        {"data-server configuration missing",
         [](ScratchFolder& p) { fs::remove(p.path() / "drives/C/VelmoDCS/VDcs.ini"); }, false,
         "File 'C:\\VelmoDCS\\VDcs.ini' or Section [M01] or Entry 'Topic' not found", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        writeProject();
        k.spoil(project);
        messages().clear();
        Corvel& c = start();

        EXPECT_EQ(c.planValid(), k.planShown);
        EXPECT_EQ(c.Stunden(6).text() == "14", k.planShown);
        if (k.planShown) {
            EXPECT_EQ(c.Ziel(6).text(), "1000");
            EXPECT_TRUE(c.shiftEnabled(5));
            EXPECT_FALSE(c.shiftEnabled(3));
        } else {
            EXPECT_TRUE(shown(dataServerMessage)) << "without a topic nothing is subscribed";
        }
        if (!k.message.empty()) {
            EXPECT_TRUE(shown(k.message)) << ::testing::PrintToString(messages());
        }
        if (!k.logged.empty()) {
            EXPECT_NE(logText().find(k.logged), std::string::npos) << logText();
        }

        messages().clear();
        const std::string log = logText();
        c.Timer_Timer();
        c.Timer_Timer();
        EXPECT_EQ(messages(), std::vector<std::string>{});
        EXPECT_EQ(logText(), log);
        stop();
    }
}

}  // namespace
}  // namespace corvel::testing
