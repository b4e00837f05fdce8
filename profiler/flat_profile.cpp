// The histogram shared out among the symbols, and the flat profile.
#include <algorithm>
#include <cstring>

#include "profiler/tallyx.h"

// Spreads the histogram's ticks over the symbols and prints the flat listing from the result.
// assign_samples has to run first: it adds to each symbol's time and sets total_time, both in
// ticks, and print_flat_profile divides them by the sampling rate. Histogram bounds count in units
// of two bytes, so symbol addresses are halved before they are compared with bins. Ticks of
// symbols that the flat filters leave out are taken back out of total_time, so the percentages are
// shares of the rest.
double total_time = 0;

namespace {

struct time_unit {
  char prefix;
  double scale;
};
// Factors that turn a per-call time in the base unit into the prefixed one, smallest factor first.
// print_flat_profile uses index 4 (blank) and 5 (milli) directly and loops to 11, so adding or
// moving a row means changing those numbers too.
constexpr time_unit UNITS[] = {
    {'T', 1e-12}, {'G', 1e-09}, {'M', 1e-06}, {'K', 1e-03}, {' ', 1},     {'m', 1e+03},
    {'u', 1e+06}, {'n', 1e+09}, {'p', 1e+12}, {'f', 1e+15}, {'a', 1e+18},
};

const char *const FLAT_BLURB[] = {
    "",
    " %         the percentage of the total running time of the",
    "time       program spent in this function itself.",
    "",
    "cumulative the running sum of the seconds of this function",
    " seconds   and of every function listed above it.",
    "",
    " self      the seconds spent in this function alone; the",
    "seconds    listing is sorted on this column first.",
    "",
    "calls      how many times the function was called, when it",
    "           was compiled for profiling; blank otherwise.",
    "",
    " self      the mean milliseconds per call spent in the",
    "ms/call    function itself; blank when calls is blank.",
    "",
    " total     the mean milliseconds per call spent in the",
    "ms/call    function and everything it calls; blank when",
    "           calls is blank.",
    "",
    "name       the function's name, the listing's second sort",
    "           key.  A number in brackets is the function's",
    "           entry in the call graph; in parentheses, where",
    "           it would stand were it printed.",
};

void print_blurb() {
  for (const char *line : FLAT_BLURB) std::printf("%s\n", line);
}

}  // namespace

// Width of one bin in two-byte units; a histogram without bins gives 0 instead of a division by
// zero. A range of 1000 units in 250 bins gives 4, which is 8 bytes of code.
double hist_scale() {
  if (hist.num_bins == 0) return 0;
  return double(hist.highpc - hist.lowpc) / double(hist.num_bins);
}

// Walks bins and symbols together in address order, so symtab must already have been through
// symtab_finalize. A bin that straddles several symbols is split between them by overlap.
void assign_samples() {
  double scale = hist_scale();
  for (profile_symbol &s : symtab.entries) s.scaled_addr = s.addr / 2;
  total_time = 0;
  profile_symbol *syms = symtab.base();
  size_t n = symtab.len();
  // A symbol's range ends where the next one starts; the last one's at its
  // own end.
  auto sym_high = [&](size_t j) -> uint64_t {
    // end_addr is inclusive, so 1 is added to the last symbol's halved end to make it exclusive
    // like the others.
    return j + 1 < n ? uint64_t(syms[j + 1].scaled_addr) : uint64_t(syms[j].end_addr) / 2 + 1;
  };
  size_t j = 1;
  for (uint32_t i = 0; i < hist.num_bins; ++i) {
    uint64_t count = hist.sample[i];
    if (count == 0) continue;
    uint64_t bin_low = hist.lowpc + uint64_t(scale * i);
    uint64_t bin_high = hist.lowpc + uint64_t(scale * (i + 1));
    if (opts.debug & DBG_SAMPLES)
      std::printf("[assign_samples] bin_low_pc=0x%lx, bin_high_pc=0x%lx, bin_count=%d\n",
                  (unsigned long)(2 * bin_low), (unsigned long)(2 * bin_high), int(count));
    total_time += double(count);
    // Steps back one symbol, because the one that held the end of the last bin can reach into this
    // one. The test keeps the unsigned index from wrapping below 0.
    for (j = j > 0 ? j - 1 : 0; j < n; ++j) {
      uint64_t lo = syms[j].scaled_addr, hi = sym_high(j);
      if (bin_high < lo) break;
      if (bin_low >= hi) continue;
      // After the two tests above the ranges at least touch, so this unsigned subtraction cannot
      // wrap; ranges that only touch give 0.
      uint64_t overlap = std::min(bin_high, hi) - std::max(bin_low, lo);
      if (overlap == 0) continue;
      // With a scale of 4, a bin of 10 ticks that overlaps a symbol by 3 units gives it 3 * 10 / 4
      // = 7.5 ticks.
      double credit = double(overlap) * double(count) / scale;
      if (opts.debug & DBG_SAMPLES)
        std::printf("[assign_samples] [0x%lx,0x%lx) %s gets %f ticks %ld overlap\n", (unsigned long)syms[j].addr,
                    (unsigned long)(2 * hi), syms[j].name.c_str(), credit, long(overlap));
      if (selected(INCL_FLAT, EXCL_FLAT, &syms[j]))
        syms[j].time += credit;
      else
        total_time -= credit;
    }
  }
  if (opts.debug & DBG_SAMPLES) std::printf("[assign_samples] total_time %f\n", total_time);
}

