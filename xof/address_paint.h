// A piecewise-constant map from 32-bit target addresses to a value: painting
// a range overrides whatever an earlier paint left there.  The line readers
// use it to answer "which function (unit, row) covers this address" in
// logarithmic time: painting candidates in the order where the preferred one
// comes last makes the winner the one left at each address.
#ifndef XOF_ADDRESS_PAINT_H
#define XOF_ADDRESS_PAINT_H

#include <cstdint>
#include <iterator>
#include <map>

class xof_address_paint {
 public:
  static constexpr int64_t none = -1;

  // Sets [low, high) to value; an empty or reversed range changes nothing.
  void paint(uint32_t low, uint32_t high, int64_t value)
  {
    if (low >= high)
      return;
    int64_t after = at(high);
    auto first = spans_.lower_bound(low);
    auto last = spans_.lower_bound(high);
    spans_.erase(first, last);
    spans_[low] = value;
    spans_.emplace(high, after);  // keeps an existing boundary at high
  }

  // The value painted last over the address, or none.
  int64_t at(uint32_t address) const
  {
    auto it = spans_.upper_bound(address);
    if (it == spans_.begin())
      return none;
    return std::prev(it)->second;
  }

  void clear() { spans_.clear(); }

 private:
  std::map<uint32_t, int64_t> spans_;  // start of each span -> its value
};

#endif
