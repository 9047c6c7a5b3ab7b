// A save killed at any moment leaves the note whole: its old content or its
// new one, never a mix and never an empty file. A create killed at any
// moment leaves no note or the whole one.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>

#include "vault/vault.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

using Clock = std::chrono::steady_clock;

// Work in a child process of its own; answers the child's pid.
pid_t start_child(const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      work();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  return pid;
}

pid_t start_save(const fs::path& note, const std::string& content) {
  return start_child(
      [&] { vault::write_text_file(note.string(), content, std::nullopt, std::nullopt, std::nullopt, std::nullopt, real_ops()); });
}

void remove_leftovers(const fs::path& dir) {
  for (const std::string& part : part_files(dir)) fs::remove(part);
}

// The note alone, or the note with a second hard link made before every
// save: both must come out whole.
class KilledSave : public ::testing::TestWithParam<bool> {};

// Gives the note a second name on its current file, unless it has one.
void link_alias(const fs::path& note, const fs::path& alias) {
  std::error_code ec;
  if (fs::equivalent(note, alias, ec)) return;
  fs::remove(alias);
  fs::create_hard_link(note, alias);
}

TEST_P(KilledSave, LeavesTheOldOrTheNewContent) {
  const bool hard_linked = GetParam();
  TempDir dir;
  const fs::path note = dir / "note.md", alias = dir / "alias.md";
  // Two versions of different lengths, so a mix of them cannot pass for either.
  const std::string versions[2] = {"old\n" + std::string(2 << 20, 'o'), "new\n" + std::string(1 << 20, 'n')};
  put(note, versions[0]);
  if (hard_linked) link_alias(note, alias);

  // How long one whole save takes from the fork on.
  auto start = Clock::now();
  int status = 0;
  ::waitpid(start_save(note, versions[1]), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(slurp(note), versions[1]);

  std::mt19937 random(20240501);
  // The kills spread over up to one and a half saves. A busy machine makes a
  // save slower than the one measured: when a run of rounds saw only one
  // outcome, the spread widens or narrows, so both keep being tried.
  long spread = std::max<long>(1, whole.count() * 3 / 2);
  int current = 1, killed_midway = 0, finished = 0;
  for (int round = 0; round < 100; ++round) {
    if (round % 10 == 9 && finished == 0) spread *= 2;
    if (round % 10 == 9 && killed_midway == 0) spread = std::max<long>(1, spread / 2);
    if (hard_linked) link_alias(note, alias);
    const int next = 1 - current;
    pid_t pid = start_save(note, versions[next]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<long>(0, spread)(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);

    const std::string now = slurp(note);
    ASSERT_TRUE(now == versions[0] || now == versions[1])
        << "round " << round << ": " << now.size() << " bytes, starting \"" << now.substr(0, 4) << "\"";
    // The other name keeps the version from before the save, whole.
    if (hard_linked) {
      ASSERT_EQ(slurp(alias), versions[current]) << "round " << round;
    }
    if (now == versions[next]) {
      current = next;
      ++finished;
    } else {
      ++killed_midway;
    }
    remove_leftovers(dir.path());
  }
  // Both outcomes happened, so kills landed before and after the switch.
  EXPECT_GT(killed_midway, 0);
  EXPECT_GT(finished, 0);
}

INSTANTIATE_TEST_SUITE_P(CrashSafety, KilledSave, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "HardLinkedNote" : "Note"); });

// A new note killed while it is being made: no note at all (so a retry
// finds the name free) or the whole one, never an empty or a cut one.
TEST(CrashSafety, AKilledCreateLeavesNoFileOrTheWholeOne) {
  TempDir dir;
  const fs::path note = dir / "new.md";
  const std::string content = "new\n" + std::string(2 << 20, 'n');
  auto create = [&] { return start_child([&] { vault::file_create(note.string(), content, real_ops()); }); };

  auto start = Clock::now();
  int status = 0;
  ::waitpid(create(), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(slurp(note), content);
  fs::remove(note);

  std::mt19937 random(20240502);
  std::uniform_int_distribution<long> delay(0, whole.count() * 3 / 2);
  int none = 0, made = 0;
  for (int round = 0; round < 100; ++round) {
    pid_t pid = create();
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);

    if (fs::exists(fs::symlink_status(note))) {
      const std::string now = slurp(note);
      ASSERT_EQ(now, content) << "round " << round << ": " << now.size() << " bytes";
      ++made;
    } else {
      ++none;
    }
    fs::remove(note);
    remove_leftovers(dir.path());
  }
  EXPECT_GT(none, 0);
  EXPECT_GT(made, 0);
}

TEST(CrashSafety, ANoteWithAVeryLongNameStillSaves) {
  TempDir dir;
  for (std::size_t length : {200u, 240u, 255u}) {
    const fs::path note = dir / (std::string(length - 3, 'x') + ".md");
    put(note, "old");
    EXPECT_EQ(vault::write_text_file(note.string(), "new", true, std::nullopt, std::nullopt, std::nullopt, real_ops()), std::nullopt);
    EXPECT_EQ(slurp(note), "new");
  }
  EXPECT_EQ(names_in(dir.path()).size(), 3u);  // nothing left behind
}

}  // namespace
