// Profile data files: the tagged layout and the two headerless ones, read
// and summed in the executable's byte order, and written back as gmon.sum.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "profiler/tallyx.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "xof/arch.h"
#include "xof/target.h"
#include "xof/xof.h"

// Reads profile data files, adds them up and writes the sum back out. gmon_out_read loads a file
// whole and gmon_read_buffer picks the layout and decodes it through a bounds-checked reader.
// Samples add up in hist, while arcs go to cg_tally and block counts to bb_record_count. A later
// histogram must match the address range and bin count of the first, and any rate that both files
// carry. data_present notes which kinds of data were met and tells gmon_out_write which tagged
// records to write. core.file must be set beforehand, as it supplies byte order and address size.
histogram_state hist;
unsigned data_present = 0;
int gmon_file_version = 0;

// Asks for a timer interval of 1 microsecond and reads back what the system made of it: rounded up
// to a tick of 10000 microseconds it yields 1000000 / 10000 = 100. it_value stays zero, so no
// alarm is started, but a pending real-time timer of the process is cancelled.
unsigned default_host_clock_rate() {
  itimerval tim{};
  tim.it_interval.tv_usec = 1;
  setitimer(ITIMER_REAL, &tim, nullptr);
  getitimer(ITIMER_REAL, &tim);
  // An interval that was not rounded says nothing about the tick, and 0 would break the division
  // below.
  if (tim.it_interval.tv_usec < 2) {
    long ticks = sysconf(_SC_CLK_TCK);
    return ticks > 0 ? unsigned(ticks) : 0;
  }
  return unsigned(1000000 / tim.it_interval.tv_usec);
}

// Reader and writer both call through this pointer, and gmon_out_write compares hist.rate with its
// answer, so a replacement should give the same value throughout a run.
unsigned (*host_clock_rate)() = default_host_clock_rate;

namespace {

constexpr uint32_t BSD44_MAGIC = 0x51879;
bool warned_bb = false;

std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char small[512];
  // vsnprintf returns the full length even if it had to cut the text: a message of 600 characters
  // gives n = 600 and takes the second pass, with 601 bytes to hold the closing NUL.
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < int(sizeof small)) return small;
  std::string out(size_t(n) + 1, '\0');
  va_start(args, format);
  std::vsnprintf(out.data(), out.size(), format, args);
  va_end(args);
  out.resize(size_t(n));
  return out;
}

// Gives 4 or 8, or 0 with *error filled in. Callers must test for 0, since reader and writer take
// any width other than 4 as 8.
unsigned address_bytes(std::string *error) {
  int bits = xof_get_arch_size(core.file);
  if (bits <= 0) bits = int(xof_arch_bits_per_address(core.file));
  if (bits != 32 && bits != 64) {
    *error = format_text("%s: address size has unexpected value of %u", whoami, unsigned(bits));
    return 0;
  }
  return unsigned(bits) / 8;
}

// A bounds-checked view of one data file.
struct reader {
  const uint8_t *data;
  size_t size;
  size_t pos = 0;
  unsigned abytes;

  size_t left() const { return size - pos; }
  // Compares with what is left instead of adding n to pos, so a huge n from the file cannot wrap
  // around. pos must not exceed size, or left() itself would wrap.
  bool has(uint64_t n) const { return n <= left(); }
  // The fixed-size readers make no check of their own: has() must have approved the bytes first.
  uint32_t u32() {
    uint32_t v = core.file->target->get_32(data + pos);
    pos += 4;
    return v;
  }
  uint16_t u16() {
    uint16_t v = core.file->target->get_16(data + pos);
    pos += 2;
    return v;
  }
  // An 8-byte field is consumed whole but only its low 32 bits are kept, so 0x100000010 comes back
  // as 0x10.
  uint32_t addr() {
    if (abytes == 4) return u32();
    uint32_t v = uint32_t(core.file->target->get_64(data + pos));
    pos += 8;
    return v;
  }
  // Takes the bytes in the order of the machine running the profiler, unlike u32, which uses the
  // executable's.
  uint32_t host32() {
    uint32_t v;
    std::memcpy(&v, data + pos, 4);
    pos += 4;
    return v;
  }
  bool skip_string() {
    const void *nul = std::memchr(data + pos, 0, left());
    if (!nul) return false;
    pos = size_t(static_cast<const uint8_t *>(nul) - data) + 1;
    return true;
  }
};

