// The demo host's file databases: planning the records, building them from
// a small vocabulary, storing them through FileDatabase and writing their
// files.
#include "mkhost/lib/filedbgen.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_set>

#include "db/filedatabase.h"
#include "keyed/engine.h"
#include "mkhost/lib/demorandom.h"
#include "platform/dosfile.h"
#include "platform/exit.h"

namespace {

// Fills the demo host's file databases in two stages. WriteDemoFileDatabases checks the options,
// groups the areas by database name and deals each record number to one area; FillDatabase then
// takes one database at a time, erases its old files, opens it new, and makes, stores and writes
// out the records of its areas. The engine has to run throughout the second stage, which
// EngineForGenerator sees to. Failures come back as false, and the exits thrown by the database
// layer are turned into the same kind of result.
constexpr int kMaxRecords = 2000000;

using Rng = DemoRandom;

const char* const kStems[] = {"DOOM",   "WOLF3D", "PKZ204G", "ARJ241A", "LHA213",  "QEDIT",
                              "TELIX",  "QMODEM", "4DOS",    "SCANV",   "TETRIS",  "CHESS",
                              "POKER",  "FONTS",  "MODEM",   "BBSLIST", "NODELIST", "GIFVIEW",
                              "SOUNDS", "TURBO",  "PASCAL",  "CLIPPER", "DBASE",   "LOTUS",
                              "SPACE",  "ZORK",   "HACK",    "EMPIRE",  "TRADE",   "STOCKS"};
const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "DOC", "COM", "ZOO"};
const char* const kTopics[] = {"Space",   "Arcade", "Adventure", "Puzzle", "Chess",  "Poker",
                               "Flight",  "Racing", "Modem",     "Disk",   "Screen", "Printer",
                               "Network", "Sound",  "Font",      "Virus",  "Text",   "Graphics"};
const char* const kKinds[] = {"game",   "utility", "editor", "viewer", "archiver",
                              "driver", "font",    "demo",   "patch",  "toolkit"};
const char* const kPeople[] = {"John Smith", "Mary Jones", "The Sysop", "Bob Miller",
                               "Ann Baker",  "Joe Walker", "Sue Taylor"};
const char* const kPhrases[] = {
    "Runs under DOS and OS/2.",
    "Send e-mail to the author for support.",
    "Registration is $100 for a site license.",
    "Don't forget to read the README file.",
    "Requires a 386 or better with 4MB RAM.",
    "Supports VGA, EGA and CGA displays.",
    "Upload of the month!",
    "Shareware -- register to remove the nag screen.",
    "Works with Hayes compatible modems up to 14400 bps.",
    "Includes full source code in Turbo Pascal.",
    "New version: fixes the printer bug of 1.2.",
    "Caf\x82 edition with accented letters.",
    "See FILE_ID.DIZ for details.",
    "#1 on the download list.",
};
const char* const kKeywords[] = {"GAME",  "UTILITY", "DOS",      "OS/2",  "WINDOWS",
                                 "ARCHIVE", "GRAPHICS", "SOUND", "MODEM", "BBS", "SHAREWARE"};

