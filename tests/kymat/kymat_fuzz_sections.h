// Forced into every library source of the kymat fuzz target: the libraries'
// variables go to sections of their own, so the target can put them back
// as they were before each input.
#pragma clang section bss = "kymat_fuzz_bss" data = "kymat_fuzz_data"

// The target's work budget (see kymat_fuzz.cpp): the assembler reports the
// work an input asks for, and the target abandons an input past the budget.
enum kymat_fuzz_work {
  kymat_fuzz_statement,  // a statement read, from the file or an expansion
  kymat_fuzz_message,    // an error or warning
  kymat_fuzz_emission,   // bytes or a fragment added to a section
  kymat_fuzz_text,       // bytes of expansion text
  kymat_fuzz_output,     // bytes written to the object
};
extern "C" void kymat_fuzz_spend(int work, unsigned long long amount);
