// The side files: the report (--report) and the dependency file (--depfile),
// paths the user names, written once the output set is committed. Where one
// may go, how it is stored, and its room in the set's space check.
//
// - A side file never lands on the set: a path naming, in the output
//   directory, one of its page files or its index, the journal or a name of
//   texpage's temporary files is refused before any input is read. The
//   paths are compared as the system resolves them: the folder by its
//   identity (so "./out/../out/0.gcz" is out/0.gcz), a symbolic link by
//   what it points to. A path whose folder does not exist lies in no
//   output directory.
// - A symbolic link is followed: the file it points to is stored (complete
//   or not at all, beside that file). A link that points nowhere is
//   replaced by the file.
// - An existing file that is not a regular file or a directory (a device,
//   /dev/null, a FIFO, /dev/stdout, or a link to one) is written in place:
//   opened for writing without being created, written, closed; no
//   temporary file and no rename, as compilers write "-MF /dev/null".
// - Any other file is stored as every output is (output/store.h): untouched
//   when it holds the bytes already, else through a temporary file
//   ".texpage-tmp.NAME.PID.N" beside it. A run killed while storing it
//   leaves that temporary: in the output directory the next run's start
//   removes it with every leftover; elsewhere the next run that stores the
//   same side file removes those of processes that no longer exist.
// - "-" is standard output: the bytes go there where the file would be
//   stored, after the commit; nothing is checked or counted for it.
// - A side file that is stored counts in the set's space check
//   (output_set.h): on the output directory's file system with the set's
//   files, on another one by itself, before anything is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "output/output_set.h"

namespace texpage {

// "-", which names standard output for --report and --depfile.
inline bool is_standard_output(std::string_view path) {
  return path == "-";
}

// Writes a side file given as "-" to `out`, flushed; dies when that fails.
void write_standard_output(std::span<const uint8_t> bytes, std::FILE* out);

// Dies when `path`, given with `option` ("--report"), names a file of the
// set, the journal or a temporary file in `outdir`.
void check_side_file(const std::string& path, const char* option, const std::string& outdir);

// Counts the side file in the set's space check, unless it is written in
// place or holds `bytes` already. Before begin_writing (output_set.h).
void plan_side_file(output_set& set, const std::string& path, std::span<const uint8_t> bytes);

// Stores `bytes` as the side file `path`; `open_failure` as for store_file.
void store_side_file(const std::string& path, std::span<const uint8_t> bytes,
                     const char* open_failure);

}  // namespace texpage
