// Creation and show on a real project folder with the Linux path service,
// files, pictures and error log; the host's parts come from the test kit.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/linux/scratch_folder.h"
#include "support/fixture.h"

namespace corvel::testing {
namespace {

constexpr std::string_view gif = "GIF89a";  // the leading bytes tell the format

class ProjectFolderTest : public ComponentTest {
protected:
    ScratchFolder project;

    void SetUp() override {
        ComponentTest::SetUp();
        station.variables->values[hostvar::resolution] = Variant(int16_t{1024});
        project.write("drives/C/VelmoDCS/VDcs.ini", "[M01]\r\nTopic = M01\r\n");
        project.write("Corvel/Corvel.ini",
                      "[machine1]\r\nF1=True\r\n[Footer]\r\nF1=standard\\F1_1024.gif\r\nF3=Standard\\F_Level\r\n");
        project.write("Corvel/corvel_shift_1024.GIF", gif);  // letter case as a project may have it
    }

    Corvel& createOnProject() {
        module = std::make_unique<MGlobal>(station.onProject(project.path()));
        corvel = std::make_unique<Corvel>(*module);
        corvel->UserControl_Initialize();
        return *corvel;
    }

    std::string logText() {
        std::ifstream in(project.path() / "Corvel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(ProjectFolderTest, CreatesAndShowsFromTheProjectsFiles) {
    Corvel& c = createOnProject();
    EXPECT_EQ(c.dcsTopic, "M01");
    EXPECT_EQ(station.dataServer->calls.at(0).item, "M01_pp!b11");
    EXPECT_EQ(c.SchichtAuffuellen.get(Prop::Picture).toString(),
              (project.path() / "Corvel/corvel_shift_1024.GIF").string());
    EXPECT_EQ(c.Stunden(6).left(), 5010);
    EXPECT_EQ(c.Ziel(28).top(), 7830);
    EXPECT_EQ(c.SoSa(7).get(Prop::FontClass).toString(), "LSU13");
    EXPECT_EQ(messages(), std::vector<std::string>{});

    c.UserControl_Show();
    EXPECT_EQ(c.Fußzeile.get(Prop::KeyPicture, 1).toString(), "standard\\F1_1024.gif");
    EXPECT_EQ(c.footerKeyTable(2).picture, "Standard\\F_Level3_1024.gif");
    // The background is missing: the message names the file as resolved in the project.
    const std::string background =
        "Picture '" + (project.path() / "Corvel/Corvel_1024.bmp").string() + "' can not be loaded !";
    EXPECT_NE(std::find(messages().begin(), messages().end(), background), messages().end());
    EXPECT_EQ(c.UserControl.get(Prop::Picture).toString(), "");
}

TEST_F(ProjectFolderTest, ReportsGoToTheLogFileAndEndingClosesIt) {
    Corvel& c = createOnProject();
    c.UserControl_Terminate();  // never shown: its unsubscribe fails
    EXPECT_NE(logText().find("###UserControl_Terminate"), std::string::npos) << logText();
    EXPECT_EQ(module->errorLog, nullptr);

    module->ErrMessage(5, "later", "Corvel", "WerteLesen");  // the log is made again
    EXPECT_NE(logText().find("###WerteLesen"), std::string::npos) << logText();
}

}  // namespace
}  // namespace corvel::testing
