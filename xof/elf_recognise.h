// Steps the ELF recognisers (objects and core files) share.
#pragma once

#include <cstdint>

#include "xof/elf.h"

// Gives up on a recognition: sets the error (unless none), puts back what
// the preserve record saved, and answers null.
const xof_target *_xof_elf_refuse(xof_file *file, xof_preserve *preserve, xof_error error);

// Whether the backend takes the ELF machine number, as its own or as one of
// its alternatives.
bool _xof_elf_backend_claims(const xof_elf_backend *be, uint32_t machine);
