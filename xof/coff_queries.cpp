// The format-neutral COFF queries.  No target of this library is COFF, so
// for every file they answer xof_error_invalid_operation; the records they
// read are those a COFF target would keep.
#include "xof/coff_internal.h"
#include "xof/xof_internal.h"

namespace {

const xof_coff_combined_entry *native_of(const xof_file *file, const xof_symbol *symbol) {
  // The check comes before the cast because the symbol is read as the first member of an
  // xof_coff_symbol, which holds just for symbols of a COFF or XCOFF file.
  if (!_xof_coff_symbol_p(file, symbol))
    return nullptr;
  return reinterpret_cast<const xof_coff_symbol *>(symbol)->native;
}

// The entry must lie in the raw_syments array of `file`, since the index is a pointer difference.
// Auxiliary entries count too: a symbol at 0 with two of them puts the next symbol at 3.
uint32_t index_of(const xof_file *file, const xof_coff_combined_entry *entry) {
  auto *data = static_cast<const xof_coff_file_data *>(file->tdata);
  return uint32_t(entry - data->raw_syments);
}

}  // namespace

bool _xof_coff_symbol_p(const xof_file *file, const xof_symbol *symbol) {
  if (!file || !symbol || !symbol->the_file)
    return false;
  // The symbol's own file decides, not `file`, which is merely tested for null. Its tdata must be
  // set because index_of reads the table through it.
  const xof_file *owner = symbol->the_file;
  xof_flavour flavour = owner->target->flavour;
  return (flavour == xof_flavour_coff || flavour == xof_flavour_xcoff) && owner->tdata;
}

bool xof_coff_get_syment(xof_file *file, xof_symbol *symbol, xof_coff_internal_syment *out) {
  const xof_coff_combined_entry *native = native_of(file, symbol);
  if (!native) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  *out = native->u.syment;
  if (native->fix_value)
    out->value = index_of(symbol->the_file, native->value_entry);
  return true;
}

bool xof_coff_get_auxent(xof_file *file, xof_symbol *symbol, int n,
                         xof_coff_internal_auxent *out) {
  const xof_coff_combined_entry *native = native_of(file, symbol);
  // With numaux 2, n may be 0 or 1; n 0 is the entry right after the symbol's own.
  if (!native || n < 0 || n >= native->u.syment.numaux) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  const xof_coff_combined_entry *aux = native + 1 + n;
  *out = aux->u.auxent;
  const xof_file *owner = symbol->the_file;
  if (aux->fix_tag)
    out->tagndx = index_of(owner, aux->tag_entry);
  if (aux->fix_end)
    out->endndx = index_of(owner, aux->end_entry);
  if (aux->fix_scnlen)
    out->scnlen = index_of(owner, aux->scnlen_entry);
  return true;
}
