// ELF core files: recognition, the notes that become register sections and
// core facts, the core queries, the note writer and the builder of an ELF
// image from a target's memory.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "xof/elf.h"
#include "xof/elf_recognise.h"

namespace {

// Whether [pos, pos + size) lies inside the file.
bool inside_file(xof_file *file, uint64_t pos, uint64_t size)
{
  // Subtracting from the file size, rather than adding pos and size, keeps huge values from
  // wrapping round. In a 100-byte file, pos 90 with size 10 passes and size 11 fails. An unknown
  // (negative) file size fails too.
  long file_size = xof_get_size(file);
  return file_size >= 0 && pos <= uint64_t(file_size) && size <= uint64_t(file_size) - pos;
}

// Works in 64 bits so that a 32-bit size near its limit cannot wrap to zero. 5 becomes 8, and 8
// stays 8.
uint64_t round4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Callers build names in stack buffers, such as buf in section_pair, so a section is given a copy
// allocated from the file. Returns null if that allocation fails.
const char *pool_copy(xof_file *file, const char *text)
{
  auto *copy = static_cast<char *>(xof_alloc(file, std::strlen(text) + 1));
  if (copy)
    std::strcpy(copy, text);
  return copy;
}

// A section over a note's descriptor.
xof_section *descriptor_section(xof_file *file, const char *name, const elf_internal_note &note,
                                unsigned alignment_power, bool anyway)
{
  const char *copy = pool_copy(file, name);
  if (!copy)
    return nullptr;
  // With anyway false, the callers first check that the name is free; only .auxv is made without
  // that check.
  xof_section *s = anyway ? xof_make_section_anyway(file, copy) : xof_make_section(file, copy);
  if (!s)
    return nullptr;
  s->raw_size = s->cooked_size = note.descsz;
  // No bytes are copied: the section points at the descriptor's place in the file, so it does not
  // depend on the note buffer, which is gone once the notes are read.
  s->filepos = note.descpos;
  s->flags = SEC_HAS_CONTENTS;
  s->alignment_power = alignment_power;
  return s;
}

// The thread id of a core: (lwpid << 16) + pid, in 32 unsigned bits.
int thread_id(const xof_elf_file_data *d)
{
  // The shift is done unsigned because shifting into the sign bit of an int is trouble. With lwpid
  // 2 and pid 5 the id is 131077; with lwpid 0 it is just the pid.
  return int((uint32_t(d->core_lwpid) << 16) + uint32_t(d->core_pid));
}

// "<name>/<id>" for one thread, and "<name>" for the first thread seen.  A
// name already taken (a second note of the kind) adds nothing.
bool section_pair(xof_file *file, const char *name, int id, const elf_internal_note &note)
{
  char buf[100];
  std::snprintf(buf, sizeof buf, "%s/%d", name, id);
  if (!xof_get_section_by_name(file, buf) && !descriptor_section(file, buf, note, 2, false))
    return false;
  // Only the first note finds the plain name free, so ".reg" keeps describing the first thread
  // while later threads add only their numbered sections.
  if (!xof_get_section_by_name(file, name) && !descriptor_section(file, name, note, 2, false))
    return false;
  return true;
}

// Uses the ids as they stand when the note arrives, so whatever sets core_pid and core_lwpid has
// to run before this call.
bool pseudo_section(xof_file *file, const char *name, const elf_internal_note &note)
{
  return section_pair(file, name, thread_id(elf_tdata(file)), note);
}

std::string_view note_name(const elf_internal_note &note)
{
  // The view is bounded by namesz, so a name with no terminator is not read past its end. Padding
  // or a terminator counted in namesz is cut off at the first NUL.
  std::string_view name(note.namedata, note.namesz);
  size_t nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

bool linux_note(xof_file *file, const elf_internal_note &note)
{
  switch (note.type) {
  case 2:
    return pseudo_section(file, ".reg2", note);
  case 6:
    // The alignment power follows the word size: 1 + 32/32 = 2 gives 4 bytes for 32-bit files, and
    // 1 + 64/32 = 3 gives 8 bytes for 64-bit ones.
    return descriptor_section(file, ".auxv", note,
                              1 + elf_backend(file)->size_info->arch_size / 32, true) != nullptr;
  case 0x46e62b7f:
    // The size 6 is "LINUX" with its NUL, as xof_elf_write_note_linux writes it. The same type
    // number under another name is skipped without failing the read.
    if (note.namesz == 6 && note_name(note) == "LINUX")
      return pseudo_section(file, ".reg-xfp", note);
    return true;
  default:
    // Process status and information need backend hooks that no backend
    // of the kit has.
    return true;
  }
}

bool netbsd_note(xof_file *file, const elf_internal_note &note)
{
  // The thread number comes from the note's name and the pid from the type 1 note. Both are stored
  // before pseudo_section is called, because it builds the section suffix from them.
  xof_elf_file_data *d = elf_tdata(file);
  std::string_view name = note_name(note);
  size_t at = name.find('@');
  if (at != std::string_view::npos) {
    // A number past INT_MAX is not taken.
    long long lwp = 0;
    // "NetBSD-CORE@7" gives lwp 7. A name ending in "@" leaves the previous core_lwpid in place.
    bool ok = at + 1 < name.size();
    for (size_t i = at + 1; ok && i < name.size() && name[i] >= '0' && name[i] <= '9'; i++) {
      lwp = lwp * 10 + (name[i] - '0');
      // Checked after each digit, so the loop stops long before a long run of digits could
      // overflow lwp.
      ok = lwp <= INT_MAX;
    }
    if (ok)
      d->core_lwpid = int(lwp);
  }
  const auto *desc = reinterpret_cast<const uint8_t *>(note.descdata);
  if (note.type == 1) {
    // Only the fields that lie inside the descriptor are read.
    if (note.descsz >= 12)
      d->core_signal = int(file->target->header_get_32(desc + 8));
    if (note.descsz >= 84)
      d->core_pid = int(file->target->header_get_32(desc + 80));
    if (note.descsz > 124) {
      // At most 31 characters are taken, and fewer if the descriptor ends first: a descsz of 130
      // leaves room for 6. The text need not be terminated in the note, so the copy adds its own
      // NUL.
      size_t room = std::min<size_t>(31, note.descsz - 124);
      const char *text = note.descdata + 124;
      size_t n = 0;
      while (n < room && text[n])
        n++;
      auto *command = static_cast<char *>(xof_alloc(file, n + 1));
      if (!command)
        return false;
      std::memcpy(command, text, n);
      command[n] = '\0';
      d->core_command = command;
    }
    return pseudo_section(file, ".note.netbsdcore.procinfo", note);
  }
  if (note.type < 32)
    return true;
  int arch = xof_get_arch(file);
  // Chooses between two numberings of the register notes: 32 and 34 for these two architectures,
  // 33 and 35 for the rest. The file's architecture must therefore be set before its notes are
  // read.
  bool low = arch == 7 || arch == 33;
  if (note.type == (low ? 32u : 33u))
    return pseudo_section(file, ".reg", note);
  if (note.type == (low ? 34u : 35u))
    return pseudo_section(file, ".reg2", note);
  return true;
}

// The last QNX thread id seen, shared by every QNX note of the process.
int qnx_last_tid = 0;

bool qnx_note(xof_file *file, const elf_internal_note &note)
{
  // QNX notes depend on their order: a status note (type 8) records the thread id, and the
  // register notes (type 9) after it are filed under that id until the next status note.
  xof_elf_file_data *d = elf_tdata(file);
  const auto *desc = reinterpret_cast<const uint8_t *>(note.descdata);
  switch (note.type) {
  case 7:
    return pseudo_section(file, ".qnx_core_info", note);
  case 8: {
    if (note.descsz >= 4)
      d->core_pid = int(file->target->get_32(desc));
    if (note.descsz >= 8)
      qnx_last_tid = int(file->target->get_32(desc + 4));
    uint32_t flags = note.descsz >= 12 ? file->target->get_32(desc + 8) : 0;
    // The signal occupies bytes 14 and 15, hence the need for 16 bytes. A positive signal makes
    // this thread the core's current one.
    if (note.descsz >= 16) {
      int16_t signal = file->target->get_signed_16(desc + 14);
      if (signal > 0) {
        d->core_signal = signal;
        d->core_lwpid = qnx_last_tid;
      }
    }
    // Bit 0x80 also makes this thread the current one, even when it has no signal.
    if (flags & 0x80)
      d->core_lwpid = qnx_last_tid;
    return section_pair(file, ".qnx_core_status", qnx_last_tid, note);
  }
  case 9: {
    char buf[40];
    std::snprintf(buf, sizeof buf, ".reg/%d", qnx_last_tid);
    if (!xof_get_section_by_name(file, buf) && !descriptor_section(file, buf, note, 2, false))
      return false;
    // Unlike section_pair, plain ".reg" goes to the current thread and not to the first one seen.
    // If thread 3 is current, threads 1 and 2 add only ".reg/1" and ".reg/2", while thread 3 adds
    // both ".reg/3" and ".reg".
    if (qnx_last_tid == d->core_lwpid && !xof_get_section_by_name(file, ".reg") &&
        !descriptor_section(file, ".reg", note, 2, false))
      return false;
    return true;
  }
  case 10:
    return pseudo_section(file, ".reg2", note);
  default:
    return true;
  }
}

}  // namespace

// Reads the whole range into memory, walks its notes and hands each to a handler chosen by name.
// Returns false on a read error or when a handler fails; an empty range succeeds.
bool xof_elf_read_notes(xof_file *file, int64_t offset, uint64_t size)
{
  if (size == 0)
    return true;
  // Tested before the buffer is allocated, so a false size in a damaged file cannot ask for more
  // memory than the file has bytes.
  if (offset < 0 || !inside_file(file, uint64_t(offset), size)) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  std::vector<char> buf(size);
  if (xof_seek(file, offset, SEEK_SET) != 0)
    return false;
  if (xof_bread(buf.data(), size, file) != size) {
    // A short read is reported as truncation, but an error from the system is kept as it is.
    if (xof_get_error() != xof_error_system_call)
      xof_set_error(xof_error_file_truncated);
    return false;
  }
  const xof_target *t = file->target;
  uint64_t p = 0;
  // The last descriptor's padding may run past the range: p can pass size.
  while (p <= size && size - p >= 12) {
    elf_internal_note note;
    const auto *head = reinterpret_cast<const uint8_t *>(buf.data() + p);
    note.namesz = t->header_get_32(head);
    note.descsz = t->header_get_32(head + 4);
    note.type = t->header_get_32(head + 8);
    // With p at 0, a 5-byte name and a 10-byte descriptor, the name starts at 12, the descriptor
    // at 20 and the next note at 32. The sums are 64-bit, so 32-bit sizes from the file cannot
    // wrap them.
    uint64_t name_at = p + 12;
    uint64_t desc_at = name_at + round4(note.namesz);
    // A note that overruns the range ends the walk without an error, and the sections made from
    // earlier notes remain.
    if (name_at + note.namesz > size || desc_at > size || note.descsz > size - desc_at)
      break;
    // These pointers lead into buf and die with it on return, so a handler must copy what it
    // keeps, as netbsd_note does with the command.
    note.namedata = buf.data() + name_at;
    note.descdata = buf.data() + desc_at;
    note.descpos = offset + int64_t(desc_at);
    std::string_view name = note_name(note);
    bool ok;
    // Only the prefix is compared, because the thread number may follow it. Names that match
    // neither prefix go to linux_note, which decides mainly by type.
    if (name.substr(0, 11) == "NetBSD-CORE")
      ok = netbsd_note(file, note);
    else if (name.substr(0, 3) == "QNX")
      ok = qnx_note(file, note);
    else
      ok = linux_note(file, note);
    if (!ok)
      return false;
    p = desc_at + round4(note.descsz);
  }
  return true;
}

// Returns the file's target if the file is a core this target can read, else null. The header is
// checked first, then the program headers are loaded, and only then are sections made from them.
const xof_target *xof_elf32_recognise_core(xof_file *file)
{
  uint8_t ext[ELF_EHDR_SIZE];
  const xof_target *target = file->target;
  const auto *be = static_cast<const xof_elf_backend *>(target->backend_data);
  if (!_xof_elf_read_ident(file, ext, target->byte_order))
    return nullptr;

  xof_preserve preserve{};
  // From here on, each failure leaves through _xof_elf_refuse with the preserve record and success
  // ends in xof_preserve_finish. A new exit has to use one of the two as well.
  if (!_xof_elf_begin_recognition(file, &preserve, xof_format_core))
    return nullptr;
  xof_elf_file_data *d = elf_tdata(file);
  elf_internal_header &h = d->header;
  xof_elf32_swap_ehdr_in(file, ext, &h);

  if (_xof_elf_machine_belongs_elsewhere(be, h.e_machine))
    return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);

