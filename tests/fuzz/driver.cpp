// Seeded random driver for every exported routine of kestrel and harrier.
//
// The driver embeds R (the bridge routines and the samplers need an
// initialised R for its generator and its console), loads the two libraries
// with dlopen and calls each routine through dlsym, in the calling frame the
// libraries share: every argument by address, counts as 32-bit integers,
// arrays sized exactly by the counts of the same call.
//
// A case is (library, routine, mode, seed): the seed determines every count
// and value, and also the state of R's generator and of the library's
// uniform generator at the start of the case, so a case line replays exactly.
//
//   mode 0  every argument in an allocation of its own, of exactly its size:
//           AddressSanitizer reports the first element read or written past
//           it (a zero-size argument has no element at all);
//   mode 1  every argument with guard bytes in front of and behind it, in one
//           allocation; the guards must be untouched after the call.
//
// After every call the driver checks that each input argument is bytewise as
// it was, and for the samplers that the result arrays were written where the
// save and trace rules say and nowhere else.  Arguments that a routine does
// not read get a zero-size allocation.  A crash, a sanitizer report or a
// routine that does not return in time ends the run with the case line on
// stderr; any other finding is printed and the run goes on.  Exit status: 0
// when nothing was found, 1 for findings, 2 for usage errors; sanitizer and
// watchdog exits are their own.
//
// Usage:
//   driver --kestrel LIB --harrier LIB [--seeds FILE] [--found FILE]
//          [--seconds S] [--seed N] [--stream K] [--set routines|samplers|all]
//          [--modes 0|1|01] [--timeout S] [--count-scale N] [--replay-only]
//          [--list] [--case LIB ROUTINE MODE SEED]
//
// --seed and --stream fix the random cases (one stream per concurrent or
// successive run from the same seed); --case runs a single case;
// --count-scale multiplies the largest counts (a case line replays only with
// the scale it was found with).
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

// Makes Rinterface.h declare the ptr_R_ callback pointers that start_r sets. All three macros must
// stand before the R headers, which test them while being read.
#define R_INTERFACE_PTRS 1
// Makes Rinterface.h declare R_CStackLimit, which start_r raises.
#define CSTACK_DEFNS 1
// Keeps R's headers from defining unprefixed macros such as length or error over its Rf_ names,
// which could rewrite identifiers in the C++ code below.
#define R_NO_REMAP 1
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>

typedef std::int32_t i32;
// The samplers' argument lists, spelt with int32 (common/arglist.h).
typedef i32 int32;
#include "../../src/kestrel/mhfr_args.h"
#include "../../src/harrier/mhfrln_args.h"

