// A small ELF link driven through the library the way the linker program
// drives it: objects assembled by kymat in a scratch directory, archives
// written by the library, the output opened as elf32-littlenios2, the table
// from its slot 80, inputs added through their slot 82 (with the members the
// archive scan asks for), input sections placed by name in input order at
// their alignment, slot 79 on each, slot 84, and the output closed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "tests/xof/linker_double.h"
#include "xof/archive.h"
#include "xof/elf.h"
#include "xof/elf_link.h"
#include "xof/elf_out.h"

namespace elflink {

struct closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using file_ptr = std::unique_ptr<xof_file, closer>;

inline const std::string &scratch_dir()
{
  static const std::string *dir = [] {
    char templ[] = "/tmp/elflinktest.XXXXXX";
    const char *made = mkdtemp(templ);
    auto *d = new std::string(made ? made : "/tmp");
    std::atexit([] {
      std::error_code ec;
      if (!std::getenv("ELFLINK_KEEP")) std::filesystem::remove_all(scratch_dir(), ec);
    });
    return d;
  }();
  return *dir;
}

// A path that lives as long as the test binary (the library keeps names).
inline const char *path_of(const std::string &name)
{
  static std::deque<std::string> paths;
  paths.push_back(scratch_dir() + "/" + name);
  return paths.back().c_str();
}

// Runs a program; its exit status, or -1 when it could not run.
inline int run(const std::vector<std::string> &argv, const std::string &stdout_path = "")
{
  pid_t pid = fork();
  if (pid == 0) {
    if (!stdout_path.empty()) {
      FILE *f = std::freopen(stdout_path.c_str(), "w", stdout);
      if (!f)
        _exit(126);
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Assembles `source` with kymat (and its options) into name.o; its path.
inline const char *assemble(const std::string &name, const std::string &source,
                            const std::vector<std::string> &options = {})
{
  std::string s = scratch_dir() + "/" + name + ".s";
  std::ofstream(s) << source << "\n";
  const char *o = path_of(name + ".o");
  std::vector<std::string> argv = {std::string(KIT_BIN_DIR) + "/kymat"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-o", o, s});
  int rc = run(argv);
  EXPECT_EQ(rc, 0) << "kymat failed on " << name;
  return o;
}

// Path of an elf_link_fixtures.py object; all are written on first use.
inline const char *crafted(const std::string &name)
{
  static const bool written = [] {
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/elf_link_fixtures.py";
    std::string dir = scratch_dir() + "/fx";
    std::filesystem::create_directories(dir);
    return run({"python3", script, "--all", dir}) == 0;
  }();
  EXPECT_TRUE(written) << "the fixture generator failed";
  return path_of("fx/" + name + ".o");
}

inline file_ptr open_object(const char *path)
{
  file_ptr f(xof_openr(path, "elf32-littlenios2"));
  EXPECT_TRUE(f && xof_check_format(f.get(), xof_format_object))
      << path << ": " << xof_error_text(xof_get_error());
  return f;
}

// Writes an archive of the objects (in order) with an index; its path.
inline const char *archive(const std::string &name, const std::vector<const char *> &members)
{
  const char *path = path_of(name);
  std::vector<file_ptr> files;
  xof_file *o = xof_openw(path, "elf32-littlenios2");
  EXPECT_TRUE(o && xof_set_format(o, xof_format_archive));
  o->has_index = true;
  for (const char *m : members)
    files.push_back(file_ptr(xof_openr(m, nullptr)));
  for (size_t i = 0; i + 1 < files.size(); ++i)
    files[i]->next_member = files[i + 1].get();
  xof_archive_set_members(o, files.empty() ? nullptr : files[0].get());
  EXPECT_TRUE(xof_close(o));
  return path;
}

struct Link {
  // Settings.
  uint32_t flags = XOF_LINK_EXECUTABLE;
  uint32_t strip = 0;
  uint32_t discard = 1;
  bool keep_going = false;
  xof_vma text = 0x1000;
  bool back_to_back = true;  // else every section at its own `at` address
  std::map<std::string, xof_vma> at;
  std::vector<std::string> order = {".text", ".data", ".sdata", ".sbss", ".bss"};
  // Absolute symbols the driver defines; a value is an offset from the
  // start of the named output section when `relative_to` names one.
  struct Define {
    std::string name;
    xof_vma value;
    std::string relative_to;
  };
  std::vector<Define> defines;
  // Relax every placed section in rounds while a call asks for another.
  bool relax = false;
  int relax_min_rounds = 1;  // rounds run even when none asks for another
  bool relax_asked_again = false;  // result
  // Remove unreferenced sections, keeping the section of `_start`.
  bool gc = false;
  // Called with the new table before any input is added.
  void (*before_inputs)(xof_link_hash_table *) = nullptr;
  // Called once the input sections are placed.
  void (*after_place)(xof_file *) = nullptr;

  // Results.
  const char *out_path = nullptr;
  std::vector<file_ptr> inputs;  // files and pulled members, in link order
  std::vector<xof_file *> order_of_inputs;
  std::unique_ptr<LinkerDouble> linker;
  bool added = true;
  bool linked = false;
  bool closed = false;
  int headers = 0;

  static inline Link *current = nullptr;

  bool relocatable() const { return (flags & XOF_LINK_RELOCATABLE) != 0; }

  // Links the files (objects or archives) into `out`.
  bool operator()(const std::vector<const char *> &paths, const std::string &out = "out")
  {
    out_path = path_of(out);
    xof_file *o = xof_openw(out_path, "elf32-littlenios2");
    if (!o || !xof_set_format(o, xof_format_object))
      return false;
    o->target->set_arch_mach(o, XOF_ARCH_NIOS2, 0);
    if (!relocatable())
      xof_set_file_flags(o, EXEC_P | D_PAGED);
    linker = std::make_unique<LinkerDouble>(o);
    linker->info.flags = flags;
    linker->info.strip = strip;
    linker->info.discard = discard;
    nios2_elf32_set_noinhibit_exec(keep_going);
    Link *previous = current;
    current = this;
    linker->callbacks.archive_member_needed = [](xof_link_info *, xof_file *member,
                                                 const char *name) {
      current->order_of_inputs.push_back(member);
      return LinkerDouble::record("archive_member_needed",
                                  LinkerDouble::str(member) + ", " + LinkerDouble::str(name));
    };
    if (before_inputs)
      before_inputs(linker->info.hash);
    for (const char *p : paths) {
      file_ptr f(xof_openr(p, "elf32-littlenios2"));
      if (!f || (!xof_check_format(f.get(), xof_format_archive) &&
                 !xof_check_format(f.get(), xof_format_object))) {
        ADD_FAILURE() << p << ": " << xof_error_text(xof_get_error());
        added = false;
        break;
      }
      xof_file *file = f.get();
      if (file->format == xof_format_object)
        order_of_inputs.push_back(file);
      inputs.push_back(std::move(f));
      if (!file->target->link_add_symbols(file, &linker->info)) {
        added = false;
        break;
      }
    }
    current = previous;
    std::vector<xof_file *> objects = order_of_inputs;
    linker->inputs(objects);
    if (!added) {
      xof_close(o);
      return false;
    }
    // As a linker does before placing anything: the layout keeps room for
    // the program headers predicted here.
    headers = o->target->sizeof_headers(o, relocatable());
    if (gc) {
      if (xof_link_hash_entry *h =
              xof_link_hash_lookup(linker->info.hash, "_start", false, false, true))
        if (h->type == lh_defined)
          h->u.def.section->flags |= SEC_KEEP;
      if (!o->target->gc_sections(o, &linker->info)) {
        xof_close(o);
        return false;
      }
    }
    EXPECT_TRUE(o->target->merge_sections(o, &linker->info));
    place(o);
    if (after_place)
      after_place(o);
    bool again = false;
    for (int round = 0; relax && round < 8 && (round < relax_min_rounds || again); ++round) {
      again = false;
      for (xof_file *f : objects)
        for (xof_section *s = f->sections; s; s = s->next)
          if (s->output_section && !xof_is_abs_section(s->output_section)) {
            bool more = false;
            if (!s->owner->target->relax_section(s->owner, s, &linker->info, &more)) {
              xof_close(o);
              return false;
            }
            again |= more;
          }
      relax_asked_again |= again;
    }
    for (const Define &d : defines) {
      xof_vma v = d.value;
      if (!d.relative_to.empty())
        if (xof_section *s = xof_get_section_by_name(o, d.relative_to.c_str()))
          v += s->vma;
      linker->define(d.name.c_str(), v);
    }
    if (xof_link_hash_entry *h =
            xof_link_hash_lookup(linker->info.hash, "_start", false, false, true))
      if (h->type == lh_defined && h->u.def.section->output_section)
        xof_set_start_address(o, h->u.def.value + h->u.def.section->output_offset +
                                     h->u.def.section->output_section->vma);
    linked = o->target->final_link(o, &linker->info);
    closed = xof_close(o);
    return linked && closed;
  }

  void place(xof_file *o)
  {
    xof_vma next = text;
    for (const std::string &name : order) {
      xof_section *osec = nullptr;
      uint32_t size = 0;
      uint32_t align = 0;
      // Every section of the name: the stabs editor adds a second .stabstr.
      std::vector<xof_section *> named;
      for (xof_file *f : order_of_inputs)
        for (xof_section *s = f->sections; s; s = s->next)
          if (name == s->name)
            named.push_back(s);
      for (xof_section *isec : named) {
        // Dropped, merged away, or left by the stabs editor.
        if (isec->flags & SEC_EXCLUDE)
          continue;
        uint32_t isize = isec->cooked_size ? isec->cooked_size : isec->raw_size;
        if (!osec) {
          osec = xof_make_section(o, name.c_str());
          // Writable throughout, so that code and data share one segment
          // (the emulator keeps page permissions).
          xof_set_section_flags(o, osec, isec->flags & (SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS |
                                                        SEC_CODE | SEC_DATA | SEC_SMALL_DATA));
        }
        uint32_t a = 1u << isec->alignment_power;
        uint32_t offset = (size + a - 1) & ~(a - 1);
        isec->output_section = osec;
        isec->output_offset = offset;
        xof_link_order *l = xof_new_link_order(o, osec);
        l->type = lo_indirect;
        l->offset = offset;
        l->size = isize;
        l->u.indirect.section = isec;
        size = offset + isize;
        if (isec->alignment_power > align)
          align = isec->alignment_power;
      }
      if (!osec)
        continue;
      osec->alignment_power = align;
      xof_set_section_size(o, osec, size);
      xof_vma a = xof_vma{1} << align;
      xof_vma addr = (next + a - 1) & ~(a - 1);
      if (relocatable())
        addr = 0;
      else if (!back_to_back && at.count(name))
        addr = at[name];
      osec->vma = osec->lma = addr;
      next = addr + size;
    }
  }

  std::vector<std::string> &events() { return linker->events; }
};

// The output read back.
struct Output {
  file_ptr file;
  std::vector<elf_internal_symbol> symbols;
  std::vector<std::string> names;

  explicit Output(const char *path)
  {
    file.reset(xof_openr(path, "elf32-littlenios2"));
    EXPECT_TRUE(file && xof_check_format(file.get(), xof_format_object));
    if (!file)
      return;
    xof_elf_file_data *d = elf_tdata(file.get());
    uint32_t n = d->symtab_header.sh_size / ELF_SYM_SIZE;
    symbols.resize(n);
    if (n)
      EXPECT_TRUE(xof_elf_read_symbols(file.get(), &d->symtab_header, n, 0, symbols.data(),
                                       nullptr, nullptr));
    for (const elf_internal_symbol &s : symbols) {
      const char *name = xof_elf_string_at(file.get(), d->symtab_header.sh_link, s.st_name);
      names.push_back(name ? name : "?");
    }
  }
  xof_elf_file_data *data() const { return elf_tdata(file.get()); }
  const elf_internal_symbol *symbol(const std::string &name) const
  {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name)
        return &symbols[i];
    return nullptr;
  }
  std::vector<uint8_t> contents(const char *section) const
  {
    xof_section *s = xof_get_section_by_name(file.get(), section);
    std::vector<uint8_t> bytes(s ? s->raw_size : 0);
    if (s && s->raw_size)
      EXPECT_TRUE(xof_get_section_contents(file.get(), s, bytes.data(), 0, s->raw_size));
    return bytes;
  }
  uint32_t word(const char *section, uint32_t offset) const
  {
    std::vector<uint8_t> b = contents(section);
    if (offset + 4 > b.size())
      return 0xdeadbeef;
    return b[offset] | b[offset + 1] << 8 | b[offset + 2] << 16 | uint32_t(b[offset + 3]) << 24;
  }
  // The relocations of a section as internal records.
  std::vector<elf_internal_reloc> relocs(const char *section) const
  {
    std::vector<elf_internal_reloc> out;
    xof_section *s = xof_get_section_by_name(file.get(), section);
    if (!s || !s->reloc_count)
      return out;
    elf_internal_reloc *r = xof_elf_link_load_relocs(file.get(), s, nullptr, nullptr, false);
    EXPECT_NE(r, nullptr);
    if (r) {
      out.assign(r, r + s->reloc_count);
      std::free(r);
    }
    return out;
  }
};

inline uint32_t imm16(uint32_t word) { return (word >> 6) & 0xffff; }

}  // namespace elflink
