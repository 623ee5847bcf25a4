// File-system helpers of the export: safe name components and directory creation.
#pragma once

#include <cstddef>

namespace kelpsift {

// A non-empty, NUL-terminated safe file-name component of at most size - 2 bytes.
void sanitize_name(char* destination, std::size_t size, const char* name);

// 1 when path is to be treated as a directory (ends in '/', or is an existing directory).
int is_directory(const char* path);

// Creates path with all missing parents (mode 0755); 0 when it exists afterwards, else -1.
int make_directories(const char* path);

}  // namespace kelpsift
