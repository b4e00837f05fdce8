/* Links a Nios II program that qemu-nios2 can load: one loadable segment
   holds the ELF headers and every section, from 0x10000 up, so each file
   offset and its address differ by the same amount and the emulator can map
   the file page by page whatever the host's page size.  Use it with
   vork -T qemu-nios2.ld.  A flat executable for flatgen is linked with
   vork -q and the default script instead (flatgen refuses this layout:
   the word .head comes before .text).

   The segment's address is its first section's less the headers' size, so
   .head, a word aligned to no more than the headers, comes first: a .text
   aligned to 16 bytes or more then starts after a gap the file holds too.
   Sections no other rule names (orphans) are gathered into .orphans after
   .bss, once the debugging sections have taken theirs, so that _end follows
   everything the program loads or zeroes and a heap started there
   overwrites nothing.  Sections named with --unique stay apart, after _end.  */
OUTPUT_FORMAT("elf32-littlenios2")
OUTPUT_ARCH(nios2)
ENTRY(_start)
PHDRS
{
  image PT_LOAD FILEHDR PHDRS FLAGS (7);
}
SECTIONS
{
  . = 0x10000 + SIZEOF_HEADERS;
  .head     : { LONG (0) } :image
  .init     : { KEEP (*(.init)) } =0x0001883a
  .text     : { *(.text .stub .text.* .gnu.linkonce.t.*) *(.gnu.warning) } =0x0001883a
  .fini     : { KEEP (*(.fini)) } =0x0001883a
  PROVIDE (_etext = .);
  .rodata   : { *(.rodata .rodata.* .gnu.linkonce.r.*) *(.rodata1) }
  .sdata2   : { *(.sdata2 .sdata2.* .gnu.linkonce.s2.*) }
  .sbss2    : { *(.sbss2 .sbss2.* .gnu.linkonce.sb2.*) }
  .eh_frame : { KEEP (*(.eh_frame)) }
  .gcc_except_table : { *(.gcc_except_table) }
  .ctors    : { KEEP (*(SORT(.ctors.*))) KEEP (*(.ctors)) }
  .dtors    : { KEEP (*(SORT(.dtors.*))) KEEP (*(.dtors)) }
  .data     : { *(.data .data.* .gnu.linkonce.d.*) *(.data1) }
  _gp = ALIGN(16) + 0x7ff0;
  PROVIDE (gp = _gp);
  .got      : { *(.got.plt) *(.got) }
  .sdata    : { *(.sdata .sdata.* .gnu.linkonce.s.*) }
  _edata = .;
  PROVIDE (edata = .);
  __bss_start = .;
  .sbss     : { *(.sbss .sbss.* .gnu.linkonce.sb.*) *(.scommon) }
  .bss      : { *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) . = ALIGN(4); }
  /* Debugging sections are not loaded. */
  .stab          0 : { *(.stab) }
  .stabstr       0 : { *(.stabstr) }
  .comment       0 : { *(.comment) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_info    0 : { *(.debug_info) }
  .debug_abbrev  0 : { *(.debug_abbrev) }
  .debug_line    0 : { *(.debug_line) }
  .debug_frame   0 : { *(.debug_frame) }
  .debug_str     0 : { *(.debug_str) }
  .debug_ranges  0 : { *(.debug_ranges) }
  .debug_loc     0 : { *(.debug_loc) }
  .debug_pubnames 0 : { *(.debug_pubnames) }
  .debug_macinfo 0 : { *(.debug_macinfo) }
  .debug         0 : { *(.debug) }
  .line          0 : { *(.line) }
  . = ADDR (.bss) + SIZEOF (.bss);
  .orphans  : { *(*) }
  . = ALIGN(4);
  _end = .;
  PROVIDE (end = .);
}