void print_flat_profile() {
  page_break();
  double cumulative = 0;
  // A rate of 0 is replaced by 1, so nothing divides by zero and times come out as plain ticks.
  double hz = hist.rate ? double(hist.rate) : 1;
  if (!opts.traditional) {
    std::printf("Flat profile:\n");
  } else if (opts.descriptions) {
    std::printf("\n\n\nflat profile:\n");
    print_blurb();
  }
  std::vector<profile_symbol *> order;
  order.reserve(symtab.len());
  for (profile_symbol &s : symtab.entries) order.push_back(&s);
  // Most time first, then most calls, then name, so rows that tie on time still come out in a
  // fixed order.
  std::stable_sort(order.begin(), order.end(), [](const profile_symbol *l, const profile_symbol *r) {
    if (l->time != r->time) return l->time > r->time;
    if (l->ncalls != r->ncalls) return l->ncalls > r->ncalls;
    return l->name < r->name;
  });
  int unit = 5;
  if (!opts.traditional) {
    unit = 0;
    // The costliest call, own plus child time, chooses one prefix for the whole listing, so the
    // figures in a column can be compared directly.
    const profile_symbol *top = nullptr;
    double best = 0;
    for (const profile_symbol *s : order) {
      if (s->ncalls == 0) continue;
      double v = (s->time + s->child_time) / s->ncalls;
      if (!top || v > best) {
        top = s;
        best = v;
      }
    }
    if (top && best > 0) {
      best /= hz;
      // Too small or too large for any prefix: keep the blank one.
      unit = 4;
      // Takes the first prefix that brings the figure into the range from 1 up to 1000. A call of
      // 0.0042 stays below 1 up to the blank prefix and becomes 4.2 at index 5, so m is chosen.
      for (int k = 0; k < 11; ++k) {
        double v = UNITS[k].scale * best;
        if (v >= 1 && v < 1000) {
          unit = k;
          break;
        }
      }
    }
  }
  char label[16];
  std::snprintf(label, sizeof label, "%c%c/call", UNITS[unit].prefix, hist.dimen_abbrev);
  if (opts.traditional) {
    std::printf("\ngranularity: each sample hit covers %ld byte(s)", 2 * long(hist_scale()));
    if (total_time > 0)
      std::printf(" for %.2f%% of %.2f %s\n\n", 100.0 / total_time, total_time / hz, hist.dimen);
  } else {
    std::printf("\nEach sample counts as %g %s.\n", 1.0 / hz, hist.dimen);
  }
  if (total_time <= 0) {
    std::printf(" no time accumulated\n");
    // Written to the global itself, so code that reads total_time after this call sees 1 as well.
    total_time = 1.0;
  }
  std::printf("%5.5s %10.10s %8.8s %8.8s %8.8s %8.8s  %-8.8s\n", "%  ", "cumulative", "self  ", "", "self  ",
              "total ", "");
  std::printf("%5.5s %9.9s  %8.8s %8.8s %8.8s %8.8s  %-8.8s\n", "time", hist.dimen, hist.dimen, "calls", label,
              label, "name");
  for (profile_symbol *s : order) {
    if (!selected(INCL_FLAT, EXCL_FLAT, s)) continue;
    // A row is dropped only when it has neither calls nor time, so leaving it out cannot change
    // the cumulative column.
    if (opts.ignore_zeros && s->ncalls == 0 && s->time == 0) continue;
    cumulative += s->time;
    double pct = total_time > 0 ? 100.0 * s->time / total_time : 0;
    std::printf(opts.traditional ? "%5.1f %10.2f %8.2f" : "%6.2f %9.2f %8.2f", pct, cumulative / hz, s->time / hz);
    if (s->ncalls != 0) {
      std::printf(" %8lu %8.2f %8.2f  ", (unsigned long)s->ncalls, UNITS[unit].scale * s->time / hz / s->ncalls,
                  UNITS[unit].scale * (s->time + s->child_time) / hz / s->ncalls);
    } else {
      std::printf(" %8.8s %8.8s %8.8s  ", "", "", "");
    }
    if (opts.traditional)
      print_symbol_name_and_index(s);
    else
      print_symbol_name(s);
    std::printf("\n");
  }
  if (!opts.traditional && opts.descriptions) print_blurb();
}
