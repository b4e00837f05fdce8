// vork's main road: defaults, emulation, options and scripts, up to the
// point where the link proper takes over.
#include "vork/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/alloc.h"
#include "support/paths.h"
#include "support/spawn.h"
#include "vork/expr.h"
#include "vork/link.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "xof/error.h"
#include "xof/hash.h"
#include "xof/nios2_elf32.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

namespace {

xof_hash_table notice_table, wrap_table, keep_table;

void enter_in_named_table(xof_hash_table **slot, xof_hash_table *storage, const char *name) {
  if (!*slot) {
    if (!xof_hash_table_init_sized(storage, xof_hash_new_entry, 61))
      report_message("%P%F: xof_hash_table_init failed: %E\n");
    *slot = storage;
  }
  if (!xof_hash_lookup(*slot, name, true, true))
    report_message("%P%F: xof_hash_lookup failed: %E\n");
}

bool has_scripts_directory(const std::string &dir) {
  struct stat st;
  std::string path = dir + "/vorkscripts";
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool try_scripts_directory(const std::string &dir) {
  if (!has_scripts_directory(dir)) return false;
  add_library_directory(statement_strdup(dir.c_str()), false);
  return true;
}

void print_script_in_use() {
  info_message(settings.script_stream ? "using external linker script:"
                                      : "using internal linker script:");
  info_message("\n==================================================\n");
  if (FILE *f = settings.script_stream) {
    std::rewind(f);
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) std::fwrite(block, 1, n, stdout);
    std::rewind(f);
  } else {
    bool is_file = false;
    std::fputs(current_emulation->builtin_script(&is_file), stdout);
  }
  info_message("\n==================================================\n");
}

}  // namespace

void print_version_banner(int flags) {
  std::printf("ORVEL vork version %s\n", "2.15");
  if (flags & 2) {
    std::printf("Copyright 2004 the ORVEL kit developers.\n");
    std::printf("This program is free software and comes with absolutely no warranty.\n");
  }
  if (flags & 1) {
    std::printf("  Supported emulations:\n");
    for (const emulation_hooks *const *e = emulation_list(); *e; ++e)
      std::printf("   %s\n", (*e)->emulation_name);
  }
  settings.version_printed = true;
}

void add_traced_symbol(const char *name) {
  enter_in_named_table(&link_info.notice_hash, &notice_table, name);
}

void add_wrapped_symbol(const char *name) {
  enter_in_named_table(&link_info.wrap_hash, &wrap_table, name);
}

void read_retain_symbols_file(const char *path) {
  if (link_info.keep_hash) {
    report_message("%X%P: error: duplicate retain-symbols-file\n");
    return;
  }
  FILE *f = std::fopen(path, "r");
  if (!f) {
    xof_set_error(xof_error_system_call);
    report_message("%X%P: %s: %E\n", path);
    return;
  }
  if (!xof_hash_table_init(&keep_table, xof_hash_new_entry))
    report_message("%P%F: xof_hash_table_init failed: %E\n");
  link_info.keep_hash = &keep_table;
  std::string name;
  for (int c = std::fgetc(f);; c = std::fgetc(f)) {
    if (c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!name.empty() && !xof_hash_lookup(&keep_table, name.c_str(), true, true))
        report_message("%P%F: xof_hash_lookup for insertion failed: %E\n");
      name.clear();
      if (c == EOF) break;
    } else {
      name += char(c);
    }
  }
  std::fclose(f);
  if (link_info.strip != 0)
    report_message("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  link_info.strip = 2;
}

