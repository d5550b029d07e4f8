#include "main/run.h"

#include <span>

#include "input/input.h"

namespace texpage {
namespace {

void run_stages(const char* outdir, std::span<const char* const> paths, const console& con) {
  (void)outdir;
  if (paths.size() > size_t(max_inputs))
    die("Too many input files: %zu (SYSTEM.IDX numbers at most %d subtextures)\n", paths.size(),
        max_inputs);
  std::vector<subtexture> subs = get_subs(paths, con);
}

}  // namespace

int run(int argc, const char* const* argv, const console& con) {
  if (argc <= 2) {
    std::fputs("usage: [outdir] [infiles...]\n", con.out);
    return 0;
  }
  if (argc == 3) {
    std::fputs("current version needs more than one .tga", con.out);
    return 0;
  }
  try {
    run_stages(argv[1], std::span<const char* const>(argv + 2, size_t(argc - 2)), con);
  } catch (const fatal_error& error) {
    std::fputs(error.what(), con.err);
    return 1;
  }
  return 0;
}

}  // namespace texpage
