// What another user may do with a project's files, read off owners and modes:
// the check run by root answers for the station's user. The user here is made
// up (no account needed), the files are this process's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "host/project/useraccess.h"
#include "platform/linux/scratch_folder.h"

namespace corvel::host {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* what;
    UserIds user;
    mode_t file, folder;
    Use use;
    const char* refusal;  // the start of the reason, or nullptr when allowed
    const char* mend;     // how the mend begins
    bool owns = false;    // the user owns the file
};

TEST(UserAccess, OwnerGroupAndOthersBitsAndTheFoldersOnTheWay) {
    const uid_t me = geteuid();
    const gid_t myGroup = getegid();
    const UserIds stranger{"station", 54321, 54321, {54321}};
    const UserIds inGroup{"station", 54321, 54321, {54321, myGroup}};
    const UserIds root{"root", 0, 0, {0}};
    const Case cases[] = {
        {"others may read", stranger, 0644, 0755, Use::Read, nullptr, ""},
        {"others may not write", stranger, 0644, 0755, Use::ReadWrite, "cannot read and write it", "chown station: "},
        {"a key of mode 600", stranger, 0600, 0755, Use::Read, "cannot read it (", "chown station: "},
        {"the group's bits", inGroup, 0660, 0750, Use::ReadWrite, nullptr, ""},
        {"a folder not to be entered", stranger, 0644, 0700, Use::Read, "cannot enter the folder ", "chown station: "},
        {"the owner without write", stranger, 0400, 0755, Use::Write, "cannot write it", "chmod u+rw ", true},
        {"root reads anything", root, 0000, 0700, Use::ReadWrite, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const fs::path file = scratch.write("project/host/station.key", "key");
        for (const fs::path& above : {scratch.path(), scratch.path() / "project"}) chmod(above.c_str(), 0755);
        ASSERT_EQ(chmod(file.c_str(), c.file), 0);
        ASSERT_EQ(chmod(file.parent_path().c_str(), c.folder), 0);
        UserIds user = c.user;
        // Root gives the file to the made-up user; anyone else is the owner of the file already.
        if (c.owns && me == 0) {
            ASSERT_EQ(chown(file.c_str(), user.uid, user.gid), 0);
        }
        if (c.owns && me != 0) user = UserIds{"owner", me, myGroup, {myGroup}};
        std::optional<Refusal> r = accessRefusal(user, file, c.use);
        if (!c.refusal) {
            EXPECT_FALSE(r) << r->why;
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->why.rfind(c.refusal, 0), 0u) << r->why;
            EXPECT_EQ(accessMend(user, r->at).rfind(c.mend, 0), 0u) << accessMend(user, r->at);
            // A folder that bars the way is what is to be mended, not the file behind it.
            EXPECT_EQ(r->at, c.folder == 0700 ? file.parent_path() : file);
        }
        chmod(file.parent_path().c_str(), 0755);
    }
}

TEST(UserAccess, AFolderIsListedEnteredAndWrittenAndAMissingPathIsNoRefusal) {
    ScratchFolder scratch;
    const UserIds stranger{"station", 54321, 54321, {54321}};
    const fs::path folder = scratch.path() / "Corvel";
    fs::create_directories(folder);
    chmod(scratch.path().c_str(), 0755);
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(accessRefusal(stranger, folder, Use::Read));
    auto r = accessRefusal(stranger, folder, Use::Write);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->why.rfind("cannot create files in it (", 0), 0u) << r->why;
    EXPECT_NE(r->why.find("mode 755"), std::string::npos) << r->why;
    EXPECT_FALSE(accessRefusal(stranger, folder / "audit.sqlite", Use::ReadWrite));
}

}  // namespace
}  // namespace corvel::host
