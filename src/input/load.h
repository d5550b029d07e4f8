// src/input: the loading sequence (read, check, decode, cut into frames,
// convert); the paths come from input/paths, the formats from
// input/formats. subtexture.h is all that later stages take from here.
//
// Loading (load.cc): the inputs read, checked and decoded into subtextures.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/pool.h"
#include "input/formats/formats.h"
#include "input/paths/expand.h"
#include "input/slice.h"
#include "input/subtexture.h"
#include "pages/colour.h"

namespace texpage {

// Every input into one subtexture, in three steps, so that an image or a
// set that no arrangement can hold is refused before its pixels are
// allocated. load_inputs runs them in turn, for a run that stops at the
// first failure in input order or one that goes on (--keep-going) to find
// every failure:
//
// - read_headers opens every input and reads it whole when it is at most
//   1 MiB (nearly every sprite), else its first 128 KiB, and checks its
//   header. A small file whose pixels at 4 bytes are no more than its bytes
//   (any complete uncompressed TGA file) is decoded and converted at once;
//   any other small file keeps its bytes; a large file keeps only its size.
//   With more than one thread and a thousand inputs a thread or more, the
//   files of each batch a thread takes are read at once where they can be
//   (read_ring.h).
// - check_area refuses a set that by its area fits no pages, before any
//   pixel of a file that compresses (or is large) is kept.
// - decode_rest decodes what read_headers left, reading large files again;
//   for a set refused all the same (by a bad header, or its area) it only
//   checks each body, one at a time a thread, keeping no words, to find
//   the inputs whose pixel data is bad.
//
// Both passes run on up to `jobs` threads. With on_failure::stop the
// failure given back is the first in input order, as one thread meets it:
// the messages are those of a run that checks every header first (a file
// that fails to decode during read_headers fails again in decode_rest, at
// its turn), and once read_headers has failed at input k, the inputs before
// k are decoded to find any that fails there, which comes first. With
// on_failure::go_on every input's failure is given back, in input order: a
// file whose header fails is left out of decode_rest. In both modes the
// refusal by the area is given back only when no input failed, headers
// and bodies alike: every bad input is named before it.
//
// Where a format's header can lie further in (a JPEG's frame header after
// its metadata), either pass reads on from the start as far as the header
// needs, at most header_reach_cap bytes (decode.h).
//
// With `sizes_only` (a dry run), read_headers reads only the first 4 KiB of
// each file (the batch reader a small file whole, at most 64 KiB), checks
// its header and fills in each record's size, name, path and input number,
// with no pixel words; load_inputs then does nothing more.
struct pending_input {
  image_size size;
  uint32_t frames = 1;                // what the file holds: more than 1 for an animation
  const slice_rule* slice = nullptr;  // cut into frames by this rule
  bool large = false;                 // only its start was read
  std::vector<uint8_t> bytes;         // a small file not decoded yet
};
struct loading {
  // `measure`: keep what each conversion cost, in `quality`.
  loading(std::span<const input_file> files, const colour_settings& colour, bool measure);

  std::span<const input_file> files;  // the records' `path` points into them
  colour_settings colour;
  bool measure = false;
  bool sizes_only = false;  // read the headers only, decode nothing
  // The inputs go into one index, which refuses them by their area; not so
  // for a collection of sets (--split).
  bool one_index = true;
  // Keep the words of every usable input even when the set is refused (a
  // bad input, or its area): a dry run with --alias compares them.
  bool keep_usable = false;
  std::vector<pending_input> pending;   // one per input
  std::vector<subtexture> subs;         // one per input, in input order
  std::vector<sprite_quality> quality;  // one per input when measured
  // --slice: the rules, and for each input they cut, its frames (decoded
  // ones in place of the input's words; the input's record keeps its size).
  std::span<const slice_rule> slices;
  std::vector<cut_image> cut;  // one per input when there are rules, or with all_frames
  // --frames: each frame of an animation a subtexture, in `cut` as frames
  // are (with their delays, and no image they are cut from); the set's area
  // is checked again, with them, once every input is decoded. Not with
  // sizes_only. An input a --slice rule cuts is cut from its first frame.
  bool all_frames = false;
};
// What stopped the loading, if anything: the inputs' failures (with `stop`
// the first only), or else the refusal of the set by its area.
struct load_failures {
  std::vector<indexed_failure> inputs;
  std::string area;
  bool stopped = false;  // headers_read ended the loading after the headers

  bool empty() const { return inputs.empty() && area.empty() && !stopped; }
};
// `headers_read` is called once every header is read (or the first failure
// in input order met, with `stop`), with the failures so far; when it
// returns false the loading ends there.
using headers_read_hook = std::function<bool(const std::vector<indexed_failure>&)>;
load_failures load_inputs(loading& load, int jobs, on_failure mode,
                          const headers_read_hook& headers_read);

// The subtextures the loading gives, in input order, with what each
// conversion cost (when measured): one per input, or its frames for an
// input --slice cuts or an animation --frames takes; the inputs `skip` names (in input order) are
// left out. With frames, each record's `input` is renumbered to its place in this order, and the
// costs follow it.
struct subtexture_set {
  std::vector<subtexture> subs;
  std::vector<sprite_quality> quality;
};
subtexture_set take_subtextures(loading& load, std::span<const indexed_failure> skip = {});

}  // namespace texpage
