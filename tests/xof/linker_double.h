// The linker's side of a link, as the library sees it: link settings, a link
// hash table made by the output's target, and callbacks that record every
// call with its arguments.  Each callback answers true unless a case sets
// `results[name]`.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "xof/linker_services.h"
#include "xof/nios2_elf32.h"
#include "xof/xof.h"

// Plays the linker for a test and keeps a log of what the library tells it. Constructing one fills
// in the callbacks and settings, takes a hash table from the output's target and hands the
// settings to the Nios II back end. The callbacks have no access to an object of their own, so
// they reach the log through the shared `current` pointer. Doubles therefore nest like a stack:
// each remembers the one before it, and destruction brings that one back. Inputs are chained and
// symbols defined after construction, before the link that needs them.
struct LinkerDouble {
  static inline LinkerDouble *current = nullptr;
  std::vector<std::string> events;
  std::map<std::string, bool> results;
  // This initializer runs before the constructor's body overwrites `current`, so it captures the
  // enclosing double, or null for the outermost one.
  LinkerDouble *previous = current;
  xof_link_callbacks callbacks{};
  // The braces zero the whole structure, so a setting the constructor does not assign starts as 0
  // or null.
  xof_link_info info{};

  static std::string str(const char *s) { return s ? s : "NULL"; }
  // Only the part after the last slash is kept, so expected events do not depend on the scratch
  // directory: "/tmp/t/a.o" becomes "a.o". A null file gives "NULL", but a file without a name
  // gives an empty string.
  static std::string str(const xof_file *f)
  {
    if (!f)
      return "NULL";
    std::string name = f->filename ? f->filename : "";
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
  }
  static std::string str(const xof_section *s) { return s ? s->name : "NULL"; }
  // The wide signed parameter holds both int32_t and uint32_t arguments exactly: an addend of -4
  // prints as "-4", a size of 0xfffffffc as "4294967292".
  static std::string num(long long v) { return std::to_string(v); }

  // The call is logged before the answer is looked up, so refused calls are logged too. Using find
  // leaves `results` unchanged when a name is absent, and absence means true. A double must exist,
  // because `current` is used unchecked.
  static bool record(const char *name, const std::string &args)
  {
    current->events.push_back(std::string(name) + "(" + args + ")");
    auto it = current->results.find(name);
    return it == current->results.end() || it->second;
  }

  static void coded_error(int code, const char *format, ...)
  {
    // vsnprintf cuts a longer message to 511 characters and a terminator, so an expected event can
    // hold no more than that.
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    record("coded_error", num(code) + ", " + text);
  }

