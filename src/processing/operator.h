// How the processing steps talk to the operator.
//
// The steps show their progress, ask whether the files of removed records
// go too, and report what could not be done, only through this interface.
// The default is the screen (editor/screen_operator.h, put in force by the
// program's top level): the status, question and error windows exactly as
// the list screen's F10 has always shown them. The command line puts a
// console operator in its place (console_operator.h), so that the same
// steps run without the screen. With neither, nothing is shown and every
// question gets the answer of a window that cannot be made.
//
// The steps call it in a fixed pattern: OpenStatus, Caption, Spin per unit
// of work, CloseStatus for every rebuild, commit and log step (one status
// window at a time); AskRemoveFiles once before the databases;
// OpenDatabase, ShowDatabase every RecordsPerProgress records and at the
// end, CloseDatabase for each database. When the run cleans databases side
// by side, several are open at once (each call names its database); every
// call comes from the run's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class RunOperator {
 public:
  virtual ~RunOperator() = default;

  // A step's status window, rows 10..bottom. False when it cannot be shown
  // (the step then treats it as memory short). CloseStatus closes the one
  // opened last, and does nothing when it could not be opened.
  virtual bool OpenStatus(int bottom = 14) = 0;
  virtual void CloseStatus() = 0;
  // The step's caption on row 2, shown at once.
  virtual void Caption(const std::string& text) = 0;
  // One unit of work (an area or a record): the spinner on row 3.
  virtual void Spin() = 0;
  // The last words of the run on row 3, and a note (when not empty) on
  // row 4; the screen waits for a key.
  virtual void Finished(const std::string& text, const std::string& note) = 0;

  // Whether the files of the removed records are erased too: Unasked when
  // the question cannot be asked (the files then stay), Cancel when the
  // operator takes the whole run back (ESC).
  enum class RemoveAnswer { Unasked, Keep, Remove, Cancel };
  virtual RemoveAnswer AskRemoveFiles() = 0;

  // Where the clean-up of one database stands: what its window shows.
  struct DatabaseProgress {
    // The file name of the record the walk met last.
    std::string scanning;
    // The file name of the last record removed or renumbered, and what
    // became of it. An outcome stands until another replaces it (None
    // replaces nothing: a record removed with its file kept).
    std::string last;
    enum class Outcome : uint8_t { None, Renumbered, Deleted };
    Outcome outcome = Outcome::None;
    uint16_t from = 0, to = 0;  // the renumbered record's old and new area
    // Why the file of a record removed stayed on the disk (the last such
    // reason, when the operator asked for the files to go).
    enum class Kept : uint8_t { None, OnCdRom, Offline };
    Kept kept = Kept::None;
    // The records walked so far (every record once).
    int64_t walked = 0;
  };
  // The walk shows its progress after this many records, and at its end:
  // showing it for every record would cost more than the record.
  static constexpr int64_t RecordsPerProgress = 128;

  // The display of one database's clean-up. False when it cannot be shown;
  // the database is cleaned all the same, without it.
  virtual bool OpenDatabase(const std::string& name) = 0;
  virtual void CloseDatabase(const std::string& name) = 0;
  // The database's progress, as it stands now.
  virtual void ShowDatabase(const std::string& name, const DatabaseProgress& progress) = 0;

  // Something the operator must see; the screen waits for a key.
  virtual void Error(const std::string& message) = 0;

  // A question in the " Input? " window: lines on rows 9.., the prompt on
  // row 14 with its default answer ('Y' or 'N'). True for yes; unshown
  // when the window cannot be made.
  virtual bool AskInput(const std::vector<std::string>& lines, const std::string& prompt, char defaultAnswer,
                        bool unshown) = 0;
  // Up to three lines in a status window (rows 10-15), "Press any key"
  // below them, and a wait for the key.
  virtual void Tell(const std::vector<std::string>& lines) = 0;
};

// The operator in force: the one set, else the default.
RunOperator& Operator();
// Puts op in force (null: the default again). The caller keeps op alive
// while it is in force.
void SetOperator(RunOperator* op);
// The operator when none is set: the screen in the program. Null: the quiet
// one.
void SetDefaultOperator(RunOperator* op);