void find_scripts_directory() {
  static const char *const lib_dir = "/opt/nios2/nios2-linux-uclibc/lib";
  for (const char *bin_dir : {"/opt/nios2/bin", "/opt/nios2/nios2-linux-uclibc/bin"}) {
    char *dir = relocate_prefix(program_name, bin_dir, lib_dir);
    bool found = dir && try_scripts_directory(dir);
    std::free(dir);
    if (found) return;
  }
  if (try_scripts_directory(lib_dir)) return;
  const char *slash = std::strrchr(program_name, '/');
  if (!slash) return;
  std::string own(program_name, size_t(slash - program_name));
  if (try_scripts_directory(own)) return;
  try_scripts_directory(own + "/../lib");
}

void remove_output_on_exit() {
  if (!settings.output_file_name) return;
  if (output_file) xof_cache_close(output_file);
  if (settings.delete_output_on_failure) unlink(settings.output_file_name);
}

void check_link_options() {
  bool relocatable = xof_link_relocatable(&link_info);
  if (relocatable) {
    if (settings.remove_unreferenced_sections)
      report_message("%P%F: --gc-sections and -r may not be used together\n");
    else if (settings.relax)
      report_message("%P%F: --relax and -r may not be used together\n");
    if (settings.shared) report_message("%P%F: -r and -shared may not be used together\n");
  }
  if (!settings.shared) {
    if (settings.filter_library) report_message("%P%F: -F may not be used without -shared\n");
    if (!settings.auxiliary_filters.empty())
      report_message("%P%F: -f may not be used without -shared\n");
  }
  if (!(settings.shared && !(link_info.flags & XOF_LINK_PIE)))
    link_info.flags |= XOF_LINK_EXECUTABLE;
  if (relocatable && link_info.strip == 3) {
    link_info.strip = 1;
    if (link_info.discard == 0) link_info.discard = 3;
  }
}

void vork_main(int argc, char **argv) {
  cpu_time_used();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  alloc_set_program_name(program_name);
  xof_set_error_program_name(program_name);
  xof_init();
  register_exit_handler(remove_output_on_exit);

  static const char *const default_target = "nios2-unknown-linux-uclibc";
  if (!xof_set_default_target(default_target)) {
    report_message("%X%P: can't set XOF default target to `%s': %E\n", default_target);
    exit_with_cleanup(1);
  }
  reset_link_settings();
  add_search_architecture("");

  select_emulation(get_emulation_name(argc, argv));
  settings.emulation_target = current_emulation->pick_output_target(argc, argv);

  lang_init_statements();
  current_emulation->before_script_parse();
  settings.have_input_file = false;

  parse_link_options(argc, argv);
  if (current_emulation->set_linker_symbols) current_emulation->set_linker_symbols();

  check_link_options();
  find_scripts_directory();

  if (!settings.script_stream) {
    bool is_file = false;
    const char *script = current_emulation->builtin_script(&is_file);
    if (is_file) {
      open_script_file(script);
    } else {
      scan_script_string(script);
      settings.current_script_text = script;
    }
    settings.parser_input = input_script;
    yyparse();
    settings.current_script_text = nullptr;
  }

  nios2_elf32_set_link_info(&link_info);
  nios2_elf32_set_noinhibit_exec(settings.keep_output_on_errors);

  if (settings.verbose) print_script_in_use();

  lang_add_output_statement();

  if (!settings.have_input_file) {
    if (settings.version_printed) exit_with_cleanup(0);
    report_message("%P%F: no input files\n");
  }
  if (settings.trace_files) info_message("%P: mode %s\n", current_emulation->emulation_name);
  if (current_emulation->after_script_parse) current_emulation->after_script_parse();

  if (settings.map_file_name) {
    if (std::strcmp(settings.map_file_name, "-") == 0) {
      map_stream = stdout;
    } else {
      map_stream = std::fopen(settings.map_file_name, "w");
      if (!map_stream) {
        xof_set_error(xof_error_system_call);
        report_message("%P%F: cannot open map file %s: %E\n", settings.map_file_name);
      }
    }
  }

  // Placement, sizing and output come with the link proper.
  report_message("%P%F: linking input files is not supported yet\n");
  exit_with_cleanup(1);
}

}  // namespace vork
