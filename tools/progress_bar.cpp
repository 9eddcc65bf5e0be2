/*
 * Redraws one terminal line in place by returning to its start, and blanks it at the end;
 * lastPercent, -1 while nothing is drawn, tells both steps what is on screen.
 */
#include "tools/progress_bar.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

ProgressBar::ProgressBar(const char* label, uint64_t total, bool enabled)
    : label(label), total(total), active(enabled && isatty(2)) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t done) {
  if (!active || total == 0) return;
  int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
  // Redrawing only on a visible change keeps the terminal traffic small for many small steps.
  if (percent == lastPercent) return;
  lastPercent = percent;
  constexpr int kWidth = 30;
  char bar[kWidth + 1];
  // Rounds down: 50 gives 15 cells and 99 gives 29, so only 100 fills the bar.
  int filled = percent * kWidth / 100;
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kWidth] = '\0';
  std::fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), bar, percent);
  std::fflush(stderr);
}

void ProgressBar::finish() {
  if (!active || lastPercent < 0) return;
  // 38 is the width after the label: space, two brackets, 30 cells, space, three digits and the
  // percent sign.
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(label.size()) + 38, "");
  std::fflush(stderr);
  lastPercent = -1;
}
