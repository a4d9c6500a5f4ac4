// arvolen-keyed rebuild on generated hosts: after a writer was killed in
// the middle of its changes (10010), after a record was damaged, while
// another station holds the database, and killed itself at each point
// between writing the new files and putting them in place.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "db/dump.h"
#include "db/filedatabase.h"
#include "db/filedbrecord.h"
#include "db/rebuild.h"
#include "keyed/engine.h"
#include "platform/bytes.h"
#include "support/db_fixtures.h"
#include "support/demohost_fixture.h"
#include "support/host_presets.h"
#include "support/program_run.h"

namespace {

// Damages the ALLFILES database of a generated host, by a killed process, a changed byte or an
// appended section, and runs the arvolen-keyed commands on it. The usual path is to take the
// sorted dump, do the damage, rebuild, and compare a second dump with the first, while
// ExpectEveryKey looks the result up through the engine. References are cut from the dump lines,
// so records compare by content and not by their place in the file. Processes that are to die or
// to hold the database open are forked, which keeps their engine state out of the test's own.
std::string Base(const DemoHostDir& host) { return host.path() + "FILEDB/ALLFILES"; }

// The dump's record lines without their references, sorted.
std::vector<std::string> Records(const std::string& base) {
  const ProgramRun r = RunBuilt("arvolen-keyed", {"dump", base});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    // A record line starts with its reference, as in "#17 rest"; the cut behind the first space
    // leaves "rest". Other lines of the dump are skipped.
    if (!line.empty() && line[0] == '#') lines.push_back(line.substr(line.find(' ') + 1));
    at = end + 1;
  }
  // Callers compare whole lists and search them by halves, and both need one fixed order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Makes the same cut as Records, so that a line the writer process formats itself can be matched
// with one from the dump program.
std::string Strip(const std::string& dumpLine) { return dumpLine.substr(dumpLine.find(' ') + 1); }

// Joins the three files of the database into one string, so that a single comparison shows whether
// a run has touched them.
std::string Files(const DemoHostDir& host) {
  std::string all;
  for (const char* ext : {".DAT", ".IX", ".QX"}) all += host.dir().Read(std::string("FILEDB/ALLFILES") + ext) + "|";
  return all;
}

FileDatabaseOptions Options(const DemoHostDir& host, bool net = false) {
  FileDatabaseOptions o;
  o.nodeInfoFile = host.path() + "NODEINFO.DAT";
  o.net = net;
  return o;
}

// Every record reachable by index 2 can be found by each of its four keys.
void ExpectEveryKey(const std::string& base) {
  ScopedEngine engine;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, {.readOnly = true});
  ASSERT_TRUE(EngineOk && kf) << EngineError;
  // The walk has to start before the first entry of index 2.
  ClearKeyPosition(kf, 2);
  int records = 0;
  for (;;) {
    int32_t ref = 0;
    std::string key;
    NextKey(kf, 2, ref, key);
    // Running past the last entry clears EngineOk, and that is what ends the walk.
    if (!EngineOk) break;
    FileDbRecord rec;
    uint16_t length = uint16_t(FileDbFormat::MaxRecordLength);
    GetVariableRecord(kf, ref, rec.bytes, length);
    ASSERT_TRUE(EngineOk);
    // The keys are computed from the record just read and looked up together with its reference,
    // so an index entry that points to another record does not count.
    for (uint16_t k = 1; k <= 4; ++k) EXPECT_TRUE(KeyExists(kf, k, ref, FileDbKey(rec, k))) << "record " << ref << " key " << k;
    ++records;
  }
  CloseKeyedFile(kf);
  // Without this an empty index would pass, as the loop would have checked nothing.
  EXPECT_GT(records, 0);
}

