// The frailty grid: masses, moments and the density of a frailty.
//
// The cluster frailties follow a discrete distribution on the grid
// frgrid_g = (g - 61)/10, g = 1..121 (-6.0 to 6.0 by 0.1), with masses
// thetafr_g = exp((wbasisfr phifr)_g).  When phifr comes from the
// standardisation and the rows of wbasisfr sum to one, the masses sum to one
// without renormalising.  The log masses are smoothed as the baseline's
// weights are, by a Gaussian difference prior on their coefficients
// (common/baseline_steps.h; for a random-effects distribution: Ghidey W,
// Lesaffre E, Eilers P (2004) Smooth random effects distribution in a
// linear mixed model.  Biometrics 60:945-953).
#include <cmath>

#include "kestrel/exports.h"
#include "common/linalg.h"
#include "kestrel/model.h"

namespace kes {

void thetafrupdate(const double *phifr, const double *wbasisfr, int32 ncoeffr,
                   int32 ngrid, double *thetafr, const icf::RowBand *band) {
  const long ng = icf::count(ngrid);
  icf::matvec_band(wbasisfr, phifr, ng, icf::count(ncoeffr), band, thetafr);
  for (long g = 0; g < ng; ++g) thetafr[g] = std::exp(thetafr[g]);
}

void momentupdate(const double *frgrid, int32 ngrid, const double *thetafr,
                  double *frmean, double *frvar) {
  if (ngrid <= 0) {
    *frmean = 0.0;
    *frvar = 0.0;
    return;
  }
  double m = 0.0;
  for (long g = 0; g < ngrid; ++g) m += frgrid[g] * thetafr[g];
  *frmean = m;
  double v = 0.0;
  for (long g = 0; g < ngrid; ++g) {
    const double dev = frgrid[g] - m;
    v += (dev * dev) * thetafr[g];
  }
  *frvar = v;
}

namespace {

// The grid cell (1-based) whose mass a frailty reads: 10 (x + c) rounded
// half away from zero, plus 60, with c the single-precision value nearest
// 0.05.  Cell k then collects [frgrid_k - delta, frgrid_{k+1} - delta),
// delta = c - 0.05 ~ 7.5e-10: a frailty reads the grid point at or just below
// it.  The cell is clamped to [1, ngrid]; a frailty whose cell number is NaN
// or beyond the 32-bit integer range has no cell and reads cell 1.  The test
// stays in double precision, so no NaN or out-of-range value is ever
// converted to an integer.
//
// Below 2^52 in magnitude the rounding is done here, which saves the call of
// round for every frailty of every candidate: v truncated to an integer t,
// v - t (its fraction, exact) decides the step away from zero.  The sign of
// a zero from round is lost, and nothing else: 60 is added next.
inline long grid_cell(double x, int32 ngrid) {
  const double c = 0.05000000074505806;  // 0.05f
  const double v = (x + c) * 10.0;
  double t;
  if (std::fabs(v) < 4503599627370496.0) {
    t = static_cast<double>(static_cast<long long>(v));
    const double f = v - t;
    if (f >= 0.5)
      t += 1.0;
    else if (f <= -0.5)
      t -= 1.0;
  } else {
    t = std::round(v);
  }
  const double k = t + 60.0;
  if (!(k >= -2147483648.0 && k <= 2147483647.0)) return 1;
  if (k <= 0.0) return 1;
  if (k > static_cast<double>(ngrid)) return ngrid;
  return static_cast<long>(k);
}

}  // namespace

void f0bs_range(const double *frail, const double *thetafr, long c0, long c1,
                int32 ngrid, double gridstep, double *frdens) {
  // With an empty grid there is no cell to read: nothing is written.
  if (ngrid <= 0) return;
  for (long i = c0; i < c1; ++i)
    frdens[i] = thetafr[grid_cell(frail[i], ngrid) - 1] / gridstep;
}

void f0bsupdate(const double *frail, const double *thetafr, int32 nclus,
                int32 ngrid, double gridstep, double *frdens) {
  f0bs_range(frail, thetafr, 0, icf::count(nclus), ngrid, gridstep, frdens);
}

// With fewer clusters than cells (kidney's 38 pairs against 121 cells),
// only the cells the frailties read get their logarithm, each by the same
// operations; a cell no frailty reads is never looked at.  The cells are
// found here, on the calling thread, so that the threads of the pass only
// read them.
GridFrailtyWork::GridFrailtyWork(const double *frail, const double *thetafr,
                                 int32 ngrid, double gridstep, double *frdens,
                                 double *cell_logs, const FrailtyTerms &ft,
                                 int32 nclus)
    : frail_(frail), thetafr_(thetafr), ngrid_(ngrid), gridstep_(gridstep),
      frdens_(frdens), cell_logs_(cell_logs), ft_(ft),
      have_cells_(ngrid > 0 && ngrid <= most_cells) {
  if (!have_cells_) return;
  const auto cell_log = [&](long k) {
    return std::log((thetafr[k] / gridstep) * gridstep);
  };
  if (nclus < ngrid) {
    bool seen[most_cells] = {};
    for (long i = 0; i < nclus; ++i) {
      const long k = grid_cell(frail[i], ngrid) - 1;
      if (seen[k]) continue;
      seen[k] = true;
      cell_log_[k] = cell_log(k);
    }
  } else {
    for (long k = 0; k < ngrid; ++k) cell_log_[k] = cell_log(k);
  }
}

namespace {

// fthetxupdate's terms for the clusters of a chunk.
void chunk_terms(const double *frail, const FrailtyTerms &ft,
                 const icf::ClusterChunk &ch) {
  fthetx_range(frail, ft.frmean, ft.frsd, ft.sigma, ft.clussize, ch.c0, ch.c1,
               ft.clusstart[ch.c0], ft.frterm);
}

}  // namespace

// An empty grid writes no density, and the sum then runs over the densities
// as they were; a grid of more cells than are kept forms each cluster's
// logarithm from its density.
void GridFrailtyWork::terms(void *self, const icf::ClusterChunk &ch) {
  GridFrailtyWork &w = *static_cast<GridFrailtyWork *>(self);
  if (w.have_cells_) {
    for (long i = ch.c0; i < ch.c1; ++i) {
      const long k = grid_cell(w.frail_[i], w.ngrid_) - 1;
      w.frdens_[i] = w.thetafr_[k] / w.gridstep_;
      w.cell_logs_[i] = w.cell_log_[k];
    }
  } else {
    f0bs_range(w.frail_, w.thetafr_, ch.c0, ch.c1, w.ngrid_, w.gridstep_,
               w.frdens_);
    for (long i = ch.c0; i < ch.c1; ++i)
      w.cell_logs_[i] = std::log(w.frdens_[i] * w.gridstep_);
  }
  chunk_terms(w.frail_, w.ft_, ch);
}

void GridFrailtyWork::in_order(void *self, const icf::ClusterChunk &ch) {
  GridFrailtyWork &w = *static_cast<GridFrailtyWork *>(self);
  double s = w.logsum_;
  for (long i = ch.c0; i < ch.c1; ++i) s += w.cell_logs_[i];
  w.logsum_ = s;
}

void FrailtyTermWork::terms(void *self, const icf::ClusterChunk &ch) {
  const FrailtyTermWork &w = *static_cast<FrailtyTermWork *>(self);
  chunk_terms(w.frail_, w.ft_, ch);
}

}  // namespace kes

ICF_EXPORT void thetafrupdate_(const double *phifr, const double *wbasisfr,
                               const icf::int32 *ncoeffr,
                               const icf::int32 *ngrid, double *thetafr) {
  kes::thetafrupdate(phifr, wbasisfr, *ncoeffr, *ngrid, thetafr);
}

ICF_EXPORT void momentupdate_(const double *frgrid, const icf::int32 *ngrid,
                              const double *thetafr, double *frmean,
                              double *frvar) {
  kes::momentupdate(frgrid, *ngrid, thetafr, frmean, frvar);
}

ICF_EXPORT void f0bsupdate_(const double *frail, const double *thetafr,
                            const icf::int32 *nclus, const icf::int32 *ngrid,
                            const double *gridstep, double *frdens) {
  kes::f0bsupdate(frail, thetafr, *nclus, *ngrid, *gridstep, frdens);
}
