// Dynamic linking records of the ELF linker: queries about shared objects,
// local dynamic symbols, the dynamic sections, the sort of dynamic
// relocations and the filling of .dynamic.
#include "xof/elf_dynamic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "xof/elf_dynamic_versions.h"
#include "xof/elf_edit.h"
#include "xof/elf_link_add_shared.h"
#include "xof/elf_out.h"
#include "xof/elf_strtab.h"
#include "xof/elf_version_passes.h"
#include "xof/error.h"
#include "xof/link_generic.h"

namespace {

// The name handed to the assertion calls below as their source position.
constexpr const char SOURCE[] = "xof/elfdyn";

// The .hash value of a dynamic symbol: of its name without the version.
uint32_t dynamic_hash(const char *name)
{
  // A versioned name is cut at its first '@', so "foo@V1" and "foo@@V1" both hash as "foo". The
  // bucket count and the bucket chosen in xof_elf_link_output_dynsym both use this value and must
  // agree.
  const char *at = std::strchr(name, '@');
  return at ? xof_elf_hash(std::string(name, size_t(at - name)).c_str()) : xof_elf_hash(name);
}

enum : uint32_t {
  DT_HASH = 4, DT_SYMTAB = 6, DT_RELA = 7, DT_RELASZ = 8, DT_STRSZ = 10, DT_SYMENT = 11,
  DT_INIT = 12, DT_FINI = 13, DT_SYMBOLIC = 16, DT_REL = 17, DT_RELSZ = 18, DT_BIND_NOW = 24,
  DT_INIT_ARRAY = 25, DT_FINI_ARRAY = 26, DT_INIT_ARRAYSZ = 27, DT_FINI_ARRAYSZ = 28,
  DT_FLAGS = 30, DT_PREINIT_ARRAY = 32, DT_PREINIT_ARRAYSZ = 33, DT_VERSYM = 0x6ffffff0,
  DT_RELACOUNT = 0x6ffffff9, DT_RELCOUNT = 0x6ffffffa, DT_FLAGS_1 = 0x6ffffffb,
  DT_VERDEF = 0x6ffffffc, DT_VERNEED = 0x6ffffffe, DT_AUXILIARY = 0x7ffffffd,
  DT_FILTER = 0x7fffffff,
};
enum : uint32_t { SHT_RELA_TYPE = 4, SHT_REL_TYPE = 9, SHT_PREINIT_ARRAY_TYPE = 16 };
enum : uint32_t { SHF_ALLOC_FLAG = 2 };

// Common flags of the sections the linker makes and keeps in memory. They are writable as they
// stand; callers add SEC_READONLY where the output must not change them.
constexpr uint32_t DYN_FLAGS =
    SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED;

const xof_elf_backend *table_backend(const xof_link_info *info)
{
  // The backend is taken from the creator of the link's hash table, so it can be had where only
  // the link info is at hand and no file.
  return static_cast<const xof_elf_backend *>(info->hash->creator->backend_data);
}

bool is_elf_object(const xof_file *f)
{
  return f && xof_is_elf_file(f) && f->format == xof_format_object;
}

xof_elf_strtab *dynstr_of(xof_elf_link_hash_table *t)
{
  // The table is made on first use, since a local dynamic symbol or a needed tag may ask for it
  // before the dynamic sections exist. The result is null when creation fails, and callers check
  // for that.
  if (!t->dynstr)
    t->dynstr = xof_elf_strtab_create();
  return static_cast<xof_elf_strtab *>(t->dynstr);
}

xof_section *make_dyn_section(xof_file *file, const char *name, uint32_t flags, uint32_t align)
{
  // A linker-made section of this name is reused, so a repeated call creates no second one. If the
  // file already has an ordinary section of the same name, xof_make_section_anyway adds another
  // beside it, and xof_elf_dynobj_section later tells the two apart by SEC_LINKER_CREATED.
  xof_section *s = xof_elf_dynobj_section(file, name);
  if (!s)
    s = xof_get_section_by_name(file, name) ? xof_make_section_anyway(file, name)
                                            : xof_make_section(file, name);
  if (!s || !xof_set_section_flags(file, s, flags))
    return nullptr;
  // The alignment is a power of two: 2 means 4 bytes and 3 means 8 bytes.
  s->alignment_power = align;
  return s;
}

void hide(xof_link_info *info, xof_elf_link_hash_entry *h, bool force_local)
{
  // A backend may keep symbol state of its own, so its hide_symbol takes the place of the general
  // routine when it is set.
  const xof_elf_backend *be = table_backend(info);
  if (be->hide_symbol)
    reinterpret_cast<void (*)(xof_link_info *, xof_elf_link_hash_entry *, bool)>(
        be->hide_symbol)(info, h, force_local);
  else
    xof_elf_hide_symbol(info, h, force_local);
}

// A symbol the linker defines in one of its sections.
xof_elf_link_hash_entry *define_linker_symbol(xof_link_info *info, xof_file *dynobj,
                                              const char *name, xof_section *sec, xof_vma value)
{
  // The symbol goes through the ordinary add path, so a clash with an input's definition is
  // handled there. It is then marked as defined by a regular object, because the linker itself
  // supplies it.
  const xof_elf_backend *be = elf_backend(dynobj);
  xof_link_hash_entry *slot = nullptr;
  if (!_xof_generic_link_add_one_symbol(info, dynobj, name, SYM_GLOBAL, sec, value, nullptr,
                                        false, (be->backend_flags & ELF_BACKEND_CTORS_BY_NAME) != 0,
                                        &slot) ||
      !slot)
    return nullptr;
  xof_elf_link_hash_entry *h = elf_entry(slot);
  h->flags |= ELF_LINK_HASH_DEF_REGULAR;
  h->flags &= ~ELF_LINK_NON_ELF;
  h->type = STT_OBJECT;
  // An output that is not an executable also exports the symbol dynamically.
  if (!(info->flags & XOF_LINK_EXECUTABLE) && !xof_elf_link_record_dynamic_symbol(info, h))
    return nullptr;
  return h;
}

xof_section *dynamic_section(xof_elf_link_hash_table *t)
{
  return xof_elf_dynobj_section(t->dynobj, ".dynamic");
}

bool goes_to_output(const xof_section *s)
{
  // Stricter than asking for an output section alone: SEC_EXCLUDE, set by exclude() during sizing,
  // also rules a section out.
  return s && s->output_section && !xof_is_abs_section(s->output_section) &&
         !(s->flags & SEC_EXCLUDE);
}

// Contents of a linker-made section, zero-filled, from its file's pool.
bool alloc_contents(xof_file *file, xof_section *s, uint64_t size)
{
  // Section sizes are 32 bits wide. Callers compute the size in 64 bits, so an overflow is caught
  // here instead of wrapping to a small buffer.
  if (size > UINT32_MAX) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  s->raw_size = static_cast<uint32_t>(size);
  // An empty section still gets one byte, so that a null pointer means a failed allocation and
  // nothing else.
  s->contents = static_cast<uint8_t *>(xof_zalloc(file, size ? size : 1));
  return s->contents != nullptr;
}

bool tag_names_string(uint32_t tag)
{
  // For these tags d_val is a place in a string table. In .dynamic under construction it is a
  // string handle until xof_elf_size_dynamic_sections turns it into an offset, so a new tag that
  // carries a string has to be listed here or its handle would reach the output.
  return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH ||
         tag == DT_FILTER || tag == DT_AUXILIARY;
}


}  // namespace

xof_section *xof_elf_dynobj_section(xof_file *dynobj, const char *name)
{
  // The lookup by name returns one section only. When that one belongs to the file itself, the
  // whole list is searched for a linker-made section of the same name; null means there is none.
  xof_section *s = dynobj ? xof_get_section_by_name(dynobj, name) : nullptr;
  if (!s || (s->flags & SEC_LINKER_CREATED))
    return s;
  // A shared object that hosts them keeps its own sections of these names.
  for (xof_section *o = dynobj->sections; o; o = o->next)
    if ((o->flags & SEC_LINKER_CREATED) && std::strcmp(o->name, name) == 0)
      return o;
  return nullptr;
}

// ------------------------------------------------------------- queries

void xof_elf_set_dt_needed_name(xof_file *file, const char *name)
{
  // Anything but an ELF object is passed over silently, as it has no ELF data to write to.
  if (is_elf_object(file))
    elf_tdata(file)->dt_name = name;
}

void xof_elf_set_dyn_lib_class(xof_file *file, uint32_t lib_class)
{
  // xof_elf_link_add_shared reads this class: with zero the object gets a DT_NEEDED entry, while
  // any other value only checks whether one is already there.
  if (is_elf_object(file))
    elf_tdata(file)->dyn_lib_class = lib_class;
}

elf_link_needed_list *xof_elf_get_needed_list(xof_file *, xof_link_info *info)
{
  // The list belongs to the link and is filled by xof_elf_link_add_shared in the order the entries
  // are met. The file argument plays no part.
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  return t ? static_cast<elf_link_needed_list *>(t->needed) : nullptr;
}

elf_link_needed_list *xof_elf_get_runpath_list(xof_file *, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  // Holds the search paths collected from the shared objects; for each object these are its
  // DT_RUNPATH entries or, failing those, its DT_RPATH entries.
  return t ? static_cast<elf_link_needed_list *>(t->runpath) : nullptr;
}

const char *xof_elf_get_dt_soname(xof_file *file)
{
  // Before the object is added this is the name set by xof_elf_set_dt_needed_name. Afterwards it
  // is the name chosen for its DT_NEEDED entry.
  return is_elf_object(file) ? elf_tdata(file)->dt_name : nullptr;
}

