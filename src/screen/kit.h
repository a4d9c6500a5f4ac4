// The text-mode window kit: a screen of cells (80x25, or the whole of a
// larger terminal), framed windows that restore what lies beneath, writes,
// a line editor, a yes/no prompt and a pick list.
//
// Everything the program shows is decided here, in a grid of cells (a code
// page 437 character and an attribute byte) with a cursor. A backend
// presents the grid and delivers keys: the terminal backend (ncursesw) in
// use, the scripted backend in tests. All of it belongs to a Screen; the
// functions here work on the one in force. Positions are 1-based, row 1 at
// the top, column 1 at the left. Attributes: high nibble background, low
// nibble foreground, bit 7 blink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The smallest screen the program runs on, and the size every screen has
// until SetScreenSize gives it another.
constexpr int MinScreenRows = 25;
constexpr int MinScreenCols = 80;
// The largest the grid grows to; a bigger terminal shows it at its top left.
constexpr int MaxScreenRows = 500;
constexpr int MaxScreenCols = 1000;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// Key codes as DOS delivers them: an ordinary character in the low byte with
// 0 above it; an extended key as its scan code in the high byte with 0 below.
using KeyCode = uint16_t;
constexpr KeyCode KeyEnter = 0x000D;
constexpr KeyCode KeyEsc = 0x001B;
constexpr KeyCode KeyBackspace = 0x0008;
constexpr KeyCode KeyTab = 0x0009;
constexpr KeyCode KeySpace = 0x0020;
constexpr KeyCode KeyAltI = 0x1700;
constexpr KeyCode KeyAltC = 0x2E00;
constexpr KeyCode KeyAltD = 0x2000;
constexpr KeyCode KeyF1 = 0x3B00;
constexpr KeyCode KeyF2 = 0x3C00;
constexpr KeyCode KeyF10 = 0x4400;
constexpr KeyCode KeyHome = 0x4700;
constexpr KeyCode KeyUp = 0x4800;
constexpr KeyCode KeyPgUp = 0x4900;
constexpr KeyCode KeyLeft = 0x4B00;
constexpr KeyCode KeyRight = 0x4D00;
constexpr KeyCode KeyEnd = 0x4F00;
constexpr KeyCode KeyDown = 0x5000;
constexpr KeyCode KeyPgDn = 0x5100;
constexpr KeyCode KeyInsert = 0x5200;
constexpr KeyCode KeyDelete = 0x5300;
// The DOS key code of Alt with a letter (a-z, either case); 0 for others.
KeyCode AltKey(char letter);

// The mouse, where the terminal reports it, arrives as keys of its own
// (codes no DOS key uses); the backend records where it happened before it
// delivers the key.
constexpr KeyCode KeyMouseClick = 0xF100;  // left button pressed
constexpr KeyCode KeyWheelUp = 0xF200;
constexpr KeyCode KeyWheelDown = 0xF300;
// No key will come any more: the terminal is gone (hung up, end of its
// input, a read error), or a signal asked the program to stop. For a lost
// terminal the backend has raised SIGHUP before delivering it, which ends
// the program unless a processing run notes it to stop at its next safe
// point; meanwhile every question reads it as a cancel (a yes/no question
// as no, a line editor and a list as ESC), and every later read gives it
// again at once.
constexpr KeyCode KeyLost = 0xF400;
struct MousePosition {
  int row = 0, col = 0;  // 1-based screen position; 0 before any event
};
// Where the last mouse event on the screen in force happened.
MousePosition LastMousePosition();
void SetLastMousePosition(int row, int col);

// ---------------------------------------------------------------------------
// The screen and its backend.

// The cell grid, the cursor and the console state the kit writes through.
// cells[row - 1][col - 1] is the cell at (row, col); every row holds cols
// cells.
struct ScreenState {
  int rows = MinScreenRows, cols = MinScreenCols;
  std::vector<std::vector<Cell>> cells =
      std::vector<std::vector<Cell>>(MinScreenRows, std::vector<Cell>(MinScreenCols));
  int cursorRow = 1, cursorCol = 1;
  bool cursorVisible = true;
  uint8_t textAttr = 0x07;  // attribute of console writes and clears
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Shows the grid as it is now (called before every key wait, and on demand).
  virtual void Present(const ScreenState& s) = 0;
  // Waits for one key and answers its code.
  virtual KeyCode ReadKey() = 0;
  // Leaves full-screen mode (terminal restored). Idempotent.
  virtual void Shutdown() {}
  // The size of the display in rows and columns; false when it has none of
  // its own (the grid then keeps its size).
  virtual bool DisplaySize(int& rows, int& cols) const {
    (void)rows;
    (void)cols;
    return false;
  }
};

// What the kit's callers read and set by name (WindowShadow, WindowRelative,
// Spinner) on the screen in force.
struct ScreenVariables {
  bool windowShadow = false;    // windows cast a shadow right and below when it fits
  bool windowRelative = false;  // EditLine positions count from the current interior
  uint8_t spinner = 0xB3;       // the status windows' progress character (screen/dialogs.h)
};

