#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <functional>
#include <optional>

#include "platform/linux/change_watch.h"
#include "platform/linux/scratch_folder.h"

namespace corvel::linuxfs {
namespace {

namespace fs = std::filesystem;

// Every way of changing what a name stands for is heard of; looking, and changes
// beside the watched place, are not. The scratch folders lie on the system's
// temporary folder, which must be a local file system for the watch to work.
class Watched : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // The same files again, in a folder of their own.
    void fresh() {
        std::error_code ignored;  // a folder closed by a case is opened again to be removed
        if (folder) fs::permissions(in("Bilder"), fs::perms::owner_all, fs::perm_options::add, ignored);
        folder.emplace();
        folder->write("Bilder/Standard/pic.gif", "GIF89a");
        folder->write("Bilder/Standard/other.gif", "GIF89a");
        folder->write("Bilder/Standard/new.gif", "GIF87a");
        folder->write("elsewhere/pic.gif", "GIF89a");
    }
    void TearDown() override { fresh(); }
    void write(const std::string& relative, std::string_view content) { folder->write(relative, content); }
    std::string in(const std::string& relative) const { return (folder->path() / relative).string(); }
    // Whether the change was heard of at path, watched as kind, on a fresh watcher.
    bool heard(const std::string& path, Kind kind, const std::function<void()>& change) {
        ChangeWatch watch;
        ChangeWatch::Mark mark;
        if (!watch.add(in(path), kind, mark)) {
            ADD_FAILURE() << path << " cannot be watched";
            return false;
        }
        EXPECT_TRUE(watch.unchanged(mark)) << path;
        change();
        return !watch.unchanged(mark);
    }

    std::optional<ScratchFolder> folder;
};

TEST_F(Watched, AFileHearsOfEveryChangeOfWhatItsNameStandsFor) {
    const std::string pic = "Bilder/Standard/pic.gif";
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"rewritten, same size", [&] { write(pic, "GIF87a"); }},
        {"grown", [&] { write(pic, "GIF89a and more"); }},
        {"times set", [&] { ::utime(in(pic).c_str(), nullptr); }},
        {"access changed", [&] { fs::permissions(in(pic), fs::perms::owner_read); }},
        {"written through another name",
         [&] {
             fs::create_hard_link(in(pic), in("elsewhere/alias.gif"));
             write("elsewhere/alias.gif", "GIF87a");
         }},
        {"replaced by a rename", [&] { fs::rename(in("Bilder/Standard/new.gif"), in(pic)); }},
        {"renamed away", [&] { fs::rename(in(pic), in("Bilder/Standard/away.gif")); }},
        {"removed", [&] { fs::remove(in(pic)); }},
        {"its folder renamed", [&] { fs::rename(in("Bilder/Standard"), in("Bilder/Std")); }},
        {"a folder above renamed", [&] { fs::rename(in("Bilder"), in("Pictures")); }},
        {"a folder above closed", [&] { fs::permissions(in("Bilder"), fs::perms::owner_all & ~fs::perms::owner_exec); }},
    };
    for (const auto& c : cases) {
        fresh();
        EXPECT_TRUE(heard(pic, Kind::File, c.change)) << c.what;
    }
}

TEST_F(Watched, AFolderHearsOfItsEntries) {
    const std::string standard = "Bilder/Standard";
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"an entry added", [&] { write(standard + "/PIC.GIF", "GIF89a"); }},
        {"an entry removed", [&] { fs::remove(in(standard + "/other.gif")); }},
        {"an entry renamed", [&] { fs::rename(in(standard + "/other.gif"), in(standard + "/OTHER.gif")); }},
        {"an entry moved in", [&] { fs::rename(in("elsewhere/pic.gif"), in(standard + "/Pic.gif")); }},
        {"renamed", [&] { fs::rename(in(standard), in("Bilder/standard")); }},
        {"a folder above renamed", [&] { fs::rename(in("Bilder"), in("BILDER")); }},
    };
    for (const auto& c : cases) {
        fresh();
        EXPECT_TRUE(heard(standard, Kind::Folder, c.change)) << c.what;
    }
}

TEST_F(Watched, LookingAndChangesBesideAreNotHeardOf) {
    EXPECT_FALSE(heard("Bilder/Standard/pic.gif", Kind::File, [&] {
        std::ifstream(in("Bilder/Standard/pic.gif")).get();
        write("Bilder/Standard/other.gif", "GIF87a");
        write("Bilder/Standard/added.gif", "GIF87a");
        write("elsewhere/pic.gif", "GIF87a");
        ::utime(in("elsewhere").c_str(), nullptr);
    }));
    EXPECT_FALSE(heard("Bilder/Standard", Kind::Folder, [&] {
        write("Bilder/Standard/other.gif", "GIF87a");  // an entry's content, not the entries
        write("Bilder/beside.gif", "GIF87a");
    }));
}

// Where a watch would not hear of everything, none is made: the caller asks the files.
TEST_F(Watched, PlacesThatCannotBeToldAreNotWatched) {
    fs::create_directory_symlink(in("Bilder"), in("link"));
    ChangeWatch watch;
    ChangeWatch::Mark mark;
    EXPECT_FALSE(watch.add(in("link/Standard/pic.gif"), Kind::File, mark));  // through a link
    EXPECT_FALSE(watch.add("Bilder/Standard/pic.gif", Kind::File, mark));    // relative
    EXPECT_FALSE(watch.add(in("Bilder/Standard/missing.gif"), Kind::File, mark));
    EXPECT_FALSE(watch.add(in("Bilder/Standard/pic.gif"), Kind::Folder, mark));  // not a folder
    EXPECT_TRUE(mark.places.empty());
    EXPECT_FALSE(watch.unchanged(mark));  // an empty mark proves nothing
}

}  // namespace
}  // namespace corvel::linuxfs