struct file_counts {
  int hist = 0, arcs = 0, bb = 0;
};

// Compares the addresses as the file gives them, not the halved ones: 0x1000 and 0x1001 both halve
// to 0x800 and would look equal.
bool hist_same(uint32_t low, uint32_t high, uint32_t bins) {
  return low == hist.s_lowpc && high == hist.s_highpc && bins == hist.num_bins;
}

void hist_take(uint32_t low, uint32_t high, uint32_t bins) {
  hist.s_lowpc = low;
  hist.s_highpc = high;
  hist.lowpc = low / 2;
  hist.highpc = high / 2;
  hist.num_bins = bins;
  hist.have = true;
}

// The bin count comes from hist, so hist_take or a successful hist_same must come first, and the
// caller must have checked that 2 * num_bins bytes are left.
void add_bins(reader &r) {
  if (hist.sample.empty()) hist.sample.assign(hist.num_bins, 0);
  for (uint32_t i = 0; i < hist.num_bins; ++i) hist.sample[i] += r.u16();
}

// A rate of 0 carries no rate; only rates that files carry are compared,
// and the first one carried becomes the run's rate in place of the host's.
bool rate_agrees(uint32_t rate) { return rate == 0 || !hist.rate_from_file || rate == hist.rate; }

void take_rate(uint32_t rate) {
  if (rate == 0 || hist.rate_from_file) return;
  hist.rate = rate;
  hist.rate_from_file = true;
}

bool hist_read_rec(reader &r, const std::string &name, std::string *error) {
  // The fixed part is 32 bytes with 4-byte addresses and 40 with 8-byte ones; this one check
  // covers the reads up to the bins.
  if (!r.has(2 * r.abytes + 4 + 4 + 15 + 1)) {
    *error = format_text("%s: %s: unexpected end of file", whoami, name.c_str());
    return false;
  }
  uint32_t low = r.addr(), high = r.addr(), bins = r.u32(), rate = r.u32();
  std::memcpy(hist.dimen, r.data + r.pos, 15);
  // The 15 bytes in the file need not hold a NUL, so one is set behind them.
  hist.dimen[15] = '\0';
  r.pos += 15;
  hist.dimen_abbrev = char(r.data[r.pos++]);
  if (low > high) {
    *error = format_text("%s: file '%s' does not appear to be in gmon.out format", whoami, name.c_str());
    return false;
  }
  if (hist.have && (!hist_same(low, high, bins) || !rate_agrees(rate))) {
    *error = format_text("%s: `%s' is incompatible with first gmon file", whoami, name.c_str());
    return false;
  }
  if (!hist.have) hist_take(low, high, bins);
  take_rate(rate);
  if (!r.has(uint64_t(bins) * 2)) {
    *error = format_text("%s: %s: unexpected EOF after reading %u of %u samples", whoami, name.c_str(),
                         unsigned(r.left() / 2), unsigned(bins));
    return false;
  }
  add_bins(r);
  return true;
}

bool cg_read_rec(reader &r, const std::string &name, std::string *error) {
  // A record is two addresses and a count of 32 bits whatever the address size, so 12 or 20 bytes.
  // The headerless layouts store the count as wide as an address.
  if (!r.has(2 * r.abytes + 4)) {
    *error = format_text("%s: %s: unexpected end of file", whoami, name.c_str());
    return false;
  }
  uint32_t from = r.addr(), self = r.addr(), count = r.u32();
  if (opts.debug & DBG_SAMPLES)
    std::printf("[cg_read_rec] frompc 0x%lx selfpc 0x%lx count %lu\n", (unsigned long)from,
                (unsigned long)self, (unsigned long)count);
  cg_tally(from, self, count);
  return true;
}