namespace kit {
struct ScreenParts;
}

// One screen: the grid with its cursor, the windows made on it and the
// stack of those shown, the pick list's columns, added keys and key
// handler, the options, and the backend that presents it. The kit's free
// functions below all work on the screen in force (CurrentScreen): the
// program makes one over the terminal and puts it in force for its run; a
// test makes its own (ScriptedScreen, screen/scripted.h), so nothing one
// test leaves on a screen reaches the next.
class Screen {
 public:
  // A blank 80x25 screen presented by backend; with none, keys are asked
  // of an empty script (ScriptExhausted). Not in force until put there.
  explicit Screen(Backend* backend = nullptr);
  // Frees the windows still made on it; it must no longer be in force.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  ScreenState& state();
  ScreenVariables& variables();
  // The backend presenting the screen, and another in its place (null:
  // the empty script).
  Backend& backend();
  void SetBackend(Backend* b);
  // The kit's own parts (screen/kit_internal.h).
  kit::ScreenParts& parts() { return *parts_; }

 private:
  std::unique_ptr<kit::ScreenParts> parts_;
};

// The screen in force. A program or test that put none in force gets a
// screen of its own that no key reaches.
Screen& CurrentScreen();

// Puts a screen in force for its own lifetime and the one before back
// afterwards.
class ScreenInForce {
 public:
  explicit ScreenInForce(Screen& screen);
  ~ScreenInForce();
  ScreenInForce(const ScreenInForce&) = delete;
  ScreenInForce& operator=(const ScreenInForce&) = delete;

 private:
  Screen* previous_;
};

// A variable of the screen in force under the kit's own name:
// `WindowShadow = true` sets it there and `if (WindowShadow)` reads it.
template <typename T, T ScreenVariables::*Member>
class ScreenVariable {
 public:
  const ScreenVariable& operator=(T value) const {
    CurrentScreen().variables().*Member = value;
    return *this;
  }
  operator T() const { return CurrentScreen().variables().*Member; }
};

// The grid of the screen in force.
ScreenState& TheScreen();

// The size of the grid in force.
int ScreenRows();
int ScreenCols();
// Gives the grid a size (at least 80x25, at most the maximum above) and
// blanks it; the cursor goes to the top left. Called before anything is
// drawn, with the size of the terminal the program runs on.
void SetScreenSize(int rows, int cols);

// The backend of the screen in force, and another in its place (null: the
// empty script).
Backend& CurrentBackend();
void SetBackend(Backend* b);

// Presents the grid now.
void Refresh();

// ---------------------------------------------------------------------------
// Console operations (in the manner of the CRT unit).

// Clears the current text window (the whole screen unless a window is
// current) in textAttr; the one-shot fill character, when set, fills
// instead of blanks and is then reset to a blank.
void ClearWindowArea();
void SetOneShotFill(uint8_t ch);
void SetTextAttr(uint8_t attr);
uint8_t TextAttr();
// Sets the foreground to black, keeping the background (attr & 0xF0).
void BlackForeground();
// Moves the cursor within the current text window (1-based).
void GotoXY(int col, int row);
// Clears from the cursor to the end of its line in textAttr.
void ClearToLineEnd();
// Writes text at the cursor in textAttr; "\r\n" (or "\n") ends a line.
void ConsoleWrite(const std::string& text);
void HideCursor();
void NormalCursor();
// Resets the text window to the whole screen (no window current).
void ResetTextWindow();

// ---------------------------------------------------------------------------
// Windows.

struct Window;

// Options that apply to the next windows and writes on the screen in force.
inline constexpr ScreenVariable<bool, &ScreenVariables::windowShadow> WindowShadow{};
inline constexpr ScreenVariable<bool, &ScreenVariables::windowRelative> WindowRelative{};

// Prepares a window. False (w stays null) when memory is short, and also
// when the edges do not lie on the screen in order or a frame leaves no
// interior.
bool WindowCreate(Window*& w, int left, int top, int right, int bottom, bool framed,
                  bool clearWhenShown, bool keepContents, uint8_t windowAttr, uint8_t frameAttr,
                  uint8_t headerAttr, const std::string& header);
// Saves the screen beneath, draws the frame (╒═╕ │ ╘═╛) with the header
// centred in the top edge, clears the interior if asked and makes the
// interior the current text window, with the cursor at its top left and the
// window attribute as text attribute. With WindowShadow on and room on the
// screen, the cells two columns right of and one row below the window keep
// their characters in dark grey on black (0x08); a full-width window or one
// on the bottom row casts none. A window made with keepContents shows again
// with the cells it had when last closed. False on failure.
bool WindowShow(Window* w);
// Closes the top window, restoring the screen beneath (shadow included),
// the cursor and the text attribute; answers it (null when none is shown).
// The window below becomes current.
Window* WindowCloseTop();
// Releases a closed window and sets w to null. A window still shown is
// closed first, together with every window above it.
void WindowFree(Window*& w);

// Test hook: when set, WindowCreate asks it and fails when it answers false.
void SetWindowCreateHook(std::function<bool()> hook);

