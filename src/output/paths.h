// File-system helpers of the export: safe name components and directory creation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpsift {

// A non-empty, NUL-terminated safe file-name component of at most size - 2 bytes.
void sanitize_name(char* destination, std::size_t size, const char* name);

// 1 when path is to be treated as a directory (ends in '/', or is an existing directory).
int is_directory(const char* path);

// Creates path with all missing parents (mode 0755); 0 when it exists afterwards, else -1.
int make_directories(const char* path);

// The first max_bytes bytes of text (all of it when shorter).
std::string cut_text(std::string_view text, std::size_t max_bytes);

// text into a buffer of size bytes, cut to size - 1 bytes and NUL-terminated.
void copy_cut(char* destination, std::size_t size, std::string_view text);

}  // namespace kelpsift
