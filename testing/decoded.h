// What the tests of the image formats share: a decoded image turned top row
// first, the outputs of a run gathered for comparison, and ImageMagick's
// reading of a file where ImageMagick is installed.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "input/formats/decode.h"
#include "testing/support.h"

namespace texpage::testing {

// The image's words top row first.
inline std::vector<uint32_t> upright(const decoded_image& image) {
  decoded_image turned;
  turned.width = image.width;
  turned.height = image.height;
  cut_frame(image, 0, 0, turned);
  return std::move(turned.pixels);
}

// Every file a run of texpage writes in DIR/out, by name, and its standard
// output as "stdout"; the options among `args` (its first ones that begin
// with "--") come before the output directory, the inputs after it.
struct run_outputs {
  int status = -1;
  std::string err;
  std::map<std::string, std::vector<uint8_t>> files;
};
inline run_outputs outputs_of(const fs::path& dir, const std::vector<std::string>& args) {
  fs::remove_all(dir / "out");
  fs::create_directory(dir / "out");
  std::vector<std::string> all = args;
  auto inputs = std::find_if(all.begin(), all.end(),
                             [](const std::string& arg) { return !arg.starts_with("--"); });
  all.insert(inputs, "out");
  run_result result = run_texpage(all, {.cwd = dir.string()});
  run_outputs got{result.status, result.err, {}};
  for (const auto& entry : fs::directory_iterator(dir / "out"))
    got.files[entry.path().filename().string()] = read_bytes(entry.path());
  got.files["stdout"] = std::vector<uint8_t>(result.out.begin(), result.out.end());
  return got;
}

// The names of the outputs that differ between two runs, "" when none does.
inline std::string differing(const run_outputs& a, const run_outputs& b) {
  std::string names;
  for (const auto& [name, bytes] : a.files) {
    auto other = b.files.find(name);
    if (other == b.files.end() || other->second != bytes) {
      names += " " + name;
      if (other == b.files.end()) continue;
      size_t at = size_t(
          std::mismatch(bytes.begin(), bytes.end(), other->second.begin(), other->second.end())
              .first -
          bytes.begin());
      names += " (from byte " + std::to_string(at) + ": \"" +
               std::string(bytes.begin() + long(at),
                           bytes.begin() + long(std::min(bytes.size(), at + 60))) +
               "\" and \"" +
               std::string(other->second.begin() + long(at),
                           other->second.begin() + long(std::min(other->second.size(), at + 60))) +
               "\")";
    }
  }
  for (const auto& [name, bytes] : b.files)
    if (!a.files.count(name)) names += " " + name;
  return names;
}

// Runs texpage on `inputs` in `dir` and on `tgas` in `tga_dir` (the same
// images as 32-bit TGA files, in the same order), and on the folder "art"
// each set lies in, alone, as a dry run and on 3 threads: what failed or
// differs, "" when every run succeeds and gives its TGA twin's outputs.
// `kind` names the format in what it says.
inline std::string differences_from_tga(const fs::path& dir, const std::vector<std::string>& inputs,
                                        const fs::path& tga_dir,
                                        const std::vector<std::string>& tgas,
                                        const std::string& kind) {
  std::string found;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--dry-run"}, {"--jobs=3"}}) {
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), options.begin(), options.end());
      return args;
    };
    const std::string how = options.empty() ? "" : " (" + options[0] + ")";
    auto compare = [&](const run_outputs& got, const run_outputs& want, const std::string& what) {
      if (want.status != 0) found += "TGA twin of " + what + how + " failed: " + want.err;
      if (got.status != 0) found += what + how + " failed: " + got.err;
      if (std::string names = differing(got, want); !names.empty())
        found += what + how + " differ:" + names + "\n";
    };
    compare(outputs_of(dir, with({"art"})), outputs_of(tga_dir, with({"art"})),
            "a folder of " + kind + " files");
    compare(outputs_of(dir, with(inputs)), outputs_of(tga_dir, with(tgas)), kind + " files given");
  }
  return found;
}

// ImageMagick's convert, when it is installed (not a stand-in of another name).
inline bool have_imagemagick() {
#ifdef _WIN32
  return false;  // the comparisons run on the Linux build
#endif
  std::FILE* pipe = ::popen("convert -version 2>/dev/null", "r");
  if (!pipe) return false;
  char line[256] = {};
  bool found = std::fgets(line, sizeof line, pipe) &&
               std::string(line).find("ImageMagick") != std::string::npos;
  while (std::fgets(line, sizeof line, pipe)) {
  }
  ::pclose(pipe);
  return found;
}

// Runs a shell command; true when it exits with 0.
inline bool shell(const std::string& command) {
  int status = std::system(command.c_str());
#ifdef _WIN32
  return status == 0;
#else
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// ImageMagick's reading of `path` (its first frame, placed on its page) as
// pixel words, top row first; nothing when convert fails.
inline std::optional<std::vector<uint32_t>> imagemagick_words(const std::string& path) {
  temp_dir dir;
  std::string raw = dir / "pixels.rgba";
  if (!shell("convert '" + path + "[0]' -coalesce -depth 8 rgba:'" + raw + "' 2>/dev/null"))
    return std::nullopt;
  std::vector<uint8_t> bytes = read_bytes(raw);
  std::vector<uint32_t> words(bytes.size() / 4);
  for (size_t k = 0; k < words.size(); ++k)
    words[k] = uint32_t(bytes[4 * k + 3]) << 24 | uint32_t(bytes[4 * k]) << 16 |
               uint32_t(bytes[4 * k + 1]) << 8 | bytes[4 * k + 2];
  return words;
}

}  // namespace texpage::testing