// The local directory for a DOS directory on drive C: of the demo host.
bool LocalDir(const std::string& hostDir, const std::string& dosPath, std::string& out) {
  if (dosPath.size() < 3 || (dosPath[0] != 'C' && dosPath[0] != 'c') || dosPath[1] != ':' ||
      dosPath[2] != '\\')
    return false;
  std::string rel = dosPath.substr(3);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  if (!rel.empty() && rel.back() != '/') rel += '/';
  out = hostDir + rel;
  return true;
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// A file name: a known stem or a made-up one, with an extension.
std::string FileNameFor(Rng& r) {
  // Five letters and a number up to 999 fill the eight characters of a DOS name exactly: NODELIST
  // with 999 becomes NODEL999. The last Cut matters only if a stem longer than eight is added to
  // the list.
  std::string stem = r.Pick(kStems);
  if (r.Percent(60)) stem = Cut(stem, 5) + std::to_string(r.Below(1000));
  return Cut(stem, 8) + "." + r.Pick(kExtensions);
}

// The record of one planned file (its name already chosen).
FileDbRecord MakeRecord(Rng& r, const DemoFileArea& area, const std::string& name, bool ownPath) {
  // Every draw moves r on, so adding, dropping or moving one changes what a given seed produces
  // for the rest of the record.
  FileDbRecord rec;
  // Bytes the program carries without interpreting them.
  for (size_t at : {4, 5, 6, 7}) rec.bytes[at] = uint8_t(r.Below(256));
  for (size_t at = 21; at < 36; ++at) rec.bytes[at] = uint8_t(r.Below(256));
  for (size_t at = 42; at < 48; ++at) rec.bytes[at] = uint8_t(r.Below(256));
  for (size_t at = 158; at < 162; ++at) rec.bytes[at] = uint8_t(r.Below(256));

  rec.SetFileName(name);
  rec.SetAreaNumber(uint16_t(area.number));
  std::string description = std::string(r.Pick(kTopics)) + " " + r.Pick(kKinds);
  if (r.Percent(40)) description += " v" + std::to_string(1 + r.Below(5)) + "." + std::to_string(r.Below(10));
  // The longest text the lists can give now, "Adventure archiver v5.9", has 23 characters; Cut
  // keeps the limit of 25 when longer words are added.
  rec.SetDescription(Cut(description, 25));
  if (r.Percent(50))
    rec.SetExtraText(std::string("Uploaded by ") + r.Pick(kPeople));
  else if (r.Percent(50))
    rec.SetExtraText("For the " + area.name + " area");
  // Upload date (a DOS date), size and download count: carried in keys 3 and 4.
  rec.SetKey3Word(uint16_t(((10 + r.Below(6)) << 9) | ((1 + r.Below(12)) << 5) | (1 + r.Below(28))));
  rec.SetKey3Long(int32_t(100 + r.Below(2000000)));
  rec.SetKey4Long(int32_t(r.Below(500)));
  // Four records in ten get one to six phrases, and a phrase may repeat. The line break goes
  // between phrases only; FileText adds the one after the last.
  if (r.Percent(40)) {
    std::string text;
    const uint32_t lines = 1 + r.Below(6);
    for (uint32_t i = 0; i < lines; ++i) {
      if (i > 0) text += "\r\n";
      text += r.Pick(kPhrases);
    }
    rec.SetLongDescription(text);
  }
  // Half the records draw a count from 0 to 6, so a little over half end up with no keywords.
  // Keyword positions start at 1, and one word can be drawn twice.
  const uint32_t keywords = r.Percent(50) ? r.Below(7) : 0;
  for (uint32_t k = 1; k <= keywords; ++k) rec.SetKeyword(int(k), r.Pick(kKeywords));
  // Records with their own path never carry either flag, and the short circuit skips the draw for
  // them as well. Any other record can get both.
  uint16_t flags = 0;
  if (!ownPath && r.Percent(4)) flags |= FileDbFormat::FlagCdRom;
  if (!ownPath && r.Percent(2)) flags |= FileDbFormat::FlagOffline;
  rec.SetFlags(flags);
  if (ownPath) rec.SetFilePath(DemoUploadsPath);
  return rec;
}

bool WriteFile(const std::string& path, const std::string& text, std::string& error) {
  // Binary mode keeps the \r\n of the text as it is. A failed open leaves the stream in error, so
  // the test after writing catches that too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::string FileText(const FileDbRecord& rec) {
  std::string text = rec.FileName() + " - " + rec.Description() + "\r\n";
  if (rec.LongDescLength() > 0) text += rec.LongDescription() + "\r\n";
  return text;
}

// Removes the files of a database so that it is created new.
void EraseDatabase(const std::string& base) {
  // The outcome of DosErase is not looked at: a database that does not exist yet has nothing to
  // remove.
  for (const char* ext : {".DAT", ".IX", ".QX", ".DIA"}) DosErase(base + ext);
}

// How the work is divided. areasOf gives, for each database name, indexes into the areas list;
// recordsOf runs parallel to that list and holds record numbers in ascending order, each number in
// exactly one area.
struct Plan {
  // Record numbers (0..records-1) by area index, for each database.
  std::map<std::string, std::vector<size_t>> areasOf;
  std::vector<std::vector<int32_t>> recordsOf;  // by area index
};

// Keeps the engine running for its own lifetime. It starts the engine only when nobody else has,
// and stops only what it started, so a caller's running engine survives the call. The destructor
// asks again because the engine may have ended in between.
class EngineForGenerator {
 public:
  EngineForGenerator() : started_(!EngineStarted()) {
    if (started_) InitEngine(0, 0x40000000, 0);
  }
  ~EngineForGenerator() {
    if (started_ && EngineStarted()) ExitEngine();
  }

 private:
  bool started_;
};

// Stores the records of one database and writes their files.
bool FillDatabase(const std::string& base, const std::vector<size_t>& areaIndexes,
                  const std::vector<DemoFileArea>& areas, const Plan& plan,
                  const FileDbGenOptions& o, std::string& error, int32_t& written) {
  EraseDatabase(base);
  FileDatabaseOptions dbo;
  dbo.save = o.save;
  dbo.net = o.net;
  dbo.indexLongDescriptions = o.indexLongDescriptions;
  dbo.nodeInfoFile = o.nodeInfoFile;
  FileDatabase db;
  if (!db.Init(base, dbo)) {
    error = "cannot create the file database " + base;
    return false;
  }
  std::string uploads;
  if (o.writeFiles && !LocalDir(o.hostDir, DemoUploadsPath, uploads)) return false;
  // From here on, errors break out of the loops instead of returning, so that db.Done() still
  // runs.
  bool ok = true;
  for (size_t a : areaIndexes) {
    const DemoFileArea& area = areas[a];
    std::string dir;
    if (o.writeFiles) {
      if (!LocalDir(o.hostDir, area.dosPath, dir)) {
        error = "area " + std::to_string(area.number) + ": " + area.dosPath + " is not on drive C:";
        ok = false;
        break;
      }
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
    }
    // Names are kept apart per area, because an area's files share one directory; the same name in
    // another area is fine.
    std::unordered_set<std::string> taken;
    for (int32_t n : plan.recordsOf[a]) {
      // Each record has its own generator, so its draws do not depend on how many draws other
      // records made. With seed 1, record 5 starts from 0x100000001B8. The multiplication may wrap
      // around, which is well defined for unsigned numbers.
      Rng r(o.seed * 0x100000001B3ull + uint64_t(n));
      // Records in their own directory get a name of their own; the others
      // draw from names that recur across areas.
      const bool ownPath = r.Percent(5);
      std::string name = ownPath ? std::string("UP").append(std::to_string(n)).append(".ZIP")
                                 : FileNameFor(r);
      // After eight more draws the loop gives up and the record number makes the name, such as
      // F1234.ZIP, which no stem in the list can produce. This bounds the work in an area with
      // very many records.
      for (int tries = 0; taken.count(name) && tries < 8; ++tries) name = FileNameFor(r);
      if (taken.count(name)) name = std::string("F").append(std::to_string(n)).append(".ZIP");
      taken.insert(name);
      const FileDbRecord rec = MakeRecord(r, area, name, ownPath);
      int32_t ref = 0;
      // A record the database does not take gets no file and is not counted, so the total can be
      // lower than the number asked for.
      if (!db.Add(ref, &rec)) continue;
      ++written;
      if (o.writeFiles && !WriteFile((ownPath ? uploads : dir) + name, FileText(rec), error)) {
        ok = false;
        break;
      }
    }
    if (!ok) break;
  }
  db.Done();
  return ok;
}

}  // namespace

