// Option-language fuzz targets: an input is an argument vector, its words
// split at NUL or newline (a last one ends the last
// word), behind a program name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct fuzz_words {
  std::vector<std::string> words;
  std::vector<char *> argv;  // argv[argc] is a null pointer, as main's

  fuzz_words(const char *program, const uint8_t *data, size_t size) {
    words.emplace_back(program);
    std::string word;
    for (size_t i = 0; i < size; i++) {
      if (data[i] == '\0' || data[i] == '\n') {
        words.push_back(word);
        word.clear();
      } else {
        word.push_back(static_cast<char>(data[i]));
      }
    }
    if (!word.empty()) words.push_back(word);
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(argv.size()) - 1; }
};
