#include "window_state/atomic_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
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

// Writers killed at random points, over and over: every start after a kill finds a file it
// can read, holding one of the two placements the writer alternates between.
TEST_F(AtomicWrite, WritersKilledAtRandomPointsNeverLeaveAnUnreadableFile) {
  // A killed process loses nothing that reached the kernel, so flushing to disk plays no part
  // here: on memory-backed storage a save is quick and a thousand kills take seconds.
  if (std::filesystem::is_directory("/dev/shm")) {
    std::filesystem::remove_all(dir_);
    dir_ = "/dev/shm/morvane-atomic-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / ".window-state.json";
  }
  Placements first{{"main", {1440, 900, 240, 120, 240, 120, false, true, true, false}}};
  Placements second = first;
  for (int i = 0; i < 200; ++i)  // large enough that a save takes several write calls
    second["window-" + std::to_string(i)] = {800, 600, i, -i, i, -i, i % 2 == 0, true, true, false};
  ASSERT_TRUE(write_placement_file(file_, first));

  std::mt19937 random(20261217);
  constexpr int kRuns = 1000;
  bool found_first = false, found_second = false;
  for (int run = 0; run < kRuns; ++run) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // One save first: a fresh child is slow until its pages are its own (much slower under
      // sanitizers), so it times a warm save and reports that before saving on and on.
      const auto started = std::chrono::steady_clock::now();
      (void)write_placement_file(file_, run % 2 ? first : second);
      const long save_us = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
      (void)!::write(pipe_fds[1], &save_us, sizeof save_us);
      for (int i = 0;; ++i) (void)write_placement_file(file_, i % 2 ? first : second);
    }
    ::close(pipe_fds[1]);
    long save_us = 0;
    const auto got = ::read(pipe_fds[0], &save_us, sizeof save_us);
    ::close(pipe_fds[0]);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof save_us));
    // Anywhere within the next few saves.
    std::uniform_int_distribution<long> delay_us(0, 3 * save_us);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto loaded = read_placement_file(file_);
    ASSERT_TRUE(loaded) << "run " << run << ": " << loaded.error().message;
    ASSERT_TRUE(*loaded == first || *loaded == second) << "run " << run;
    (*loaded == first ? found_first : found_second) = true;
  }
  // The kills did land in the middle of saves, not only between them.
  EXPECT_GT(entries(), 1u) << "no temporary file was ever left behind";
  EXPECT_TRUE(found_first && found_second);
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