namespace {

// Calls `fn`(tag, string or NULL, value) for each entry of a file's
// .dynamic up to DT_NULL; false when it cannot be read or a string entry
// names no string.
template <class Fn>
bool walk_dynamic(xof_file *file, Fn fn)
{
  // A file with no .dynamic section, or an empty one, has nothing to visit and counts as success.
  xof_section *s = xof_get_section_by_name(file, ".dynamic");
  if (!s || s->raw_size == 0)
    return true;
  xof_elf_section_data *esd = elf_section_data(s);
  xof_elf_file_data *d = elf_tdata(file);
  if (!esd) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  // Sizes come from the file: the bytes must be there before any is read.
  long file_size = xof_get_size(file);
  if (!(s->flags & SEC_IN_MEMORY) &&
      (file_size < 0 || s->filepos < 0 || uint64_t(s->filepos) + s->raw_size > uint64_t(file_size))) {
    _xof_report("%s: section `%s' lies beyond the end of the file", xof_display_name(file),
                s->name);
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  // sh_link names the string table of .dynamic. An index outside the section headers leaves strh
  // null, which matters only once an entry needs a string.
  uint32_t link = esd->header.sh_link;
  const elf_internal_section_header *strh =
      link < d->section_count ? d->section_headers[link] : nullptr;
  auto *buf = static_cast<uint8_t *>(xof_malloc(s->raw_size));
  if (!buf)
    return false;
  bool ok = xof_get_section_contents(file, s, buf, 0, s->raw_size);
  const xof_elf_size_info *si = elf_backend(file)->size_info;
  // A trailing piece shorter than one entry is ignored: with 8-byte entries a section of 20 bytes
  // yields two.
  for (uint32_t off = 0; ok && off + si->sizeof_dyn <= s->raw_size; off += si->sizeof_dyn) {
    elf_internal_dyn dyn;
    si->swap_dyn_in(file, buf + off, &dyn);
    if (dyn.d_tag == DT_NULL)
      break;
    // The string comes from the file's string table and not from buf, so it may be used after buf
    // is freed.
    const char *str = nullptr;
    if (tag_names_string(dyn.d_tag)) {
      if (!strh || dyn.d_val >= strh->sh_size ||
          !(str = xof_elf_string_at(file, link, dyn.d_val))) {
        _xof_report("%s: dynamic entry names a string outside its string table",
                    xof_display_name(file));
        xof_set_error(xof_error_bad_value);
        ok = false;
        break;
      }
    }
    // A false result from the callback ends the walk and becomes the result of the whole function.
    // The callback therefore returns true for tags it does not want.
    ok = fn(dyn.d_tag, str, dyn.d_val);
  }
  std::free(buf);
  return ok;
}

}  // namespace

bool xof_elf_get_file_needed_list(xof_file *file, elf_link_needed_list **list)
{
  *list = nullptr;
  if (!is_elf_object(file))
    return true;
  elf_link_needed_list *head = nullptr;
  // Each node is put at the head, so the list runs backwards: entries for liba and then libb give
  // libb, liba. Nodes come from the file's pool, and the caller's list stays null when the walk
  // fails.
  bool ok = walk_dynamic(file, [&](uint32_t tag, const char *str, uint32_t) {
    if (tag != DT_NEEDED)
      return true;
    auto *n = static_cast<elf_link_needed_list *>(xof_alloc(file, sizeof(elf_link_needed_list)));
    if (!n)
      return false;
    n->next = head;
    n->by = file;
    n->name = str;
    head = n;
    return true;
  });
  if (!ok)
    return false;
  *list = head;
  return true;
}

// ------------------------------------------------------------- local dynamic symbols

int xof_elf_link_record_local_dynamic_symbol(xof_link_info *info, xof_file *input,
                                             uint32_t index)
{
  // Returns 1 when the symbol is recorded or already was, 0 on failure, and 2 when its section
  // does not reach the output and no dynamic symbol is made.
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t || !xof_is_elf_file(input))
    return 0;
  // A symbol is identified by its input and its index there. A repeated request must not add a
  // second entry or raise dynsymcount again.
  for (auto *e = static_cast<elf_link_local_dynamic_entry *>(t->dynlocal); e; e = e->next)
    if (e->input == input && e->input_indx == index)
      return 1;
  xof_elf_file_data *d = elf_tdata(input);
  if (!xof_elf_symtab_in_file(input))
    return 0;
  elf_internal_symbol sym;
  if (!xof_elf_read_symbols(input, &d->symtab_header, 1, index, &sym, nullptr, nullptr))
    return 0;
  // Only an ordinary section index can be looked up. SHN_UNDEF and the reserved range, absolute
  // symbols among them, have no input section that could have been dropped.
  if (sym.st_shndx != SHN_UNDEF && (sym.st_shndx < SHN_LORESERVE || sym.st_shndx > SHN_HIRESERVE)) {
    xof_section *s = xof_elf_section_from_index(input, sym.st_shndx);
    if (!s || !s->output_section || xof_is_abs_section(s->output_section))
      return 2;
  }
  const char *name = xof_elf_string_at(input, d->symtab_header.sh_link, sym.st_name);
  xof_elf_strtab *dynstr = dynstr_of(t);
  if (!name || !dynstr)
    return 0;
  auto *e = static_cast<elf_link_local_dynamic_entry *>(
      xof_zalloc(input, sizeof(elf_link_local_dynamic_entry)));
  if (!e)
    return 0;
  uint32_t handle = xof_elf_strtab_add(dynstr, name, false);
  if (handle == XOF_ELF_STRTAB_NONE)
    return 0;
  e->input = input;
  e->input_indx = index;
  // The index is unknown until the dynamic symbols are numbered, and -1 stands for that.
  e->dynindx = -1;
  e->isym = sym;
  // st_name holds a string handle for now. xof_elf_size_dynamic_sections replaces it with the
  // offset once the string table is final.
  e->isym.st_name = handle;
  // The binding is forced to local and only the type is kept, so a global function in the input
  // becomes a local function here.
  e->isym.st_info = static_cast<uint8_t>(STB_LOCAL << 4 | elf_st_type(sym.st_info));
  e->next = static_cast<elf_link_local_dynamic_entry *>(t->dynlocal);
  t->dynlocal = e;
  ++t->dynsymcount;
  return 1;
}

int32_t xof_elf_link_lookup_local_dynindx(xof_link_info *info, xof_file *input, uint32_t index)
{
  // The result is -1 both for a symbol that was never recorded and for one that has no number yet.
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t)
    return -1;
  for (auto *e = static_cast<elf_link_local_dynamic_entry *>(t->dynlocal); e; e = e->next)
    if (e->input == input && e->input_indx == index)
      return e->dynindx;
  return -1;
}

// ------------------------------------------------------------- the dynamic sections

