#include "window_state/atomic_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "window_state/placement_file.h"

namespace morvane::window_state {
namespace {

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("atomic-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    file_ = dir_ / ".window-state.json";
    old_ =
        serialize_placements({{"main", {1440, 900, 240, 120, 240, 120, false, true, true, false}}})
            .value();
    std::ofstream(file_, std::ios::binary) << old_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string contents() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }

  std::filesystem::path dir_, file_;
  std::string old_;
  const std::string new_ = std::string(1 << 20, ' ') + "{}";  // large: many write calls
};

TEST_F(AtomicWrite, ReplacesTheFile) {
  ASSERT_TRUE(write_file_atomically(file_, new_));
  EXPECT_EQ(contents(), new_);
  EXPECT_EQ(entries(), 1u);
}

// A process killed after writing the new content but before the rename: the old file is
// intact and still loads. Only a stray temporary file is left.
TEST_F(AtomicWrite, AProcessKilledMidSaveLeavesTheOldFile) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    (void)write_file_atomically(file_, new_, []() -> Result<void> {
      ::raise(SIGKILL);
      return {};
    });
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  EXPECT_EQ(contents(), old_);
  EXPECT_TRUE(read_placement_file(file_));
  EXPECT_EQ(entries(), 2u);  // the file and the dead writer's temporary file
}

TEST_F(AtomicWrite, AFailureBeforeTheRenameLeavesTheOldFileAndNoTemporary) {
  auto result = write_file_atomically(file_, new_, [] { return Result<void>(fail("disk gone")); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk gone");
  EXPECT_EQ(contents(), old_);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWrite, AMissingDirectoryIsAnError) {
  auto result = write_file_atomically(dir_ / "absent" / "f.json", "{}");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("absent"), std::string::npos);
}

}  // namespace
}  // namespace morvane::window_state