bool WriteDemoFileDatabases(const std::string& dbDirIn, const std::vector<DemoFileArea>& areas,
                            const FileDbGenOptions& o, std::string& error, int32_t& recordsWritten) {
  // Cleared before the checks, so that a caller sees 0 after an early failure.
  recordsWritten = 0;
  if (o.records < 0 || o.records > kMaxRecords) {
    error = "the number of file records must be from 0 to " + std::to_string(kMaxRecords);
    return false;
  }
  // Without areas, Below(0) would give 0 and the dealing further down would index an empty list.
  if (o.records > 0 && areas.empty()) {
    error = "file records need at least one file area";
    return false;
  }
  if (!DosFileExists(o.nodeInfoFile)) {
    error = "NODEINFO.DAT not found: " + o.nodeInfoFile;
    return false;
  }
  std::string hostDir = o.hostDir;
  if (!hostDir.empty() && hostDir.back() != '/') hostDir += '/';
  if (o.writeFiles && hostDir.empty()) {
    error = "no host directory for the files";
    return false;
  }
  FileDbGenOptions options = o;
  options.hostDir = hostDir;
  if (o.writeFiles) {
    // The uploads directory is shared by all databases, so it is made once, before any old
    // database is erased.
    std::string uploads;
    LocalDir(hostDir, DemoUploadsPath, uploads);
    std::error_code ec;
    std::filesystem::create_directories(uploads, ec);
    if (ec) {
      error = "cannot create " + uploads + ": " + ec.message();
      return false;
    }
  }
  const std::string dbDir = dbDirIn.empty() || dbDirIn.back() == '/' ? dbDirIn : dbDirIn + "/";

  Plan plan;
  // Naming the key creates an empty entry, so ALLFILES is built even when every area belongs to a
  // group.
  plan.areasOf["ALLFILES"];
  for (size_t a = 0; a < areas.size(); ++a)
    plan.areasOf[areas[a].database.empty() ? "ALLFILES" : areas[a].database].push_back(a);
  plan.recordsOf.resize(areas.size());
  // One draw per record, from a generator of its own: with the same seed and number of areas,
  // raising the record count leaves the earlier records in their areas.
  Rng spread(o.seed);
  for (int32_t n = 0; n < o.records; ++n) plan.recordsOf[spread.Below(uint32_t(areas.size()))].push_back(n);

  // Declared outside the try block so that the engine outlives each database and is still stopped
  // after a caught exit.
  EngineForGenerator engine;
  try {
    for (const auto& [name, areaIndexes] : plan.areasOf)
      if (!FillDatabase(dbDir + name, areaIndexes, areas, plan, options, error, recordsWritten))
        return false;
  } catch (const FatalErrorExit& e) {
    error = e.Line();
    return false;
  } catch (const ProgramExit& e) {
    error = "the database layer ended the run (exit code " + std::to_string(e.code) + ")";
    return false;
  }
  return true;
}
