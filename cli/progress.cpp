/*
 * Reports a run's progress on stderr, either as one line redrawn in place or as a line per new
 * stage; clear wipes the redrawn line if there is one.
 */
#include "progress.h"

#include <cmath>
#include <cstdio>

namespace tolvex {

void Progress::report(const char* stage, float fraction) {
  if (mode_ == Mode::SILENT || stage == nullptr) return;
  // Written as a negated test so that NaN becomes 0 too and does not reach the cast to int.
  if (!(fraction >= 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  const int percent = static_cast<int>(std::floor(fraction * 100.0f));
  const bool newStage = stage_ != stage;
  if (!newStage && percent == percent_) return;  // nothing a reader would see changes
  stage_ = stage;
  percent_ = percent;
  if (mode_ == Mode::LINES) {
    if (newStage) std::fprintf(stderr, "tolvex: %s\n", stage);
    return;
  }
  std::fprintf(stderr, "\rtolvex: %s %3d%%\x1b[K", stage, percent);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::clear() {
  if (drawn_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace tolvex