// The child changes the database and reports the changes through a pipe; the parent applies the
// same changes to its list from before. After the rebuild the dump must equal that list, although
// the child never closed the database.
TEST(Rebuild, AfterAWriterKilledMidChangeKeepsEveryRecordWithItsKeys) {
  DemoHostDir host(HostPreset::OneDatabase());
  const std::string base = Base(host);
  std::vector<std::string> expected = Records(base);
  int pipeFd[2];
  ASSERT_EQ(::pipe(pipeFd), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The writer: adds, rewrites and deletes records, and dies before it
    // closes the database. It reports each change it completed.
    ::close(pipeFd[0]);
    // Written straight to the pipe without a buffer of the process, so the text already sent
    // outlives the kill.
    auto say = [&](const std::string& text) { (void)!::write(pipeFd[1], text.data(), text.size()); };
    InitEngine(0, 0x40000000, 0);
    FileDatabase db;
    // An ordinary exit makes the parent's check for a death by signal fail, so a database that
    // does not open cannot pass as a crash.
    if (!db.Init(base, Options(host))) ::_exit(3);
    // Eight references are collected before anything changes, so the walk is not disturbed.
    // Records 0 to 2 are deleted below, 3 and 4 rewritten, and 5 to 7 left alone.
    std::vector<int32_t> refs;
    int32_t ref = 0;
    std::string key;
    db.ClearKey(2);
    while (refs.size() < 8 && db.NextEntry(2, ref, key)) refs.push_back(ref);
    for (int i = 3; i < 5; ++i) {
      FileDbRecord rec, changed;
      db.GetRec(refs[size_t(i)], &rec);
      changed = rec;
      changed.SetDescription("Rewritten by the writer " + std::to_string(i));
      // 700 characters do not fit into one section, so the rewritten record has to spread over
      // several.
      changed.SetLongDescription(std::string(700, char('a' + i)));
      if (db.Modify(&rec, &changed))
        say("-" + Strip(DumpLine(refs[size_t(i)], rec)) + "\n+" + Strip(DumpLine(refs[size_t(i)], changed)) + "\n");
    }
    // The long descriptions have 0, 400, 800 and 1200 characters, so the new records range from
    // short ones to ones that need several sections.
    for (int i = 0; i < 4; ++i) {
      FileDbRecord rec = MakeFileRecord(uint16_t(1 + i), "WRITER" + std::to_string(i) + ".ZIP", "Added",
                                        std::string(size_t(400 * i), 'x'));
      int32_t added = 0;
      if (db.Add(added, &rec)) say("+" + Strip(DumpLine(added, rec)) + "\n");
    }
    // Deleted last, so that their sections are still free at the kill:
    // only their links tell, as the header was not written since.
    for (int i = 0; i < 3; ++i) {
      FileDbRecord rec;
      db.GetRec(refs[size_t(i)], &rec);
      say("-" + Strip(DumpLine(refs[size_t(i)], rec)) + "\n");
      db.Delete(&rec);
    }
    ::raise(SIGKILL);
  }
  ::close(pipeFd[1]);
  // Reading ends when the child is dead, because the parent has closed its own writing end; with
  // that still open the read would wait for ever. The pipe is emptied before waitpid so that a
  // full one cannot block the child.
  std::string changes;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeFd[0], buf, sizeof buf)) > 0) changes.append(buf, size_t(n));
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was to be killed";
  for (size_t at = 0; at < changes.size();) {
    const size_t end = changes.find('\n', at);
    // The first character is the sign and the rest is the record. For "-abc" at position 0 the
    // line ends at 4, so 3 characters are taken from position 1 and the next line starts at 5.
    const std::string line = changes.substr(at + 1, end - at - 1);
    if (changes[at] == '-') {
      auto it = std::find(expected.begin(), expected.end(), line);
      // Erasing needs a valid position, so a reported record that is not in the list ends the
      // test. One copy is removed at a time, which keeps the count right for equal lines.
      ASSERT_NE(it, expected.end()) << line;
      expected.erase(it);
    } else {
      expected.push_back(line);
    }
    at = end + 1;
  }
  // Added lines went to the end, while Records returns a sorted list.
  std::sort(expected.begin(), expected.end());

  // Shows first that the kill left the state this test is about: the check fails because of the
  // modified flag.
  const ProgramRun refused = RunBuilt("arvolen-keyed", {"check", base});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("modified flag"), std::string::npos) << refused.out;

  const ProgramRun r = RunBuilt("arvolen-keyed", {"rebuild", base});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("rebuilt with " + std::to_string(expected.size()) + " records and its keyword index, 0 left out"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("no problems found"), std::string::npos) << r.out;
  // The three deleted records are named as freed since the header was written.
  int freed = 0;
  for (size_t at = r.out.find("freed after the header"); at != std::string::npos; at = r.out.find("freed after the header", at + 1))
    ++freed;
  EXPECT_GE(freed, 3) << r.out;
  EXPECT_EQ(Records(base), expected);
  ExpectEveryKey(base);
  const ProgramRun check = RunBuilt("arvolen-keyed", {"check", base});
  EXPECT_EQ(check.code, 0) << check.out;
  // The new files are built under this second name, and none may stay behind after success.
  EXPECT_FALSE(host.dir().Exists("FILEDB/ALLFILES_RB.DAT"));
}