  // The entry size must match exactly because the loop below reads fixed-size records. The seek is
  // the last test, so it leaves the file placed at the first record.
  if (h.e_phoff == 0 || h.e_type != ET_CORE || h.e_phentsize != ELF_PHDR_SIZE ||
      xof_seek(file, h.e_phoff, SEEK_SET) != 0)
    return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);

  uint64_t bytes = uint64_t{h.e_phnum} * ELF_PHDR_SIZE;
  // The table's extent is checked before memory is allocated for e_phnum entries.
  if (!inside_file(file, h.e_phoff, bytes))
    return _xof_elf_refuse(file, &preserve, xof_error_file_truncated);
  if (h.e_phnum != 0) {
    d->program_headers = static_cast<elf_internal_program_header *>(
        xof_zalloc(file, sizeof(elf_internal_program_header) * h.e_phnum));
    if (!d->program_headers)
      return _xof_elf_refuse(file, &preserve, xof_error_none);
    for (uint32_t i = 0; i < h.e_phnum; ++i) {
      uint8_t pext[ELF_PHDR_SIZE];
      if (xof_bread(pext, sizeof pext, file) != sizeof pext) {
        // The error is settled here, so the refusal below is passed xof_error_none.
        if (xof_get_error() != xof_error_system_call)
          xof_set_error(xof_error_file_truncated);
        return _xof_elf_refuse(file, &preserve, xof_error_none);
      }
      xof_elf32_swap_phdr_in(file, pext, &d->program_headers[i]);
    }
  }

  // Failing to set the architecture matters only to a backend with a machine code; the generic one
  // has 0 and goes on.
  if (!xof_default_set_arch_mach(file, be->arch, 0) && be->machine_code != 0)
    return _xof_elf_refuse(file, &preserve, xof_error_none);
  // A separate pass, since the loop above relies on the file position moving straight from one
  // record to the next. The architecture is already set, which netbsd_note needs to tell register
  // notes apart.
  for (uint32_t i = 0; i < h.e_phnum; ++i)
    if (!xof_elf_section_from_phdr(file, &d->program_headers[i], int(i)))
      return _xof_elf_refuse(file, &preserve, xof_error_none);

  file->start_address = h.e_entry;
  if (be->object_recognised && !be->object_recognised(file))
    return _xof_elf_refuse(file, &preserve, xof_error_wrong_format);
  xof_preserve_finish(file, &preserve);
  return file->target;
}

