// The installed programs as a new user meets them: `cmake --install` into a
// temporary DESTDIR, each installed tool's --version and --help, the man
// pages rendered by groff with every warning on, the Debian package's
// control data, and the demo host of make run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "version.h"

namespace {

// Installs the build into a temporary directory and checks the result from outside, through shell
// commands. Shell runs a command and returns its exit code and output, and Have and the tests
// build on it. The Installed tests share one installation, made before the first of them and
// deleted after the last. The package test builds its own .deb, and the make test does dry runs
// only. A missing groff, make or packaging tool skips its test and does not fail it.
struct ShellRun {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Reads to the end of the output before pclose, so the command cannot block on a full pipe. The
// code is -1 when popen fails or a signal ends the shell, so a check for 0 fails then too.
ShellRun Shell(const std::string& command) {
  ShellRun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Have(const std::string& program) {
  // Shell adds its 2>&1 after >/dev/null, so both streams are dropped and only the exit code
  // counts.
  return Shell("command -v " + program + " >/dev/null").code == 0;
}

std::string BuildDir() {
  // The environment variable wins over the path compiled in.
  const char* build = std::getenv("ARVOLEN_BUILD_DIR");
  return build ? build : ARVOLEN_BUILD_DIR;
}

bool IsFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts; a missing path answers false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const char* const kTools[] = {"arvolen", "arvolen-mkhost", "arvolen-keyed"};

// One installation shared by the tests of the suite.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    // DESTDIR goes in front of the prefix, so files land under usr/ in the directory, where Path()
    // looks. The result is kept so that SetUp can fail each test with the install output.
    install_ = Shell("DESTDIR='" + root_->path() + "' cmake --install '" + BuildDir() +
                     "' --prefix /usr");
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(install_.code, 0) << install_.out; }
  static std::string Path(const std::string& rest) { return root_->path() + "usr/" + rest; }