bool xof_elf_create_dynamic_sections(xof_file *file, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // Several inputs may ask for the sections; the first successful call does the work. The flag is
  // set at the very end, so after a failure a new call runs through the steps again and
  // make_dyn_section picks up what already exists.
  if (t->dynamic_sections_created)
    return true;
  // The first file to need dynamic linking hosts the sections. It may itself be a shared object
  // with its own .dynamic, which is why lookups go through xof_elf_dynobj_section.
  xof_file *dynobj = t->dynobj ? t->dynobj : file;
  const xof_elf_backend *be = elf_backend(dynobj);
  auto hook = reinterpret_cast<xof_elf_create_dynamic_sections_hook>(be->create_dynamic_sections);
  // The backend makes .got, .plt and their relocations; without it the
  // link cannot go on, so nothing is made.
  if (!hook) {
    _xof_report("%s: dynamic linking is not supported for this target", xof_display_name(file));
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  t->dynobj = dynobj;
  const uint32_t ro = DYN_FLAGS | SEC_READONLY;
  // The natural alignment of the ELF class, used for tables made of whole words. .gnu.version
  // holds 16-bit words and takes alignment 1, and .dynstr and .interp are plain bytes.
  const uint32_t align = be->size_info->log_file_align;
  if ((info->flags & XOF_LINK_EXECUTABLE) && !make_dyn_section(dynobj, ".interp", ro, 0))
    return false;
  if (!(info->flags & XOF_LINK_TRADITIONAL_FORMAT)) {
    if (!make_dyn_section(dynobj, ".eh_frame_hdr", ro, 2))
      return false;
    // The .eh_frame editor fills it; it keeps its state with the link.
    if (!t->eh_info && !(t->eh_info = xof_zmalloc(sizeof(xof_elf_eh_frame_hdr_info))))
      return false;
    static_cast<xof_elf_eh_frame_hdr_info *>(t->eh_info)->hdr_sec =
        xof_elf_dynobj_section(dynobj, ".eh_frame_hdr");
  }
  // All version sections are made up front, before it is known whether any version exists. The
  // sizing step excludes .gnu.version when there are neither definitions nor requirements.
  if (!make_dyn_section(dynobj, ".gnu.version_d", ro, align) ||
      !make_dyn_section(dynobj, ".gnu.version", ro, 1) ||
      !make_dyn_section(dynobj, ".gnu.version_r", ro, align) ||
      !make_dyn_section(dynobj, ".dynsym", ro, align) ||
      !make_dyn_section(dynobj, ".dynstr", ro, 0) || !dynstr_of(t))
    return false;
  // .dynamic is the one section here made without SEC_READONLY. _DYNAMIC marks its start, at
  // offset 0.
  xof_section *dyn = make_dyn_section(dynobj, ".dynamic", DYN_FLAGS, align);
  if (!dyn || !define_linker_symbol(info, dynobj, "_DYNAMIC", dyn, 0))
    return false;
  xof_section *hash = make_dyn_section(dynobj, ".hash", ro, align);
  if (!hash)
    return false;
  // Kept on the section because later steps compute positions in .hash from entsize, falling back
  // to the backend's size when it is zero.
  hash->entsize = be->size_info->sizeof_hash_entry;
  if (!hook(dynobj, info))
    return false;
  t->dynamic_sections_created = true;
  return true;
}

bool xof_elf_create_got_section(xof_file *dynobj, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // The function can be reached more than once, for instance through xof_elf_create_plt_sections.
  // Returning early keeps the header from being reserved twice.
  xof_section *got = xof_elf_dynobj_section(dynobj, ".got");
  if (got && (got->flags & SEC_LINKER_CREATED))
    return true;
  const xof_elf_backend *be = elf_backend(dynobj);
  uint32_t align;
  switch (be->size_info->arch_size) {
  case 32: align = 2; break;
  case 64: align = 3; break;
  default: xof_set_error(xof_error_bad_value); return false;
  }
  // `last` ends up as the section that carries the header and the symbol: .got.plt if the backend
  // wants one, otherwise .got.
  xof_section *last = make_dyn_section(dynobj, ".got", DYN_FLAGS, align);
  if (!last)
    return false;
  if (be->backend_flags & ELF_BACKEND_WANT_GOT_PLT) {
    last = make_dyn_section(dynobj, ".got.plt", DYN_FLAGS, align);
    if (!last)
      return false;
  }
  if (be->backend_flags & ELF_BACKEND_WANT_GOT_SYM) {
    // The symbol may lie some way into the section. It is remembered in hgot for the rest of the
    // link.
    xof_elf_link_hash_entry *h =
        define_linker_symbol(info, dynobj, "_GLOBAL_OFFSET_TABLE_", last, be->got_symbol_offset);
    if (!h)
      return false;
    t->hgot = h;
  }
  // Room for the reserved words is taken before any symbol gets an entry, so entries allocated
  // later start behind it. A header of 12 bytes and a symbol offset of 0 start the section at 12.
  last->raw_size += be->got_header_size + be->got_symbol_offset;
  return true;
}

bool xof_elf_create_plt_sections(xof_file *dynobj, xof_link_info *info)
{
  const xof_elf_backend *be = elf_backend(dynobj);
  const uint32_t bf = be->backend_flags;
  const uint32_t align = be->size_info->log_file_align;
  uint32_t flags = DYN_FLAGS | SEC_CODE;
  // Where the PLT is not loaded from the file, the section only takes up address space, so the
  // flags for code, loading and contents go.
  if (bf & ELF_BACKEND_PLT_NOT_LOADED)
    flags &= ~(SEC_CODE | SEC_LOAD | SEC_HAS_CONTENTS);
  if (bf & ELF_BACKEND_PLT_READONLY)
    flags |= SEC_READONLY;
  // The alignment is packed into four bits of the backend flags and again means a power of two: a
  // field of 4 aligns to 16 bytes.
  xof_section *plt =
      make_dyn_section(dynobj, ".plt", flags, (bf >> ELF_BACKEND_PLT_ALIGNMENT_SHIFT) & 0xf);
  if (!plt)
    return false;
  if ((bf & ELF_BACKEND_WANT_PLT_SYM) &&
      !define_linker_symbol(info, dynobj, "_PROCEDURE_LINKAGE_TABLE_", plt, 0))
    return false;
  // The relocation sections are named after the form the target uses by default, with or without
  // addends.
  bool rela = (bf & ELF_BACKEND_DEFAULT_USE_RELA) != 0;
  if (!make_dyn_section(dynobj, rela ? ".rela.plt" : ".rel.plt", DYN_FLAGS | SEC_READONLY, align))
    return false;
  if (!xof_elf_create_got_section(dynobj, info))
    return false;
  // .dynbss has no contents: it reserves space for variables copied out of shared objects at run
  // time. The copies need relocations, which are made for an output that is not a shared object,
  // since that is where copy relocations are used.
  if (bf & ELF_BACKEND_WANT_DYNBSS) {
    if (!make_dyn_section(dynobj, ".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, 0))
      return false;
    if (!(info->flags & XOF_LINK_SHARED) &&
        !make_dyn_section(dynobj, rela ? ".rela.bss" : ".rel.bss", DYN_FLAGS | SEC_READONLY,
                          align))
      return false;
  }
  return true;
}

// Appends one entry to .dynamic as it is being built. Entries keep the order of the calls. The
// value may be provisional: addresses are passed as 0 and filled in by
// xof_elf_finish_dynamic_entries, and strings are passed as handles.
bool xof_elf_add_dynamic_entry(xof_link_info *info, uint32_t tag, uint32_t value)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  xof_section *s = dynamic_section(t);
  if (!s) {
    _xof_assert(SOURCE, __LINE__);
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  const xof_elf_size_info *si = elf_backend(t->dynobj)->size_info;
  uint64_t size = uint64_t{s->raw_size} + si->sizeof_dyn;
  if (size > UINT32_MAX) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  // The entries are few: the pool copy keeps them alive with the file.
  auto *grown = static_cast<uint8_t *>(xof_alloc(t->dynobj, size));
  if (!grown)
    return false;
  // contents may still be null for the first entry, so the copy is made only when there is
  // something to copy.
  if (s->raw_size)
    std::memcpy(grown, s->contents, s->raw_size);
  elf_internal_dyn dyn{tag, value};
  si->swap_dyn_out(t->dynobj, &dyn, grown + s->raw_size);
  s->contents = grown;
  s->raw_size = static_cast<uint32_t>(size);
  return true;
}

// Returns 1 when a DT_NEEDED entry for the name already exists, 0 when there was none, and -1 on
// failure. With `add` false a result of 0 leaves .dynamic as it was. It works on string handles,
// so it has to run before xof_elf_size_dynamic_sections turns them into offsets.
int xof_elf_add_dt_needed_tag(xof_link_info *info, const char *name, bool add)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t) {
    xof_set_error(xof_error_invalid_operation);
    return -1;
  }
  xof_elf_strtab *dynstr = dynstr_of(t);
  if (!dynstr)
    return -1;
  uint64_t before = xof_elf_strtab_size(dynstr);
  uint32_t handle = xof_elf_strtab_add(dynstr, name, true);
  if (handle == XOF_ELF_STRTAB_NONE)
    return -1;
  // An unchanged size means the string was already in the table, perhaps for a symbol name rather
  // than a library, so the entries are searched. If the table grew, the name is new and no entry
  // can refer to it.
  if (xof_elf_strtab_size(dynstr) == before) {
    xof_section *s = dynamic_section(t);
    if (s && s->contents) {
      const xof_elf_size_info *si = elf_backend(t->dynobj)->size_info;
      for (uint32_t off = 0; off + si->sizeof_dyn <= s->raw_size; off += si->sizeof_dyn) {
        elf_internal_dyn dyn;
        si->swap_dyn_in(t->dynobj, s->contents + off, &dyn);
        if (dyn.d_tag == DT_NEEDED && dyn.d_val == handle) {
          // Adding the string took a reference that no new entry will use, so it is given back.
          // The same happens below when nothing is to be added.
          xof_elf_strtab_unref(dynstr, handle);
          return 1;
        }
      }
    }
  }
  if (add)
    return xof_elf_add_dynamic_entry(info, DT_NEEDED, handle) ? 0 : -1;
  xof_elf_strtab_unref(dynstr, handle);
  return 0;
}

// Settles the regular and dynamic flags of a symbol before it is placed. The steps depend on their
// order: hiding and the weakdef handling further down test ELF_LINK_HASH_DEF_REGULAR, which the
// first steps may set.
bool xof_elf_fix_symbol_flags(xof_elf_link_hash_entry *h, elf_info_failed *state)
{
  xof_link_info *info = state->info;
  // The symbol was first met outside an ELF object, so the ELF flags were not kept for it.
  // Undefined, or defined in an ELF file, it counts as referenced by a regular object; defined
  // anywhere else, it counts as defined by one.
  if (h->flags & ELF_LINK_NON_ELF) {
    h = elf_entry(_xof_link_hash_follow(&h->root));
    if (!xof_link_entry_defined(&h->root)) {
      h->flags |= ELF_LINK_HASH_REF_REGULAR | ELF_LINK_HASH_REF_REGULAR_NONWEAK;
    } else {
      xof_section *s = h->root.u.def.section;
      if (s && s->owner && xof_is_elf_file(s->owner))
        h->flags |= ELF_LINK_HASH_REF_REGULAR | ELF_LINK_HASH_REF_REGULAR_NONWEAK;
      else
        h->flags |= ELF_LINK_HASH_DEF_REGULAR;
    }
    // Now that a regular object is known to take part, a symbol that a shared object also defines
    // or refers to needs a place in the dynamic table.
    if (h->dynindx == -1 && (h->flags & (ELF_LINK_HASH_DEF_DYNAMIC | ELF_LINK_HASH_REF_DYNAMIC)) &&
        !xof_elf_link_record_dynamic_symbol(info, h)) {
      state->failed = true;
      return false;
    }
  } else if (xof_link_entry_defined(&h->root) && !(h->flags & ELF_LINK_HASH_DEF_REGULAR)) {
    xof_section *s = h->root.u.def.section;
    // The other case is a symbol known from ELF input whose definition came from a file of another
    // format, or from an absolute value with no owner that no shared object defines.
    if ((s && s->owner && !xof_is_elf_file(s->owner)) ||
        (s && !s->owner && xof_is_abs_section(s) && !(h->flags & ELF_LINK_HASH_DEF_DYNAMIC)))
      h->flags |= ELF_LINK_HASH_DEF_REGULAR;
  }
  // A symbol can be defined without either definition flag, as when the linker gives a common
  // symbol its space. Unless the owner of its section is a shared object, the definition counts as
  // regular.
  if (xof_link_entry_defined(&h->root) && (h->flags & ELF_LINK_HASH_REF_REGULAR) &&
      !(h->flags & (ELF_LINK_HASH_DEF_REGULAR | ELF_LINK_HASH_DEF_DYNAMIC))) {
    xof_section *s = h->root.u.def.section;
    if (!(s && s->owner && (s->owner->flags & DYNAMIC)))
      h->flags |= ELF_LINK_HASH_DEF_REGULAR;
  }
  // The low two bits of st_other hold the visibility: 0 default, 1 internal, 2 hidden, 3
  // protected.
  uint32_t vis = h->other & 3;
  // In a shared output these calls bind to the output's own definition, so no PLT entry is needed.
  // Internal and hidden symbols also become local, while a protected one, or a default one under
  // XOF_LINK_SYMBOLIC, stays visible to others.
  if ((h->flags & ELF_LINK_HASH_NEEDS_PLT) && (info->flags & XOF_LINK_SHARED) &&
      xof_elf_hash_table(info) && ((info->flags & XOF_LINK_SYMBOLIC) || vis != 0) &&
      (h->flags & ELF_LINK_HASH_DEF_REGULAR))
    hide(info, h, vis == 1 || vis == 2);
  // An undefined weak symbol with restricted visibility cannot be supplied by another module, so
  // it is not left to the dynamic linker.
  if (h->root.type == lh_weak_undefined && vis != 0)
    hide(info, h, true);
  // h is a weak alias of a symbol defined in a shared object. If a regular object defines the real
  // symbol, the two no longer share storage and the tie is cut. Otherwise what is known about the
  // alias is copied to the real symbol, so that both are handled alike.
  if (h->weakdef) {
    xof_link_hash_entry *real = _xof_link_hash_follow(&h->root);
    xof_elf_link_hash_entry *weakdef = h->weakdef;
    XOF_ASSERT(SOURCE, xof_link_entry_defined(real));
    XOF_ASSERT(SOURCE, xof_link_entry_defined(&weakdef->root));
    XOF_ASSERT(SOURCE, weakdef->flags & ELF_LINK_HASH_DEF_DYNAMIC);
    if (weakdef->flags & ELF_LINK_HASH_DEF_REGULAR) {
      h->weakdef = nullptr;
    } else {
      const xof_elf_backend *be = table_backend(info);
      if (be->copy_indirect_symbol)
        reinterpret_cast<void (*)(const xof_elf_backend *, xof_elf_link_hash_entry *,
                                  xof_elf_link_hash_entry *)>(be->copy_indirect_symbol)(
            be, weakdef, elf_entry(real));
      else
        xof_elf_copy_indirect_symbol(be, weakdef, elf_entry(real));
    }
  }
  return true;
}

// Called for each hash entry, and by itself for the real symbol behind a weak alias. A false
// result stops the walk, and state->failed tells the caller that it ended in an error.
bool xof_elf_adjust_dynamic_symbol(xof_link_hash_entry *e, void *data)
{
  auto *state = static_cast<elf_info_failed *>(data);
  xof_link_info *info = state->info;
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t) {
    xof_set_error(xof_error_invalid_operation);
    state->failed = true;
    return false;
  }
  // A warning entry only wraps the real symbol. The wrapper gets neutral plt and got values and
  // the work goes on with the symbol behind it.
  if (e->type == lh_warning) {
    elf_entry(e)->plt = elf_entry(e)->got = t->init_offset;
    e = _xof_link_hash_follow(e);
  }
  if (e->type == lh_indirect)
    return true;
  xof_elf_link_hash_entry *h = elf_entry(e);
  if (!xof_elf_fix_symbol_flags(h, state))
    return false;
  const uint16_t f = h->flags;
  bool weakdef_dynamic = h->weakdef && h->weakdef->dynindx != -1;
  // Nothing is left to do for a symbol that needs no PLT entry if a regular object defines it, if
  // no shared object does, or if no regular object refers to it. The last case has an exception: a
  // weak alias whose real symbol is dynamic still goes on.
  if (!(f & ELF_LINK_HASH_NEEDS_PLT) &&
      ((f & ELF_LINK_HASH_DEF_REGULAR) || !(f & ELF_LINK_HASH_DEF_DYNAMIC) ||
       (!(f & ELF_LINK_HASH_REF_REGULAR) && !weakdef_dynamic))) {
    h->plt = t->init_offset;
    return true;
  }
  if (f & ELF_LINK_HASH_DYNAMIC_ADJUSTED)
    return true;
  // Set before the recursion and the hook, so the backend sees each symbol once even when it is
  // reached both from the hash walk and through an alias.
  h->flags |= ELF_LINK_HASH_DYNAMIC_ADJUSTED;
  // The real symbol is placed first, so the backend can give the alias the same location. Marking
  // it as referenced by a regular object keeps the early return above from skipping it, as the
  // reference to the alias is in effect a reference to it.
  if (h->weakdef) {
    h->weakdef->flags |= ELF_LINK_HASH_REF_REGULAR;
    if (!xof_elf_adjust_dynamic_symbol(&h->weakdef->root, state))
      return false;
  }
  // Without a type or a size the backend cannot know how much space a copy would need. The link
  // still goes on after the warning.
  if (h->size == 0 && h->type == STT_NOTYPE && !(h->flags & ELF_LINK_HASH_NEEDS_PLT))
    _xof_report("warning: type and size of dynamic symbol `%s' are not defined",
                h->root.root.string);
  auto hook =
      reinterpret_cast<xof_elf_adjust_dynamic_symbol_hook>(table_backend(info)->adjust_dynamic_symbol);
  if (!hook) {
    _xof_report("dynamic symbol `%s' cannot be placed: the target has no dynamic linking "
                "support",
                h->root.root.string);
    xof_set_error(xof_error_invalid_operation);
    state->failed = true;
    return false;
  }
  if (!hook(info, h)) {
    state->failed = true;
    return false;
  }
  return true;
}