class RebuildKilled : public ::testing::TestWithParam<const char*> {};

// The data file is put in place last. A kill before that leaves the old one, whose set flag makes
// the check refuse the database even if the indexes beside it are already new; a kill after it
// leaves a complete new database.
TEST_P(RebuildKilled, LeavesTheOldFilesUntilTheDataFileIsInPlace) {
  const std::string stage = GetParam();
  DemoHostDir host(HostPreset::OneDatabase());
  const std::string base = Base(host);
  const std::vector<std::string> records = Records(base);
  // A crash without save mode: the data header's modified flag stays set.
  std::string dat = host.dir().Read("FILEDB/ALLFILES.DAT");
  // Byte 20 of the data file is the modified flag in its header.
  dat[20] = 1;
  host.dir().Write("FILEDB/ALLFILES.DAT", dat);
  // Taken after the flag was set, so the flag is part of the state that must be kept.
  const std::string before = Files(host);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // The hook is set in the child alone, so it has no effect on the test process or on the
    // programs it starts later.
    SetRebuildStageHook([&](const std::string& at) {
      if (at == stage) ::raise(SIGKILL);
    });
    RebuildResult result;
    std::string error;
    // If the stage is never reported, the rebuild returns, the child exits normally and the
    // parent's check for a signal fails.
    RebuildFileDatabase(base, RebuildOptions{}, result, error);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the rebuild was to be killed at " << stage;

  const std::string after = Files(host);
  if (stage == "data file in place") {
    EXPECT_EQ(RunBuilt("arvolen-keyed", {"check", base}).code, 0);
    EXPECT_EQ(Records(base), records);
  } else {
    // The old data file decides: it opens (or rather refuses) as before.
    EXPECT_EQ(host.dir().Read("FILEDB/ALLFILES.DAT"), dat);
    // At this stage no file has been replaced yet, so all three must be unchanged. At the next two
    // an index may already be the new one, and just the data file is compared.
    if (stage == "new files flushed") {
      EXPECT_EQ(after, before);
    }
    const ProgramRun check = RunBuilt("arvolen-keyed", {"check", base});
    EXPECT_NE(check.out.find("modified flag"), std::string::npos) << check.out;
  }
  // A second run has to succeed from whatever the kill left, be it new files not yet in place, a
  // mix of old and new, or a finished database.
  const ProgramRun again = RunBuilt("arvolen-keyed", {"rebuild", base});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  EXPECT_EQ(Records(base), records);
  ExpectEveryKey(base);
}

INSTANTIATE_TEST_SUITE_P(Stages, RebuildKilled,
                         ::testing::Values("new files flushed", "keyword index in place", "index in place",
                                           "data file in place"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain spaces, so each one is dropped and the
                           // letter after it raised: "index in place" becomes "IndexInPlace".
                           std::string name;
                           bool upper = true;
                           for (const char* p = info.param; *p; ++p) {
                             if (*p == ' ') {
                               upper = true;
                               continue;
                             }
                             name += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
                             upper = false;
                           }
                           return name;
                         });

