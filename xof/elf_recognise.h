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

// Reads the ELF header's bytes and checks the magic number, the 32-bit class
// and that the data encoding is `order`; false (with wrong_format unless the
// read failed) when the file is not such an ELF file.
bool _xof_elf_read_ident(xof_file *file, uint8_t (&ext)[ELF_EHDR_SIZE], xof_endian order);

// Saves the file's state in `preserve` and makes the target's data for
// `format`; false (with the state put back) when that fails.
bool _xof_elf_begin_recognition(xof_file *file, xof_preserve *preserve, xof_format format);

// Whether the file's backend must leave the machine number to another: it
// is not the backend's own, and either the backend is a specific one or a
// specific target in the vector takes the machine.
bool _xof_elf_machine_belongs_elsewhere(const xof_elf_backend *be, uint32_t machine);
