// Choosing the multilib directory from the multilib specs.
#include "driver/driver_internal.h"

#include <cstdio>

namespace {

// One option word of an entry. A leading ! asks for the option to be absent: !EL is negated and
// its plain name is EL.
struct ml_option {
  std::string name;  // as written, '!' included
  bool negated() const { return !name.empty() && name[0] == '!'; }
  std::string plain() const { return negated() ? name.substr(1) : name; }
};

// path may hold two names, DIR:OSDIR; the part before the colon becomes the multilib directory,
// the part after it the OS directory.
struct ml_entry {
  std::string path;
  std::vector<ml_option> options;
};

[[noreturn]] void malformed(const char *which, const std::string &text) {
  driver_fatal("spec failure: malformed %s text `%s'", which, text.c_str());
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// PATH ' ' OPTIONS ';' entries, newlines between them.
std::vector<ml_entry> parse_selection(const std::string &text) {
  std::vector<ml_entry> entries;
  size_t p = 0, n = text.size();
  while (true) {
    while (p < n && (text[p] == '\n' || blank(text[p])))
      p++;
    if (p >= n)
      break;
    ml_entry e;
    size_t start = p;
    while (p < n && !blank(text[p]) && text[p] != ';' && text[p] != '\n')
      p++;
    // The path has to be followed by a blank even when no options come: `el ;` is an entry, `el;`
    // is an error.
    if (p >= n || !blank(text[p]) || p == start)
      malformed("multilib", text);
    e.path = text.substr(start, p - start);
    while (true) {
      while (p < n && blank(text[p]))
        p++;
      if (p >= n)
        malformed("multilib", text);
      if (text[p] == ';') {
        p++;
        break;
      }
      size_t o = p;
      while (p < n && !blank(text[p]) && text[p] != ';' && text[p] != '\n')
        p++;
      // The word is empty here when a newline stands inside the entry, since only blanks are
      // skipped between options; an entry has to reach its ; on the line where it began.
      if (p == o)
        malformed("multilib", text);
      e.options.push_back({text.substr(o, p - o)});
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// OPTIONS ';' entries.
std::vector<std::vector<ml_option>> parse_exclusions(const std::string &text) {
  std::vector<std::vector<ml_option>> entries;
  size_t p = 0, n = text.size();
  while (true) {
    while (p < n && (text[p] == '\n' || blank(text[p])))
      p++;
    if (p >= n)
      break;
    std::vector<ml_option> e;
    while (true) {
      while (p < n && blank(text[p]))
        p++;
      if (p >= n)
        malformed("multilib_exclusions", text);
      if (text[p] == ';') {
        p++;
        break;
      }
      size_t o = p;
      while (p < n && !blank(text[p]) && text[p] != ';' && text[p] != '\n')
        p++;
      if (p == o)
        malformed("multilib_exclusions", text);
      e.push_back({text.substr(o, p - o)});
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<std::string> split_words(const std::string &text, const char *separators) {
  std::vector<std::string> words;
  size_t p = 0;
  while (p < text.size()) {
    size_t q = text.find_first_of(separators, p);
    if (q == std::string::npos)
      q = text.size();
    if (q > p)
      words.push_back(text.substr(p, q - p));
    p = q + 1;
  }
  return words;
}

// Works out once which options count as given. multilib_defaults has to be filled before the first
// call, because the result is kept and later changes to the defaults or the switches are not seen.
void build_used_set() {
  if (g->multilib_used_built)
    return;
  g->multilib_used_built = true;
  const std::string &matches = spec_value("multilib_matches");
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t p = 0, n = matches.size();
  while (p < n) {
    while (p < n && (blank(matches[p]) || matches[p] == '\n'))
      p++;
    if (p >= n)
      break;
    size_t semi = matches.find(';', p);
    if (semi == std::string::npos)
      malformed("multilib_matches", matches);
    std::string entry = matches.substr(p, semi - p);
    size_t sp = entry.find(' ');
    if (sp == std::string::npos || entry.find(' ', sp + 1) != std::string::npos)
      malformed("multilib_matches", matches);
    pairs.emplace_back(entry.substr(0, sp), entry.substr(sp + 1));
    p = semi + 1;
  }
  for (const switch_entry &sw : g->switches)
    for (const auto &[option, replacement] : pairs)
      if (sw.part1 == option) {
        g->multilib_used.push_back(replacement);
        break;
      }
  std::vector<std::string> groups = split_words(spec_value("multilib_options"), " \t\n");
  // A default joins the set only when no member of its group is in it. With the group EB/EL and
  // the default EL, a used EB keeps EL out, while no matching switch at all brings EL in.
  for (const std::string &d : g->multilib_defaults) {
    for (const std::string &group : groups) {
      std::vector<std::string> members = split_words(group, "/");
      bool contains = false;
      for (const std::string &m : members)
        contains |= m == d;
      if (!contains)
        continue;
      bool any_used = false;
      for (const std::string &m : members)
        for (const std::string &u : g->multilib_used)
          any_used |= u == m;
      if (!any_used)
        g->multilib_used.push_back(d);
      break;
    }
  }
}

bool option_given(const std::string &name) {
  build_used_set();
  for (const std::string &u : g->multilib_used)
    if (u == name)
      return true;
  return false;
}

bool option_default(const std::string &name) {
  for (const std::string &d : g->multilib_defaults)
    if (d == name)
      return true;
  return false;
}

// The two tests differ exactly when the condition is met: for !EL with EL not given they are false
// and true, so it holds.
bool holds(const ml_option &o) { return option_given(o.plain()) != o.negated(); }

}  // namespace

// The defaults are stored first because holds reaches build_used_set, which reads them. When every
// option of one exclusion holds, the function returns with both flags false, so no multilib
// directory is used.
void choose_multilib_directory() {
  g->multilib_defaults = split_words(spec_value("multilib_defaults"), " \t");
  g->has_multilib_dir = g->has_multilib_os_dir = false;
  for (const auto &ex : parse_exclusions(spec_value("multilib_exclusions"))) {
    bool all = true;
    for (const ml_option &o : ex)
      if (!holds(o)) {
        all = false;
        break;
      }
    if (all)
      return;
  }
  // Only the first entry that holds names the directory; later ones that
  // hold may still name the OS directory.
  bool dir_decided = false;
  for (const ml_entry &e : parse_selection(spec_value("multilib"))) {
    bool ok = true, no_defaults_needed = true;
    for (const ml_option &o : e.options) {
      if (holds(o))
        continue;
      // An entry met only through a default can still name the multilib directory, but the OS
      // directory is taken from an entry whose options all hold by themselves.
      no_defaults_needed = false;
      // A default always counts as holding, negated or not.
      if (!option_default(o.plain()))
        ok = false;
    }
    if (!ok)
      continue;
    size_t colon = e.path.find(':');
    if (!dir_decided) {
      dir_decided = true;
      // A path of exactly . decides the matter without setting a directory, so later entries
      // cannot name one either.
      if (e.path != ".") {
        g->multilib_dir = e.path.substr(0, colon);
        g->has_multilib_dir = true;
      }
    }
    if (no_defaults_needed && colon != std::string::npos) {
      g->multilib_os_dir = e.path.substr(colon + 1);
      g->has_multilib_os_dir = true;
      break;
    }
  }
  // An OS directory of . without a multilib directory means no subdirectory at all. The other
  // branch copies the multilib directory, so that has_multilib_dir implies has_multilib_os_dir.
  if (!g->has_multilib_dir && g->has_multilib_os_dir && g->multilib_os_dir == ".")
    g->has_multilib_os_dir = false;
  else if (g->has_multilib_dir && !g->has_multilib_os_dir) {
    g->multilib_os_dir = g->multilib_dir;
    g->has_multilib_os_dir = true;
  }
}

// Prints one line for each entry kept: `el:../lib EL !EB;` becomes `el;@EL` when EL is no default
// and there are no extra options. The choice rests on the specs and the defaults, not on the
// switches of this run.
void print_multilib_list() {
  std::vector<std::vector<ml_option>> exclusions =
      parse_exclusions(spec_value("multilib_exclusions"));
  std::vector<std::string> extra = split_words(spec_value("multilib_extra"), " \t\n");
  bool have_last = false;
  std::string last_path;
  for (const ml_entry &e : parse_selection(spec_value("multilib"))) {
    if (e.path.compare(0, 2, ".:") == 0)
      continue;
    bool excluded = false;
    for (const auto &ex : exclusions) {
      bool all = !ex.empty();
      for (const ml_option &xo : ex) {
        // Names are compared as written, so !EL in an exclusion matches !EL in the entry and not
        // EL.
        bool matched = option_default(xo.name);
        for (const ml_option &o : e.options)
          matched |= o.name == xo.name;
        if (!matched) {
          all = false;
          break;
        }
      }
      if (all) {
        excluded = true;
        break;
      }
    }
    if (excluded)
      continue;
    bool same = have_last && e.path == last_path;
    have_last = true;
    // Updated before the default test below, so an entry dropped there still hides a following one
    // with the same path. Excluded entries do not get this far.
    last_path = e.path;
    if (same)
      continue;
    bool needs_default = false;
    for (const ml_option &o : e.options)
      needs_default |= !o.negated() && option_default(o.name);
    if (needs_default)
      continue;
    std::string line = e.path.substr(0, e.path.find(':')) + ";";
    for (const ml_option &o : e.options)
      if (!o.negated())
        line += "@" + o.name;
    for (const std::string &x : extra)
      line += "@" + x;
    std::printf("%s\n", line.c_str());
  }
}
