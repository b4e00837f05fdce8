// Forced into every library source of the kymat fuzz target: the libraries'
// variables go to sections of their own, so the target can put them back
// as they were before each input.
#pragma clang section bss = "kymat_fuzz_bss" data = "kymat_fuzz_data"