const char *xof_elf32_core_failing_command(xof_file *file)
{
  // Null means either that the file has no ELF data or that no note gave a command.
  return elf_tdata(file) ? elf_tdata(file)->core_command : nullptr;
}

int xof_elf32_core_failing_signal(xof_file *file)
{
  return elf_tdata(file) ? elf_tdata(file)->core_signal : 0;
}

bool xof_elf32_core_matches_executable(xof_file *core, xof_file *executable)
{
  if (core->target != executable->target) {
    xof_set_error(xof_error_system_call);
    return false;
  }
  const char *program = elf_tdata(core) ? elf_tdata(core)->core_program : nullptr;
  // With no program name recorded there is nothing to contradict the match, so any executable of
  // the same target is accepted.
  if (!program)
    return true;
  const char *name = executable->filename ? executable->filename : "";
  // Only the last path component is compared: "/usr/bin/foo" matches a core whose program is
  // "foo".
  if (const char *slash = std::strrchr(name, '/'))
    name = slash + 1;
  return std::strcmp(program, name) == 0;
}

const char *xof_core_failing_command(xof_file *file)
{
  // The format is tested before the call goes through the target, so the target's function is
  // reached only for files recognised as cores.
  if (file->format != xof_format_core) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  return file->target->core_file_failing_command(file);
}