bool bb_read_rec(reader &r, const std::string &name, std::string *error) {
  auto eof = [&] {
    *error = format_text("%s: %s: unexpected end of file", whoami, name.c_str());
    return false;
  };
  // A cut entry is reported as a failed read of the file; the file is read
  // whole beforehand, so no errno of a read remains to tell the cause.
  auto short_entry = [&] {
    *error = format_text("%s: %s", name.c_str(), std::strerror(ENODATA));
    return false;
  };
  if (!r.has(4)) return eof();
  uint32_t nblocks = r.u32();
  if (gmon_file_version == 0 && !r.skip_string()) return eof();
  for (uint32_t i = 0; i < nblocks; ++i) {
    uint32_t addr, count;
    // Version 0 stores the count before the address, in host order, then two strings and 4 bytes
    // that are skipped. Version 1 stores the address first and a count as wide as an address.
    if (gmon_file_version == 0) {
      if (!r.has(8)) return short_entry();
      count = r.host32();
      addr = r.host32();
      if (!r.skip_string() || !r.skip_string() || !r.has(4)) return short_entry();
      r.pos += 4;
    } else {
      if (!r.has(2 * r.abytes)) return short_entry();
      addr = r.addr();
      count = r.addr();
    }
    // Without line granularity the counts are dropped, but the entries are still walked so that
    // pos ends at the next tag.
    if (opts.line_granularity) {
      bb_record_count(addr, count);
    } else if (!warned_bb) {
      warned_bb = true;
      std::fprintf(stderr, "%s: warning: ignoring basic-block exec counts (use -l or --line)\n", whoami);
    }
  }
  return true;
}

bool read_tagged(reader &r, const std::string &name, file_counts &counts, std::string *error) {
  // Needs the 20 bytes that gmon_read_buffer has checked: 4 of magic, 4 of version and 12 that are
  // passed over.
  uint32_t version = core.file->target->get_32(r.data + 4);
  if (version > 1) {
    *error = format_text("%s: file `%s' has unsupported version %d", whoami, name.c_str(), int(version));
    return false;
  }
  // Must be set before the records are read, since bb_read_rec chooses its entry layout by it.
  gmon_file_version = int(version);
  r.pos = 20;
  while (r.left() > 0) {
    uint8_t tag = r.data[r.pos++];
    // Records carry no length, so after an unknown tag there is no way to find the next one and
    // reading stops.
    switch (tag) {
      case 0:
        if (!hist_read_rec(r, name, error)) return false;
        data_present |= DATA_HISTOGRAM;
        ++counts.hist;
        break;
      case 1:
        if (!cg_read_rec(r, name, error)) return false;
        data_present |= DATA_ARCS;
        ++counts.arcs;
        break;
      case 2:
        if (!bb_read_rec(r, name, error)) return false;
        data_present |= DATA_BLOCK_COUNTS;
        ++counts.bb;
        break;
      default:
        *error = format_text("%s: %s: found bad tag %d (file corrupted?)", whoami, name.c_str(), int(tag));
        return false;
    }
  }
  return true;
}

