// The named-spec list, the language table and specs files.
#include "driver/driver_internal.h"
#include "support/alloc.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deeper %include chains than this are refused: far beyond any real use,
// and well within the stack.
constexpr size_t MAX_INCLUDE_DEPTH = 64;

struct name_key {
  const char *name;
  size_t len;
};

// The bytes and the seed 0 must match what lookup hashes for itself; if one side changed alone,
// existing entries could no longer be found.
uint32_t spec_hash(const void *element) {
  auto *e = static_cast<const spec_entry *>(element);
  return iterative_hash_bytes(e->name.data(), e->name.size(), 0);
}

int spec_eq(const void *element, const void *key) {
  auto *e = static_cast<const spec_entry *>(element);
  auto *k = static_cast<const spec_entry *>(key);
  return e->name == k->name;
}

// Created on first use. The table holds bare pointers and g->specs owns the entries, so dropping
// an entry from that list would leave a dangling pointer here.
ohash_table *spec_index() {
  if (!g->spec_index)
    g->spec_index = ohash_create(64, spec_hash, spec_eq, nullptr);
  return g->spec_index;
}

spec_entry *lookup(const std::string &name) {
  spec_entry key;
  key.name = name;
  return static_cast<spec_entry *>(
      ohash_find_with_hash(spec_index(), &key, iterative_hash_bytes(name.data(), name.size(), 0)));
}

