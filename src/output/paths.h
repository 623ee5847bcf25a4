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

// The folder the run would make its files in (or, while it is missing, the nearest folder above
// it that exists) when the run may not write there, with errno saying why; empty when it may, or
// when what stands in the way is not a folder (making the folder then fails and says so).
std::string unwritable_folder(const std::string& folder);

// Refuses a folder the run cannot write in before anything is read: "Error: cannot write to
// out/: Permission denied" on standard error, and false.
bool check_output_folder(const std::string& folder);

// The first max_bytes bytes of text (all of it when shorter).
std::string cut_text(std::string_view text, std::size_t max_bytes);

// The path without the extension of its last component: cut at that component's last '.' ("a.d/f"
// keeps all, ".hidden" leaves its folder part); the stem of a name is the same of the name.
std::string_view without_extension(std::string_view path);

// text into a buffer of size bytes, cut to size - 1 bytes and NUL-terminated.
void copy_cut(char* destination, std::size_t size, std::string_view text);

}  // namespace kelpsift
