// Installer kinds, the NSIS and msiexec command lines, and writing the installer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "test_support.h"
#include "update/installer.h"

using namespace morvane;
using namespace morvane::update;

namespace {
// Views the string's bytes without copying, so the span is valid only while `text` lives. Calls
// such as `bytes_of("MZ")` build a temporary `std::string`, which lasts until the end of the full
// expression and so outlives the `installer_kind` call it feeds.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// An eight-byte prefix. The truncated copy in the bad list below shows that all eight bytes must
// be present for `Msi`.
const std::string kMsiMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
}  // namespace

// Only the leading bytes decide the kind. The bad list covers empty input, a single byte, another
// archive header, the two letters reversed and the MSI prefix one byte short, and every refusal
// must carry the same "invalid installer format" text.
TEST(InstallerKind, FromTheFirstBytes) {
  EXPECT_EQ(installer_kind(bytes_of("MZ")), InstallerKind::Nsis);
  // Built from a `const char*`, this string stops at the embedded NUL and is really "MZ\x90". It
  // is still `Nsis`, because only the prefix counts.
  EXPECT_EQ(installer_kind(bytes_of("MZ\x90\x00 rest")), InstallerKind::Nsis);
  EXPECT_EQ(installer_kind(bytes_of(kMsiMagic + "package")), InstallerKind::Msi);
  for (const std::string& bad : {std::string(""), std::string("M"), std::string("PK\x03\x04zip"),
                                 std::string("ZM"), kMsiMagic.substr(0, 7)}) {
    auto kind = installer_kind(bytes_of(bad));
    // The size labels the failing case, since some bad inputs print as unreadable bytes.
    ASSERT_FALSE(kind) << bad.size();
    EXPECT_NE(kind.error().message.find("invalid installer format"), std::string::npos);
  }
}

// `parameters` is the space-joined form of `arguments`, so the two must always list the same
// switches in the same order.
TEST(NsisCommandLine, DefaultsGiveExactlyTheFourSwitches) {
  const auto launch = nsis_launch("C:\\T\\i.exe", InstallMode::Passive, true, {}, {});
  EXPECT_EQ(launch.program, "C:\\T\\i.exe");
  EXPECT_EQ(launch.parameters, "/P /UPDATE /R /ARGS");
  EXPECT_EQ(launch.arguments, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
}

TEST(NsisCommandLine, TwoArgumentsASwitchAndAFolderWithASpace) {
  const auto launch = nsis_launch("i.exe", InstallMode::Passive, true,
                                  {"--minimized", "C:\\Program Files\\Morvane\\"}, {});
  EXPECT_EQ(launch.parameters,
            "/P /UPDATE /R /ARGS --minimized \"C:\\Program Files\\Morvane\\\\\"");
  // The argument vector carries the arguments themselves.
  EXPECT_EQ(launch.arguments.back(), "C:\\Program Files\\Morvane\\");
}

// Quiet gives /S, Passive gives /P, and BasicUi gives no mode switch and also drops /R even with
// the flag true. With the flag false, /R, /ARGS and the application arguments all disappear, but
// the installer arguments remain. Those are appended as given, which is why "/D=C:\Apps" is not
// wrapped the way "/flag" is below.
TEST(NsisCommandLine, ModesRestartAndInstallerArguments) {
  const std::vector<std::string> extra{"/D=C:\\Apps", "/NCRC"};
  EXPECT_EQ(nsis_launch("i", InstallMode::Quiet, true, {"a"}, extra).parameters,
            "/S /UPDATE /R /ARGS a /D=C:\\Apps /NCRC");
  EXPECT_EQ(nsis_launch("i", InstallMode::BasicUi, true, {"a"}, extra).parameters,
            "/UPDATE /ARGS a /D=C:\\Apps /NCRC");
  EXPECT_EQ(nsis_launch("i", InstallMode::Passive, false, {"a"}, extra).parameters,
            "/P /UPDATE /D=C:\\Apps /NCRC");
}

TEST(NsisCommandLine, ArgumentQuoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"/flag", "\"/flag\""},
      {"C:\\dir\\", "C:\\dir\\"},  // not wrapped: backslashes stay
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},  // backslash before a quote doubled, quote escaped
      {"x y\\\\", "\"x y\\\\\\\\\""},
  };
  // Each case is labelled with its input so a failure names the argument.
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_nsis_argument(arg), quoted) << arg;
}