bool read_headerless(reader &r, const std::string &name, file_counts &counts, std::string *error) {
  data_present |= DATA_HISTOGRAM | DATA_ARCS;
  if (!r.has(2 * r.abytes + 8)) {
    *error = format_text("%s: file too short to be a gmon file", name.c_str());
    return false;
  }
  // The fourth word is a peek. In the plain layout with 4-byte addresses the header ends at byte
  // 12, so word already holds the first two bins; pos is set anew before the bins are read.
  uint32_t low = r.addr(), high = r.addr(), ncnt = r.u32(), word = r.u32();
  uint32_t header = 3 * r.abytes;
  bool carries_rate = false;
  uint32_t rate = 0;
  if (word == BSD44_MAGIC) {
    if (!r.has(4)) {
      *error = format_text("%s: file too short to be a gmon file", name.c_str());
      return false;
    }
    rate = r.u32();
    carries_rate = true;
    header = r.abytes == 4 ? 32 : 40;
  } else if (opts.format == FORMAT_BSD44) {
    *error = format_text("%s: file `%s' has bad magic cookie", whoami, name.c_str());
    return false;
  }
  // ncnt counts header and bins in bytes. The test against header keeps the subtraction below from
  // wrapping; with a header of 32, ncnt 2032 gives 1000 bins.
  if (ncnt < header || low > high) {
    *error = format_text("%s: file '%s' does not appear to be in gmon.out format", whoami, name.c_str());
    return false;
  }
  uint32_t bins = (ncnt - header) / 2;
  // Every later histogram, whatever its layout, must match the one held.
  if (hist.have && (!hist_same(low, high, bins) || (carries_rate && !rate_agrees(rate)))) {
    *error = format_text(carries_rate && hist_same(low, high, bins)
                             ? "%s: profiling rate incompatible with first gmon file"
                             : "%s: incompatible with first gmon file",
                         name.c_str());
    return false;
  }
  if (!hist.have) hist_take(low, high, bins);
  if (carries_rate) take_rate(rate);
  // Keeps pos within the data once it is set to header, which left() depends on.
  if (r.size < header) {
    *error = format_text("%s: file too short to be a gmon file", name.c_str());
    return false;
  }
  r.pos = header;
  if (!r.has(uint64_t(bins) * 2)) {
    *error = format_text("%s: unexpected EOF after reading %u/%u bins", name.c_str(), unsigned(r.left() / 2),
                         unsigned(bins));
    return false;
  }
  add_bins(r);
  counts.hist = bins != 0;
  // No arc count is stored, so arcs run to the end of the file; a tail shorter than three
  // addresses is ignored.
  while (r.has(3 * r.abytes)) {
    uint32_t from = r.addr(), self = r.addr(), count = r.addr();
    cg_tally(from, self, count);
    ++counts.arcs;
  }
  return true;
}

void put_bytes(std::vector<uint8_t> &out, const void *p, size_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  out.insert(out.end(), b, b + n);
}

struct writer {
  std::vector<uint8_t> out;
  unsigned abytes;
  void u32(uint32_t v) {
    uint8_t b[4];
    core.file->target->put_32(v, b);
    put_bytes(out, b, 4);
  }
  void u16(uint16_t v) {
    uint8_t b[2];
    core.file->target->put_16(v, b);
    put_bytes(out, b, 2);
  }
  void addr(uint32_t v) {
    if (abytes == 4) return u32(v);
    uint8_t b[8];
    core.file->target->put_64(v, b);
    put_bytes(out, b, 8);
  }
  void byte(uint8_t v) { out.push_back(v); }
};

// The summed file through the named-output path: a regular file is
// replaced whole once written, a device or a pipe is written through.
// The sum may be one of the data files it adds up (they are read whole
// first), never the executable.
void write_file(const char *name, const std::vector<uint8_t> &bytes) {
  if (same_file(name, opts.image.c_str()))
    tallyx_die("%s: %s\n", whoami, output_is_input_text(name, opts.image.c_str()).c_str());
  std::FILE *f = named_output_fopen(name);
  if (!f) {
    std::perror(name);
    exit_with_cleanup(1);
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close runs even after a short write and is told of it through ok. Its own result counts
  // too, as buffered data may fail only then.
  if (named_output_fclose(f, name, ok) != 0 || !ok) {
    std::perror(name);
    exit_with_cleanup(1);
  }
}

}  // namespace

// Makes the next file count as the first. Arcs already tallied and the names behind
// gmon_files_read are not touched here.
void reset_data_state() {
  hist = histogram_state{};
  data_present = 0;
  gmon_file_version = 0;
  warned_bb = false;
}

