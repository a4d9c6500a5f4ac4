// arvolen-fuzz-seeds: writes the seed corpora of the fuzz targets.
//
//   arvolen-fuzz-seeds DIR
//
// A small demo host (the demo generator's) is written to a temporary
// directory, and its sound files become the seeds: DIR/<target>/<name>, each
// in the form its target reads (see support.h and each fuzz_*.cc). The DIA
// seeds come from real openings: a station table of a keyed file open for
// network use, and before-image journals caught in the middle of changes in
// save mode. The same build always writes the same seeds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/filedbrecord.h"
#include "keyed/engine.h"
#include "platform/faultfs.h"
#include "mkhost/lib/demohost.h"
#include "support.h"

namespace {

std::string out_dir;
std::string tmp_dir;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "arvolen-fuzz-seeds: %s\n", what.c_str());
  std::exit(1);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) Die("cannot write " + path);
}

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = out_dir + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  Write(dir + "/" + name, bytes);
}

std::string Word(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

void HostSeeds(const std::string& host) {
  const char* files[] = {"MAKEWILD.DAT", "FILEAREA.DAT", "FILEAREA.IX", "FILEAREA.UX",
                         "SECLEVEL.DAT", "CONFDESC.DAT", "GROUPS.DAT",  "NODEINFO.DAT"};
  std::vector<std::string> parts;
  for (const char* f : files) parts.push_back(Read(host + "/" + f));
  // Edits: a file-count change, flags per area, then moves.
  const struct {
    const char* name;
    std::string edits;
  } runs[] = {
      {"unchanged", Word(0)},
      {"deletes", Word(uint16_t(-3)) + std::string("\1\0\2\0\0\1\0\0\2\0\0\0", 12)},
      {"moves", Word(0) + std::string(12, '\0') + std::string("\3\0\7\1\11\4", 6)},
      {"mixed", Word(5) + std::string("\0\1\0\2\0\0\0\1\0\0\0\0", 12) + std::string("\2\10\5\0", 4)},
  };
  for (const auto& r : runs) {
    std::vector<std::string> all = parts;
    all.push_back(r.edits);
    Seed("fuzz_hostfiles", r.name, fuzz::JoinFiles(all));
  }
}

// The records of a file database, in the order of its file-name index.
std::vector<std::string> Records(const std::string& base) {
  std::vector<std::string> recs;
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, base, {.readOnly = true});
  if (!EngineOk) Die("cannot open " + base);
  ClearKeyPosition(kf, 2);
  std::string key;
  int32_t ref = 0;
  for (;;) {
    NextKey(kf, 2, ref, key);
    if (!EngineOk) break;
    FileDbRecord r;
    uint16_t len = sizeof r.bytes;
    GetVariableRecord(kf, ref, r.bytes, len);
    if (EngineOk) recs.emplace_back(reinterpret_cast<const char*>(r.bytes), len);
  }
  CloseKeyedFile(kf);
  return recs;
}

void DatabaseSeeds(const std::string& host, const DemoHostSummary& summary) {
  const std::string db = host + "/FILEDB/";
  std::vector<std::string> names = {"ALLFILES"};
  names.insert(names.end(), summary.groupNames.begin(), summary.groupNames.end());
  for (const std::string& name : names) {
    const std::string base = db + name;
    if (::access((base + ".DAT").c_str(), F_OK) != 0) continue;
    const std::string dat = Read(base + ".DAT"), ix = Read(base + ".IX"), qx = Read(base + ".QX");
    // One real file database as the keyed target's raw input; its index
    // is as long as four full pages, whatever the records.
    if (name == "ALLFILES") Seed("fuzz_keyed", name, std::string(1, '\0') + fuzz::JoinFiles({dat, ix}));
    std::string texts;
    for (const char* t : {"OS/2 e-mail $100 utilities", "GAME.ZIP shareware DOOM", "ZIPPER zip Zip"})
      texts += Word(uint16_t(texts.size() + 7)) + char(std::string(t).size()) + t;
    Seed("fuzz_keywords", name, fuzz::JoinFiles({fuzz::CompactKeywordIndex(qx), texts}));
    const std::vector<std::string> recs = Records(base);
    for (size_t i = 0; i + 1 < recs.size() && i < 8; i += 2) {
      const std::string n = name + "-" + std::to_string(i);
      Seed("fuzz_filedb", n, std::string(1, '\1') + fuzz::JoinFiles({recs[i], recs[i + 1]}));
      Seed("fuzz_filedb", n + "-long", std::string(1, '\3') + fuzz::JoinFiles({recs[i]}));
    }
  }
  Seed("fuzz_keywords", "new-index", fuzz::JoinFiles({"", Word(1) + "\x0b" + "HELLO WORLD"}));
  for (int sound = 0; sound < fuzz::KeyedSampleKinds; ++sound) {
    Seed("fuzz_keyed", "sound-" + std::to_string(sound), std::string{'\1', char(sound)});
    // The two smallest also as raw files, the first read only too.
    if (sound > 1) continue;
    const std::string base = std::string(tmp_dir) + "/S";
    if (!fuzz::BuildKeyedSample(base, sound)) Die("cannot make " + base);
    const std::string files = fuzz::JoinFiles({Read(base + ".DAT"), Read(base + ".IX")});
    Seed("fuzz_keyed", "sample-" + std::to_string(sound), std::string(1, '\0') + files);
    if (sound == 0) Seed("fuzz_keyed", "sample-0-read-only", std::string(1, '\2') + files);
  }
}

