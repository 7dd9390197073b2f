// Files written and read where something else was planted at the name: a link to another file,
// a FIFO, a folder.
#include "services/printable.h"
#include "services/safe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary, so the report's trailing newline is compared byte for byte. A
// path that cannot be opened gives an empty string, not an error.
std::string Content(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each value names what the test puts at the report's name before writing: nothing, a regular
// file, a symlink to a separate file, a symlink whose target does not exist, a FIFO, or a
// directory.
enum class Planted { Nothing, OldFile, LinkToVictim, DanglingLink, Fifo, Folder };

// name becomes both the test name suffix and part of the folder name. written is the result
// WriteFileReplacing must return.
struct PlantCase {
  const char* name;
  Planted planted;
  bool written;
};

class SafeFileWrite : public ::testing::TestWithParam<PlantCase> {
 protected:
  void SetUp() override
  {
    // The folder is keyed by process id and case name, so each of the six instantiations gets its
    // own directory. Removing it first clears leftovers from a run that stopped before TearDown.
    folder_ = fs::temp_directory_path() / ("kt_safe_" + std::to_string(::getpid()) + "_" + GetParam().name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// The report is written whole at its name; what was planted there is replaced, a link's
// target never written, a FIFO never waited on; a folder at the name is an error.
TEST_P(SafeFileWrite, ReplacesWhatWasPlantedWithoutFollowingIt)
{
  const fs::path target = folder_ / "report.json";
  const fs::path victim = folder_ / "victim";
  // The victim exists in every case, so the later "keep me" check also runs where no link was
  // planted.
  std::ofstream(victim) << "keep me";
  switch (GetParam().planted) {
    case Planted::Nothing: break;
    case Planted::OldFile: std::ofstream(target) << "old report"; break;
    case Planted::LinkToVictim: fs::create_symlink(victim, target); break;
    // The link points at a name that must never come into existence; a writer that opened through
    // the link would create it.
    case Planted::DanglingLink: fs::create_symlink(folder_ / "created-through-link", target); break;
    // ASSERT stops the test if the FIFO cannot be made, instead of testing the write against an
    // empty slot.
    case Planted::Fifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
    case Planted::Folder: fs::create_directories(target); break;
  }
  std::string error;
  EXPECT_EQ(WriteFileReplacing(target.string(), "{\"new\": 1}\n", error), GetParam().written) << error;
  EXPECT_EQ(Content(victim), "keep me");
  EXPECT_FALSE(fs::exists(folder_ / "created-through-link"));
  if (GetParam().written) {
    // symlink_status does not follow links, so this fails if the link was left in place and the
    // write went through it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(Content(target), "{\"new\": 1}\n");
  } else {
    // On failure the message must contain the full target path, for example the folder case's
    // ".../report.json".
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
  }
  size_t left = 0;  // no temporary file stays behind
  // Counts leftovers by extension; any ".tmp" sibling left after success or failure makes the
  // count nonzero.
  for (const auto& entry : fs::directory_iterator(folder_)) left += entry.path().extension() == ".tmp";
  EXPECT_EQ(left, 0u);
}

// The lambda turns each case name into the test suffix, e.g.
// Planted/SafeFileWrite.ReplacesWhatWasPlantedWithoutFollowingIt/fifo.
INSTANTIATE_TEST_SUITE_P(
    Planted, SafeFileWrite,
    ::testing::Values(PlantCase{"nothing", Planted::Nothing, true}, PlantCase{"old_file", Planted::OldFile, true},
                      PlantCase{"link_to_victim", Planted::LinkToVictim, true},
                      PlantCase{"dangling_link", Planted::DanglingLink, true}, PlantCase{"fifo", Planted::Fifo, true},
                      PlantCase{"folder", Planted::Folder, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a regular file is read, and a FIFO is refused at once instead of holding the reader.
TEST(SafeFileRead, OnlyRegularFilesWithoutWaiting)
{
  const fs::path folder = fs::temp_directory_path() / ("kt_safe_read_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "plain") << "text";
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  std::string text, error;
  // The limit 100 is above the four-byte content, so the read succeeds. The limit 3 below it is
  // refused, and the message names the limit.
  EXPECT_TRUE(ReadRegularFile((folder / "plain").string(), 100, text, error)) << error;
  EXPECT_EQ(text, "text");
  EXPECT_FALSE(ReadRegularFile((folder / "plain").string(), 3, text, error));
  EXPECT_NE(error.find("larger than 3 bytes"), std::string::npos) << error;
  EXPECT_FALSE(ReadRegularFile((folder / "fifo").string(), 100, text, error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // A directory is refused too; only the result is checked, not the message.
  EXPECT_FALSE(ReadRegularFile(folder.string(), 100, text, error));
  // /dev/zero is a device, not a regular file, so it is refused like the FIFO even though its
  // content never ends.
  EXPECT_FALSE(ReadRegularFile("/dev/zero", 100, text, error));
  fs::remove_all(folder);
}

// text is the input to PrintableText and shown is its expected output. When the two are equal, the
// text counts as printable.
struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
};

class PrintableTextCases : public ::testing::TestWithParam<PrintableCase> {};

// Control characters and bytes that are no UTF-8 are shown escaped; other text unchanged.
TEST_P(PrintableTextCases, EscapesWhatATerminalWouldObey)
{
  EXPECT_EQ(PrintableText(GetParam().text), GetParam().shown);
  // Ties the two functions together: text is printable exactly when escaping leaves it unchanged.
  EXPECT_EQ(IsPrintableText(GetParam().text), GetParam().text == GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTextCases,
    ::testing::Values(PrintableCase{"plain", "Kitchen 2", "Kitchen 2"},
                      PrintableCase{"utf8",
                                    "K\xC3\xBC"
                                    "che \xE2\x9C\x93",
                                    "K\xC3\xBC"
                                    "che \xE2\x9C\x93"},
                      PrintableCase{"escape_sequence", "\x1B[31mred\x1B[0m", "\\x1b[31mred\\x1b[0m"},
                      PrintableCase{"forged_line", "site\n20250101-00.00.00.000 all GREEN",
                                    "site\\x0a20250101-00.00.00.000 all GREEN"},
                      PrintableCase{"carriage_return", "ok\rFAILED", "ok\\x0dFAILED"},
                      PrintableCase{"c1_csi",
                                    "a\xC2\x9B"
                                    "2J",
                                    "a\\u009b2J"},
                      PrintableCase{"delete", "a\x7F", "a\\x7f"}, PrintableCase{"latin1_byte", "caf\xE9", "caf\\xe9"},
                      PrintableCase{"overlong_slash", "\xC0\xAF", "\\xc0\\xaf"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
