// The emulation table: vork's one emulation, nios2elf, and the dispatch
// that falls back to the defaults for the hooks it leaves empty.
#include <cstdlib>
#include <cstring>

#include "vork/builtin_scripts.h"
#include "vork/messages.h"
#include "vork/statements.h"

namespace vork {

namespace {

void nios2elf_before_script_parse() { set_output_architecture_by_name("nios2", 0); }

// A set variable wins even when its value is empty, and both arguments are ignored. The fallback
// is read through current_emulation, so select_emulation has to run first for it to follow the
// chosen emulation.
const char *default_pick_output_target(int, char **) {
  if (const char *env = std::getenv("VADIRARUZER")) return env;
  return current_emulation->default_target;
}

// Chooses among built-in texts, so *is_file is cleared. The choice reads link_info and settings at
// the time of the call, so the options that set them have to be read first.
const char *nios2elf_builtin_script(bool *is_file) {
  *is_file = false;
  return builtin_script_text(choose_builtin_script(xof_link_relocatable(&link_info),
                                                   settings.build_constructors,
                                                   settings.text_read_only,
                                                   settings.demand_paged));
}

// The initialisers are matched by position, so their order must follow the fields of
// emulation_hooks. A null leaves a hook empty, and callers have to test for it.
const emulation_hooks nios2elf = {
    nios2elf_before_script_parse,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    default_pick_output_target,
    nullptr,
    nios2elf_builtin_script,
    "nios2elf",
    "elf32-littlenios2",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The null entry ends the loops over this table, so a new emulation goes before it.
const emulation_hooks *const emulations[] = {&nios2elf, nullptr};

}  // namespace

const emulation_hooks *current_emulation = &nios2elf;

const emulation_hooks *const *emulation_list() { return emulations; }

// Scans the raw arguments, so a later -m beats an earlier one and either beats the environment.
// Both "-m nios2elf" and "-mnios2elf" yield "nios2elf", while -mips2 and the other listed options
// also begin with -m but leave the name as it was.
const char *get_emulation_name(int argc, char **argv) {
  static const char *const ignored[] = {"-mips1",  "-mips2",  "-mips3",    "-mips4",
                                        "-mips5",  "-mips32", "-mips32r2", "-mips64",
                                        "-mips64r2", "-m486"};
  const char *name = std::getenv("VORKEMULATION");
  if (!name) name = "nios2elf";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-m", 2) != 0) continue;
    if (argv[i][2] == '\0') {
      if (i + 1 >= argc) report_message("%P%F: missing argument to -m\n");
      name = argv[++i];
      continue;
    }
    bool skip = false;
    for (const char *text : ignored)
      if (std::strcmp(argv[i], text) == 0) skip = true;
    if (!skip) name = argv[i] + 2;
  }
  return name;
}

// The prefix is dropped before an exact comparison, so "ovorknios2elf" selects nios2elf.
void select_emulation(const char *name) {
  if (std::strncmp(name, "ovork", 5) == 0) name += 5;
  for (const emulation_hooks *const *e = emulations; *e; ++e) {
    if (std::strcmp((*e)->emulation_name, name) == 0) {
      current_emulation = *e;
      return;
    }
  }
  report_message("%P: unrecognised emulation mode: %s\n", name);
  report_message("Supported emulations: ");
  print_emulation_names(stderr);
  // %F comes only in this last message, so the list of names is printed before the error takes
  // effect.
  report_message("%F\n");
}

void print_emulation_names(FILE *stream) {
  for (const emulation_hooks *const *e = emulations; *e; ++e)
    std::fprintf(stream, "%s%s", e == emulations ? "" : " ", (*e)->emulation_name);
}

void print_emulation_options(FILE *stream) {
  bool any = false;
  for (const emulation_hooks *const *e = emulations; *e; ++e) {
    if ((*e)->list_command_options) {
      std::fprintf(stream, "%s: \n", (*e)->emulation_name);
      (*e)->list_command_options(stream);
      any = true;
    }
  }
  if (!any) std::fputs("  no emulation specific options.\n", stream);
}

void emulation_syslib_command(const char *name) {
  if (current_emulation->syslib_command)
    current_emulation->syslib_command(name);
  else
    info_message("%S SYSLIB ignored\n");
}

void emulation_hll_command(const char *name) {
  if (current_emulation->hll_command)
    current_emulation->hll_command(name);
  else
    info_message("%S HLL ignored\n");
}

}  // namespace vork
