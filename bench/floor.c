/* The floor a whole texpage run is measured against: the least work any
 * program must do for the same run. In one thread it opens, reads to the end
 * into one reused buffer, and closes every input; then it writes as many
 * page files and an index file of as many bytes as texpage wrote, with plain
 * write(2) calls from the same buffer (what it holds does not matter).
 *
 *   floor [--list=FILE] [--pages=N] [--page-bytes=B] [--index-bytes=B] [--sync]
 *         [--threads=N] OUTDIR [IN...]
 *
 * --threads=N (default 1) reads the inputs on N threads, each taking the
 * next 64 inputs in turn into a buffer of its own, then writes the files
 * on N threads, each taking the next file in turn.
 *
 * --sync makes the outputs durable as texpage does: once every file is
 * written, each is fsync'ed in turn, then OUTDIR.
 *
 * --list=FILE reads the input paths from FILE, one a line, after any given
 * on the command line. The page files are OUTDIR/0.gcz, 1.gcz, ... (page
 * numbers in hexadecimal) of --page-bytes each (default 2359327, the size of
 * a page file); the index is OUTDIR/SYSTEM.IDX of --index-bytes. OUTDIR must
 * exist. Any failure ends the run with status 1. */

#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { buffer_bytes = 1 << 22 };
static char buffer[buffer_bytes]; /* what every write takes its bytes from */
static _Thread_local char* read_into = buffer;

static void fail(const char* what, const char* path) {
  fprintf(stderr, "floor: %s: %s: %s\n", what, path, strerror(errno));
  exit(1);
}

static void read_input(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", path);
  for (;;) {
    ssize_t got = read(fd, read_into, buffer_bytes);
    if (got == 0) break;
    if (got < 0 && errno != EINTR) fail("cannot read", path);
  }
  close(fd);
}

static void write_output(const char* outdir, const char* name, long long bytes) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", outdir, name);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", path);
  while (bytes > 0) {
    ssize_t put = write(fd, buffer, bytes < buffer_bytes ? (size_t)bytes : buffer_bytes);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) fail("cannot write", path);
    bytes -= put;
  }
  if (close(fd) != 0) fail("cannot write", path);
}

static void sync_path(const char* outdir, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", outdir, name);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", path);
  while (fsync(fd) != 0)
    if (errno != EINTR) fail("cannot sync", path);
  close(fd);
}

/* What the threads share: the inputs, then the files to write. */
static char** inputs = NULL;
static size_t input_count = 0;
static atomic_size_t next_input;
static const char* out_dir;
static long long page_total, page_size, index_size;
static atomic_llong next_output;

static void* read_some(void* unused) {
  (void)unused;
  char* own = malloc(buffer_bytes);
  if (own == NULL) fail("cannot allocate", "a read buffer");
  read_into = own;
  for (;;) {
    size_t first = atomic_fetch_add(&next_input, 64);
    if (first >= input_count) break;
    size_t end = first + 64 < input_count ? first + 64 : input_count;
    for (size_t i = first; i < end; ++i) read_input(inputs[i]);
  }
  free(own);
  return NULL;
}

static void* write_some(void* unused) {
  (void)unused;
  for (;;) {
    long long page = atomic_fetch_add(&next_output, 1);
    if (page > page_total) break;
    if (page == page_total) {
      write_output(out_dir, "SYSTEM.IDX", index_size);
    } else {
      char name[32];
      snprintf(name, sizeof name, "%llx.gcz", page);
      write_output(out_dir, name, page_size);
    }
  }
  return NULL;
}

static void on_threads(long long threads, void* (*work)(void*)) {
  pthread_t helpers[256];
  for (long long t = 1; t < threads; ++t)
    if (pthread_create(&helpers[t], NULL, work, NULL) != 0) fail("cannot start", "a thread");
  work(NULL);
  for (long long t = 1; t < threads; ++t) pthread_join(helpers[t], NULL);
}

static void keep_input(const char* path) {
  if (input_count % 4096 == 0) {
    inputs = realloc(inputs, (input_count + 4096) * sizeof *inputs);
    if (inputs == NULL) fail("cannot allocate", "the input list");
  }
  inputs[input_count] = strdup(path);
  if (inputs[input_count++] == NULL) fail("cannot allocate", "the input list");
}

/* Calls take(path) for every path of the list file, one a line. */
static void for_each_listed(const char* list, void (*take)(const char*)) {
  FILE* paths = fopen(list, "r");
  if (paths == NULL) fail("cannot open", list);
  char* line = NULL;
  size_t room = 0;
  ssize_t length;
  while ((length = getline(&line, &room, paths)) > 0) {
    if (line[length - 1] == '\n') line[--length] = '\0';
    if (length > 0) take(line);
  }
  free(line);
  fclose(paths);
}

static long long number(const char* text, const char* option) {
  char* end;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0) {
    fprintf(stderr, "floor: %s needs a count, not '%s'\n", option, text);
    exit(2);
  }
  return value;
}

int main(int argc, char** argv) {
  const char* list = NULL;
  long long pages = 0, page_bytes = 2359327, index_bytes = 0;
  int sync = 0;
  long long threads = 1;
  int at = 1;
  for (; at < argc && strncmp(argv[at], "--", 2) == 0; ++at) {
    const char* arg = argv[at];
    if (strncmp(arg, "--list=", 7) == 0)
      list = arg + 7;
    else if (strncmp(arg, "--pages=", 8) == 0)
      pages = number(arg + 8, "--pages");
    else if (strncmp(arg, "--page-bytes=", 13) == 0)
      page_bytes = number(arg + 13, "--page-bytes");
    else if (strncmp(arg, "--threads=", 10) == 0)
      threads = number(arg + 10, "--threads");
    else if (strcmp(arg, "--sync") == 0)
      sync = 1;
    else if (strncmp(arg, "--index-bytes=", 14) == 0)
      index_bytes = number(arg + 14, "--index-bytes");
    else {
      fprintf(stderr, "floor: unknown option %s\n", arg);
      return 2;
    }
  }
  if (at >= argc) {
    fprintf(stderr,
            "usage: floor [--list=FILE] [--pages=N] [--page-bytes=B] [--index-bytes=B] [--sync] "
            "[--threads=N] "
            "OUTDIR [IN...]\n");
    return 2;
  }
  const char* outdir = argv[at++];
  if (threads < 1 || threads > 256) {
    fprintf(stderr, "floor: --threads needs 1 to 256\n");
    return 2;
  }
  if (threads > 1) {
    for (; at < argc; ++at) keep_input(argv[at]);
    if (list != NULL) for_each_listed(list, keep_input);
    list = NULL;
    on_threads(threads, read_some);
    out_dir = outdir;
    page_total = pages;
    page_size = page_bytes;
    index_size = index_bytes;
    on_threads(threads, write_some);
    pages = 0;
    index_bytes = -1;
  }

  for (; at < argc; ++at) read_input(argv[at]);
  if (list != NULL) for_each_listed(list, read_input);

  for (long long page = 0; page < pages; ++page) {
    char name[32];
    snprintf(name, sizeof name, "%llx.gcz", page);
    write_output(outdir, name, page_bytes);
  }
  if (index_bytes >= 0) write_output(outdir, "SYSTEM.IDX", index_bytes);
  if (sync) {
    if (threads > 1) pages = page_total;
    for (long long page = 0; page < pages; ++page) {
      char name[32];
      snprintf(name, sizeof name, "%llx.gcz", page);
      sync_path(outdir, name);
    }
    sync_path(outdir, "SYSTEM.IDX");
    sync_path(outdir, ".");
  }
  return 0;
}
