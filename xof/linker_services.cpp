// The link hash table shared by the generic and ELF links, and link orders.
#include "xof/linker_services.h"

#include <cstdlib>
#include <new>

namespace {
constexpr const char SOURCE[] = "xof/linker";
}

xof_hash_entry *_xof_link_hash_new_entry(xof_hash_entry *storage, xof_hash_table *table,
                                         const char *name)
{
  if (!storage) {
    storage = static_cast<xof_hash_entry *>(xof_hash_allocate(table, sizeof(xof_link_hash_entry)));
    if (!storage)
      return nullptr;
  }
  storage = xof_hash_new_entry(storage, table, name);
  if (!storage)
    return nullptr;
  auto *entry = reinterpret_cast<xof_link_hash_entry *>(storage);
  entry->type = lh_new;
  entry->undef_next = nullptr;
  entry->u = {};
  return storage;
}

bool _xof_link_hash_table_setup(xof_link_hash_table *table, xof_file *output,
                                xof_hash_entry *(*constructor)(xof_hash_entry *, xof_hash_table *,
                                                               const char *))
{
  table->creator = output->target;
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->kind = 0;
  return xof_hash_table_init(&table->table, constructor);
}

xof_hash_entry *_xof_generic_link_hash_entry_new(xof_hash_entry *storage, xof_hash_table *table,
                                                 const char *name)
{
  if (!storage) {
    storage = static_cast<xof_hash_entry *>(
        xof_hash_allocate(table, sizeof(xof_generic_link_hash_entry)));
    if (!storage)
      return nullptr;
  }
  storage = _xof_link_hash_new_entry(storage, table, name);
  if (!storage)
    return nullptr;
  auto *entry = reinterpret_cast<xof_generic_link_hash_entry *>(storage);
  entry->written = false;
  entry->sym = nullptr;
  return storage;
}

xof_link_hash_table *_xof_generic_link_hash_table_new(xof_file *output)
{
  auto *table = static_cast<xof_link_hash_table *>(xof_malloc(sizeof(xof_link_hash_table)));
  if (!table)
    return nullptr;
  if (!_xof_link_hash_table_setup(table, output, _xof_generic_link_hash_entry_new)) {
    std::free(table);
    return nullptr;
  }
  return table;
}

void _xof_link_hash_table_free(xof_link_hash_table *table)
{
  if (!table)
    return;
  xof_hash_table_free(&table->table);
  std::free(table);
}

xof_link_hash_entry *xof_link_hash_lookup(xof_link_hash_table *table, const char *name,
                                          bool create, bool copy, bool follow)
{
  auto *entry = reinterpret_cast<xof_link_hash_entry *>(
      xof_hash_lookup(&table->table, name, create, copy));
  // Indirect and warning entries cannot form a loop longer than the table.
  while (follow && entry && (entry->type == lh_indirect || entry->type == lh_warning))
    entry = entry->type == lh_indirect ? entry->u.i.link : entry->u.w.link;
  return entry;
}

namespace {
struct for_each_data {
  bool (*fn)(xof_link_hash_entry *, void *);
  void *data;
};
bool for_each_entry(xof_hash_entry *e, void *p)
{
  auto *d = static_cast<for_each_data *>(p);
  return d->fn(reinterpret_cast<xof_link_hash_entry *>(e), d->data);
}
}  // namespace

void xof_link_hash_for_each(xof_link_hash_table *table,
                            bool (*fn)(xof_link_hash_entry *, void *), void *data)
{
  for_each_data d{fn, data};
  xof_hash_traverse(&table->table, for_each_entry, &d);
}

void xof_link_hash_add_undefined(xof_link_hash_table *table, xof_link_hash_entry *entry)
{
  if (entry->undef_next)
    _xof_assert(SOURCE, 1);
  if (table->undefs_tail)
    table->undefs_tail->undef_next = entry;
  else
    table->undefs = entry;
  table->undefs_tail = entry;
}

xof_link_order *xof_new_link_order(xof_file *output, xof_section *section)
{
  auto *order = static_cast<xof_link_order *>(xof_zalloc(output, sizeof(xof_link_order)));
  if (!order)
    return nullptr;
  order->type = lo_undefined;
  if (section->link_order_tail)
    section->link_order_tail->next = order;
  else
    section->link_order_head = order;
  section->link_order_tail = order;
  return order;
}

unsigned _xof_count_link_order_relocs(const xof_link_order *first)
{
  unsigned n = 0;
  for (const xof_link_order *l = first; l; l = l->next)
    if (l->type == lo_section_reloc || l->type == lo_symbol_reloc)
      ++n;
  return n;
}
