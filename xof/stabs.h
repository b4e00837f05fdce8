// Stabs debugging information held in ".stab" and ".stabstr" sections.
#pragma once

// The name of a stab type ("SLINE" for 0x44), or NULL for a code that names
// no stab type.
const char *xof_stab_type_name(int code);
