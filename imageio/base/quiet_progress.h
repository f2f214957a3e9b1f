// A progress record of its own for a run whose outcome its caller reads
// itself (a trial decode, a check of a file, a comparison of two reads):
// nothing is reported, the failure and the warning are kept here.
#pragma once

#include <string>

#include "imageio/base/progress.h"

namespace pravik {

struct TIEQuietOutcome {
  bool Abort = false;
  std::string Reason, Warning;

  // Points at this outcome: keep the outcome where it is while it is used.
  TProgressRec Progress() {
    TProgressRec p;
    p.AbortFlag = &Abort;
    p.AbortReason = &Reason;
    p.Warning = &Warning;
    return p;
  }
};

}  // namespace pravik