namespace {

// Sizes to choose from when the link is not optimized. They have to stay in rising order, since
// the search keeps the last one that fits.
constexpr uint32_t BUCKET_COUNTS[] = {1,    3,    17,   37,   67,    97,    131,   197,
                                      263,  521,  1031, 2053, 4099,  8209,  16411, 32771};

uint32_t best_bucket_count(const std::vector<uint32_t> &hashes, uint32_t symbols,
                           bool optimize)
{
  // The largest listed size not above the symbol count wins: 100 symbols give 97 buckets, 5 give
  // 3, and none give 1.
  if (!optimize) {
    uint32_t best = 1;
    for (uint32_t b : BUCKET_COUNTS)
      if (b <= symbols)
        best = b;
    return best;
  }
  // The optimizing search tries every size from a quarter of the symbol count up to just under
  // twice that count. With no symbols the loop does not run and the answer is 1, so the result is
  // never zero.
  uint64_t n = hashes.size();
  uint64_t minsize = std::max<uint64_t>(n / 4, 1);
  uint64_t maxsize = 2 * n;
  uint32_t best = static_cast<uint32_t>(maxsize ? maxsize : 1);
  uint64_t best_weight = UINT64_MAX;
  std::vector<uint32_t> counts;
  for (uint64_t i = minsize; i < maxsize; ++i) {
    counts.assign(i, 0);
    for (uint32_t h : hashes)
      ++counts[h % i];
    // The weight is the fixed table cost plus the sum of the squared chain lengths, so one long
    // chain costs more than several short ones. For hashes 1, 2, 3 and 4 the base is 24; two
    // buckets give 24+4+4 = 32 and four give 24+4 = 28.
    uint64_t max = (2 + n) * 4;
    for (uint32_t c : counts)
      max += uint64_t{c} * c;
    // Large tables are penalized in steps of 1024 buckets: the factor is 1 up to 1023 buckets and
    // 2 from 1024, which multiplies the weight by 4.
    uint64_t factor = i / 1024 + 1;
    max *= factor * factor;
    // Only a strictly lower weight replaces the best one, so of two equal sizes the smaller is
    // kept.
    if (max < best_weight) {
      best_weight = max;
      best = static_cast<uint32_t>(i);
    }
  }
  return best;
}

}  // namespace

// Only symbols that have a dynamic index are counted, so the indexes must be assigned first. Zero
// is returned only when there is no ELF hash table, and the caller takes it as an error.
uint32_t xof_elf_dynamic_bucket_count(xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t)
    return 0;
  std::vector<uint32_t> hashes;
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        if (e->type == lh_warning)
          e = _xof_link_hash_follow(e);
        xof_elf_link_hash_entry *h = elf_entry(e);
        if (h->dynindx == -1)
          return true;
        static_cast<std::vector<uint32_t> *>(p)->push_back(dynamic_hash(e->root.string));
        return true;
      },
      &hashes);
  return best_bucket_count(hashes, static_cast<uint32_t>(hashes.size()),
                           (info->flags & XOF_LINK_OPTIMIZE) != 0);
}