// Builds a keyed file like the DIA target's own at base.
void BuildKeyedFile(const std::string& base) {
  if (!fuzz::BuildSmallKeyedFile(base)) Die("cannot make " + base);
}

std::string dia_base;
int writes_seen = 0, catch_at = 0;
std::string caught;

// The DIA seed: mode, then the DIA, data and index files as they are now.
std::string Snapshot(char mode) {
  return std::string(1, mode) +
         fuzz::JoinFiles({Read(dia_base + ".DIA"), Read(dia_base + ".DAT"), Read(dia_base + ".IX")});
}

void CatchJournal() {
  if (++writes_seen == catch_at) caught = Snapshot('\2');
}

void DiaSeeds(const std::string& dir) {
  dia_base = dir + "/F";
  BuildKeyedFile(dia_base);
  // A station table, as the host's nodes leave it while they work.
  KeyedFile* kf = nullptr;
  OpenKeyedFile(kf, dia_base, {.net = true});
  if (!EngineOk) Die("cannot open for network use");
  Seed("fuzz_dia", "station-table", Snapshot('\1'));
  Seed("fuzz_dia", "station-table-shared", Snapshot('\5'));
  CloseKeyedFile(kf);
  Seed("fuzz_dia", "no-dia", std::string(1, '\1'));
  // Journals caught in the middle of changes in save mode: at every write
  // of the changes, each distinct journal once.
  std::vector<std::string> journals;
  for (int at = 1; at <= 40 && journals.size() < 8; ++at) {
    ::unlink((dia_base + ".DIA").c_str());
    BuildKeyedFile(dia_base);
    OpenKeyedFile(kf, dia_base, {.save = true});
    if (!EngineOk) Die("cannot open in save mode");
    writes_seen = 0;
    catch_at = at;
    caught.clear();
    {
      ScopedFaults counting(ScopedFaults::Layer::Dos);
      counting.faults().SetHook([](FileOp op, const std::string&) {
        if (op == FileOp::Write) CatchJournal();
        return 0;
      });
      std::vector<uint8_t> bytes(100, 'j');
      for (int i = 0; i < 4; ++i) {
        int32_t ref = 0;
        AddVariableRecord(kf, ref, bytes.data(), 100);
        AddKey(kf, 1, ref, "J" + std::to_string(i));
      }
    }
    CloseKeyedFile(kf);
    const std::string dia = caught.empty() ? std::string() : caught.substr(1, caught.find(fuzz::FileSeparator) - 1);
    if (dia.size() <= 1 || std::find(journals.begin(), journals.end(), dia) != journals.end()) continue;
    journals.push_back(dia);
    Seed("fuzz_dia", "journal-" + std::to_string(at), caught);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arvolen-fuzz-seeds DIR\n");
    return 2;
  }
  out_dir = argv[1];
  ::mkdir(out_dir.c_str(), 0755);
  char tmpl[] = "/tmp/arvolen-seeds-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) Die("cannot make a temporary directory");
  tmp_dir = tmpl;
  const std::string host = std::string(tmpl) + "/host";

  DemoHostOptions o;
  o.areas = 12;
  o.groups = 1;
  o.secLevels = 3;
  o.conferences = 3;
  o.secLevelMapCount = 12;
  o.filesPerArea = 0;
  o.fileRecords = 24;
  o.writeRecordFiles = false;
  std::string error;
  DemoHostSummary summary;
  if (!WriteDemoHost(host, o, error, &summary)) Die(error);
  HostSeeds(host);
  InitEngine(2, 0x40000000, 0);
  DatabaseSeeds(host, summary);
  DiaSeeds(tmpl);
  ExitEngine();
  std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
  return 0;
}
