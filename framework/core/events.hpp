// The events that reach the application's hooks on the main thread.
#pragma once

#include <optional>
#include <string>

namespace fw {

// An exit request: the last window went away (no code) or the application asked to exit
// with a code. A hook may prevent it; a prevented request is forgotten.
class ExitRequest {
 public:
  explicit ExitRequest(std::optional<int> code) : code_(code) {}
  std::optional<int> code() const { return code_; }
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  std::optional<int> code_;
  bool prevented_ = false;
};

// A termination signal (SIGTERM, SIGHUP or SIGINT): the operating system's way of ending a
// session or a service. A hook that takes charge of it calls handle(); one that nobody
// handles ends the application through its normal exit, with code 0.
class TerminationSignal {
 public:
  explicit TerminationSignal(int number) : number_(number) {}
  int number() const { return number_; }
  void handle() { handled_ = true; }
  bool handled() const { return handled_; }

 private:
  int number_;
  bool handled_ = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, TerminationSignal };
  Kind kind;
  ExitRequest* exit_request = nullptr;              // set for ExitRequested only
  TerminationSignal* termination_signal = nullptr;  // set for TerminationSignal only
};

struct WindowEvent {
  // PageProcessGone: the process that ran the window's page ended (it crashed, was killed, or
  // was stopped by the toolkit); the window stays, showing no live page until the next load.
  enum class Kind { CloseRequested, Destroyed, PageProcessGone };
  Kind kind;
  // For CloseRequested: a hook sets this to keep the window open.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

struct PageLoadEvent {
  enum class Stage { Started, Finished };
  Stage stage;
  std::string url;
};

struct MenuEvent {
  std::string id;
};

}  // namespace fw
