// The make dependency file of --MD: the object as target, every file read
// as a prerequisite.
#pragma once

#include <cstdio>

namespace kymat {

void start_dependencies(const char* file_name);
// Lists a name once (most recent first); nothing without --MD.
void add_dependency(const char* name);
// Writes the rule; after a successful run only.
// The dependency file is written in two steps, so that one that cannot be
// written is known before the object is put in place: its bytes (false when
// it could not be opened or written), then its commit (false when that failed).
bool prepare_dependency_file();
bool commit_dependency_file();
// Writes name quoted for make to stream (none: only counts); the length.
int quote_for_make(FILE* stream, const char* name);

}  // namespace kymat
