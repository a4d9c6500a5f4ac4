// The screen object and the screen in force.
//
// A Screen owns all the kit keeps: the grid, the windows made on it, the
// pick list's keys and the backend pointer (kit::ScreenParts). Exactly one
// screen is in force at a time; the kit's free functions reach it through
// CurrentScreen. Putting a screen in force nests: ScreenInForce brings back
// the one before when it ends.
#include <cassert>

#include "screen/kit.h"
#include "screen/kit_internal.h"

namespace {

Screen* current = nullptr;  // the screen in force; null: the fallback

}  // namespace

Screen::Screen(Backend* backend) : parts_(std::make_unique<kit::ScreenParts>()) { parts_->backend = backend; }

Screen::~Screen() {
  assert(current != this && "a screen outlived by its ScreenInForce");
  // The windows go with the screen; a pointer a caller still holds to one
  // is no longer in this registry, and WindowFree on another screen leaves
  // it alone.
  parts_->stack.clear();
  parts_->registry.clear();
}

ScreenState& Screen::state() { return parts_->grid; }

ScreenVariables& Screen::variables() { return parts_->variables; }

Backend& Screen::backend() { return parts_->backend ? *parts_->backend : parts_->idle; }

void Screen::SetBackend(Backend* b) { parts_->backend = b; }

Screen& CurrentScreen() {
  if (current) return *current;
  // A program that made no screen still has one to write on; nothing
  // presents it and no key reaches it.
  static Screen fallback;
  return fallback;
}

ScreenInForce::ScreenInForce(Screen& screen) : previous_(current) { current = &screen; }

ScreenInForce::~ScreenInForce() { current = previous_; }