namespace {

// Stack flags from the inputs' .note.GNU-stack sections.
void set_stack_flags(xof_file *output, xof_link_info *info)
{
  // An explicit choice on the command line wins over the inputs. The values are segment permission
  // bits: 7 is read, write and execute, 6 is read and write.
  xof_elf_file_data *d = elf_tdata(output);
  if (info->flags & XOF_LINK_EXECSTACK) {
    d->stack_flags = 7;
    return;
  }
  if (info->flags & XOF_LINK_NOEXECSTACK) {
    d->stack_flags = 6;
    return;
  }
  bool seen = false, exec = false;
  xof_section *note_out = nullptr;
  for (xof_file *f = info->input_files; f; f = f->link_next) {
    if (f->flags & DYNAMIC)
      continue;
    xof_section *s = xof_get_section_by_name(f, ".note.GNU-stack");
    // An input without the note makes no promise about its stack, so it counts as needing an
    // executable one. This takes effect only if some other input has the note; when none has it,
    // stack_flags stays as it was.
    if (!s) {
      exec = true;
      continue;
    }
    seen = true;
    if (s->flags & SEC_CODE)
      exec = true;
    if (s->output_section)
      note_out = s->output_section;
  }
  if (!seen)
    return;
  d->stack_flags = exec ? 7 : 6;
  // In a relocatable link the answer is passed on through the output's own note section, where a
  // later link reads SEC_CODE in the same way as here.
  if (exec && xof_link_relocatable(info) && note_out)
    note_out->flags |= SEC_CODE;
}

// One input with a non-empty .eh_frame that reaches the output is enough to justify a header.
bool has_usable_eh_frame(xof_link_info *info)
{
  for (xof_file *f = info->input_files; f; f = f->link_next) {
    xof_section *s = xof_get_section_by_name(f, ".eh_frame");
    if (s && s->raw_size && goes_to_output(s))
      return true;
  }
  return false;
}

// A null section is accepted, so callers can pass the result of a lookup directly. The size goes
// to zero together with the flag, so code that checks only one of them also skips the section.
void exclude(xof_section *s)
{
  if (s) {
    s->flags |= SEC_EXCLUDE;
    s->raw_size = 0;
  }
}

}  // namespace

