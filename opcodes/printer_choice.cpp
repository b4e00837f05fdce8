// The choice of instruction printer by architecture.
#include "opcodes/disassembler.h"
#include "xof/arch.h"

insn_printer dis_select_printer(const xof_file *file) {
  if (xof_get_arch(file) == xof_arch_nios2) return print_insn_nios2;
  return nullptr;
}