TEST(Rebuild, LeavesOutARecordThatCannotBeReadAndSaysSo) {
  DemoHostDir host(HostPreset::OneDatabase());
  const std::string base = Base(host);
  const std::vector<std::string> records = Records(base);
  const ProgramRun dump = RunBuilt("arvolen-keyed", {"dump", base});
  // For a dump that starts with "#17 " the space is at 3, so 2 characters from position 1 give the
  // reference 17.
  const int32_t ref = std::stoi(dump.out.substr(1, dump.out.find(' ') - 1));
  // The first section's length word claims more than a section holds.
  std::string dat = host.dir().Read("FILEDB/ALLFILES.DAT");
  // A section ends with its length word and a link of 4 bytes, so the word lies 6 bytes before the
  // next section. Section ref starts at ref times the section length, as the header takes up
  // section 0.
  PutU16(reinterpret_cast<uint8_t*>(dat.data()) + size_t(ref + 1) * FileDbFormat::SectionLength - 6, 400);
  host.dir().Write("FILEDB/ALLFILES.DAT", dat);
  // The host's account owns the files; the new ones must stay its own.
  const bool root = ::geteuid() == 0;
  for (const char* ext : {".DAT", ".IX", ".QX"}) {
    const std::string path = base + ext;
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Giving files to another account needs root; without it the test checks the mode alone.
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
  }

  const ProgramRun r = RunBuilt("arvolen-keyed", {"rebuild", base});
  // Leaving a record out still counts as success; the output is where the loss is told.
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char* ext : {".DAT", ".IX", ".QX"}) {
    struct stat st;
    ASSERT_EQ(::stat((base + ext).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << ext;
    if (root) {
      EXPECT_EQ(st.st_uid, 65534u) << ext;
    }
  }
  EXPECT_NE(r.out.find("record " + std::to_string(ref) + ": section " + std::to_string(ref) +
                       " claims 400 bytes; left out"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> now = Records(base);
  EXPECT_EQ(now.size() + 1, records.size());
  // One line fewer, and each remaining line known from before, means that the other records came
  // through unchanged. The search needs the sorted order Records provides.
  for (const std::string& line : now) EXPECT_TRUE(std::binary_search(records.begin(), records.end(), line)) << line;
  EXPECT_EQ(RunBuilt("arvolen-keyed", {"check", base}).code, 0);
  ExpectEveryKey(base);
}

TEST(Rebuild, OnAFileSystemTooSmallForTheNewFilesFailsAndKeepsTheOldOnes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  DemoHostDir host(HostPreset::OneDatabase());
  TempDir mnt;
  std::string files[3];
  size_t total = 0;
  const char* ext[] = {".DAT", ".IX", ".QX"};
  for (int i = 0; i < 3; ++i) total += (files[i] = host.dir().Read(std::string("FILEDB/ALLFILES") + ext[i])).size();
  // Set in the copy that is both written to the small file system and compared at the end. It
  // changes no size, so the total stays right.
  files[0][20] = 1;  // left open by a crash
  // Room for the old files and half a new data file.
  const std::string size = "size=" + std::to_string(total + files[0].size() / 2);
  if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, size.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Declared after the temporary directory, so it unmounts before that directory is removed, also
  // when an assertion leaves the test early.
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mnt.path()};
  for (int i = 0; i < 3; ++i) mnt.Write(std::string("ALLFILES") + ext[i], files[i]);

  const ProgramRun r = RunBuilt("arvolen-keyed", {"rebuild", mnt.File("ALLFILES")});
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("not rebuilt: cannot write"), std::string::npos) << r.err;
  // The rebuild ran out of room while writing the new files, so the old ones must still be there
  // byte for byte, with the unfinished new ones cleared away.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mnt.Read(std::string("ALLFILES") + ext[i]), files[i]) << ext[i];
  for (const char* e : ext) EXPECT_FALSE(mnt.Exists(std::string("ALLFILES_RB") + e)) << e;
}

TEST(Rebuild, OfTwoRecordsWithOneUniqueKeyKeepsTheFirstAndFreesTheOther) {
  DemoHostDir host(HostPreset::OneDatabase());
  const std::string base = Base(host);
  const std::vector<std::string> records = Records(base);
  // A record of one section, copied behind the last record of the file: a
  // second record with the same file name and area.
  std::string dat = host.dir().Read("FILEDB/ALLFILES.DAT");
  const size_t s = FileDbFormat::SectionLength;
  // 0 can mean that nothing was found, as section 0 is the header and the search starts at section
  // 1.
  size_t copy = 0;
  for (size_t at = s; at + s <= dat.size() && copy == 0; at += s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(dat.data()) + at;
    // No link to a further section and a length of just the fixed part: such a section is a whole
    // record, so copying it alone gives a complete second one.
    if (GetI32(p + s - 4) == 0 && GetU16(p + s - 6) == FileDbFormat::FixedLength && p[8] > 0 && p[8] <= 12) copy = at;
  }
  ASSERT_NE(copy, 0u);
  // The number the copy will get, taken before it is appended: a file of 10 sections has numbers 0
  // to 9, and the copy becomes 10.
  const int32_t copied = int32_t(dat.size() / s);
  dat += dat.substr(copy, s);
  host.dir().Write("FILEDB/ALLFILES.DAT", dat);

  const ProgramRun r = RunBuilt("arvolen-keyed", {"rebuild", base});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("record " + std::to_string(copied) + ": its key 1 "), std::string::npos) << r.out;
  // The record with the lower number keeps the key, and the message names it as the owner.
  EXPECT_NE(r.out.find("is record " + std::to_string(copy / s) + "'s; left out"), std::string::npos) << r.out;
  EXPECT_EQ(Records(base), records);
  const ProgramRun check = RunBuilt("arvolen-keyed", {"check", base});
  EXPECT_EQ(check.code, 0) << check.out;
}