// Fixes the sizes of the dynamic sections and the list of .dynamic entries. The order matters:
// strings and entries are collected first, then symbols are numbered, then the tables that depend
// on the count are allocated, and only then do string handles become offsets. No string may be
// added after that point.
bool xof_elf_size_dynamic_sections(xof_file *output, const char *soname, const char *rpath,
                                   const char *filter, const char *const *auxiliary_filters,
                                   xof_link_info *info, xof_section **interp,
                                   version_tree *verdefs)
{
  *interp = nullptr;
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t)
    return true;
  set_stack_flags(output, info);
  // From this point the GOT and PLT fields are used as offsets and no longer as reference counts,
  // so both initial values are made the same.
  t->init_refcount = t->init_offset;
  const xof_elf_backend *be = elf_backend(output);
  // This hook runs even when the link has no dynamic sections at all, unlike the rest of the
  // function.
  if (auto hook = reinterpret_cast<xof_elf_output_hook>(be->always_size_sections))
    if (!hook(output, info))
      return false;
  xof_file *dynobj = t->dynobj;
  if (!dynobj)
    return true;
  auto *eh = static_cast<xof_elf_eh_frame_hdr_info *>(t->eh_info);
  // The .eh_frame editor may find that no entries remain. It then clears hdr_sec, and the section
  // itself has to be excluded as well.
  if (eh && eh->hdr_sec) {
    if (!_xof_elf_eh_frame_hdr_drop_if_empty(info, eh))
      return false;
    if (!eh->hdr_sec)
      exclude(xof_elf_dynobj_section(dynobj, ".eh_frame_hdr"));
  } else if (!has_usable_eh_frame(info)) {
    exclude(xof_elf_dynobj_section(dynobj, ".eh_frame_hdr"));
  }

  xof_elf_strtab *dynstr = dynstr_of(t);
  if (!dynstr)
    return false;
  // The string's handle, not its offset, goes into the entry. It is replaced near the end of the
  // function.
  auto add_string_entry = [&](uint32_t tag, const char *text) {
    uint32_t handle = xof_elf_strtab_add(dynstr, text, true);
    return handle != XOF_ELF_STRTAB_NONE && xof_elf_add_dynamic_entry(info, tag, handle);
  };

  if (t->dynamic_sections_created) {
    *interp = xof_elf_dynobj_section(dynobj, ".interp");
    if ((info->flags & XOF_LINK_EXECUTABLE) && !*interp)
      _xof_assert(SOURCE, __LINE__);
    if (soname && !add_string_entry(DT_SONAME, soname))
      return false;
    if (info->flags & XOF_LINK_SYMBOLIC) {
      if (!xof_elf_add_dynamic_entry(info, DT_SYMBOLIC, 0))
        return false;
      // The same request is kept as a bit in dt_flags, so it also appears in DT_FLAGS if that
      // entry is written.
      info->dt_flags |= 0x2;
    }
    if (rpath) {
      if (!add_string_entry(DT_RPATH, rpath))
        return false;
      // DT_RUNPATH is added next to DT_RPATH, with the same string, so loaders that know only the
      // older tag still find the path.
      if ((info->flags & XOF_LINK_NEW_DTAGS) && !add_string_entry(DT_RUNPATH, rpath))
        return false;
    }
    if (filter && !add_string_entry(DT_FILTER, filter))
      return false;
    for (const char *const *a = auxiliary_filters; a && *a; ++a)
      if (!add_string_entry(DT_AUXILIARY, *a))
        return false;
    if (info->flags & XOF_LINK_EXPORT_DYNAMIC) {
      xof_elf_version_pass_data data{output, info, verdefs, 0, false};
      xof_link_hash_for_each(info->hash, xof_elf_export_symbol, &data);
      if (data.failed)
        return false;
    }
    // verdefs goes in by address because the pass may change the tree; the sizing of the version
    // definitions below uses the result. Symbols are exported before this, so that they take part
    // too.
    if (!xof_elf_assign_versions(output, info, &verdefs))
      return false;
    elf_info_failed state{info, false};
    xof_link_hash_for_each(info->hash, xof_elf_adjust_dynamic_symbol, &state);
    if (state.failed)
      return false;
    // DT_INIT and DT_FINI are written only if a regular object refers to or defines the function.
    // One that is known only from a shared object gets no entry.
    auto regular = [&](const char *name) {
      if (!name)
        return false;
      xof_link_hash_entry *h = xof_link_hash_lookup(info->hash, name, false, false, false);
      return h && (elf_entry(h)->flags & (ELF_LINK_HASH_REF_REGULAR | ELF_LINK_HASH_DEF_REGULAR));
    };
    if (regular(info->init_function) && !xof_elf_add_dynamic_entry(info, DT_INIT, 0))
      return false;
    if (regular(info->fini_function) && !xof_elf_add_dynamic_entry(info, DT_FINI, 0))
      return false;
    // Pre-initializers are run for the executable only, so any other output with this section is
    // rejected, and the inputs that bring one are reported first.
    if (xof_get_section_by_name(output, ".preinit_array")) {
      if (!(info->flags & XOF_LINK_EXECUTABLE)) {
        bool reported = false;
        for (xof_file *f = info->input_files; f; f = f->link_next) {
          if (!xof_is_elf_file(f))
            continue;
          for (xof_section *s = f->sections; s; s = s->next)
            if (elf_section_data(s) && elf_section_data(s)->header.sh_type == SHT_PREINIT_ARRAY_TYPE) {
              _xof_report("%s: .preinit_array section is not allowed in DSO",
                          xof_display_name(f));
              reported = true;
              break;
            }
        }
        (void)reported;
        xof_set_error(xof_error_nonrepresentable_section);
        return false;
      }
      if (!xof_elf_add_dynamic_entry(info, DT_PREINIT_ARRAY, 0) ||
          !xof_elf_add_dynamic_entry(info, DT_PREINIT_ARRAYSZ, 0))
        return false;
    }
    if (xof_get_section_by_name(output, ".init_array") &&
        (!xof_elf_add_dynamic_entry(info, DT_INIT_ARRAY, 0) ||
         !xof_elf_add_dynamic_entry(info, DT_INIT_ARRAYSZ, 0)))
      return false;
    if (xof_get_section_by_name(output, ".fini_array") &&
        (!xof_elf_add_dynamic_entry(info, DT_FINI_ARRAY, 0) ||
         !xof_elf_add_dynamic_entry(info, DT_FINI_ARRAYSZ, 0)))
      return false;
    xof_section *dynstr_sec = xof_elf_dynobj_section(dynobj, ".dynstr");
    // Placeholders: the addresses are filled in by xof_elf_finish_dynamic_entries. The string
    // table size is the current one and is corrected below, after the last string has been added.
    if (goes_to_output(dynstr_sec) &&
        (!xof_elf_add_dynamic_entry(info, DT_HASH, 0) ||
         !xof_elf_add_dynamic_entry(info, DT_STRTAB, 0) ||
         !xof_elf_add_dynamic_entry(info, DT_SYMTAB, 0) ||
         !xof_elf_add_dynamic_entry(info, DT_STRSZ,
                                    static_cast<uint32_t>(xof_elf_strtab_size(dynstr))) ||
         !xof_elf_add_dynamic_entry(info, DT_SYMENT, be->size_info->sizeof_symbol)))
      return false;
  }

  // Runs after the symbols have been adjusted, when the backend can know how much room its GOT,
  // PLT and relocations need. It may still add entries to .dynamic.
  if (auto hook = reinterpret_cast<xof_elf_output_hook>(be->size_dynamic_sections))
    if (!hook(output, info))
      return false;
  if (!t->dynamic_sections_created)
    return true;

  uint32_t definitions = 0, requirements = 0;
  if (!xof_elf_size_version_definitions(output, info, soname, verdefs, &definitions))
    return false;
  // DT_FLAGS is written for new-style tags, or regardless of them when bit 0x10 is set. In the
  // remaining case bit 0x8 falls back to the older DT_BIND_NOW entry.
  if (info->dt_flags && (((info->flags & XOF_LINK_NEW_DTAGS) && info->dt_flags) ||
                         (info->dt_flags & 0x10))) {
    if (!xof_elf_add_dynamic_entry(info, DT_FLAGS, info->dt_flags))
      return false;
  } else if ((info->dt_flags & 0x8) && !xof_elf_add_dynamic_entry(info, DT_BIND_NOW, 0)) {
    return false;
  }
  if (info->dt_flags_1) {
    // These three bits are dropped for an executable before the entry is written, and info keeps
    // the reduced value.
    if (info->flags & XOF_LINK_EXECUTABLE)
      info->dt_flags_1 &= ~(0x8u | 0x20u | 0x40u);
    if (!xof_elf_add_dynamic_entry(info, DT_FLAGS_1, info->dt_flags_1))
      return false;
  }
  if (!xof_elf_size_version_requirements(output, info, definitions, &requirements))
    return false;

  uint32_t dynsymcount = xof_elf_link_renumber_dynsyms(output, info);
  xof_section *versym = xof_elf_dynobj_section(dynobj, ".gnu.version");
  if (!versym) {
    _xof_assert(SOURCE, __LINE__);
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (dynsymcount == 0 || (definitions == 0 && requirements == 0)) {
    // Without versions the section has no purpose. The symbols are numbered again after it is
    // excluded, and everything below uses the new count.
    exclude(versym);
    dynsymcount = xof_elf_link_renumber_dynsyms(output, info);
  } else if (!alloc_contents(dynobj, versym, uint64_t{dynsymcount} * 2) ||
             !xof_elf_add_dynamic_entry(info, DT_VERSYM, 0)) {
    return false;
  }

  const xof_elf_size_info *si = be->size_info;
  xof_section *dynsym = xof_elf_dynobj_section(dynobj, ".dynsym");
  xof_section *hash = xof_elf_dynobj_section(dynobj, ".hash");
  xof_section *dynstr_sec = xof_elf_dynobj_section(dynobj, ".dynstr");
  if (!dynsym || !hash || !dynstr_sec) {
    _xof_assert(SOURCE, __LINE__);
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // One slot for each dynamic symbol, with the null symbol that ELF requires written into slot 0.
  // The other slots are filled during the final link.
  if (!alloc_contents(dynobj, dynsym, uint64_t{si->sizeof_symbol} * dynsymcount))
    return false;
  if (dynsymcount) {
    elf_internal_symbol null_sym{};
    si->swap_symbol_out(output, &null_sym, dynsym->contents, nullptr);
  }

  uint32_t buckets = xof_elf_dynamic_bucket_count(info);
  if (buckets == 0) {
    xof_set_error(xof_error_memory_exhausted);
    return false;
  }
  uint32_t entry = hash->entsize ? hash->entsize : si->sizeof_hash_entry;
  // The layout is the bucket count, the symbol count, the buckets, and then one chain word for
  // each symbol. With 3 buckets, 5 symbols and 4-byte words this is (2+3+5)*4 = 40 bytes. The zero
  // fill matters, as 0 marks an empty bucket and the end of a chain.
  if (!alloc_contents(dynobj, hash, (2 + uint64_t{buckets} + dynsymcount) * entry))
    return false;
  output->target->put_32(buckets, hash->contents);
  output->target->put_32(dynsymcount, hash->contents + entry);
  // Also serves as the sign that .hash is ready: xof_elf_link_output_dynsym does nothing while it
  // is zero.
  t->bucketcount = buckets;

  // String handles become offsets.
  xof_elf_strtab_finish(dynstr);
  uint32_t final_size = static_cast<uint32_t>(xof_elf_strtab_size(dynstr));
  if (xof_section *dyn = dynamic_section(t)) {
    // Entries added so far still hold handles, so the strings are translated and the provisional
    // DT_STRSZ gets the final size. This may run only once, since a second pass would take offsets
    // for handles.
    for (uint32_t off = 0; off + si->sizeof_dyn <= dyn->raw_size; off += si->sizeof_dyn) {
      elf_internal_dyn d;
      si->swap_dyn_in(dynobj, dyn->contents + off, &d);
      if (tag_names_string(d.d_tag))
        d.d_val = xof_elf_strtab_offset_of(dynstr, d.d_val);
      else if (d.d_tag == DT_STRSZ)
        d.d_val = final_size;
      else
        continue;
      si->swap_dyn_out(dynobj, &d, dyn->contents + off);
    }
  }
  // The names of recorded local symbols are handles as well and need the same translation before
  // the symbols are written.
  for (auto *e = static_cast<elf_link_local_dynamic_entry *>(t->dynlocal); e; e = e->next)
    e->isym.st_name = xof_elf_strtab_offset_of(dynstr, e->isym.st_name);
  xof_link_hash_for_each(
      info->hash,
      [](xof_link_hash_entry *e, void *p) {
        if (e->type == lh_warning || e->type == lh_indirect)
          return true;
        xof_elf_link_hash_entry *h = elf_entry(e);
        if (h->dynindx != -1)
          h->dynstr_index =
              xof_elf_strtab_offset_of(static_cast<xof_elf_strtab *>(p), h->dynstr_index);
        return true;
      },
      dynstr);
  xof_elf_version_strings_to_offsets(output, info);
  // Only the size is set. The bytes are written straight from the string table by
  // xof_elf_write_dynamic_sections.
  dynstr_sec->raw_size = final_size;

  // One terminator plus the requested spares: spare_dynamic_tags of 5 gives six DT_NULL entries.
  // xof_elf_finish_dynamic_entries can turn a spare into the count of relative relocations; with
  // no spares there is no room for that entry.
  for (uint32_t i = 0; i <= info->spare_dynamic_tags; ++i)
    if (!xof_elf_add_dynamic_entry(info, DT_NULL, 0))
      return false;
  return true;
}

// ------------------------------------------------------------- final link pieces

namespace {

// A relocation decoded for sorting. The key changes its meaning between the two sorts, and cls is
// the class reported by the backend, where 1 stands for relative relocations.
struct dyn_reloc_record {
  uint32_t key;  // symbol part of the info, then the offset key
  int cls;
  elf_internal_reloc rel;
};

// Orders the classes inside one group: class 3 comes last, class 2 before it, and everything else
// first.
int class_rank(int cls) { return cls == 3 ? 2 : cls == 2 ? 1 : 0; }

}  // namespace

// Sorts the dynamic relocations in place in the contents of the input sections and returns how
// many relative ones now stand at the front. It has to run before those contents are written out.
// A return of 0 with *sorted still null means nothing was touched, and the link can go on with
// unsorted relocations.
uint32_t xof_elf_sort_dynamic_relocs(xof_file *output, xof_link_info *info, xof_section **sorted)
{
  *sorted = nullptr;
  xof_section *s = xof_get_section_by_name(output, ".rela.dyn");
  bool rela = true;
  // .rela.dyn is preferred, and .rel.dyn is tried only if the first is missing or empty. Just one
  // of them is sorted.
  if (!s || xof_section_size(s) == 0) {
    s = xof_get_section_by_name(output, ".rel.dyn");
    rela = false;
    if (!s || xof_section_size(s) == 0)
      return 0;
  }
  const xof_elf_backend *be = elf_backend(output);
  const xof_elf_size_info *si = be->size_info;
  uint32_t rec = rela ? si->sizeof_rela : si->sizeof_rel;
  uint32_t size = xof_section_size(s);
  uint32_t count = size / rec;
  uint64_t parts = 0;
  for (xof_link_order *l = s->link_order_head; l; l = l->next)
    if (l->type == lo_indirect && l->u.indirect.section)
      parts += xof_section_size(l->u.indirect.section);
  // The input sections must account for every byte of the output section. If anything else
  // contributes, some records could not be read or written back here, so sorting is given up.
  if (parts != size)
    return 0;
  auto swap_in = rela ? si->swap_rela_in : si->swap_rel_in;
  auto swap_out = rela ? si->swap_rela_out : si->swap_rel_out;

  std::vector<dyn_reloc_record> records;
  try {
    // Failing to get this memory is no reason to stop the link, because the order of the
    // relocations is only an optimization.
    records.resize(count);
  } catch (const std::bad_alloc &) {
    info->callbacks->symbol_warning(info, "Not enough memory to sort relocations", nullptr,
                                    output, nullptr, 0);
    return 0;
  }
  for (xof_link_order *l = s->link_order_head; l; l = l->next) {
    if (l->type != lo_indirect || !l->u.indirect.section)
      continue;
    xof_section *in = l->u.indirect.section;
    uint32_t isize = xof_section_size(in);
    // The contents must be in memory and start on a record boundary inside the output, so that
    // each record maps to exactly one slot. Nothing has been written back yet, so giving up here
    // leaves the sections as they were.
    if (!in->contents || in->output_offset % rec != 0 ||
        uint64_t{in->output_offset} + isize > size)
      return 0;
    for (uint32_t off = 0; off + rec <= isize; off += rec) {
      dyn_reloc_record &r = records[(in->output_offset + off) / rec];
      swap_in(output, in->contents + off, &r.rel);
      // Keeps the symbol bits and drops the type: an r_info of 0x508 gives the key 0x500. A
      // backend that reports no classes leaves every record in class 0, so none counts as
      // relative.
      r.key = r.rel.r_info & 0xffffff00u;
      r.cls = be->reloc_type_class ? be->reloc_type_class(&r.rel) : 0;
    }
  }
  // The first sort moves relative relocations to the front, then groups the rest by symbol and
  // orders each group by offset. This lets the dynamic linker handle the relative ones in one run
  // without looking up symbols.
  std::sort(records.begin(), records.end(), [](const dyn_reloc_record &a, const dyn_reloc_record &b) {
    bool ar = a.cls == 1, br = b.cls == 1;
    if (ar != br)
      return ar;
    if (a.key != b.key)
      return a.key < b.key;
    return a.rel.r_offset < b.rel.r_offset;
  });
  uint32_t relative = 0;
  while (relative < count && records[relative].cls == 1)
    ++relative;
  // Each symbol group gets the offset of its first relocation as its new key. Groups are then
  // ordered by address but stay together, so one symbol lookup can serve the whole group. With
  // symbol 2 at 0x20 and symbol 5 at 0x10 and 0x30, the second sort gives 0x10, 0x30, 0x20.
  for (uint32_t i = relative; i < count;) {
    uint32_t j = i;
    uint32_t first = records[i].rel.r_offset;
    uint32_t sym = records[i].key;
    for (; j < count && records[j].key == sym; ++j)
      records[j].key = first;
    i = j;
  }
  // The relative relocations are already in their final order and are left out of this sort.
  std::sort(records.begin() + relative, records.end(),
            [](const dyn_reloc_record &a, const dyn_reloc_record &b) {
              if (a.key != b.key)
                return a.key < b.key;
              if (class_rank(a.cls) != class_rank(b.cls))
                return class_rank(a.cls) < class_rank(b.cls);
              return a.rel.r_offset < b.rel.r_offset;
            });
  for (xof_link_order *l = s->link_order_head; l; l = l->next) {
    if (l->type != lo_indirect || !l->u.indirect.section)
      continue;
    xof_section *in = l->u.indirect.section;
    uint32_t isize = xof_section_size(in);
    // Each slot is found from its position in the output, the same way it was read, so the sorted
    // order runs across all the input sections.
    for (uint32_t off = 0; off + rec <= isize; off += rec)
      swap_out(output, &records[(in->output_offset + off) / rec].rel, in->contents + off);
  }
  *sorted = s;
  return relative;
}

// Fills in the values that were unknown while .dynamic was being sized, so the output addresses
// must be final by now. `relative` and `sorted` come from xof_elf_sort_dynamic_relocs. Entries
// left by `continue` keep the value they already have.
bool xof_elf_finish_dynamic_entries(xof_file *output, xof_link_info *info, uint32_t relative,
                                    xof_section *sorted)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  xof_section *dyn = t ? dynamic_section(t) : nullptr;
  if (!dyn || !dyn->contents)
    return true;
  const xof_elf_size_info *si = elf_backend(output)->size_info;
  bool sorted_rela = sorted && std::strncmp(sorted->name, ".rela", 5) == 0;
  uint32_t entries = dyn->raw_size / si->sizeof_dyn;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t *at = dyn->contents + size_t{i} * si->sizeof_dyn;
    elf_internal_dyn d;
    si->swap_dyn_in(t->dynobj, at, &d);
    const char *name = nullptr;
    bool size_of = false;
    switch (d.d_tag) {
    case DT_NULL:
      // The first DT_NULL becomes the count of relative relocations, but never the last entry,
      // which has to stay as the terminator. Clearing `relative` makes this happen once.
      if (relative && i + 1 < entries) {
        d.d_tag = sorted_rela ? DT_RELACOUNT : DT_RELCOUNT;
        d.d_val = relative;
        relative = 0;
        break;
      }
      continue;
    // The address is the symbol's value plus its section's place in the output: value 0x10 at
    // offset 0x200 in a section at 0x1000 gives 0x1210. A function that is not defined here leaves
    // the entry alone.
    case DT_INIT:
    case DT_FINI: {
      const char *fn = d.d_tag == DT_INIT ? info->init_function : info->fini_function;
      xof_link_hash_entry *h =
          fn ? xof_link_hash_lookup(info->hash, fn, false, false, true) : nullptr;
      if (!h || !xof_link_entry_defined(h))
        continue;
      xof_section *hs = h->u.def.section;
      d.d_val = hs && hs->output_section
                    ? h->u.def.value + hs->output_offset + hs->output_section->vma
                    : 0;
      break;
    }
    case DT_HASH: name = ".hash"; break;
    case DT_STRTAB: name = ".dynstr"; break;
    case DT_SYMTAB: name = ".dynsym"; break;
    case DT_INIT_ARRAY: name = ".init_array"; break;
    case DT_FINI_ARRAY: name = ".fini_array"; break;
    case DT_PREINIT_ARRAY: name = ".preinit_array"; break;
    case DT_VERSYM: name = ".gnu.version"; break;
    case DT_VERDEF: name = ".gnu.version_d"; break;
    case DT_VERNEED: name = ".gnu.version_r"; break;
    case DT_INIT_ARRAYSZ: name = ".init_array"; size_of = true; break;
    case DT_FINI_ARRAYSZ: name = ".fini_array"; size_of = true; break;
    case DT_PREINIT_ARRAYSZ: name = ".preinit_array"; size_of = true; break;
    case DT_RELA:
    case DT_RELASZ:
    case DT_REL:
    case DT_RELSZ: {
      // Relocations may be spread over several loaded output sections. The size entry is the sum
      // over all sections of the matching type, and the address entry is the lowest of their
      // addresses: sections of 0x30 bytes at 0x400 and 0x18 bytes at 0x430 give 0x400 and 0x48.
      uint32_t type = d.d_tag == DT_RELA || d.d_tag == DT_RELASZ ? SHT_RELA_TYPE : SHT_REL_TYPE;
      bool sum = d.d_tag == DT_RELASZ || d.d_tag == DT_RELSZ;
      d.d_val = 0;
      for (xof_section *o = output->sections; o; o = o->next) {
        xof_elf_section_data *esd = elf_section_data(o);
        if (!esd || esd->header.sh_type != type || !(esd->header.sh_flags & SHF_ALLOC_FLAG))
          continue;
        if (sum)
          d.d_val += xof_section_size(o);
        else if (d.d_val == 0 || o->vma < d.d_val)
          d.d_val = o->vma;
      }
      break;
    }
    default: continue;
    }
    // A tag that names a section was added because the section was expected in the output, so its
    // absence ends the link with an error. A size of zero only draws a warning.
    if (name) {
      xof_section *o = xof_get_section_by_name(output, name);
      if (!o) {
        _xof_report("%s: could not find output section %s", xof_display_name(output), name);
        xof_set_error(xof_error_invalid_operation);
        return false;
      }
      if (size_of) {
        d.d_val = xof_section_size(o);
        if (d.d_val == 0)
          _xof_report("warning: %s section has zero size", name);
      } else {
        d.d_val = o->vma;
      }
    }
    si->swap_dyn_out(t->dynobj, &d, at);
  }
  return true;
}

