#include "main/run.h"

#include <cstring>
#include <span>

#include "arrange/arrange.h"
#include "base/format.h"
#include "input/input.h"
#include "main/options.h"
#include "output/output.h"
#include "pages/pages.h"

namespace texpage {
namespace {

void run_stages(const char* outdir, std::span<const char* const> paths, const console& con) {
  if (std::strlen(outdir) > max_outdir_length)
    die("%s: Output directory name is %zu characters long; the paths in SYSTEM.IDX allow at "
        "most %zu\n",
        outdir, std::strlen(outdir), max_outdir_length);
  if (paths.size() > size_t(max_inputs))
    die("Too many input files: %zu (SYSTEM.IDX numbers at most %d subtextures)\n", paths.size(),
        max_inputs);
  std::vector<subtexture> subs = get_subs(paths, con);
  int maxy = place_subs(subs, con);
  int page_count = page_count_for(maxy);
  if (page_count > max_pages)
    die("The arrangement needs %d pages (maxy = %d); SYSTEM.IDX holds at most %d pages\n",
        page_count, maxy, max_pages);
  page_buffer pages = pack_gc_files(subs, page_count, con);
  // Under the directory's lock from here to the end of the run.
  output_set set = open_output_set(outdir, con);
  planned_index index = plan_system_idx(set, std::move(subs), page_count);
  write_gcz_files(set, std::move(pages), page_count, con);
  write_system_idx(set, std::move(index), con);
}

}  // namespace

int run(int argc, const char* const* argv, const console& con) {
  try {
    command_line line = parse_command_line(argc, argv);
    if (line.options.help) {
      write_help(con.out);
      return 0;
    }
    if (line.options.version) {
      write_version(con.out);
      return 0;
    }
    const std::vector<const char*>& args = line.positional;
    if (args.size() <= 1) {
      std::fputs("usage: [outdir] [infiles...]\n", con.out);
      return 0;
    }
    if (args.size() == 2) {
      std::fputs("current version needs more than one .tga", con.out);
      return 0;
    }
    run_stages(args[0], std::span<const char* const>(args).subspan(1), con);
  } catch (const fatal_error& error) {
    std::fputs(error.what(), con.err);
    return 1;
  }
  return 0;
}

}  // namespace texpage
