// ELF core files: recognition, the sections and facts their notes give,
// the core queries, the note writer and the image built from memory.
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "kit_test_paths.h"
#include "tests/xof/xof_test_util.h"
#include "xof/elf.h"

namespace {

// The fixtures of core_fixtures.py, written once into a scratch directory.
const std::string &fixture_dir() {
  // The lambda runs on the first call alone. The object is never deleted, so the reference
  // returned stays valid for the rest of the process.
  static ScratchDir *dir = [] {
    auto *d = new ScratchDir;
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/core_fixtures.py";
    pid_t pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", script.c_str(), d->path().c_str(), static_cast<char *>(nullptr));
      // Reached only if python3 could not be started. _exit keeps the child from running the exit
      // handlers and flushing the buffers it shares with the test process.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Both parts are needed: a script killed by a signal has no exit status to compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "core_fixtures.py failed";
    return d;
  }();
  return dir->path();
}

struct closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using file_ptr = std::unique_ptr<xof_file, closer>;

std::vector<std::string> paths;  // the library keeps the name pointers

// Returns null both when the file can't be opened and when it is not of the wanted format. In the
// second case file_ptr closes it on the way out.
file_ptr open_as(const std::string &name, xof_format format) {
  paths.push_back(fixture_dir() + "/" + name);
  file_ptr f(xof_openr(paths.back().c_str(), nullptr));
  if (!f || !xof_check_format(f.get(), format))
    return nullptr;
  return f;
}

// The names come in list order, so comparing two results also checks the order in which sections
// were made.
std::vector<std::string> section_names(xof_file *f) {
  std::vector<std::string> v;
  for (xof_section *s = f->sections; s; s = s->next)
    v.push_back(s->name);
  return v;
}

TEST(CoreFile, LinuxNotesGiveRegisterSections) {
  file_ptr f = open_as("linux", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->target, &xof_elf32_littlenios2_vec);
  EXPECT_EQ(f->format, xof_format_core);
  // The register note gives two sections over the same bytes, one with the thread number and one
  // with the plain name. The load segment is split in two because it is larger in memory than in
  // the file.
  EXPECT_EQ(section_names(f.get()), (std::vector<std::string>{"note0", ".reg2/0", ".reg2",
                                                              ".auxv", "load1a", "load1b"}));
  xof_section *note = xof_get_section_by_name(f.get(), "note0");
  xof_section *reg2 = xof_get_section_by_name(f.get(), ".reg2");
  xof_section *reg2_0 = xof_get_section_by_name(f.get(), ".reg2/0");
  // The first descriptor: after the 12-byte header and "CORE\0" padded to 8.
  EXPECT_EQ(reg2->raw_size, 0x44u);
  EXPECT_EQ(reg2->filepos, note->filepos + 20);
  EXPECT_EQ(reg2_0->filepos, reg2->filepos);
  EXPECT_EQ(reg2->alignment_power, 2u);
  EXPECT_EQ(reg2->flags, uint32_t(SEC_HAS_CONTENTS));
  xof_section *auxv = xof_get_section_by_name(f.get(), ".auxv");
  EXPECT_EQ(auxv->raw_size, 8u);
  EXPECT_EQ(auxv->alignment_power, 2u);
  // The first descriptor's 0x44 bytes are already a multiple of 4, so the next note follows at
  // once, with its own 20 bytes of header and name.
  EXPECT_EQ(auxv->filepos, reg2->filepos + 0x44 + 20);
  std::string bytes(8, '\0');
  ASSERT_TRUE(xof_get_section_contents(f.get(), auxv, bytes.data(), 0, 8));
  EXPECT_EQ(bytes, std::string(8, '\2'));

  xof_section *a = xof_get_section_by_name(f.get(), "load1a");
  xof_section *b = xof_get_section_by_name(f.get(), "load1b");
  EXPECT_EQ(a->raw_size, 0x1000u);
  EXPECT_TRUE(a->flags & SEC_HAS_CONTENTS);
  // The second half starts where the 0x1000 bytes held in the file end. It has an address and a
  // size but no contents to read.
  EXPECT_EQ(b->vma, a->vma + 0x1000);
  EXPECT_EQ(b->raw_size, 0x1000u);
  EXPECT_FALSE(b->flags & SEC_HAS_CONTENTS);
  // These notes carry neither a signal nor a command, and 0 and null are what the queries then
  // give.
  EXPECT_EQ(xof_core_failing_signal(f.get()), 0);
  EXPECT_EQ(xof_core_failing_command(f.get()), nullptr);
}

TEST(CoreFile, NoteWalkEdgeCases) {
  // A second register note finds its names taken: .reg2 stays on the first.
  file_ptr f = open_as("two_reg2", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(section_names(f.get()), (std::vector<std::string>{"note0", ".reg2/0", ".reg2"}));
  EXPECT_EQ(xof_get_section_by_name(f.get(), ".reg2")->raw_size, 0x10u);

  // An empty note is 12 bytes.
  f = open_as("empty_note", xof_format_core);
  ASSERT_NE(f, nullptr);
  xof_section *reg2 = xof_get_section_by_name(f.get(), ".reg2");
  ASSERT_NE(reg2, nullptr);
  // The 12 bytes are the empty note, a header with no name or descriptor. The 20 are the header
  // and padded name of the register note after it.
  EXPECT_EQ(reg2->filepos, f->sections->filepos + 12 + 20);

  // A descriptor running past the segment ends the walk; the file stays a core.
  f = open_as("note_past_end", xof_format_core);
  ASSERT_NE(f, nullptr);
  // Stopping the walk does not undo it: sections made from earlier notes remain.
  EXPECT_EQ(xof_get_section_by_name(f.get(), ".auxv"), nullptr);
  EXPECT_NE(xof_get_section_by_name(f.get(), ".reg2"), nullptr);

  // A range that ends inside the last note's padding ends the walk there.
  f = open_as("unpadded_end", xof_format_core);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(xof_get_section_by_name(f.get(), ".auxv"), nullptr);
  EXPECT_EQ(xof_get_section_by_name(f.get(), ".auxv")->raw_size, 1u);
}

TEST(CoreFile, NetbsdNotesGiveTheCoreFacts) {
  file_ptr f = open_as("netbsd", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xof_core_failing_signal(f.get()), 11);
  EXPECT_STREQ(xof_core_failing_command(f.get()), "prog");
  EXPECT_EQ(elf_tdata(f.get())->core_lwpid, 7);
  EXPECT_EQ(elf_tdata(f.get())->core_pid, 100);
  // The number joins thread and process: (7 << 16) + 100 = 458852.
  EXPECT_NE(xof_get_section_by_name(f.get(), ".note.netbsdcore.procinfo/458852"), nullptr);
  EXPECT_NE(xof_get_section_by_name(f.get(), ".note.netbsdcore.procinfo"), nullptr);

  // Only the fields inside a short descriptor are read.
  f = open_as("netbsd_short", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xof_core_failing_signal(f.get()), 11);
  // Facts that lie beyond the end of the descriptor keep their empty values, 0 and null.
  EXPECT_EQ(elf_tdata(f.get())->core_pid, 0);
  EXPECT_EQ(xof_core_failing_command(f.get()), nullptr);

  // A thread id past INT_MAX is computed without overflow; a number that
  // does not fit is not taken (the .reg note keeps the id 40000).
  f = open_as("netbsd_big_lwp", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(elf_tdata(f.get())->core_lwpid, 40000);
  // Unsigned arithmetic gives 2621440100, which is past INT_MAX. Turned into an int it is
  // -1673527196, and the section names carry that negative number.
  int id = int((40000u << 16) + 100u);
  std::string name = ".note.netbsdcore.procinfo/" + std::to_string(id);
  EXPECT_NE(xof_get_section_by_name(f.get(), name.c_str()), nullptr) << name;
  EXPECT_NE(xof_get_section_by_name(f.get(), (".reg/" + std::to_string(id)).c_str()), nullptr);
}

TEST(CoreFile, QnxNotesNameThreads) {
  file_ptr f = open_as("qnx", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(xof_core_failing_signal(f.get()), 11);
  EXPECT_EQ(elf_tdata(f.get())->core_pid, 5);
  EXPECT_EQ(elf_tdata(f.get())->core_lwpid, 3);
  // The status and register notes each give a section named for thread 3 and a plain one. The info
  // section is looked up by its plain name alone.
  for (const char *name : {".qnx_core_status/3", ".qnx_core_status", ".reg/3", ".reg",
                           ".qnx_core_info"})
    EXPECT_NE(xof_get_section_by_name(f.get(), name), nullptr) << name;

  // A short status descriptor gives only the fields it holds.
  f = open_as("qnx_short", xof_format_core);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(elf_tdata(f.get())->core_pid, 5);
  // The process id lies inside the shortened descriptor and the signal does not, so one is set and
  // the other stays 0.
  EXPECT_EQ(xof_core_failing_signal(f.get()), 0);
  EXPECT_NE(xof_get_section_by_name(f.get(), ".qnx_core_status"), nullptr);
}

TEST(CoreFile, RecognisersAndQueriesKeepToTheirFormats) {
  // Both kinds are ELF files, so each recogniser has to refuse the other's kind and not just check
  // for ELF.
  EXPECT_EQ(open_as("object", xof_format_core), nullptr);
  EXPECT_EQ(open_as("linux", xof_format_object), nullptr);
  file_ptr object = open_as("object", xof_format_object);
  ASSERT_NE(object, nullptr);
  // Null and 0 are also the answers for a core with nothing recorded, so the error code is what
  // tells a wrong kind of file apart. It is cleared first so that an old error can't pass for the
  // new one.
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_core_failing_command(object.get()), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_core_failing_signal(object.get()), 0);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);

  file_ptr core = open_as("linux", xof_format_core);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(xof_core_matches_executable(core.get(), object.get()));
  xof_set_error(xof_error_none);
  // The order of arguments matters: the core comes first and the executable second.
  EXPECT_FALSE(xof_core_matches_executable(object.get(), core.get()));
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
}

TEST(CoreFile, WrittenNotesReadBack) {
  xof_file *f = bare_file(&xof_elf32_littlenios2_vec, "notes");
  int size = 0;
  // A null buffer and a size of 0 start a new one. Each call adds a note and raises size by its
  // padded length.
  char *buf = xof_elf_write_note_core(f, nullptr, &size, "\1\2\3\4\5", 5);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(size, 12 + 8 + 8);  // the descriptor is padded to 4 as well
  // The buffer may move as it grows, so the old pointer is replaced by the result and must not be
  // used again.
  buf = xof_elf_write_note(f, buf, &size, "CORE", 6, "\7\7\7", 3);
  ASSERT_NE(buf, nullptr);
  // The first note takes 28 bytes. The second adds 12 for the header, 8 for the name and 4 for the
  // padded descriptor, 52 in all.
  EXPECT_EQ(size, 28 + 12 + 8 + 4);
  ScratchDir dir;
  // The length is given because the notes contain NUL bytes, at which a plain C string would stop.
  write_file(dir / "notes", std::string(buf, size_t(size)));
  free(buf);
  _xof_delete(f);

  std::string path = dir / "notes";
  // The file holds bare notes with no ELF header to recognise, so the target is named outright.
  // The core data must then be made by hand before the notes are read, since the reader stores
  // what it finds there.
  xof_file *r = xof_openr(path.c_str(), "elf32-littlenios2");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(xof_elf_make_core_data(r));
  ASSERT_TRUE(xof_elf_read_notes(r, 0, uint64_t(size)));
  xof_section *reg2 = xof_get_section_by_name(r, ".reg2");
  xof_section *auxv = xof_get_section_by_name(r, ".auxv");
  ASSERT_NE(reg2, nullptr);
  ASSERT_NE(auxv, nullptr);
  // The padding is not counted: the section has the 5 bytes given to the writer, not the 8 stored.
  EXPECT_EQ(reg2->raw_size, 5u);
  EXPECT_EQ(auxv->filepos, 28 + 20);
  EXPECT_EQ(auxv->raw_size, 3u);
  xof_close(r);
}

std::string memory_image;
constexpr xof_vma IMAGE_AT = 0x10000;

// Plays the part of a target's memory. An address below IMAGE_AT wraps round to a huge offset, so
// the one comparison catches both ends, and whatever lies outside the image reads as zeros with
// success returned.
int read_image(xof_vma address, uint8_t *buffer, int length) {
  for (int i = 0; i < length; i++) {
    uint64_t at = uint64_t(address) + unsigned(i) - IMAGE_AT;
    buffer[i] = at < memory_image.size() ? uint8_t(memory_image[at]) : 0;
  }
  return 0;
}

// A non-zero return is an errno value, which the library reports as a failed system call.
int fail_eio(xof_vma, uint8_t *, int) { return EIO; }

TEST(CoreFile, AnImageIsBuiltFromTargetMemory) {
  paths.push_back(fixture_dir() + "/exec");
  // The reader callback has no argument for data of its own, so the image is kept in a global that
  // must be filled before the call.
  memory_image = read_file(paths.back());
  file_ptr templ = open_as("exec", xof_format_object);
  ASSERT_NE(templ, nullptr);
  xof_vma bias = 0;
  file_ptr image(xof_elf_from_remote_memory(templ.get(), IMAGE_AT, &bias, read_image));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(bias, IMAGE_AT);
  EXPECT_STREQ(image->filename, "<in-memory>");
  EXPECT_TRUE(image->flags & XOF_IN_MEMORY);
  ASSERT_TRUE(xof_check_format(image.get(), xof_format_object));
  // Equal names mean that the section headers and their name table came across with the image, not
  // just the loaded contents.
  EXPECT_EQ(section_names(image.get()), section_names(templ.get()));
  xof_section *data = xof_get_section_by_name(image.get(), ".data");
  ASSERT_NE(data, nullptr);
  std::string bytes(4, '\0');
  ASSERT_TRUE(xof_get_section_contents(image.get(), data, bytes.data(), 0, 4));
  EXPECT_EQ(bytes, "\1\2\3\4");

  xof_set_error(xof_error_none);
  // The same template is used again with a reader that fails, so the failure can only come from
  // the memory read.
  EXPECT_EQ(xof_elf_from_remote_memory(templ.get(), IMAGE_AT, &bias, fail_eio), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_system_call);
}

}  // namespace