bool xof_elf_write_dynamic_sections(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  if (!t || !t->dynobj)
    return true;
  // The backend goes first, because its hook may still change the contents that the loop below
  // copies to the output.
  if (auto hook = reinterpret_cast<xof_elf_output_hook>(elf_backend(output)->finish_dynamic_sections))
    if (!hook(output, info))
      return false;
  for (xof_section *s = t->dynobj->sections; s; s = s->next) {
    uint32_t size = xof_section_size(s);
    // Only linker-made sections are written here. When the host is an ordinary input, its own
    // sections are in the same list and must be passed over.
    if (size == 0 || !(s->flags & SEC_LINKER_CREATED) || !s->output_section ||
        xof_is_abs_section(s->output_section) || (s->flags & SEC_EXCLUDE))
      continue;
    // .dynstr has no contents of its own: the string table writes itself.
    xof_elf_section_data *oesd = elf_section_data(s->output_section);
    if (std::strcmp(s->name, ".dynstr") == 0 && oesd && oesd->header.sh_type == SHT_STRTAB &&
        t->dynstr) {
      if (xof_seek(output, oesd->header.sh_offset, SEEK_SET) != 0 ||
          !xof_elf_strtab_write(output, static_cast<xof_elf_strtab *>(t->dynstr)))
        return false;
      continue;
    }
    // Sections that only reserve address space, such as .dynbss, have no bytes to write.
    if (!s->contents)
      continue;
    if (!xof_set_section_contents(output, s->output_section, s->contents, s->output_offset, size))
      return false;
  }
  return true;
}

