// The page of an output directory for a browser (texpage-view --html=FILE):
// one HTML5 file that needs nothing outside itself. Every page is shown as
// its picture (an embedded PNG) over a background of choice, with its
// number and fill; every subtexture is outlined, and hovering or focusing
// one shows its name, rectangle and pages and, given the report that
// texpage --report=FILE wrote, its input path, PSNR and partial-alpha
// count. A search box finds sprites by name; lists give the sprites that
// cross a page border, those that lost partial alpha, the names given more
// than once and the aliases (one rectangle, more names); a table lists
// every subtexture, sorted and filtered; the sprite picked is in the
// address (FILE#NAME opens with it, FILE#NAME~2 with the second of a name
// more than one has) and, with the report, shown with its 8-bit source
// beside what the target shows; the view zooms to fit a page in the
// window, 0.5x, 1x, 2x and 4x.
//
// What tests and tools may rely on (once the page's script has run):
//   every subtexture   an element with class "s", data-name (its name) and
//                      data-i (its number in the index)
//   every page image   an element with data-page (the page number)
//   the search box     input type="search"; the sprites it finds get the
//                      class "found"
//   the tooltip        the element with role="tooltip"
//   the backgrounds    an element with data-background per choice
//   the table          the table; its thead's header cells sort it
//   the address        location.hash, read on load: NAME, or NAME~K for
//                      the K-th sprite of a name (index order)
//   source and target  canvas elements with data-side="source" and
//                      "target" (with the report)
// Names are bytes: the page shows well-formed UTF-8 as it is and any other
// byte as the character of its value (byte 80 as U+0080), as --json does,
// and gives a name that is not UTF-8 in hex beside it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "output/store.h"
#include "view/view.h"

namespace texpage::view {

// `bytes` as HTML text or a quoted attribute value: shown as utf8_text()
// gives it, with & < > " ' and the control characters as references.
std::string html_escape(std::string_view bytes);

// `bytes` as a JSON string that can stand inside a <script> element: no
// '<' or '>' in it (they are \u003c and \u003e), so no "</script>" or
// "<!--" can end or bend the element.
std::string script_json(std::string_view bytes);

// Writes the page of `out` to html_path; report_path may be empty. Returns
// false (with a message on err) when the report cannot be read or does not
// fit `out`, or the file cannot be written; a report that does not fit
// still gives a page, with what fits. The pages are encoded on `jobs`
// threads.
bool write_html(const output_dir& out, const std::string& report_path, const std::string& html_path,
                int jobs, std::FILE* err);

// The page of a collection folder (view/collection.h): each set's page as
// write_html makes it (without a report), in a <template data-set="K">, and
// a chooser, the select control with id "set" in the header, whose choice
// opens FILE?set=K; FILE?set=K#NAME opens with set K and its sprite NAME.
// The collection's own faults are listed beside the chooser. It is written
// a set at a time, so that one set's pictures are held at once:
// open_collection_page, add_set_page for each set in order (`name` its
// folder's name in the collection), then
// finish_collection_page, which puts the page in place. Each returns or
// keeps false (`failed`), with a message on err, once the page cannot be
// written.
struct collection;
struct collection_page {
  file_stream page;
  std::string path;
  std::vector<std::string> labels;  // the chooser's text of each set added
  bool failed = false;
};
bool open_collection_page(collection_page& page, const collection& c, const std::string& html_path,
                          std::FILE* err);
void add_set_page(collection_page& page, const output_dir& set, const std::string& name, int jobs,
                  std::FILE* err);
bool finish_collection_page(collection_page& page, const collection& c, std::FILE* err);

}  // namespace texpage::view
