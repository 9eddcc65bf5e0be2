// ProgressBar: a one-line progress display on standard error for long work, shown only when standard error is a
// terminal and not silenced. Owns nothing. Used by one thread.
#pragma once

#include <cstdint>
#include <string>

class ProgressBar {
 public:
  // `enabled`: the caller's wish (false for --quiet); the bar also stays silent when stderr is not a terminal.
  ProgressBar(const char* label, uint64_t total, bool enabled);
  ~ProgressBar();

  void update(uint64_t done);
  // Clears the line.
  void finish();

 private:
  std::string label;
  uint64_t total;
  bool active;
  int lastPercent = -1;
};