  // The output must already have a target, because the hash table is made through it.
  explicit LinkerDouble(xof_file *output)
  {
    current = this;
    callbacks.archive_member_needed = [](xof_link_info *, xof_file *member, const char *name) {
      return record("archive_member_needed", str(member) + ", " + str(name));
    };
    callbacks.duplicate_definition = [](xof_link_info *, const char *name, xof_file *ofile,
                                        xof_section *osec, xof_vma oval, xof_file *nfile,
                                        xof_section *nsec, xof_vma nval) {
      return record("duplicate_definition", str(name) + ", " + str(ofile) + ", " + str(osec) +
                                                ", " + num(oval) + ", " + str(nfile) + ", " +
                                                str(nsec) + ", " + num(nval));
    };
    // Both symbol types are logged as the numeric values of their enumerators, so expected events
    // must spell them as numbers.
    callbacks.common_conflict = [](xof_link_info *, const char *name, xof_file *ofile,
                                   xof_link_hash_type otype, uint32_t osize, xof_file *nfile,
                                   xof_link_hash_type ntype, uint32_t nsize) {
      return record("common_conflict", str(name) + ", " + str(ofile) + ", " + num(otype) +
                                           ", " + num(osize) + ", " + str(nfile) + ", " +
                                           num(ntype) + ", " + num(nsize));
    };
    // The entry may be null, in which case the name is logged as "NULL".
    callbacks.set_element = [](xof_link_info *, xof_link_hash_entry *h, xof_reloc_code code,
                               xof_file *file, xof_section *sec, xof_vma value) {
      return record("set_element", str(h ? h->root.string : nullptr) + ", " + num(code) + ", " +
                                       str(file) + ", " + str(sec) + ", " + num(value));
    };
    callbacks.ctor_dtor_seen = [](xof_link_info *, bool ctor, const char *name, xof_file *file,
                                  xof_section *sec, xof_vma value) {
      return record("ctor_dtor_seen", std::string(ctor ? "true" : "false") + ", " + str(name) +
                                          ", " + str(file) + ", " + str(sec) + ", " +
                                          num(value));
    };
    callbacks.symbol_warning = [](xof_link_info *, const char *text, const char *name,
                                  xof_file *file, xof_section *sec, xof_vma address) {
      return record("symbol_warning", str(text) + ", " + str(name) + ", " + str(file) + ", " +
                                          str(sec) + ", " + num(address));
    };
    callbacks.undefined_reference = [](xof_link_info *, const char *name, xof_file *file,
                                       xof_section *sec, xof_vma address, bool error) {
      return record("undefined_reference", str(name) + ", " + str(file) + ", " + str(sec) +
                                               ", " + num(address) + ", " +
                                               (error ? "true" : "false"));
    };
    callbacks.field_overflow = [](xof_link_info *, const char *name, const char *kind,
                                  int32_t addend, xof_file *file, xof_section *sec,
                                  xof_vma address) {
      return record("field_overflow", str(name) + ", " + str(kind) + ", " + num(addend) + ", " +
                                          str(file) + ", " + str(sec) + ", " + num(address));
    };
    callbacks.dangerous_reloc = [](xof_link_info *, const char *message, xof_file *file,
                                   xof_section *sec, xof_vma address) {
      return record("dangerous_reloc",
                    str(message) + ", " + str(file) + ", " + str(sec) + ", " + num(address));
    };
    callbacks.reloc_to_unoutput_symbol = [](xof_link_info *, const char *name, xof_file *file,
                                            xof_section *sec, xof_vma address) {
      return record("reloc_to_unoutput_symbol",
                    str(name) + ", " + str(file) + ", " + str(sec) + ", " + num(address));
    };
    callbacks.symbol_notice = [](xof_link_info *, const char *name, xof_file *file,
                                 xof_section *sec, xof_vma value) {
      return record("symbol_notice",
                    str(name) + ", " + str(file) + ", " + str(sec) + ", " + num(value));
    };
    callbacks.coded_error = coded_error;
    // info points into this same object, so a copied double would refer to the callbacks of the
    // original; that is why copying is deleted below.
    info.callbacks = &callbacks;
    info.discard = 1;
    info.hash = output->target->link_hash_table_create(output);
    info.init_function = "_init";
    info.fini_function = "_fini";
    info.auto_import = -1;
    info.spare_dynamic_tags = 5;
    // What the linker does once its script is read.
    nios2_elf32_set_link_info(&info);
    // This switch is passed without a link info, so it is reset for each double rather than
    // carried over from an earlier case.
    nios2_elf32_set_noinhibit_exec(false);
  }
  // Doubles must end in the reverse order of their creation, or `current` would come to point at
  // one already destroyed. The back end is given the enclosing double's info again, or null when
  // none is left, so that it keeps no pointer into this object.
  ~LinkerDouble()
  {
    _xof_link_hash_table_free(info.hash);
    current = previous;
    nios2_elf32_set_link_info(current ? &current->info : nullptr);
  }
  LinkerDouble(const LinkerDouble &) = delete;
  LinkerDouble &operator=(const LinkerDouble &) = delete;

  // Chains the inputs on input_files in the order given.
  void inputs(const std::vector<xof_file *> &files)
  {
    // An empty list clears the head. The last file's link is set to null explicitly, since it may
    // still point to a neighbour from an earlier link: {a, b} gives a to b, and b to null.
    info.input_files = files.empty() ? nullptr : files[0];
    for (size_t i = 0; i < files.size(); ++i)
      files[i]->link_next = i + 1 < files.size() ? files[i + 1] : nullptr;
  }

  // The symbol belongs to the absolute section, so value is its final address and no section's
  // placement is added to it. An entry that already exists under this name has its type and
  // definition overwritten.
  void define(const char *name, xof_vma value)
  {
    xof_link_hash_entry *h = xof_link_hash_lookup(info.hash, name, true, true, false);
    h->type = lh_defined;
    h->u.def.value = value;
    h->u.def.section = &xof_abs_section;
  }
};
