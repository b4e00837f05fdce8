// The linker's main road, its command line and the helpers they use.
#pragma once

#include <cstdio>

namespace vork {

// The program: options, scripts, then the link; never returns.
[[noreturn]] void vork_main(int argc, char **argv);

// Reads the command line into the settings, the link record and the
// statement list; every error is fatal.
void parse_link_options(int argc, char **argv);
// Main's checks and consequences of the options as a whole: the fatal
// combinations, the executable flag, -r with -s.
void check_link_options();
void print_link_help();
// flags: 0 the banner, 1 with the emulations, 2 with the notice.
void print_version_banner(int flags);
void set_section_start(const char *section, const char *address);
void set_library_dirlist(const char *list);
void add_traced_symbol(const char *name);
void add_wrapped_symbol(const char *name);
void read_retain_symbols_file(const char *path);
void find_scripts_directory();
void remove_output_on_exit();

}  // namespace vork
