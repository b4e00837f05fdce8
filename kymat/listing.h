// Assembler listings (-a): while assembling, one record per statement tied
// to the fragments it filled; at the end the source is reread and printed
// with addresses, bytes, page headers and a symbol table.
#pragma once

namespace kymat {

// listing_flags bits.
enum : unsigned {
  LISTING_LISTING = 0x1,
  LISTING_SYMBOLS = 0x2,
  LISTING_NOFORM = 0x4,
  LISTING_HLL = 0x8,
  LISTING_NODEBUG = 0x10,
  LISTING_NOCOND = 0x20,
  LISTING_MACEXP = 0x40,
};

// A new record for the statement about to be assembled (text: what to print
// instead of the source line, or none).
void listing_note_line(const char* text);
void listing_set_header_name(const char* name);
void listing_note_warning(const char* text);
void listing_note_error(const char* text);
void listing_note_source_line(unsigned line);
void listing_note_source_file(const char* name);
// .list (1), .nolist (0), a skipped false conditional (2).
void listing_list(int kind);

// Directive handlers.
void s_listing_eject(int);
void s_listing_flags(int);
void s_listing_list(int);
void s_listing_psize(int);
void s_listing_nopage(int);
void s_listing_title(int);

// Before the object is written (symbol values replace their fragments):
// remembers the line that defined each symbol.
void listing_note_symbol_lines();

// End of the run: prints the listing to the named file or standard output.
bool listing_finish(const char* file_name);  // false when the file could not be written

}  // namespace kymat
