/*
 * Checks the update attempt's order of steps, the update loop's pauses and the restart prompt's
 * wording. ScriptedSteps plays a Script of successes and failures and appends the name of each
 * step it is asked to run to a vector the test owns. run_attempt and run_update_loop are then
 * judged by the resulting call list and end state.
 */
#include <gtest/gtest.h>

#include "update/task/prompt.h"
#include "update/task/task.h"

namespace morvane::update {
namespace {

using namespace std::chrono_literals;

// Steps that fail where told and record what was called.
struct Script {
  bool create = true;
  // A present version means an update is available, so the default script runs through download to
  // the prompt.
  Result<std::optional<std::string>> check = std::optional<std::string>("1.3.0");
  bool download = true;
  // False answers the prompt with "Later", so the default script ends as Declined without calling
  // install.
  bool restart = false;
  bool install = false;  // false: the installer cannot be started
};

class ScriptedSteps : public AttemptSteps {
 public:
  ScriptedSteps(Script script, std::vector<std::string>& calls)
      : script_(std::move(script)), calls_(calls) {}
  Result<void> create_updater() override {
    calls_.push_back("create");
    return script_.create ? Result<void>{} : fail("no endpoints");
  }
  Result<std::optional<std::string>> check() override {
    calls_.push_back("check");
    return script_.check;
  }
  Result<void> download() override {
    calls_.push_back("download");
    return script_.download ? Result<void>{} : fail("signature mismatch");
  }
  bool ask_restart(const std::string& version) override {
    calls_.push_back("ask " + version);
    return script_.restart;
  }
  Result<void> install() override {
    calls_.push_back("install");
    return fail("cannot start the installer");
  }

 private:
  Script script_;
  // Borrowed from the test, so the vector must outlive these steps.
  std::vector<std::string>& calls_;
};

TEST(UpdateAttempt, StepsInOrderUntilTheFirstFailure) {
  struct Case {
    Script script;
    AttemptEnd end;
    std::vector<std::string> calls;
  };
  // Each case fails one step later than the case before it, so the call list grows by exactly one
  // step per case, from "create" alone to all five.
  const std::vector<Case> cases = {
      {{.create = false}, AttemptEnd::NoUpdater, {"create"}},
      {{.check = fail("offline")}, AttemptEnd::CheckFailed, {"create", "check"}},
      {{.check = std::optional<std::string>{}}, AttemptEnd::UpToDate, {"create", "check"}},
      {{.download = false}, AttemptEnd::DownloadFailed, {"create", "check", "download"}},
      {{}, AttemptEnd::Declined, {"create", "check", "download", "ask 1.3.0"}},
      {{.restart = true},
       AttemptEnd::InstallFailed,
       {"create", "check", "download", "ask 1.3.0", "install"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    ScriptedSteps steps(c.script, calls);
    EXPECT_EQ(run_attempt(steps), c.end);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(UpdateLoop, FreshStepsEachAttemptAndSixHoursAfterEachEnd) {
  std::vector<std::string> calls;
  std::vector<std::chrono::seconds> pauses;
  int attempts = 0;
  // Offline, then declined, then up to date: every outcome is followed by the same pause.
  const std::vector<Script> scripts = {
      {.check = fail("offline")}, {}, {.check = std::optional<std::string>{}}};
  // The factory runs before every attempt, and the pause callback runs after every attempt;
  // returning false from the pause ends the loop.
  run_update_loop(
      [&] {
        calls.push_back("new steps");
        // The factory raises attempts to 1, 2 and 3 in turn. After the third pause, attempts < 3
        // is false, so index 3 is never read.
        return std::make_unique<ScriptedSteps>(scripts[static_cast<std::size_t>(attempts++)],
                                               calls);
      },
      [&](std::chrono::seconds pause) {
        calls.push_back("pause");
        pauses.push_back(pause);
        return attempts < 3;
      });
  EXPECT_EQ(attempts, 3);
  // 21600 s is six hours, the same pause after failure, decline and up to date.
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(3, 21600s));
  EXPECT_EQ(calls, (std::vector<std::string>{"new steps", "create", "check", "pause", "new steps",
                                             "create", "check", "download", "ask 1.3.0", "pause",
                                             "new steps", "create", "check", "pause"}));
}

TEST(RestartPrompt, TextTitleAndButtons) {
  const auto prompt = restart_prompt("1.3.0");
  const auto spec = prompt.spec("Morvane");
  EXPECT_EQ(spec.title, "Update ready");
  EXPECT_EQ(spec.text, "Morvane 1.3.0 is ready. Restart now to use it?");
  EXPECT_EQ(spec.kind, shell::MessageKind::Info);
  EXPECT_FALSE(prompt.parent);
  EXPECT_EQ(spec.buttons,
            (std::vector<shell::MessageButton>{std::string("Restart"), std::string("Later")}));
}

}  // namespace
}  // namespace morvane::update