// Adds one file to the running sums. On failure it returns false with *error set, and records
// decoded before the bad one stay added.
bool gmon_read_buffer(const std::string &name, const uint8_t *data, size_t size, std::string *error) {
  if (size < 20) {
    *error = format_text("%s: file too short to be a gmon file", name.c_str());
    return false;
  }
  reader r{data, size, 0, address_bytes(error)};
  if (r.abytes == 0) return false;
  bool magic = std::memcmp(data, "gmon", 4) == 0;
  bool tagged = false;
  // Only the automatic choice lets the magic decide; a headerless format set in the options is
  // followed even if the magic is there.
  switch (opts.format) {
    case FORMAT_AUTO: tagged = magic; break;
    case FORMAT_TAGGED:
      if (!magic) {
        *error = format_text("%s: file `%s' has bad magic cookie", whoami, name.c_str());
        return false;
      }
      tagged = true;
      break;
    default: tagged = false;
  }
  file_counts counts;
  if (!(tagged ? read_tagged(r, name, counts, error) : read_headerless(r, name, counts, error))) return false;
  // Runs after decoding so that a rate in the file comes first. rate_from_file stays false, which
  // lets a later file's rate replace the host's.
  if (hist.rate == 0) {
    hist.rate = host_clock_rate();
    if (hist.rate == 0) {
      hist.rate = 1;
      std::fprintf(stderr, "time is in ticks, not seconds\n");
    }
  }
  if (opts.requested & REPORT_FILE_INFO) {
    std::printf("File `%s' (version %d) contains:\n", name.c_str(), gmon_file_version);
    std::printf(counts.hist == 1 ? "\t%d histogram record\n" : "\t%d histogram records\n", counts.hist);
    std::printf(counts.arcs == 1 ? "\t%d call-graph record\n" : "\t%d call-graph records\n", counts.arcs);
    std::printf(counts.bb == 1 ? "\t%d basic-block count record\n" : "\t%d basic-block count records\n",
                counts.bb);
    opts.first_output = false;
  }
  return true;
}

static std::vector<std::string> data_files_read;

const std::vector<std::string> &gmon_files_read() { return data_files_read; }

