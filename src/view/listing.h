// Listing an output directory: its index as a table (--table) or as JSON
// (--json), names escaped, with the aliases and the pages each rectangle
// touches; and the one line a failure gives.
#pragma once

#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "view/view.h"

namespace texpage::view {

// For each entry, the first entry in index order whose rectangle is exactly
// the same (texpage --alias places identical images once), or -1 for an
// entry that shares with no earlier one.
std::vector<long> alias_firsts(std::span<const index_entry> entries);

// The index as a table: name, number, x, y, width, height, the pages it
// touches and its top row on its first page.
void write_table(const output_dir& out, std::FILE* file);
void write_json(const output_dir& out, std::FILE* file);
// The JSON object of write_json without its line end; with `dir`, its
// first member is "dir" (and "dir_hex" when it is not UTF-8), and a set
// whose index could not be read is {"dir": ..., "unreadable": true}.
void write_json_object(const output_dir& out, std::FILE* file, const std::string* dir);

// A failure's message (one line) on err, escaped as escaped_text() does.
void put_error(std::string_view message, std::FILE* err);
void put_error(const std::exception& error, std::FILE* err);

}  // namespace texpage::view
