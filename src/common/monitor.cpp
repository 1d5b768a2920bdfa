#include "common/monitor.h"

#include <csetjmp>

#include "common/rbridge.h"

namespace icf {

Monitor::Monitor()
    : every_(0), niter_(0), stopped_(0), progress_(R_NilValue),
      unwind_(R_NilValue), jumped_(false) {}

Monitor::Monitor(const Options &opt, int32 niter, SEXP unwind)
    : every_(opt.check_every), niter_(niter), stopped_(0),
      progress_(opt.progress), unwind_(unwind), jumped_(false) {}

namespace {

void check_interrupt(void *) { R_CheckUserInterrupt(); }

// The progress call, and the way back from a jump out of it: R runs the
// clean-up function once its own context is gone, and the clean-up returns
// here through the jump buffer, past nothing but R's frames.
struct ProgressCall {
  SEXP call;
  std::jmp_buf back;
};

SEXP eval_progress(void *data) {
  return Rf_eval(static_cast<ProgressCall *>(data)->call, R_GlobalEnv);
}

void progress_jumped(void *data, Rboolean jump) {
  if (jump) std::longjmp(static_cast<ProgressCall *>(data)->back, 1);
}

// false when the callback was left by a jump.
bool report(SEXP fun, int32 it, int32 niter, SEXP unwind) {
  ProgressCall pc;
  SEXP at = PROTECT(Rf_ScalarInteger(it));
  SEXP of = PROTECT(Rf_ScalarInteger(niter));
  pc.call = PROTECT(Rf_lang3(fun, at, of));
  if (setjmp(pc.back)) {
    UNPROTECT(3);
    return false;
  }
  R_UnwindProtect(eval_progress, &pc, progress_jumped, &pc, unwind);
  UNPROTECT(3);
  return true;
}

}  // namespace

bool Monitor::poll(int32 it) {
  if (progress_ != R_NilValue) {
    // R code may use R's generator: the chain's state is stored back first
    // and loaded again after, so that the chain goes on from where it was.
    rndend();
    const bool ok = report(progress_, it, niter_, unwind_);
    rndstart();
    if (!ok) {
      jumped_ = true;
      stopped_ = it;
      return true;
    }
  }
  if (!R_ToplevelExec(check_interrupt, nullptr)) {
    stopped_ = it;
    return true;
  }
  return false;
}

void Monitor::finish() const {
  if (jumped_) R_ContinueUnwind(unwind_);
}

}  // namespace icf