// Text at a screen position (absolute), cut at the screen edge.
void WriteAt(const std::string& text, int row, int col, uint8_t attr);
// Text at a position of the current window's interior (1-based), cut at
// the interior's right edge.
void WriteInWindow(const std::string& text, int row, int col, uint8_t attr);
// Text centred on a row of the current interior: it starts at column
// (L + R - 1) div 2 - length div 2 + 1 of the screen (L, R: interior edges).
// A text wider than the interior is cut at both edges.
void WriteCentred(const std::string& text, int row, uint8_t attr);
// Writes with attribute switches: starts in attrs[0]; a character 1, 2 or 3
// pushes attrs[1..3], the same character again pops; switches take no column.
// The position is absolute, like WriteAt.
void WriteSwitched(const std::string& text, int row, int col, const uint8_t attrs[4]);

// Waits for a key; answers its code (the second form of the kit).
KeyCode WaitKey();

// The line editor: shows prompt at (row, col), then edits text in a field of
// `maximum` columns after it. Text is cut to maxLength characters; a longer
// text than the field scrolls horizontally. Enter accepts, ESC sets escaped.
// With WindowRelative the position counts from the current interior.
// Editing: characters insert at the cursor (which starts after the text),
// Left, Right, Home, End, Backspace and Delete. The text given is a
// proposal: a character typed first replaces it whole, while any other key
// first keeps it for editing. While text lies beyond the
// field's left or right edge, its first or last column shows '<' or '>' in
// controlAttr; the text and the rest of the field are in textAttr. ESC
// leaves text as it was. The cursor is visible while editing and gets its
// former visibility back afterwards.
void EditLine(const std::string& prompt, int row, int col, int maximum, uint8_t promptAttr,
              uint8_t textAttr, uint8_t controlAttr, bool& escaped, std::string& text,
              int maxLength = 255);

// Shows prompt + " [" + default + "] " at a screen position and waits for Y,
// N (any case) or Enter (the default). True for yes. The cursor is visible
// while it waits and hidden again afterwards if it was hidden. Other keys
// are ignored; the answer (Y or N) is echoed after the prompt.
bool AskYesNo(const std::string& prompt, int row, int col, uint8_t attr, char defaultAnswer);
// The same where ESC may take the question back: Escape then, with no
// answer echoed.
enum class YesNoAnswer { Yes, No, Escape };
YesNoAnswer AskYesNoOrEscape(const std::string& prompt, int row, int col, uint8_t attr, char defaultAnswer);

// ---------------------------------------------------------------------------
// The pick list.

using ItemTextFn = std::function<std::string(int item)>;

// Attribute set: [0] items, [1] frame, [2] the "more" note, [3] highlight,
// [4..6] reserved (not shown by this program).
struct PickAttrs {
  uint8_t a[7];
};

// Commands of the kit: ESC ends a run with 8, Enter with 9.
constexpr int PickEsc = 8;
constexpr int PickEnter = 9;

// Number of columns; items fill them row by row.
void PickListSetColumns(int columns);
// Adds a key that ends a run with the given command. False when the table
// is full (the kit keeps 32 added keys).
bool PickListAddKey(int command, int keyCount, KeyCode key, KeyCode second);
// Removes the added keys (tests).
void PickListResetKeys();

// A handler for the keys a run does not know itself (no navigation key, no
// added key, neither ESC nor Enter). It may move the highlight and may open
// windows of its own (closing them before it returns); the run then goes on,
// redrawing the list with the highlight in view. It answers whether it took
// the key. An empty handler removes it; a new screen has none.
using PickKeyHandler = std::function<bool(KeyCode key, int& highlighted)>;
void PickListSetKeyHandler(PickKeyHandler handler);

// Draws the list in the window's interior. A cell is interior width div
// columns; text is padded or cut to it. A highlight outside 1..count becomes
// item 1 (and the view goes to the top). A list longer than the window
// shows " || for more " at the right end of the bottom frame, each bar an
// arrow (up, down) while items lie that way.
void PickListShow(Window* w, const ItemTextFn& text, int count, const PickAttrs& attrs,
                  int& highlighted, int& firstShown);
// Runs the list: navigation keys (arrows, PgUp, PgDn, Home, End) move and
// scroll, redrawing all shown items; a mouse click on an item highlights
// it, the wheel scrolls the view three rows (the highlight staying in it); ESC, Enter or an added key ends the
// run and answers its command. With redraw false the highlighted item is
// not redrawn in the normal attribute at the end.
// Left and Right move one item, Up and Down one row (Down into a shorter
// last row lands on the last item), PgUp and PgDn a view of rows, Home and
// End to the first and last item; the view scrolls by rows to keep the
// highlight in sight and never shows blank rows past the end of a list
// longer than the view. Added keys are looked up before ESC and Enter. With
// count 0 the list is empty, navigation does nothing and the highlight
// stays 1. A null window ends the run at once with PickEsc.
int PickListRun(Window* w, const ItemTextFn& text, int count, const PickAttrs& attrs, bool redraw,
                int& highlighted, int& firstShown);
