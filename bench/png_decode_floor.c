/* The floor texpage's PNG input is measured against: one thread reading
 * each PNG file given and decoding it with libpng's simplified API to
 * 8-bit BGRA (what texpage's reader asks of libpng too), into one buffer
 * reused from file to file. It writes nothing.
 *
 *   png_decode_floor [--list=FILE] [IN...]
 *
 * --list=FILE reads the input paths from FILE, one a line, after any given
 * on the command line. Any failure ends the run with status 1. */

#define _POSIX_C_SOURCE 200809L

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* pixels = NULL;
static size_t room = 0;

static void decode(const char* path) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    fprintf(stderr, "png_decode_floor: %s: %s\n", path, image.message);
    exit(1);
  }
  image.format = PNG_FORMAT_BGRA;
  size_t bytes = PNG_IMAGE_SIZE(image);
  if (bytes > room) {
    free(pixels);
    pixels = malloc(bytes);
    if (pixels == NULL) {
      fprintf(stderr, "png_decode_floor: %s: out of memory\n", path);
      exit(1);
    }
    room = bytes;
  }
  if (!png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
    fprintf(stderr, "png_decode_floor: %s: %s\n", path, image.message);
    exit(1);
  }
}

int main(int argc, char** argv) {
  int at = 1;
  const char* list = NULL;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
    if (strncmp(argv[at], "--list=", 7) == 0)
      list = argv[at] + 7;
    else {
      fprintf(stderr, "usage: png_decode_floor [--list=FILE] [IN...]\n");
      return 2;
    }
  }
  for (; at < argc; ++at) decode(argv[at]);
  if (list != NULL) {
    FILE* paths = fopen(list, "r");
    if (paths == NULL) {
      perror(list);
      return 1;
    }
    char* line = NULL;
    size_t line_room = 0;
    ssize_t length;
    while ((length = getline(&line, &line_room, paths)) > 0) {
      if (line[length - 1] == '\n') line[--length] = '\0';
      if (length > 0) decode(line);
    }
    free(line);
    fclose(paths);
  }
  free(pixels);
  return 0;
}
