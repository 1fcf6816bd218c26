/*
 * Tests the scan for existing copies: it lists the configured CLAP and VST3 folders and reports as
 * candidates the entries whose name and full content match exactly one trusted bundle. Other names
 * go to skipped; problems found along the way go to issues, each with its path. Fixture stages two
 * folder bundles and one single-file bundle, fingerprints each into a TrustedBundle, and creates
 * empty CLAP and VST3 folders. Each test copies bundles into those folders, adjusts the trusted
 * list or the options, runs scan and checks the report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/fingerprint.hpp"
#include "discovery/scan.hpp"
#include "platform/fd.hpp"
#include "support/fs_tree.hpp"
#include "support/temp_dir.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using discovery::model::Candidate;
using discovery::model::DiscoveryOptions;
using discovery::model::PluginFormat;
using discovery::model::ScanIssue;
using discovery::model::TrustedBundle;
using testing::put_file;

// A staged release with two folder bundles and a single-file one, its
// trusted bundles, and empty CLAP and VST3 folders to scan.
struct Fixture {
  testing::TempDir dir;
  // These initializers read `dir`, which works only because members are initialized in declaration
  // order and `dir` is declared first.
  fs::path staged = dir.path() / "staged";
  fs::path clap = dir.path() / "clap";
  fs::path vst3 = dir.path() / "vst3";
  std::vector<TrustedBundle> trusted;
  DiscoveryOptions options;

  // Tamsel.clap and Tamsel.vst3 are built with the same contents, so their inventories are equal
  // and only the file name tells their trusted records apart.
  Fixture() {
    make_folder_bundle(staged / "Tamsel.clap");
    make_folder_bundle(staged / "Tamsel.vst3");
    put_file(staged / "Alpha.vst3", "single file bundle");
    for (const char* name : {"Tamsel.clap", "Tamsel.vst3", "Alpha.vst3"}) {
      auto inv = discovery::fingerprint::inventory(staged / name, {});
      EXPECT_TRUE(inv);
      // Every record shares the same plugin fields; only the file name and the inventory differ,
      // and the inventory comes from the staged copy, so an exact copy elsewhere fingerprints the
      // same.
      trusted.push_back({"tamsel", "Tamsel", "1.2.0", "7", "stable", name, *inv});
    }
    fs::create_directories(clap);
    fs::create_directories(vst3);
    options.clap_dir = clap;
    options.vst3_dir = vst3;
  }
  static void make_folder_bundle(const fs::path& root) {
    put_file(root / "Contents/Info.plist", "<plist/>");
    put_file(root / "Contents/x86_64-linux/Tamsel.so", std::string(100000, 'b'));
  }
  // A recursive copy handles both folder bundles and the single-file one.
  void copy(const std::string& name, const fs::path& to) { fs::copy(staged / name, to, fs::copy_options::recursive); }
  // Builds the candidate the scan is expected to report, reusing the fixture's plugin fields so
  // results compare with ==.
  Candidate candidate(const fs::path& folder, const std::string& name, PluginFormat format) const {
    return {folder / name, name, "tamsel", "Tamsel", "1.2.0", "7", "stable", format};
  }
};

// Candidates come sorted by name across both folders, and skipped names are sorted bytewise, which
// puts capitals first. The copy with one extra file and the link each give an issue and do not
// appear in skipped. The issue order is not fixed, so issues are checked by count and by
// membership.
TEST(ExistingCopyScan, FindsIdenticalCopiesAndExplainsTheRest) {
  Fixture f;
  f.copy("Tamsel.clap", f.clap / "Tamsel.clap");
  f.copy("Alpha.vst3", f.vst3 / "Alpha.vst3");
  f.copy("Tamsel.clap", f.clap / "Tamsel.CLAP");  // a CLAP bundle by name, but not the trusted name
  f.copy("Tamsel.vst3", f.clap / "Tamsel.vst3");  // wrong folder for its format
  put_file(f.clap / "Other.clap", "x");           // no trusted bundle of that name
  put_file(f.clap / "notes.txt", "x");
  f.copy("Tamsel.vst3", f.vst3 / "Tamsel.vst3");
  put_file(f.vst3 / "Tamsel.vst3/Contents/extra", "");  // one extra file
  f.copy("Tamsel.clap", f.dir.path() / "elsewhere.clap");
  fs::create_directory_symlink(f.dir.path() / "elsewhere.clap", f.vst3 / "Bad.vst3");

  // Linked copies are refused without looking inside.
  f.trusted.push_back(f.trusted[0]);
  // A trusted record named Bad.vst3 makes the link's name a match, so the issue comes from its
  // being a link.
  f.trusted.back().file_name = "Bad.vst3";

  const auto report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_EQ(report.candidates, (std::vector<Candidate>{f.candidate(f.vst3, "Alpha.vst3", PluginFormat::Vst3),
                                                       f.candidate(f.clap, "Tamsel.clap", PluginFormat::Clap)}));
  EXPECT_EQ(report.skipped, (std::vector<std::string>{"Other.clap", "Tamsel.CLAP", "Tamsel.vst3", "notes.txt"}));
  const std::vector<ScanIssue> issues = {
      {f.vst3 / "Tamsel.vst3", "bundle name matches but content does not match a unique trusted inventory"},
      {f.vst3 / "Bad.vst3", "bundle symlink skipped"}};
  EXPECT_EQ(report.issues.size(), 2u);
  for (const auto& issue : issues)
    EXPECT_NE(std::find(report.issues.begin(), report.issues.end(), issue), report.issues.end())
        << issue.path << ": " << issue.message;
}

// The extension's case does not decide the format; the trusted name, byte
// for byte, decides the match.
TEST(ExistingCopyScan, AnExtensionInCapitalsIsStillItsFormat) {
  Fixture f;
  f.trusted.push_back(f.trusted[0]);
  f.trusted.back().file_name = "Tamsel.CLAP";
  f.trusted.push_back(f.trusted[2]);
  f.trusted.back().file_name = "Alpha.VST3";
  f.copy("Tamsel.clap", f.clap / "Tamsel.CLAP");
  f.copy("Alpha.vst3", f.vst3 / "Alpha.VST3");
  // Alpha.VST3 in the CLAP folder lands in skipped with no issue, just as a lowercase VST3 bundle
  // in the wrong folder would.
  f.copy("Alpha.vst3", f.clap / "Alpha.VST3");  // a VST3 bundle by name, in the CLAP folder

  const auto report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_EQ(report.candidates, (std::vector<Candidate>{f.candidate(f.vst3, "Alpha.VST3", PluginFormat::Vst3),
                                                       f.candidate(f.clap, "Tamsel.CLAP", PluginFormat::Clap)}));
  EXPECT_EQ(report.skipped, std::vector<std::string>{"Alpha.VST3"});
  EXPECT_TRUE(report.issues.empty());
}

// Output is ordered by bundle name across folders. For the same stem "Tamsel", the CLAP copy comes
// before the VST3 one.
TEST(ExistingCopyScan, CandidatesMergeByNameClapFirst) {
  Fixture f;
  f.copy("Tamsel.clap", f.clap / "Tamsel.clap");
  f.copy("Tamsel.vst3", f.vst3 / "Tamsel.vst3");
  f.copy("Alpha.vst3", f.vst3 / "Alpha.vst3");
  // A second trusted bundle with the same name and content makes the match ambiguous.
  f.trusted.push_back(f.trusted[0]);
  f.trusted.back().file_name = "Zeta.clap";
  f.copy("Tamsel.clap", f.clap / "Zeta.clap");

  auto report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_EQ(report.candidates, (std::vector<Candidate>{f.candidate(f.vst3, "Alpha.vst3", PluginFormat::Vst3),
                                                       f.candidate(f.clap, "Tamsel.clap", PluginFormat::Clap),
                                                       f.candidate(f.vst3, "Tamsel.vst3", PluginFormat::Vst3),
                                                       f.candidate(f.clap, "Zeta.clap", PluginFormat::Clap)}));
  EXPECT_TRUE(report.issues.empty());

  // A second record with the name Zeta.clap and the same content means no unique match: Zeta.clap
  // drops out of the candidates, leaving 3, and gains one issue.
  f.trusted.push_back(f.trusted.back());
  report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_EQ(report.candidates.size(), 3u);
  EXPECT_EQ(report.issues,
            (std::vector<ScanIssue>{
                {f.clap / "Zeta.clap", "bundle name matches but content does not match a unique trusted inventory"}}));
}

// With vst3 off, its folder is never read, even though it holds a matching copy.
TEST(ExistingCopyScan, DisabledFormatFolderIsNeverListed) {
  Fixture f;
  f.copy("Tamsel.vst3", f.vst3 / "Tamsel.vst3");
  f.options.vst3 = false;
  auto report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_TRUE(report.candidates.empty());
  EXPECT_TRUE(report.issues.empty());

  // An enabled folder that is missing is one issue, and the scan goes on.
  f.options.vst3 = true;
  f.options.clap_dir = f.dir.path() / "missing";
  report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_EQ(report.candidates, (std::vector<Candidate>{f.candidate(f.vst3, "Tamsel.vst3", PluginFormat::Vst3)}));
  EXPECT_EQ(report.issues,
            (std::vector<ScanIssue>{{f.dir.path() / "missing", "cannot list directory: " + os_error_text(ENOENT)}}));
}

// The fingerprint error and the no-match issue are both reported against the same path, in that
// order.
TEST(ExistingCopyScan, FailedFingerprintGivesItsOwnIssueAndNoMatch) {
  Fixture f;
  f.copy("Tamsel.clap", f.clap / "Tamsel.clap");
  fs::create_symlink("Info.plist", f.clap / "Tamsel.clap/Contents/link");
  const auto report = discovery::scan::scan(f.options, f.trusted);
  EXPECT_TRUE(report.candidates.empty());
  EXPECT_EQ(report.issues,
            (std::vector<ScanIssue>{{f.clap / "Tamsel.clap", "symlink member present"},
                                    {f.clap / "Tamsel.clap",
                                     "bundle name matches but content does not match a unique trusted inventory"}}));
}

// All entries are .txt files and so end up skipped, which makes skipped.size() the number of
// entries examined. A limit of 0 still examines one entry. The limit issue appears only when
// entries remain unexamined: 600 entries against 512, or 3 against 0, but not 512 against 512 or 1
// against 0.
TEST(ExistingCopyScan, PerFolderEntryLimit) {
  const struct {
    int entries;
    std::uint32_t limit;
    std::size_t examined;
    bool limit_issue;
  } cases[] = {{512, 512, 512, false}, {600, 512, 512, true}, {3, 0, 1, true}, {1, 0, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries, limit " + std::to_string(c.limit));
    Fixture f;
    for (int i = 0; i < c.entries; ++i) put_file(f.clap / ("p" + std::to_string(i) + ".txt"), "");
    f.options.folder_entry_limit = c.limit;
    f.options.vst3 = false;
    const auto report = discovery::scan::scan(f.options, f.trusted);
    EXPECT_EQ(report.skipped.size(), c.examined);
    const std::vector<ScanIssue> expected =
        c.limit_issue ? std::vector<ScanIssue>{{f.clap, "directory entry limit reached"}} : std::vector<ScanIssue>{};
    EXPECT_EQ(report.issues, expected);
  }
}

}  // namespace
}  // namespace ostrel
