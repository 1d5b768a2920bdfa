#include "common/monitor.h"

#include <csetjmp>
#include <cstring>

#include "common/rbridge.h"

namespace icf {

Monitor::Monitor()
    : every_(0), niter_(0), stopped_(0), progress_(R_NilValue),
      unwind_(R_NilValue), jumped_(false) {
  why_[0] = '\0';
}

Monitor::Monitor(const Options &opt, int32 niter, SEXP unwind)
    : every_(opt.check_every), niter_(niter), stopped_(0),
      progress_(opt.progress), unwind_(unwind), jumped_(false) {
  why_[0] = '\0';
}

namespace {

// The interrupt check: a pending interrupt, or an error such as a time
// limit that R raises at the same point, is caught and its message kept
// (empty for an interrupt).  The check runs as a top-level computation of
// its own, so that nothing can jump past it into the sampler.
struct Check {
  bool caught;
  char *why;
  std::size_t size;
};

SEXP check_body(void *) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

SEXP check_caught(SEXP cond, void *data) {
  Check *c = static_cast<Check *>(data);
  c->caught = true;
  SEXP names = Rf_getAttrib(cond, R_NamesSymbol);
  const bool named = TYPEOF(cond) == VECSXP && !Rf_isNull(names);
  for (R_xlen_t i = 0; named && i < XLENGTH(cond); ++i) {
    SEXP v = VECTOR_ELT(cond, i);
    if (std::strcmp(CHAR(STRING_ELT(names, i)), "message") == 0 &&
        TYPEOF(v) == STRSXP && XLENGTH(v) >= 1) {
      std::strncpy(c->why, CHAR(STRING_ELT(v, 0)), c->size - 1);
      c->why[c->size - 1] = '\0';
    }
  }
  return R_NilValue;
}

void check_interrupt(void *data) {
  SEXP conds = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(conds, 0, Rf_mkChar("interrupt"));
  SET_STRING_ELT(conds, 1, Rf_mkChar("error"));
  R_tryCatch(check_body, nullptr, conds, check_caught, data, nullptr, nullptr);
  UNPROTECT(1);
}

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
  Check c = {false, why_, sizeof why_};
  if (!R_ToplevelExec(check_interrupt, &c) || c.caught) {
    stopped_ = it;
    return true;
  }
  return false;
}

void Monitor::finish() const {
  if (jumped_) R_ContinueUnwind(unwind_);
}

}  // namespace icf