int xof_core_failing_signal(xof_file *file)
{
  // 0 is also the answer for a core with no recorded signal; the error code set here tells the two
  // cases apart.
  if (file->format != xof_format_core) {
    xof_set_error(xof_error_invalid_operation);
    return 0;
  }
  return file->target->core_file_failing_signal(file);
}

bool xof_core_matches_executable(xof_file *core, xof_file *executable)
{
  if (core->format != xof_format_core || executable->format != xof_format_object) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  return core->target->core_file_matches_executable(core, executable);
}

// Appends one note to a growing buffer and returns its new address, which replaces the caller's
// pointer; *size is updated only on success. A null name gives a note with no name.
char *xof_elf_write_note(xof_file *file, char *buffer, int *size, const char *name, int type,
                         const void *descriptor, int descriptor_size)
{
  const xof_elf_backend *be = elf_backend(file);
  size_t align = size_t{1} << be->size_info->log_file_align;
  size_t namesz = name ? std::strlen(name) + 1 : 0;
  size_t padded_name = (namesz + align - 1) & ~(align - 1);
  size_t n = descriptor_size > 0 ? size_t(descriptor_size) : 0;
  // The descriptor is padded too, so that a following note is found.
  size_t padded_desc = (n + 3) & ~size_t{3};
  size_t old = *size > 0 ? size_t(*size) : 0;
  // For the name "CORE" and a 10-byte descriptor with 4-byte alignment, this adds 12 for the
  // header, 8 for the name and 12 for the descriptor: 32 bytes.
  size_t grown = old + 12 + padded_name + padded_desc;
  // The total goes back through an int. On this refusal the old buffer is untouched and still
  // belongs to the caller.
  if (grown > INT_MAX) {
    xof_set_error(xof_error_file_too_big);
    return nullptr;
  }
  auto *out = static_cast<char *>(xof_realloc(buffer, grown));
  if (!out)
    return nullptr;
  auto *p = reinterpret_cast<uint8_t *>(out + old);
  // The header records the unpadded sizes; xof_elf_read_notes does the rounding itself.
  file->target->header_put_32(uint32_t(namesz), p);
  file->target->header_put_32(uint32_t(n), p + 4);
  file->target->header_put_32(uint32_t(type), p + 8);
  p += 12;
  // Reallocated memory is not cleared, so without this the padding would carry stray bytes into
  // the output.
  std::memset(p, 0, padded_name + padded_desc);
  if (namesz)
    std::memcpy(p, name, namesz);
  if (n)
    std::memcpy(p + padded_name, descriptor, n);
  *size = int(grown);
  return out;
}