// Puts the 36 built-in entries in place, in table order, when no list exists.
void link_builtin_specs() {
  if (g->specs_linked)
    return;
  g->specs_linked = true;
  for (const builtin_spec_row &row : builtin_specs) {
    auto e = std::make_unique<spec_entry>();
    e->name = row.name;
    e->value = row.value;
    void **slot = ohash_find_slot(spec_index(), e.get(), 1);
    *slot = e.get();
    g->specs.push_back(std::move(e));
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Skips blanks, tabs, newlines and comment lines; three newlines in a row
// end the skipping after the first of them.
size_t skip_whitespace(const std::string &t, size_t p) {
  size_t n = t.size();
  while (p < n) {
    // Stopping on the second newline leaves a blank line that marks an empty body: in
    // "*a:\n\n\n*b:x" skipping from offset 3 returns 4, where read_specs_from_text ends the text
    // at once and stores an empty spec.
    if (t[p] == '\n' && p + 2 < n && t[p + 1] == '\n' && t[p + 2] == '\n')
      return p + 1;
    if (t[p] == '\n' || t[p] == ' ' || t[p] == '\t') {
      p++;
    } else if (t[p] == '#') {
      while (p < n && t[p] != '\n')
        p++;
      if (p < n)
        p++;
    } else {
      break;
    }
  }
  return p;
}

// Carriage returns beside a newline go; a lone one becomes a newline.  A
// zero byte ends the text.
std::string clean_carriage_returns(const char *data, size_t size) {
  const void *nul = std::memchr(data, 0, size);
  if (nul)
    size = static_cast<size_t>(static_cast<const char *>(nul) - data);
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; i++) {
    char c = data[i];
    if (c == '\r') {
      // Neighbours are looked up in the input, not the output, so "a\r\nb" gives "a\nb", while
      // "a\r\r\nb" gives "a\n\nb" because the first return has no newline beside it.
      bool beside_newline = (i > 0 && data[i - 1] == '\n') || (i + 1 < size && data[i + 1] == '\n');
      if (!beside_newline)
        out.push_back('\n');
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// dev and ino come from fstat on the open descriptor, so they identify the very file whose text is
// returned; read_specs_file needs them to detect a cycle.
std::string read_specs_text(const std::string &filename, unsigned long *dev, unsigned long *ino) {
  if (g->verbose)
    driver_notice("Reading specs from %s\n", filename.c_str());
  int fd = open(filename.c_str(), O_RDONLY);
  if (fd < 0)
    fatal_for_file(filename.c_str());
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    fatal_for_file(filename.c_str());
  }
  *dev = static_cast<unsigned long>(st.st_dev);
  *ino = static_cast<unsigned long>(st.st_ino);
  std::string data(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0), '\0');
  size_t got = 0;
  // A short read continues from got and an interrupted one is retried. If the file ends before its
  // reported size, the resize below cuts off the zero bytes that were not filled.
  while (got < data.size()) {
    ssize_t n = read(fd, &data[got], data.size() - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      close(fd);
      errno = err;
      fatal_for_file(filename.c_str());
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  // A directory opens but cannot be read.
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno. A directory gets this far when no read failed, as
    // when it reports size 0.
    errno = EISDIR;
    fatal_for_file(filename.c_str());
  }
  close(fd);
  data.resize(got);
  return clean_carriage_returns(data.data(), data.size());
}

void rename_spec(const std::string &filename, const std::string &old_name,
                 const std::string &new_name) {
  link_builtin_specs();
  spec_entry *old_spec = lookup(old_name);
  if (!old_spec)
    driver_fatal("specs %s spec was not found to be renamed", old_name.c_str());
  if (new_name == old_name)
    return;
  // The old entry survives a rename, so once "a" has become "b" the name "a" still counts as
  // defined, and "b" cannot be renamed back to it.
  if (lookup(new_name))
    driver_fatal("%s: attempt to rename spec '%s' to already defined spec '%s'",
                 filename.c_str(), old_name.c_str(), new_name.c_str());
  if (g->verbose)
    driver_notice("rename spec %s to %s\n", old_name.c_str(), new_name.c_str());
  std::string value = old_spec->value;
  define_spec(new_name, value);
  // The old entry is emptied, not removed: looking it up still succeeds with empty text, and a
  // later definition of that name reuses it.
  old_spec->value.clear();
}

// With noerr just a failed search is forgiven; an error inside a file that was found is still
// fatal. Without it the name itself is opened as a path, and failure there is fatal.
void include_specs(const std::string &name, bool noerr) {
  std::string found;
  if (find_in_search_path(g->startfile_prefixes, name, R_OK, false, &found)) {
    read_specs_file(found, false);
  } else if (noerr) {
    if (g->verbose)
      driver_notice("could not find specs file %s\n", name.c_str());
  } else {
    read_specs_file(name, false);
  }
}

}  // namespace

const std::string &spec_value(const char *name) {
  // Before any list exists the built-in texts answer, so that reading a
  // value does not count as installing the specs.
  static std::vector<std::string> builtin_values;
  static const std::string empty;
  if (!g->specs_linked) {
    if (builtin_values.empty())
      for (const builtin_spec_row &row : builtin_specs)
        builtin_values.emplace_back(row.value);
    for (size_t i = 0; i < std::size(builtin_specs); i++)
      if (std::strcmp(builtin_specs[i].name, name) == 0)
        return builtin_values[i];
    return empty;
  }
  // The reference points into the live entry, so it shows later redefinitions. An unknown name
  // looks the same to the caller as an empty spec.
  spec_entry *e = lookup(name);
  return e ? e->value : empty;
}

// The name need not end in a zero byte. Unlike spec_value, this does not find built-in names until
// the list is linked.
spec_entry *find_spec(const char *name, size_t len) { return lookup(std::string(name, len)); }

// If define_spec or a main specs file has already linked the list, this returns early and "asm"
// does not get the option added below.
void install_builtin_specs() {
  if (g->specs_linked)
    return;
  if (g->verbose)
    driver_notice("Using built-in specs.\n");
  link_builtin_specs();
  spec_entry *asm_spec = lookup("asm");
  asm_spec->value = "--traditional-format " + asm_spec->value;
}

void define_spec(const std::string &name, const std::string &value) {
  // Must precede the lookup: linking afterwards would put the built-in entry into the slot and
  // hide a new definition of the same name.
  link_builtin_specs();
  spec_entry *e = lookup(name);
  if (!e) {
    auto fresh = std::make_unique<spec_entry>();
    fresh->name = name;
    e = fresh.get();
    void **slot = ohash_find_slot(spec_index(), e, 1);
    *slot = e;
    g->specs.push_front(std::move(fresh));
  }
  // A plus sign followed by white space appends and keeps that space as the separator: "-lm" and
  // then "+ -lc" gives "-lm -lc". Anything else, "+x" included, replaces the text.
  if (value.size() >= 2 && value[0] == '+' && std::isspace(static_cast<unsigned char>(value[1])))
    e->value += value.substr(1);
  else
    e->value = value;
  e->owned = true;
}

void init_languages() {
  g->compilers.clear();
  for (const builtin_language_row &row : builtin_languages) {
    compiler_entry c;
    c.suffix = row.suffix;
    c.spec = row.spec;
    g->compilers.push_back(std::move(c));
  }
}

// Null has three causes: a language starting with '*', no row for the file's suffix, or a language
// name without a row. The last one alone reports an error and sets *unknown_language.
const compiler_entry *find_language_entry(const std::string &name, const std::string *language,
                                          bool *unknown_language) {
  *unknown_language = false;
  if (language && !language->empty() && (*language)[0] == '*')
    return nullptr;
  const std::string *lang = language;
  std::string alias;
  if (!lang) {
    for (size_t i = g->compilers.size(); i-- > 0;) {
      const compiler_entry &c = g->compilers[i];
      bool match = false;
      if (c.suffix == "-" && name == "-")
        match = true;
      else if (c.suffix.size() < name.size() &&
               name.compare(name.size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
        match = true;
      if (!match)
        continue;
      // A spec starting with '@' redirects to a language: if the row ".c" holds "@c", then
      // "main.c" goes on to the second search with "c". The row found there is returned as it is,
      // so aliases are followed once.
      if (c.spec.empty() || c.spec[0] != '@')
        return &c;
      alias = c.spec.substr(1);
      lang = &alias;
      break;
    }
    if (!lang)
      return nullptr;
  }
  for (size_t i = g->compilers.size(); i-- > 0;) {
    const compiler_entry &c = g->compilers[i];
    if (c.suffix.size() == lang->size() + 1 && c.suffix[0] == '@' &&
        c.suffix.compare(1, std::string::npos, *lang) == 0)
      return &c;
  }
  error("language %s not recognized", lang->c_str());
  *unknown_language = true;
  return nullptr;
}

void dump_specs() {
  install_builtin_specs();
  for (const auto &e : g->specs)
    std::printf("*%s:\n%s\n\n", e->name.c_str(), e->value.c_str());
  std::printf("*link_command:\n%s\n\n", g->link_command.c_str());
}

void read_specs_file(const std::string &filename, bool main_p) {
  unsigned long dev = 0, ino = 0;
  std::string text = read_specs_text(filename, &dev, &ino);
  // Comparing device and inode also catches a link or another spelling of the same path. The list
  // holds just the files still being read, so including a file twice in succession is allowed.
  for (const auto &[d, i] : g->specs_reading)
    if (d == dev && i == ino)
      driver_fatal("%s: specs file includes itself (through %%include)", filename.c_str());
  if (g->specs_reading.size() >= MAX_INCLUDE_DEPTH)
    driver_fatal("%s: %%include chain of specs files deeper than %zu files", filename.c_str(),
                 MAX_INCLUDE_DEPTH);
  // A main specs file changes only what it names: the built-in specs stand
  // even when it defines none.
  if (main_p)
    link_builtin_specs();
  g->specs_reading.emplace_back(dev, ino);
  read_specs_from_text(filename, std::move(text), main_p);
  g->specs_reading.pop_back();
}

// Each round applies one directive or definition before the next is parsed, so an included file
// takes effect ahead of the lines that follow its directive.
void read_specs_from_text(const std::string &filename, std::string text, bool main_p) {
  const std::string &t = text;
  size_t n = t.size();
  size_t p = 0;
  while (true) {
    p = skip_whitespace(t, p);
    if (p >= n)
      break;

    if (t[p] == '%' && !main_p) {
      size_t line = p;
      size_t line_end = t.find('\n', p);
      if (line_end == std::string::npos)
        line_end = n;
      p = line_end < n ? line_end + 1 : n;
      std::string_view l(t.data() + line, line_end - line);
      auto directive = [&](std::string_view word) {
        // Requiring a blank keeps "%include" from matching "%include_noerr". It also sends a bare
        // "%include" to the unknown command error.
        return l.size() > word.size() && l.substr(0, word.size()) == word &&
               is_blank(l[word.size()]);
      };
      bool noerr = directive("%include_noerr");
      if (noerr || directive("%include")) {
        // sizeof counts the ending zero byte, which here makes up for the blank already checked:
        // "%include" gives 9, not 8.
        size_t q = line + (noerr ? sizeof "%include_noerr" : sizeof "%include");
        while (q < line_end && is_blank(t[q]))
          q++;
        // The '>' must be the last character of the line, so a trailing blank is malformed. For
        // "%include <a.specs>" q is 9 and line_end 18, which gives 7 characters from offset 10.
        if (q >= line_end || t[q] != '<' || t[line_end - 1] != '>' || q + 1 > line_end - 1)
          driver_fatal("specs %%include syntax malformed after %ld characters",
                       static_cast<long>(q + 2));
        include_specs(t.substr(q + 1, line_end - 1 - (q + 1)), noerr);
        continue;
      }
      if (directive("%rename")) {
        size_t q = line + sizeof "%rename";
        while (q < line_end && is_blank(t[q]))
          q++;
        if (q >= line_end || !std::isalpha(static_cast<unsigned char>(t[q])))
          driver_fatal("specs %%rename syntax malformed after %ld characters",
                       static_cast<long>(q));
        size_t q2 = q;
        while (q2 < line_end && !std::isspace(static_cast<unsigned char>(t[q2])))
          q2++;
        if (q2 >= line_end || !is_blank(t[q2]))
          driver_fatal("specs %%rename syntax malformed after %ld characters",
                       static_cast<long>(q2));
        std::string old_name = t.substr(q, q2 - q);
        while (q2 < line_end && is_blank(t[q2]))
          q2++;
        if (q2 >= line_end || !std::isalpha(static_cast<unsigned char>(t[q2])))
          driver_fatal("specs %%rename syntax malformed after %ld characters",
                       static_cast<long>(q2));
        size_t q3 = q2;
        while (q3 < line_end && !std::isspace(static_cast<unsigned char>(t[q3])))
          q3++;
        if (q3 != line_end)
          driver_fatal("specs %%rename syntax malformed after %ld characters",
                       static_cast<long>(q3));
        rename_spec(filename, old_name, t.substr(q2, q3 - q2));
        continue;
      }
      driver_fatal("specs unknown %% command after %ld characters", static_cast<long>(line));
    }

    // A definition: NAME ':' TEXT.
    size_t colon = p;
    while (colon < n && t[colon] != ':' && t[colon] != '\n')
      colon++;
    if (colon >= n || t[colon] != ':')
      driver_fatal("specs file malformed after %ld characters", static_cast<long>(colon));
    size_t name_end = colon;
    while (name_end > p && is_blank(t[name_end - 1]))
      name_end--;
    std::string suffix = t.substr(p, name_end - p);
    p = skip_whitespace(t, colon + 1);
    if (p + 1 >= n)
      driver_fatal("specs file malformed after %ld characters", static_cast<long>(p));
    size_t end = p;
    // A single newline stays part of the text; a blank line or a newline at the very end closes
    // it.
    while (end < n && !(t[end] == '\n' && (end + 1 == n || t[end + 1] == '\n')))
      end++;
    std::string spec;
    spec.reserve(end - p);
    for (size_t i = p; i < end;) {
      // A backslash before a newline joins two lines by dropping both characters. A '#' at any
      // position drops the rest of its line but keeps the newline.
      if (t[i] == '\\' && i + 1 < end && t[i + 1] == '\n') {
        i += 2;
      } else if (t[i] == '#') {
        while (i < end && t[i] != '\n')
          i++;
      } else {
        spec.push_back(t[i++]);
      }
    }
    p = end;

    // The link command is replaced outright, so a leading "+ " does not append here. An empty
    // name, from a line starting with ':', sets it too.
    if (suffix == "*link_command" || suffix.empty()) {
      g->link_command = spec;
    } else if (suffix[0] == '*') {
      define_spec(suffix.substr(1), spec);
    } else {
      // Added at the end because find_language_entry searches backwards, which lets this row
      // override a built-in one for the same suffix.
      compiler_entry c;
      c.suffix = suffix;
      c.spec = spec;
      g->compilers.push_back(std::move(c));
    }
  }
}
