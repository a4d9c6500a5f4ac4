// Writing the dry run's report.
#include "app/preview_report.h"

#include <cstdio>

#include "platform/cp437.h"

namespace {

// Takes int64_t so that counts and byte totals share one formatter; container sizes are cast to it
// at the calls.
std::string Num(int64_t v) { return std::to_string(v); }

// Pads on the left only and never cuts: "12" at width 5 gets three blanks in front, while a longer
// number comes back whole and pushes its line to the right.
std::string Padded(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string AreaLine(const PreviewArea& a, bool withNew) {
  std::string line = "  " + Padded(Num(a.oldNumber), 5);
  if (withNew) line += " -> " + Padded(Num(a.newNumber), 5);
  return line + "  " + Cp437ToUtf8(a.name) + "\n";
}

// The number pair is written for deleted and cleared areas too, so "new" appears in each list
// whatever it holds there.
std::string AreaJson(const PreviewArea& a) {
  return "{\"old\":" + Num(a.oldNumber) + ",\"new\":" + Num(a.newNumber) + ",\"name\":" + JsonString(a.name) + "}";
}

// each must return a finished JSON value, since its result is appended without escaping. An empty
// vector gives "[]".
template <class T, class F>
std::string JsonArray(const std::vector<T>& items, F each) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += each(items[i]);  // appended apart: g++ 12 sees a false overlap in "," + string&&
  }
  return out + "]";
}

}  // namespace

// Conversion comes before escaping, so the loop sees UTF-8 bytes; those from 0x80 up pass through
// unchanged.
std::string JsonString(const std::string& text, bool cp437) {
  const std::string utf8 = cp437 ? Cp437ToUtf8(text) : text;
  std::string out = "\"";
  // The unsigned type matters: as a negative char, a UTF-8 byte from 0x80 up would pass the test
  // for control characters below.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string PreviewText(const RunPreview& p, bool verbose) {
  std::string out = "Dry run: nothing was written.\n";
  // Only the text stops early here; the JSON still writes all its members, with "changes" false.
  if (!p.anyChanges) return out + "Nothing to do: the plan leaves every area as it is.\n";
  out += "Areas: " + Num(p.oldAreaCount) + " -> " + Num(p.newAreaCount) + "\n";
  out += "\nRenumbered areas (old -> new): " + Num(int64_t(p.renumbered.size())) + "\n";
  for (const PreviewArea& a : p.renumbered) out += AreaLine(a, true);
  out += "\nDeleted areas: " + Num(int64_t(p.deleted.size())) + "\n";
  for (const PreviewArea& a : p.deleted) out += AreaLine(a, false);
  out += "\nCleared areas (old -> new): " + Num(int64_t(p.cleared.size())) +
         (p.cleared.empty() ? "" : ", each renamed \"Area CLEARED by Arvolen4\"") + "\n";
  for (const PreviewArea& a : p.cleared) out += AreaLine(a, true);
  out += "\nFile databases: " + Num(int64_t(p.databases.size())) + "\n";
  for (const PreviewDatabase& d : p.databases) {
    out += "  " + Cp437ToUtf8(d.name) + ": ";
    // Tested before readable, so a database still to be created is never reported as one that
    // cannot be read.
    if (d.created) {
      out += "will be created, empty\n";
      continue;
    }
    if (!d.readable) {
      out += "cannot be read: " + Cp437ToUtf8(d.problem) + "\n";
      continue;
    }
    out += Num(d.records) + " records, " + Num(d.removed) + " to delete, " + Num(d.renumbered) +
           " to renumber";
    if (d.removed > 0)
      out += " (files: " + Num(d.erasable) + " on disk, " + Num(d.keptOnMedia) + " on CD-ROM or offline, " +
             Num(d.missing) + " missing)";
    out += "\n";
  }
  // These totals are the preview's own fields, not sums made in the loop above.
  out += "Records: " + Num(p.removedRecords) + " to delete, " + Num(p.renumberedRecords) + " to renumber\n";
  out += "\nFiles to erase with --remove-files: " + Num(int64_t(p.filesToErase.size())) + " (" +
         Num(p.eraseBytes) + " bytes)\n";
  // Paths are printed as they are, without the code page conversion that names get, which matches
  // the JSON's JsonString(f.path, false).
  if (verbose)
    for (const PreviewFile& f : p.filesToErase) out += "  " + f.path + " (" + Num(f.bytes) + " bytes)\n";
  return out;
}

namespace {

// The object's members after its opening fields.
std::string PreviewMembers(const RunPreview& p);

}  // namespace

// Opens the object that PreviewMembers closes.
std::string PreviewJson(const RunPreview& p) { return "{\"dry_run\":true" + PreviewMembers(p); }

std::string RunJson(const RunPreview& p, const RunResult& r) {
  return "{\"dry_run\":false,\"done\":" + std::string(r.done ? "true" : "false") + ",\"errors\":" +
         Num(r.errors) + ",\"remove_files\":" + (r.removeFiles ? "true" : "false") + PreviewMembers(p);
}

namespace {

// Starts with a comma and ends by closing the object, so the caller must already have written the
// brace and at least one member.
std::string PreviewMembers(const RunPreview& p) {
  std::string out = ",\"changes\":" + std::string(p.anyChanges ? "true" : "false");
  out += ",\"areas_before\":" + Num(p.oldAreaCount) + ",\"areas_after\":" + Num(p.newAreaCount);
  out += ",\"renumbered\":" + JsonArray(p.renumbered, AreaJson);
  out.append(",\"deleted\":").append(JsonArray(p.deleted, AreaJson));
  out.append(",\"cleared\":").append(JsonArray(p.cleared, AreaJson));
  out += ",\"databases\":" + JsonArray(p.databases, [](const PreviewDatabase& d) {
    std::string o = "{\"name\":" + JsonString(d.name) + ",\"readable\":" + (d.readable ? "true" : "false");
    // "created" and "problem" are present only when they apply; the counts below are written for
    // every database, even an unreadable one.
    if (d.created) o += ",\"created\":true";
    if (!d.readable) o += ",\"problem\":" + JsonString(d.problem);
    o += ",\"records\":" + Num(d.records) + ",\"delete\":" + Num(d.removed) + ",\"renumber\":" + Num(d.renumbered);
    o += ",\"files_on_disk\":" + Num(d.erasable) + ",\"files_on_media\":" + Num(d.keptOnMedia) +
         ",\"files_missing\":" + Num(d.missing) + "}";
    return o;
  });
  out += ",\"records_to_delete\":" + Num(p.removedRecords) + ",\"records_to_renumber\":" + Num(p.renumberedRecords);
  // This nested object stays open until the final return, whose first brace closes it and whose
  // second closes the whole report.
  out += ",\"files_to_erase\":{\"count\":" + Num(int64_t(p.filesToErase.size())) + ",\"bytes\":" + Num(p.eraseBytes);
  out += ",\"files\":" + JsonArray(p.filesToErase, [](const PreviewFile& f) {
    return "{\"path\":" + JsonString(f.path, false) + ",\"bytes\":" + Num(f.bytes) + "}";
  });
  return out + "}}\n";
}

}  // namespace
