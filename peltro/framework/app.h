// The application object: menu bar on the top row, desktop in the middle,
// status line on the bottom row; the event loop, modal views, the command set,
// the critical-error prompt and the shut-down and restart around a shell.
#pragma once
#include <bitset>
#include <deque>
#include <functional>

#include "peltro/framework/menus.h"
#include "peltro/framework/views.h"
#include "peltro/framework/window.h"

namespace peltro {

class Application : public Group {
 public:
  // The menu bar and status line may be null (a bare application for tests).
  Application(MenuBar* menuBar, StatusLine* statusLine);
  ~Application() override;

  void HandleEvent(Event& e) override;
  void Draw() override;

  // The event loop; returns when Quit was accepted.
  void Run();
  // Runs a group modally over the desktop until one of its commands ends it.
  uint16_t ExecView(Group* v);
  void GetEvent(Event& e);
  void PutEvent(const Event& e) { pending_.push_back(e); }
  // Called whenever no event is waiting.
  virtual void Idle();
  // A newly made view passes this check: null, or not valid (then discarded and
  // OutOfMemory called for lack of memory).
  View* ValidView(View* v);
  virtual void OutOfMemory() {}

  // Command enabling; commands of 256 and above are always enabled.
  bool CommandEnabled(uint16_t cmd) const { return cmd > 255 || commands_.test(cmd); }
  void EnableCommand(uint16_t cmd) { SetCommand(cmd, true); }
  void DisableCommand(uint16_t cmd) { SetCommand(cmd, false); }
  void SetCommand(uint16_t cmd, bool on);

  // The critical-error prompt on the status line: true for Retry (Enter), false for Cancel (Esc).
  bool SystemError(int code, char drive);
  static std::string SystemErrorText(int code, char drive);

  // Stops everything around running another program, and brings it all back.
  void Suspend();
  void Resume();
  // How the program's surroundings stop and start (the terminal renderer).
  std::function<void()> onSuspend, onResume;

  // Tests: called when no event is waiting; it may queue keys, or call Abort().
  std::function<void()> idleHook;
  // Ends every modal view with Cancel and the event loop.
  void Abort() { aborted_ = true; }
  bool Aborted() const { return aborted_; }

  void Redraw() { DrawView(); ResetFocusCursor(); }
  // Takes the screen's size when it changed (the terminal was resized).
  void FollowScreenSize();
  // A view removed from its owner while it handles an event is deleted once the event is done.
  void DeferDelete(View* v) { graveyard_.push_back(v); }
  void FlushDeleted();
  void ResetFocusCursor();

  MenuBar* menuBar;
  StatusLine* statusLine;
  Desktop* desktop;
  Group* modal = nullptr;

 private:
  void OnMouse(uint16_t events, uint8_t buttons, int col, int row);
  std::bitset<256> commands_;
  bool commandsChanged_ = false;
  std::deque<Event> pending_;
  std::deque<Event> mouseQueue_;
  uint64_t lastClickMs_ = 0;
  Point lastClick_{-1, -1};
  uint64_t lastAutoMs_ = 0;
  bool aborted_ = false;
  std::vector<View*> graveyard_;
};

// The installed application (made global as the framework's one application).
Application* App();

}  // namespace peltro