TEST(Rebuild, RefusesWhileAnotherStationHasTheDatabaseOpen) {
  DemoHostDir host(HostPreset::OneDatabase());
  const std::string base = Base(host);
  // One pipe tells the parent that the database is open, the other keeps the child waiting until
  // the parent has finished its checks.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    InitEngine(2, 0x40000000, 0);
    FileDatabase db;
    if (!db.Init(base, Options(host, true))) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(done[0], &c, 1);
    db.Done();
    ExitEngine();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char c = 0;
  // Blocks until the child has opened the database. If opening fails, the child exits, its end of
  // the pipe closes and the read returns 0 instead of 1.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Taken while the other station has the database open, so whatever opening it changed is already
  // included.
  const std::string before = Files(host);
  const ProgramRun r = RunBuilt("arvolen-keyed", {"rebuild", base});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("has the database open"), std::string::npos) << r.err;
  EXPECT_EQ(Files(host), before);
  EXPECT_FALSE(host.dir().Exists("FILEDB/ALLFILES_RB.DAT"));
  (void)!::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The same command works once the station has closed the database, so the refusal was due to the
  // open database and not to its content.
  EXPECT_EQ(RunBuilt("arvolen-keyed", {"rebuild", base}).code, 0);
}

TEST(Rebuild, TheProgramsErrorFor10010NamesTheRebuild) {
  DemoHostDir host(HostPreset::OneDatabase());
  std::string dat = host.dir().Read("FILEDB/ALLFILES.DAT");
  // The same flag as in the killed rebuilds, this time met by the main program instead of
  // arvolen-keyed.
  dat[20] = 1;
  host.dir().Write("FILEDB/ALLFILES.DAT", dat);
  const ProgramRun r = RunBuilt("arvolen", {"plan", "-", "--home", host.path(), "--yes"}, host.path(), "move 2 after 5\n");
  // Refused before anything is written, with the mend.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Database ALLFILES is damaged (ALLFILES.DAT: modified flag is set"), std::string::npos) << r.err;
  // The error must give the whole command with the full path of this database, so that it can be
  // run as printed.
  EXPECT_NE(r.err.find("arvolen-keyed rebuild " + host.path() + "FILEDB/ALLFILES"), std::string::npos) << r.err;
}

}  // namespace
