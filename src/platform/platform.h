// The one room that calls the operating system: files, directories,
// anonymous memory, the job server of a parallel make, processes and paths.
// Every other folder reaches the system only through these headers; each
// is implemented once per system in a file of its own (*_posix.cc here),
// chosen by CMakeLists.txt.
//
// What a port to another system must give, and what the callers may count
// on:
// - Files and directories are handles (file_handle, dir_handle: RAII,
//   movable), never numbers of the system's own.
// - A failure is a value: the system's reason as an errno code (<cerrno>,
//   mapped there from the system's own codes), which error_text() puts in
//   words. The callers make their messages from these.
// - A directory lock may be a lock file; a rename over a file that another
//   handle holds open may be refused; a path may hold backslashes and a
//   drive (paths.h splits and joins it).
#pragma once

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/job_server.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/read_ring.h"
