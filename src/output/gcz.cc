// Writing the page files through the output set: each page built in its
// file form (pages/pages.h) in a slot its thread reuses, compared with the
// file in place and written from there.

#include <string>

#include "base/pool.h"
#include "output/output.h"

namespace texpage {

namespace {

const char* const page_open_failure = "Error opening %s for writing\n";

// A thread's slot to build pages in, taken from the page source when it
// builds its first.
struct page_slot {
  uint8_t* taken = nullptr;
  uint8_t* file(page_source& pages) {
    if (!taken) taken = pages.take_buffer();
    return taken;
  }
};

}  // namespace

bool plan_gcz_files(output_set& set, page_source& pages, std::vector<size_t>& files, int jobs,
                    std::string* err) {
  // A page is built to be compared only when a file of its size lies under
  // its name; it is built again when it is written: no slot holds it till
  // then.
  const size_t count = size_t(pages.page_count);
  std::vector<uint8_t> changes(count, 1);
  std::vector<size_t> compared;  // the pages with a file of their size in place
  for (size_t k = 0; k < count; ++k)
    if (file_may_hold_at(set.dir, page_file_name(int(k)), gcz_file_size)) compared.push_back(k);
  pages.free_buffers();
  if (std::optional<indexed_failure> failure = for_each_in_order<page_slot>(
          compared.size(), jobs, 1,
          [&](size_t j, page_slot& slot) {
            size_t k = compared[j];
            build_page(pages, k, slot.file(pages));
            changes[k] =
                !file_holds_at(set.dir, page_file_name(int(k)), {slot.file(pages), gcz_file_size});
          },
          [](size_t, size_t, page_slot&) {})) {
    *err = std::move(failure->message);
    return false;
  }
  // Until a page is written its file's bytes are a buffer's, of the right
  // size: all the set looks at before then.
  std::span<const uint8_t> unbuilt(count > 0 ? pages.buffers[0].get() : nullptr,
                                   count > 0 ? gcz_file_size : 0);
  files.clear();
  for (size_t k = 0; k < count; ++k) {
    output_file file;
    file.name = page_file_name(int(k));
    file.open_failure = page_open_failure;
    file.bytes = unbuilt;
    file.changes = changes[k] != 0;
    files.push_back(plan_file(set, std::move(file)));
  }
  return true;
}

bool write_gcz_files(output_set& set, page_source& pages, std::span<const size_t> files, int jobs,
                     std::string* err) {
  // Built and written on `jobs` threads; their syncs then overlap.
  pages.free_buffers();
  if (std::optional<indexed_failure> failure = for_each_in_order<page_slot>(
          files.size(), jobs, 1,
          [&](size_t k, page_slot& slot) {
            output_file& file = set.files[files[k]];
            if (!file.changes) return;
            build_page(pages, k, slot.file(pages));
            file.bytes = {slot.file(pages), gcz_file_size};
            write_temporary(set, files[k]);
          },
          [](size_t, size_t, page_slot&) {})) {
    *err = std::move(failure->message);
    return false;
  }
  return finish_files(set, files, jobs, err);
}

}  // namespace texpage