char *xof_elf_write_note_core(xof_file *file, char *buffer, int *size, const void *descriptor,
                              int descriptor_size)
{
  return xof_elf_write_note(file, buffer, size, "CORE", 2, descriptor, descriptor_size);
}

char *xof_elf_write_note_linux(xof_file *file, char *buffer, int *size, const void *descriptor,
                               int descriptor_size)
{
  return xof_elf_write_note(file, buffer, size, "LINUX", 0x46e62b7f, descriptor,
                            descriptor_size);
}

// Rebuilds the file layout of a loaded image by reading its headers and then its PT_LOAD segments
// through reader, which returns 0 or an errno value. *load_bias is written only on success.
xof_file *xof_elf32_read_remote_image(xof_file *file, xof_vma header_address,
                                      xof_vma *load_bias, xof_elf_memory_reader reader)
{
  uint8_t ext[ELF_EHDR_SIZE];
  if (int err = reader(header_address, ext, int(sizeof ext))) {
    errno = err;
    xof_set_error(xof_error_system_call);
    return nullptr;
  }
  uint8_t want_data = file->target->header_byte_order == xof_endian_big ? 2 : 1;
  // Accepts only 32-bit ELF of version 1 in the target's header byte order, since the swap
  // routines below depend on both.
  if (ext[0] != 0x7f || ext[1] != 'E' || ext[2] != 'L' || ext[3] != 'F' || ext[4] != 1 ||
      ext[6] != 1 || ext[5] != want_data) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  elf_internal_header h;
  xof_elf32_swap_ehdr_in(file, ext, &h);
  if (h.e_phentsize != ELF_PHDR_SIZE || h.e_phnum == 0) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  std::vector<uint8_t> phext(size_t{h.e_phnum} * ELF_PHDR_SIZE);
  if (int err = reader(header_address + h.e_phoff, phext.data(), int(phext.size()))) {
    errno = err;
    xof_set_error(xof_error_system_call);
    return nullptr;
  }
  std::vector<elf_internal_program_header> ph(h.e_phnum);
  for (uint32_t i = 0; i < h.e_phnum; i++)
    xof_elf32_swap_phdr_in(file, phext.data() + size_t{i} * ELF_PHDR_SIZE, &ph[i]);

  // Gives a mask that rounds down to the alignment: 0x1000 clears the low 12 bits. An alignment of
  // 0, 1 or a value that is not a power of two gives all ones, so nothing is rounded.
  auto mask_of = [](uint32_t align) {
    return align > 1 && (align & (align - 1)) == 0 ? ~uint64_t{align - 1} : ~uint64_t{0};
  };
  uint64_t image_size = 0;
  bool bias_found = false;
  xof_vma bias = header_address;
  for (const auto &p : ph) {
    if (p.p_type != PT_LOAD)
      continue;
    uint64_t mask = mask_of(p.p_align);
    // ~mask is the alignment less one, so this rounds up. Offset 0x1234 with 0x100 bytes and
    // alignment 0x1000 ends at 0x2000.
    uint64_t end = (uint64_t{p.p_offset} + p.p_filesz + ~mask) & mask;
    if (end > image_size)
      image_size = end;
    // The first segment whose rounded offset is 0 holds the ELF header, so header_address is where
    // its rounded p_vaddr was loaded. A header at 0x70000000 and a p_vaddr of 0x08048000 give a
    // bias of 0x67fb8000. If there is no such segment, the bias stays header_address.
    if (!bias_found && (p.p_offset & mask) == 0) {
      bias = header_address - xof_vma(p.p_vaddr & mask);
      bias_found = true;
    }
  }
  // The ELF header is copied to the start of the image later, so there must be room for it even if
  // no segment has contents.
  if (image_size < ELF_EHDR_SIZE)
    image_size = ELF_EHDR_SIZE;
  if (image_size > UINT32_MAX) {
    xof_set_error(xof_error_file_too_big);
    return nullptr;
  }
  // Zeroed memory makes the gaps between segments read as zeros.
  auto *image = static_cast<uint8_t *>(std::calloc(1, size_t(image_size)));
  auto *mem = static_cast<xof_in_memory *>(std::calloc(1, sizeof(xof_in_memory)));
  if (!image || !mem) {
    std::free(image);
    std::free(mem);
    xof_set_error(xof_error_memory_exhausted);
    return nullptr;
  }
  for (const auto &p : ph) {
    if (p.p_type != PT_LOAD)
      continue;
    uint64_t mask = mask_of(p.p_align);
    uint64_t start = p.p_offset & mask;
    // Must round exactly as the sizing loop did, since that is what keeps each read within the
    // image.
    uint64_t end = (uint64_t{p.p_offset} + p.p_filesz + ~mask) & mask;
    if (end <= start)
      continue;
    xof_vma at = bias + xof_vma(p.p_vaddr & mask);
    if (int err = reader(at, image + start, int(end - start))) {
      std::free(image);
      std::free(mem);
      errno = err;
      xof_set_error(xof_error_system_call);
      return nullptr;
    }
  }
  uint64_t table_end = uint64_t{h.e_shoff} + uint64_t{h.e_shnum} * h.e_shentsize;
  std::memcpy(image, ext, sizeof ext);
  // Section headers usually lie outside the loaded segments. Clearing their offset, count and
  // string index keeps a later reader of the image from following them past its end.
  if (h.e_shoff == 0 || table_end > image_size) {
    // The section headers were not loaded: the image has none.
    elf_internal_header copy = h;
    copy.e_shoff = copy.e_shnum = copy.e_shstrndx = 0;
    xof_elf32_swap_ehdr_out(file, &copy, image);
  }

  xof_file *result = _xof_new();
  if (!result) {
    std::free(image);
    std::free(mem);
    return nullptr;
  }
  // From here the result holds both allocations, so neither is freed on return. No format is set:
  // the caller still has to have the image recognised.
  mem->buffer = image;
  mem->size = image_size;
  mem->capacity = image_size;
  result->target = file->target;
  result->filename = "<in-memory>";
  result->in_memory = mem;
  result->flags = XOF_IN_MEMORY;
  result->direction = xof_direction_read;
  *load_bias = bias;
  return result;
}

xof_file *xof_elf_from_remote_memory(xof_file *file, xof_vma header_address, xof_vma *load_bias,
                                     xof_elf_memory_reader reader)
{
  // The backend chooses the reader; the generic 32-bit one supplies xof_elf32_read_remote_image. A
  // missing backend or hook is an invalid operation.
  const xof_elf_backend *be = elf_backend(file);
  if (!be || !be->remote_memory_reader) {
    xof_set_error(xof_error_invalid_operation);
    return nullptr;
  }
  return be->remote_memory_reader(file, header_address, load_bias, reader);
}
