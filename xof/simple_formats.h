// The settings of the simple formats (S-records and raw binary images).
// They are process-wide; the copier sets them from its options.
#pragma once

// Data bytes per S-record; 0 becomes 1, and the writer clamps the value to
// what the record type allows, keeping the clamped value here.
extern unsigned int srec_record_length;
// Non-zero: every data record is S3 and the terminator S7.
extern int srec_force_s3;
// The architecture and machine given to a binary input whose architecture
// is unknown (0: none).
extern int binary_default_arch;
extern unsigned long binary_default_mach;
