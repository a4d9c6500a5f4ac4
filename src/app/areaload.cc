// The area list's load as the operator sees it.
#include "app/areaload.h"

#include "app/closing.h"
#include "platform/exit.h"
#include "screen/dialogs.h"
#include "screen/kit.h"

namespace {

// Shows the load in one status window held from open to close; a mismatch ends the program by
// exception, never returning to the loader.
constexpr uint8_t StatusAttr = 0x1F;

class ScreenLoadView : public AreaLoadView {
 public:
  bool Open() override {
    if (!OpenStatusWindow(status_)) return false;
    WriteCentred("One moment.....loading file area data!", 2, StatusAttr);
    Refresh();
    return true;
  }
  void Spin() override { ShowSpinner(); }
  void Close() override { CloseStatusWindow(status_); }
  void Mismatch(const std::string& problem) override {
    ShowError(problem);
    ShowClosingMessage();
    // Thrown last, because the closing sequence must first restore the console and free the area
    // list.
    throw ProgramExit{0};
  }

 private:
  Window* status_ = nullptr;
};

}  // namespace

AreaLoadView& ScreenAreaLoad() {
  // Built on the first call and kept, so the returned reference outlives the caller.
  static ScreenLoadView view;
  return view;
}
