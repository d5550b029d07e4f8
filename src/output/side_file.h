// The side files: the report (--report) and the dependency file (--depfile),
// paths the user names, written once the output set is committed. The one
// place that knows them: where one may go (checked before any input is
// read), its space in the set's space check, and how it is stored.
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
#include <span>
#include <string>

#include "output/output_set.h"

namespace texpage {

// The side files a run is asked for, made once from the options: each
// path as given, empty when it is not asked for.
struct side_files {
  std::string report;   // --report
  std::string depfile;  // --depfile

  // Is either of them "-", which names standard output? The sketch is not
  // written there then.
  bool on_standard_output() const;
};

// Their bytes, made during the run; they stay in place until written.
struct side_bytes {
  std::span<const uint8_t> report;
  std::span<const uint8_t> depfile;
};

// Before any input is read: false, with the refusal in `err`, when a side
// file names a file of the set, the journal or a temporary file in
// `outdir`.
bool check_side_files(const side_files& files, const std::string& outdir, std::string* err);
// The same for a collection (--split) in `outdir` whose set folders are
// `set_name` and a number: a side file in a set folder, or naming the
// manifest, the collection's journal or a temporary file in `outdir`, is
// refused.
bool check_collection_side_files(const side_files& files, const std::string& outdir,
                                 const std::string& set_name, std::string* err);

// Counts each side file in the set's space check, unless it is written in
// place or holds its bytes already. Before begin_writing (output_set.h).
void plan_side_files(output_set& set, const side_files& files, const side_bytes& bytes);

// After the commit: writes the report (under its progress line) and then
// the dependency file, each to standard output or stored; false, with the
// message in `err`, at the first failure.
bool write_side_files(const side_files& files, const side_bytes& bytes, const console& con,
                      std::string* err);

}  // namespace texpage
