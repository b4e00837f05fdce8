// The input preprocessor: a character-level state machine that removes
// comments, squeezes white space, turns character constants into numbers and
// line markers into .appline/.appfile statements.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace kymat {

// The character source: fills buffer with up to size bytes; 0 at the end.
using scrub_source = std::function<size_t(char* buffer, size_t size)>;

// The machine's whole state, saved around included files.
struct scrub_saved;
struct scrub_saved_deleter {
  void operator()(scrub_saved* p) const;
};
using scrub_saved_ptr = std::unique_ptr<scrub_saved, scrub_saved_deleter>;

void scrub_begin();
// Writes at most out_size bytes; keeps unread input and state between calls.
size_t scrub_chars(const scrub_source& source, char* out, size_t out_size);
scrub_saved_ptr app_push();
void app_pop(scrub_saved_ptr saved);
int scrub_escape(int c);

// Drops all state, as at start-up: for an input left before its end (.end),
// whose text read ahead and open construct must not reach the next input,
// and for tests.
void scrub_reset();

}  // namespace kymat
