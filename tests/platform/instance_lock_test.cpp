/*
 * Takes an instance lock twice from one process to show that the second attempt finds it held,
 * then checks the file's mode and the paths that yield no lock.
 */
#include "platform/instance_lock.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;

TEST(InstanceLock, TheFirstHolderKeepsItAndLinksAreRefused) {
    std::string pattern = (fs::temp_directory_path() / "instance-lock-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const fs::path file = dir / ".instance.lock";

    EXPECT_EQ(platform::acquire_instance_lock(file), InstanceLock::Acquired);
    // A second open file description, as another process would have, finds it held.
    EXPECT_EQ(platform::acquire_instance_lock(file), InstanceLock::HeldElsewhere);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The link points at the file already held, so following it would give HeldElsewhere;
    // Unavailable shows that the link itself was refused.
    fs::create_symlink(file, dir / "link.lock");
    EXPECT_EQ(platform::acquire_instance_lock(dir / "link.lock"), InstanceLock::Unavailable);
    EXPECT_EQ(platform::acquire_instance_lock(dir / "missing" / ".instance.lock"), InstanceLock::Unavailable);
    fs::remove_all(dir);
}

} // namespace