void gmon_out_read(const std::string &name) {
  if (name != "-") data_files_read.push_back(name);
  std::FILE *f = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!f) {
    std::perror(name.c_str());
    exit_with_cleanup(1);
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // Asked before the close, after which f may no longer be used; fread returns 0 on an error as
  // well as at the end.
  bool failed = std::ferror(f);
  if (f != stdin) std::fclose(f);
  if (failed) {
    std::perror(name.c_str());
    exit_with_cleanup(1);
  }
  std::string error;
  if (!gmon_read_buffer(name, bytes.data(), bytes.size(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    exit_with_cleanup(1);
  }
}

// Builds the whole file in memory and writes it last, so the fatal checks on the way come before
// any output.
void gmon_out_write(const char *name) {
  std::string error;
  writer w{{}, address_bytes(&error)};
  if (w.abytes == 0) tallyx_die("%s\n", error.c_str());
  uint64_t largest = 0;
  for (uint64_t s : hist.sample) largest = std::max(largest, s);
  // Every layout keeps arc and block counts in 32 bits: a larger sum has no
  // file to go to, and the old one is kept.
  for (profile_symbol &sym : symtab.entries) {
    for (call_arc *arc = sym.children; arc; arc = arc->next_child)
      if (arc->count > UINT32_MAX)
        tallyx_fatal("%s: an arc count sums to %llu, more than the 4294967295 a count holds", name,
                     (unsigned long long)arc->count);
    // The headerless layouts have no place for block counts, so their size matters to the tagged
    // layout only.
    if (opts.format == FORMAT_AUTO || opts.format == FORMAT_TAGGED)
      for (int i = 0; i < NBBS && sym.bb_addr[i]; ++i)
        if (sym.bb_calls[i] > UINT32_MAX)
          tallyx_fatal("%s: a block count sums to %llu, more than the 4294967295 a count holds", name,
                       (unsigned long long)sym.bb_calls[i]);
  }
  if (opts.format == FORMAT_AUTO || opts.format == FORMAT_TAGGED) {
    put_bytes(w.out, "gmon", 4);
    w.u32(1);
    w.out.insert(w.out.end(), 12, 0);
    if (data_present & DATA_HISTOGRAM) {
      // A bin holds at most 65535: larger sums go on in further records of
      // the same range, which the reader adds back together.
      uint64_t records = std::max<uint64_t>(1, (largest + 65534) / 65535);
      // A largest sum of 150000 takes (150000 + 65534) / 65535 = 3 records, holding 65535, 65535
      // and 18930 of it. One record is written even if all bins are zero.
      for (uint64_t rec = 0; rec < records; ++rec) {
        w.byte(0);
        w.addr(hist.s_lowpc);
        w.addr(hist.s_highpc);
        w.u32(hist.num_bins);
        w.u32(hist.rate);
        put_bytes(w.out, hist.dimen, 15);
        w.byte(uint8_t(hist.dimen_abbrev));
        for (uint32_t i = 0; i < hist.num_bins; ++i) {
          uint64_t done = rec * 65535;
          uint64_t s = i < hist.sample.size() ? hist.sample[i] : 0;
          w.u16(uint16_t(s > done ? std::min<uint64_t>(65535, s - done) : 0));
        }
      }
    }
    if (data_present & DATA_ARCS) {
      for (profile_symbol &sym : symtab.entries)
        for (call_arc *arc = sym.children; arc; arc = arc->next_child) {
          w.byte(1);
          w.addr(arc->parent->addr);
          w.addr(arc->child->addr);
          w.u32(uint32_t(arc->count));
          if (opts.debug & DBG_SAMPLES)
            std::printf("[cg_write_arcs] frompc 0x%lx selfpc 0x%lx count %lu\n", (unsigned long)arc->parent->addr,
                        (unsigned long)arc->child->addr, (unsigned long)arc->count);
        }
    }
    if (data_present & DATA_BLOCK_COUNTS) {
      // The count stands before the entries, so the blocks are counted first. Both loops must stop
      // alike, at a zero address or after NBBS slots.
      uint32_t used = 0;
      for (profile_symbol &sym : symtab.entries)
        for (int i = 0; i < NBBS && sym.bb_addr[i]; ++i) ++used;
      w.byte(2);
      w.u32(used);
      for (profile_symbol &sym : symtab.entries)
        for (int i = 0; i < NBBS && sym.bb_addr[i]; ++i) {
          w.addr(sym.bb_addr[i]);
          w.addr(uint32_t(sym.bb_calls[i]));
        }
    }
  } else {
    if (largest > 65535)
      // -O also decides how the inputs are read: the way out is the default.
      tallyx_fatal("%s: a bin sums to %llu, more than this layout's 65535; without -O it is written in the tagged "
                   "layout, which holds it", name, (unsigned long long)largest);
    // The plain header has no field for a rate, so a rate other than the host's forces the longer
    // one, which records it.
    bool bsd44 = opts.format == FORMAT_BSD44 || hist.rate != host_clock_rate();
    uint32_t header = bsd44 ? (w.abytes == 4 ? 32 : 40) : 3 * w.abytes;
    w.addr(hist.s_lowpc);
    w.addr(hist.s_highpc);
    w.u32(header + 2 * hist.num_bins);
    if (bsd44) {
      w.u32(BSD44_MAGIC);
      w.u32(hist.rate);
      w.out.insert(w.out.end(), 12, 0);
    }
    // Pads the plain header with 8-byte addresses, where 20 bytes are written and 24 needed; in
    // the other cases the size already matches.
    w.out.resize(header, 0);
    for (uint32_t i = 0; i < hist.num_bins; ++i) w.u16(uint16_t(i < hist.sample.size() ? hist.sample[i] : 0));
    for (profile_symbol &sym : symtab.entries)
      for (call_arc *arc = sym.children; arc; arc = arc->next_child) {
        w.addr(arc->parent->addr);
        w.addr(arc->child->addr);
        // As wide as an address here, to match the three addr() reads per arc in read_headerless.
        w.addr(uint32_t(arc->count));
        if (opts.debug & DBG_SAMPLES)
          std::printf("[dumpsum] frompc 0x%lx selfpc 0x%lx count %lu\n", (unsigned long)arc->parent->addr,
                      (unsigned long)arc->child->addr, (unsigned long)arc->count);
      }
  }
  write_file(name, w.out);
}
