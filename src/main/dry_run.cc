// The dry run's summary. Its last line is the outcome, in one of three
// forms:
//   4 pages (maxy 3900)
//   16 pages (maxy 16068): 3 more than SYSTEM.IDX holds
//   at least 66 pages (maxy at least 66560): at least 53 more than SYSTEM.IDX holds
// the last when the arrangement would pass the atlas's last row, after a
// line naming the image that would end past it.

#include "main/dry_run.h"

#include <algorithm>
#include <vector>

#include "arrange/arrange.h"
#include "base/escape.h"
#include "base/format.h"
#include "input/formats/formats.h"
#include "input/paths/names.h"
#include "output/manifest.h"

namespace texpage {
namespace {

const char* pages_word(int count) {
  return count == 1 ? "page" : "pages";
}

// The pixels of the placed records on each of `page_count` pages.
std::vector<uint64_t> pixels_per_page(std::span<const subtexture> subs,
                                      std::span<const uint32_t> placed, int page_count) {
  // The counts start at zero, so a page that no placed record touches reports 0 pixels; a page
  // count of 0 gives an empty vector.
  std::vector<uint64_t> pixels(static_cast<size_t>(page_count));
  for (uint32_t i : placed) {
    const subtexture& s = subs[i];
    // A record may lie across a page border, so its area is shared out by rows. With pages of 1024
    // rows, a record 50 wide and 100 high at y 1000 adds 24 x 50 = 1200 pixels to page 0 and 76 x
    // 50 = 3800 to page 1.
    const page_span pages = pages_touched(s.y, s.height);
    for (size_t page = pages.first; page < pages.end; ++page) {
      const row_span rows = rows_on_page(s.y, s.height, page);
      // `page` indexes the vector directly, so page_count must cover the last row of every record
      // in `placed`.
      pixels[page] += uint64_t(s.width) * (rows.end - rows.first);
    }
  }
  return pixels;
}

// Widened before the multiplication, as the fill sums are 64-bit too.
constexpr uint64_t page_pixels = uint64_t(page_side) * page_side;

// The share of `pages` pages that `pixels` fill, in percent.
double fill_percent(uint64_t pixels, int pages) {
  // `pages` must be at least 1, as it is part of the divisor. 524288 pixels are 50.0 percent of
  // one 1024 x 1024 page and 25.0 percent of two.
  return 100.0 * double(pixels) / (double(page_pixels) * pages);
}

// The records arranged as a run arranges them (even past the pages
// SYSTEM.IDX holds, up to the atlas's last row), and the pixels of those
// placed on each page.
struct page_fill {
  std::vector<uint32_t> by_height;
  arrange_result result;
  // This views the heap buffer of by_height. Moving the struct keeps the view good, but a copy's
  // view would still point into the original's vector.
  std::span<const uint32_t> placed;  // of by_height: up to the record refused, if one
  int page_count = 0;
  std::vector<uint64_t> pixels;  // one per page
};

// Placement writes x and y into `subs`, and pixels_per_page then reads y back, so the order of the
// steps here matters. The caller's records are left holding their positions.
page_fill fill_of(std::span<subtexture> subs, const placement_rules& rules = {}) {
  page_fill fill;
  fill.by_height = height_order(subs);
  fill.result = place_by_height(subs, fill.by_height, nullptr, rules);
  fill.placed = fill.by_height;
  // `refused` indexes `subs`, not the height order, and equals or exceeds subs.size() when nothing
  // was refused. The records before it in height order are the ones with positions: with by_height
  // {4, 1, 3, 0} and 3 refused, `placed` is {4, 1}.
  if (fill.result.refused < subs.size())
    fill.placed = fill.placed.first(size_t(
        std::find(fill.by_height.begin(), fill.by_height.end(), uint32_t(fill.result.refused)) -
        fill.by_height.begin()));
  fill.page_count = page_count_for(fill.result.maxy);
  fill.pixels = pixels_per_page(subs, fill.placed, fill.page_count);
  return fill;
}

}  // namespace

bool write_dry_run_summary(std::span<subtexture> subs, const input_set& inputs, size_t unusable,
                           std::FILE* out, const dry_run_shares& shares, format_set formats) {
  // With --alias the repeats are already out of `subs`, so they are added back: 10 placed and 3
  // repeats make 13 records.
  const size_t records = subs.size() + shares.repeats;
  // Frames are not inputs, so with --slice or --frames the count of images they came from is
  // reported instead; 0 there means that neither applies.
  const size_t taken = shares.images > 0 ? shares.images : records;
  if (unusable == 0)
    std::fprintf(out, "Inputs taken: %zu\n", taken);
  else
    std::fprintf(out, "Inputs taken: %zu of %zu (%zu cannot be used: named on standard error)\n",
                 taken, inputs.files.size(), unusable);
  if (shares.images > 0)
    std::fprintf(out, "Subtextures with the frames %s: %zu\n",
                 !shares.frames  ? "--slice cuts"
                 : shares.slices ? "--slice cuts and --frames takes"
                                 : "--frames takes",
                 records);
  if (shares.alias)
    std::fprintf(out, "Shared rectangles (--alias): %zu share an identical one's; %zu placed\n",
                 shares.repeats, subs.size());
  for (const folder_walk& walk : inputs.folders)
    std::fprintf(out, "Folder %s: %zu found; left out: %zu by --include/--exclude, %zu not %s\n",
                 walk.folder.c_str(), walk.taken, walk.filtered_out, walk.not_images,
                 image_suffixes(" or ", formats).c_str());
  for (const shared_name_inputs& shared : shared_names(inputs))
    std::fprintf(out, "Name \"%s\" is given by %zu inputs\n", escaped_path(shared.name).c_str(),
                 shared.inputs.size());

  // This has to come before fill_of, which would otherwise be asked to place a record that fits on
  // no single page. An index equal to subs.size() means that none is too tall.
  if (shares.placement.within_pages)
    if (size_t tall = first_taller_than_page(subs); tall < subs.size()) {
      std::fprintf(out, "%s is %d rows tall: with --within-pages none may be taller than %d\n",
                   escaped_path(subs[tall].path).c_str(), int(subs[tall].height), page_side);
      return false;
    }
  const page_fill fill = fill_of(subs, shares.placement);
  const arrange_result& result = fill.result;
  bool passes_last_row = result.refused < subs.size();
  const int page_count = fill.page_count;
  const std::vector<uint64_t>& pixels = fill.pixels;
  // After a refusal these are the pages of the records placed before it. The casts match %llu,
  // since uint64_t may be another type of the same width.
  for (int page = 0; page < page_count; ++page)
    std::fprintf(out, "Page %d: %.1f%% filled (%llu of %llu pixels)\n", page,
                 fill_percent(pixels[size_t(page)], 1), (unsigned long long)pixels[size_t(page)],
                 (unsigned long long)page_pixels);
  if (shares.alias)
    std::fputs("Pixel data read and compared (--alias)\n", out);
  else
    std::fputs(
        "Pixel data not read: a dry run does not see a file cut short in its pixels, bad "
        "run-length data or a damaged PNG body\n",
        out);

  // Tested before the page limit, because maxy leaves out the refused record. The lower bounds
  // come from the row where that record would have ended.
  if (passes_last_row) {
    const subtexture& refused = subs[result.refused];
    int least = page_count_for(result.refused_end);
    std::fprintf(out, "%s would end at row %d, past the atlas's last row %d\n", refused.path,
                 result.refused_end, max_atlas_row);
    std::fprintf(out,
                 "at least %d pages (maxy at least %d): at least %d more than SYSTEM.IDX holds\n",
                 least, result.refused_end, least - max_pages);
    return false;
  }
  if (page_count > max_pages) {
    std::fprintf(out, "%d pages (maxy %d): %d more than SYSTEM.IDX holds\n", page_count,
                 result.maxy, page_count - max_pages);
    return false;
  }
  std::fprintf(out, "%d %s (maxy %d)\n", page_count, pages_word(page_count), result.maxy);
  return true;
}

// The folder name is joined on outside the fixed buffer, so its length cannot cut the figures
// short. With k 0, "ui", 12 subtextures, 2 pages, maxy 1500 and 1048576 pixels the line is "Set 0:
// ui, 12 subtextures, 2 pages (maxy 1500), fill 50.0%".
std::string set_line(size_t k, const std::string& dir, size_t subtextures, int pages, int maxy,
                     uint64_t pixels) {
  char text[128];
  std::snprintf(text, sizeof text, "%zu %s, %d %s (maxy %d), fill %.1f%%", subtextures,
                subtextures == 1 ? "subtexture" : "subtextures", pages, pages_word(pages), maxy,
                fill_percent(pixels, pages));
  return "Set " + std::to_string(k) + ": " + escaped_path(dir) + ", " + text;
}

// The plan holds the pages and maxy of a set but its fill is counted here, by arranging the set
// once more from its sizes. The positions found go no further than the scratch records.
void write_split_plan(const split_plan& plan, std::span<const plan_image> images,
                      std::string_view name, std::FILE* out) {
  std::vector<subtexture> records;
  std::vector<plan_image> held;
  for (size_t k = 0; k < plan.sets.size(); ++k) {
    const planned_set& set = plan.sets[k];
    // Cleared first so that resize makes fresh records; otherwise positions from the set before
    // would stay in them.
    records.clear();
    records.resize(set.images.size());
    held.clear();
    for (size_t i = 0; i < set.images.size(); ++i) {
      const plan_image& image = images[set.images[i]];
      records[i].width = image.width;
      records[i].height = image.height;
      records[i].input = image.input;
      held.push_back(image);
    }
    const page_fill fill = fill_of(records);
    uint64_t pixels = 0;
    for (uint64_t on_page : fill.pixels) pixels += on_page;
    // Stays empty when the set has no folders, so the line ends after the fill; folders ui and
    // levels give " from ui, levels".
    std::string from;
    for (const previous_folder& folder : previous_set_of(held).folders)
      from += (from.empty() ? " from " : ", ") + escaped_path(folder.key);
    std::fprintf(
        out, "%s%s\n",
        set_line(k, set_dir_name(name, k), set.images.size(), set.pages, set.maxy, pixels).c_str(),
        from.c_str());
  }
  std::fprintf(out, "%zu %s\n", plan.sets.size(), plan.sets.size() == 1 ? "set" : "sets");
}

}  // namespace texpage