namespace {

// ---------------------------------------------------------------------------
// The current case, for the reports of a run that ends abruptly.

char g_case[256] = "(no case running)";
// Empty means that no findings file is kept; append_found tests the first character. main fills it
// from --found and cuts a path that does not fit.
char g_found_path[1024] = "";

// The file is opened and closed for every line, so a finding already written does not sit in a
// stdio buffer when a later case ends the process. A file that cannot be opened is passed over
// without a message, and the run goes on.
void append_found(const char *line) {
  if (!g_found_path[0]) return;
  if (FILE *f = std::fopen(g_found_path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

// Relies on run_case having formatted g_case before it called the routine. The reason follows a
// '#', where replay cuts the line, so lines collected with --found can be given back as a --seeds
// file unchanged.
void report_abrupt(const char *why) {
  char line[512];
  std::snprintf(line, sizeof line, "%s  # %s", g_case, why);
  // write(2) rather than stdio: this may run from a signal handler.
  const char *head = "\nFUZZ CASE ";
  // The result is stored only because write may be declared to warn when it is ignored; nothing
  // useful could be done about a failed write at this point.
  ssize_t rc = write(2, head, std::strlen(head));
  rc = write(2, line, std::strlen(line));
  rc = write(2, "\n", 1);
  (void)rc;
  append_found(line);
}

// Runs when the alarm set by run_case goes off while a routine is still working. _exit ends the
// process at once, without exit handlers or flushing stdio, because the interrupted call cannot be
// resumed or unwound; status 3 marks the time limit.
void on_alarm(int) {
  report_abrupt("did not return within the time limit");
  _exit(3);
}

#if defined(__SANITIZE_ADDRESS__)
// Registered in main only for AddressSanitizer builds. The sanitizer calls it while it ends the
// process, so it only adds the case line and leaves the exit status to the sanitizer.
void on_sanitizer_death() { report_abrupt("sanitizer report"); }
#endif

// UndefinedBehaviorSanitizer ends the process without the death callback;
// run with UBSAN_OPTIONS=abort_on_error=1 it ends through abort, and so
// through this handler.
void on_fatal_signal(int sig) {
  report_abrupt(sig == SIGSEGV ? "SIGSEGV" : sig == SIGFPE ? "SIGFPE"
                : sig == SIGBUS ? "SIGBUS" : "SIGABRT");
  // With the default action restored, the signal raised again ends the process once this handler
  // returns, so the parent sees the true signal as the cause of death and not an ordinary exit.
  signal(sig, SIG_DFL);
  raise(sig);
}

// ---------------------------------------------------------------------------
// Random numbers of the driver: splitmix64.

struct Rng {
  // The whole state is this one word, so two generators built from the same seed give the same
  // sequence. Since a case line stores only a seed, adding, dropping or reordering a draw anywhere
  // on a case's path changes what lines already recorded will replay.
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and divides by 2^53, which gives a value in [0, 1). As 1 is never
  // reached, chance(1.0) always holds and chance(0.0) never does.
  double unif() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  // An integer in [lo, hi].
  long range(long lo, long hi) {
    // hi must not be below lo: with hi = lo - 1 the modulus would be 0. For lo = -3 and hi = -1
    // the modulus is 3 and the results are -3, -2 and -1.
    return lo + static_cast<long>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool chance(double p) { return unif() < p; }
  // Box-Muller, keeping the cosine half only, so each call uses exactly two uniforms and holds no
  // state between calls. A u of 0 would make the logarithm infinite; raised to 1e-300 it bounds
  // the result at about 37.2 in size.
  double normal() {
    double u = unif(), v = unif();
    if (u < 1e-300) u = 1e-300;
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

// Derives a new seed from two numbers. run_case uses it to seed the library's generator without
// taking draws from the case's own sequence, and main uses it to give each stream its own run.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  Rng r(a ^ (b * 0xD1B54A32D192ED03ull));
  return r.next();
}

// ---------------------------------------------------------------------------
// Values: ordinary numbers mixed with the awkward ones.

double nan_with_payload(Rng &r) {
  // A quiet NaN with a random payload and sign; never the poison pattern,
  // which is a signalling NaN.
  std::uint64_t bits = 0x7FF8000000000000ull | (r.next() & 0x0007FFFFFFFFFFFFull);
  if (r.chance(0.5)) bits |= 0x8000000000000000ull;
  double x;
  // The bits are copied with memcpy because reading an integer through a double pointer would
  // break the aliasing rules.
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// Each of the twenty outcomes has the same chance; 19 falls to the default. A new value should be
// weighed against recorded seeds, since a change of the range alters every later choice made from
// the same sequence.
double special(Rng &r) {
  const double inf = std::numeric_limits<double>::infinity();
  switch (r.range(0, 19)) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return 1.0;
    case 3: return -1.0;
    case 4: return inf;
    case 5: return -inf;
    case 6: return std::numeric_limits<double>::quiet_NaN();
    case 7: return nan_with_payload(r);
    case 8: return std::numeric_limits<double>::max();
    case 9: return -std::numeric_limits<double>::max();
    case 10: return r.chance(0.5) ? 1e300 : -1e300;
    case 11: return r.chance(0.5) ? 1e-300 : -1e-300;
    case 12: return std::numeric_limits<double>::min();
    case 13: return r.chance(0.5) ? std::numeric_limits<double>::denorm_min()
                                  : -std::numeric_limits<double>::denorm_min();
    case 14: return r.chance(0.5) ? 709.8 : -745.2;  // the edges of exp
    case 15: return 1.0 - 1e-16;
    case 16: return r.chance(0.5) ? 1e16 : -1e16;
    case 17: return r.chance(0.5) ? 6.0 : -6.0;      // the frailty bounds
    case 18: return r.chance(0.5) ? 20.0 : -20.0;
    default: return 0.5;
  }
}

// Draws the values of one case. It holds a reference to the case's generator, not a copy, so its
// draws and those made directly from the Rng interleave in one sequence.
struct Gen {
  Rng &r;
  double rate;  // probability that a value is one of the awkward ones
  Gen(Rng &rng, double p) : r(rng), rate(p) {}
  double ordinary() {
    // The scale is drawn even when the normal branch is taken. One value in five is uniform within
    // plus or minus 10^-3 to 10^2, so a range draw of 2 gives values between -100 and 100.
    const double scale = std::pow(10.0, static_cast<double>(r.range(-3, 2)));
    return r.chance(0.8) ? r.normal() : (r.unif() * 2.0 - 1.0) * scale;
  }
  // Unlike pos and prob, the ordinary value here can have either sign. The awkward values are the
  // same in all three, so pos can still give a negative number or a NaN and prob one outside [0,
  // 1].
  double real() { return r.chance(rate) ? special(r) : ordinary(); }
  // A value meant to be positive (precisions, scales, shapes).
  double pos() { return r.chance(rate) ? special(r) : std::exp(r.normal()); }
  // A value meant to lie in [0, 1] (survival values, weights).
  double prob() { return r.chance(rate) ? special(r) : r.unif(); }
};

// A count from -3 to a small positive value.
// The largest counts are multiplied by this (--count-scale); 1 keeps them
// small, which is what the fuzz is for.
i32 g_scale = 1;

i32 small_count(Rng &r, i32 hi = 5) {
  // 15% of the counts are negative, 15% zero, 20% one, and half run from 2 to hi times the scale;
  // with the default hi and scale 1 that is 2 to 5. The small and negative ones are kept frequent
  // because loops and array sizes change behaviour there.
  const double u = r.unif();
  if (u < 0.15) return static_cast<i32>(r.range(-3, -1));
  if (u < 0.30) return 0;
  if (u < 0.50) return 1;
  return static_cast<i32>(r.range(2, hi * g_scale));
}

// A count of a well-formed model, lo to hi (times the scale).
i32 model_count(Rng &r, i32 lo, i32 hi) { return static_cast<i32>(r.range(lo, hi * g_scale)); }

// The number of elements that goes with a count. The count itself is still passed to the routine
// as drawn, so -3 reaches it together with zero-size arrays, and any element it touches is out of
// bounds.
long len(i32 n) { return n > 0 ? n : 0; }

// Only for integers that size no array of the call, as the extremes would ask for huge
// allocations. Four of the six outcomes are chosen edge values; the other two keep the low 32 bits
// of a random word.
i32 any_int(Rng &r) {
  switch (r.range(0, 5)) {
    case 0: return std::numeric_limits<i32>::min();
    case 1: return std::numeric_limits<i32>::max();
    case 2: return 0;
    case 3: return -1;
    default: return static_cast<i32>(r.next());
  }
}

// ---------------------------------------------------------------------------
// The arguments of one call.

enum Dir { IN, OUT, UNREAD };

// The quiet bit is clear in this pattern, while the NaNs that arithmetic produces are quiet, so a
// computed result is not mistaken for an element nobody wrote.
const std::uint64_t poison_bits = 0x7FF4DEADBEEF0BADull;  // a signalling NaN
// Being negative, it also makes an acceptance counter that a sampler never wrote fall outside the
// range that check_counts allows.
const i32 poison_int = -123456789;
// A multiple of malloc's usual alignment, so the argument behind the front guard is aligned for
// doubles just as the start of the block is.
const std::size_t guard_bytes = 64;

// One argument of the call. base is what gets freed and p what the routine receives; they differ
// by the front guard in mode 1. n is the allocated element count, already 0 for an unread argument
// or a negative length. snap is filled by seal for inputs only, and guard stays empty in mode 0.
struct Arg {
  std::string name;
  Dir dir;
  std::size_t esize;
  long n;
  unsigned char *base;   // what was allocated
  unsigned char *p;      // the argument
  std::vector<unsigned char> snap;
  std::vector<unsigned char> guard;  // front then back
};

// Owns every argument of one case. The order is: allocate with d, i, ds or is, fill the inputs,
// call seal, call the routine, then verify. The pointers handed out stay valid until the frame
// dies, because growing args_ moves only the records and not the blocks they point to.
class Frame {
 public:
  Frame(int mode, Rng &r) : mode_(mode), r_(r) {}
  ~Frame() {
    for (Arg &a : args_) std::free(a.base);
  }
  // A copy would hold the same base pointers, and both destructors would free them.
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;

  double *d(const char *name, long n, Dir dir) {
    return static_cast<double *>(add(name, n, sizeof(double), dir));
  }
  i32 *i(const char *name, long n, Dir dir) {
    return static_cast<i32 *>(add(name, n, sizeof(i32), dir));
  }
  // Scalars are arrays of one.
  double *ds(const char *name, double v) {
    // As an input, a scalar has to be added before seal: verify compares as many bytes as the
    // argument has, and one added later would have no snapshot to compare with.
    double *p = d(name, 1, IN);
    *p = v;
    return p;
  }
  i32 *is(const char *name, i32 v) {
    i32 *p = i(name, 1, IN);
    *p = v;
    return p;
  }

  // Call once the inputs hold their values.
  void seal() {
    // Takes the reference copy of each input. Any store into an input after this point, even by
    // the driver itself, is reported by verify as a change made by the routine.
    for (Arg &a : args_) {
      const std::size_t b = a.esize * static_cast<std::size_t>(a.n);
      if (a.dir == IN) a.snap.assign(a.p, a.p + b);
    }
  }

  // Appends a line to problems for every input changed and every guard hit.
  void verify(std::vector<std::string> &problems) const {
    // Inputs are compared in both modes, guards only in mode 1; in mode 0 an access past the end
    // is left to AddressSanitizer. The comparison is by bytes, so NaNs count as equal when their
    // bits are and 0.0 differs from -0.0.
    for (const Arg &a : args_) {
      const std::size_t b = a.esize * static_cast<std::size_t>(a.n);
      if (a.dir == IN && b > 0 && std::memcmp(a.snap.data(), a.p, b) != 0) {
        // memcmp has already found a difference, so the search below needs no bound. The byte
        // offset becomes a 1-based element: byte 17 of an array of doubles is 17 / 8 + 1, element
        // 3.
        std::size_t k = 0;
        while (a.snap[k] == a.p[k]) ++k;
        problems.push_back("input '" + a.name + "' changed at element " +
                           std::to_string(k / a.esize + 1) + " of " +
                           std::to_string(a.n));
      }
      if (mode_ == 1) {
        if (std::memcmp(a.guard.data(), a.base, guard_bytes) != 0)
          problems.push_back("guard before '" + a.name + "' overwritten");
        // The back guard starts right after the last element, and its pattern sits in the second
        // half of guard, hence the offset on both sides. The position reported is the first
        // differing byte counted from the end of the argument.
        if (std::memcmp(a.guard.data() + guard_bytes, a.p + b, guard_bytes) != 0) {
          std::size_t k = 0;
          while (a.guard[guard_bytes + k] == a.p[b + k]) ++k;
          problems.push_back("guard after '" + a.name + "' (" +
                             std::to_string(a.n) + " elements) overwritten at byte " +
                             std::to_string(k));
        }
      }
    }
  }

 private:
  void *add(const char *name, long n, std::size_t esize, Dir dir) {
    Arg a;
    a.name = name;
    a.dir = dir;
    a.esize = esize;
    // An unread argument gets no elements whatever length was asked for, so a routine that does
    // touch it leaves its allocation at once.
    a.n = (dir == UNREAD || n < 0) ? 0 : n;
    const std::size_t b = esize * static_cast<std::size_t>(a.n);
    if (mode_ == 1) {
      a.base = static_cast<unsigned char *>(std::malloc(b + 2 * guard_bytes));
      a.p = a.base + guard_bytes;
      a.guard.resize(2 * guard_bytes);
      // The pattern comes from the case's generator. Mode 1 therefore takes 128 draws per argument
      // that mode 0 does not, and the values drawn afterwards differ between the modes for the
      // same seed; this is why the mode belongs to the case line.
      for (unsigned char &g : a.guard) g = static_cast<unsigned char>(r_.next());
      std::memcpy(a.base, a.guard.data(), guard_bytes);
      std::memcpy(a.p + b, a.guard.data() + guard_bytes, guard_bytes);
    } else {
      a.base = static_cast<unsigned char *>(std::malloc(b));
      a.p = a.base;
    }
    if (a.base == nullptr) {
      std::fprintf(stderr, "driver: out of memory\n");
      std::exit(2);
    }
    // Outputs start as poison, so that the positions a routine writes can be
    // told from the ones it leaves alone; inputs are filled by the caller.
    for (long k = 0; k < a.n; ++k) {
      // The element size alone tells doubles from 32-bit integers here. A further element type
      // would need a branch and a poison value of its own, since the copy reads esize bytes from
      // the chosen pattern.
      if (esize == sizeof(double)) std::memcpy(a.p + k * esize, &poison_bits, esize);
      else std::memcpy(a.p + k * esize, &poison_int, esize);
    }
    args_.push_back(a);
    return a.p;
  }

  int mode_;
  Rng &r_;
  std::vector<Arg> args_;
};

// Compares bits, because a NaN is unequal to everything, itself included.
bool is_poison(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b == poison_bits;
}

// ---------------------------------------------------------------------------
// The embedded R and its console.

std::string g_console;

// R passes the length separately, so the text is appended by count. The samplers clear the buffer
// before their call and check_start_report searches it afterwards.
void console_write(const char *buf, int n) { g_console.append(buf, static_cast<std::size_t>(n)); }

// The call set.seed(n), built once in start_r; set_r_seed overwrites its argument in place for
// each case.
SEXP g_setseed = nullptr;

// Must run once, before any case. The console settings come after the initialisation, so that they
// replace what R has set up itself.
void start_r() {
  R_SignalHandlers = 0;  // leave SIGSEGV and friends to the sanitizers
  const char *argv[] = {"R", "--vanilla", "--slave", "--no-save"};
  Rf_initEmbeddedR(4, const_cast<char **>(argv));
  // The largest value turns off R's check of the C stack, whose limits may not fit a host program
  // or a sanitizer's larger frames. R computes the limit during initialisation, so this has to
  // follow it.
  R_CStackLimit = static_cast<uintptr_t>(-1);
  // With both files null and the Ex callback null as well, R's console output goes to
  // console_write instead of the terminal, where the samplers' start-up report can be checked.
  R_Outputfile = nullptr;
  R_Consolefile = nullptr;
  ptr_R_WriteConsole = console_write;
  ptr_R_WriteConsoleEx = nullptr;
  g_setseed = Rf_lang2(Rf_install("set.seed"), Rf_ScalarInteger(1));
  // A C++ global is not a root for R's garbage collector, so without this the call object could be
  // collected between cases.
  R_PreserveObject(g_setseed);
}

void set_r_seed(i32 seed) {
  // NA_INTEGER is the smallest int, and set.seed refuses it, so it is replaced by 1. The seeds
  // from run_case are the top 31 bits of the case seed and thus lie between 0 and 2^31 - 1, which
  // this test leaves alone.
  INTEGER(CADR(g_setseed))[0] = seed == NA_INTEGER ? 1 : seed;
  int err = 0;
  // R_tryEval reports an R error through err instead of jumping out of the driver's frames. A
  // failure ends the run, as no later case could be replayed from a known state.
  R_tryEval(g_setseed, R_GlobalEnv, &err);
  if (err) {
    std::fprintf(stderr, "driver: set.seed failed\n");
    std::exit(2);
  }
}

// Counts occurrences that do not overlap. The pattern must not be empty: the position moves on by
// its length, and with length 0 the loop would never end.
std::size_t occurrences(const std::string &text, const char *what) {
  std::size_t n = 0, at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    ++n;
    at += std::strlen(what);
  }
  return n;
}

// ---------------------------------------------------------------------------
// Libraries and routines.

struct Lib {
  std::string name;
  void *handle = nullptr;
};

Lib g_libs[2];  // kestrel, harrier

// An absent symbol ends the run with status 2 and is not a finding, since the table of routines
// and the library then disagree and the case has nothing to call.
void *sym(const Lib &lib, const char *name) {
  void *p = dlsym(lib.handle, name);
  if (!p) {
    std::fprintf(stderr, "driver: %s does not export %s\n", lib.name.c_str(), name);
    std::exit(2);
  }
  return p;
}

// Everything a case needs.
struct Ctx {
  // References only: run_case owns the generator, the frame and the problem list, and they outlive
  // the call. Lines added to problems are what turns a case into a finding.
  const Lib &lib;
  Rng &r;
  Frame &f;
  std::vector<std::string> &problems;
  template <class F>
  F fn(const char *name) {
    // Nothing checks F against the exported routine. The pointer type written at each call must
    // match the library's parameter list in number, order and type, or the call itself is
    // undefined.
    return reinterpret_cast<F>(sym(lib, name));
  }
};

// The bracket around every draw from R's generator.
void bracket_open(Ctx &c) { c.fn<void (*)()>("rndstart_")(); }
// Each open must be followed by a close once the draws are made. The bracket is looked up in the
// library under test, so every library's own pair is exercised.
void bracket_close(Ctx &c) { c.fn<void (*)()>("rndend_")(); }

// Fills an input array.
template <class F>
void fill(double *p, long n, F gen) {
  // The generator is called once per element in index order, and not at all for a length of zero
  // or less, so an empty array takes no draws from the sequence.
  for (long k = 0; k < n; ++k) p[k] = gen();
}

// ---- bridge routines -------------------------------------------------------

void fz_rndstart(Ctx &c) {
  // Serves the table entries of both rndstart_ and rndend_, as neither makes sense without the
  // other.
  bracket_open(c);
  bracket_close(c);
}

void fz_normrnd(Ctx &c) {
  bracket_open(c);
  const double x = c.fn<double (*)()>("normrnd_")();
  bracket_close(c);
  // The one bridge draw whose value is judged. It takes no parameters that could make an infinite
  // or NaN result legitimate.
  if (!std::isfinite(x)) c.problems.push_back("normrnd_ returned a non-finite draw");
}

void fz_poisrnd(Ctx &c) {
  Gen g(c.r, 0.4);
  double *out = c.f.d("out", 1, OUT);
  // Half of the rates are meant to be positive, the other half can have any sign. The draw itself
  // is not judged: the case looks for crashes, hangs, changed inputs and touched guards.
  double *lambda = c.f.ds("lambda", c.r.chance(0.5) ? g.pos() : g.real());
  c.f.seal();
  bracket_open(c);
  c.fn<void (*)(double *, const double *)>("poisrnd_")(out, lambda);
  bracket_close(c);
}

void fz_betarnd(Ctx &c) {
  Gen g(c.r, 0.4);
  double *out = c.f.d("out", 1, OUT);
  double *a = c.f.ds("a", g.pos());
  double *b = c.f.ds("b", g.pos());
  c.f.seal();
  bracket_open(c);
  c.fn<void (*)(double *, const double *, const double *)>("betarnd_")(out, a, b);
  bracket_close(c);
}

void fz_betarnd2(Ctx &c) {
  Gen g(c.r, 0.4);
  double *a = c.f.ds("a", g.pos());
  double *b = c.f.ds("b", g.pos());
  c.f.seal();
  bracket_open(c);
  // The result comes back by value instead of through an out argument, so there is no output array
  // to guard and the value is dropped.
  const double x = c.fn<double (*)(const double *, const double *)>("betarnd2_")(a, b);
  bracket_close(c);
  (void)x;
}

void fz_normcdf(Ctx &c) {
  Gen g(c.r, 0.4);
  double *out = c.f.d("out", 1, OUT);
  double *x = c.f.ds("x", g.real());
  double *mu = c.f.ds("mu", g.real());
  double *sd = c.f.ds("sd", c.r.chance(0.7) ? g.pos() : g.real());
  c.f.seal();
  c.fn<void (*)(double *, const double *, const double *, const double *)>("normcdf_")(
      out, x, mu, sd);
}

void fz_gammarnd(Ctx &c) {
  Gen g(c.r, 0.4);
  double *out = c.f.d("out", 1, OUT);
  double *shape = c.f.ds("shape", g.pos());
  double *scale = c.f.ds("scale", g.pos());
  c.f.seal();
  bracket_open(c);
  c.fn<void (*)(double *, const double *, const double *)>("gammarnd_")(out, shape, scale);
  bracket_close(c);
}

void fz_uniformseed(Ctx &c) {
  i32 *seed = c.f.i("seed", 12, IN);
  // Twelve words, extremes included, with no attempt at a valid state. The generator left behind
  // does not affect later cases, as run_case seeds it again before each one.
  for (int k = 0; k < 12; ++k) seed[k] = any_int(c.r);
  c.f.seal();
  c.fn<void (*)(const i32 *)>("uniformseed_")(seed);
}

void fz_init_random_seed(Ctx &c) { c.fn<void (*)()>("init_random_seed_")(); }

// ---- baseline weights and survival ----------------------------------------

// standbase_ and standbasex_ (the latter reads neither wbasis nor nweight).
void standbase_like(Ctx &c, const char *name, bool reads_basis) {
  // The share of awkward values is itself drawn per case. Near 0 the arithmetic runs on ordinary
  // numbers and goes deep; near 1 almost every element is an infinity, a NaN or an extreme.
  Gen g(c.r, c.r.unif());
  const i32 nc = small_count(c.r), nw = small_count(c.r);
  double *phiin = c.f.d("phiin", len(nc), IN);
  double *wbasis = c.f.d("wbasis", len(nw) * len(nc), reads_basis ? IN : UNREAD);
  i32 *ncoef = c.f.is("ncoef", nc);
  // When the routine is not supposed to read nweight it gets a pointer to no elements at all, so a
  // read is out of bounds in mode 0 instead of passing unnoticed.
  i32 *nweight = reads_basis ? c.f.is("nweight", nw) : c.f.i("nweight", 0, UNREAD);
  double *phiout = c.f.d("phiout", len(nc), OUT);
  fill(phiin, len(nc), [&] { return g.real(); });
  if (reads_basis) fill(wbasis, len(nw) * len(nc), [&] { return g.real(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const i32 *, const i32 *, double *)>(name)(
      phiin, wbasis, ncoef, nweight, phiout);
}
void fz_standbase(Ctx &c) { standbase_like(c, "standbase_", true); }
void fz_standbasex(Ctx &c) { standbase_like(c, "standbasex_", false); }

// phiupdate_ and phifrupdate_.
void phiupdate_like(Ctx &c, const char *name) {
  Gen g(c.r, c.r.unif());
  // The two counts are independent, so there may be more coefficients than weights, or none of
  // either. phitrans is square in nc, while wbasis has nw rows and nc columns.
  const i32 nc = small_count(c.r), nw = small_count(c.r, 8);
  double *phiraw = c.f.d("phiraw", len(nc), IN);
  double *phitrans = c.f.d("phitrans", len(nc) * len(nc), IN);
  double *wbasis = c.f.d("wbasis", len(nw) * len(nc), IN);
  double *phimean = c.f.d("phimean", len(nc), IN);
  i32 *ncoef = c.f.is("ncoef", nc);
  i32 *nweight = c.f.is("nweight", nw);
  double *phi = c.f.d("phi", len(nc), OUT);
  fill(phiraw, len(nc), [&] { return g.real(); });
  fill(phitrans, len(nc) * len(nc), [&] { return g.real(); });
  fill(wbasis, len(nw) * len(nc), [&] { return g.real(); });
  fill(phimean, len(nc), [&] { return g.real(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const double *, const double *,
                const i32 *, const i32 *, double *)>(name)(phiraw, phitrans, wbasis,
                                                           phimean, ncoef, nweight, phi);
}
void fz_phiupdate(Ctx &c) { phiupdate_like(c, "phiupdate_"); }
void fz_phifrupdate(Ctx &c) { phiupdate_like(c, "phifrupdate_"); }

// thetaupdate_ and thetafrupdate_.
void thetaupdate_like(Ctx &c, const char *name) {
  Gen g(c.r, c.r.unif());
  // theta is sized by nweight and phi by ncoef, so a routine that mixes up the two counts runs off
  // one of the arrays in any case where they differ.
  const i32 nc = small_count(c.r), nw = small_count(c.r, 8);
  double *phi = c.f.d("phi", len(nc), IN);
  double *wbasis = c.f.d("wbasis", len(nw) * len(nc), IN);
  i32 *ncoef = c.f.is("ncoef", nc);
  i32 *nweight = c.f.is("nweight", nw);
  double *theta = c.f.d("theta", len(nw), OUT);
  fill(phi, len(nc), [&] { return g.real(); });
  fill(wbasis, len(nw) * len(nc), [&] { return g.real(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const i32 *, const i32 *, double *)>(name)(
      phi, wbasis, ncoef, nweight, theta);
}
void fz_thetaupdate(Ctx &c) { thetaupdate_like(c, "thetaupdate_"); }
void fz_thetafrupdate(Ctx &c) { thetaupdate_like(c, "thetafrupdate_"); }

// kestrel's survfunc_: xmat, nobs, ncov, beta, surv0left, surv0right, out x2.
void fz_survfunc_x(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 n = small_count(c.r, 8), nb = small_count(c.r);
  double *xmat = c.f.d("xmat", len(n) * len(nb), IN);
  i32 *nobs = c.f.is("nobs", n);
  i32 *ncov = c.f.is("ncov", nb);
  double *beta = c.f.d("beta", len(nb), IN);
  double *s0l = c.f.d("surv0left", len(n), IN);
  double *s0r = c.f.d("surv0right", len(n), IN);
  double *sl = c.f.d("survleft", len(n), OUT);
  double *sr = c.f.d("survright", len(n), OUT);
  fill(xmat, len(n) * len(nb), [&] { return g.real(); });
  fill(beta, len(nb), [&] { return g.real(); });
  fill(s0l, len(n), [&] { return g.prob(); });
  fill(s0r, len(n), [&] { return g.prob(); });
  c.f.seal();
  c.fn<void (*)(const double *, const i32 *, const i32 *, const double *, const double *,
                const double *, double *, double *)>("survfunc_")(xmat, nobs, ncov, beta,
                                                                  s0l, s0r, sl, sr);
}

// The survival routine that takes the linear predictor ready made: kestrel's
// survfunc1_, harrier's survfunc_.  survleft or survright may share storage
// with linpred; one case in three calls it so and compares the results with
// those of separate storage, bit for bit.
void survfunc_lp(Ctx &c, const char *name) {
  // One signature for two exports: the table binds it to survfunc1_ in kestrel and to survfunc_ in
  // harrier, whose survfunc_ takes a different list from kestrel's.
  typedef void (*F)(const double *, const i32 *, const double *, const double *, double *,
                    double *);
  Gen g(c.r, c.r.unif());
  const i32 n = small_count(c.r, 8);
  double *lp = c.f.d("linpred", len(n), IN);
  i32 *nobs = c.f.is("nobs", n);
  double *s0l = c.f.d("surv0left", len(n), IN);
  double *s0r = c.f.d("surv0right", len(n), IN);
  double *sl = c.f.d("survleft", len(n), OUT);
  double *sr = c.f.d("survright", len(n), OUT);
  fill(lp, len(n), [&] { return g.real(); });
  fill(s0l, len(n), [&] { return g.prob(); });
  fill(s0r, len(n), [&] { return g.prob(); });
  const long alias = c.r.range(0, 2);  // 0 none, 1 survleft, 2 survright
  // Declared as output because the second call overwrites it; as an input it would be reported as
  // changed. Without aliasing it has no elements, but the argument is still added so that the
  // frame has the same layout.
  double *shared = c.f.d("linpred/shared", alias ? len(n) : 0, OUT);
  c.f.seal();
  F f = c.fn<F>(name);
  // The first call uses separate storage and gives the reference results; it also leaves lp
  // intact, which the copy below depends on.
  f(lp, nobs, s0l, s0r, sl, sr);
  if (alias) {
    std::memcpy(shared, lp, sizeof(double) * len(n));
    // Added after seal, which is allowed for an output: it needs no snapshot, and verify still
    // checks its guards.
    double *other = c.f.d("other", len(n), OUT);
    if (alias == 1) f(shared, nobs, s0l, s0r, shared, other);
    else f(shared, nobs, s0l, s0r, other, shared);
    // l and r name the left and right results of the aliased call, whichever of them lay over the
    // linear predictor. Comparing bytes lets equal NaNs agree and catches a difference in the last
    // bit.
    const double *l = alias == 1 ? shared : other, *r = alias == 1 ? other : shared;
    if (std::memcmp(l, sl, sizeof(double) * len(n)) != 0 ||
        std::memcmp(r, sr, sizeof(double) * len(n)) != 0)
      c.problems.push_back(std::string("results differ when ") +
                           (alias == 1 ? "survleft" : "survright") +
                           " shares storage with linpred");
  }
}
void fz_survfunc1(Ctx &c) { survfunc_lp(c, "survfunc1_"); }
void fz_survfunc_lp(Ctx &c) { survfunc_lp(c, "survfunc_"); }

// ---- likelihood and prior terms -------------------------------------------

void fz_gamupdate(Ctx &c) {
  Gen g(c.r, c.r.unif());
  // ncomp is tied to nweight + 1 and not drawn, so the pair is consistent even at the edges:
  // nweight 0 gives one component with an empty theta, and nweight -1 gives ncomp 0 with empty
  // basis arrays.
  const i32 nw = small_count(c.r), nc = nw + 1, n = small_count(c.r, 8);
  double *theta = c.f.d("theta", len(nw), IN);
  double *ksi = c.f.ds("ksi", g.prob());
  double *bl = c.f.d("basleft", len(n) * len(nc), IN);
  double *br = c.f.d("basright", len(n) * len(nc), IN);
  i32 *nweight = c.f.is("nweight", nw);
  i32 *ncomp = c.f.is("ncomp", nc);
  i32 *nobs = c.f.is("nobs", n);
  double *s0l = c.f.d("surv0left", len(n), OUT);
  double *s0r = c.f.d("surv0right", len(n), OUT);
  fill(theta, len(nw), [&] { return g.prob(); });
  fill(bl, len(n) * len(nc), [&] { return g.prob(); });
  fill(br, len(n) * len(nc), [&] { return g.prob(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const double *, const double *, const i32 *,
                const i32 *, const i32 *, double *, double *)>("gamupdate_")(
      theta, ksi, bl, br, nweight, ncomp, nobs, s0l, s0r);
}

void fz_logpostfr_k(Ctx &c) {
  Gen g(c.r, c.r.unif());
  // nclus is independent of nobs here, since no array of this call has one element per cluster.
  const i32 n = small_count(c.r, 8), ncl = small_count(c.r);
  double *lptau = c.f.ds("lptau", g.real());
  double *s0l = c.f.d("surv0left", len(n), IN);
  double *s0r = c.f.d("surv0right", len(n), IN);
  double *lpksi = c.f.ds("lpksi", g.real());
  double *lpfr = c.f.ds("lpfr", g.real());
  double *frpen = c.f.ds("frpen", g.real());
  double *logfrsd = c.f.ds("logfrsd", g.real());
  double *lptaufr = c.f.ds("lptaufr", g.real());
  i32 *nclus = c.f.is("nclus", ncl);
  double *relhaz = c.f.d("relhaz", len(n), IN);
  i32 *clussize = c.f.i("clussize", 0, UNREAD);
  i32 *nobs = c.f.is("nobs", n);
  double *logpost = c.f.d("logpost", 1, OUT);
  fill(s0l, len(n), [&] { return g.prob(); });
  fill(s0r, len(n), [&] { return g.prob(); });
  fill(relhaz, len(n), [&] { return g.pos(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const double *, const double *,
                const double *, const double *, const double *, const double *,
                const i32 *, const double *, const i32 *, const i32 *, double *)>(
      "logpostfr_")(lptau, s0l, s0r, lpksi, lpfr, frpen, logfrsd, lptaufr, nclus, relhaz,
                    clussize, nobs, logpost);
}

// Shares its exported name with kestrel's routine but not its list: one log density per cluster,
// frlogdens, stands where kestrel takes the three scalars frpen, logfrsd and lptaufr. The table
// must bind each to its own library.
void fz_logpostfr_h(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 n = small_count(c.r, 8), ncl = small_count(c.r);
  double *lptau = c.f.ds("lptau", g.real());
  double *s0l = c.f.d("surv0left", len(n), IN);
  double *s0r = c.f.d("surv0right", len(n), IN);
  double *lpksi = c.f.ds("lpksi", g.real());
  double *lpfr = c.f.ds("lpfr", g.real());
  double *frlogdens = c.f.d("frlogdens", len(ncl), IN);
  i32 *nclus = c.f.is("nclus", ncl);
  double *relhaz = c.f.d("relhaz", len(n), IN);
  i32 *clussize = c.f.i("clussize", 0, UNREAD);
  i32 *nobs = c.f.is("nobs", n);
  double *logpost = c.f.d("logpost", 1, OUT);
  fill(s0l, len(n), [&] { return g.prob(); });
  fill(s0r, len(n), [&] { return g.prob(); });
  fill(frlogdens, len(ncl), [&] { return g.real(); });
  fill(relhaz, len(n), [&] { return g.pos(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const double *, const double *,
                const double *, const double *, const i32 *, const double *, const i32 *,
                const i32 *, double *)>("logpostfr_")(lptau, s0l, s0r, lpksi, lpfr,
                                                      frlogdens, nclus, relhaz, clussize,
                                                      nobs, logpost);
}

void fz_lpostfthet(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 n = small_count(c.r, 8);
  double *frterm = c.f.d("frterm", len(n), IN);
  i32 *nobs = c.f.is("nobs", n);
  double *sl = c.f.d("survleft", len(n), IN);
  double *sr = c.f.d("survright", len(n), IN);
  // The output has one element per observation, so a routine that wrote only a total, or one
  // element too many, would show in the guards or in the sanitizer only for the latter.
  double *loglik = c.f.d("loglik", len(n), OUT);
  fill(frterm, len(n), [&] { return g.real(); });
  fill(sl, len(n), [&] { return g.prob(); });
  fill(sr, len(n), [&] { return g.prob(); });
  c.f.seal();
  c.fn<void (*)(const double *, const i32 *, const double *, const double *, double *)>(
      "lpostfthet_")(frterm, nobs, sl, sr, loglik);
}

// lptauupdate_ and lptaufrupdate_.
void lptau_like(Ctx &c, const char *name) {
  Gen g(c.r, c.r.unif());
  double *tau = c.f.ds("tau", g.pos());
  double *quad = c.f.ds("quad", g.real());
  double *ashape = c.f.ds("ashape", g.pos());
  double *brate = c.f.ds("brate", g.pos());
  // ncoef sizes no array in this call, so one case in five may pass any integer, down to the
  // smallest, to exercise arithmetic on the count itself.
  i32 *ncoef = c.f.is("ncoef", c.r.chance(0.8) ? small_count(c.r) : any_int(c.r));
  double *lptau = c.f.d("lptau", 1, OUT);
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const double *, const double *, const i32 *,
                double *)>(name)(tau, quad, ashape, brate, ncoef, lptau);
}
void fz_lptauupdate(Ctx &c) { lptau_like(c, "lptauupdate_"); }
void fz_lptaufrupdate(Ctx &c) { lptau_like(c, "lptaufrupdate_"); }

void fz_lpksiupdate(Ctx &c) {
  Gen g(c.r, 0.5);
  double *ksi = c.f.ds("ksi", g.prob());
  double *lpksi = c.f.d("lpksi", 1, OUT);
  c.f.seal();
  c.fn<void (*)(const double *, double *)>("lpksiupdate_")(ksi, lpksi);
}

void fz_lpfrupdate_k(Ctx &c) {
  Gen g(c.r, c.r.unif());
  // Contrary to harrier's routine of the same name, nclus is the length of frdens here, so it has
  // to stay small enough to allocate.
  const i32 ncl = small_count(c.r);
  double *frdens = c.f.d("frdens", len(ncl), IN);
  double *gridstep = c.f.ds("gridstep", g.pos());
  i32 *nclus = c.f.is("nclus", ncl);
  double *ashape = c.f.ds("ashape", g.pos());
  double *brate = c.f.ds("brate", g.pos());
  double *sigma = c.f.ds("sigma", g.pos());
  double *lpfr = c.f.d("lpfr", 1, OUT);
  fill(frdens, len(ncl), [&] { return g.pos(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const i32 *, const double *, const double *,
                const double *, double *)>("lpfrupdate_")(frdens, gridstep, nclus, ashape,
                                                          brate, sigma, lpfr);
}

void fz_lpfrupdate_h(Ctx &c) {
  Gen g(c.r, c.r.unif());
  // No array depends on nclus in this call, which is why extreme integers are allowed as well as
  // small counts.
  i32 *nclus = c.f.is("nclus", c.r.chance(0.8) ? small_count(c.r) : any_int(c.r));
  double *ashape = c.f.ds("ashape", g.pos());
  double *brate = c.f.ds("brate", g.pos());
  double *sigma = c.f.ds("sigma", g.pos());
  double *lpfr = c.f.d("lpfr", 1, OUT);
  c.f.seal();
  c.fn<void (*)(const i32 *, const double *, const double *, const double *, double *)>(
      "lpfrupdate_")(nclus, ashape, brate, sigma, lpfr);
}

// quadupdate_ and quadfrupdate_.
void quad_like(Ctx &c, const char *name) {
  Gen g(c.r, c.r.unif());
  const i32 nc = small_count(c.r);
  // phi has nc elements and penmat nc by nc, so a count of 0 or below leaves both empty and the
  // quadratic form has no terms.
  double *phi = c.f.d("phi", len(nc), IN);
  double *penmat = c.f.d("penmat", len(nc) * len(nc), IN);
  i32 *ncoef = c.f.is("ncoef", nc);
  double *quad = c.f.d("quad", 1, OUT);
  fill(phi, len(nc), [&] { return g.real(); });
  fill(penmat, len(nc) * len(nc), [&] { return g.real(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const i32 *, double *)>(name)(phi, penmat,
                                                                             ncoef, quad);
}
void fz_quadupdate(Ctx &c) { quad_like(c, "quadupdate_"); }
void fz_quadfrupdate(Ctx &c) { quad_like(c, "quadfrupdate_"); }

void fz_momentupdate(Ctx &c) {
  Gen g(c.r, c.r.unif());
  // 121 points is the grid the well-formed sampler cases use: (k - 60) / 10 runs from -6.0 at k =
  // 0 to 6.0 at k = 120. The other cases take short or empty grids.
  const i32 ng = c.r.chance(0.2) ? 121 : small_count(c.r, 8);
  double *frgrid = c.f.d("frgrid", len(ng), IN);
  i32 *ngrid = c.f.is("ngrid", ng);
  double *thetafr = c.f.d("thetafr", len(ng), IN);
  double *frmean = c.f.d("frmean", 1, OUT);
  double *frvar = c.f.d("frvar", 1, OUT);
  for (long k = 0; k < len(ng); ++k) frgrid[k] = c.r.chance(0.7) ? (k - 60) / 10.0 : g.real();
  fill(thetafr, len(ng), [&] { return g.prob(); });
  c.f.seal();
  c.fn<void (*)(const double *, const i32 *, const double *, double *, double *)>(
      "momentupdate_")(frgrid, ngrid, thetafr, frmean, frvar);
}

void fz_f0bsupdate_k(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 ncl = small_count(c.r, 8);
  // The grid size and the step are drawn separately, so the grid they describe may end well short
  // of a frailty or have a step that is zero, negative or not a number.
  const i32 ng = c.r.chance(0.3) ? 121 : small_count(c.r, 8);
  double *frail = c.f.d("frail", len(ncl), IN);
  double *thetafr = c.f.d("thetafr", len(ng), IN);
  i32 *nclus = c.f.is("nclus", ncl);
  i32 *ngrid = c.f.is("ngrid", ng);
  double *gridstep = c.f.ds("gridstep", c.r.chance(0.5) ? 0.1 : g.real());
  double *frdens = c.f.d("frdens", len(ncl), OUT);
  // Frailties on, between and beyond the grid points, and the awkward ones.
  fill(frail, len(ncl), [&] {
    // The second branch aims at the edges of the grid cells: a draw of 35 gives 3.5, either as it
    // is or moved by about a billionth, where rounding decides which cell a frailty falls in.
    return c.r.chance(0.5) ? g.real()
                           : static_cast<double>(c.r.range(-70, 70)) / 10.0 +
                                 (c.r.chance(0.5) ? 0.0 : g.real() * 1e-9);
  });
  fill(thetafr, len(ng), [&] { return g.prob(); });
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const i32 *, const i32 *, const double *,
                double *)>("f0bsupdate_")(frail, thetafr, nclus, ngrid, gridstep, frdens);
}

void fz_f0bsupdate_h(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 ncl = small_count(c.r, 8);
  double *frail = c.f.d("frail", len(ncl), IN);
  i32 *nclus = c.f.is("nclus", ncl);
  // harrier's version takes the scale sigma and no grid, so nclus is the only count and sizes both
  // arrays.
  double *sigma = c.f.ds("sigma", g.pos());
  double *frlogdens = c.f.d("frlogdens", len(ncl), OUT);
  fill(frail, len(ncl), [&] { return g.real(); });
  c.f.seal();
  c.fn<void (*)(const double *, const i32 *, const double *, double *)>("f0bsupdate_")(
      frail, nclus, sigma, frlogdens);
}

// Cluster sizes: zeros and negative sizes mixed in; the positive ones say how
// long frterm is.
std::vector<i32> cluster_sizes(Rng &r, i32 ncl, bool allow_nonpositive) {
  // With non-positive sizes allowed, about three in ten are 0, -1, the smallest integer or a value
  // from -5 to -2. The smallest integer is there because negating it or subtracting from it
  // overflows.
  std::vector<i32> s(static_cast<std::size_t>(len(ncl)));
  for (i32 &m : s) {
    if (allow_nonpositive && r.chance(0.3)) {
      const long k = r.range(0, 4);
      m = k == 0 ? 0 : k == 1 ? -1 : k == 2 ? std::numeric_limits<i32>::min()
                                            : static_cast<i32>(r.range(-5, -2));
    } else {
      m = static_cast<i32>(r.range(1, 4));
    }
  }
  return s;
}

// The number of terms written when clusters of size 0 or below contribute none: sizes 3, -1 and 2
// give 5. Summing in long and skipping the negatives keeps the smallest integer out of the total.
long positive_sum(const std::vector<i32> &s) {
  long n = 0;
  for (i32 m : s)
    if (m > 0) n += m;
  return n;
}

void fz_fthetxupdate_k(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 ncl = small_count(c.r, 6);
  const std::vector<i32> sizes = cluster_sizes(c.r, ncl, true);
  // Sizes frterm exactly, so a routine that lets a negative size move its write position, or
  // writes for an empty cluster, lands outside the array or its intended place.
  const long nterm = positive_sum(sizes);
  double *frail = c.f.d("frail", len(ncl), IN);
  double *frmean = c.f.ds("frmean", g.real());
  double *frsd = c.f.ds("frsd", g.pos());
  double *sigma = c.f.ds("sigma", g.pos());
  i32 *nclus = c.f.is("nclus", ncl);
  i32 *clussize = c.f.i("clussize", len(ncl), IN);
  i32 *nobs = c.f.i("nobs", 0, UNREAD);
  double *frterm = c.f.d("frterm", nterm, OUT);
  fill(frail, len(ncl), [&] { return g.real(); });
  // The sizes are drawn before the allocation because frterm's length depends on them, and are
  // copied into the argument only here, ahead of seal.
  for (long k = 0; k < len(ncl); ++k) clussize[k] = sizes[static_cast<std::size_t>(k)];
  c.f.seal();
  c.fn<void (*)(const double *, const double *, const double *, const double *, const i32 *,
                const i32 *, const i32 *, double *)>("fthetxupdate_")(
      frail, frmean, frsd, sigma, nclus, clussize, nobs, frterm);
}

void fz_fthetxupdate_h(Ctx &c) {
  Gen g(c.r, c.r.unif());
  const i32 ncl = small_count(c.r, 6);
  const std::vector<i32> sizes = cluster_sizes(c.r, ncl, true);
  const long nterm = positive_sum(sizes);
  double *frail = c.f.d("frail", len(ncl), IN);
  i32 *nclus = c.f.is("nclus", ncl);
  i32 *clussize = c.f.i("clussize", len(ncl), IN);
  i32 *nobs = c.f.i("nobs", 0, UNREAD);
  double *frterm = c.f.d("frterm", nterm, OUT);
  fill(frail, len(ncl), [&] { return g.real(); });
  for (long k = 0; k < len(ncl); ++k) clussize[k] = sizes[static_cast<std::size_t>(k)];
  c.f.seal();
  c.fn<void (*)(const double *, const i32 *, const i32 *, const i32 *, double *)>(
      "fthetxupdate_")(frail, nclus, clussize, nobs, frterm);
}

// ---- the samplers ----------------------------------------------------------

// The list of iterations to save, of one of the shapes the save rule allows,
// and the number of saves the rule makes of it.  The list holds exactly the
// entries that the rule reads: when its last real entry is reached before
// niter, an entry that matches no iteration ends it.
struct SaveList {
  // entries is what the sampler receives as isave and real what it receives as nsave. They differ
  // by one when a closing entry was appended, and the chain arrays have real columns, of which
  // only the first saves are to be written.
  std::vector<i32> entries;
  long real = 0;   // entries before any closing entry: the chain columns
  long saves = 0;  // saves the rule makes
  int shape = 0;
};

// What the sampler cases reached, for the summary.
long g_shapes[9];
// Shows whether long enough chains were run at all; a summary with zeros here means that part of
// the samplers went untested.
long g_long_chains;   // niter > 101: the precisions are drawn
long g_accepting;     // some proposal was accepted
long g_saving;        // some state was saved

// Indexed by SaveList::shape, as is g_shapes; a new shape needs an entry in both and a wider draw
// in save_list.
const char *shape_name[] = {"nothing but the closing entry", "first entry 1",
                            "an entry already passed", "every iteration",
                            "last entry niter", "increasing, closed",
                            "entries beyond niter", "repeated entry",
                            "empty (no iteration runs)"};

SaveList save_list(Rng &r, i32 niter) {
  SaveList s;
  std::vector<i32> &e = s.entries;
  // At least 2, so the shapes can be built even when niter is 1 or less; the rule then runs no
  // iteration and nothing is saved.
  const i32 top = niter >= 2 ? niter : 2;
  auto increasing = [&](i32 from, i32 to, double p) {
    for (i32 it = from; it <= to; ++it)
      if (r.chance(p)) e.push_back(it);
  };
  // Shape 8 can be drawn only when niter is 1 or less. With an iteration to run, the rule would
  // need at least one entry to read.
  s.shape = static_cast<int>(r.range(0, niter <= 1 ? 8 : 7));
  switch (s.shape) {
    case 0:
      break;
    case 1:
      // The rule starts at iteration 2 and waits for the current entry to match, so a leading 1
      // never matches, blocks those after it and leaves the chains unwritten.
      e.push_back(1);
      increasing(2, top, 0.3);
      break;
    case 2: {
      increasing(2, top, 0.2);
      const i32 last = e.empty() ? 2 : e.back();
      // Blocks the rest of the list once reached: with 4, 7, 5, 9 the rule saves at 4 and 7, then
      // waits for a 5 that has gone by, and 9 is never read. With nothing in front, the entry lies
      // between -2 and 2, and a 2 still matches.
      e.push_back(static_cast<i32>(r.range(-2, last)));  // at or below the last
      increasing(last + 1, top, 0.3);
      break;
    }
    case 3:
      increasing(2, top, 1.0);
      break;
    case 4:
      increasing(2, top - 1, 0.3);
      // The last match falls on the final iteration, so for niter of 2 or more no closing entry is
      // needed: no later iteration would read past the list.
      e.push_back(top);
      break;
    case 5:
      increasing(2, top, 0.3);
      break;
    case 6:
      increasing(2, top, 0.2);
      // An entry the chain never reaches stops the rule by itself, so the list needs no closing
      // entry, and one following it is never read.
      e.push_back(top + static_cast<i32>(r.range(1, 50)));
      if (r.chance(0.5)) e.push_back(std::numeric_limits<i32>::max());
      break;
    case 7:
      increasing(2, top, 0.2);
      // The first copy matches, the second is already past at the next iteration and ends the
      // saving. An empty list has nothing to repeat and behaves like shape 0.
      if (!e.empty()) e.push_back(e.back());
      break;
    default:
      break;
  }
  if (s.shape == 8 && r.chance(0.5)) e.push_back(static_cast<i32>(r.range(-3, 5)));
  // Taken before the loop below can append the closing entry, because nsave and the chain columns
  // must not count it.
  s.real = static_cast<long>(e.size());
  // Run the rule; close the list where the rule would read past it.
  long pos = 0;
  // Replays the rule the samplers are held to: at most one entry is consumed per iteration, and
  // only on an exact match. The count of matches is the number of chain columns check_trace
  // expects to find written.
  for (i32 it = 2; it <= niter; ++it) {
    if (pos == static_cast<long>(e.size())) {
      // Each candidate lies outside 2 to niter, so it can never match. The position then stays on
      // it, and at most one closing entry is added.
      const long k = r.range(0, 4);
      const i32 closing = k == 0 ? 0 : k == 1 ? -1 : k == 2 ? 1
                        : k == 3 ? std::numeric_limits<i32>::min()
                                 : niter + static_cast<i32>(r.range(1, 9));
      e.push_back(closing);
    }
    if (e[static_cast<std::size_t>(pos)] == it) {
      ++pos;
      ++s.saves;
    }
  }
  return s;
}

// How plausible the model of a sampler case is: 0 a well-formed model with
// starting values inside the support, 1 the same with awkward values strewn
// in, 2 anything at all.
struct Profile {
  // level selects how shared_inputs and the samplers' drivers fill their arrays; rate is the share
  // of awkward values and is 0 for level 0.
  int level;
  double rate;
};

Profile profile(Rng &r) {
  // 40% of the cases are well formed, 30% have 2% to 22% awkward values strewn in, and 30% are
  // wild with a rate from 10% to 70%. The well-formed share matters because hostile inputs tend to
  // reject every proposal and leave the acceptance branches idle.
  const double u = r.unif();
  if (u < 0.4) return {0, 0.0};
  if (u < 0.7) return {1, 0.02 + 0.2 * r.unif()};
  return {2, 0.1 + 0.6 * r.unif()};
}

i32 chain_length(Rng &r) {
  // 12% of the chains run no iteration (-3 to 1), 28% are short, and the last two bands reach past
  // iteration 101, from where the precisions are drawn. The cap of 400 keeps a case short against
  // the time limit.
  const double u = r.unif();
  if (u < 0.12) return static_cast<i32>(r.range(-3, 1));
  if (u < 0.40) return static_cast<i32>(r.range(2, 20));
  if (u < 0.70) return static_cast<i32>(r.range(21, 150));
  return static_cast<i32>(r.range(100, 400));
}

// Rows that sum to one, with positive entries (a basis from coefficients to
// log weights whose rows sum to one).
void unit_rows(Rng &r, double *m, long nrow, long ncol) {
  for (long i = 0; i < nrow; ++i) {
    double s = 0.0;
    // Matrices are stored by column, so row i steps by nrow. Every entry is at least 0.05, which
    // keeps the sum away from zero before the division.
    for (long j = 0; j < ncol; ++j) s += (m[i + j * nrow] = 0.05 + r.unif());
    for (long j = 0; j < ncol; ++j) m[i + j * nrow] /= s;
  }
}

void near_identity(Rng &r, double *m, long n, double noise) {
  // The normals are drawn even with noise 0, where the result is the exact identity, so the number
  // of draws depends on n alone.
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) m[i + j * n] = (i == j ? 1.0 : 0.0) + noise * r.normal();
}

// Component survival values at both interval ends: left at or above right,
// some intervals open on the right (0) or starting at time 0 (1).
void interval_ends(Rng &r, double *bl, double *br, long n, long ncomp) {
  for (long k = 0; k < ncomp; ++k)
    for (long i = 0; i < n; ++i) {
      // The right value is at most nine tenths of the left, so the interval keeps a positive
      // probability: left 0.5 and a uniform of 0.8 give right 0.36. Equal ends would make the
      // likelihood of a well-formed model zero.
      const double left = r.chance(0.1) ? 1.0 : 0.3 + 0.7 * r.unif();
      bl[i + k * n] = left;
      br[i + k * n] = r.chance(0.2) ? 0.0 : left * r.unif() * 0.9;
    }
}

// Overwrites a share of an array with awkward values.
void strew(Rng &r, double *p, long n, double rate) {
  // One uniform is drawn per element whether it is replaced or not. It has to run before seal,
  // since it overwrites inputs.
  for (long k = 0; k < n; ++k)
    if (r.chance(rate)) p[k] = special(r);
}

// What a sampler must have written, and nothing more: step arrays in
// columns 2 to niter, chain arrays in columns 1 to the number of saves.
void check_trace(Ctx &c, const char *name, const double *p, long nrow, long ncol,
                 long from, long to) {
  // Columns from to to - 1, counted from 0, must be written and all others must still hold the
  // poison. For a step array with niter 5 the call passes 1 and 5: columns 2 to 5 in the report's
  // counting are due, and column 1 must be untouched.
  for (long j = 0; j < ncol; ++j)
    for (long i = 0; i < nrow; ++i) {
      const bool written = !is_poison(p[i + j * nrow]);
      const bool should = j >= from && j < to;
      if (written != should) {
        c.problems.push_back(std::string(name) + ": element (" + std::to_string(i + 1) + ", " +
                             std::to_string(j + 1) + ") " +
                             (should ? "not written" : "written") + " (" +
                             std::to_string(nrow) + " x " + std::to_string(ncol) + ")");
        // One report per array is enough; a shifted column would otherwise produce a line for each
        // of its elements.
        return;
      }
    }
}

// Set by check_counts and read and cleared by tally_sampler, so the tally must come after all the
// count checks of the same case.
bool g_any_accepted;

void check_counts(Ctx &c, const char *name, const i32 *acc, long n, i32 niter) {
  // Iterations run from 2 to niter with at most one acceptance each, so niter 5 allows up to 4.
  // Where no iteration runs the counters must still be set to 0, as their poison value is negative
  // and is reported.
  const long most = niter > 1 ? niter - 1 : 0;
  for (long k = 0; k < n; ++k) {
    if (acc[k] > 0) g_any_accepted = true;
    if (acc[k] < 0 || acc[k] > most) {
      c.problems.push_back(std::string(name) + "[" + std::to_string(k + 1) + "] = " +
                           std::to_string(acc[k]) + ", outside [0, " +
                           std::to_string(most) + "]");
      return;
    }
  }
}

// The counts of a sampler case, drawn before anything is allocated. Both samplers use the same
// set, so their drivers differ only in the arguments of the frailty distribution.
struct Common {
  Profile pf;
  i32 niter, ncoef, nweight, ncomp, nclus, nobs, ncov;
  SaveList save;
  std::vector<i32> sizes;
};

// All sizes follow from what is drawn here: nobs from the cluster sizes and ncomp from nweight, so
// the arguments of one call agree with each other even in the wild profile.
Common common_counts(Rng &r) {
  Common k;
  k.pf = profile(r);
  k.niter = chain_length(r);
  k.save = save_list(r, k.niter);
  const bool wild = k.pf.level == 2;
  k.ncoef = wild ? small_count(r, 4) : model_count(r, 1, 4);
  k.nweight = wild ? small_count(r, 5) : model_count(r, 1, 5);
  k.ncomp = k.nweight + 1;
  k.nclus = wild ? small_count(r, 6) : model_count(r, 1, 6);
  k.ncov = wild ? small_count(r, 3) : model_count(r, 0, 3);
  // Cluster sizes that add up to nobs; in the wild profile zero and negative
  // sizes among them.
  k.sizes.assign(static_cast<std::size_t>(len(k.nclus)), 0);
  long n = 0;
  for (i32 &m : k.sizes) {
    // nobs is the plain sum, negative sizes included: 3, -2 and 4 give 5. A sum of 0 or below
    // gives observation arrays without elements, which only the wild profile can reach together
    // with clusters.
    m = (wild && r.chance(0.3)) ? static_cast<i32>(r.range(-3, 0))
                                : static_cast<i32>(r.range(1, 4));
    n += m;
  }
  k.nobs = static_cast<i32>(n);
  return k;
}

// Fills the parts the two samplers share.  Sizes come from the counts.
struct Shared {
  // Views into the case's Frame, which owns the memory; they must not be used after the frame is
  // gone.
  double *phiraw, *phitrans, *phimean, *wbasis, *basleft, *basright, *xmat, *beta, *penmat;
  double *frail, *ksilogit, *logsigma, *tau;
  i32 *isave, *nsave, *niter, *ncoef, *nweight, *ncomp, *nclus, *clussize, *nobs, *ncov;
};

// Allocates and fills the arguments common to both samplers but does not seal the frame, because
// the callers still add their own inputs.
Shared shared_inputs(Ctx &c, const Common &k) {
  Rng &r = c.r;
  Frame &f = c.f;
  const long nc = len(k.ncoef), nw = len(k.nweight), ncp = len(k.ncomp);
  const long n = len(k.nobs), nb = len(k.ncov), ncl = len(k.nclus);
  Shared s;
  s.niter = f.is("niter", k.niter);
  s.isave = f.i("isave", static_cast<long>(k.save.entries.size()), IN);
  for (std::size_t j = 0; j < k.save.entries.size(); ++j) s.isave[j] = k.save.entries[j];
  // Position 3: the entries of the list before any closing entry, which
  // the samplers read no further than.
  s.nsave = f.is("nsave", static_cast<i32>(k.save.real));
  s.phiraw = f.d("phiraw", nc, IN);
  s.phitrans = f.d("phitrans", nc * nc, IN);
  s.ncoef = f.is("ncoef", k.ncoef);
  s.phimean = f.d("phimean", nc, IN);
  s.wbasis = f.d("wbasis", nw * nc, IN);
  s.nweight = f.is("nweight", k.nweight);
  s.ncomp = f.is("ncomp", k.ncomp);
  s.nclus = f.is("nclus", k.nclus);
  s.frail = f.d("frail", ncl, IN);
  s.clussize = f.i("clussize", ncl, IN);
  for (long j = 0; j < ncl; ++j) s.clussize[j] = k.sizes[static_cast<std::size_t>(j)];
  s.nobs = f.is("nobs", k.nobs);
  s.basleft = f.d("basleft", n * ncp, IN);
  s.basright = f.d("basright", n * ncp, IN);
  s.xmat = f.d("xmat", n * nb, IN);
  s.ncov = f.is("ncov", k.ncov);
  s.beta = f.d("beta", nb, IN);
  s.penmat = f.d("penmat", nc * nc, IN);

  Gen g(r, k.pf.rate);
  // The wild profile fills every array independently, so matrices need not be invertible or rows
  // sum to one. The scalars are allocated inside the branches because ds takes the value along
  // with the allocation.
  if (k.pf.level == 2) {
    fill(s.phiraw, nc, [&] { return g.real(); });
    fill(s.phitrans, nc * nc, [&] { return g.real(); });
    fill(s.phimean, nc, [&] { return g.real(); });
    fill(s.wbasis, nw * nc, [&] { return g.real(); });
    fill(s.frail, ncl, [&] { return g.real(); });
    fill(s.basleft, n * ncp, [&] { return g.prob(); });
    fill(s.basright, n * ncp, [&] { return g.prob(); });
    fill(s.xmat, n * nb, [&] { return g.real(); });
    fill(s.beta, nb, [&] { return g.real(); });
    fill(s.penmat, nc * nc, [&] { return g.real(); });
    s.ksilogit = f.ds("ksilogit", g.real());
    s.logsigma = f.ds("logsigma", g.real());
    s.tau = f.ds("tau", g.pos());
  } else {
    fill(s.phiraw, nc, [&] { return r.normal(); });
    near_identity(r, s.phitrans, nc, 0.1);
    fill(s.phimean, nc, [&] { return 0.5 * r.normal(); });
    unit_rows(r, s.wbasis, nw, nc);
    // A well-formed start must lie inside the frailty bounds, so the rare normal draw beyond 6 is
    // brought back to the bound.
    fill(s.frail, ncl, [&] { return std::fmax(-6.0, std::fmin(6.0, r.normal())); });
    interval_ends(r, s.basleft, s.basright, n, ncp);
    fill(s.xmat, n * nb, [&] { return r.normal(); });
    fill(s.beta, nb, [&] { return 0.5 * r.normal(); });
    near_identity(r, s.penmat, nc, 0.0);
    s.ksilogit = f.ds("ksilogit", r.normal());
    s.logsigma = f.ds("logsigma", 0.5 * r.normal());
    s.tau = f.ds("tau", std::exp(r.normal()));
    // Level 1 starts from the valid model and spoils single elements. The transformation, basis
    // and penalty matrices and all counts are left intact, so the awkward values travel through
    // otherwise regular computations.
    if (k.pf.level == 1) {
      const double p = k.pf.rate;
      strew(r, s.phiraw, nc, p);
      strew(r, s.phimean, nc, p);
      strew(r, s.frail, ncl, p);
      strew(r, s.basleft, n * ncp, p);
      strew(r, s.basright, n * ncp, p);
      strew(r, s.xmat, n * nb, p);
      strew(r, s.beta, nb, p);
      strew(r, s.ksilogit, 1, p);
      strew(r, s.logsigma, 1, p);
      strew(r, s.tau, 1, p);
    }
  }
  return s;
}

// Reads what R's console received since the caller cleared it, so it must run before another
// routine prints. The number of likelihood lines is fixed per sampler, and the coefficient line is
// checked only where the caller asks.
void check_start_report(Ctx &c, std::size_t likelihood_lines, bool coefficients) {
  const std::size_t l = occurrences(g_console, "Likelihood at the start:");
  if (l != likelihood_lines)
    c.problems.push_back("start-up report: " + std::to_string(l) +
                         " 'Likelihood at the start:' lines, expected " +
                         std::to_string(likelihood_lines));
  if (coefficients && occurrences(g_console, "coeff_cur:") != 1)
    c.problems.push_back("start-up report: no single 'coeff_cur:' line");
}

// Called once per sampler case that returned; a case that ended the process is not in the summary.
// Resetting the flag here keeps an acceptance from being credited to the next case.
void tally_sampler(const Common &k) {
  ++g_shapes[k.save.shape];
  if (k.niter > 101) ++g_long_chains;
  if (k.save.saves > 0) ++g_saving;
  if (g_any_accepted) ++g_accepting;
  g_any_accepted = false;
}

// The text appended after a sampler's findings, so that the counts can be read without running the
// case again.
std::string describe(const Common &k) {
  char b[256];
  std::snprintf(b, sizeof b,
                "profile %d, niter %d, ncoef %d, nweight %d, nclus %d, nobs %d, ncov %d, "
                "isave: %s (%zu entries, %ld saves)",
                k.pf.level, k.niter, k.ncoef, k.nweight, k.nclus, k.nobs, k.ncov,
                shape_name[k.save.shape], k.save.entries.size(), k.save.saves);
  return b;
}

void fz_mhfr(Ctx &c) {
  Rng &r = c.r;
  Frame &f = c.f;
  const Common k = common_counts(r);
  const bool wild = k.pf.level == 2;
  const i32 ncf = wild ? small_count(r, 4) : model_count(r, 1, 4);
  // Outside the wild profile the grid always has 121 points, matching the values from -6.0 to 6.0
  // filled in below.
  const i32 ng = wild ? (r.chance(0.5) ? 121 : small_count(r, 6)) : 121;
  const Shared s = shared_inputs(c, k);
  const long nc = len(k.ncoef), ncl = len(k.nclus), nb = len(k.ncov), nlen = len(ncf);
  // Step arrays get one column per iteration, including the first, which stays unwritten; chain
  // arrays get one per real save entry. With niter at 0 or below, all step arrays are empty.
  const long nit = len(k.niter), nsave = k.save.real;

  Gen g(r, k.pf.rate);
  double *taufr = f.ds("taufr", wild ? g.pos() : std::exp(r.normal()));
  i32 *ncoeffr = f.is("ncoeffr", ncf);
  double *phifrtrans = f.d("phifrtrans", nlen * nlen, IN);
  double *phifrraw = f.d("phifrraw", nlen, IN);
  double *phifrmean = f.d("phifrmean", nlen, IN);
  double *wbasisfr = f.d("wbasisfr", len(ng) * nlen, IN);
  i32 *ngrid = f.is("ngrid", ng);
  double *frgrid = f.d("frgrid", len(ng), IN);
  double *penmatfr = f.d("penmatfr", nlen * nlen, IN);
  if (wild) {
    fill(phifrtrans, nlen * nlen, [&] { return g.real(); });
    fill(phifrraw, nlen, [&] { return g.real(); });
    fill(phifrmean, nlen, [&] { return g.real(); });
    fill(wbasisfr, len(ng) * nlen, [&] { return g.real(); });
    for (long j = 0; j < len(ng); ++j) frgrid[j] = r.chance(0.6) ? (j - 60) / 10.0 : g.real();
    fill(penmatfr, nlen * nlen, [&] { return g.real(); });
  } else {
    near_identity(r, phifrtrans, nlen, 0.1);
    fill(phifrraw, nlen, [&] { return r.normal(); });
    fill(phifrmean, nlen, [&] { return 0.5 * r.normal(); });
    unit_rows(r, wbasisfr, len(ng), nlen);
    for (long j = 0; j < len(ng); ++j) frgrid[j] = (j - 60) / 10.0;
    near_identity(r, penmatfr, nlen, 0.0);
    if (k.pf.level == 1) {
      strew(r, phifrraw, nlen, k.pf.rate);
      // taufr and phifrraw alone are spoilt here; the grid, its basis and the two matrices stay
      // valid at this level.
      strew(r, taufr, 1, k.pf.rate);
    }
  }

  double *phirawchain = f.d("phirawchain", nc * nsave, OUT);
  double *phirawstep = f.d("phirawstep", nc * nit, OUT);
  i32 *phirawacc = f.i("phirawacc", nc, OUT);
  double *tauchain = f.d("tauchain", nsave, OUT);
  double *ksichain = f.d("ksichain", nsave, OUT);
  double *ksistep = f.d("ksistep", nit, OUT);
  i32 *ksiacc = f.i("ksiacc", 1, OUT);
  double *betachain = f.d("betachain", nb * nsave, OUT);
  double *betastep = f.d("betastep", nb * nit, OUT);
  i32 *betaacc = f.i("betaacc", nb, OUT);
  double *sigmachain = f.d("sigmachain", nsave, OUT);
  double *sigmastep = f.d("sigmastep", nit, OUT);
  i32 *sigmaacc = f.i("sigmaacc", 1, OUT);
  double *phifrrawchain = f.d("phifrrawchain", nlen * nsave, OUT);
  i32 *phifrrawacc = f.i("phifrrawacc", nlen, OUT);
  double *phifrrawstep = f.d("phifrrawstep", nlen * nit, OUT);
  double *taufrchain = f.d("taufrchain", nsave, OUT);
  double *frailchain = f.d("frailchain", ncl * nsave, OUT);
  double *frailstep = f.d("frailstep", ncl * nit, OUT);
  i32 *frailacc = f.i("frailacc", ncl, OUT);
  f.seal();

  // The console buffer gathers the output of all cases, so it is emptied right before the call to
  // let the start-up report be counted for this one alone.
  g_console.clear();
  // The parameter list is expanded from the macro in the library's own argument header, so a
  // change of that list makes this call fail to compile instead of passing shifted pointers.
  typedef void (*Mhfr)(ICF_MHFR_ARGS(ICF_PARAM, ICF_NEXT_PARAM));
  c.fn<Mhfr>("mhfr_")(s.niter, s.isave, s.nsave, s.phiraw, s.phitrans, s.ncoef, s.phimean,
                      s.wbasis, s.nweight, s.ncomp, taufr, s.ksilogit, s.logsigma, ncoeffr,
                      phifrtrans, phifrraw, phifrmean, wbasisfr, ngrid, s.nclus, s.frail,
                      frgrid, s.clussize, s.nobs, s.basleft, s.basright, s.xmat, s.ncov,
                      s.beta, s.penmat, penmatfr, s.tau, phirawchain, phirawstep, phirawacc,
                      tauchain, ksichain, ksistep, ksiacc, betachain, betastep, betaacc,
                      sigmachain, sigmastep, sigmaacc, phifrrawchain, phifrrawacc,
                      phifrrawstep, taufrchain, frailchain, frailstep, frailacc);

  // Remembers the count so that the description is added only when the checks below find
  // something. Changed inputs and guard hits are found later, by verify in run_case.
  const std::size_t before = c.problems.size();
  check_start_report(c, 1, false);
  const long ns = k.save.saves, last = nit;  // step columns 2..niter: 1..niter-1
  check_trace(c, "phirawstep", phirawstep, nc, nit, 1, last);
  check_trace(c, "ksistep", ksistep, 1, nit, 1, last);
  check_trace(c, "betastep", betastep, nb, nit, 1, last);
  check_trace(c, "sigmastep", sigmastep, 1, nit, 1, last);
  check_trace(c, "phifrrawstep", phifrrawstep, nlen, nit, 1, last);
  check_trace(c, "frailstep", frailstep, ncl, nit, 1, last);
  check_trace(c, "phirawchain", phirawchain, nc, nsave, 0, ns);
  check_trace(c, "tauchain", tauchain, 1, nsave, 0, ns);
  check_trace(c, "ksichain", ksichain, 1, nsave, 0, ns);
  check_trace(c, "betachain", betachain, nb, nsave, 0, ns);
  check_trace(c, "sigmachain", sigmachain, 1, nsave, 0, ns);
  check_trace(c, "phifrrawchain", phifrrawchain, nlen, nsave, 0, ns);
  check_trace(c, "taufrchain", taufrchain, 1, nsave, 0, ns);
  check_trace(c, "frailchain", frailchain, ncl, nsave, 0, ns);
  check_counts(c, "phirawacc", phirawacc, nc, k.niter);
  check_counts(c, "ksiacc", ksiacc, 1, k.niter);
  check_counts(c, "betaacc", betaacc, nb, k.niter);
  check_counts(c, "sigmaacc", sigmaacc, 1, k.niter);
  check_counts(c, "phifrrawacc", phifrrawacc, nlen, k.niter);
  check_counts(c, "frailacc", frailacc, ncl, k.niter);
  tally_sampler(k);
  if (c.problems.size() > before)
    c.problems.push_back("(" + describe(k) + ", ncoeffr " + std::to_string(ncf) +
                         ", ngrid " + std::to_string(ng) + ")");
}

// The same procedure as fz_mhfr without the grid and the coefficients of the frailty density. Its
// report is expected to hold two likelihood lines and one line of coefficients, against one and
// none checked there.
void fz_mhfrln(Ctx &c) {
  Rng &r = c.r;
  Frame &f = c.f;
  const Common k = common_counts(r);
  const Shared s = shared_inputs(c, k);
  const long nc = len(k.ncoef), ncl = len(k.nclus), nb = len(k.ncov);
  const long nit = len(k.niter), nsave = k.save.real;

  double *phirawchain = f.d("phirawchain", nc * nsave, OUT);
  double *phirawstep = f.d("phirawstep", nc * nit, OUT);
  i32 *phirawacc = f.i("phirawacc", nc, OUT);
  double *tauchain = f.d("tauchain", nsave, OUT);
  double *ksichain = f.d("ksichain", nsave, OUT);
  double *ksistep = f.d("ksistep", nit, OUT);
  i32 *ksiacc = f.i("ksiacc", 1, OUT);
  double *betachain = f.d("betachain", nb * nsave, OUT);
  double *betastep = f.d("betastep", nb * nit, OUT);
  i32 *betaacc = f.i("betaacc", nb, OUT);
  double *sigmachain = f.d("sigmachain", nsave, OUT);
  double *sigmastep = f.d("sigmastep", nit, OUT);
  i32 *sigmaacc = f.i("sigmaacc", 1, OUT);
  double *frailchain = f.d("frailchain", ncl * nsave, OUT);
  double *frailstep = f.d("frailstep", ncl * nit, OUT);
  i32 *frailacc = f.i("frailacc", ncl, OUT);
  f.seal();

  g_console.clear();
  typedef void (*Mhfrln)(ICF_MHFRLN_ARGS(ICF_PARAM, ICF_NEXT_PARAM));
  c.fn<Mhfrln>("mhfrln_")(s.niter, s.isave, s.nsave, s.phiraw, s.phitrans, s.ncoef,
                          s.phimean, s.wbasis, s.nweight, s.ncomp, s.ksilogit, s.logsigma,
                          s.nclus, s.frail, s.clussize, s.nobs, s.basleft, s.basright, s.xmat,
                          s.ncov, s.beta, s.penmat, s.tau, phirawchain, phirawstep, phirawacc,
                          tauchain, ksichain, ksistep, ksiacc, betachain, betastep, betaacc,
                          sigmachain, sigmastep, sigmaacc, frailchain, frailstep, frailacc);

  const std::size_t before = c.problems.size();
  check_start_report(c, 2, true);
  const long ns = k.save.saves, last = nit;
  check_trace(c, "phirawstep", phirawstep, nc, nit, 1, last);
  check_trace(c, "ksistep", ksistep, 1, nit, 1, last);
  check_trace(c, "betastep", betastep, nb, nit, 1, last);
  check_trace(c, "sigmastep", sigmastep, 1, nit, 1, last);
  check_trace(c, "frailstep", frailstep, ncl, nit, 1, last);
  check_trace(c, "phirawchain", phirawchain, nc, nsave, 0, ns);
  check_trace(c, "tauchain", tauchain, 1, nsave, 0, ns);
  check_trace(c, "ksichain", ksichain, 1, nsave, 0, ns);
  check_trace(c, "betachain", betachain, nb, nsave, 0, ns);
  check_trace(c, "sigmachain", sigmachain, 1, nsave, 0, ns);
  check_trace(c, "frailchain", frailchain, ncl, nsave, 0, ns);
  check_counts(c, "phirawacc", phirawacc, nc, k.niter);
  check_counts(c, "ksiacc", ksiacc, 1, k.niter);
  check_counts(c, "betaacc", betaacc, nb, k.niter);
  check_counts(c, "sigmaacc", sigmaacc, 1, k.niter);
  check_counts(c, "frailacc", frailacc, ncl, k.niter);
  tally_sampler(k);
  if (c.problems.size() > before) c.problems.push_back("(" + describe(k) + ")");
}

// ---------------------------------------------------------------------------
// The table of routines: every export of each library except R's
// registration hook.

struct Routine {
  // Indexes g_libs and lib_name, which must keep the same order. The name alone does not identify
  // a routine, as both libraries export many of the same names.
  int lib;  // 0 kestrel, 1 harrier
  const char *name;
  void (*fuzz)(Ctx &);
  bool sampler;
};

// A case line stores names and not positions, so reordering keeps recorded cases valid. It does
// change which routines a given --seed picks, because main draws an index into this table.
const Routine routines[] = {
    {0, "rndstart_", fz_rndstart, false},       {0, "rndend_", fz_rndstart, false},
    {0, "normrnd_", fz_normrnd, false},         {0, "poisrnd_", fz_poisrnd, false},
    {0, "betarnd_", fz_betarnd, false},         {0, "betarnd2_", fz_betarnd2, false},
    {0, "normcdf_", fz_normcdf, false},         {0, "gammarnd_", fz_gammarnd, false},
    {0, "init_random_seed_", fz_init_random_seed, false},
    {0, "uniformseed_", fz_uniformseed, false}, {0, "standbase_", fz_standbase, false},
    {0, "standbasex_", fz_standbasex, false},   {0, "phiupdate_", fz_phiupdate, false},
    {0, "phifrupdate_", fz_phifrupdate, false}, {0, "thetaupdate_", fz_thetaupdate, false},
    {0, "thetafrupdate_", fz_thetafrupdate, false}, {0, "survfunc_", fz_survfunc_x, false},
    {0, "survfunc1_", fz_survfunc1, false},     {0, "gamupdate_", fz_gamupdate, false},
    {0, "logpostfr_", fz_logpostfr_k, false},   {0, "lpostfthet_", fz_lpostfthet, false},
    {0, "lptauupdate_", fz_lptauupdate, false}, {0, "lptaufrupdate_", fz_lptaufrupdate, false},
    {0, "lpksiupdate_", fz_lpksiupdate, false}, {0, "lpfrupdate_", fz_lpfrupdate_k, false},
    {0, "quadupdate_", fz_quadupdate, false},   {0, "quadfrupdate_", fz_quadfrupdate, false},
    {0, "momentupdate_", fz_momentupdate, false}, {0, "f0bsupdate_", fz_f0bsupdate_k, false},
    {0, "fthetxupdate_", fz_fthetxupdate_k, false}, {0, "mhfr_", fz_mhfr, true},

    {1, "rndstart_", fz_rndstart, false},       {1, "rndend_", fz_rndstart, false},
    {1, "normrnd_", fz_normrnd, false},         {1, "poisrnd_", fz_poisrnd, false},
    {1, "betarnd_", fz_betarnd, false},         {1, "betarnd2_", fz_betarnd2, false},
    {1, "normcdf_", fz_normcdf, false},         {1, "gammarnd_", fz_gammarnd, false},
    {1, "uniformseed_", fz_uniformseed, false}, {1, "standbase_", fz_standbase, false},
    {1, "thetaupdate_", fz_thetaupdate, false}, {1, "phiupdate_", fz_phiupdate, false},
    {1, "survfunc_", fz_survfunc_lp, false},    {1, "lpostfthet_", fz_lpostfthet, false},
    {1, "quadupdate_", fz_quadupdate, false},   {1, "lptauupdate_", fz_lptauupdate, false},
    {1, "lpksiupdate_", fz_lpksiupdate, false}, {1, "gamupdate_", fz_gamupdate, false},
    {1, "fthetxupdate_", fz_fthetxupdate_h, false}, {1, "f0bsupdate_", fz_f0bsupdate_h, false},
    {1, "lpfrupdate_", fz_lpfrupdate_h, false}, {1, "logpostfr_", fz_logpostfr_h, false},
    {1, "mhfrln_", fz_mhfrln, true},
};
// Taken from the array itself, so new rows are picked up without another change.
const int nroutines = sizeof routines / sizeof routines[0];

const char *lib_name(int lib) { return lib == 0 ? "kestrel" : "harrier"; }

// Returns -1 for an unknown pair; the result must be tested before it is used as an index, as
// replay and main do.
int find_routine(const std::string &lib, const std::string &name) {
  for (int k = 0; k < nroutines; ++k)
    if (lib == lib_name(routines[k].lib) && name == routines[k].name) return k;
  return -1;
}

// ---------------------------------------------------------------------------
// Running cases.

long g_findings = 0;
// Whole seconds for one case, handed to alarm, where 0 sets no alarm and so removes the limit.
unsigned g_time_limit = 60;
std::map<std::string, long> g_tally;

// Runs one case; returns true when it found nothing.
bool run_case(int k, int mode, std::uint64_t seed) {
  // g_case is written before anything else happens, so every way the process can end from here on
  // names this case. The seed is printed as 16 hexadecimal digits, the base in which it is read
  // back.
  const Routine &rt = routines[k];
  std::snprintf(g_case, sizeof g_case, "%s %s %d 0x%016" PRIx64, lib_name(rt.lib), rt.name,
                mode, seed);
  // The single source of the case's counts, values and guard bytes. Starting it from the seed
  // alone is what makes a case independent of those run before it.
  Rng r(seed);
  // Both generators start each case from a state the seed fixes.
  set_r_seed(static_cast<i32>(seed >> 33));
  {
    i32 words[12];
    // A generator of its own supplies the seeding words, so the sequence of r starts untouched.
    // The words go to the library under test, whose uniform generator is separate from R's.
    Rng w(mix(seed, 12));
    for (i32 &x : words) x = static_cast<i32>(w.next());
    reinterpret_cast<void (*)(const i32 *)>(sym(g_libs[rt.lib], "uniformseed_"))(words);
  }
  std::vector<std::string> problems;
  {
    // The inner block frees the arguments as soon as they have been verified, while the findings
    // live on outside it.
    Frame f(mode, r);
    Ctx c{g_libs[rt.lib], r, f, problems};
    // Covers only the fuzz function; the alarm is cancelled before verify, so checking large
    // arrays does not count as a routine that hangs.
    alarm(g_time_limit);
    rt.fuzz(c);
    alarm(0);
    f.verify(problems);
  }
  // Counted whether or not the case found something; replayed cases are included.
  ++g_tally[std::string(lib_name(rt.lib)) + " " + rt.name];
  if (problems.empty()) return true;
  ++g_findings;
  std::printf("FINDING %s\n", g_case);
  for (const std::string &p : problems) std::printf("    %s\n", p.c_str());
  std::fflush(stdout);
  char line[300];
  // The findings file gets the case with its first problem only, as one line that replay can read;
  // the full list goes to stdout.
  std::snprintf(line, sizeof line, "%s  # %s", g_case, problems.front().c_str());
  append_found(line);
  return false;
}

// Replays the cases of a seeds file: lines "lib routine mode seed", '#'
// starts a comment.
long replay(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "driver: cannot read %s\n", path);
    std::exit(2);
  }
  long n = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    // Cutting at the '#' lets the reason that append_found's callers add after a case pass as a
    // comment.
    if (char *hash = std::strchr(line, '#')) *hash = '\0';
    char lib[64], name[64];
    int mode;
    unsigned long long seed;
    // Blank lines and comments yield fewer than four fields and are skipped, and so is a line with
    // a malformed field. The seed is read as hexadecimal, with or without 0x.
    if (std::sscanf(line, "%63s %63s %d %llx", lib, name, &mode, &seed) != 4) continue;
    const int k = find_routine(lib, name);
    if (k < 0) {
      // An unknown name stops the whole run with the usage status, since skipping it would let a
      // renamed routine lose its regression cases unnoticed.
      std::fprintf(stderr, "driver: unknown routine in %s: %s %s\n", path, lib, name);
      std::exit(2);
    }
    run_case(k, mode, seed);
    ++n;
  }
  std::fclose(f);
  return n;
}

// Does not return; main relies on this wherever it calls usage in place of handling a bad
// argument.
void usage() {
  std::fprintf(stderr,
               "usage: driver --kestrel LIB --harrier LIB [--seeds FILE] [--found FILE]\n"
               "              [--seconds S] [--seed N] [--set routines|samplers|all]\n"
               "              [--stream K] [--modes 0|1|01] [--timeout S] [--count-scale N]\n"
               "              [--replay-only]\n"
               "              [--list]\n"
               "              [--case LIB ROUTINE MODE SEED]\n");
  std::exit(2);
}

}  // namespace

// Parses the options, installs the handlers, starts R, loads both libraries, then runs a single
// case, or the seeds file followed by random cases until the time is up.
int main(int argc, char **argv) {
  std::string paths[2], seeds, set = "all", modes = "01";
  double seconds = 10;
  std::uint64_t base = 0, stream = 0;
  bool have_base = false, replay_only = false;
  std::vector<std::string> one;
  for (int a = 1; a < argc; ++a) {
    const std::string o = argv[a];
    // Takes the value that follows an option and moves the loop index past it, so the loop does
    // not read the value as an option. A value that is absent ends in usage.
    auto next = [&]() -> std::string {
      if (a + 1 >= argc) usage();
      return argv[++a];
    };
    if (o == "--kestrel") paths[0] = next();
    else if (o == "--harrier") paths[1] = next();
    else if (o == "--seeds") seeds = next();
    else if (o == "--found") std::snprintf(g_found_path, sizeof g_found_path, "%s", next().c_str());
    else if (o == "--seconds") seconds = std::atof(next().c_str());
    else if (o == "--seed") { base = std::strtoull(next().c_str(), nullptr, 0); have_base = true; }
    else if (o == "--stream") stream = std::strtoull(next().c_str(), nullptr, 0);
    else if (o == "--set") set = next();
    else if (o == "--modes") modes = next();
    else if (o == "--count-scale") g_scale = std::max(1, std::atoi(next().c_str()));
    else if (o == "--timeout") g_time_limit = static_cast<unsigned>(std::atoi(next().c_str()));
    else if (o == "--replay-only") replay_only = true;
    else if (o == "--list") {
      // Answers during parsing, before the libraries are required or R is started, so --list works
      // without any library paths.
      for (int k = 0; k < nroutines; ++k)
        std::printf("%s %s\n", lib_name(routines[k].lib), routines[k].name);
      return 0;
    } else if (o == "--case") {
      for (int j = 0; j < 4; ++j) one.push_back(next());
    } else usage();
  }
  if (paths[0].empty() || paths[1].empty()) usage();
  if (set != "routines" && set != "samplers" && set != "all") usage();

  // Set before R starts; with R_SignalHandlers at 0 R does not install its own over them. Under
  // AddressSanitizer the memory and arithmetic faults stay with the sanitizer, which prints its
  // report and then calls the death callback.
  signal(SIGALRM, on_alarm);
  signal(SIGABRT, on_fatal_signal);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(on_sanitizer_death);
#else
  signal(SIGSEGV, on_fatal_signal);
  signal(SIGBUS, on_fatal_signal);
  signal(SIGFPE, on_fatal_signal);
#endif
  start_r();
  for (int l = 0; l < 2; ++l) {
    g_libs[l].name = lib_name(l);
    // RTLD_LOCAL keeps the two sets of equal names, such as survfunc_ with its different lists,
    // from being resolved across the libraries. RTLD_NOW makes an unresolved function show up here
    // and not in the middle of a case.
    g_libs[l].handle = dlopen(paths[l].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_libs[l].handle) {
      std::fprintf(stderr, "driver: %s\n", dlerror());
      return 2;
    }
  }

  if (!one.empty()) {
    const int k = find_routine(one[0], one[1]);
    if (k < 0) usage();
    // The seed is read in base 16 as g_case prints it, so the fields of a reported line can be
    // pasted after --case.
    run_case(k, std::atoi(one[2].c_str()), std::strtoull(one[3].c_str(), nullptr, 16));
    std::printf("%s: %s\n", g_case, g_findings ? "FINDING" : "ok");
    return g_findings ? 1 : 0;
  }

  long replayed = 0;
  // Recorded cases run before any random one, and their findings count toward the exit status of
  // the whole run.
  if (!seeds.empty()) replayed = replay(seeds.c_str());
  std::printf("replayed %ld regression cases, %ld findings\n", replayed, g_findings);
  if (replay_only) return g_findings ? 1 : 0;

  if (!have_base)
    base = static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch().count());
  std::printf("fuzzing set '%s', modes %s, for %.0f s from seed 0x%016" PRIx64
              ", stream %" PRIu64 "\n", set.c_str(), modes.c_str(), seconds, base, stream);
  // Done after the line above printed the seed and the stream as given, so these two numbers
  // repeat the run. Stream 0 uses the seed unmixed.
  if (stream) base = mix(base, stream);
  std::fflush(stdout);

  std::vector<int> pick;
  // For a set other than all, a routine is taken when both sides agree: with "routines" the left
  // side is false, which matches the entries whose sampler flag is false.
  for (int k = 0; k < nroutines; ++k)
    if (set == "all" || (set == "samplers") == routines[k].sampler) pick.push_back(k);
  std::vector<int> mode_list;
  // Each character is one mode, so "01" gives the list 0, 1 and the random cases alternate between
  // them.
  for (char ch : modes) mode_list.push_back(ch - '0');

  const auto t0 = std::chrono::steady_clock::now();
  // Chooses routines and case seeds; the sequence depends on the base alone. The clock decides
  // only how many cases are run, so a longer run from the same seed begins with the same cases.
  Rng order(base);
  long ncases = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() <
         seconds) {
    // Routines are picked uniformly, so in the full set the two samplers get as many cases each as
    // a one-line bridge routine; --set samplers is the way to give them more.
    const int k = pick[static_cast<std::size_t>(order.range(0, static_cast<long>(pick.size()) - 1))];
    const int mode = mode_list[static_cast<std::size_t>(ncases % static_cast<long>(mode_list.size()))];
    // The time is looked at only between cases, so a slow last case can carry the run past
    // --seconds, up to the limit per case.
    run_case(k, mode, order.next());
    ++ncases;
  }
  std::printf("ran %ld cases\nper routine:", ncases);
  for (const auto &t : g_tally) std::printf(" %s=%ld;", t.first.c_str(), t.second);
  std::printf("\n");
  long nsampler = 0;
  // Every tallied sampler case has exactly one shape, so the sum is their number, replayed ones
  // included.
  for (long n : g_shapes) nsampler += n;
  if (nsampler > 0) {
    std::printf("sampler cases: %ld; niter > 101: %ld; with accepted proposals: %ld; "
                "with saves: %ld\nsave lists:", nsampler, g_long_chains, g_accepting,
                g_saving);
    for (int j = 0; j < 9; ++j) std::printf(" %s %ld;", shape_name[j], g_shapes[j]);
    std::printf("\n");
  }
  std::printf("%ld findings\n", g_findings);
  return g_findings ? 1 : 0;
}