  // A pointer, so that the directory is made when the suite starts and not during static
  // initialization.
  static TempDir* root_;
  static ShellRun install_;
};

TempDir* Installed::root_ = nullptr;
ShellRun Installed::install_;

TEST_F(Installed, PutsProgramsManPagesAndDocumentsInPlace) {
  for (const char* tool : kTools) {
    EXPECT_TRUE(IsFile(Path(std::string("bin/") + tool))) << tool;
    EXPECT_TRUE(IsFile(Path(std::string("share/man/man1/") + tool + ".1.gz"))) << tool;
    EXPECT_TRUE(IsFile(Path(std::string("share/bash-completion/completions/") + tool))) << tool;
  }
  EXPECT_TRUE(IsFile(Path("share/doc/arvolen/README.md")));
  EXPECT_TRUE(IsFile(Path("share/doc/arvolen/LICENSE")));
  EXPECT_NE(root_->Read("usr/share/doc/arvolen/LICENSE").find("Copyright the Arvolen developers"),
            std::string::npos);
  // Nothing of the build itself (tests, benchmarks, libraries) is installed.
  ShellRun all = Shell("cd '" + root_->path() + "' && find . -type f | sort");
  EXPECT_EQ(all.out,
            "./usr/bin/arvolen\n./usr/bin/arvolen-keyed\n./usr/bin/arvolen-mkhost\n"
            "./usr/share/bash-completion/completions/arvolen\n"
            "./usr/share/bash-completion/completions/arvolen-keyed\n"
            "./usr/share/bash-completion/completions/arvolen-mkhost\n"
            "./usr/share/doc/arvolen/LICENSE\n./usr/share/doc/arvolen/README.md\n"
            "./usr/share/doc/arvolen/changelog.gz\n./usr/share/doc/arvolen/copyright\n"
            "./usr/share/man/man1/arvolen-keyed.1.gz\n./usr/share/man/man1/arvolen-mkhost.1.gz\n"
            "./usr/share/man/man1/arvolen.1.gz\n");
}

TEST_F(Installed, EveryToolReportsTheOneVersionAndHelps) {
  for (const char* tool : kTools) {
    const std::string bin = "'" + Path(std::string("bin/") + tool) + "'";
    ShellRun version = Shell(bin + " --version </dev/null");
    EXPECT_EQ(version.code, 0) << tool;
    // One form for every tool: its name and the version, one line.
    EXPECT_EQ(version.out, std::string(tool) + " " + ARVOLEN_VERSION + "\n") << tool;

    ShellRun help = Shell(bin + " --help </dev/null");
    EXPECT_EQ(help.code, 0) << tool;
    EXPECT_NE(help.out.find(std::string(tool) + " "), std::string::npos) << tool;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << tool;
  }
  ShellRun help = Shell("'" + Path("bin/arvolen") + "' --help </dev/null");
  for (const char* word : {"/D", "--drive", "plan FILE", "--dry-run", "--remove-files",
                           "--keep-files", "--json", "--verbose", "--yes", "arvolen check",
                           "--home", "--undo", "WCHOME", "ARVOLEN_DRIVES", "NO_COLOR"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

// The options a help text names ("--home", "--long-descriptions", ...), each once.
std::vector<std::string> OptionsIn(const std::string& help) {
  std::vector<std::string> out;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
    const std::string option = help.substr(at, end - at);
    if (option.size() > 2 && std::find(out.begin(), out.end(), option) == out.end()) out.push_back(option);
    at = end - 2;
  }
  return out;
}

// Every option a --help names is in the tool's man page, and bash completes
// it: the three tell the same story.
TEST_F(Installed, ManPagesAndCompletionKnowEveryOptionOfTheHelp) {
  struct Help {
    const char* tool;
    std::string args;
    std::string completeAfter;  // the words before the option being completed
  } helps[] = {
      {"arvolen", "--help", ""},
      {"arvolen", "plan --help", "plan x"},
      {"arvolen", "check --help", "check"},
      {"arvolen-mkhost", "--help", "host"},
      {"arvolen-keyed", "--help", ""},
  };
  for (const Help& h : helps) {
    SCOPED_TRACE(std::string(h.tool) + " " + h.args);
    ShellRun help = Shell("'" + Path(std::string("bin/") + h.tool) + "' " + h.args + " </dev/null");
    ASSERT_EQ(help.code, 0) << help.out;
    ShellRun man = Shell("gzip -dc '" + Path(std::string("share/man/man1/") + h.tool + ".1.gz") + "'");
    ASSERT_EQ(man.code, 0) << man.out;
    std::string page = man.out;
    for (size_t at = page.find("\\-"); at != std::string::npos; at = page.find("\\-", at)) page.erase(at, 1);
    const std::vector<std::string> options = OptionsIn(help.out);
    EXPECT_FALSE(options.empty()) << help.out;
    for (const std::string& option : options) {
      EXPECT_NE(page.find(option), std::string::npos) << option << " is not in the man page";
      if (!Have("bash") || option == "--help" || option == "--version") continue;
      // The keyed tool's options belong to a command: complete them there.
      std::string before = h.completeAfter;
      if (std::string(h.tool) == "arvolen-keyed")
        before = option == "--fixed" ? "check" : option == "--long-descriptions" ? "rebuild" : before;
      if (std::string(h.tool) == "arvolen" && h.args == "--help" && option != "--drive" && option != "--undo")
        continue;  // the subcommands' options, completed after their command above
      const std::string words = std::string(h.tool) + " " + before + (before.empty() ? "" : " ") + "--";
      ShellRun done = Shell("bash -c 'source \"" + Path(std::string("share/bash-completion/completions/") + h.tool) +
                            "\"; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                            "compopt() { :; }; _" + std::string(h.tool == std::string("arvolen") ? "arvolen" :
                            h.tool == std::string("arvolen-mkhost") ? "arvolen_mkhost" : "arvolen_keyed") +
                            "; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
      EXPECT_NE(("\n" + done.out).find("\n" + option + "\n"), std::string::npos)
          << option << " is not completed after \"" << words << "\": " << done.out;
    }
  }
}

TEST_F(Installed, ManPagesRenderWithoutWarnings) {
  if (!Have("groff")) GTEST_SKIP() << "groff is not installed: the man pages were not rendered";
  struct Page {
    const char* tool;
    std::vector<std::string> mustShow;
  } pages[] = {
      {"arvolen",
       {"SYNOPSIS", "OPTIONS", "ENVIRONMENT", "EXIT STATUS", "FILES", "EXAMPLES", "PLAN FILES",
        "arvolen plan FILE", "arvolen check", "arvolen --undo", "move AREAS after N",
        "order AREAS", "arvolen4.log", "NO_COLOR", "F1", "F2"}},
      {"arvolen-mkhost", {"SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "--records"}},
      {"arvolen-keyed",
       {"SYNOPSIS", "EXIT STATUS", "FILES", "EXAMPLES", "check", "dump", "rebuild [--long-descriptions] BASE"}},
  };
  for (const Page& page : pages) {
    const std::string file = "'" + Path(std::string("share/man/man1/") + page.tool + ".1.gz") + "'";
    ShellRun warnings = Shell("gzip -dc " + file + " | groff -t -man -Tutf8 -ww -z");
    EXPECT_EQ(warnings.code, 0) << page.tool;
    EXPECT_EQ(warnings.out, "") << page.tool;
    // Plain text, as a reader sees it, without the overstrike of bold.
    ShellRun text = Shell("gzip -dc " + file + " | groff -t -man -Tutf8 -P-cbou");
    EXPECT_EQ(text.code, 0) << page.tool;
    for (const std::string& s : page.mustShow)
      EXPECT_NE(text.out.find(s), std::string::npos) << page.tool << ": " << s;
  }
}

// The tools a package build needs; the first one missing, or null.
const char* MissingPackageTool() {
  for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps"})
    if (!Have(tool)) return tool;
  return nullptr;
}

// Builds the Debian package of the build into out; its path, empty (with
// cpack's words in log) when none came.
std::string BuildPackage(const TempDir& out, std::string& log) {
  ShellRun pack = Shell("cpack --config '" + BuildDir() + "/CPackConfig.cmake' -G DEB -B '" + out.path() + "'");
  log = pack.out;
  ShellRun arch = Shell("dpkg --print-architecture");
  const std::string debFile =
      out.path() + "arvolen_" ARVOLEN_VERSION "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb";
  return pack.code == 0 && IsFile(debFile) ? debFile : std::string();
}

TEST(Package, DebianPackageDependsOnRunTimeLibrariesOnly) {
  if (const char* tool = MissingPackageTool()) GTEST_SKIP() << tool << " is not installed: no package was built";
  TempDir out;
  std::string log;
  const std::string debFile = BuildPackage(out, log);
  ASSERT_FALSE(debFile.empty()) << log;

  ShellRun info = Shell("dpkg-deb -I '" + debFile + "'");
  ASSERT_EQ(info.code, 0) << info.out;
  EXPECT_NE(info.out.find(" Package: arvolen\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find(" Version: " ARVOLEN_VERSION "\n"), std::string::npos) << info.out;
  const size_t at = info.out.find(" Depends: ");
  ASSERT_NE(at, std::string::npos) << info.out;
  const std::string depends = info.out.substr(at, info.out.find('\n', at) - at);
  for (const char* lib : {"libc6", "libncursesw6", "libstdc++6"})
    EXPECT_NE(depends.find(lib), std::string::npos) << depends;
  for (const char* tool : {"-dev", "cmake", "g++", "gtest", "benchmark", "sqlite", "ninja"})
    EXPECT_EQ(depends.find(tool), std::string::npos) << depends;

  ShellRun contents = Shell("dpkg-deb -c '" + debFile + "'");
  for (const char* file : {"./usr/bin/arvolen\n", "./usr/bin/arvolen-keyed\n",
                           "./usr/share/man/man1/arvolen.1.gz\n", "./usr/share/doc/arvolen/copyright\n"})
    EXPECT_NE(contents.out.find(file), std::string::npos) << file;
}

// Debian's own checker finds nothing to say against the package: no error
// and no warning (its notes on hardening are informational).
TEST(Package, LintianFindsNoErrorsOrWarnings) {
  if (const char* tool = MissingPackageTool()) GTEST_SKIP() << tool << " is not installed: no package was built";
  if (!Have("lintian")) GTEST_SKIP() << "lintian is not installed (apt-get install lintian): the package was not checked";
  TempDir out;
  std::string log;
  const std::string debFile = BuildPackage(out, log);
  ASSERT_FALSE(debFile.empty()) << log;
  ShellRun lint = Shell("lintian --fail-on error,warning '" + debFile + "'");
  EXPECT_EQ(lint.code, 0) << lint.out;
  for (const char* tag : {"\nE: ", "\nW: "})
    EXPECT_EQ(("\n" + lint.out).find(tag), std::string::npos) << lint.out;
}

// make run makes its demo host when there is none, and keeps one the
// program has changed, however recent arvolen-mkhost is (a second make
// run after a rebuild used to make it again, which mkhost refuses).
TEST(MakeRun, MakesTheDemoHostOnlyWhenItIsMissing) {
  if (!Have("make")) GTEST_SKIP() << "make is not installed";
  TempDir dir;
  const std::string host = dir.path() + "host";
  // -n prints the commands without running them, so the first call leaves no host behind and the
  // test makes the directory itself.
  const std::string dryRun = "make -n -C '" ARVOLEN_SOURCE_DIR "' run DEMO_HOST='" + host + "'";
  ShellRun missing = Shell(dryRun);
  ASSERT_EQ(missing.code, 0) << missing.out;
  EXPECT_NE(missing.out.find("arvolen-mkhost " + host), std::string::npos) << missing.out;
  ASSERT_EQ(::mkdir(host.c_str(), 0755), 0);
  // Older than any arvolen-mkhost that can be built.
  ASSERT_EQ(Shell("touch -d 1990-01-01 '" + host + "/MAKEWILD.DAT'").code, 0);
  // The same command now finds the data file: its age must not bring arvolen-mkhost back, while
  // the program is still started.
  ShellRun present = Shell(dryRun);
  ASSERT_EQ(present.code, 0) << present.out;
  EXPECT_EQ(present.out.find("arvolen-mkhost " + host), std::string::npos) << present.out;
  EXPECT_NE(present.out.find("../release/arvolen"), std::string::npos) << present.out;
}

}  // namespace