// With a system root, the program is <root>\System32\msiexec.exe. The parameters run in this
// order: /i with the quoted package path, the mode switch, /promptrestart (present even in Quiet
// mode with the flag false), the installer arguments, then AUTOLAUNCHAPP=True and LAUNCHAPPARGS
// only when the flag is true. Tracing the value: --minimized stays bare, the folder becomes
// ""C:\Program Files\x"", and the space-joined result is wrapped in single quotes.
TEST(MsiCommandLine, ProgramFromSystemRootAndParameters) {
  const auto launch = msi_launch("C:\\T\\p.msi", InstallMode::Passive, true,
                                 {"--minimized", "C:\\Program Files\\x"}, {"ALLUSERS=1"},
                                 std::string("C:\\Windows"));
  EXPECT_EQ(launch.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(launch.parameters,
            "/i \"C:\\T\\p.msi\" /passive /promptrestart ALLUSERS=1 AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--minimized \"\"C:\\Program Files\\x\"\"\"");
  // SYSTEMROOT unset: msiexec is started by its bare name.
  EXPECT_EQ(msi_launch("p.msi", InstallMode::Quiet, false, {}, {}, std::nullopt).program,
            "msiexec.exe");
  EXPECT_EQ(msi_launch("p.msi", InstallMode::Quiet, false, {}, {}, std::nullopt).parameters,
            "/i \"p.msi\" /quiet /promptrestart");
  EXPECT_EQ(msi_launch("p.msi", InstallMode::BasicUi, true, {}, {}, std::nullopt).parameters,
            "/i \"p.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

// Escaping here differs from NSIS quoting. Only spaces and quotes trigger wrapping, and every
// quote is written doubled because the result sits inside a quoted MSI property. An empty argument
// gives two doubled quotes. An argument starting with "-" that holds "=" keeps the text up to the
// first "=" bare and wraps only the rest, so -k=a=b c splits after "-k=".
TEST(MsiCommandLine, LaunchAppArgsEscaping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"tab\tonly", "tab\tonly"},  // only spaces and quotes count
      {"two words", "\"\"two words\"\""},
      {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
      {"--dir=C:\\My Files", "--dir=\"\"C:\\My Files\"\""},
      {"-k=a=b c", "-k=\"\"a=b c\"\""},
      {"x=y z", "\"\"x=y z\"\""},  // no leading "-": wrapped whole
  };
  for (const auto& [arg, escaped] : cases)
    EXPECT_EQ(escape_launch_app_argument(arg), escaped) << arg;
}

// Each known code must produce text naming its cause. Codes 27 and 31 share one message, and 28 to
// 30 all mention DDE. Code 17 has no text of its own, so the message must at least carry the
// number.
TEST(ShellExecuteResult, ErrorTexts) {
  EXPECT_NE(shell_execute_error(0).find("out of memory or resources"), std::string::npos);
  EXPECT_NE(shell_execute_error(2).find("cannot find the file"), std::string::npos);
  EXPECT_NE(shell_execute_error(3).find("cannot find the path"), std::string::npos);
  EXPECT_NE(shell_execute_error(5).find("Access is denied"), std::string::npos);
  EXPECT_NE(shell_execute_error(8).find("Not enough memory"), std::string::npos);
  EXPECT_NE(shell_execute_error(11).find("incorrect format"), std::string::npos);
  EXPECT_NE(shell_execute_error(26).find("sharing violation"), std::string::npos);
  EXPECT_EQ(shell_execute_error(27), shell_execute_error(31));
  EXPECT_NE(shell_execute_error(27).find("no application is associated"), std::string::npos);
  for (const long code : {28L, 29L, 30L})
    EXPECT_NE(shell_execute_error(code).find("DDE"), std::string::npos);
  EXPECT_NE(shell_execute_error(32).find("DLL"), std::string::npos);
  EXPECT_NE(shell_execute_error(17).find("17"), std::string::npos);
}

TEST(WriteInstaller, FreshPrivateFolderAndNamedFile) {
  test::TempDir temp;
  const std::string content = "MZ" + std::string(1000, 'x');
  auto first =
      write_installer(temp.path, "Morvane", "1.3.0", InstallerKind::Nsis, bytes_of(content));
  auto second =
      write_installer(temp.path, "Morvane", "1.3.0", InstallerKind::Msi, bytes_of(kMsiMagic));
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(first->filename(), "Morvane-1.3.0-installer.exe");
  EXPECT_EQ(second->filename(), "Morvane-1.3.0-installer.msi");
  const std::string folder = first->parent_path().filename().string();
  EXPECT_TRUE(folder.starts_with("Morvane-1.3.0-updater-"));
  EXPECT_EQ(folder.size(), std::string("Morvane-1.3.0-updater-").size() + 6);
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(test::read_file(*first), content);
  struct stat info {};
  ASSERT_EQ(::stat(first->parent_path().c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits and keeps only the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A base folder that does not exist makes the call fail rather than being created.
  EXPECT_FALSE(write_installer(temp.path / "missing", "Morvane", "1.3.0", InstallerKind::Nsis,
                               bytes_of(content)));
  // An application name of "../x" is refused instead of being placed in the folder name.
  EXPECT_FALSE(write_installer(temp.path, "../x", "1.3.0", InstallerKind::Nsis, bytes_of(content)));
}
