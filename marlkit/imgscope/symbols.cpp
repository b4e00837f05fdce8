// Symbol tables, the hash bucket histogram and the version sections.
#include "marlkit/imgscope/internal.h"

#include <new>
#include <unordered_map>

namespace imgscope {

namespace {

// Prints symbol tables, taken from the section headers or reached through the dynamic hash table,
// and a histogram of hash chain lengths. show_symbol_tables reads the buckets and chains first,
// because both the dynamic listing and the histogram walk them. For dynamic symbol sections,
// print_version_suffix reads a symbol's version entry and asks find_version for the matching name.
// The lookup tables behind that are built once by build_version_index and kept in `versions`. The
// dynamic and version tag values and dynsyms must be filled before any of this runs.
std::string symbol_type_name(unsigned type, unsigned machine)
{
    static constexpr const char* names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
    if (type < 7)
        return names[type];
    if (type >= 10 && type <= 12) {
        if (machine == 15 && type == 11)
            return "HP_OPAQUE";
        if (machine == 15 && type == 12)
            return "HP_STUB";
        return format("<OS specific>: %d", type);
    }
    // Types 13 to 15 belong to the processor, so the same number means different things: 13 has a
    // separate name on each of three machines and is printed as a plain number elsewhere.
    if (type >= 13 && type <= 15) {
        if (type == 13 && machine == 40)
            return "THUMB_FUNC";
        if (type == 13 && machine == 43)
            return "REGISTER";
        if (type == 13 && machine == 15)
            return "PARISC_MILLI";
        return format("<processor specific>: %d", type);
    }
    return format("<unknown>: %d", type);
}

std::string symbol_binding_name(unsigned bind)
{
    switch (bind) {
    case 0: return "LOCAL";
    case 1: return "GLOBAL";
    case 2: return "WEAK";
    }
    if (bind >= 10 && bind <= 12)
        return format("<OS specific>: %d", bind);
    if (bind >= 13 && bind <= 15)
        return format("<processor specific>: %d", bind);
    return format("<unknown>: %d", bind);
}

const char* symbol_visibility_name(unsigned vis)
{
    static constexpr const char* names[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
    // Visibility is the low two bits of st_other. The mask drops the other bits and keeps the
    // index inside the four names: 0x82 gives 2, HIDDEN.
    return names[vis & 3];
}

// Single reserved values are tested before the ranges that contain them: 0xfff1 would otherwise
// print as RSV, and 0xff00 on machine 50 as PRC. Numbers above 0xffff fall through to the last
// line and print as ordinary section indexes.
std::string section_index_name(uint32_t shndx, unsigned machine, unsigned osabi)
{
    if (shndx == 0)
        return "UND";
    if (shndx == 0xfff1)
        return "ABS";
    if (shndx == 0xfff2)
        return "COM";
    if (shndx == 0xff00 && machine == 50 && osabi == 1)
        return "ANSI_COM";
    if (shndx >= 0xff00 && shndx <= 0xff1f)
        return format("PRC[0x%04x]", shndx);
    if (shndx >= 0xff20 && shndx <= 0xff3f)
        return format("OS [0x%04x]", shndx);
    if (shndx >= 0xff40 && shndx <= 0xffff)
        return format("RSV[0x%04x]", shndx);
    return format("%3d", shndx);
}

}  // namespace

namespace {

// Walks a chain of records linked by relative `next` offsets inside `data`,
// stopping at a 0 link, at a record that does not fit, or after as many steps
// as records could fit (a loop).
template <typename Fn>
void walk_chain(uint64_t size, uint64_t start, unsigned record_size, Fn&& fn)
{
    uint64_t off = start;
    // One more than the records that fit side by side: 100 bytes of 16-byte records allow 7 steps.
    // A chain that links back on itself therefore ends.
    uint64_t limit = size / (record_size ? record_size : 1) + 1;
    for (uint64_t step = 0; step < limit; ++step) {
        // The first test must come first, since the subtraction would wrap for an offset past the
        // end.
        if (off > size || size - off < record_size)
            return;
        // `fn` handles the record at `off` and returns the distance to the next one, not its
        // position. The callbacks also return 0 when a read fails, which ends the chain.
        uint64_t next = fn(off);
        if (next == 0)
            return;
        off += next;
    }
}

}  // namespace

void dumper::build_version_index()
{
    version_index& v = versions;
    if (v.built)
        return;
    // Set before any reading, so that a missing or broken table is not tried again for each
    // symbol.
    v.built = true;
    if (uint64_t addr = version_tag_values[15]) {
        // A table the file holds is read in one pass; one it does not is
        // left to the per-symbol fetch, which reports each failure.
        uint64_t off;
        bool loaded = vma_in_load(addr, 2, &off);
        if (off < obj_size) {
            if (!loaded)
                off = vma_to_file_offset(addr, 2);
            v.have_versym = true;
            v.versym_offset = off;
        }
    }
    // Slot 1 gives the address of the records for versions needed from other libraries, slot 3
    // below that of the versions this file defines.
    if (uint64_t addr = version_tag_values[1]) {
        uint64_t off = vma_to_file_offset(addr, 16);
        if (off < obj_size) {
            v.have_needs = true;
            uint64_t size = obj_size - off;
            // walk_chain has checked that each record lies in the file.
            walk_chain(size, 0, 16, [&](uint64_t vn) -> uint64_t {
                uint8_t p[16];
                if (!read_bytes(off + vn, p, sizeof p))
                    return 0;
                // The offset to the auxiliary records counts from the start of this record, hence
                // the `vn + aux` below. The inner chain is bounded by the same size as the outer
                // one.
                uint64_t aux = read_value(p + 8, 4);
                walk_chain(size, vn + aux, 16, [&](uint64_t a) -> uint64_t {
                    uint8_t q[16];
                    if (!read_bytes(off + a, q, sizeof q))
                        return 0;
                    // Keyed by the version number that symbol entries use; the value is an offset
                    // into the string table, not the text.
                    v.need_names.emplace(read_value(q + 6, 2), read_value(q + 8, 4));
                    return read_value(q + 12, 4);
                });
                return read_value(p + 12, 4);
            });
        }
    }
    if (uint64_t addr = version_tag_values[3]) {
        uint64_t off = vma_to_file_offset(addr, 20);
        if (off < obj_size) {
            v.have_defs = true;
            uint64_t size = obj_size - off;
            walk_chain(size, 0, 20, [&](uint64_t vd) -> uint64_t {
                uint8_t p[20], a[4];
                if (!read_bytes(off + vd, p, sizeof p))
                    return 0;
                uint64_t aux = vd + read_value(p + 12, 4);
                // The whole 8-byte auxiliary record must fit, although just its name is read. The
                // first auxiliary record names the version itself; later ones name its parents and
                // are left alone.
                if (aux <= size && size - aux >= 8 && read_bytes(off + aux, a, sizeof a)) {
                    uint32_t name = read_value(a, 4);
                    v.def_names.emplace(read_value(p + 4, 2), name);
                    v.last_def_name = name;
                    v.have_last_def = true;
                } else {
                    // The flag follows the latest record walked, so an unreadable name here also
                    // withdraws the fallback that an earlier record had set.
                    v.have_last_def = false;
                }
                return read_value(p + 16, 4);
            });
        }
    }
}

// On success `name` is a string table offset and `need` tells which table it came from. On false
// the caller must not use either. With `exact` unset, an unknown defined version falls back to the
// name of the last definition; `report` controls the error message.
bool dumper::find_version(uint32_t entry, const symbol_info& sym, bool report, bool exact, uint32_t& name,
                          bool& need)
{
    build_version_index();
    const version_index& v = versions;
    const section_header_info* sec = sym.st_shndx != 0 ? section_at_number(sym.st_shndx) : nullptr;
    // A symbol in a section without file contents (type 8) may be a copy of a library variable
    // placed in .bss. It looks defined here, yet its version belongs to the library, so the needed
    // versions are tried first.
    const bool nobits = sec && sec->sh_type == 8;
    if (v.have_needs && (sym.st_shndx == 0 || nobits)) {
        auto it = v.need_names.find(entry);
        if (it != v.need_names.end()) {
            name = it->second;
            need = true;
            return true;
        }
        // An undefined symbol can get its version just from the needed ones, so a miss is final. A
        // symbol in a type 8 section goes on to the definitions.
        if (!nobits) {
            if (report)
                error("bad dynamic symbol");
            return false;
        }
    }
    // 0x8001 is the hidden bit on top of index 1, the plain global index, which names no version.
    if (sym.st_shndx != 0 && entry != 0x8001 && v.have_defs) {
        // The top bit marks a hidden version and is not part of the number: 0x8003 looks up
        // definition 3.
        auto it = v.def_names.find(entry & 0x7fff);
        if (it != v.def_names.end())
            name = it->second;
        else if (v.have_last_def && !exact)
            name = v.last_def_name;
        else
            return false;
        need = false;
        return true;
    }
    return false;
}

// `si` must be the symbol's position in the dynamic symbol table, because the version table runs
// parallel to it with two bytes per symbol. `strings` must be the table the symbol names come
// from, since version names are offsets into it too.
void dumper::print_version_suffix(uint64_t si, const symbol_info& sym, bytes strings)
{
    build_version_index();
    const version_index& v = versions;
    uint32_t entry;
    uint8_t word[2];
    // Comparing entry counts rather than byte offsets means `si * 2` is computed just for an index
    // that passed the check.
    if (v.have_versym && si < (obj_size - v.versym_offset) / 2 &&
        read_bytes(v.versym_offset + si * 2, word, 2)) {
        entry = read_value(word, 2);
    } else {
        // Past what the file holds: this symbol's entry is fetched on its
        // own, which reports why it cannot be read.
        uint64_t addr = version_tag_values[15];
        // Keeps `2 * si + 2` below from wrapping.
        if (!addr || si > (UINT64_MAX - 2) / 2)
            return;
        // The requested length runs through this symbol's own entry, so the address lookup covers
        // the bytes about to be read.
        uint64_t off = vma_to_file_offset(addr, 2 * si + 2);
        if (off > UINT64_MAX - 2 * si)
            return;
        bytes b = fetch(off + 2 * si, 2, "version data");
        if (!b)
            return;
        entry = read_value(b.data, 2);
    }
    // 0 and 1 mark local and global symbols without a named version, so nothing is added to the
    // name.
    if (entry == 0 || entry == 1)
        return;
    uint32_t name = 0;
    bool need = false;
    if (!find_version(entry, sym, true, false, name, need))
        return;
    std::string_view n = string_at(strings, name);
    // A needed version prints as @NAME with its number, a defined one as @@NAME, or @NAME when the
    // hidden bit is set: entry 3 gives @@, 0x8003 gives @. A defined symbol whose own name is the
    // version name gets no suffix, which would merely repeat it.
    if (need)
        std::printf("@%.*s (%d)", (int)n.size(), n.data(), (int)entry);
    else if (name != sym.st_name)
        std::printf((entry & 0x8000) ? "@%.*s" : "@@%.*s", (int)n.size(), n.data());
}

// False means that the hash table was wanted and could not be read, and then nothing is printed,
// neither symbols nor histogram. A plain section listing does not read that table, so damage there
// cannot stop it.
bool dumper::show_symbol_tables()
{
    if (!osw.symbols && !osw.histogram)
        return true;
    std::vector<uint32_t> buckets, chains;
    bool have_hash = false;
    uint64_t hash_addr = dynamic_tag_values[4];
    if (hash_addr && ((osw.use_dynamic && dynstr) || osw.histogram)) {
        uint64_t off = vma_to_file_offset(hash_addr, 8);
        // A seek past the end of the file succeeds; the read after it fails.
        if (off > INT64_MAX - obj_offset) {
            error("Unable to seek to start of dynamic information");
            return false;
        }
        // The table opens with two 32-bit counts, buckets then chains. The length is checked in
        // two steps so that the message names the count that is cut off.
        if (off > obj_size || obj_size - off < 4) {
            error("Failed to read in number of buckets\n");
            return false;
        }
        if (obj_size - off < 8) {
            error("Failed to read in number of chains\n");
            return false;
        }
        uint8_t counts[8];
        if (!read_bytes(off, counts, sizeof counts)) {
            error("Failed to read in number of buckets\n");
            return false;
        }
        uint64_t nbucket = read_value(counts, 4), nchain = read_value(counts + 4, 4);
        uint64_t left = obj_size - off - 8;
        // Both counts are 32-bit, so the products fit in 64 bits, and the first test keeps the
        // subtraction from wrapping. With 40 bytes left, 3 buckets and 8 chains fail, as 32 is
        // more than the remaining 28.
        if (nbucket * 4 > left || nchain * 4 > left - nbucket * 4) {
            error("Unable to read in dynamic data\n");
            return false;
        }
        bytes words = fetch(off + 8, (nbucket + nchain) * 4, "dynamic data");
        // With both counts zero there are no words to read, so an empty result is not a failure.
        if (nbucket + nchain != 0 && !words)
            return false;
        try {
            buckets.resize(nbucket);
            chains.resize(nchain);
        } catch (const std::bad_alloc&) {
            error("Out of memory\n");
            return false;
        }
        for (uint64_t i = 0; i < nbucket; ++i)
            buckets[i] = read_value(words.data + i * 4, 4);
        // The chain words follow the bucket words directly, so chain `i` is word `nbucket + i`.
        for (uint64_t i = 0; i < nchain; ++i)
            chains[i] = read_value(words.data + (nbucket + i) * 4, 4);
        have_hash = true;
    }

    if (osw.symbols) {
        if (osw.use_dynamic && dynstr && hash_addr && have_hash) {
            std::printf("\nSymbol table for image:\n");
            std::printf(is64 ? "  Num Buc:    Value          Size   Type   Bind Vis      Ndx Name\n"
                             : "  Num Buc:    Value  Size   Type   Bind Vis      Ndx Name\n");
            for (size_t hn = 0; hn < buckets.size(); ++hn) {
                // A bucket holds the index of its first symbol and `chains[si]` the index of the
                // next; 0 ends the chain.
                uint64_t si = buckets[hn];
                // At most one step per chain entry: a looping chain ends.
                for (uint64_t steps = 0; si != 0 && si < chains.size() && steps < chains.size();
                     ++steps, si = chains[si]) {
                    // The chain count and the number of loaded symbols come from different places,
                    // so an index valid for `chains` can still lie past `dynsyms`.
                    if (si >= dynsyms.size()) {
                        warning("Hash chain names symbol %lu, past the %lu dynamic symbols\n",
                                (unsigned long)si, (unsigned long)dynsyms.size());
                        break;
                    }
                    const symbol_info& s = dynsyms[si];
                    std::printf("  %3d %3d: ", (int)si, (int)hn);
                    print_value(s.st_value, VALUE_LONG_HEX);
                    std::printf(" ");
                    print_value(s.st_size, VALUE_DEC5);
                    std::printf("  %6s", symbol_type_name(s.st_info & 0xf, eh.e_machine).c_str());
                    std::printf(" %6s", symbol_binding_name(s.st_info >> 4).c_str());
                    std::printf(" %3s", symbol_visibility_name(s.st_other));
                    // The precision cuts the text to three characters, so PRC[0xff01] appears here
                    // as PRC; the section listing prints it in full.
                    std::printf(" %3.3s ", section_index_name(s.st_shndx, eh.e_machine, eh.e_ident[7]).c_str());
                    print_name_field(25, string_at(dynstr, s.st_name));
                    std::printf("\n");
                }
            }
        } else if (osw.use_dynamic) {
            std::printf("\nDynamic symbol information is not available for displaying symbols.\n");
        } else {
            for (size_t i = 0; i < sections.size(); ++i) {
                const section_header_info& sec = sections[i];
                // Type 2 is the full symbol table, type 11 the dynamic one.
                if (sec.sh_type != 2 && sec.sh_type != 11)
                    continue;
                std::string_view name = section_display_name(&sec);
                std::printf("\nSymbol table '%.*s' contains %lu entries:\n", (int)name.size(), name.data(),
                            (unsigned long)entsize_count(sec, is64 ? 24 : 16));
                std::printf(is64 ? "   Num:    Value          Size Type    Bind   Vis      Ndx Name\n"
                                 : "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n");
                std::vector<symbol_info> syms;
                if (!load_elf_symbols(sec, syms))
                    continue;
                bytes strings;
                // If the symbols share the string table of the section names, the copy already
                // loaded is used instead of fetching it again.
                if (sec.sh_link == eh.e_shstrndx)
                    strings = shstrtab;
                else if (const section_header_info* strsec = section_at_number(sec.sh_link))
                    strings = fetch(strsec->sh_offset, strsec->sh_size, "string table");
                // Version entries run parallel to the dynamic symbols, so indexes from a type 2
                // table would pick up unrelated entries.
                const bool versioned = sec.sh_type == 11 && version_tag_values[15] != 0;
                for (size_t si = 0; si < syms.size(); ++si) {
                    const symbol_info& s = syms[si];
                    std::printf("%6d: ", (int)si);
                    print_value(s.st_value, VALUE_LONG_HEX);
                    std::printf(" ");
                    print_value(s.st_size, VALUE_DEC5);
                    std::printf(" %-7s", symbol_type_name(s.st_info & 0xf, eh.e_machine).c_str());
                    std::printf(" %-6s", symbol_binding_name(s.st_info >> 4).c_str());
                    std::printf(" %-3s", symbol_visibility_name(s.st_other));
                    std::printf(" %4s ", section_index_name(s.st_shndx, eh.e_machine, eh.e_ident[7]).c_str());
                    print_name_field(25, string_at(strings, s.st_name));
                    if (versioned)
                        print_version_suffix(si, s, strings);
                    std::printf("\n");
                }
            }
        }
    }

    if (osw.histogram && have_hash) {
        std::printf("\nHistogram for bucket list length (total of %d buckets):\n", (int)buckets.size());
        std::printf(" Length  Number     %% of total  Coverage\n");
        std::vector<uint64_t> lengths(buckets.size(), 0);
        uint64_t maxlength = 0, nsyms = 0;
        for (size_t hn = 0; hn < buckets.size(); ++hn) {
            // Follows the same links as the listing above but never touches `dynsyms`, so links
            // past the loaded symbols still count. The step limit ends a looping chain, whose
            // length is then the number of chain entries.
            uint64_t steps = 0;
            for (uint64_t si = buckets[hn]; si != 0 && si < chains.size() && steps < chains.size();
                 si = chains[si])
                ++steps;
            lengths[hn] = steps;
            nsyms += steps;
            if (steps > maxlength)
                maxlength = steps;
        }
        // Indexed by chain length from 0 to maxlength, hence the extra element.
        std::vector<uint64_t> counts(maxlength + 1, 0);
        for (uint64_t len : lengths)
            ++counts[len];
        // Without buckets the percentages would divide by zero.
        if (!buckets.empty()) {
            double nb = static_cast<double>(buckets.size());
            std::printf("      0  %-10lu (%5.1f%%)\n", (unsigned long)counts[0], counts[0] * 100.0 / nb);
            uint64_t coverage = 0;
            for (uint64_t i = 1; i <= maxlength; ++i) {
                // Coverage is the share of symbols found in chains up to this length. Four buckets
                // with lengths 0, 1, 1 and 2 hold 4 symbols: length 1 shows 50% of buckets and 50%
                // coverage, length 2 shows 25% and 100%. The loop runs just when some chain is not
                // empty, so nsyms is not zero here.
                coverage += i * counts[i];
                std::printf("%7lu  %-10lu (%5.1f%%)    %5.1f%%\n", (unsigned long)i, (unsigned long)counts[i],
                            counts[i] * 100.0 / nb, coverage * 100.0 / static_cast<double>(nsyms));
            }
        }
    }
    return true;
}

}  // namespace imgscope