bool xof_elf_link_output_local_dynsyms(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  xof_section *dynsym = t ? xof_elf_dynobj_section(t->dynobj, ".dynsym") : nullptr;
  if (!goes_to_output(dynsym) || !dynsym->contents)
    return true;
  const xof_elf_size_info *si = elf_backend(output)->size_info;
  uint32_t capacity = dynsym->raw_size / si->sizeof_symbol;
  auto put = [&](int32_t index, const elf_internal_symbol &sym) {
    // Slot 0 belongs to the null symbol, and an index of -1 means the symbol was never numbered.
    // Both are errors here, as is an index past the end of the table.
    if (index <= 0 || uint32_t(index) >= capacity) {
      xof_set_error(xof_error_bad_value);
      return false;
    }
    return si->swap_symbol_out(output, &sym, dynsym->contents + size_t(index) * si->sizeof_symbol,
                               nullptr);
  };
  uint32_t last_local = 0;
  // A shared output carries section symbols for relocations against its own sections. Each
  // successful write raises last_local, which relies on these symbols having the first numbers,
  // starting at 1.
  if (info->flags & XOF_LINK_SHARED) {
    for (xof_section *o = output->sections; o; o = o->next) {
      xof_elf_section_data *esd = elf_section_data(o);
      if (!esd || esd->dynamic_index <= 0)
        continue;
      elf_internal_symbol sym{};
      sym.st_value = o->vma;
      sym.st_info = STT_SECTION;
      int index = xof_elf_output_section_index(output, o);
      sym.st_shndx = index > 0 ? static_cast<uint32_t>(index) : 0;
      if (!put(esd->dynamic_index, sym))
        return false;
      ++last_local;
    }
  }
  for (auto *e = static_cast<elf_link_local_dynamic_entry *>(t->dynlocal); e; e = e->next) {
    elf_internal_symbol sym = e->isym;
    uint32_t shndx = sym.st_shndx;
    // A symbol in an ordinary section is moved from input to output terms: its index becomes that
    // of the output section, and the section's final address is added to its value. Undefined and
    // reserved indexes are written unchanged.
    if (shndx != SHN_UNDEF && (shndx < SHN_LORESERVE || shndx > SHN_HIRESERVE)) {
      xof_section *s = xof_elf_section_from_index(e->input, shndx);
      xof_section *o = s ? s->output_section : nullptr;
      if (!o) {
        xof_set_error(xof_error_bad_value);
        return false;
      }
      int index = xof_elf_output_section_index(output, o);
      sym.st_shndx = index > 0 ? static_cast<uint32_t>(index) : 0;
      sym.st_value += o->vma + s->output_offset;
    }
    if (!put(e->dynindx, sym))
      return false;
    if (uint32_t(e->dynindx) > last_local)
      last_local = static_cast<uint32_t>(e->dynindx);
  }
  // ELF wants sh_info to be one past the last local symbol: with section symbols 1 to 3 and a
  // local symbol at 5 it becomes 6.
  if (xof_elf_section_data *oesd = elf_section_data(dynsym->output_section))
    oesd->header.sh_info = last_local + 1;
  return true;
}

// Writes one global symbol into .dynsym and links it into .hash and .gnu.version. It must run once
// for each symbol, since a second call could find the symbol at the head of its own bucket and
// chain it to itself.
bool xof_elf_link_output_dynsym(xof_file *output, xof_link_info *info,
                                xof_elf_link_hash_entry *h, const elf_internal_symbol *sym)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  // A symbol outside the dynamic table is not an error, and neither is a link whose .hash was
  // never sized.
  if (!t || !t->dynobj || h->dynindx < 0 || !t->bucketcount)
    return true;
  xof_section *dynsym = xof_elf_dynobj_section(t->dynobj, ".dynsym");
  xof_section *hash = xof_elf_dynobj_section(t->dynobj, ".hash");
  if (!dynsym || !hash || !dynsym->contents || !hash->contents) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  const xof_elf_size_info *si = elf_backend(output)->size_info;
  uint32_t index = static_cast<uint32_t>(h->dynindx);
  uint32_t entry = hash->entsize ? hash->entsize : si->sizeof_hash_entry;
  // The chain words follow the two counts and the buckets: with 3 buckets, symbol 5 has its chain
  // word at 2+3+5 = 10.
  uint64_t chain_word = 2 + uint64_t{t->bucketcount} + index;
  if (uint64_t{index + 1} * si->sizeof_symbol > dynsym->raw_size ||
      (chain_word + 1) * entry > hash->raw_size) {
    xof_set_error(xof_error_bad_value);
    return false;
  }
  elf_internal_symbol copy = *sym;
  // The name was turned into an offset during sizing. The caller's symbol stays untouched because
  // only the copy is changed.
  copy.st_name = h->dynstr_index;
  si->swap_symbol_out(output, &copy, dynsym->contents + size_t{index} * si->sizeof_symbol, nullptr);
  uint8_t *bucket =
      hash->contents + (2 + size_t{dynamic_hash(h->root.root.string) % t->bucketcount}) * entry;
  // The symbol becomes the new head of its bucket and its chain word takes the old head. If the
  // bucket held 4, adding symbol 5 leaves 5 in the bucket and 4 in the chain word of 5; a former 0
  // ends the chain.
  uint32_t previous = output->target->get_32(bucket);
  output->target->put_32(index, bucket);
  output->target->put_32(previous, hash->contents + chain_word * entry);
  xof_section *versym = xof_elf_dynobj_section(t->dynobj, ".gnu.version");
  // The version word sits at the same index as the symbol, two bytes each. The section is passed
  // over when sizing excluded it for lack of versions.
  if (versym && versym->contents && !(versym->flags & SEC_EXCLUDE) &&
      uint64_t{index + 1} * 2 <= versym->raw_size) {
    output->target->put_16(xof_elf_symbol_version_word(h), versym->contents + size_t{index} * 2);
  }
  return true;
}

// ------------------------------------------------------------- adding a shared object

bool xof_elf_link_add_shared(xof_file *file, xof_link_info *info)
{
  xof_elf_link_hash_table *t = xof_elf_hash_table(info);
  // A shared object cannot become part of a relocatable output, and its target must be the very
  // one that created the hash table, because the ELF data of both are used together.
  if (xof_link_relocatable(info) || !t || info->hash->creator != file->target) {
    _xof_report("%s: shared objects cannot be linked into this output", xof_display_name(file));
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (file->sections && file->sections->sec_info_type == XOF_SEC_INFO_JUST_SYMS) {
    _xof_report("%s: a shared object cannot be used for its symbols only",
                xof_display_name(file));
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  xof_elf_file_data *d = elf_tdata(file);
  const char *soname = nullptr;
  elf_link_needed_list *runpath = nullptr, **runpath_tail = &runpath;
  elf_link_needed_list *rpath = nullptr, **rpath_tail = &rpath;
  // New nodes are linked in at the end, so the list keeps the order in which libraries are named
  // across all inputs.
  auto *needed_tail = reinterpret_cast<elf_link_needed_list **>(&t->needed);
  while (*needed_tail)
    needed_tail = &(*needed_tail)->next;
  // The node and a copy of the name come from the hash table's memory, so the lists do not depend
  // on the file's string table. A null result makes the walk fail.
  auto node = [&](const char *name) {
    auto *n = static_cast<elf_link_needed_list *>(
        xof_hash_allocate(&info->hash->table, sizeof(elf_link_needed_list)));
    char *copy = static_cast<char *>(xof_hash_allocate(&info->hash->table, std::strlen(name) + 1));
    if (!n || !copy)
      return static_cast<elf_link_needed_list *>(nullptr);
    std::strcpy(copy, name);
    n->next = nullptr;
    n->by = file;
    n->name = copy;
    return n;
  };
  bool ok = walk_dynamic(file, [&](uint32_t tag, const char *str, uint32_t) {
    elf_link_needed_list *n = nullptr;
    switch (tag) {
    case DT_SONAME: soname = str; return true;
    case DT_NEEDED:
      if (!(n = node(str)))
        return false;
      *needed_tail = n;
      needed_tail = &n->next;
      return true;
    case DT_RUNPATH:
      if (!(n = node(str)))
        return false;
      *runpath_tail = n;
      runpath_tail = &n->next;
      return true;
    case DT_RPATH:
      // DT_RUNPATH takes precedence over DT_RPATH. Once one has been seen, later DT_RPATH entries
      // are ignored, and those collected earlier are discarded when `paths` is chosen below, so
      // the order in the file does not matter.
      if (runpath)
        return true;
      if (!(n = node(str)))
        return false;
      *rpath_tail = n;
      rpath_tail = &n->next;
      return true;
    default: return true;
    }
  });
  if (!ok)
    return false;
  elf_link_needed_list *paths = runpath ? runpath : rpath;
  if (paths) {
    auto **tail = reinterpret_cast<elf_link_needed_list **>(&t->runpath);
    while (*tail)
      tail = &(*tail)->next;
    *tail = paths;
  }
  // None of its sections goes to the output.
  for (xof_section *s = file->sections; s; s = s->next)
    s->output_section = &xof_abs_section;
  // This has to follow the loop above. If the file becomes the host of the dynamic sections, they
  // are added to its own section list, and the loop would mark them as left out of the output too.
  if (!xof_elf_create_dynamic_sections(file, info))
    return false;
  // The object's own DT_SONAME comes first, then a name set earlier for it, and the file name
  // last. An empty string counts as no name.
  const char *name = soname && *soname ? soname : d->dt_name && *d->dt_name ? d->dt_name : file->filename;
  d->dt_name = name;
  // Only class zero asks for a new DT_NEEDED entry; otherwise the call just reports whether the
  // name is already listed.
  int added = xof_elf_add_dt_needed_tag(info, name, d->dyn_lib_class == 0);
  if (added < 0)
    return false;
  // The library is already listed as needed, so its symbols are not added a second time.
  if (added == 1)
    return true;
  return xof_elf_link_add_shared_symbols(file, info, d->dyn_lib_class == 0);
}
